// Transcript of one simulated instrument: every line and byte block it receives and sends, with the
// time since the simulator started, so a test can check which commands an update sent and in what order.
//
// Line format (one entry per line, flushed as it is written):
//   <ms> RX <bytes>    a unit received (a command line with its CR LF, a block, a loader frame, garbage)
//   <ms> TX <bytes>    a reply, stamped when it starts to leave
//   <ms> EV <text>     something the simulator did or saw (mode change, ignored bytes, injected fault)
// Printable ASCII stands as itself, a backslash as "\\", every other byte as "\xNN" (two upper-case
// hex digits).
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>

namespace sim {

class Transcript {
public:
    explicit Transcript(std::chrono::steady_clock::time_point start);

    // An empty path keeps the transcript off. Returns false when the file cannot be created.
    bool Open(const std::string& path);
    void Received(std::string_view bytes) { Write("RX", Escape(bytes)); }
    void Sent(std::string_view bytes) { Write("TX", Escape(bytes)); }
    void Event(std::string_view text); // callers escape the bytes they quote
    void Close();

    static std::string Escape(std::string_view bytes);
    static std::string Unescape(std::string_view text);

private:
    void Write(std::string_view tag, const std::string& text);

    std::chrono::steady_clock::time_point start_;
    std::ofstream file_;
};

} // namespace sim
