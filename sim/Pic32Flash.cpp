// Cells of the simulated PIC32 program flash (see Pic32Flash.h).
#include "sim/Pic32Flash.h"

#include <algorithm>
#include <cstdio>

namespace sim {

// Every cell starts at 0xFF, so a new flash already counts as erased, and Blank() stays true until
// a byte other than 0xFF is programmed.
Pic32Flash::Pic32Flash(std::uint32_t size) : cells_(size, 0xFF) {}

bool Pic32Flash::OffsetOf(std::uint32_t address, std::uint32_t count, std::uint32_t& offset) const {
    std::uint64_t first = 0;
    // Addresses at or above VirtualBase map through the virtual window, and addresses in
    // [PhysicalBase, VirtualBase) map through the physical one. Lower addresses are outside the
    // flash. For example, 0x9D000010 gives offset 0x10. first is 64-bit, so first + count cannot
    // wrap past the size check.
    if (address >= VirtualBase) {
        first = address - VirtualBase;
    } else if (address >= PhysicalBase && address < VirtualBase) {
        first = address - PhysicalBase;
    } else {
        return false;
    }
    if (first + count > cells_.size()) {
        return false;
    }
    offset = static_cast<std::uint32_t>(first);
    return true;
}

void Pic32Flash::EraseAll() {
    std::fill(cells_.begin(), cells_.end(), 0xFF);
}

bool Pic32Flash::Program(std::uint32_t offset, const std::uint8_t* data, std::size_t count) {
    // took stays true only if every written cell equals its byte after the AND. For example, cell
    // 0x0F AND byte 0xF0 leaves 0x00, so took becomes false. The loop still writes the remaining
    // bytes, and bytes beyond the end of cells_ are dropped.
    bool took = true;
    for (std::size_t i = 0; i < count && offset + i < cells_.size(); ++i) {
        std::uint8_t& cell = cells_[offset + i];
        cell &= data[i];
        took = took && cell == data[i];
    }
    return took;
}

bool Pic32Flash::Blank() const {
    return std::all_of(cells_.begin(), cells_.end(), [](std::uint8_t cell) { return cell == 0xFF; });
}

// Each run of non-0xFF bytes gets its own address line. A 0xFF byte inside programmed data
// therefore splits it into two sections, which agrees with the rule that unlisted addresses hold
// 0xFF.
std::string Pic32Flash::DumpTiTxt() const {
    std::string text;
    char field[16];
    std::size_t i = 0;
    while (i < cells_.size()) {
        if (cells_[i] == 0xFF) {
            ++i;
            continue;
        }
        std::snprintf(field, sizeof field, "@%08X\n", static_cast<unsigned>(PhysicalBase + i));
        text += field;
        int onLine = 0;
        while (i < cells_.size() && cells_[i] != 0xFF) {
            std::snprintf(field, sizeof field, onLine == 0 ? "%02X" : " %02X", cells_[i]);
            text += field;
            if (++onLine == 16) {
                text += '\n';
                onLine = 0;
            }
            ++i;
        }
        if (onLine != 0) {
            text += '\n';
        }
    }
    return text + "q\n";
}

} // namespace sim
