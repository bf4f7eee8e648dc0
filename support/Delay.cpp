#include "support/Delay.h"

#include <algorithm>
#include <chrono>
#include <thread>

TDelay::TDelay(platform::MessageLoop* loop, SleepFunction sleep) : loop_(loop), sleep_(std::move(sleep)) {}

platform::MessageLoop& TDelay::Loop() const {
    return loop_ != nullptr ? *loop_ : platform::CurrentLoop();
}

void TDelay::Sleep(std::uint32_t ms) const {
    if (sleep_) {
        sleep_(ms);
        return;
    }
    // sleep_for may wake early on a signal; the wait still lasts the whole time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

void TDelay::DelayTime(std::int32_t ms, bool processMessages) {
    if (!enable_)
        return;
    platform::MessageLoop& loop = Loop();
    std::int32_t waitMs = ms / dividend_;
    if (waitMs <= 0) {
        if (processMessages)
            loop.ProcessMessages();
        return;
    }
    if (!processMessages) {
        Sleep(static_cast<std::uint32_t>(waitMs));
        return;
    }
    // The loop's clock is 64-bit: a deadline never wraps.
    const std::uint64_t deadline = loop.NowMs() + static_cast<std::uint64_t>(waitMs);
    std::uint64_t now = loop.NowMs();
    do {
        // Blocks until a message, a timer or the deadline; pending messages run at least once.
        if (!loop.WaitAndProcess(static_cast<std::uint32_t>(deadline - std::min(now, deadline)))) {
            // The loop has been told to quit and returns at once from every wait: sleep the rest.
            now = loop.NowMs();
            if (now < deadline)
                Sleep(static_cast<std::uint32_t>(deadline - now));
            return;
        }
        now = loop.NowMs();
    } while (now < deadline);
}
