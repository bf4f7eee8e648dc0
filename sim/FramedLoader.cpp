// Shared receive and fault handling of the simulated loaders (see FramedLoader.h).
#include "sim/FramedLoader.h"

#include <cstdio>

namespace sim {

FramedLoader::FramedLoader(FaultPlan& faults, FlashModel& flash, LineHost& host)
    : faults_(faults), flash_(flash), host_(host) {}

void FramedLoader::Feed(std::string_view bytes) {
    buffer_.append(bytes);
    // Each pass drops the noise ahead of the next 0x80 and takes one unit. The loop ends when the
    // buffer is empty, when only noise was left, or when TakeUnit needs more bytes, which then
    // wait in buffer_ for the next Feed.
    while (!buffer_.empty() && SkipNoise() && TakeUnit()) {
    }
}

bool FramedLoader::SkipNoise() {
    const std::size_t start = buffer_.find('\x80');
    // The buffer already starts with a frame, so there is nothing to drop.
    if (start == 0) {
        return true;
    }
    const std::size_t count = start == std::string::npos ? buffer_.size() : start;
    host_.Received(buffer_.substr(0, count));
    host_.Note("noise ignored");
    buffer_.erase(0, count);
    // After dropping, the buffer either starts with 0x80 or is empty.
    return !buffer_.empty();
}

FramedLoader::Fate FramedLoader::FaultFor(std::uint8_t command) {
    // corrupt_ is cleared first so an earlier command's damage never carries over.
    corrupt_ = false;
    // Order matters: silence comes before a refusal, which comes before a damaged reply. A command
    // that is left unanswered or refused uses up no count of the faults below it.
    if (FaultPlan::Take(faults_.loaderSilent, command)) {
        host_.Note("left unanswered on request");
        return Fate::Silent;
    }
    if (FaultPlan::Take(faults_.loaderNak, command)) {
        host_.Note("refused on request");
        return Fate::Refuse;
    }
    corrupt_ = FaultPlan::Take(faults_.loaderCorrupt, command);
    return Fate::Serve;
}

std::string FramedLoader::Hex(std::uint32_t value) {
    char text[12];
    // Gives at least four hex digits: 0x1C00 gives "0x1C00" and 0x45BFF gives "0x45BFF".
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

} // namespace sim
