// The program flash of the simulated PIC32: memSize bytes from physical address 0x1D000000 (virtual
// 0x9D000000). Erasing sets every byte to 0xFF; programming only clears bits, so a row written over
// flash that was not erased reads back wrong, as the real cells would. The dump lets a test compare
// the flash with the HEX image it sent.
//
// Dump format: TI-TXT of every flash byte that is not 0xFF, at physical addresses ("@1D000000"
// lines, data lines of up to 16 bytes, "q" at the end); every flash address not listed holds 0xFF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Pic32Flash {
public:
    static constexpr std::uint32_t PhysicalBase = 0x1D000000;
    static constexpr std::uint32_t VirtualBase = 0x9D000000;

    explicit Pic32Flash(std::uint32_t size);

    std::uint32_t Size() const { return static_cast<std::uint32_t>(cells_.size()); }
    // The offset of a virtual (KSEG0) or physical flash address when count bytes from it are flash.
    bool OffsetOf(std::uint32_t address, std::uint32_t count, std::uint32_t& offset) const;
    void EraseAll();
    // ANDs the bytes into the cells at offset; false when a cell could not take its byte (a bit
    // would have had to be set).
    bool Program(std::uint32_t offset, const std::uint8_t* data, std::size_t count);
    std::uint8_t Read(std::uint32_t offset) const { return offset < cells_.size() ? cells_[offset] : 0xFF; }
    bool Blank() const;
    std::string DumpTiTxt() const;

private:
    std::vector<std::uint8_t> cells_;
};

} // namespace sim
