// Starting another program and waiting for it without freezing the window.
//
// The update tool hands the instrument's port to external loader programs (the PIC32 loader, the
// maker's command-line loader) and reads their outcome from the exit code. A program is started
// with an argument vector through posix_spawn, never through a shell, so a file name with blanks,
// umlauts or shell characters stays one argument and means nothing but a file name. The child
// inherits no descriptor of ours beyond standard input, output and error: a serial port or its
// lock that leaked into the child would keep the port busy for the loader itself. Waiting runs the
// message loop in slices, so timers, serial notifications and the window stay alive meanwhile.
#pragma once

#include "platform/MessageLoop.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// How a child process ended (or did not start).
struct ProcessOutcome {
    enum class Kind {
        Exited,      // ended by itself; ExitCode holds its exit status
        Signalled,   // killed by a signal; Signal holds its number
        StartFailed, // could not be started at all; Error says why
        TimedOut,    // still running at the deadline; it was stopped (Signal holds the signal used)
    };
    Kind kind = Kind::StartFailed;
    int ExitCode = -1;
    int Signal = 0;
    std::string Error;

    bool ExitedWith(int code) const { return kind == Kind::Exited && ExitCode == code; }
    // A short English description ("exit code 2", "killed by signal 9 (Killed)", ...).
    std::string Describe() const;
};

// A started child. Move-only; a child still running when its object dies is stopped (SIGTERM,
// then SIGKILL) and reaped, so no process outlives the operation that started it by accident.
class ChildProcess {
public:
    // Starts program (a full path; no PATH search) with arguments (argv[1] ...); argv[0] is the
    // program path. Nothing when the program cannot be started; error then says why.
    static std::optional<ChildProcess> Start(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             std::string* error = nullptr);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0 && !outcome_; }

    // Non-blocking: the outcome once the child has ended, else nothing.
    std::optional<ProcessOutcome> Poll();

    // Waits for the end while the loop processes messages, in slices of sliceMs. With a
    // timeoutMs above 0 a child still running after that long is stopped and TimedOut returned.
    ProcessOutcome WaitWhileProcessing(MessageLoop& loop, std::uint32_t sliceMs, std::uint64_t timeoutMs = 0);

    // Stops a running child: SIGTERM, up to graceMs for it to end, then SIGKILL. Reaps it.
    ProcessOutcome Stop(std::uint32_t graceMs = 2000);

    // Gives up ownership: a background thread reaps the child when it ends, which is never waited
    // for (a document viewer the user closes whenever they like).
    void Detach();

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ProcessOutcome Reap(int status);

    pid_t pid_ = -1;
    std::optional<ProcessOutcome> outcome_;
};

// Starts program and waits for it through the loop (see ChildProcess). A program that cannot be
// started gives StartFailed.
ProcessOutcome RunProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          MessageLoop& loop, std::uint32_t sliceMs, std::uint64_t timeoutMs = 0);

} // namespace platform
