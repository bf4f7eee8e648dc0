// The receive thread of the BLE link.
//
// The serial port component posts its receive notifications to this thread's own message queue
// (the port is opened with the thread as the notification target). The thread sleeps until a
// notification or a wake-up arrives, then runs the GATT client's receive step, and after every
// round the client's queued requests (ThreadHandleEvent). Between messages it wakes only when an
// unfinished packet is due to go stale or after IdlePeriodMs, so an idle link costs no CPU.
// Every report of the component to the application is made on this thread.
#pragma once

#include "platform/PlainMessageLoop.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace ble {

class T_GattBLE113;

class TBLE113_Thread {
public:
    static constexpr std::uint32_t IdlePeriodMs = 500;

    // Created suspended: nothing runs before Start.
    explicit TBLE113_Thread(T_GattBLE113& client);
    ~TBLE113_Thread();
    TBLE113_Thread(const TBLE113_Thread&) = delete;
    TBLE113_Thread& operator=(const TBLE113_Thread&) = delete;

    // Starts the thread once; later calls do nothing.
    void Start();
    // Asks the thread to end and waits for it.
    void Terminate();
    bool Running() const { return thread_.joinable(); }
    std::thread::id Id() const { return thread_.get_id(); }

    // Where the serial port posts its notifications.
    platform::MessageLoop& Loop() { return loop_; }
    platform::TargetHandle Target() const { return target_; }
    // Runs a round soon (queued requests, bytes left in the line).
    void Wake();

private:
    void Execute();

    T_GattBLE113& client_;
    platform::PlainMessageLoop loop_;
    platform::TargetHandle target_ = 0;
    std::atomic<bool> dataPending_{false};
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};

} // namespace ble
