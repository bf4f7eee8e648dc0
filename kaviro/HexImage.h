// The Intel HEX file of a PIC32 application and the flash image built from it, as pure functions.
//
// The file is checked record by record when it is loaded, and the image of the whole program flash
// is built from its lines for every program and verify run. Only data records under an extended
// linear address from 0x1D00 to 0x1DFF (the program flash) are placed; boot flash, configuration
// words and every other region are skipped, as are record types other than 00 and 04 (an end-of-file
// record does not end the reading). Image offset o is physical address 0x1D000000 + o and virtual
// (KSEG0) address 0x9D000000 + o; unwritten bytes are 0xFF, the value of erased flash.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kaviro {

inline constexpr std::uint32_t PhysicalFlashBase = 0x1D000000;
inline constexpr std::uint32_t VirtualFlashBase = 0x9D000000;
inline constexpr std::uint32_t BlockBytes = 512; // one flash row, the unit of a program or read request
inline constexpr std::uint32_t BlockWords = BlockBytes / 4;
inline constexpr std::uint32_t PageBytes = 4096; // one flash page, the unit of the read-back
// The program flash window of the address map: no PIC32 has more program flash than that.
inline constexpr std::uint32_t MaxMemSize = 0x01000000;

// A line of the file holds a record when it is long enough for its fields, every field is hex,
// and count, offset, type, data and checksum sum to 0 mod 256. Blank lines hold no record.
bool IsBlankLine(const std::string& line);
bool HexRecordValid(const std::string& line);
// Every line a valid record or blank.
bool HexLinesValid(const std::vector<std::string>& lines);

enum class BuildResult {
    Built,
    BadRecord,    // a line is not a valid record
    BeyondMemory, // a data record reaches past the end of the instrument's program flash
};

// Fills image (0xFF, then the data records in file order) and sets imageEnd to the physical end
// address of the last data record placed, 0 when none.
BuildResult BuildFlashImage(const std::vector<std::string>& lines, std::span<std::uint8_t> image,
                            std::uint32_t& imageEnd);

// The value of the image end request: the image length, imageEnd - 0x1D000000 modulo 2^32.
std::uint32_t ImageLength(std::uint32_t imageEnd);

// Progress of a pass in whole percent: done * 100 / total, 0 for an empty memory.
std::uint32_t PassPercent(std::uint32_t total, std::uint32_t remaining);

// The 128 words of the block at image offset, little-endian as the flash holds them.
std::vector<std::uint32_t> BlockWordsAt(std::span<const std::uint8_t> image, std::uint32_t offset);

} // namespace kaviro
