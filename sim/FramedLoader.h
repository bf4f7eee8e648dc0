// What both simulated bootstrap loaders share: the receive buffer and its noise skipping in front
// of the 0x80 that opens every frame, and the injected faults a command meets before it is served.
#pragma once

#include "sim/Loader.h"

#include <cstdint>
#include <string>

namespace sim {

class FramedLoader : public Loader {
public:
    FramedLoader(FaultPlan& faults, FlashModel& flash, LineHost& host);

    void Feed(std::string_view bytes) final;

protected:
    enum class Fate { Serve, Refuse, Silent };

    // Takes one unit off the buffer; false when it needs more bytes.
    virtual bool TakeUnit() = 0;
    // Drops (and logs) bytes in front of the first 0x80. False when nothing is left to look at.
    bool SkipNoise();
    // What the injected faults make of this command; sets corrupt_ for a damaged reply.
    Fate FaultFor(std::uint8_t command);
    static std::string Hex(std::uint32_t value);

    FaultPlan& faults_;
    FlashModel& flash_;
    LineHost& host_;
    std::string buffer_;
    bool corrupt_ = false;
};

} // namespace sim
