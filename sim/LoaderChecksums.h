// Check values of the two MSP430 bootstrap-loader framings, written from the public protocol
// description: the old ROM loader closes a frame with the inverted XOR of its 16-bit little-endian
// words, the F54xx loader with CRC-16/CCITT-FALSE over the frame's core; the XMODEM image loader
// guards blocks and image with CRC-16/XMODEM.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Inverted XOR of the little-endian 16-bit words of `data` (an odd last byte counts as a low byte).
std::uint16_t RomBslChecksum(const std::uint8_t* data, std::size_t count);
// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR.
std::uint16_t Crc16CcittFalse(const std::uint8_t* data, std::size_t count);
// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR (XMODEM-CRC blocks and
// the image loader's checksum).
std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t count);

} // namespace sim
