/*
 * Gives a non-blocking tty descriptor the read and write time limits that COMMTIMEOUTS describes,
 * using poll to wait between system calls. The read loop takes whatever the line has, and when
 * nothing is pending it waits for input until the earlier of the total deadline and, once a byte
 * is stored, the interval after the last byte. The write loop does the same with POLLOUT and can
 * also watch a second descriptor whose readability cuts the write short. The helpers compute the
 * totals in 64 bits and clamp the wait to the int that poll takes.
 */
#include "comport/LineIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <poll.h>
#include <unistd.h>

namespace comport {

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Widening before the multiply keeps large settings from wrapping, for example 100 + 10 * 50 = 600
// ms.
std::uint64_t TotalTimeMs(std::uint32_t constant, std::uint32_t multiplier, std::uint32_t length) {
    return static_cast<std::uint64_t>(constant) + static_cast<std::uint64_t>(multiplier) * length;
}

// The result is capped at INT_MAX because poll's timeout is an int, and it is 0 once the deadline
// has passed.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
}

// With discardNul the stored count can be less than count: the bytes 41 00 42 store only 2.
std::uint32_t StoreReceived(std::uint8_t* out, const std::uint8_t* in, std::size_t count, bool discardNul) {
    if (!discardNul) {
        std::copy(in, in + count, out);
        return static_cast<std::uint32_t>(count);
    }
    std::uint8_t* end = std::copy_if(in, in + count, out, [](std::uint8_t b) { return b != 0; });
    return static_cast<std::uint32_t>(end - out);
}

} // namespace

std::uint32_t ReadWithTimeouts(THandle handle, std::uint8_t* buffer, std::uint32_t length,
                               const COMMTIMEOUTS& timeouts, bool discardNul) {
    if (handle < 0 || buffer == nullptr || length == 0)
        return 0;
    std::uint64_t totalMs = std::max<std::uint64_t>(
        TotalTimeMs(timeouts.ReadTotalTimeoutConstant, timeouts.ReadTotalTimeoutMultiplier, length), 1);
    const auto deadline = Clock::now() + Ms(totalMs);
    const auto interval = Ms(timeouts.ReadIntervalTimeout);
    std::uint32_t stored = 0;
    // This is read only when stored > 0, so with discardNul a run made only of NUL bytes does not
    // start the interval.
    Clock::time_point lastByte{};
    std::uint8_t chunk[4096];
    while (stored < length) {
        // Each read asks for at most length - stored bytes, so buffer + stored never runs past
        // length even when NUL bytes are dropped.
        std::size_t want = std::min<std::size_t>(sizeof chunk, length - stored);
        ssize_t n = ::read(handle, chunk, want);
        if (n > 0) {
            stored += StoreReceived(buffer + stored, chunk, static_cast<std::size_t>(n), discardNul);
            lastByte = Clock::now();
            continue;
        }
        // A result of 0 is end of file (hang-up); EAGAIN (nothing pending) and EINTR go on to the
        // wait below.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break; // hung up or failed: what came so far is the result
        int waitMs = RemainingMs(deadline);
        // For example, with an interval of 20 ms, a deadline 500 ms away and the last byte 5 ms
        // ago, the wait is 15 ms.
        if (stored > 0 && timeouts.ReadIntervalTimeout > 0)
            waitMs = std::min(waitMs, RemainingMs(lastByte + interval));
        if (waitMs <= 0)
            break;
        pollfd line{handle, POLLIN, 0};
        // A poll timeout or EINTR loops back to read, and the next RemainingMs ends the loop once
        // time is up.
        if (::poll(&line, 1, waitMs) < 0 && errno != EINTR)
            break;
    }
    return stored;
}

std::uint32_t WriteWithTimeouts(THandle handle, const std::uint8_t* data, std::uint32_t length,
                                const COMMTIMEOUTS& timeouts, int abortHandle, bool* aborted) {
    if (aborted != nullptr)
        *aborted = false;
    if (handle < 0 || data == nullptr || length == 0)
        return 0;
    std::uint64_t totalMs =
        TotalTimeMs(timeouts.WriteTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier, length);
    // When there is no limit, poll gets -1 and waits without end for room on the line or for the
    // abort.
    const bool limited = totalMs > 0;
    const auto deadline = Clock::now() + Ms(totalMs);
    std::uint32_t sent = 0;
    while (sent < length) {
        ssize_t n = ::write(handle, data + sent, length - sent);
        if (n > 0) {
            sent += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        int waitMs = limited ? RemainingMs(deadline) : -1;
        if (limited && waitMs <= 0)
            break;
        // The abort descriptor is polled only when it is >= 0, and it is checked before line
        // errors.
        pollfd fds[2] = {{handle, POLLOUT, 0}, {abortHandle, POLLIN, 0}};
        int count = abortHandle >= 0 ? 2 : 1;
        if (::poll(fds, static_cast<nfds_t>(count), waitMs) < 0 && errno != EINTR)
            break;
        if (count == 2 && (fds[1].revents & POLLIN) != 0) {
            if (aborted != nullptr)
                *aborted = true;
            break;
        }
        // Error or hang-up bits end the write only when POLLOUT is not also set; otherwise the
        // loop tries write again.
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLOUT) == 0)
            break;
    }
    return sent;
}

} // namespace comport
