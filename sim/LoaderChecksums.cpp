// Loader check values (see LoaderChecksums.h).
#include "sim/LoaderChecksums.h"

namespace sim {

std::uint16_t RomBslChecksum(const std::uint8_t* data, std::size_t count) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Even-index bytes are XORed into the low byte and odd-index bytes into the high byte.
        // Bytes 0x80, 0x10 give 0x1080, which inverts to 0xEF7F.
        sum ^= static_cast<std::uint16_t>(i % 2 == 0 ? data[i] : data[i] << 8);
    }
    return static_cast<std::uint16_t>(~sum);
}

namespace {

// Polynomial 0x1021 MSB first, bit by bit.
std::uint16_t Crc16Poly1021(std::uint16_t crc, const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Each byte enters the top half, and a set top bit before a shift feeds in 0x1021.
        // Starting from 0, the single byte 0x01 gives 0x1021.
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

} // namespace

std::uint16_t Crc16CcittFalse(const std::uint8_t* data, std::size_t count) {
    // Uses the same polynomial started at 0xFFFF. A leading zero byte therefore changes this
    // result but leaves the XMODEM one at its start value.
    return Crc16Poly1021(0xFFFF, data, count);
}

std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t count) {
    return Crc16Poly1021(0x0000, data, count);
}

} // namespace sim
