// Plain termios client used by the simulator's tests (see LineClient.h).
#include "tests/sim/LineClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace simtest {

namespace {

// Only the eight rates listed map to termios speed codes. Any other rate, such as 14400, throws,
// so a test cannot run the line at a rate it did not ask for.
speed_t SpeedCode(unsigned baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        throw std::runtime_error("rate not supported by the test client");
    }
}

} // namespace

LineClient::LineClient(const std::string& path, unsigned baud) {
    // O_NOCTTY keeps the port from becoming the test process's controlling terminal, and O_CLOEXEC
    // keeps the descriptor out of programs the tests start later.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    termios tio{};
    tcgetattr(fd_, &tio);
    // Raw mode turns off echo, line editing and byte translation, so CR, LF, NUL and bytes such as
    // 0x80 pass unchanged both ways. CLOCAL ignores the modem lines and CREAD enables the
    // receiver.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd_, TCSANOW, &tio);
    SetBaud(baud);
}

LineClient::~LineClient() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// Reads the current attributes first, so the raw settings from the constructor survive and only
// the two speeds change. TCSANOW applies the change at once.
void LineClient::SetBaud(unsigned baud) {
    termios tio{};
    tcgetattr(fd_, &tio);
    cfsetispeed(&tio, SpeedCode(baud));
    cfsetospeed(&tio, SpeedCode(baud));
    tcsetattr(fd_, TCSANOW, &tio);
}

// write may take only part of the buffer, so the loop resumes from the count already sent. EINTR
// and EAGAIN retry, any other error throws, and an empty string writes nothing.
void LineClient::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd_, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            throw std::runtime_error("write failed");
        }
        done += static_cast<std::size_t>(written);
    }
}

std::string LineClient::ReadWhile(const std::function<bool(const std::string&)>& more, std::size_t limit,
                                  int timeoutMs) {
    std::string got;
    // One deadline covers the whole call, so timeoutMs bounds the total wait rather than each
    // read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (more(got) && got.size() < limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{fd_, POLLIN, 0};
        // Time left below zero is clamped to 0 because a negative poll timeout waits forever. A
        // timeout (0) or a poll failure (-1) returns what has already arrived, leaving the test to
        // compare a short string.
        if (poll(&fd, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) {
            break;
        }
        char buffer[4096];
        // The cap of limit - got.size() makes ReadCount(1) take one byte even when more are
        // waiting; the rest stay queued for the next call. With limit npos the cap is the
        // 4096-byte buffer.
        const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, limit - got.size()));
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// The match is checked only between reads, so bytes after `until` that came in the same read stay
// in the result.
std::string LineClient::ReadUntil(const std::string& until, int timeoutMs) {
    return ReadWhile([&until](const std::string& got) { return got.find(until) == std::string::npos; },
                     std::string::npos, timeoutMs);
}

std::string LineClient::ReadCount(std::size_t count, int timeoutMs) {
    return ReadWhile([](const std::string&) { return true; }, count, timeoutMs);
}

// The command is sent exactly as given, so it must carry its own "\r\n".
std::string LineClient::Ask(const std::string& command, int lines, int timeoutMs) {
    Write(command);
    return ReadLines(lines, timeoutMs);
}

std::string LineClient::ReadLines(int lines, int timeoutMs) {
    // Counts non-overlapping CR LF pairs, restarting after each one;
    // "I.262\r\nI.1131#250\r\nA.1000!\r\n" counts 3. With lines of 0 or less the read returns ""
    // at once.
    auto fewer = [lines](const std::string& got) {
        int n = 0;
        for (std::size_t at = got.find("\r\n"); at != std::string::npos; at = got.find("\r\n", at + 2)) {
            ++n;
        }
        return n < lines;
    };
    return ReadWhile(fewer, std::string::npos, timeoutMs);
}

bool LineClient::HungUp(int timeoutMs) {
    pollfd fd{fd_, POLLIN, 0};
    // A timeout means no hang-up was seen. If data arrives instead, up to 64 bytes are consumed
    // and dropped and the result is false.
    if (poll(&fd, 1, timeoutMs) <= 0) {
        return false;
    }
    char buffer[64];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    return n == 0 || (n < 0 && errno == EIO);
}

} // namespace simtest
