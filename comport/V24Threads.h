// The two worker threads of an open port.
//
// The receive thread never reads data: it waits in the kernel for bytes or line errors and tells
// the owner by a posted message, one data notification at a time, so that a form serving many
// ports is not flooded while it is busy. The owner re-arms it by reading; if the owner stays
// silent while bytes keep coming, a watchdog posts a fresh notification after about five seconds,
// so a lost notification cannot stall a protocol. The transmit thread sends one buffer at a time
// for asynchronous writes, so that the owner's thread never waits for a slow line.
#pragma once

#include "comport/V24Types.h"
#include "platform/MessageLoop.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace comport {

// Timing of the receive thread; tests shorten it.
struct TReceiveTiming {
    std::uint32_t WaitMs = 1000;     // longest single wait for a line event
    std::uint32_t WatchdogMs = 5000; // silence of the owner after which a notification is repeated
};

class TV24Read_Thread {
public:
    using ClockFn = std::function<std::uint64_t()>;

    // Created suspended: nothing runs before Start.
    TV24Read_Thread(platform::MessageLoop& loop, platform::TargetHandle window, int comNumber, THandle handle,
                    std::uint32_t delayMs, TReceiveTiming timing, ClockFn clock);
    virtual ~TV24Read_Thread();
    TV24Read_Thread(const TV24Read_Thread&) = delete;
    TV24Read_Thread& operator=(const TV24Read_Thread&) = delete;

    void Start();
    // Asks the thread to end and waits for it.
    void Stop();

    bool Aktiv() const;
    // Re-arms the data notification.
    void ClearAktiv();

    std::uint32_t Delay() const { return delayMs_.load(); }
    void SetDelay(std::uint32_t ms) { delayMs_ = ms; }

    // Hands the thread a line-error event with these CE_ flags (0: an error event without a flag),
    // as if the driver had reported it.
    void InjectLineErrors(std::uint32_t flags);
    // Number of data events seen so far (bytes arrived), for owners that need to know the thread
    // has taken note of the bytes.
    std::uint64_t DataEvents() const { return dataEvents_.load(); }

protected:
    // Posts the notification numbered base + offset; false when the target refused it.
    virtual bool PostNotification(std::uint32_t offset);

    platform::MessageLoop& loop_;
    const int comNumber_;

private:
    struct Watch;
    void Execute();
    bool WaitForEvents(int epollHandle, std::uint32_t& mask, std::vector<std::uint32_t>& errors);
    void HandleData(Watch& watch, std::uint32_t mask);
    void HandleErrors(const std::vector<std::uint32_t>& errors);
    void SleepAfterNotification();

    const platform::TargetHandle window_;
    const THandle handle_;
    std::atomic<std::uint32_t> delayMs_;
    const TReceiveTiming timing_;
    const ClockFn clock_;

    mutable std::mutex aktivLock_; // the critical section around Aktiv
    bool aktiv_ = false;

    std::mutex stateLock_;
    std::condition_variable stateChanged_;
    bool terminated_ = false;
    std::vector<std::uint32_t> injected_;

    int wakeHandle_ = -1;
    std::atomic<std::uint64_t> dataEvents_{0};
    std::thread thread_;
};

// The variant for owners without a window: posts thread messages to the owner thread's target.
class TV24Read_Thread_ID : public TV24Read_Thread {
public:
    TV24Read_Thread_ID(platform::MessageLoop& threadLoop, platform::TargetHandle threadId, int comNumber,
                       THandle handle, std::uint32_t delayMs, TReceiveTiming timing, ClockFn clock);
    ~TV24Read_Thread_ID() override;

protected:
    bool PostNotification(std::uint32_t offset) override;

private:
    const platform::TargetHandle threadId_;
};

class TV24Write_Thread {
public:
    explicit TV24Write_Thread(THandle handle);
    ~TV24Write_Thread();
    TV24Write_Thread(const TV24Write_Thread&) = delete;
    TV24Write_Thread& operator=(const TV24Write_Thread&) = delete;

    // Free to take a buffer: no asynchronous write under way.
    bool Idle() const;
    bool TxError() const { return txError_.load(); }
    void ClearTxError() { txError_ = false; }

    // Owner's thread, while Idle: fill the buffer, then send it on this thread or the caller's.
    std::uint8_t* Buffer() { return buffer_.data(); }
    std::size_t Capacity() const { return buffer_.size(); }
    void StartAsync(std::uint32_t count, const COMMTIMEOUTS& timeouts);
    // Sends on the caller's thread; the number sent, or V24_ShortWrite when not all went out.
    int SendSync(std::uint32_t count, const COMMTIMEOUTS& timeouts);
    std::uint32_t Sent() const { return sent_.load(); }

    // Ends an asynchronous write under way; the thread goes back to idle.
    void Abort();
    // Lets a write under way finish, then ends the thread.
    void Stop();

private:
    void Execute();
    std::uint32_t Send(std::uint32_t count, const COMMTIMEOUTS& timeouts);

    const THandle handle_;
    std::vector<std::uint8_t> buffer_;
    std::atomic<std::uint32_t> sent_{0};
    std::atomic<bool> txError_{false};

    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool idle_ = true;
    bool terminated_ = false;
    std::uint32_t count_ = 0;
    COMMTIMEOUTS timeouts_;

    int abortHandle_ = -1;
    std::thread thread_;
};

} // namespace comport
