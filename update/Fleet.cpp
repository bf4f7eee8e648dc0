/*
 * Turns per-port fleet state into text and back. ApplyStatusLine folds each line a child writes on
 * its status descriptor into a TFleetPort. FleetChildArguments builds the command line that makes
 * a child write those lines and its report. FleetTableLines, FleetPlainLine and FleetExitCode read
 * the same TFleetPort values for the live table, the plain lines and the final exit code. The
 * helpers below decide each column's text from the port's phase, exit code and Started flag.
 */
#include "update/Fleet.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sstream>

namespace update {

namespace {

// Always yields at least one field: an empty line gives one empty field, and "a\t\tb" gives "a",
// "", "b". At the last field tab is npos, so substr takes the rest of the line.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// Only a whole decimal int is accepted, because end must reach the last character: "40" gives 40,
// while "", "40 " and "4x" give nothing.
std::optional<int> Number(const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A port still searching or starting gets an empty Progress cell rather than "0 %".
std::string ProgressText(const TFleetPort& port) {
    if (port.Phase != "updating" && port.Phase != "failing")
        return ""; // no programming step was reached
    return std::to_string(port.Progress) + " %";
}

// Once the child has reported an exit code, or was never started, the Result text replaces the
// phase.
std::string StateText(const TFleetPort& port) {
    if (port.ExitCode || !port.Started)
        return port.Result;
    return port.Phase;
}

// The device number is left out because the table has its own column for it: serial "A1", name
// "pH" and version "1.2" give "A1 pH (1.2)".
std::string InstrumentText(const TFleetPort& port) {
    if (port.Serial.empty() && port.DeviceNumber.empty())
        return "-";
    std::string text = port.Serial;
    if (!port.DeviceName.empty())
        text += " " + port.DeviceName;
    if (!port.VersionBefore.empty())
        text += " (" + port.VersionBefore + ")";
    return text;
}

} // namespace

bool ApplyStatusLine(TFleetPort& port, const std::string& line) {
    // "phase searching" and "progress 40" separate the word by a blank, the rest by tabs.
    std::size_t blank = line.find_first_of(" \t");
    std::string word = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    // A bare "phase" falls through to the final false and leaves Phase unchanged.
    if (word == "phase" && !rest.empty()) {
        port.Phase = rest;
        return true;
    }
    if (word == "progress") {
        auto percent = Number(rest);
        if (!percent)
            return false;
        // "progress 150" stores 100 and "progress -5" stores 0.
        port.Progress = std::clamp(*percent, 0, 100);
        return true;
    }
    if (word == "instrument") {
        std::vector<std::string> fields = SplitTabs(rest);
        // Missing fields become empty and extra fields are dropped, so a child may send fewer or
        // more than four.
        fields.resize(4);
        port.Serial = fields[0];
        port.DeviceNumber = fields[1];
        port.DeviceName = fields[2];
        port.VersionBefore = fields[3];
        return true;
    }
    if (word == "result") {
        std::size_t space = rest.find(' ');
        // The code is the text up to the first space: "result 0 success" gives Result "success",
        // and "result 3" gives an empty Result. A non-numeric code rejects the line and leaves the
        // port unchanged.
        auto code = Number(rest.substr(0, space));
        if (!code)
            return false;
        port.ExitCode = code;
        port.Result = space == std::string::npos ? "" : rest.substr(space + 1);
        if (*code == ExitSuccess)
            port.Progress = 100; // the form resets its progress bar once the update is done

        return true;
    }
    return false;
}

std::optional<std::string> FleetReportFile(const CommandLine& options, int com) {
    if (!options.ReportDir)
        return std::nullopt;
    return (std::filesystem::path(*options.ReportDir) / ("com" + std::to_string(com) + ".json")).string();
}

std::optional<std::string> FleetLogFile(const CommandLine& options, int com) {
    if (!options.ReportDir)
        return std::nullopt;
    return (std::filesystem::path(*options.ReportDir) / ("com" + std::to_string(com) + ".log")).string();
}

// Options are passed on only when they differ from their defaults, such as Retries above 0 or
// WaitDividend not 1. The directory is made absolute so it names the same place whatever the
// child's working directory. Each child gets its own --report path.
std::vector<std::string> FleetChildArguments(const CommandLine& options, const std::string& program,
                                             int com) {
    std::vector<std::string> args = {
        program, "--batch", "--com", std::to_string(com), "--status-fd", std::to_string(FleetStatusFd)};
    if (options.Directory)
        args.insert(args.end(), {"--dir", std::filesystem::absolute(*options.Directory).string()});
    if (options.Yes)
        args.push_back("--yes");
    if (options.Retries > 0)
        args.insert(args.end(), {"--retries", std::to_string(options.Retries)});
    if (options.Debug)
        args.push_back("--debug");
    if (options.NoVersionTest)
        args.push_back("--no-version-test");
    if (options.File)
        args.insert(args.end(), {"--file", *options.File});
    if (options.WaitDividend != 1)
        args.insert(args.end(), {"--wait-dividend", std::to_string(options.WaitDividend)});
    if (auto report = FleetReportFile(options, com))
        args.insert(args.end(), {"--report", *report});
    return args;
}

std::vector<std::string> FleetTableLines(const std::vector<TFleetPort>& ports) {
    std::vector<std::vector<std::string>> rows = {{"Port", "Device", "Instrument", "State", "Progress"}};
    for (const TFleetPort& port : ports)
        rows.push_back({"COM" + std::to_string(port.Com), port.DeviceNumber.empty() ? "-" : port.DeviceNumber,
                        InstrumentText(port), StateText(port), ProgressText(port)});
    // A column is as wide as its longest cell, header included. With "Port" and "COM12" the first
    // column is 5 wide, so "Port" is padded with 3 blanks plus 2 separating blanks.
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += row[i] + (i + 1 < row.size() ? std::string(widths[i] - row[i].size() + 2, ' ') : "");
        // Trimming removes the padding left before empty trailing cells, such as an empty Progress
        // cell.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string FleetPlainLine(const TFleetPort& port) {
    std::string line = "COM" + std::to_string(port.Com);
    // Adding this only when there is something to show keeps the "-" of InstrumentText out of
    // plain lines.
    if (!port.Serial.empty() || !port.DeviceNumber.empty())
        line += " " + InstrumentText(port);
    line += " " + StateText(port);
    if (std::string progress = ProgressText(port); !progress.empty())
        line += " " + progress;
    if (port.ExitCode)
        line += " (exit " + std::to_string(*port.ExitCode) + ")";
    return line;
}

bool FleetPortSucceeded(const TFleetPort& port) {
    return port.ExitCode && *port.ExitCode == ExitSuccess;
}

// A port that never reported a result counts as failed. The count is capped at 155 so the code
// stays at most 255: 3 failed ports give 103.
int FleetExitCode(const std::vector<TFleetPort>& ports) {
    if (ports.empty())
        return ExitStopped;
    auto failed =
        std::count_if(ports.begin(), ports.end(), [](const TFleetPort& p) { return !FleetPortSucceeded(p); });
    return failed == 0 ? ExitSuccess : FleetExitBase + static_cast<int>(std::min<long>(failed, 155));
}

} // namespace update
