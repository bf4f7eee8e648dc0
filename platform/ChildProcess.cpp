/*
 * Starts a child program through posix_spawn, with stdin, stdout, stderr and a status pipe's write
 * end wired to chosen descriptor numbers. The returned object owns the pid and the non-blocking
 * read end. The parent then typically waits with WaitForReadable on StatusFd, drains the pipe with
 * ReadStatus and checks the child's end with Poll. The child's side uses PrepareStatusDescriptor
 * once and then WriteStatusLine for each line.
 */
#include "platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// The pointers point into texts, which must outlive them and must not change size. The null at the
// end is what an exec argument vector requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// The child's descriptors 0 to 2 and the status descriptor are set by dup2; a source that
// already has the target's number would keep its close-on-exec flag, so move it out of the way.
int AwayFromLowNumbers(int fd) {
    if (fd > 9)
        return fd;
    // The duplicate gets the lowest free number from 10 up, with close-on-exec set. A failed open
    // passes -1 in, so fcntl fails and -1 comes back.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

} // namespace

std::optional<TChildProcess> TChildProcess::Start(const TChildSpec& spec, std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error != nullptr)
            *error = text;
        return std::optional<TChildProcess>();
    };
    if (spec.Argv.empty())
        return fail("no program to start");
    int pipeFds[2];
    // O_CLOEXEC keeps these ends from leaking into other programs. The dup2 actions below clear
    // the flag only on the child's target numbers.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    int readEnd = AwayFromLowNumbers(pipeFds[0]);
    int writeEnd = AwayFromLowNumbers(pipeFds[1]);
    // The log file is truncated at each start.
    std::string output = spec.OutputFile.empty() ? "/dev/null" : spec.OutputFile.string();
    int outFd = AwayFromLowNumbers(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    int inFd = AwayFromLowNumbers(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    auto closeAll = [&] {
        for (int fd : {readEnd, writeEnd, outFd, inFd})
            if (fd >= 0)
                ::close(fd);
    };
    // errno here comes from whichever call failed last.
    if (readEnd < 0 || writeEnd < 0 || outFd < 0 || inFd < 0) {
        closeAll();
        return fail("cannot open " + output + ": " + std::strerror(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, 0 reads /dev/null, 1 and 2 write to the log, and the pipe lands on StatusFd, 3
    // by default. Only these copies survive the exec without close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, spec.StatusFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask and default handling of every signal keep the child from inheriting signals
    // that the parent blocks or ignores, such as an ignored SIGPIPE.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The copy is needed because Pointers needs writable strings.
    std::vector<std::string> argv = spec.Argv;
    std::vector<char*> argvPointers = Pointers(argv);
    pid_t pid = -1;
    // argv[0] is used as the path itself; posix_spawn does not search PATH.
    int result = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, argvPointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(writeEnd);
    ::close(outFd);
    ::close(inFd);
    // The parent has closed its write end by now; if it kept that end, ReadStatus would never see
    // the end of the pipe.
    if (result != 0) {
        ::close(readEnd);
        return fail("cannot start " + argv[0] + ": " + std::strerror(result));
    }
    ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK);
    // The read end was just made non-blocking, so ReadStatus returns on EAGAIN instead of waiting.
    return TChildProcess(pid, readEnd);
}

TChildProcess::TChildProcess(TChildProcess&& other) noexcept
    : pid_(other.pid_), statusFd_(other.statusFd_), exitCode_(other.exitCode_) {
    // The moved-from object holds -1, so its destructor closes nothing.
    other.pid_ = -1;
    other.statusFd_ = -1;
}

TChildProcess& TChildProcess::operator=(TChildProcess&& other) noexcept {
    if (this != &other) {
        // Closes this object's own pipe before taking over the other's.
        CloseStatus();
        pid_ = other.pid_;
        statusFd_ = other.statusFd_;
        exitCode_ = other.exitCode_;
        other.pid_ = -1;
        other.statusFd_ = -1;
    }
    return *this;
}

TChildProcess::~TChildProcess() {
    CloseStatus();
}

void TChildProcess::CloseStatus() {
    if (statusFd_ >= 0)
        ::close(statusFd_);
    statusFd_ = -1;
}

void TChildProcess::ReadStatus(std::string& buffer) {
    char bytes[4096];
    while (statusFd_ >= 0) {
        ssize_t got = ::read(statusFd_, bytes, sizeof bytes);
        if (got > 0) {
            buffer.append(bytes, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // EAGAIN means nothing is there yet; the pipe stays open for the next call.
        if (got < 0 && errno == EAGAIN)
            return;
        CloseStatus(); // end of the pipe: the child and its heirs closed it
    }
}

std::optional<int> TChildProcess::Poll() {
    // Once the code is known, it is returned without another waitpid, because the pid is already
    // reaped. A moved-from object answers nothing.
    if (exitCode_ || pid_ < 0)
        return exitCode_;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // waitpid gives 0 while the child runs and -1 on error; both leave the answer empty.
    if (done != pid_)
        return std::nullopt;
    // exit(2) gives 2, and being killed by signal 9 gives 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return exitCode_;
}

void WaitForReadable(const std::vector<int>& fds, int timeoutMs) {
    std::vector<pollfd> polled;
    // Negative descriptors are skipped, so closed pipes can be passed. With none left, poll just
    // sleeps for timeoutMs.
    for (int fd : fds)
        if (fd >= 0)
            polled.push_back({fd, POLLIN, 0});
    ::poll(polled.data(), polled.size(), timeoutMs);
}

void WriteStatusLine(int fd, const std::string& line) {
    std::string bytes = line + "\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
        // After a partial write, the loop continues from where it stopped.
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        // Zero or any error other than EINTR abandons the rest of the line, for example EPIPE once
        // the parent has gone.
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

bool PrepareStatusDescriptor(int fd) {
    // F_GETFD fails when fd is not open.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0)
        return false;
    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool IsTerminal(int fd) {
    return ::isatty(fd) != 0;
}

} // namespace platform
