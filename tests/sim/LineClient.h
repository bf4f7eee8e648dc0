// A plain serial client for the simulator's tests: opens the port link, sets raw 8N1 at a chosen
// rate with termios of its own, writes bytes and reads replies with a time limit. It shares nothing
// with the suite's serial component, so a fault in either cannot hide the other.
#pragma once

#include <functional>
#include <string>

namespace simtest {

class LineClient {
public:
    explicit LineClient(const std::string& path, unsigned baud = 9600);
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;
    ~LineClient();

    void SetBaud(unsigned baud);
    void Write(const std::string& bytes);
    // Reads until the collected bytes contain `until` (or `count` bytes arrived) or the limit passes.
    std::string ReadUntil(const std::string& until, int timeoutMs = 3000);
    std::string ReadCount(std::size_t count, int timeoutMs = 3000);
    // Writes a command line and reads its reply line(s) up to the last line end expected.
    std::string Ask(const std::string& command, int lines = 1, int timeoutMs = 3000);
    std::string ReadLines(int lines, int timeoutMs = 3000);
    // Bytes already waiting, without blocking.
    std::string Pending() { return ReadCount(1 << 16, 0); }
    // True when the line has been hung up (read reports end or an I/O error).
    bool HungUp(int timeoutMs = 3000);

private:
    // Reads while `more` says so, up to `limit` bytes, until the time limit.
    std::string ReadWhile(const std::function<bool(const std::string&)>& more, std::size_t limit,
                          int timeoutMs);

    int fd_ = -1;
};

} // namespace simtest
