// The simulator's end of the serial line: a pseudo-terminal whose slave side the program under test
// opens through the link "comN" in the port directory. The simulator keeps the master and holds the
// slave open as well, so the line stays up between the program's opens. The line settings the
// program makes on the slave are read back from the master, which is how the simulated instrument
// knows the bit rate the bytes were sent at.
#pragma once

#include <string>

namespace sim {

struct LineSettings {
    unsigned baud = 0;
    bool parity = false;
    bool twoStopBits = false;
};

class PtyPort {
public:
    PtyPort() = default;
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;
    ~PtyPort();

    // Creates the pseudo-terminal and the link (replacing a stale link of that name).
    bool Create(const std::string& linkPath, std::string& error);
    int MasterFd() const { return master_; }
    LineSettings Settings() const;
    // Bytes sent to the program that it has not read yet.
    int UnreadByProgram() const;
    // Closes both sides: the program sees the line hang up.
    void Hangup();
    void RemoveLink();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string linkPath_;
};

} // namespace sim
