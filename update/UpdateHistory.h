// The update history: which instrument got which firmware when.
//
// Every run of `Update` that reached an instrument adds one JSON line to
// $XDG_STATE_HOME/firmware-update/history.jsonl (default ~/.local/state/...): the time, serial
// number, device, port, versions before and after, method, result and duration. The line goes in
// whole under a lock (platform/LockedFile.h), so parallel runs of a fleet never interleave and a
// run killed while writing costs only its own line. The fields are fixed by
// update/schema/history-line.schema.json; like the report, no secret is ever written.
//
// `Update --history [--serial S]` prints the file as a table, oldest run first.
#pragma once

#include "update/RunReport.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace update {

inline constexpr const char* HistoryDirectoryName = "firmware-update";
inline constexpr const char* HistoryFileName = "history.jsonl";
inline constexpr int HistoryLockTimeoutMs = 10000;

using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;

// The history file; empty when neither XDG_STATE_HOME nor HOME is set.
std::filesystem::path HistoryFile(const EnvironmentReader& environment);

struct THistoryRecord {
    std::string Time;
    std::string SerialNumber;
    std::string DeviceNumber;
    std::string DeviceName;
    int Com = 0;
    std::string Device;
    std::string VersionBefore;
    std::optional<std::string> VersionAfter;
    std::string Method;
    std::string Result;
    int ExitCode = 0;
    double DurationSeconds = 0;
};

// The line of a run (ending in '\n'), cleaned of the loader secrets; empty when the run did not
// reach an instrument.
std::string HistoryLine(const TRunReport& report, const programmers::TLoaderSecrets& secrets);

struct THistory {
    std::vector<THistoryRecord> Records;
    int DamagedLines = 0; // lines that are no record (a run died while writing)
};
THistory ParseHistory(const std::string& text);

// The records (only those of serial, when given) as an aligned table with a header line.
std::string HistoryTable(const THistory& history, const std::optional<std::string>& serial);

// Appends the run's line when it reached an instrument; the error text, empty when all went well.
std::string AppendToHistory(const std::filesystem::path& file, const TRunReport& report,
                            const programmers::TLoaderSecrets& secrets);

} // namespace update
