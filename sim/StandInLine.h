// The serial line of the stand-ins for the maker's loader program and updater library: the
// instrument's port opened and locked the way every program here locks a port, raw 8N1 at a given
// rate, and the instrument's own file commands ("A.12000#name", blocks "A.12010#" with a length
// byte, "A.12030", each acknowledged with "!"), which is how the stand-ins program the simulated
// instrument.
#pragma once

#include <functional>
#include <string>

namespace sim {

class StandInLine {
public:
    StandInLine() = default;
    ~StandInLine();
    StandInLine(const StandInLine&) = delete;
    StandInLine& operator=(const StandInLine&) = delete;

    // Opens and locks COM com (the link "comN" in $COMPORT_DIR); false when it is missing or
    // another program holds it.
    bool Open(int com, unsigned baud, std::string& error);
    void Close();
    bool Send(const std::string& bytes);
    // Waits for a reply line ending in "!"; false on "?" or silence.
    bool Acknowledged();

private:
    int fd_ = -1;
};

// Sends data as the file name through the instrument's file commands; progress gets the percentage
// after every block. 0 on success, 3 when the instrument did not acknowledge.
int SendFile(StandInLine& line, const std::string& name, const std::string& data,
             const std::function<void(int percent)>& progress = {});

} // namespace sim
