#include "platform/TimerComponent.h"

namespace platform {

TTimer::TTimer(MessageLoop* loop) : loop_(loop) {}

TTimer::~TTimer() {
    enabled_ = false;
    UpdateLoopTimer();
}

void TTimer::SetInterval(std::uint32_t intervalMs) {
    if (intervalMs == interval_)
        return;
    interval_ = intervalMs;
    // A new interval counts from now, as with the windowing library's timer.
    if (running_ != 0) {
        runningOn_->StopTimer(running_);
        running_ = 0;
    }
    UpdateLoopTimer();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    UpdateLoopTimer();
}

void TTimer::UpdateLoopTimer() {
    bool wanted = enabled_ && interval_ > 0;
    if (!wanted && running_ != 0) {
        runningOn_->StopTimer(running_);
        running_ = 0;
        runningOn_ = nullptr;
    } else if (wanted && running_ == 0) {
        runningOn_ = loop_ != nullptr ? loop_ : &CurrentLoop();
        running_ = runningOn_->StartTimer(interval_, [this] { Fire(); });
    }
}

void TTimer::Fire() {
    // The handler may disable, re-arm or even destroy this timer: nothing here touches it after.
    NotifyEvent handler = OnTimer;
    if (handler)
        handler(*this);
}

} // namespace platform
