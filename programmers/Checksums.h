// The check values that the instruments' loaders put on the wire.
//
// Every programmer back-end that guards its frames with a checksum takes it from here, so one
// algorithm exists once: the inverted XOR of 16-bit words of the older MSP430 bootstrap loader,
// CRC-16/CCITT-FALSE of the F54xx loader, CRC-16/XMODEM of the download and XMODEM loaders, and
// the 8-bit CRC (polynomial 0x1D) of the file download chunks. All functions are pure.
#pragma once

#include <cstdint>
#include <span>

namespace programmers {

// Older MSP430 loader: the bytes taken as little-endian 16-bit words, XORed together and
// inverted. An odd trailing byte counts as a word with a zero high byte.
std::uint16_t BslChecksum(std::span<const std::uint8_t> bytes);

// Polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR ("123456789" -> 0x29B1).
std::uint16_t Crc16CcittFalse(std::span<const std::uint8_t> bytes);

// Polynomial 0x1021, initial value 0, no reflection, no final XOR ("123456789" -> 0x31C3).
std::uint16_t Crc16Xmodem(std::span<const std::uint8_t> bytes);

// Polynomial 0x1D, initial value 0xFF, no reflection, no final XOR ("123456789" -> 0xB4).
std::uint8_t Crc8Poly1D(std::span<const std::uint8_t> bytes);

// The chunk checksum of the file download: Crc8Poly1D, then moved off the values that the
// instrument's header parser treats as NUL or as separators (0 -> 1, 'D' -> 'E', ',' -> '-',
// '#' -> '$').
std::uint8_t FileChunkChecksum(std::span<const std::uint8_t> bytes);

} // namespace programmers
