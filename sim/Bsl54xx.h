// The MSP430F54xx UART bootstrap loader as the instrument runs it once its application handed over
// the line: frames 0x80 NL NH core CRCL CRCH with CRC-16/CCITT-FALSE over the core; every good frame
// is acknowledged with the byte 0x00 and then answered with a frame whose core is 0x3B and a message
// byte (0 = done) or 0x3A and data. A damaged frame gets an error byte (0x51 header, 0x52 checksum,
// 0x53 empty, 0x54 too long). Protected commands answer message 4 until the 32-byte password (the
// vectors 0xFFE0..0xFFFF) is given; a wrong password answers message 5 and, as the chip does, erases
// the main flash.
#pragma once

#include "sim/FramedLoader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Bsl54xx : public FramedLoader {
public:
    Bsl54xx(const Profile& profile, FaultPlan& faults, FlashModel& flash, LineHost& host);

    void Reset() override;

private:
    bool TakeUnit() override;
    void HandleCore(const std::vector<std::uint8_t>& core);
    void Execute(const std::vector<std::uint8_t>& core);
    void Byte(std::uint8_t byte, bool lastReply = true);
    void Message(std::uint8_t message);
    void Data(const std::vector<std::uint8_t>& data);
    void Frame(std::vector<std::uint8_t> core);

    const Profile& profile_;
    bool unlocked_ = false;
};

} // namespace sim
