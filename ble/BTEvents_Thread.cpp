// Event thread of the BLE central component (see BTEvents_Thread.h).
#include "ble/BTEvents_Thread.h"

namespace ble {

TBTEvent_Thread::TBTEvent_Thread(Handler handler) : handler_(std::move(handler)) {}

TBTEvent_Thread::~TBTEvent_Thread() {
    Terminate();
}

void TBTEvent_Thread::Start() {
    std::lock_guard guard(lock_);
    // Only the first call starts the thread; a second call while it runs, or any call after
    // Terminate, does nothing, so a terminated thread is never started again.
    if (!thread_.joinable() && !terminated_)
        thread_ = std::thread([this] { Execute(); });
}

void TBTEvent_Thread::Terminate() {
    {
        std::lock_guard guard(lock_);
        terminated_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    // The join is skipped when Terminate runs on the event thread itself, such as from inside the
    // handler, because a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool TBTEvent_Thread::PostMessage(const platform::Message& message) {
    {
        std::lock_guard guard(lock_);
        if (terminated_)
            return false;
        queue_.push_back(message);
    }
    wake_.notify_one();
    return true;
}

void TBTEvent_Thread::Execute() {
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return terminated_ || !queue_.empty(); });
        if (terminated_)
            return;
        const platform::Message message = queue_.front();
        queue_.pop_front();
        // The lock is released while the handler runs, so PostMessage from the handler or another
        // thread does not block; after relocking, the wait checks terminated_ again first.
        lock.unlock();
        handler_(message);
        lock.lock();
    }
}

} // namespace ble
