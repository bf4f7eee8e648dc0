// The event thread of the BLE central component: a hook for applications.
//
// An application posts messages to it (PostMessage); the thread sleeps until one arrives and
// hands each, in order, to the component's BTEvent_Handler. Nothing in the component itself posts
// here.
#pragma once

#include "platform/MessageLoop.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ble {

class TBTEvent_Thread {
public:
    using Handler = std::function<void(const platform::Message&)>;

    // Created suspended: messages posted before Start wait for it.
    explicit TBTEvent_Thread(Handler handler);
    ~TBTEvent_Thread();
    TBTEvent_Thread(const TBTEvent_Thread&) = delete;
    TBTEvent_Thread& operator=(const TBTEvent_Thread&) = delete;

    void Start();
    // Ends the thread after the message in hand; messages still queued are dropped.
    void Terminate();
    // False once the thread is terminated.
    bool PostMessage(const platform::Message& message);
    std::thread::id Id() const { return thread_.get_id(); }

private:
    void Execute();

    Handler handler_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<platform::Message> queue_;
    bool terminated_ = false;
    std::thread thread_;
};

} // namespace ble
