// Check values of the instruments' download commands, written from the loaders' descriptions and
// computed through tables (the programs under test compute them bit by bit): CRC-16/XMODEM of a
// V24 download line and of the whole image, and the 8-bit CRC with polynomial 0x1D of a file
// download chunk with the instrument's adjustment of the header separators.
#pragma once

#include <cstdint>
#include <string_view>

namespace sim {

// Polynomial 0x1021, initial 0, no reflection, no final XOR.
std::uint16_t DownloadLineCrc(std::string_view bytes);
// Polynomial 0x1D, initial 0xFF, no reflection, no final XOR; then 0 -> 1, 'D' -> 'E', ',' -> '-',
// '#' -> '$'.
std::uint8_t DownloadChunkCheck(std::string_view bytes);

} // namespace sim
