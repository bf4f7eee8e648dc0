/*
 * Opens the instrument's port as a pseudo-terminal link under $COMPORT_DIR, takes an exclusive
 * lock on it, makes it raw at a chosen rate, then carries the instrument's file commands over it.
 * Open must succeed before Send and Acknowledged, which share the one descriptor; Close, also run
 * by the destructor, lets it go. SendFile sends the name command, then the data in blocks, then
 * the closing command, and waits after each for a reply line ending in "!".
 */
#include "sim/StandInLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// The block length travels in a single byte, so a block holds at most 255 bytes; 600 bytes go as
// 255, 255 and 90.
constexpr std::size_t BlockBytes = 255;
// Applies to each byte of the answer, not to the whole line, so a slow but steady reply never
// times out.
constexpr int AnswerTimeoutMs = 5000;

speed_t SpeedOf(unsigned baud) {
    switch (baud) {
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
    // Rates outside this list give B0.
    default:
        return B0;
    }
}

} // namespace

StandInLine::~StandInLine() {
    Close();
}

void StandInLine::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool StandInLine::Open(int com, unsigned baud, std::string& error) {
    const char* portDir = std::getenv("COMPORT_DIR");
    // With COMPORT_DIR unset the link is looked up in the working directory, so COM 3 becomes
    // "./com3".
    const std::string path = std::string(portDir != nullptr ? portDir : ".") + "/com" + std::to_string(com);
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a port that another program has locked fail at once instead of blocking.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = path + ": port busy";
        Close();
        return false;
    }
    termios t{};
    tcgetattr(fd_, &t);
    // Raw mode turns off echo and line editing so every byte passes unchanged; CLOCAL ignores the
    // modem lines and CREAD enables the receiver.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&t, SpeedOf(baud));
    if (tcsetattr(fd_, TCSANOW, &t) != 0) {
        error = "cannot set the line";
        Close();
        return false;
    }
    return true;
}

bool StandInLine::Send(const std::string& bytes) {
    // A short write counts as a failure; nothing is retried.
    return fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool StandInLine::Acknowledged() {
    std::string line;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout (0) and a poll error (below 0) both end the wait as not acknowledged.
        if (poll(&p, 1, AnswerTimeoutMs) <= 0) {
            return false;
        }
        char c = 0;
        if (read(fd_, &c, 1) != 1) {
            return false;
        }
        if (c != '\n') {
            line += c;
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.back() == '!') {
            return true;
        }
        if (!line.empty() && line.back() == '?') {
            return false;
        }
        // A line ending in neither mark is dropped and the wait goes on.
        line.clear();
    }
}

int SendFile(StandInLine& line, const std::string& name, const std::string& data,
             const std::function<void(int percent)>& progress) {
    if (!line.Send("A.12000#" + name + "\r\n") || !line.Acknowledged()) {
        return 3;
    }
    for (std::size_t at = 0; at < data.size(); at += BlockBytes) {
        const std::size_t n = std::min(BlockBytes, data.size() - at);
        std::string block = "A.12010#";
        block += static_cast<char>(n);
        block.append(data, at, n);
        if (!line.Send(block) || !line.Acknowledged()) {
            return 3;
        }
        if (progress) {
            // The percentage counts the bytes sent so far; for 600 bytes it reports 42, 85 and
            // 100. Empty data sends no blocks and never calls progress.
            progress(static_cast<int>((at + n) * 100 / data.size()));
        }
    }
    // The closing command is acknowledged the same way as the name and the blocks; any failure
    // gives 3.
    return line.Send("A.12030\r\n") && line.Acknowledged() ? 0 : 3;
}

} // namespace sim
