#include "platform/LockedFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// An open descriptor that closes itself (and so drops its lock).
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// flock with a deadline: a run that holds the file stuck must not stop every other run for ever.
bool LockWithin(int fd, int operation, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// True when the file is empty or its last byte ends a line.
bool EndsWithLineEnd(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size == 0)
        return true;
    char last = '\n';
    return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last == '\n';
}

std::string SystemError(const std::string& what, const std::filesystem::path& file) {
    return what + " " + file.string() + ": " + std::strerror(errno);
}

} // namespace

bool WriteWhole(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::string AppendLineLocked(const std::filesystem::path& file, const std::string& line, int lockTimeoutMs) {
    std::error_code ignored;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ignored);
    Descriptor fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.Get() < 0)
        return SystemError("cannot open", file);
    if (!LockWithin(fd.Get(), LOCK_EX, lockTimeoutMs))
        return "cannot lock " + file.string() + ": another program holds it";
    // A run that died in the middle of its write left a line without its end: close it, so
    // that this record starts a line of its own and only the broken one is lost.
    std::string record = EndsWithLineEnd(fd.Get()) ? line : "\n" + line;
    if (!WriteWhole(fd.Get(), record))
        return SystemError("cannot write", file);
    if (::fdatasync(fd.Get()) != 0)
        return SystemError("cannot save", file);
    return {};
}

bool ReadFileLocked(const std::filesystem::path& file, std::string& text, std::string* error,
                    int lockTimeoutMs) {
    text.clear();
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT)
            return true;
        if (error != nullptr)
            *error = SystemError("cannot open", file);
        return false;
    }
    if (!LockWithin(fd.Get(), LOCK_SH, lockTimeoutMs)) {
        if (error != nullptr)
            *error = "cannot lock " + file.string() + ": another program holds it";
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (error != nullptr)
                *error = SystemError("cannot read", file);
            return false;
        }
        if (got == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace platform
