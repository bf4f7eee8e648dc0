/*
 * Implements MessageLoop with one mutex guarding a queue of posted messages, a map of targets and
 * a map of timers, plus a condition variable that wakes the waiting thread on Post or Quit.
 * ProcessMessages drains the messages queued at its start and then fires due timers, unlocking
 * around every handler so handlers may post, register or process again. WaitAndProcess sleeps
 * through the virtual BlockUntil and ClockMs, which VirtualClockMessageLoop overrides to jump time
 * forward instead of sleeping.
 */
#include "platform/PlainMessageLoop.h"

#include <algorithm>
#include <limits>

namespace platform {

namespace {
MessageLoop* currentLoop = nullptr;
// Reported as the due time when no timer exists, so std::min with a real deadline always picks the
// deadline.
constexpr std::uint64_t Never = std::numeric_limits<std::uint64_t>::max();
} // namespace

MessageLoop& CurrentLoop() {
    if (currentLoop == nullptr) {
        // A program that never set a loop still gets a working one (tools and small tests).
        static PlainMessageLoop fallback;
        currentLoop = &fallback;
    }
    return *currentLoop;
}

void SetCurrentLoop(MessageLoop* loop) {
    currentLoop = loop;
}

PlainMessageLoop::PlainMessageLoop() : epoch_(std::chrono::steady_clock::now()) {}

PlainMessageLoop::~PlainMessageLoop() {
    // A destroyed loop stops being current, so the next CurrentLoop call falls back to the static
    // loop instead of a dangling one.
    if (currentLoop == this)
        currentLoop = nullptr;
}

TargetHandle PlainMessageLoop::RegisterTarget(MessageHandler handler) {
    std::lock_guard lock(mutex_);
    TargetHandle handle = nextTarget_++;
    // Handlers are held by shared_ptr, so ProcessMessages can keep one alive while calling it
    // unlocked even if its target is unregistered meanwhile.
    targets_[handle] = std::make_shared<MessageHandler>(std::move(handler));
    return handle;
}

void PlainMessageLoop::UnregisterTarget(TargetHandle target) {
    std::lock_guard lock(mutex_);
    targets_.erase(target);
    // Messages already queued for the target are dropped now; ProcessMessages also skips any whose
    // target has gone.
    std::erase_if(queue_, [target](const Posted& p) { return p.target == target; });
}

bool PlainMessageLoop::Post(TargetHandle target, const Message& message) {
    {
        std::lock_guard lock(mutex_);
        if (quit_ || targets_.find(target) == targets_.end())
            return false;
        queue_.push_back({target, message});
    }
    // The notify comes after the lock is released, so the woken thread can take the mutex at once.
    wake_.notify_all();
    return true;
}

TimerHandle PlainMessageLoop::StartTimer(std::uint32_t intervalMs, TimerHandler handler) {
    std::lock_guard lock(mutex_);
    TimerHandle handle = nextTimer_++;
    // An interval of 0 is raised to 1 ms, so a timer is never due again at the instant it fired.
    std::uint32_t interval = std::max<std::uint32_t>(intervalMs, 1);
    timers_[handle] =
        Timer{interval, ClockMs() + interval, std::make_shared<TimerHandler>(std::move(handler))};
    return handle;
}

void PlainMessageLoop::StopTimer(TimerHandle timer) {
    std::lock_guard lock(mutex_);
    timers_.erase(timer);
}

std::uint64_t PlainMessageLoop::NextTimerDueLocked() const {
    std::uint64_t due = Never;
    for (const auto& [handle, timer] : timers_)
        due = std::min(due, timer.dueMs);
    return due;
}

bool PlainMessageLoop::HasPendingLocked() const {
    // A due timer counts as pending, so WaitAndProcess does not sleep; with no timers, Never is
    // never reached.
    return !queue_.empty() || NextTimerDueLocked() <= ClockMs();
}

bool PlainMessageLoop::RunOneTimerLocked(std::unique_lock<std::mutex>& lock, std::uint64_t now) {
    for (auto& [handle, timer] : timers_) {
        if (timer.dueMs > now)
            continue;
        // Rescheduling from now means a timer that fell behind fires once: due at 100 with
        // interval 50 and run at 230, it is next due at 280, not 150.
        timer.dueMs = now + timer.intervalMs;
        auto handler = timer.handler;
        // The map may change while the handler runs unlocked, so the method returns after one
        // timer instead of going on with a stale iterator.
        lock.unlock();
        (*handler)();
        lock.lock();
        return true;
    }
    return false;
}

void PlainMessageLoop::ProcessMessages() {
    std::unique_lock lock(mutex_);
    // Only what is pending now: a handler that posts again must not keep this call going forever.
    std::size_t pending = queue_.size();
    while (pending-- > 0 && !queue_.empty()) {
        // The message is copied and popped before its handler runs, so nothing the handler does to
        // the queue can touch it.
        Posted posted = queue_.front();
        queue_.pop_front();
        auto it = targets_.find(posted.target);
        if (it == targets_.end())
            continue;
        auto handler = it->second;
        lock.unlock();
        (*handler)(posted.message);
        lock.lock();
    }
    // Each due timer fires at most once per pass; it is rescheduled before its handler runs.
    std::uint64_t now = ClockMs();
    // The budget is the timer count at the start; since each fired timer is rescheduled past now,
    // a due timer fires at most once per pass.
    std::size_t timerBudget = timers_.size();
    while (timerBudget-- > 0 && RunOneTimerLocked(lock, now)) {
    }
}

bool PlainMessageLoop::WaitAndProcess(std::uint32_t timeoutMs) {
    {
        std::unique_lock lock(mutex_);
        if (quit_)
            return false;
        // The loop waits only when nothing is pending, until the sooner of the timeout and the
        // next timer's due time.
        if (!HasPendingLocked()) {
            std::uint64_t deadline = ClockMs() + timeoutMs;
            BlockUntil(lock, std::min(deadline, NextTimerDueLocked()));
        }
    }
    // Processing runs after the wait's lock is released, because ProcessMessages takes the mutex
    // itself.
    ProcessMessages();
    std::lock_guard lock(mutex_);
    return !quit_;
}

void PlainMessageLoop::BlockUntil(std::unique_lock<std::mutex>& lock, std::uint64_t deadlineMs) {
    auto deadline = epoch_ + std::chrono::milliseconds(deadlineMs);
    // The predicate ignores timers because the deadline already covers the next due one; spurious
    // wakeups re-check the queue and the quit flag.
    wake_.wait_until(lock, deadline, [this] { return !queue_.empty() || quit_; });
}

int PlainMessageLoop::Run() {
    // Each pass waits as long as it can; the loop ends once WaitAndProcess sees quit_.
    while (WaitAndProcess(std::numeric_limits<std::uint32_t>::max())) {
    }
    std::lock_guard lock(mutex_);
    return exitCode_;
}

void PlainMessageLoop::Quit(int exitCode) {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        exitCode_ = exitCode;
    }
    wake_.notify_all();
}

bool PlainMessageLoop::QuitRequested() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

std::uint64_t PlainMessageLoop::NowMs() const {
    return ClockMs();
}

std::uint64_t PlainMessageLoop::ClockMs() const {
    // Milliseconds since construction; every due time is measured from this same epoch.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_)
            .count());
}

void VirtualClockMessageLoop::Advance(std::uint64_t ms) {
    // Moves virtual time forward; timers due by then fire on the next ProcessMessages.
    virtualNow_ += ms;
}

std::uint64_t VirtualClockMessageLoop::ClockMs() const {
    return virtualNow_.load();
}

// Nothing sleeps and the lock stays held; the ProcessMessages call that follows in WaitAndProcess
// fires the timer that the jump made due.
void VirtualClockMessageLoop::BlockUntil(std::unique_lock<std::mutex>&, std::uint64_t deadlineMs) {
    // Called only when nothing is pending: instead of sleeping, time jumps to the next timer or the
    // deadline.
    if (deadlineMs != Never && deadlineMs > virtualNow_.load())
        virtualNow_ = deadlineMs;
}

} // namespace platform
