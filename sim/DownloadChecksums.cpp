// Download check values (see DownloadChecksums.h).
#include "sim/DownloadChecksums.h"

#include <array>

namespace sim {

namespace {

// Builds an MSB-first lookup table at compile time. Entry v is the register after v is shifted
// through eight polynomial steps. The mask keeps the register at the width of T, either 16 or 8
// bits.
template <typename T, unsigned Polynomial> constexpr std::array<T, 256> MsbFirstTable() {
    constexpr unsigned Width = sizeof(T) * 8;
    std::array<T, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned crc = value << (Width - 8);
        for (int bit = 0; bit < 8; ++bit) {
            const bool top = (crc >> (Width - 1)) & 1u;
            crc = (crc << 1) & ((1u << Width) - 1u);
            if (top) {
                crc ^= Polynomial;
            }
        }
        table[value] = static_cast<T>(crc);
    }
    return table;
}

constexpr auto kCrc16Table = MsbFirstTable<std::uint16_t, 0x1021>();
constexpr auto kCrc8Table = MsbFirstTable<std::uint8_t, 0x1D>();

} // namespace

std::uint16_t DownloadLineCrc(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (const char c : bytes) {
        // The register's top byte XOR the input byte selects the entry, and the remaining low byte
        // shifts up.
        const auto index = static_cast<std::uint8_t>((crc >> 8) ^ static_cast<std::uint8_t>(c));
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[index]);
    }
    return crc;
}

std::uint8_t DownloadChunkCheck(std::string_view bytes) {
    std::uint8_t crc = 0xFF;
    for (const char c : bytes) {
        // In the 8-bit case the whole register is the top byte, so the index is simply crc XOR
        // byte.
        crc = kCrc8Table[static_cast<std::uint8_t>(crc ^ static_cast<std::uint8_t>(c))];
    }
    // After this adjustment the result is never 0x00, 'D', ',' or '#'. For example, a computed
    // 0x2C is returned as 0x2D.
    switch (crc) {
    case 0x00:
        return 0x01;
    case 'D':
    case ',':
    case '#':
        return static_cast<std::uint8_t>(crc + 1);
    default:
        return crc;
    }
}

} // namespace sim
