// The delay component: waits a fixed number of milliseconds on the GUI thread.
//
// The form's only instance, `wait`, is lent to the programmer back-ends, which use it for the pauses
// the instruments and their loaders need. A wait either keeps the window alive (timers, serial
// notifications, clicks and the event pump's postings run inside it) or holds everything back
// until it ends. Either way it lasts the requested time and uses no CPU meanwhile: with message
// processing it blocks in the message loop until the next message or the deadline, without it
// sleeps. Enable switches every wait off; Dividend shortens every wait (the tests and
// --wait-dividend use it).
#pragma once

#include "platform/MessageLoop.h"

#include <cstdint>
#include <functional>

class TDelay {
public:
    // Sleeps the calling thread for the given number of milliseconds.
    using SleepFunction = std::function<void(std::uint32_t ms)>;

    // loop: the loop that runs messages during a wait; null means the program's current loop at the
    // time of the wait. sleep: how a wait without messages passes time; empty means a real sleep
    // (tests on the virtual clock pass one that advances it).
    explicit TDelay(platform::MessageLoop* loop = nullptr, SleepFunction sleep = {});

    bool Enable() const { return enable_; }
    void SetEnable(bool enable) { enable_ = enable; }
    std::int32_t Dividend() const { return dividend_; }
    // Values below 1 are stored as 1.
    void SetDividend(std::int32_t dividend) { dividend_ = dividend < 1 ? 1 : dividend; }

    // Waits ms / Dividend milliseconds; returns at once when Enable is false. A wait of 0 or less
    // with processMessages still lets pending messages run once.
    void DelayTime(std::int32_t ms, bool processMessages);

private:
    platform::MessageLoop& Loop() const;
    void Sleep(std::uint32_t ms) const;

    platform::MessageLoop* loop_;
    SleepFunction sleep_;
    bool enable_ = false;
    std::int32_t dividend_ = 1;
};
