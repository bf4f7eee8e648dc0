// The command line of `Update`: where the firmware bundle is, whether a window opens, and how an
// unattended run answers the questions an update asks.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace update {

// Exit codes of a batch run.
constexpr int ExitSuccess = 0;
constexpr int ExitProgrammingFailed = 1;
constexpr int ExitStopped = 2; // no instrument, wrong instrument, version check or a question
constexpr int ExitConfiguration = 3;
constexpr int ExitUsage = 4;

// The longest --file path the device record holds (its field has room for a NUL besides).
constexpr std::size_t MaxFilePathLength = 254;

struct CommandLine {
    std::optional<std::string> Directory;
    bool Headless = false;
    bool Batch = false;
    bool Yes = false;
    int Retries = 0;
    bool Debug = false;
    bool NoVersionTest = false;
    // Made absolute against the directory the program was started in.
    std::optional<std::string> File;
    int WaitDividend = 1;
    bool ListPorts = false;
    // Headless runs: start with a menu path instead of the search (the first OK press): a meter-family
    // item (0 Multi, 1 pH, 2 Oxi, 3 Cond) or the Lab item.
    std::optional<int> MeterFamily;
    bool Lab = false;
    bool Help = false;
    bool Version = false;
    // Records, one port, many instruments (PortSelection.h).
    std::optional<std::string> Report;    // --report FILE: JSON record of the run
    bool History = false;                 // --history: print the update history and exit
    std::optional<std::string> Serial;    // --serial S: only that instrument's history
    std::vector<int> Coms;                // --com N (one port), --fleet --com LIST
    std::optional<std::string> Port;      // --port DEVICE
    bool Fleet = false;                   // --fleet: one batch run per port, side by side
    std::optional<std::string> ReportDir; // --report-dir DIR: the fleet's reports
    int StatusFd = -1;                    // --status-fd N: status lines for the fleet
};

struct CommandLineResult {
    bool Ok = false;
    CommandLine Options;
    std::string Error; // what was wrong, for the usage message
};

// args without the program name. Options take their value as the next argument or after "=".
CommandLineResult ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText();

} // namespace update
