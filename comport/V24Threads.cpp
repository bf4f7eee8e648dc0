#include "comport/V24Threads.h"

#include "comport/LineIo.h"
#include "comport/SerialDevice.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace comport {

namespace {

constexpr std::uint32_t EV_RXCHAR = 0x0001;
constexpr std::uint32_t EV_ERR = 0x0080;

void Signal(int eventHandle) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(eventHandle, &one, sizeof one);
}

void Drain(int eventHandle) {
    std::uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(eventHandle, &value, sizeof value);
}

} // namespace

// What the receive loop remembers between passes while a notification is outstanding.
struct TV24Read_Thread::Watch {
    bool seenBusy = false;        // a data event came while the owner had not read
    bool timing = false;          // the watchdog runs
    std::uint64_t start = 0;      // when it started
    std::uint32_t remembered = 0; // the event that started it, kept alive across quiet waits
};

TV24Read_Thread::TV24Read_Thread(platform::MessageLoop& loop, platform::TargetHandle window, int comNumber,
                                 THandle handle, std::uint32_t delayMs, TReceiveTiming timing, ClockFn clock)
    : loop_(loop), comNumber_(comNumber), window_(window), handle_(handle), delayMs_(delayMs),
      timing_(timing), clock_(std::move(clock)) {
    wakeHandle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TV24Read_Thread::~TV24Read_Thread() {
    Stop();
    if (wakeHandle_ >= 0)
        ::close(wakeHandle_);
}

void TV24Read_Thread::Start() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { Execute(); });
}

void TV24Read_Thread::Stop() {
    {
        std::lock_guard lock(stateLock_);
        terminated_ = true;
    }
    stateChanged_.notify_all();
    Signal(wakeHandle_);
    if (thread_.joinable())
        thread_.join();
}

bool TV24Read_Thread::Aktiv() const {
    std::lock_guard lock(aktivLock_);
    return aktiv_;
}

void TV24Read_Thread::ClearAktiv() {
    std::lock_guard lock(aktivLock_);
    aktiv_ = false;
}

void TV24Read_Thread::InjectLineErrors(std::uint32_t flags) {
    {
        std::lock_guard lock(stateLock_);
        injected_.push_back(flags);
    }
    Signal(wakeHandle_);
}

bool TV24Read_Thread::PostNotification(std::uint32_t offset) {
    return loop_.Post(window_, {WM_APP + offset, static_cast<std::uintptr_t>(comNumber_), 0});
}

void TV24Read_Thread::Execute() {
    int epollHandle = ::epoll_create1(EPOLL_CLOEXEC);
    // Edge-triggered: one event per arrival of bytes, as the driver reports received characters,
    // so bytes the owner has not read yet do not wake the thread again and again.
    epoll_event lineEvent{};
    lineEvent.events = EPOLLIN | EPOLLET;
    lineEvent.data.fd = handle_;
    ::epoll_ctl(epollHandle, EPOLL_CTL_ADD, handle_, &lineEvent);
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.fd = wakeHandle_;
    ::epoll_ctl(epollHandle, EPOLL_CTL_ADD, wakeHandle_, &wakeEvent);

    LineErrorCounters counters;
    bool counting = ReadLineErrorCounters(handle_, counters);
    Watch watch;
    for (;;) {
        std::uint32_t mask = 0;
        std::vector<std::uint32_t> errors;
        if (!WaitForEvents(epollHandle, mask, errors))
            break;
        LineErrorCounters now;
        if (counting && ReadLineErrorCounters(handle_, now)) {
            if (std::uint32_t flags = LineErrorFlags(counters, now); flags != 0)
                errors.push_back(flags);
            counters = now;
        }
        if (!errors.empty())
            mask |= EV_ERR;
        if (((mask | watch.remembered) & EV_RXCHAR) != 0)
            HandleData(watch, mask);
        if ((mask & EV_ERR) != 0)
            HandleErrors(errors);
    }
    ::close(epollHandle);
}

bool TV24Read_Thread::WaitForEvents(int epollHandle, std::uint32_t& mask,
                                    std::vector<std::uint32_t>& errors) {
    epoll_event events[2];
    int count = ::epoll_wait(epollHandle, events, 2, static_cast<int>(timing_.WaitMs));
    for (int i = 0; i < count; ++i) {
        if (events[i].data.fd == handle_) {
            if ((events[i].events & EPOLLIN) != 0 && BytesInInputQueue(handle_) > 0) {
                mask |= EV_RXCHAR;
                ++dataEvents_;
            }
        } else {
            Drain(wakeHandle_);
        }
    }
    std::lock_guard lock(stateLock_);
    errors.swap(injected_);
    return !terminated_;
}

void TV24Read_Thread::HandleData(Watch& watch, std::uint32_t mask) {
    bool wasAktiv = false;
    {
        std::lock_guard lock(aktivLock_);
        wasAktiv = aktiv_;
        aktiv_ = true;
    }
    if (!wasAktiv) {
        if (!PostNotification(V24_DataOffset))
            ClearAktiv(); // the next byte tries again
        watch = Watch{};
        SleepAfterNotification();
        return;
    }
    // The owner has not read yet. The second data event after the notification starts the
    // watchdog; once it has run out, the next pass notifies again.
    std::uint64_t now = clock_();
    if (watch.timing && now - watch.start > timing_.WatchdogMs) {
        ClearAktiv();
        watch.seenBusy = false;
        watch.timing = false;
    }
    if (watch.seenBusy && !watch.timing) {
        watch.start = now;
        watch.timing = true;
        watch.remembered = mask;
    }
    watch.seenBusy = true;
}

void TV24Read_Thread::HandleErrors(const std::vector<std::uint32_t>& errors) {
    for (std::uint32_t flags : errors) {
        if ((flags & CE_FRAME) != 0 || flags == 0)
            PostNotification(V24_LineErrorOffset);
        if ((flags & CE_OVERRUN) != 0)
            PostNotification(V24_OverrunOffset);
        if ((flags & CE_RXPARITY) != 0)
            PostNotification(V24_ParityOffset);
        // A break needs no clearing on Linux: the driver reports it once and the line goes on.
    }
}

void TV24Read_Thread::SleepAfterNotification() {
    std::uint32_t delay = delayMs_.load();
    if (delay == 0)
        return;
    std::unique_lock lock(stateLock_);
    stateChanged_.wait_for(lock, std::chrono::milliseconds(delay), [this] { return terminated_; });
}

TV24Read_Thread_ID::TV24Read_Thread_ID(platform::MessageLoop& threadLoop, platform::TargetHandle threadId,
                                       int comNumber, THandle handle, std::uint32_t delayMs,
                                       TReceiveTiming timing, ClockFn clock)
    : TV24Read_Thread(threadLoop, 0, comNumber, handle, delayMs, timing, std::move(clock)),
      threadId_(threadId) {}

TV24Read_Thread_ID::~TV24Read_Thread_ID() {
    // The thread must not run into the base class's posting while this object is half gone.
    Stop();
}

bool TV24Read_Thread_ID::PostNotification(std::uint32_t offset) {
    return loop_.Post(threadId_, {WM_USER + offset, static_cast<std::uintptr_t>(comNumber_), 0});
}

TV24Write_Thread::TV24Write_Thread(THandle handle) : handle_(handle), buffer_(V24_TxBufferSize) {
    abortHandle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Execute(); });
}

TV24Write_Thread::~TV24Write_Thread() {
    Stop();
    if (abortHandle_ >= 0)
        ::close(abortHandle_);
}

bool TV24Write_Thread::Idle() const {
    std::lock_guard lock(lock_);
    return idle_;
}

void TV24Write_Thread::StartAsync(std::uint32_t count, const COMMTIMEOUTS& timeouts) {
    {
        std::lock_guard lock(lock_);
        count_ = count;
        timeouts_ = timeouts;
        idle_ = false;
    }
    wake_.notify_all();
}

int TV24Write_Thread::SendSync(std::uint32_t count, const COMMTIMEOUTS& timeouts) {
    std::uint32_t sent = Send(count, timeouts);
    return sent < count ? V24_ShortWrite : static_cast<int>(sent);
}

void TV24Write_Thread::Abort() {
    std::lock_guard lock(lock_);
    if (!idle_)
        Signal(abortHandle_);
}

void TV24Write_Thread::Stop() {
    {
        std::lock_guard lock(lock_);
        terminated_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::uint32_t TV24Write_Thread::Send(std::uint32_t count, const COMMTIMEOUTS& timeouts) {
    bool aborted = false;
    std::uint32_t sent = WriteWithTimeouts(handle_, buffer_.data(), count, timeouts, abortHandle_, &aborted);
    sent_ = sent;
    // A write ended on purpose (ClearBuffer, TXSuspend) is no short write: later writes go on.
    if (sent < count && !aborted)
        txError_ = true;
    return sent;
}

void TV24Write_Thread::Execute() {
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return !idle_ || terminated_; });
        if (idle_)
            break; // asked to end with nothing left to send
        std::uint32_t count = count_;
        COMMTIMEOUTS timeouts = timeouts_;
        lock.unlock();
        Send(count, timeouts);
        lock.lock();
        // An abort meant for this job must not cut the next one short.
        Drain(abortHandle_);
        count_ = 0;
        idle_ = true;
    }
}

} // namespace comport
