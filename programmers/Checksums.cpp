// The loaders' check values; see Checksums.h.
#include "programmers/Checksums.h"

namespace programmers {

// Walks the bytes two at a time as little-endian words; for 01 02 03 the words are 0x0201 and
// 0x0003, their XOR is 0x0202 and the result is 0xFDFD.
std::uint16_t BslChecksum(std::span<const std::uint8_t> bytes) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        // The bound check keeps an odd-length span from being read one byte past its end.
        const std::uint16_t high = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        sum ^= static_cast<std::uint16_t>(bytes[i] | (high << 8));
    }
    // Empty input leaves the sum at 0 and returns 0xFFFF.
    return static_cast<std::uint16_t>(~sum);
}

namespace {

// Bitwise CRC-16 with polynomial 0x1021, MSB first; the two wire variants differ only in the
// initial value.
std::uint16_t Crc16Ccitt(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (const std::uint8_t byte : bytes) {
        // The byte enters the top 8 bits because the register is shifted out MSB first; each of
        // the eight shifts XORs in the polynomial when a set top bit falls out.
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

} // namespace

std::uint16_t Crc16CcittFalse(std::span<const std::uint8_t> bytes) {
    return Crc16Ccitt(bytes, 0xFFFF);
}

std::uint16_t Crc16Xmodem(std::span<const std::uint8_t> bytes) {
    return Crc16Ccitt(bytes, 0x0000);
}

std::uint8_t Crc8Poly1D(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0xFF;
    for (const std::uint8_t byte : bytes) {
        // The 8-bit register is as wide as the byte, so the byte is XORed in without a shift.
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0x1D)
                               : static_cast<std::uint8_t>(crc << 1);
        }
    }
    return crc;
}

std::uint8_t FileChunkChecksum(std::span<const std::uint8_t> bytes) {
    const std::uint8_t crc = Crc8Poly1D(bytes);
    // Each moved value goes up by one to a value outside this list, so one step is enough; crc
    // 0x00 and 0x01 both end as 0x01.
    switch (crc) {
    case 0x00:
        return 0x01;
    case 0x44: // 'D'
    case 0x2C: // ','
    case 0x23: // '#'
        return static_cast<std::uint8_t>(crc + 1);
    default:
        return crc;
    }
}

} // namespace programmers
