// The run report: one JSON document that says what one run of `Update` did.
//
// Service and production keep it with the instrument's papers: when the run started and ended,
// the port, the instrument as identified (name, serial number, PCB number, device number, versions
// before the update), the device entry and its files with their versions, the programming method,
// the steps with their times, every message box with the answer given, the result, the exit code
// and the error text of a failure. The document's fields are fixed by the schema file
// update/schema/run-report.schema.json (formatVersion 1): fields are added, never renamed.
//
// No loader password, password word or keyed entry command is ever written: none is collected,
// and the text fields are cleaned of the values in force before the document is written.
#pragma once

#include "programmers/LoaderSecrets.h"
#include "update/RunRecorder.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace update {

class TUpdateForm;

inline constexpr int ReportFormatVersion = 1;

struct TReportFile {
    std::string Role; // "main", "second", "additional" or "download"
    std::string Name;
    std::optional<std::string> Version;
};

struct TReportInstrument {
    std::string DeviceName;
    std::string SerialNumber;
    std::string PcbNumber;
    std::string DeviceNumber;
    std::string SoftwareVersion; // as the instrument reported it
    std::int32_t VersionNumber = 0;
    std::int32_t SecondVersionNumber = 0;
    std::int32_t LoaderVersionNumber = 0;
};

struct TReportEntry {
    std::optional<std::size_t> Index; // in ProgDevice.ini, from 0
    std::string DeviceName;
    std::string DeviceNumber;
    std::vector<TReportFile> Files;
};

struct TReportMethod {
    int ProgMethod = 0;
    std::string Name;                   // "ti-txt", "s-record" ...
    std::optional<std::string> BackEnd; // the programmer that the method and processor choose
};

struct TReportPort {
    int Com = 0;
    std::string Device;
};

struct TRunReport {
    std::string ProgramVersion;
    std::string Mode; // "batch", "headless" or "window"
    std::chrono::system_clock::time_point Start;
    std::chrono::system_clock::time_point End;
    double DurationSeconds = 0;
    std::string ProgramDirectory;
    std::vector<TReportPort> PortsSearched;
    std::optional<TReportPort> Port;
    std::optional<TReportInstrument> Instrument;
    std::optional<TReportEntry> Entry;
    std::optional<TReportMethod> Method;
    std::vector<TRecordedStep> Steps;
    std::vector<TRecordedBox> Boxes;
    std::string Result; // "success", "programming-failed", "stopped", "no-instrument", ...
    int ExitCode = 0;
    std::optional<std::string> ErrorText;
    std::optional<std::string> VersionAfter;

    // The run came as far as an instrument: it answered on a port and said who it is.
    bool ReachedInstrument() const { return Instrument.has_value(); }
};

// The result word of an exit code; identified tells "stopped" from "no-instrument".
std::string ResultOfExitCode(int exitCode, bool identified);

// What the form and the recorder know at the end of a run. exitCode: what the program returns;
// outcome: the exit code that says how the run went (a batch run's exit code, else the form's
// RunOutcome: a window ends with 0 whatever its last run did); none: the run did not finish.
TRunReport CollectRunReport(const TUpdateForm& form, const TRunRecorder& recorder, int exitCode,
                            std::optional<int> outcome);
// A run that ended before there was a form (usage error) or whose form did not start.
TRunReport EarlyRunReport(const TRunRecorder* recorder, std::chrono::system_clock::time_point start,
                          int exitCode, const std::string& errorText);

// ISO 8601 with the zone offset of local time: 2026-12-13T07:05:09.250+01:00.
std::string IsoTime(std::chrono::system_clock::time_point time);

// The document, cleaned of the loader secrets.
std::string RunReportJson(const TRunReport& report, const programmers::TLoaderSecrets& secrets);

// Every secret text that must not appear in a record: keyed entry commands, password texts and
// words (as "0x4A93" and "4A93"), and a password word learned from the instrument.
std::vector<std::string> SecretTexts(const programmers::TLoaderSecrets& secrets,
                                     std::optional<std::uint16_t> learnedWord = std::nullopt);
// The fleet's status line of the instrument in a report.
std::string InstrumentStatusLine(const TReportInstrument& instrument);

// Replaces each secret text in text by "***".
std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets);

// Writes the document whole or not at all (a temporary file renamed over FILE); the error text.
std::string WriteReportFile(const std::filesystem::path& file, const std::string& json);

} // namespace update
