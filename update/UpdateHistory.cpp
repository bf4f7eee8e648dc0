/*
 * Builds, stores and reads back the run history as one JSON object per line. HistoryFile picks the
 * file from the environment, and AppendToHistory turns a finished run into a line through
 * HistoryLine, which strips the loader secrets, then appends it under a file lock. ParseHistory
 * reads the whole text back into records and counts the lines it cannot read. HistoryTable renders
 * those records, optionally only one serial number's, as an aligned text table built by TableOf.
 */
#include "update/UpdateHistory.h"

#include "platform/LockedFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace update {

namespace {

using nlohmann::json;

// A field that is missing or is not a string gives an empty string, so a line with gaps still
// becomes a record instead of counting as damaged.
std::string Text(const json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// One decimal, so 12.345 seconds prints as "12.3 s".
std::string Duration(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Two passes: the first finds each column's widest cell over rows of any length, the second pads
// every cell but the last of its row to that width plus two spaces. With cells "ab" and "abcd" in
// column 0, the width is 4 and "ab" is followed by 4 - 2 + 2 = 4 spaces; the last cell gets no
// padding, so lines carry no trailing blanks.
std::string TableOf(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // resize keeps the widths found so far and starts any new column at 0.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += row[i] + (i + 1 < row.size() ? std::string(widths[i] - row[i].size() + 2, ' ') : "");
        out += line + "\n";
    }
    return out;
}

} // namespace

// XDG_STATE_HOME wins when set and non-empty, otherwise HOME/.local/state is used; an empty
// variable counts as unset. The empty path returned when neither exists makes AppendToHistory
// write nothing.
std::filesystem::path HistoryFile(const EnvironmentReader& environment) {
    std::filesystem::path state;
    if (auto xdg = environment("XDG_STATE_HOME"); xdg && !xdg->empty())
        state = *xdg;
    else if (auto home = environment("HOME"); home && !home->empty())
        state = std::filesystem::path(*home) / ".local" / "state";
    else
        return {};
    return state / HistoryDirectoryName / HistoryFileName;
}

// Every free text taken from the instrument or the port passes WithoutSecrets against the secret
// texts. A missing port, later version or method is written as JSON null rather than left out, so
// each line carries the same keys.
std::string HistoryLine(const TRunReport& report, const programmers::TLoaderSecrets& secrets) {
    if (!report.ReachedInstrument())
        return {};
    const TReportInstrument& instrument = *report.Instrument;
    std::vector<std::string> hidden = SecretTexts(secrets);
    auto clean = [&hidden](const std::string& text) { return WithoutSecrets(text, hidden); };
    json line = {
        {"formatVersion", ReportFormatVersion},
        {"time", IsoTime(report.End)},
        {"serialNumber", clean(instrument.SerialNumber)},
        {"deviceNumber", clean(instrument.DeviceNumber)},
        {"deviceName", clean(instrument.DeviceName)},
        {"port", report.Port ? json{{"com", report.Port->Com}, {"device", clean(report.Port->Device)}}
                             : json(nullptr)},
        {"versionBefore", clean(instrument.SoftwareVersion)},
        {"versionAfter", report.VersionAfter ? json(clean(*report.VersionAfter)) : json(nullptr)},
        {"method", report.Method ? json(report.Method->Name) : json(nullptr)},
        {"result", report.Result},
        {"exitCode", report.ExitCode},
        {"durationSeconds", report.DurationSeconds},
    };
    return line.dump() + "\n"; // one line: dump() without indent writes no line break
}

// Blank lines are skipped without counting. A line that does not parse, or parses to something
// other than an object, only raises DamagedLines, so one broken line never hides the rest.
THistory ParseHistory(const std::string& text) {
    THistory history;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        // With no callback and exceptions switched off, bad JSON yields a discarded value instead
        // of throwing.
        json object = json::parse(line, nullptr, false);
        if (object.is_discarded() || !object.is_object()) {
            ++history.DamagedLines;
            continue;
        }
        THistoryRecord record;
        record.Time = Text(object, "time");
        record.SerialNumber = Text(object, "serialNumber");
        record.DeviceNumber = Text(object, "deviceNumber");
        record.DeviceName = Text(object, "deviceName");
        // A null port, written for runs without one, leaves Com at 0 and Device empty.
        if (auto port = object.find("port"); port != object.end() && port->is_object()) {
            record.Com = port->value("com", 0);
            record.Device = Text(*port, "device");
        }
        record.VersionBefore = Text(object, "versionBefore");
        // A null versionAfter stays unset and shows as "-" in the table.
        if (auto after = object.find("versionAfter"); after != object.end() && after->is_string())
            record.VersionAfter = after->get<std::string>();
        record.Method = Text(object, "method");
        record.Result = Text(object, "result");
        record.ExitCode = object.value("exitCode", 0);
        record.DurationSeconds = object.value("durationSeconds", 0.0);
        history.Records.push_back(std::move(record));
    }
    return history;
}

// The header row comes first; the serial filter is an exact string comparison. A Com of 0 shows as
// "-".
std::string HistoryTable(const THistory& history, const std::optional<std::string>& serial) {
    std::vector<std::vector<std::string>> rows = {
        {"Time", "Serial", "Device", "Port", "Before", "After", "Method", "Result", "Duration"}};
    for (const THistoryRecord& record : history.Records) {
        if (serial && record.SerialNumber != *serial)
            continue;
        std::string device = record.DeviceNumber;
        if (!record.DeviceName.empty())
            device += " " + record.DeviceName;
        rows.push_back({record.Time, record.SerialNumber, device,
                        record.Com > 0 ? "COM" + std::to_string(record.Com) : "-", record.VersionBefore,
                        record.VersionAfter.value_or("-"), record.Method.empty() ? "-" : record.Method,
                        record.Result, Duration(record.DurationSeconds)});
    }
    std::string table = TableOf(rows);
    // Only the header row is left, meaning nothing was recorded or nothing matched the serial.
    if (rows.size() == 1)
        table += serial ? "(no run for serial number " + *serial + ")\n" : "(no runs recorded)\n";
    if (history.DamagedLines > 0)
        table += "(" + std::to_string(history.DamagedLines) + " damaged line(s) skipped)\n";
    return table;
}

// An empty result means either that nothing had to be written (no instrument reached, or no
// history file) or that the locked append succeeded; otherwise it is the error text of the append,
// which waits up to HistoryLockTimeoutMs for the lock.
std::string AppendToHistory(const std::filesystem::path& file, const TRunReport& report,
                            const programmers::TLoaderSecrets& secrets) {
    std::string line = HistoryLine(report, secrets);
    if (line.empty() || file.empty())
        return {};
    return platform::AppendLineLocked(file, line, HistoryLockTimeoutMs);
}

} // namespace update
