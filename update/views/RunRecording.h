// The program entry's side of the run record: the report file, the history line, the fleet's
// status descriptor, --history and the one-port choice of --com / --port.
#pragma once

#include "update/CommandLine.h"
#include "update/RunRecorder.h"
#include "update/RunReport.h"

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

namespace update {

class TUpdateForm;

class TRunRecording {
public:
    TRunRecording(const CommandLine& options, std::string programVersion);

    // Status lines for the fleet (--status-fd); empty when the run has no fleet.
    StatusSink Sink() const;
    // The run is over: writes the report (with --report) and the history line (when the run
    // reached an instrument), tells the fleet the result. mode: "batch", "headless" or "window";
    // outcome: see CollectRunReport.
    void Finish(const TUpdateForm& form, const TRunRecorder& recorder, int exitCode,
                std::optional<int> outcome, const std::string& mode);
    // The run ended before its form could work: usage or configuration error.
    void FinishEarly(const TRunRecorder* recorder, int exitCode, const std::string& errorText,
                     const std::string& mode);

private:
    void Write(TRunReport& report, const std::string& mode, bool history);

    CommandLine options_;
    std::string programVersion_;
    std::chrono::system_clock::time_point start_;
    int statusFd_ = -1;
};

// A usage error: its report, when the arguments name one.
void ReportUsageError(const std::vector<std::string>& args, const std::string& error,
                      const std::string& programVersion);

// --history [--serial S]: the table on out; the exit code.
int PrintHistory(const CommandLine& options, std::ostream& out, std::ostream& err);

// --com N / --port DEVICE: narrows the ports to that one and gives its COM number; nothing
// without either option. error is set when the device cannot be used.
std::optional<int> ChooseOnePort(const CommandLine& options, std::string& error);

} // namespace update
