#include "platform/QtMessageLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace platform {

QtMessageLoop::QtMessageLoop()
    : context_(std::make_unique<QObject>()), epoch_(std::chrono::steady_clock::now()) {}

QtMessageLoop::~QtMessageLoop() {
    for (auto& [handle, timer] : timers_)
        delete timer;
    if (&CurrentLoop() == this)
        SetCurrentLoop(nullptr);
}

TargetHandle QtMessageLoop::RegisterTarget(MessageHandler handler) {
    std::lock_guard lock(mutex_);
    TargetHandle handle = nextTarget_++;
    targets_[handle] = std::make_shared<MessageHandler>(std::move(handler));
    return handle;
}

void QtMessageLoop::UnregisterTarget(TargetHandle target) {
    // Invocations already queued for the target find it gone and are dropped.
    std::lock_guard lock(mutex_);
    targets_.erase(target);
}

bool QtMessageLoop::Post(TargetHandle target, const Message& message) {
    {
        std::lock_guard lock(mutex_);
        if (quit_ || targets_.find(target) == targets_.end())
            return false;
    }
    // A queued invocation is safe from any thread and runs on the thread of the context object.
    return QMetaObject::invokeMethod(
        context_.get(), [this, target, message] { Deliver(target, message); }, Qt::QueuedConnection);
}

void QtMessageLoop::Deliver(TargetHandle target, const Message& message) {
    std::shared_ptr<MessageHandler> handler;
    {
        std::lock_guard lock(mutex_);
        auto it = targets_.find(target);
        if (it == targets_.end())
            return;
        handler = it->second;
    }
    (*handler)(message);
}

TimerHandle QtMessageLoop::StartTimer(std::uint32_t intervalMs, TimerHandler handler) {
    TimerHandle handle = nextTimer_++;
    auto* timer = new QTimer(context_.get());
    timer->setInterval(static_cast<int>(std::max<std::uint32_t>(intervalMs, 1)));
    QObject::connect(timer, &QTimer::timeout, context_.get(), [handler = std::move(handler)] { handler(); });
    timer->start();
    timers_[handle] = timer;
    return handle;
}

void QtMessageLoop::StopTimer(TimerHandle timer) {
    auto it = timers_.find(timer);
    if (it == timers_.end())
        return;
    it->second->stop();
    // The timer may be stopped from inside its own handler: delete it when control is back in Qt.
    it->second->deleteLater();
    timers_.erase(it);
}

void QtMessageLoop::ProcessMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool QtMessageLoop::WaitAndProcess(std::uint32_t timeoutMs) {
    if (QuitRequested())
        return false;
    // The single-shot timer makes sure an event arrives by the deadline, so the dispatcher's
    // blocking wait ends at the latest then.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(static_cast<int>(std::min<std::uint32_t>(timeoutMs, 0x7FFFFFFF)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    deadline.stop();
    return !QuitRequested();
}

int QtMessageLoop::Run() {
    {
        std::lock_guard lock(mutex_);
        if (quit_)
            return exitCode_;
    }
    int code = QCoreApplication::exec();
    std::lock_guard lock(mutex_);
    return quit_ ? exitCode_ : code;
}

void QtMessageLoop::Quit(int exitCode) {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        exitCode_ = exitCode;
    }
    QCoreApplication::exit(exitCode);
}

bool QtMessageLoop::QuitRequested() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

std::uint64_t QtMessageLoop::NowMs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_)
            .count());
}

} // namespace platform
