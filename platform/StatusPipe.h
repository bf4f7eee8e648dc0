// Status lines from a child program to the one that started it.
//
// `Update --fleet` runs one `Update --batch` per port (platform/Process.h starts them) and hands
// each the write end of a pipe as its descriptor 3; the child writes a text line per change of its
// state there. The parent reads every pipe without blocking and waits on all of them at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The parent's side: a pipe whose write end goes to one child.
class TStatusPipe {
public:
    // A new pipe; nothing (and the error text) when the system has none to give.
    static std::optional<TStatusPipe> Open(std::string* error);
    TStatusPipe(TStatusPipe&& other) noexcept;
    TStatusPipe& operator=(TStatusPipe&& other) noexcept;
    TStatusPipe(const TStatusPipe&) = delete;
    TStatusPipe& operator=(const TStatusPipe&) = delete;
    ~TStatusPipe();

    // The end to hand to the child (ChildStreams::Descriptor3); close it here once the child runs.
    int WriteEnd() const { return writeFd_; }
    void CloseWriteEnd();
    // The read end; -1 once the pipe reached its end (every writer closed it).
    int ReadEnd() const { return readFd_; }
    // Appends what the pipe holds now to buffer, without blocking.
    void ReadAvailable(std::string& buffer);

private:
    TStatusPipe(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
    void Close();
    int readFd_ = -1;
    int writeFd_ = -1;
};

// Waits until one of the descriptors can be read (or has reached its end) or timeoutMs passed.
void WaitForReadable(const std::vector<int>& fds, int timeoutMs);

// The child's side: true when fd is open. Marks it close-on-exec (programs the child starts do not
// inherit it) and ignores SIGPIPE, so a parent that went away does not end the child's work.
bool PrepareStatusDescriptor(int fd);

// Writes one line (a '\n' is added) whole; errors are ignored, since a parent that went away must
// not stop the update of an instrument.
void WriteStatusLine(int fd, const std::string& line);

bool IsTerminal(int fd);

} // namespace platform
