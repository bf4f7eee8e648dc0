// The parts of the run record that need no instrument: the options that choose ports and files,
// the fleet's status lines and exit code, the history file under concurrent and broken writes,
// and the cleaning of secrets from every text of a record.
#include "platform/LockedFile.h"
#include "platform/PlainMessageLoop.h"
#include "platform/Process.h"
#include "platform/StatusPipe.h"
#include "update/CommandLine.h"
#include "update/Fleet.h"
#include "update/PortSelection.h"
#include "update/RunReport.h"
#include "update/UpdateHistory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace update;
namespace fs = std::filesystem;

// Creates a unique directory under the system temporary directory with mkdtemp, and removes it
// with all its contents on destruction; errors from remove_all go into ignored, so the destructor
// never throws.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "runrecord-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in the buffer itself, which is why it gets pattern.data()
        // and not a copy.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Reads the whole file as bytes; if the file cannot be opened, the stream fails and the result is
// empty.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The cases expect single numbers, comma lists and a-b ranges from 1 to 256. Duplicates are
// dropped while first-seen order is kept ("4,4,3-4" gives 4, 3). A zero, 257, a falling range, an
// empty item, a name or an empty text gives nullopt.
TEST(PortSelection, ComListsAndTheirFaults) {
    struct Case {
        const char* Text;
        std::optional<std::vector<int>> Expected;
    };
    const std::vector<Case> cases = {
        {"3", std::vector<int>{3}},
        {"1,2,5", std::vector<int>{1, 2, 5}},
        {"1-4,7", std::vector<int>{1, 2, 3, 4, 7}},
        {"4,4,3-4", std::vector<int>{4, 3}},
        {"256", std::vector<int>{256}},
        {"0", std::nullopt},
        {"257", std::nullopt},
        {"4-2", std::nullopt},
        {"1,,2", std::nullopt},
        {"com3", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseComList(c.Text), c.Expected) << c.Text;
}

// --report and --com go with --batch, and --report-dir with --fleet. --serial is accepted only
// with --history. --status-fd alone is refused, --history takes no value, and a --report without
// its value fails.
TEST(PortSelection, CombinationsThatMakeNoSense) {
    struct Case {
        std::vector<std::string> Args;
        bool Ok;
    };
    const std::vector<Case> cases = {
        {{"--batch", "--com", "3", "--report", "r.json"}, true},
        {{"--batch", "--port", "/dev/ttyUSB0"}, true},
        {{"--fleet", "--com", "1-4", "--report-dir", "out"}, true},
        {{"--history", "--serial", "A1"}, true},
        {{"--batch", "--com", "1,2"}, false},            // two ports for one run
        {{"--com", "3", "--port", "/dev/ttyS0"}, false}, // two ways to choose
        {{"--serial", "A1"}, false},
        {{"--batch", "--report-dir", "out"}, false},
        {{"--fleet", "--report", "r.json"}, false},
        {{"--status-fd", "1"}, false},
        {{"--history=yes"}, false},
        {{"--report"}, false},
    };
    for (const Case& c : cases) {
        CommandLineResult result = ParseCommandLine(c.Args);
        EXPECT_EQ(result.Ok, c.Ok) << ::testing::PrintToString(c.Args) << ": " << result.Error;
    }
    // The name=value form is accepted too, and a relative report path is made absolute against the
    // current directory.
    CommandLineResult parsed = ParseCommandLine({"--report=r.json", "--com=7"});
    ASSERT_TRUE(parsed.Ok);
    EXPECT_EQ(*parsed.Options.Report, (fs::current_path() / "r.json").string());
    EXPECT_EQ(parsed.Options.Coms, std::vector<int>{7});
}

// FindReportOption finds --report even in an otherwise invalid command line, so a usage error can
// still write its report; a relative path becomes absolute, and a --report with no value gives
// nullopt.
TEST(PortSelection, UsageErrorStillFindsItsReport) {
    EXPECT_EQ(FindReportOption({"--bogus", "--report", "x.json"}), (fs::current_path() / "x.json").string());
    EXPECT_EQ(FindReportOption({"--report=/tmp/y.json", "--retries", "many"}), "/tmp/y.json");
    EXPECT_FALSE(FindReportOption({"--report"}).has_value());
}

// ApplyStatusLine applies one line from a fleet child to its port and returns false for a keyword
// it does not know or a value it cannot parse. The instrument line is tab-separated, so the device
// name may contain a space.
TEST(Fleet, StatusLinesFollowTheChild) {
    TFleetPort port{.Com = 3};
    EXPECT_TRUE(ApplyStatusLine(port, "phase searching"));
    EXPECT_EQ(port.Phase, "searching");
    EXPECT_TRUE(ApplyStatusLine(port, "instrument\tA1234567\t20361.000\tMess gerät\t1.10"));
    EXPECT_EQ(port.Serial, "A1234567");
    EXPECT_EQ(port.DeviceNumber, "20361.000");
    EXPECT_EQ(port.DeviceName, "Mess gerät");
    EXPECT_EQ(port.VersionBefore, "1.10");
    EXPECT_TRUE(ApplyStatusLine(port, "phase updating"));
    EXPECT_TRUE(ApplyStatusLine(port, "progress 140"));
    // A progress of 140 is clamped to 100.
    EXPECT_EQ(port.Progress, 100);
    EXPECT_FALSE(ApplyStatusLine(port, "progress lots"));
    // An unknown keyword is refused and not guessed at.
    EXPECT_FALSE(ApplyStatusLine(port, "something new from a later child"));
    port.Started = true;
    // Once Started is set, the line reads COM<n>, then serial, name, version in parentheses, phase
    // and progress with a percent sign.
    EXPECT_EQ(FleetPlainLine(port), "COM3 A1234567 Mess gerät (1.10) updating 100 %");
    EXPECT_TRUE(ApplyStatusLine(port, "result 1 programming-failed"));
    EXPECT_EQ(port.ExitCode, 1);
    EXPECT_EQ(port.Result, "programming-failed");
    EXPECT_FALSE(FleetPortSucceeded(port));
    // A failure result leaves the progress as it was.
    EXPECT_EQ(port.Progress, 100) << "kept from before";
    TFleetPort done{.Com = 4};
    ApplyStatusLine(done, "phase updating");
    ApplyStatusLine(done, "progress 0");
    EXPECT_TRUE(ApplyStatusLine(done, "result 0 success"));
    // A success result sets the progress to 100, even from 0.
    EXPECT_EQ(done.Progress, 100);
    EXPECT_TRUE(FleetPortSucceeded(done));
}

// 0 when every port exited 0; otherwise 100 plus the number of ports without success, where a port
// with no exit code also counts. Codes 2, 1, none and 0 give 100 + 3 = 103, and an empty fleet
// gives ExitStopped.
TEST(Fleet, ExitCodeCountsThePortsWithoutSuccess) {
    auto port = [](std::optional<int> code) {
        TFleetPort p;
        p.ExitCode = code;
        return p;
    };
    EXPECT_EQ(FleetExitCode({port(0), port(0), port(0), port(0)}), 0);
    EXPECT_EQ(FleetExitCode({port(0), port(1), port(0), port(0)}), 101);
    EXPECT_EQ(FleetExitCode({port(2), port(1), port(std::nullopt), port(0)}), 103);
    EXPECT_EQ(FleetExitCode({}), ExitStopped);
}

// For port 3 the child gets: the program, --batch --com 3 --status-fd 3, then the carried options
// --dir, --yes and --wait-dividend. --report-dir /r becomes --report /r/com3.json, and the log
// goes to /r/com3.log.
TEST(Fleet, ChildrenRunInBatchOnTheirOwnPort) {
    CommandLineResult parsed = ParseCommandLine(
        {"--fleet", "--dir", "/b", "--com", "2-3", "--report-dir", "/r", "--wait-dividend", "20", "--yes"});
    ASSERT_TRUE(parsed.Ok) << parsed.Error;
    std::vector<std::string> args = FleetChildArguments(parsed.Options, "/opt/Update", 3);
    const std::vector<std::string> expected = {
        "/opt/Update", "--batch", "--com",           "3",  "--status-fd", "3",           "--dir",
        "/b",          "--yes",   "--wait-dividend", "20", "--report",    "/r/com3.json"};
    EXPECT_EQ(args, expected);
    EXPECT_EQ(FleetLogFile(parsed.Options, 3), "/r/com3.log");
}

// A report that reached an instrument: fixed identity, port 2, method 1, versionAfter 1.20, and
// Start equal to End; only the serial and the result vary.
TRunReport ReportOfInstrument(const std::string& serial, const std::string& result) {
    TRunReport report;
    report.Start = report.End = std::chrono::system_clock::now();
    report.Instrument = TReportInstrument{"Meter", serial, "22075", "20361.000", "1.10", 1100, 0, 0};
    report.Port = TReportPort{2, "/dev/pts/7"};
    report.Method = TReportMethod{1, "ti-txt", "msp430-loader"};
    report.Result = result;
    report.VersionAfter = "1.20";
    return report;
}

// A run that found no instrument yields an empty line, while a run with an instrument yields
// exactly one record.
TEST(UpdateHistory, OnlyRunsThatReachedAnInstrumentLeaveALine) {
    programmers::TLoaderSecrets secrets;
    TRunReport none;
    none.Result = "no-instrument";
    EXPECT_EQ(HistoryLine(none, secrets), "");
    std::string line = HistoryLine(ReportOfInstrument("A1", "success"), secrets);
    ASSERT_FALSE(line.empty());
    // The first newline must be the last character, so the record is one line ending in one
    // newline.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
}

// The cases show the order: XDG_STATE_HOME if it is set and non-empty, else HOME/.local/state,
// else an empty path when neither is set.
TEST(UpdateHistory, FileLocationFollowsXdgStateHome) {
    auto environment = [](std::map<std::string, std::string> values) {
        return [values](const std::string& name) -> std::optional<std::string> {
            auto found = values.find(name);
            return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
    };
    EXPECT_EQ(HistoryFile(environment({{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}})),
              fs::path("/s/firmware-update/history.jsonl"));
    EXPECT_EQ(HistoryFile(environment({{"XDG_STATE_HOME", ""}, {"HOME", "/h"}})),
              fs::path("/h/.local/state/firmware-update/history.jsonl"));
    EXPECT_EQ(HistoryFile(environment({})), fs::path());
}

// A half-written line between two good appends: ParseHistory keeps both good records and counts
// the fragment as one damaged line.
TEST(UpdateHistory, ABrokenLineCostsOnlyItself) {
    TempDir dir;
    fs::path file = dir.Path() / "state" / "history.jsonl";
    programmers::TLoaderSecrets secrets;
    ASSERT_EQ(AppendToHistory(file, ReportOfInstrument("A1", "success"), secrets), "");
    // A run that died in the middle of its write.
    std::string second = HistoryLine(ReportOfInstrument("B2", "success"), secrets);
    // No newline follows the fragment, so C3 surviving as its own record requires AppendToHistory
    // to begin a fresh line after an unterminated tail.
    std::ofstream(file, std::ios::app | std::ios::binary) << second.substr(0, second.size() / 2);
    ASSERT_EQ(AppendToHistory(file, ReportOfInstrument("C3", "programming-failed"), secrets), "");

    THistory history = ParseHistory(ReadAll(file));
    ASSERT_EQ(history.Records.size(), 2u);
    EXPECT_EQ(history.Records[0].SerialNumber, "A1");
    EXPECT_EQ(history.Records[1].SerialNumber, "C3");
    EXPECT_EQ(history.Records[1].Result, "programming-failed");
    EXPECT_EQ(history.DamagedLines, 1);
    // Even when the table is filtered to C3, it still reports the damaged line.
    std::string table = HistoryTable(history, std::string("C3"));
    EXPECT_NE(table.find("C3"), std::string::npos);
    EXPECT_EQ(table.find("A1"), std::string::npos);
    EXPECT_NE(table.find("1 damaged line"), std::string::npos);
}

// Four threads each append 40 lines of more than 8000 bytes to the same file. Zero damaged lines
// and 4 × 40 = 160 records show that every append landed whole.
TEST(UpdateHistory, ParallelWritersNeverInterleave) {
    TempDir dir;
    fs::path file = dir.Path() / "history.jsonl";
    programmers::TLoaderSecrets secrets;
    constexpr int Writers = 4;
    constexpr int Lines = 40;
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w)
        writers.emplace_back([&, w] {
            // A long device name makes each line several kilobytes: more than one write would
            // show as torn lines.
            TRunReport report = ReportOfInstrument("W" + std::to_string(w), "success");
            // Each writer fills its device name with its own letter, a to d.
            report.Instrument->DeviceName = std::string(8000, static_cast<char>('a' + w));
            for (int i = 0; i < Lines; ++i)
                EXPECT_EQ(AppendToHistory(file, report, secrets), "");
        });
    for (auto& writer : writers)
        writer.join();
    THistory history = ParseHistory(ReadAll(file));
    EXPECT_EQ(history.DamagedLines, 0);
    EXPECT_EQ(history.Records.size(), static_cast<std::size_t>(Writers * Lines));
}

TEST(LockedFile, AMissingFileReadsAsEmpty) {
    TempDir dir;
    std::string text = "old";
    std::string error;
    // A missing file counts as a successful read of nothing; text starts as "old" to show that the
    // call overwrites it.
    EXPECT_TRUE(platform::ReadFileLocked(dir.Path() / "none", text, &error, 100));
    EXPECT_EQ(text, "");
}

// A fleet child: output into its log file, status lines through descriptor 3, no other descriptor.
TEST(StatusPipe, AChildWritesItsLinesToDescriptor3) {
    // stdin comes from /dev/null, stdout and stderr both go to child.log, and descriptor 3 is the
    // write end of the pipe.
    TempDir dir;
    std::string error;
    std::optional<platform::TStatusPipe> pipe = platform::TStatusPipe::Open(&error);
    ASSERT_TRUE(pipe) << error;
    platform::ChildStreams streams;
    streams.InputFile = "/dev/null";
    streams.OutputFile = dir.Path() / "child.log";
    streams.Descriptor3 = pipe->WriteEnd();
    std::optional<platform::ChildProcess> child = platform::ChildProcess::Start(
        "/bin/sh", {"-c", "echo out; echo err >&2; echo 'phase searching' >&3; ls /proc/self/fd >&3"},
        streams, &error);
    ASSERT_TRUE(child) << error;
    // The parent closes its own write end, so the pipe reaches end of file once the child exits;
    // otherwise the read loop below would never end.
    pipe->CloseWriteEnd();
    std::string lines;
    // The loop ends when ReadEnd() turns negative, which the test expects once the pipe reaches
    // end of file; each turn waits up to 1000 ms for data.
    while (pipe->ReadEnd() >= 0) {
        platform::WaitForReadable({pipe->ReadEnd()}, 1000);
        pipe->ReadAvailable(lines);
    }
    platform::PlainMessageLoop loop;
    EXPECT_TRUE(child->WaitWhileProcessing(loop, 20, 10000).ExitedWith(0));
    // "out" and "err" in order show that stdout and stderr share the one log file.
    EXPECT_EQ(ReadAll(dir.Path() / "child.log"), "out\nerr\n");
    // The descriptors of ls itself: 0 to 2, 3, and the one it reads /proc/self/fd with.
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "phase searching");
    std::istringstream fds(lines.substr(lines.find('\n') + 1));
    std::vector<int> numbers;
    for (int fd; fds >> fd;)
        numbers.push_back(fd);
    // ls lists its own descriptors: 0 to 3 must come first, and at most one more, the one ls
    // opened for /proc/self/fd, so no other descriptor reached the child.
    ASSERT_GE(numbers.size(), 4u);
    EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.begin() + 4), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_LE(numbers.size(), 5u) << lines;
}

// The configured keyed-entry secret and the password word in both upper- and lower-case hex must
// vanish from every text. The box holds a value that is not among the configured secrets, yet it
// must vanish too; the word after 0x becomes ***.
TEST(RunReport, NoSecretInAnyText) {
    programmers::TLoaderSecrets secrets;
    secrets.KeyedEntry[1] = "Z.9911#QX42";
    secrets.BslPasswordWord = 0x7C3E;
    TRunReport report = ReportOfInstrument("A1", "programming-failed");
    report.ErrorText = "sent Z.9911#QX42 with word 0x7C3E, then 7c3e";
    report.Boxes.push_back(
        {0.5, "Error", "entry E.8732#LA94 refused", MsgIcon::Error, MsgButtons::Ok, MsgResult::Ok});
    std::string json = RunReportJson(report, secrets);
    for (const char* secret : {"Z.9911#QX42", "7C3E", "7c3e", "E.8732#LA94"})
        EXPECT_EQ(json.find(secret), std::string::npos) << secret << " in " << json;
    EXPECT_NE(json.find("sent *** with word 0x***"), std::string::npos) << json;
}

TEST(RunReport, TimesCarryTheirZone) {
    // 2026-12-13T07:05:09.250+01:00: 'd' a digit, 's' the sign of the zone offset.
    const std::string expected = "dddd-dd-ddTdd:dd:dd.dddsdd:dd";
    // The expected text is 29 characters: milliseconds plus a signed hh:mm zone offset.
    std::string time = IsoTime(std::chrono::system_clock::now());
    ASSERT_EQ(time.size(), expected.size()) << time;
    for (std::size_t i = 0; i < time.size(); ++i) {
        char want = expected[i];
        bool fits = want == 'd'   ? std::isdigit(static_cast<unsigned char>(time[i])) != 0
                    : want == 's' ? time[i] == '+' || time[i] == '-'
                                  : time[i] == want;
        EXPECT_TRUE(fits) << time << " at " << i;
    }
}

// The second argument decides exit code 2: "stopped" when true, "no-instrument" when false; the
// other codes map the same way either way.
TEST(RunReport, ResultWordsOfTheExitCodes) {
    EXPECT_EQ(ResultOfExitCode(0, true), "success");
    EXPECT_EQ(ResultOfExitCode(1, true), "programming-failed");
    EXPECT_EQ(ResultOfExitCode(2, true), "stopped");
    EXPECT_EQ(ResultOfExitCode(2, false), "no-instrument");
    EXPECT_EQ(ResultOfExitCode(3, false), "configuration-error");
    EXPECT_EQ(ResultOfExitCode(4, false), "usage-error");
}

// After a successful write, the file holds exactly the text and no .part file is left; a target in
// a directory that does not exist yields a non-empty error.
TEST(RunReport, AReportIsWrittenWholeOrNotAtAll) {
    TempDir dir;
    fs::path file = dir.Path() / "r.json";
    ASSERT_EQ(WriteReportFile(file, "{\"a\": 1}\n"), "");
    EXPECT_EQ(ReadAll(file), "{\"a\": 1}\n");
    EXPECT_FALSE(fs::exists(dir.Path() / "r.json.part"));
    EXPECT_NE(WriteReportFile(dir.Path() / "missing" / "r.json", "{}"), "");
}

} // namespace
