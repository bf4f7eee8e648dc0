// The serial line of the PIC32 loader, as the loader's workflow sees it.
//
// The loader opens the port itself (8 data bits, no parity, one stop bit, a raw binary line, no flow
// control, DTR and RTS held off), reads reply bytes one at a time with a read time-out of 100 ms for
// each byte, and writes whole frames. ComPortLine puts this on the serial port component; the tests
// put a scripted peer in its place.
#pragma once

#include "kaviro/Pic32Wire.h"

#include <cstdint>
#include <span>

namespace kaviro {

// How long a one-byte read waits for its byte.
inline constexpr std::uint32_t ByteReadTimeoutMs = 100;

enum class LineOpenResult { Opened, OpenFailed, GetStateFailed, SetStateFailed, TimeoutsFailed };

class IKaviroLine : public IByteSource {
public:
    // Opens COM comNumber (1-based) at baud bit/s with the loader's line settings.
    virtual LineOpenResult Open(int comNumber, std::uint32_t baud) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Sends the bytes with one write call; false when the line did not take them all.
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    // Drops what was received and not read yet.
    virtual void DiscardInput() = 0;
};

} // namespace kaviro
