// Child programs that run beside the one that started them, each with a status pipe.
//
// `Update --fleet` runs one `Update --batch` per port as a process of its own, so that one
// instrument's fault cannot stop another. A child is started with an argument vector (never a
// shell), stdin from /dev/null, stdout and stderr into a log file (or /dev/null), and the write end
// of a pipe as one further descriptor, over which it reports its status lines. The parent reads
// the pipes without blocking and reaps the children when they end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct TChildSpec {
    std::vector<std::string> Argv;    // Argv[0]: the program's absolute path
    std::filesystem::path OutputFile; // stdout and stderr; empty: /dev/null
    int StatusFd = 3;                 // the descriptor number of the status pipe in the child
};

class TChildProcess {
public:
    // Starts the child; nothing (and the error text) when it cannot be started.
    static std::optional<TChildProcess> Start(const TChildSpec& spec, std::string* error);
    TChildProcess(TChildProcess&& other) noexcept;
    TChildProcess& operator=(TChildProcess&& other) noexcept;
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;
    // Closes the pipe; a child still running goes on and is reaped by nobody (call Wait first).
    ~TChildProcess();

    pid_t Pid() const { return pid_; }
    // The read end of the status pipe; -1 once it reached its end.
    int StatusFd() const { return statusFd_; }
    // Appends what the pipe holds now to buffer, without blocking; closes it at its end.
    void ReadStatus(std::string& buffer);
    // The exit code once the child ended (128 + signal when a signal ended it), else nothing.
    std::optional<int> Poll();

private:
    TChildProcess(pid_t pid, int statusFd) : pid_(pid), statusFd_(statusFd) {}
    void CloseStatus();
    pid_t pid_ = -1;
    int statusFd_ = -1;
    std::optional<int> exitCode_;
};

// Waits until one of the descriptors can be read or timeoutMs passed.
void WaitForReadable(const std::vector<int>& fds, int timeoutMs);

// Writes one status line (a '\n' is added) to a descriptor, whole; errors are ignored, since a
// parent that went away must not stop the update of an instrument.
void WriteStatusLine(int fd, const std::string& line);

// The child's side: true when fd is open. Marks it close-on-exec (programs this one starts do
// not inherit it) and ignores SIGPIPE, so a fleet that went away does not end the update.
bool PrepareStatusDescriptor(int fd);

bool IsTerminal(int fd);

} // namespace platform
