// The command line of the PIC32 loader, as the update tool and service scripts pass it.
//
// One option per parameter; the first character of a parameter is not examined ("-a" and "/a" are
// the same), the second selects the option (lower case only: "-A" is ignored, as is every
// parameter whose second character names no option). -f takes the rest of the parameter as the
// HEX file name, -c and -b one digit each. The long options --headless and --help belong to the
// program entry and are not seen here.
#pragma once

#include <string>
#include <vector>

namespace kaviro {

struct KaviroCommandLine {
    bool OptFile = false, OptCom = false, OptBaud = false, OptAll = false, OptErase = false;
    bool OptProgram = false, OptVerify = false, OptRun = false, OptTerminate = false;
    std::string FileName;
    int ComNumber = -1; // -1: the -c parameter did not carry one digit from 1 to 9
    int BaudIndex = -1; // -1: the -b parameter did not carry one digit
    // Parameters that named an option but could not be read (kept for the message at start).
    std::vector<std::string> Refused;
};

KaviroCommandLine ParseKaviroCommandLine(const std::vector<std::string>& args);

} // namespace kaviro
