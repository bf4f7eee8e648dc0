// The form's timer component: a repeating timer on the GUI thread's message loop.
//
// Update's timed steps (the six-second device search, the programmers' reply time-outs) run on
// five of these, handed out as numbered slots by the timer-slot table. Like the windowing
// library's timer it has an interval in milliseconds, an enabled switch, a tag and an OnTimer
// handler; it holds a loop timer only while it is enabled with an interval above 0, and changing
// the interval of a running timer starts the full interval anew.
#pragma once

#include "platform/MessageLoop.h"

#include <cstdint>
#include <functional>

namespace platform {

class TTimer {
public:
    using NotifyEvent = std::function<void(TTimer& sender)>;

    // loop: the loop to run on; null means the program's current loop at the time the timer starts.
    // A new timer is disabled, with an interval of 1000 ms and tag 0.
    explicit TTimer(MessageLoop* loop = nullptr);
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    std::uint32_t Interval() const { return interval_; }
    void SetInterval(std::uint32_t intervalMs);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    // Called on the loop's thread at every expiry while the timer runs.
    NotifyEvent OnTimer;

    // True while a loop timer is held (enabled and an interval above 0).
    bool Running() const { return running_ != 0; }

private:
    void UpdateLoopTimer();
    void Fire();

    MessageLoop* loop_;
    MessageLoop* runningOn_ = nullptr;
    TimerHandle running_ = 0;
    std::uint32_t interval_ = 1000;
    bool enabled_ = false;
    int tag_ = 0;
};

} // namespace platform
