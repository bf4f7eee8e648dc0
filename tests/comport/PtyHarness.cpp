/*
 * Provides test fixtures: a temporary port directory published through COMPORT_DIR,
 * pseudo-terminal pairs whose slave is linked into it as comN, and polling waits. A PtyLine needs
 * its TempPortDir only while the constructor makes the link. The master is non-blocking, so Send
 * and Receive loop on write or read and fall back to poll when nothing moves. PumpUntil and
 * PumpFor build on WaitUntil, running the message loop before each check of the predicate.
 */
#include "PtyHarness.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace comporttest {

namespace fs = std::filesystem;

TempPortDir::TempPortDir() {
    // mkdtemp replaces the XXXXXX in place, so after the call pattern holds the created
    // directory's path.
    char pattern[] = "/tmp/comport-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("cannot create a port directory");
    path_ = pattern;
    // The earlier value is kept so the destructor restores it rather than unsetting a variable the
    // environment already had.
    if (const char* previous = std::getenv("COMPORT_DIR")) {
        hadPrevious_ = true;
        previous_ = previous;
    }
    ::setenv("COMPORT_DIR", path_.c_str(), 1);
}

TempPortDir::~TempPortDir() {
    if (hadPrevious_)
        ::setenv("COMPORT_DIR", previous_.c_str(), 1);
    else
        ::unsetenv("COMPORT_DIR");
    // The error_code overload keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void TempPortDir::Link(const std::string& name, const std::string& target) const {
    fs::create_symlink(target, path_ + "/" + name);
}

void TempPortDir::File(const std::string& name) const {
    // O_CREAT without O_TRUNC leaves an existing file's contents alone; a failed open is ignored.
    int fd = ::open((path_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0)
        ::close(fd);
}

PtyLine::PtyLine(const TempPortDir& dir, int comNumber) {
    // O_NONBLOCK makes every read and write on the master return at once, which Send, Receive and
    // Drain rely on.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slavePath_ = ::ptsname(master_);
    keeper_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    dir.Link("com" + std::to_string(comNumber), slavePath_);
}

PtyLine::~PtyLine() {
    if (keeper_ >= 0)
        ::close(keeper_);
    if (master_ >= 0)
        ::close(master_);
}

void PtyLine::Send(const std::vector<std::uint8_t>& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A write may take only part of the buffer; the next pass continues from sent.
        ssize_t n = ::write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
}

std::vector<std::uint8_t> PtyLine::Receive(std::size_t count) const {
    std::vector<std::uint8_t> got;
    // Returns early with fewer than count bytes once five seconds pass, and may return more than
    // count, since one read takes up to 4096 bytes.
    auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::uint8_t chunk[4096];
    while (got.size() < count && std::chrono::steady_clock::now() < bound) {
        ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n > 0) {
            got.insert(got.end(), chunk, chunk + n);
            continue;
        }
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 50);
    }
    return got;
}

std::size_t PtyLine::Drain() const {
    std::size_t total = 0;
    std::uint8_t chunk[4096];
    ssize_t n;
    // Stops at the first read that yields nothing, so it never waits for late bytes.
    while ((n = ::read(master_, chunk, sizeof chunk)) > 0)
        total += static_cast<std::size_t>(n);
    return total;
}

bool WaitUntil(const std::function<bool()>& pred, int boundMs) {
    auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        // The predicate is checked before the clock, so it runs at least once even when boundMs is
        // zero.
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= bound)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool PumpUntil(platform::MessageLoop& loop, const std::function<bool()>& pred, int boundMs) {
    return WaitUntil(
        [&] {
            // Messages are processed before each check, so a predicate that depends on posted work
            // can turn true.
            loop.ProcessMessages();
            return pred();
        },
        boundMs);
}

void PumpFor(platform::MessageLoop& loop, int ms) {
    // The predicate never holds, so this always runs the full ms and discards the result.
    PumpUntil(
        loop, [] { return false; }, ms);
}

} // namespace comporttest
