// The PIC32 loader's line on the serial port component TComPort.
//
// The component that lists the ports (the form's UpdateCom) also opens the chosen one. The loader
// reads reply bytes one at a time; a read call per byte would cost two system calls per byte at
// 115200 bit/s, so what the line already holds is taken in one read and handed out byte by byte,
// and only an empty line waits (at most 100 ms) for the next byte. Bytes stay queued between frames
// exactly as they would in the driver, so the next frame's preamble drops stray ones as before.
// The component's receive thread tells a target of the message loop about arriving bytes; the
// loader reads on its own schedule, so that target ignores them.
#pragma once

#include "comport/ComPort.h"
#include "kaviro/KaviroLine.h"
#include "platform/MessageLoop.h"

#include <array>

namespace kaviro {

class ComPortLine : public IKaviroLine {
public:
    ComPortLine(comport::TComPort& port, platform::MessageLoop& loop);
    ~ComPortLine() override;
    ComPortLine(const ComPortLine&) = delete;
    ComPortLine& operator=(const ComPortLine&) = delete;

    LineOpenResult Open(int comNumber, std::uint32_t baud) override;
    void Close() override;
    bool IsOpen() const override;
    bool Write(std::span<const std::uint8_t> bytes) override;
    void DiscardInput() override;
    int ReadByte(std::uint8_t& byte) override;

    // Write calls, bytes written and bytes read since the line was created (benchmark figures).
    std::uint64_t WriteCalls() const { return writeCalls_; }
    std::uint64_t BytesWritten() const { return bytesWritten_; }
    std::uint64_t BytesRead() const { return bytesRead_; }

private:
    comport::TComPort& port_;
    platform::MessageLoop& loop_;
    platform::TargetHandle target_ = 0;
    std::array<char, 4096> received_{};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::uint64_t writeCalls_ = 0;
    std::uint64_t bytesWritten_ = 0;
    std::uint64_t bytesRead_ = 0;
};

} // namespace kaviro
