// The PIC32 serial bootloader personality of the simulated instrument.
//
// Frames in both directions: 0x55 preamble bytes, the payload and a checksum that makes payload and
// checksum sum to 0 mod 256, both with the escape byte 0x05 in front of 0x04, 0x05 and 0x55, and
// 0x04 at the end. Requests carry a 16-bit command, a 16-bit count and, for the block requests and
// the image end, a 32-bit address or value (little-endian). Commands: 0x09 version (memory size,
// minor, major), 0x03 erase the whole flash (answered after the busy time), 0x02 / 0x22 program one
// row, 0x01 read a row back, 0x08 image end (status 0x45 "E" when the flash was not erased, 0x47
// "G" when nothing was programmed since, else 0), 0x00 start the application (no answer). A lone
// run of 0x55 bytes with nothing behind it is the host's baud probe and gets one 0x55 back.
//
// Faults: --loader-silent CODE leaves requests unanswered, --loader-corrupt CODE damages the reply's
// checksum, --loader-wrong-data CODE flips a bit of the words a read reply carries, --no-baud-sync
// leaves every baud probe unanswered.
#pragma once

#include "sim/FaultPlan.h"
#include "sim/LineHost.h"
#include "sim/Loader.h"
#include "sim/Pic32Flash.h"
#include "sim/Profile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The frame code of the simulated loader, its own and apart from the program's.
namespace pic32 {
std::string EncodeFrame(const std::vector<std::uint8_t>& payload, bool damageChecksum = false);
} // namespace pic32

class Pic32Loader : public Loader {
public:
    Pic32Loader(const Profile& profile, FaultPlan& faults, LineHost& host);

    void Feed(std::string_view bytes) override;
    void Reset() override;
    std::optional<std::string> FlashDump() const override { return flash_.DumpTiTxt(); }

    const Pic32Flash& Flash() const { return flash_; }

private:
    void FrameComplete();
    void Serve(const std::vector<std::uint8_t>& request);
    void Answer(std::uint8_t command, const std::vector<std::uint8_t>& payload, int delayMs = 0);
    void Program(std::uint16_t code, std::uint16_t count, std::uint32_t address,
                 const std::vector<std::uint8_t>& request);
    void ReadBack(std::uint16_t count, std::uint32_t address);
    void ImageEnd(std::uint32_t length);

    const Profile& profile_;
    FaultPlan& faults_;
    LineHost& host_;
    Pic32Flash flash_;
    // Receive state: inside a frame after a preamble byte, the payload so far, an escape pending.
    bool inFrame_ = false;
    bool escaped_ = false;
    bool preambleRun_ = false; // the last byte seen was a preamble byte outside a payload
    std::vector<std::uint8_t> payload_;
    std::string raw_;
    bool erased_ = false;
    bool programmed_ = false;
};

} // namespace sim
