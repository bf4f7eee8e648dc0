// The old MSP430 ROM bootstrap loader as the instrument runs it once its application handed over the
// line: SYNC 0x80 answered 0x90, command frames 0x80 CMD L L data CKL CKH with the inverted-XOR
// checksum, 0x90 acknowledge, 0xA0 refusal, data replies in the same framing. Protected commands
// need the password, which is the content of the interrupt vectors 0xFFE0..0xFFFF. A load PC into
// flash restarts the application; into RAM or ROM (a patch) the loader goes on.
//
// A lone 0x80 at the end of the received bytes is a SYNC; a frame arrives with its header.
#pragma once

#include "sim/FramedLoader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class RomBsl : public FramedLoader {
public:
    RomBsl(const Profile& profile, FaultPlan& faults, FlashModel& flash, LineHost& host);

    void Reset() override;

    static constexpr std::uint8_t kSync = 0x80;
    static constexpr std::uint8_t kAck = 0x90;
    static constexpr std::uint8_t kNak = 0xA0;

private:
    bool TakeUnit() override;
    void Sync();
    void HandleFrame(const std::string& frame);
    void Execute(std::uint8_t command, const std::uint8_t* frame, std::size_t length);
    void Answer(std::uint8_t byte);
    void DataReply(const std::vector<std::uint8_t>& data);
    bool Known(std::uint8_t command) const;

    const Profile& profile_;
    bool synced_ = false;
    bool unlocked_ = false;
    std::uint32_t offset_ = 0;
};

} // namespace sim
