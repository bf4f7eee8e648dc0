// Message loop for headless runs and tests: a mutex, a condition variable and a steady clock.
#pragma once

#include "platform/MessageLoop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class PlainMessageLoop : public MessageLoop {
public:
    PlainMessageLoop();
    ~PlainMessageLoop() override;

    TargetHandle RegisterTarget(MessageHandler handler) override;
    void UnregisterTarget(TargetHandle target) override;
    bool Post(TargetHandle target, const Message& message) override;
    TimerHandle StartTimer(std::uint32_t intervalMs, TimerHandler handler) override;
    void StopTimer(TimerHandle timer) override;
    void ProcessMessages() override;
    bool WaitAndProcess(std::uint32_t timeoutMs) override;
    int Run() override;
    void Quit(int exitCode = 0) override;
    bool QuitRequested() const override;
    std::uint64_t NowMs() const override;

protected:
    // The clock and the blocking wait are the two seams the virtual-clock loop replaces.
    virtual std::uint64_t ClockMs() const;
    virtual void BlockUntil(std::unique_lock<std::mutex>& lock, std::uint64_t deadlineMs);

    std::uint64_t NextTimerDueLocked() const;
    bool HasPendingLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;

private:
    struct Posted {
        TargetHandle target;
        Message message;
    };
    struct Timer {
        std::uint32_t intervalMs;
        std::uint64_t dueMs;
        std::shared_ptr<TimerHandler> handler;
    };

    bool RunOneTimerLocked(std::unique_lock<std::mutex>& lock, std::uint64_t now);

    std::deque<Posted> queue_;
    std::map<TargetHandle, std::shared_ptr<MessageHandler>> targets_;
    std::map<TimerHandle, Timer> timers_;
    TargetHandle nextTarget_ = 1;
    TimerHandle nextTimer_ = 1;
    bool quit_ = false;
    int exitCode_ = 0;
    std::chrono::steady_clock::time_point epoch_;
};

// A loop whose clock only moves when the test says so, or when the loop would otherwise block:
// then it jumps to the next timer or the deadline. Protocol time-outs can be tested without
// sleeping and without depending on the machine's speed.
class VirtualClockMessageLoop : public PlainMessageLoop {
public:
    void Advance(std::uint64_t ms);

protected:
    std::uint64_t ClockMs() const override;
    void BlockUntil(std::unique_lock<std::mutex>& lock, std::uint64_t deadlineMs) override;

private:
    std::atomic<std::uint64_t> virtualNow_{0};
};

} // namespace platform
