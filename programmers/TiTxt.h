// TI-TXT firmware files turned into the block tables that the MSP430 bootstrap loaders program.
//
// A TI-TXT file is a list of sections: an "@address" line followed by lines of hexadecimal byte
// pairs, ended by "q". The loaders take at most 246 data bytes per command, so the readers cut
// the sections into blocks of at most 15 lines, keep the blocks' lengths even, and order them so
// that the interrupt vector segment (0xFE00..0xFFFF) is programmed last: that segment holds the
// reset vector and is erased only right before its blocks are written, after all other code.
//
// Sections may come in any order and lines may end in CR LF, LF or CR. Both readers are pure
// functions over the file's text. A damaged or oversized file, one that gives an address two
// different values, or (older loader) a section at an odd address or data above 0xFFFF without
// interrupt vectors gives an error text that names the line or address, and no table, so nothing
// is sent to the instrument.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace programmers {

inline constexpr std::size_t kBlockDataSize = 246;
// Data bytes a reader puts into one block: 15 lines of 16 bytes. Longer lines are cut here too.
inline constexpr std::size_t kBlockDataLimit = 240;
inline constexpr int kLinesPerBlock = 15;

inline constexpr std::size_t kImageTextLimit = 400000;
inline constexpr std::size_t kPatchTextLimit = 2048;
inline constexpr std::size_t kImageBlockCount = 1280;
inline constexpr std::size_t kPatchBlockCount = 20;

// Older loader: 16-bit addresses. Blocks above 0xFFFF hold the address minus 0x10000 and are
// written with the loader's memory offset set to 1. `Length` is 4 plus the number of data bytes;
// an all-zero slot inside the table is the separator between high blocks and moved vector blocks.
struct TBslBlock {
    std::uint16_t Address = 0;
    std::uint16_t Length = 0;
    std::array<std::uint8_t, kBlockDataSize> Data{};

    std::size_t DataCount() const { return Length > 4 ? Length - 4u : 0u; }
    bool IsSeparator() const { return Address == 0 && Length == 0; }
    // Low 16-bit address plus number of data bytes (the block's end as the erase walk sees it).
    std::uint32_t End() const { return Address + static_cast<std::uint32_t>(DataCount()); }
};

// F54xx loader: whole 20-bit addresses; `Length` is 6 plus the number of data bytes.
struct TBsl5xxBlock {
    std::int32_t Address = 0;
    std::uint16_t Length = 0;
    std::array<std::uint8_t, kBlockDataSize> Data{};

    std::size_t DataCount() const { return Length > 6 ? Length - 6u : 0u; }
};

struct TiTxtResult {
    int LastBlock = -1;      // index of the last block; -1 when the file failed
    int FirstHighBlock = -1; // first block above 0xFFFF, -1 when none
    std::string Error;       // empty on success

    bool Ok() const { return Error.empty(); }
};

struct TiTxt5xxResult {
    int LastBlock = -1;
    int FirstVectorBlock = -1; // after reordering: where the vector blocks start
    int VectorBlockCount = 0;
    std::string Error;

    bool Ok() const { return Error.empty(); }
};

// Reads `text` into `table` (cleared first) for the older loader. `textLimit` is the size of the
// text buffer the file must fit into (kImageTextLimit, or kPatchTextLimit for the loader patch).
TiTxtResult ReadTiTxt(std::string_view text, std::span<TBslBlock> table, std::size_t textLimit);

// The older loader starts the new firmware at the word its last block holds 4 bytes before its end.
// That word is the one at 0xFFFC, in the vector segment, only when the last block ends at 0xFFFF and
// holds at least those 4 bytes. Gives the reason when it does not, else "".
std::string CheckStartAddress(std::span<const TBslBlock> table, const TiTxtResult& read);

// Reads a firmware file's text as the run of the loader will and gives why it cannot be
// programmed, or "" when it can: the form refuses a broken file before the instrument is told
// anything.
std::string CheckMsp430Image(std::string_view text, bool f54xx);

// Reads `text` into `table` (cleared first) for the F54xx loader.
TiTxt5xxResult ParseTiTxt5xx(std::string_view text, std::span<TBsl5xxBlock> table);

} // namespace programmers
