/*
 * Starts external programs with posix_spawn and follows each one until it ends, is stopped or is
 * handed off. ChildProcess::Start builds the argument vector and the spawn attributes; Poll, Stop
 * and WaitWhileProcessing all end in Reap or in a recorded error, and each of them stores the
 * first outcome in outcome_, which is what makes Running false from then on. The move operations
 * and the destructor keep the rule that a child is stopped when its owner goes away, and Detach
 * hands a still-running child to a background reaper instead. RunProcess is Start followed by
 * WaitWhileProcessing.
 */
#include "platform/Process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// A null error pointer means the caller does not want the text, so nothing is written.
void SetError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

// RAII for the two posix_spawn attribute objects.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Standard input, output and error stay; every other descriptor is closed in the child, even
    // one that some library opened without close-on-exec. Signals that we ignore or block go back
    // to their defaults, so the child behaves as if started from a terminal.
    int Prepare() {
        // Every descriptor from 3 upwards is closed in the child; a failure here is returned
        // before any signal setting is made.
        if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); rc != 0) {
            return rc;
        }
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) {
            sigaddset(&defaults, sig);
        }
        // An empty mask means the child starts with no signal blocked, whatever the parent blocks.
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        // Without these two flags posix_spawn ignores the mask and the default set stored above.
        return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

std::string SignalName(int sig) {
    const char* name = strsignal(sig);
    // strsignal can return null, so a fixed text takes its place.
    return name != nullptr ? name : "unknown signal";
}

} // namespace

std::string ProcessOutcome::Describe() const {
    switch (kind) {
    case Kind::Exited:
        return "exit code " + std::to_string(ExitCode);
    case Kind::Signalled:
        return "killed by signal " + std::to_string(Signal) + " (" + SignalName(Signal) + ")";
    case Kind::TimedOut:
        return "stopped after its time limit";
    case Kind::StartFailed:
        // StartFailed leaves the switch so that it, like any value the switch does not list, ends
        // in the final return with the error text.
        break;
    }
    return "could not be started: " + Error;
}

std::optional<ChildProcess> ChildProcess::Start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                std::string* error) {
    if (!program.is_absolute()) {
        SetError(error, program.string() + ": not a full path");
        return std::nullopt;
    }
    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(program.string());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argvStrings.size() + 1);
    // The char pointers point into argvStrings, which must stay unchanged and alive until
    // posix_spawn has returned.
    for (std::string& argument : argvStrings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (int rc = setup.Prepare(); rc != 0) {
        SetError(error, std::string("cannot prepare the start: ") + std::strerror(rc));
        return std::nullopt;
    }
    pid_t pid = -1;
    // posix_spawn (not posix_spawnp): the path is used as given, PATH is never searched. glibc
    // reports a failed exec here, so "not found" and "not executable" come back as errors.
    int rc = posix_spawn(&pid, argvStrings.front().c_str(), setup.Actions(), setup.Attributes(), argv.data(),
                         environ);
    if (rc != 0) {
        SetError(error, program.string() + ": " + std::strerror(rc));
        return std::nullopt;
    }
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), outcome_(std::move(other.outcome_)) {
    other.pid_ = -1;
    other.outcome_.reset();
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // A running child owned by this object is stopped and reaped before the object takes over
        // the other child, so it is not lost.
        if (Running()) {
            Stop();
        }
        pid_ = other.pid_;
        outcome_ = std::move(other.outcome_);
        other.pid_ = -1;
        other.outcome_.reset();
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        Stop();
    }
}

ProcessOutcome ChildProcess::Reap(int status) {
    ProcessOutcome outcome;
    if (WIFEXITED(status)) {
        outcome.kind = ProcessOutcome::Kind::Exited;
        outcome.ExitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.kind = ProcessOutcome::Kind::Signalled;
        outcome.Signal = WTERMSIG(status);
    } else {
        // Neither an exit nor a signal (for example a stopped status): the outcome is still
        // recorded, so Running turns false, with Signal left at 0 and the raw status in Error.
        outcome.kind = ProcessOutcome::Kind::Signalled;
        outcome.Error = "ended with status " + std::to_string(status);
    }
    outcome_ = outcome;
    return outcome;
}

std::optional<ProcessOutcome> ChildProcess::Poll() {
    // Once an outcome is stored, or there is no pid, the stored value is returned and waitpid is
    // never called again; a second wait would fail or hit a reused pid.
    if (outcome_ || pid_ <= 0) {
        return outcome_;
    }
    int status = 0;
    pid_t rc = -1;
    // An interrupted waitpid is retried so that a signal is not mistaken for a lost child.
    do {
        rc = ::waitpid(pid_, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        return std::nullopt;
    }
    if (rc < 0) {
        // Someone else reaped it (or it was never ours): the outcome is unknown.
        ProcessOutcome lost;
        lost.kind = ProcessOutcome::Kind::Signalled;
        lost.Error = std::string("cannot wait for the process: ") + std::strerror(errno);
        outcome_ = lost;
        return outcome_;
    }
    return Reap(status);
}

ProcessOutcome ChildProcess::WaitWhileProcessing(MessageLoop& loop, std::uint32_t sliceMs,
                                                 std::uint64_t timeoutMs) {
    const std::uint64_t start = loop.NowMs();
    // A slice of 0 becomes 1 ms so that the wait still yields to the loop between polls.
    const std::uint32_t slice = sliceMs == 0 ? 1 : sliceMs;
    while (true) {
        if (auto outcome = Poll()) {
            return *outcome;
        }
        if (timeoutMs > 0 && loop.NowMs() - start >= timeoutMs) {
            // Stop reaps the child; only the kind is replaced, so Signal keeps whatever Stop's
            // reap recorded.
            ProcessOutcome stopped = Stop();
            stopped.kind = ProcessOutcome::Kind::TimedOut;
            outcome_ = stopped;
            return stopped;
        }
        // A loop that was asked to quit processes nothing and returns at once: sleep the slice
        // instead of spinning while the child finishes.
        if (!loop.WaitAndProcess(slice)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
    }
}

ProcessOutcome ChildProcess::Stop(std::uint32_t graceMs) {
    if (!Running()) {
        // A child that already ended gives its stored outcome, and one that never ran gives the
        // default StartFailed outcome.
        return outcome_.value_or(ProcessOutcome{});
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto outcome = Poll()) {
            return *outcome;
        }
        // The child is polled every 20 ms during the grace time; with the default 2000 ms that is
        // about 100 polls before SIGKILL.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t rc = -1;
    do {
        rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    // If the blocking wait did not return this pid, Poll records the error, or the outcome that is
    // already stored, instead of a guessed status.
    return rc == pid_ ? Reap(status) : Poll().value_or(ProcessOutcome{});
}

void ChildProcess::Detach() {
    if (Running()) {
        // The pid is copied into the thread, which blocks in waitpid until the child ends and so
        // keeps it from staying a zombie.
        std::thread([pid = pid_] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    pid_ = -1;
    outcome_.reset();
}

ProcessOutcome RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          MessageLoop& loop, std::uint32_t sliceMs, std::uint64_t timeoutMs) {
    std::string error;
    std::optional<ChildProcess> child = ChildProcess::Start(program, arguments, &error);
    if (!child) {
        ProcessOutcome failed;
        failed.kind = ProcessOutcome::Kind::StartFailed;
        failed.Error = error;
        return failed;
    }
    return child->WaitWhileProcessing(loop, sliceMs, timeoutMs);
}

} // namespace platform
