/*
 * Makes the parent's pipe for one child's status lines and provides the helpers on both sides:
 * non-blocking reads and a wait on many descriptors for the parent, and descriptor setup and line
 * writes for the child. TStatusPipe owns both ends; the write end is closed on its own with
 * CloseWriteEnd, and the read end is closed when ReadAvailable meets the end of the pipe.
 */
#include "platform/StatusPipe.h"

#include "platform/LockedFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

// The child's descriptor 3 is made by dup2 from the write end; an end that already had number 3
// would keep its close-on-exec flag, so both ends live above the standard numbers.
int AboveLowNumbers(int fd) {
    // Numbers 0 to 9 are moved; F_DUPFD_CLOEXEC takes the lowest free number from 10 up, so ends 3
    // and 4 might become 10 and 11. On failure -1 is returned and the original is already closed.
    if (fd < 0 || fd > 9)
        return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

} // namespace

std::optional<TStatusPipe> TStatusPipe::Open(std::string* error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (error != nullptr)
            *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    // If one end could not be moved, the destructor of pipe closes the other one, since Close
    // skips ends that are -1.
    TStatusPipe pipe(AboveLowNumbers(fds[0]), AboveLowNumbers(fds[1]));
    if (pipe.readFd_ < 0 || pipe.writeFd_ < 0) {
        if (error != nullptr)
            *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    ::fcntl(pipe.readFd_, F_SETFL, ::fcntl(pipe.readFd_, F_GETFL) | O_NONBLOCK);
    return pipe;
}

TStatusPipe::TStatusPipe(TStatusPipe&& other) noexcept : readFd_(other.readFd_), writeFd_(other.writeFd_) {
    other.readFd_ = -1;
    other.writeFd_ = -1;
}

TStatusPipe& TStatusPipe::operator=(TStatusPipe&& other) noexcept {
    if (this != &other) {
        Close();
        readFd_ = other.readFd_;
        writeFd_ = other.writeFd_;
        other.readFd_ = -1;
        other.writeFd_ = -1;
    }
    return *this;
}

TStatusPipe::~TStatusPipe() {
    Close();
}

void TStatusPipe::Close() {
    CloseWriteEnd();
    if (readFd_ >= 0)
        ::close(readFd_);
    readFd_ = -1;
}

void TStatusPipe::CloseWriteEnd() {
    if (writeFd_ >= 0)
        ::close(writeFd_);
    writeFd_ = -1;
}

void TStatusPipe::ReadAvailable(std::string& buffer) {
    char bytes[4096];
    while (readFd_ >= 0) {
        ssize_t got = ::read(readFd_, bytes, sizeof bytes);
        if (got > 0) {
            buffer.append(bytes, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // EAGAIN means the pipe is empty for now but still open; a read of 0, or any other error,
        // is treated as the end.
        if (got < 0 && errno == EAGAIN)
            return;
        ::close(readFd_); // the end: every writer closed its side
        readFd_ = -1;
    }
}

void WaitForReadable(const std::vector<int>& fds, int timeoutMs) {
    std::vector<pollfd> polled;
    for (int fd : fds)
        if (fd >= 0)
            polled.push_back({fd, POLLIN, 0});
    ::poll(polled.data(), polled.size(), timeoutMs);
}

bool PrepareStatusDescriptor(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    // F_GETFD fails on a descriptor that is not open, which is how a child run without a parent's
    // pipe is recognised.
    if (flags < 0)
        return false;
    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

void WriteStatusLine(int fd, const std::string& line) {
    WriteWhole(fd, line + "\n");
}

bool IsTerminal(int fd) {
    return ::isatty(fd) != 0;
}

} // namespace platform
