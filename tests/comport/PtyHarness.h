// Pseudo-terminal lines for the port component's tests: the test holds the master side (the
// instrument's end) and links the slave as comN in a temporary port directory.
#pragma once

#include "platform/MessageLoop.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace comporttest {

// A temporary port directory, set as COMPORT_DIR for the test's life.
class TempPortDir {
public:
    TempPortDir();
    ~TempPortDir();
    TempPortDir(const TempPortDir&) = delete;
    TempPortDir& operator=(const TempPortDir&) = delete;

    const std::string& Path() const { return path_; }
    // Makes name a symbolic link to target (dangling targets allowed).
    void Link(const std::string& name, const std::string& target) const;
    // Makes name a plain file.
    void File(const std::string& name) const;

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// One pseudo-terminal pair, its slave linked as comN.
class PtyLine {
public:
    PtyLine(const TempPortDir& dir, int comNumber);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    int Master() const { return master_; }
    // A slave descriptor the test keeps open, so the line's settings outlive the component's
    // close and can be looked at.
    int Keeper() const { return keeper_; }
    const std::string& SlavePath() const { return slavePath_; }

    void Send(const std::vector<std::uint8_t>& bytes) const;
    // Everything the component wrote, waiting until count bytes came or a generous bound ran out.
    std::vector<std::uint8_t> Receive(std::size_t count) const;
    // Reads and drops whatever is waiting.
    std::size_t Drain() const;

private:
    int master_ = -1;
    int keeper_ = -1;
    std::string slavePath_;
};

// Waits until pred holds or a generous real-time bound runs out.
bool WaitUntil(const std::function<bool()>& pred, int boundMs = 5000);
// Processes the loop's messages until pred holds or a generous real-time bound runs out (the
// bound only keeps a broken test from hanging; no result depends on it).
bool PumpUntil(platform::MessageLoop& loop, const std::function<bool()>& pred, int boundMs = 5000);
// Processes messages for a while, for checks that something does not happen.
void PumpFor(platform::MessageLoop& loop, int ms);

} // namespace comporttest
