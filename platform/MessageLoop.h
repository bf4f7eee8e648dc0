// The one place that knows how a program waits.
//
// The instruments' programs were built around a window message loop: serial receive threads post
// notifications to the form, timers fire on the GUI thread, and long operations keep the window
// alive by letting the loop run pending messages. MessageLoop gives the rest of the suite exactly
// those services: post a message to a target from any thread, process what is pending, repeating
// timers, run until quit and a millisecond clock. Nothing here busy-waits: waiting blocks on a
// condition variable (plain loop) or in the toolkit (Qt loop) until a message, a timer or the
// deadline arrives.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// A window-message-like record: message number and two parameters.
struct Message {
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
};

// Handle of a registered message target (the Linux stand-in for a window handle). 0 is no target.
using TargetHandle = std::uint32_t;
// Handle of a running timer. 0 is no timer.
using TimerHandle = std::uint32_t;

class MessageLoop {
public:
    using MessageHandler = std::function<void(const Message&)>;
    using TimerHandler = std::function<void()>;

    virtual ~MessageLoop() = default;

    // GUI thread: registers a receiver of posted messages. The handler runs on the loop's thread.
    virtual TargetHandle RegisterTarget(MessageHandler handler) = 0;
    // GUI thread: messages still queued for the target are dropped, later posts are refused.
    virtual void UnregisterTarget(TargetHandle target) = 0;
    // Any thread: queues a message; false when the target is unknown or the loop has quit.
    virtual bool Post(TargetHandle target, const Message& message) = 0;

    // GUI thread: a repeating timer. The first expiry comes one interval after the call; a timer
    // that falls behind fires once, not once per missed interval (as window timers do).
    virtual TimerHandle StartTimer(std::uint32_t intervalMs, TimerHandler handler) = 0;
    virtual void StopTimer(TimerHandle timer) = 0;

    // Runs every message that is pending now and every timer that is due; returns at once when
    // nothing is pending. Handlers may call back into the loop (nested processing).
    virtual void ProcessMessages() = 0;
    // Blocks until a message is posted, a timer is due or timeoutMs have passed, then processes
    // what is pending. Returns false when the loop has been asked to quit.
    virtual bool WaitAndProcess(std::uint32_t timeoutMs) = 0;

    // Runs until Quit; returns the exit code given to Quit.
    virtual int Run() = 0;
    virtual void Quit(int exitCode = 0) = 0;
    virtual bool QuitRequested() const = 0;

    // Milliseconds on a monotonic clock.
    virtual std::uint64_t NowMs() const = 0;
};

// The loop of the running program (what the windowing library calls the application). Set once
// at start-up by the program entry; tests set their own.
MessageLoop& CurrentLoop();
void SetCurrentLoop(MessageLoop* loop);

} // namespace platform
