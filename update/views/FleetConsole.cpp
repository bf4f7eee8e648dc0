/*
 * Runs one child copy of this program for each chosen serial port. Each child gets /dev/null as
 * input, a log file or /dev/null as output, and a status pipe as descriptor 3. The main loop waits
 * on all pipes, turns complete status lines into updates of the port records, polls each process
 * and redraws the table. A child counts as finished only once it has exited and its pipe has been
 * read to the end; its exit code and result are recorded then. At the end a summary is printed and
 * the fleet's exit code is returned.
 */
#include "update/views/FleetConsole.h"

#include "comport/PortMap.h"
#include "platform/FileLookup.h"
#include "platform/Process.h"
#include "platform/StatusPipe.h"
#include "update/Fleet.h"
#include "update/RunReport.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <thread>
#include <unistd.h>

namespace update {

namespace {

// Upper bound of each wait, so exits that write no status are still noticed and the table is
// redrawn at least this often.
constexpr int PollMs = 200;

// Uses the Linux link to the running executable; if that cannot be read, falls back to "Update" in
// the program directory.
std::string ThisProgram() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? (platform::ProgramDirectory() / "Update").string() : self.string();
}

// The ports to run: those of --com (a port that is missing or held shows as such and counts as
// not succeeded), else every usable port present.
std::vector<TFleetPort> ChoosePorts(const CommandLine& options) {
    // Keyed by COM number, so the ports of a run without --com come out in ascending order.
    std::map<int, comport::TPortEntry> present;
    for (const comport::TPortEntry& entry : comport::ListComPorts())
        present[entry.ComNumber] = entry;
    std::vector<TFleetPort> ports;
    if (options.Coms.empty()) {
        for (const auto& [com, entry] : present)
            if (entry.Usable)
                ports.push_back({.Com = com, .Device = entry.DevicePath});
        return ports;
    }
    // Ports keep the order of --com. A preset Result makes RunFleet skip the port, while a held
    // port still shows its device path.
    for (int com : options.Coms) {
        TFleetPort port{.Com = com};
        auto found = present.find(com);
        if (found == present.end())
            port.Result = "missing";
        else if (!found->second.Usable)
            port.Result = "in use";
        if (found != present.end())
            port.Device = found->second.DevicePath;
        ports.push_back(port);
    }
    return ports;
}

// On a terminal the whole table is rewritten in place; otherwise each port gets a plain line only
// when its line differs from the one printed last, so a redirected log has no repeats.
class TFleetDisplay {
public:
    TFleetDisplay(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    void Show(const std::vector<TFleetPort>& ports) {
        if (terminal_) {
            Redraw(ports);
            return;
        }
        for (const TFleetPort& port : ports) {
            std::string line = FleetPlainLine(port);
            // A port not seen before maps to an empty string, so its first non-empty line is
            // always printed.
            if (shown_[port.Com] != line)
                out_ << line << std::endl;
            shown_[port.Com] = line;
        }
    }

private:
    // "ESC[nA" moves the cursor up over the n lines drawn last time, and "ESC[2K" blanks each line
    // before it is rewritten.
    void Redraw(const std::vector<TFleetPort>& ports) {
        std::vector<std::string> lines = FleetTableLines(ports);
        if (drawnLines_ > 0)
            out_ << "\x1b[" << drawnLines_ << "A";
        for (const std::string& line : lines)
            out_ << "\x1b[2K" << line << "\n";
        out_ << std::flush;
        drawnLines_ = static_cast<int>(lines.size());
    }

    std::ostream& out_;
    bool terminal_;
    int drawnLines_ = 0;
    std::map<int, std::string> shown_;
};

struct TRunningChild {
    // Index into the ports vector, not a COM number.
    std::size_t Port = 0;
    platform::ChildProcess Process;
    platform::TStatusPipe Status;
    std::string Pending; // status bytes up to the next line end
    bool Done = false;   // reaped, and its status pipe read to the end
};

// A child killed by a signal reports 128 plus the signal number, as shells do: signal 9 gives 137.
int ExitCodeOf(const platform::ProcessOutcome& outcome) {
    return outcome.kind == platform::ProcessOutcome::Kind::Exited ? outcome.ExitCode : 128 + outcome.Signal;
}

// Starts the child of one port with its status pipe as descriptor 3.
std::optional<TRunningChild> StartChild(const CommandLine& options, const std::string& program,
                                        std::size_t index, const TFleetPort& port, std::string& error) {
    std::optional<platform::TStatusPipe> status = platform::TStatusPipe::Open(&error);
    if (!status)
        return std::nullopt;
    std::vector<std::string> args = FleetChildArguments(options, program, port.Com);
    args.erase(args.begin()); // the program itself
    platform::ChildStreams streams;
    streams.InputFile = "/dev/null";
    // Without a log file from FleetLogFile, the child's output is discarded.
    streams.OutputFile = FleetLogFile(options, port.Com).value_or("/dev/null");
    streams.Descriptor3 = status->WriteEnd();
    static_assert(FleetStatusFd == 3, "the child's status descriptor is its descriptor 3");
    std::optional<platform::ChildProcess> process =
        platform::ChildProcess::Start(program, args, streams, &error);
    if (!process)
        return std::nullopt;
    // Only the child holds the write end now: its end is the end of the pipe.
    status->CloseWriteEnd();
    return TRunningChild{index, std::move(*process), std::move(*status), {}, false};
}

// Reads what is available and applies each complete line, keeping an unfinished tail for the next
// round: "a\nb" applies "a" and leaves "b" in Pending.
void TakeStatusLines(TRunningChild& child, TFleetPort& port) {
    child.Status.ReadAvailable(child.Pending);
    std::size_t end;
    while ((end = child.Pending.find('\n')) != std::string::npos) {
        ApplyStatusLine(port, child.Pending.substr(0, end));
        child.Pending.erase(0, end + 1);
    }
}

} // namespace

// An empty port list, or a report directory that cannot be created, ends the run before any child
// starts.
int RunFleet(const CommandLine& options, std::ostream& out, std::ostream& err) {
    std::vector<TFleetPort> ports = ChoosePorts(options);
    if (ports.empty()) {
        err << "Update --fleet: no usable serial port\n";
        return FleetExitCode(ports);
    }
    if (options.ReportDir) {
        std::error_code error;
        std::filesystem::create_directories(*options.ReportDir, error);
        if (error) {
            err << "Update --fleet: cannot make " << *options.ReportDir << ": " << error.message() << "\n";
            return ExitUsage;
        }
    }

    const std::string program = ThisProgram();
    std::vector<TRunningChild> children;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!ports[i].Result.empty())
            continue; // missing or in use
        std::string error;
        std::optional<TRunningChild> child = StartChild(options, program, i, ports[i], error);
        if (!child) {
            // One port that fails to start does not stop the others.
            ports[i].Result = "not started";
            err << "COM" << ports[i].Com << ": " << error << "\n";
            continue;
        }
        ports[i].Started = true;
        children.push_back(std::move(*child));
    }

    // Table mode only when standard output is a terminal; piped output gets plain lines.
    TFleetDisplay display(out, platform::IsTerminal(STDOUT_FILENO));
    display.Show(ports);
    // If no child started, the loop is skipped and the summary follows at once.
    std::size_t running = children.size();
    while (running > 0) {
        std::vector<int> fds;
        for (const TRunningChild& child : children)
            fds.push_back(child.Status.ReadEnd());
        platform::WaitForReadable(fds, PollMs);
        // Recounted each round from the children not yet done.
        running = 0;
        for (TRunningChild& child : children) {
            TFleetPort& port = ports[child.Port];
            if (child.Done)
                continue;
            TakeStatusLines(child, port);
            std::optional<platform::ProcessOutcome> outcome = child.Process.Poll();
            // A negative read end means the pipe has been read to its end. Until both this and the
            // exit are seen, the child counts as running, so its last status lines are not lost.
            if (outcome && child.Status.ReadEnd() < 0) {
                // The process's own exit code is what counts; the result word is the child's.
                port.ExitCode = ExitCodeOf(*outcome);
                child.Done = true;
                // A result word sent by the child is kept; otherwise the exit code decides,
                // together with whether a serial number was reported.
                if (port.Result.empty())
                    port.Result = ResultOfExitCode(*port.ExitCode, !port.Serial.empty());
                continue;
            }
            if (outcome && child.Status.ReadEnd() >= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // drain the rest first
            ++running;
        }
        display.Show(ports);
    }

    out << "\nSummary:\n";
    for (const std::string& line : FleetTableLines(ports))
        out << line << "\n";
    int code = FleetExitCode(ports);
    // The exit code carries the number of failed ports above FleetExitBase: FleetExitBase + 2
    // prints "2 of N ports did not succeed".
    long failed = code == ExitSuccess ? 0 : code - FleetExitBase;
    out << (failed == 0
                ? "All " + std::to_string(ports.size()) + " ports succeeded."
                : std::to_string(failed) + " of " + std::to_string(ports.size()) + " ports did not succeed.")
        << std::endl;
    return code;
}

} // namespace update
