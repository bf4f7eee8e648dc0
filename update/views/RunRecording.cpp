/*
 * Records the end of a run and sends it to three places: the report file (--report), the history
 * file and the fleet's status descriptor. It also writes usage-error reports, prints --history and
 * picks the single port for --com or --port. Finish and FinishEarly each build a TRunReport and
 * pass it to Write, which fills in the version, mode and directory and loads the loader secrets
 * before writing. Only Finish appends to the history. A failed write is printed on stderr and
 * leaves the exit code as it is.
 */
#include "update/views/RunRecording.h"

#include "comport/PortMap.h"
#include "platform/StatusPipe.h"
#include "platform/LockedFile.h"
#include "programmers/LoaderSecrets.h"
#include "update/PortSelection.h"
#include "update/RunReport.h"
#include "update/UpdateHistory.h"
#include "update/UpdateMain.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace update {

namespace {

// Passed to HistoryFile as its environment lookup; an unset variable gives nullopt.
std::optional<std::string> ProcessEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Errors are ignored, so a failing absolute or current_path gives an empty path.
std::filesystem::path ProgramDirectoryOf(const CommandLine& options) {
    std::error_code ignored;
    return options.Directory ? std::filesystem::absolute(*options.Directory, ignored)
                             : std::filesystem::current_path(ignored);
}

} // namespace

TRunRecording::TRunRecording(const CommandLine& options, std::string programVersion)
    : options_(options), programVersion_(std::move(programVersion)),
      start_(std::chrono::system_clock::now()) {
    // The descriptor is kept only when it is non-negative and can be prepared; otherwise statusFd_
    // stays -1 and the run writes no status lines.
    if (options.StatusFd >= 0 && platform::PrepareStatusDescriptor(options.StatusFd))
        statusFd_ = options.StatusFd;
}

StatusSink TRunRecording::Sink() const {
    if (statusFd_ < 0)
        return {};
    // The lambda captures the descriptor by value and does not hold this object.
    int fd = statusFd_;
    return [fd](const std::string& line) { platform::WriteStatusLine(fd, line); };
}

void TRunRecording::Finish(const TUpdateForm& form, const TRunRecorder& recorder, int exitCode,
                           std::optional<int> outcome, const std::string& mode) {
    TRunReport report = CollectRunReport(form, recorder, exitCode, outcome);
    Write(report, mode, true);
}

void TRunRecording::FinishEarly(const TRunRecorder* recorder, int exitCode, const std::string& errorText,
                                const std::string& mode) {
    // Without a recorder, the run counts from the moment this object was built.
    TRunReport report =
        EarlyRunReport(recorder, recorder != nullptr ? recorder->StartTime() : start_, exitCode, errorText);
    report.ProgramDirectory = ProgramDirectoryOf(options_).string();
    Write(report, mode, false);
}

void TRunRecording::Write(TRunReport& report, const std::string& mode, bool history) {
    report.ProgramVersion = programVersion_;
    report.Mode = mode;
    if (report.ProgramDirectory.empty())
        report.ProgramDirectory = ProgramDirectoryOf(options_).string();
    // A damaged secrets file has been reported by the run itself; its readable values still count.
    programmers::TLoaderSecrets secrets = programmers::LoadLoaderSecrets(report.ProgramDirectory);
    // A failed report file is only printed; the run's exit code does not change.
    if (options_.Report) {
        std::string error = WriteReportFile(*options_.Report, RunReportJson(report, secrets));
        if (!error.empty())
            std::cerr << "Update: " << error << "\n";
    }
    if (history) {
        std::string error = AppendToHistory(HistoryFile(ProcessEnvironment), report, secrets);
        if (!error.empty())
            std::cerr << "Update: history: " << error << "\n";
    }
    // The instrument line, when there is one, goes out before the result line, which is always
    // written, e.g. "result 0 ...".
    if (statusFd_ >= 0) {
        // A wrong instrument never reaches the device fields: the fleet learns who it was here.
        if (report.Instrument)
            platform::WriteStatusLine(statusFd_, InstrumentStatusLine(*report.Instrument));
        platform::WriteStatusLine(statusFd_,
                                  "result " + std::to_string(report.ExitCode) + " " + report.Result);
    }
}

void ReportUsageError(const std::vector<std::string>& args, const std::string& error,
                      const std::string& programVersion) {
    std::optional<std::string> file = FindReportOption(args);
    if (!file)
        return;
    // Only Report is set: there is no status descriptor, the directory is the current one, and
    // FinishEarly writes no history.
    CommandLine options;
    options.Report = file;
    TRunRecording(options, programVersion).FinishEarly(nullptr, ExitUsage, error, "batch");
}

int PrintHistory(const CommandLine& options, std::ostream& out, std::ostream& err) {
    std::filesystem::path file = HistoryFile(ProcessEnvironment);
    if (file.empty()) {
        err << "Update: no history: neither XDG_STATE_HOME nor HOME is set\n";
        return ExitConfiguration;
    }
    std::string text;
    std::string error;
    // The history is read under its lock and gives up after HistoryLockTimeoutMs.
    if (!platform::ReadFileLocked(file, text, &error, HistoryLockTimeoutMs)) {
        err << "Update: " << error << "\n";
        return ExitConfiguration;
    }
    out << HistoryTable(ParseHistory(text), options.Serial);
    return ExitSuccess;
}

std::optional<int> ChooseOnePort(const CommandLine& options, std::string& error) {
    if (options.Port) {
        int com = comport::ComNumberOfDevice(*options.Port);
        // A device outside the port directory is searched as COM1.
        comport::RestrictToPort(com > 0 ? com : 1, *options.Port);
        // --port is used first, so --com is ignored when both are given.
        return com > 0 ? com : 1;
    }
    // No --com, or more than one, leaves the choice open.
    if (options.Coms.size() != 1)
        return std::nullopt;
    int com = options.Coms.front();
    // The port index is one below the COM number: COM3 is looked up as index 2.
    std::string device = comport::DevicePathOfPort(com - 1);
    if (device.empty())
        error = "COM" + std::to_string(com) + " is no serial port here (see --list-ports)";
    // The port is restricted and its number returned even when no device was found, so callers
    // must check error.
    comport::RestrictToPort(com, device);
    return com;
}

} // namespace update
