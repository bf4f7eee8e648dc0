// The message loop of the windows: platform::MessageLoop over the Qt application's event loop.
//
// Serial receive threads post their notifications here from their own threads; the posts arrive
// on the GUI thread as queued invocations, in order, like window messages. Timers are QTimers on
// the GUI thread. A wait blocks in Qt's event dispatcher, so a window that waits for an instrument
// keeps painting and uses no CPU.
#pragma once

#include "platform/MessageLoop.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

class QObject;
class QTimer;

namespace platform {

class QtMessageLoop : public MessageLoop {
public:
    // Needs a QCoreApplication (or QApplication) that lives longer than the loop; call it on the
    // GUI thread.
    QtMessageLoop();
    ~QtMessageLoop() override;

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

private:
    void Deliver(TargetHandle target, const Message& message);

    std::unique_ptr<QObject> context_; // the GUI-thread object that queued invocations run on
    mutable std::mutex mutex_;         // targets_ and quit_ are read by posting threads
    std::map<TargetHandle, std::shared_ptr<MessageHandler>> targets_;
    std::map<TimerHandle, QTimer*> timers_;
    TargetHandle nextTarget_ = 1;
    TimerHandle nextTimer_ = 1;
    bool quit_ = false;
    int exitCode_ = 0;
    std::chrono::steady_clock::time_point epoch_;
};

} // namespace platform
