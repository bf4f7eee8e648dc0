// Memory map and flash cell behaviour of the simulated MSP430 (see FlashModel.h).
#include "sim/FlashModel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sim {

namespace {
// One megabyte, every byte starting at 0xFF, covers each range below, so an address inside a range
// is always a valid index.
constexpr std::uint32_t kMemorySize = 0x100000; // 20-bit address space
}

FlashModel::FlashModel(LoaderKind kind) : memory_(kMemorySize, 0xFF) {
    // LoaderKind::F54xx picks the F5438 map. Every other kind gets the older one.
    if (kind == LoaderKind::F54xx) {
        // F5438: loader ROM, information memory, device descriptors, RAM, main flash.
        ranges_ = {{0x1000, 0x17FF, Region::Rom, 0},
                   {0x1800, 0x19FF, Region::Flash, 128},
                   {0x1A00, 0x1AFF, Region::Rom, 0},
                   {0x1C00, 0x5BFF, Region::Ram, 0},
                   {0x5C00, 0x45BFF, Region::Flash, 512}};
    } else {
        // Older families: RAM, loader ROM with the identity at 0x0FF0, information and main flash
        // (main flash up to 0x1FFFF for the parts with memory above 64 KB).
        ranges_ = {{0x0200, 0x09FF, Region::Ram, 0},
                   {0x0C00, 0x0FFF, Region::Rom, 0},
                   {0x1000, 0x10FF, Region::Flash, 128},
                   {0x1100, 0x1FFFF, Region::Flash, 512}};
    }
}

// A linear search over four or five non-overlapping ranges, each holding its first and last
// address inclusive. An address outside all of them has no range.
const FlashModel::Range* FlashModel::Find(std::uint32_t address) const {
    for (const Range& range : ranges_) {
        if (address >= range.first && address <= range.last) {
            return &range;
        }
    }
    return nullptr;
}

FlashModel::Region FlashModel::RegionOf(std::uint32_t address) const {
    const Range* range = Find(address);
    return range ? range->region : Region::None;
}

std::uint8_t FlashModel::Read(std::uint32_t address) const {
    // Reads past the memory end give 0xFF, as erased flash would. Reads in the gaps between ranges
    // return whatever memory_ holds there.
    return address < kMemorySize ? memory_[address] : 0xFF;
}

std::uint16_t FlashModel::ReadWord(std::uint32_t address) const {
    // Little-endian: the byte at address is the low byte, so 0x34 followed by 0x12 reads 0x1234.
    return static_cast<std::uint16_t>(Read(address) | (Read(address + 1) << 8));
}

bool FlashModel::Program(std::uint32_t address, const std::uint8_t* data, std::size_t count) {
    // The first pass checks every byte before any is written, so a block that runs into ROM or a
    // gap leaves memory untouched. A count of zero succeeds.
    for (std::size_t i = 0; i < count; ++i) {
        Region region = RegionOf(address + static_cast<std::uint32_t>(i));
        if (region != Region::Ram && region != Region::Flash) {
            return false;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        // RAM takes the byte, while flash only clears bits: a cell holding 0xF0 programmed with
        // 0x3C ends at 0x30, which is why flash must be erased first.
        memory_[at] =
            RegionOf(at) == Region::Ram ? data[i] : static_cast<std::uint8_t>(memory_[at] & data[i]);
    }
    return true;
}

bool FlashModel::EraseSegment(std::uint32_t address) {
    const Range* range = Find(address);
    if (!range || range->region != Region::Flash) {
        return false;
    }
    // Rounds down to the segment and clamps to the range. On the older map, 0x1100 rounds to
    // 0x1000, so the first main segment becomes 0x1100..0x11FF. On the F5438, 0x5D10 gives
    // 0x5C00..0x5DFF.
    std::uint32_t first = address - address % range->segment;
    std::uint32_t last = first + range->segment - 1;
    first = std::max(first, range->first);
    last = std::min(last, range->last);
    for (std::uint32_t at = first; at <= last; ++at) {
        memory_[at] = 0xFF;
    }
    return true;
}

void FlashModel::MassErase() {
    for (const Range& range : ranges_) {
        // The 512-byte segment size marks main flash, so information memory with its 128-byte
        // segments keeps its content.
        if (range.region == Region::Flash && range.segment == 512) {
            for (std::uint32_t at = range.first; at <= range.last; ++at) {
                memory_[at] = 0xFF;
            }
        }
    }
}

void FlashModel::EraseAll() {
    for (const Range& range : ranges_) {
        if (range.region == Region::Flash) {
            for (std::uint32_t at = range.first; at <= range.last; ++at) {
                memory_[at] = 0xFF;
            }
        }
    }
}

void FlashModel::SetRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    // Writes any region whatever its kind, stopping at the end of memory.
    for (std::size_t i = 0; i < bytes.size() && address + i < kMemorySize; ++i) {
        memory_[address + i] = bytes[i];
    }
}

void FlashModel::Store(std::uint32_t address, std::uint8_t value) {
    // Unlike Program, this is a plain store: no AND, no region check, and out-of-range addresses
    // are ignored.
    if (address < kMemorySize) {
        memory_[address] = value;
    }
}

std::array<std::uint8_t, 32> FlashModel::VectorBytes() const {
    std::array<std::uint8_t, 32> bytes{};
    // Reads the 32 bytes from 0xFFE0 to 0xFFFF, whatever region that address falls in.
    for (std::uint32_t i = 0; i < 32; ++i) {
        bytes[i] = Read(0xFFE0 + i);
    }
    return bytes;
}

std::string FlashModel::DumpTiTxt() const {
    std::string out;
    char text[16];
    for (const Range& range : ranges_) {
        // RAM and ROM are never dumped, so the dump reflects flash alone.
        if (range.region != Region::Flash) {
            continue;
        }
        std::uint32_t at = range.first;
        while (at <= range.last) {
            // Each run of non-0xFF bytes gets its own address line, and a single 0xFF splits a
            // run. Bytes at 0x1100..0x1111 with 0x1105 erased give "@1100" with five bytes, then
            // "@1106" with twelve.
            if (memory_[at] == 0xFF) {
                ++at;
                continue;
            }
            // %04X widens for addresses above 0xFFFF, as in "@45A00", and the 16-byte buffer holds
            // either form.
            std::snprintf(text, sizeof text, "@%04X\n", at);
            out += text;
            int onLine = 0;
            while (at <= range.last && memory_[at] != 0xFF) {
                std::snprintf(text, sizeof text, onLine ? " %02X" : "%02X", memory_[at]);
                out += text;
                ++at;
                // Sixteen bytes go to a line, separated by single spaces. A shorter last line gets
                // its line end once the run stops.
                if (++onLine == 16) {
                    out += '\n';
                    onLine = 0;
                }
            }
            if (onLine) {
                out += '\n';
            }
        }
    }
    out += "q\n";
    return out;
}

bool FlashModel::LoadTiTxt(const std::string& text, std::string& error) {
    std::uint32_t address = 0;
    bool haveAddress = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        // Trimming trailing whitespace also removes the "\r" of CRLF text.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        // "q" ends the load at once. Text without it is read to its end and still succeeds.
        if (line[0] == 'q' || line[0] == 'Q') {
            return true;
        }
        if (line[0] == '@') {
            try {
                // std::stoul reads hex up to the first non-hex character and throws when no hex
                // digit follows the "@". The address carries on across data lines until the next
                // address line.
                address = static_cast<std::uint32_t>(std::stoul(line.substr(1), nullptr, 16));
            } catch (const std::exception&) {
                error = "bad address line \"" + line + "\"";
                return false;
            }
            haveAddress = true;
            continue;
        }
        if (!haveAddress) {
            error = "data before the first address line";
            return false;
        }
        std::size_t i = 0;
        while (i < line.size()) {
            if (line[i] == ' ') {
                ++i;
                continue;
            }
            // Bytes are pairs of hex digits with any number of spaces between them. An odd digit
            // at the line end or a non-hex character fails the whole load, and the bytes before it
            // stay stored.
            if (i + 1 >= line.size() || !std::isxdigit(static_cast<unsigned char>(line[i])) ||
                !std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
                error = "bad data line \"" + line + "\"";
                return false;
            }
            // Store bypasses the flash AND rule, so loaded content replaces what was there.
            Store(address++, static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return true;
}

} // namespace sim
