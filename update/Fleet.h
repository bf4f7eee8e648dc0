// Many instruments at once: `Update --fleet` runs one `Update --batch --com N` per port.
//
// Each child is a process of its own (one instrument's fault cannot stop another) and writes its
// report to --report-dir as comN.json, its console output as comN.log. The fleet shows one line
// per port with the instrument, the phase and the progress -- a table redrawn in place on a
// terminal, plain lines otherwise -- and ends with a summary table. Exit code: 0 when every port
// ended with success, else 100 + the number of ports that did not (2 when there was no port).
//
// The channel from child to fleet: the child is started with --status-fd 3 and writes one text
// line per change to that descriptor (a pipe), fields separated by tabs:
//   phase searching|updating|failing          what the run is doing
//   instrument SERIAL DEVICE-NUMBER NAME VERSION   the instrument, once identified
//   progress PERCENT                           progress of the programming, 0 to 100
//   result EXIT-CODE RESULT                    the end (RESULT as in the report)
// Lines the fleet does not know are ignored, so children can say more later.
//
// This unit is the toolkit-free part: the child's arguments, the status lines, the tables and the
// exit code. The processes and the console live in views/FleetConsole.cpp (platform/Process.h starts the
// children, platform/StatusPipe.h carries their lines).
#pragma once

#include "update/CommandLine.h"

#include <optional>
#include <string>
#include <vector>

namespace update {

// The status descriptor number in every child.
constexpr int FleetStatusFd = 3;
constexpr int FleetExitBase = 100;

struct TFleetPort {
    int Com = 0;
    std::string Device{};
    std::string Serial{};
    std::string DeviceNumber{};
    std::string DeviceName{};
    std::string VersionBefore{};
    std::string Phase = "starting";
    int Progress = 0;
    std::optional<int> ExitCode{};
    std::string Result{}; // the child's result word, or "not usable" / "not started"
    bool Started = false;
};

// Applies one status line of the child; false when the line was not understood.
bool ApplyStatusLine(TFleetPort& port, const std::string& line);

// The argument vector of a port's child (program: this program's absolute path).
std::vector<std::string> FleetChildArguments(const CommandLine& options, const std::string& program, int com);

// Where a port's report and log go; nothing without --report-dir.
std::optional<std::string> FleetReportFile(const CommandLine& options, int com);
std::optional<std::string> FleetLogFile(const CommandLine& options, int com);

// One line per port under a header, aligned: the live table and the summary.
std::vector<std::string> FleetTableLines(const std::vector<TFleetPort>& ports);
// What a port's line says now, for plain output (no terminal): "COM3 20361.000 A1234567 updating 40 %".
std::string FleetPlainLine(const TFleetPort& port);
bool FleetPortSucceeded(const TFleetPort& port);
int FleetExitCode(const std::vector<TFleetPort>& ports);

} // namespace update
