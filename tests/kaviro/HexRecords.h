// Intel HEX records for the loader's tests, written with their checksums.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kaviro::test {

// Writes one record as ':', the byte count, the 16-bit offset and the type in hex, then the data.
// The checksum makes all the record's bytes sum to zero modulo 256. For example, EndOfFile's bytes
// 00 00 00 01 sum to 1, so its checksum is 0x100 - 1 = 0xFF.
inline std::string HexRecord(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
    std::uint32_t sum = static_cast<std::uint32_t>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    char field[16];
    std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
    std::string line = field;
    for (std::uint8_t byte : data) {
        std::snprintf(field, sizeof field, "%02X", byte);
        line += field;
        sum += byte;
    }
    // The final mask turns a sum whose low byte is already zero into 00 rather than 100.
    std::snprintf(field, sizeof field, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + field;
}

// Type 04 record carrying the upper 16 address bits, high byte first. For example, 0x1D00 places
// the data records that follow at 0x1D00xxxx.
inline std::string ExtendedLinear(std::uint16_t upper) {
    return HexRecord(0x04, 0,
                     {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper & 0xFF)});
}

inline std::string DataRecord(std::uint16_t offset, const std::vector<std::uint8_t>& data) {
    return HexRecord(0x00, offset, data);
}

inline std::string EndOfFile() {
    return ":00000001FF";
}

} // namespace kaviro::test
