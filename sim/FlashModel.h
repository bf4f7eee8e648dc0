// The memory of the simulated MSP430: RAM, the loader ROM with the chip identity, information and
// main flash. Flash behaves as the real cells do: erasing a segment sets it to 0xFF, programming only
// clears bits, so a block written over unerased flash reads back wrong. The dump lets a test compare
// the flash with the firmware image it sent.
//
// Dump format: TI-TXT of every flash byte that is not 0xFF ("@ADDR" lines with upper-case hex
// addresses, data lines of up to 16 bytes, "q" at the end); every flash address not listed holds 0xFF.
#pragma once

#include "sim/Profile.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class FlashModel {
public:
    enum class Region { None, Ram, Rom, Flash };

    explicit FlashModel(LoaderKind kind);

    Region RegionOf(std::uint32_t address) const;
    std::uint8_t Read(std::uint32_t address) const;
    std::uint16_t ReadWord(std::uint32_t address) const;
    // RAM takes the bytes as they are, flash ANDs them into the cells. False (nothing written) when
    // a byte falls outside RAM and flash.
    bool Program(std::uint32_t address, const std::uint8_t* data, std::size_t count);
    // Erases the segment that holds the address (128 bytes in information memory, else 512, cut to
    // the flash range). False when the address is not in flash.
    bool EraseSegment(std::uint32_t address);
    void MassErase(); // main flash only
    void EraseAll();  // main and information flash
    void SetRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    // Writes flash cells directly (for the content at start).
    void Store(std::uint32_t address, std::uint8_t value);

    std::array<std::uint8_t, 32> VectorBytes() const; // 0xFFE0..0xFFFF, the loader password
    std::string DumpTiTxt() const;
    // Loads TI-TXT text into flash (raw store). False with a message on malformed text.
    bool LoadTiTxt(const std::string& text, std::string& error);

private:
    struct Range {
        std::uint32_t first;
        std::uint32_t last;
        Region region;
        std::uint32_t segment; // erase unit inside flash ranges
    };
    const Range* Find(std::uint32_t address) const;

    std::vector<Range> ranges_;
    std::vector<std::uint8_t> memory_;
};

} // namespace sim
