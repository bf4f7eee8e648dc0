// Shared harness of the end-to-end tests: the programs run against instrument-sim over
// pseudo-terminals.
//
// A TestBed makes a temporary directory with a port directory ("ports/"), starts simulators in it
// (each one links "comN" there and is waited for until it prints "ready"), makes lines nobody
// answers, and on StopSim/StopAll ends them with SIGTERM so they write their transcript, flash dump
// and received files. The directory is removed with the TestBed unless E2E_KEEP is set in the
// environment (then its path is printed for a look afterwards).
//
//   e2e::TestBed bed;
//   bed.StartSim({.com = 3, .profileJson = R"({"softwareVersion": "1.05"})"});
//   bed.AddUnansweredPort(4);
//   auto run = e2e::RunProgram({.argv = {UPDATE_PATH, "--batch"},
//                               .env = bed.Environment(), .workDir = bed.Root()});
//   auto sim = bed.StopSim(3);
//   EXPECT_EQ(e2e::ReceivedCommands(sim.transcript)[0], "A.1111");
//
// RunProgram starts a program with posix_spawn (an argument vector, never a shell), adds
// environment variables, sets the working directory, captures stdout and stderr and kills the
// program (SIGKILL to its own pid) when the time limit passes. Transcript helpers read the
// simulator's transcript (format in `instrument-sim --help`) and its TI-TXT flash dump.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// Path of the built instrument-sim.
std::string SimulatorPath();

struct SimConfig {
    int com = 1;
    std::string profileJson{};       // written to a file of the test bed when not empty
    std::vector<std::string> args{}; // further options: faults, "--pace", "--pcb", ...
    bool mute = false;               // a line with nobody at the other end
};

struct SimResult {
    fs::path transcript;
    fs::path flashDump;
    fs::path downloadDir;
    int exitStatus = -1; // exit code, or 128 + signal
};

class TestBed {
public:
    TestBed();
    TestBed(const TestBed&) = delete;
    TestBed& operator=(const TestBed&) = delete;
    ~TestBed();

    const fs::path& Root() const { return root_; }
    const fs::path& PortDir() const { return portDir_; }
    // COMPORT_DIR pointing at the port directory, XDG_STATE_HOME at "state/" of the test bed.
    std::map<std::string, std::string> Environment() const;

    // Starts a simulator and waits (up to 10 s) for its "ready"; throws std::runtime_error otherwise.
    void StartSim(const SimConfig& config);
    void AddUnansweredPort(int com) { StartSim(SimConfig{com, {}, {}, true}); }
    // Paths of a running simulator's files (readable while it runs: the transcript is flushed).
    SimResult Files(int com) const;
    // Ends the simulator with SIGTERM and waits for it.
    SimResult StopSim(int com);
    void StopAll();

private:
    struct Running {
        pid_t pid = -1;
        SimResult files;
    };
    fs::path root_;
    fs::path portDir_;
    std::map<int, Running> sims_;
};

struct RunSpec {
    std::vector<std::string> argv{};
    std::map<std::string, std::string> env{}; // added to (or replacing in) the harness's environment
    fs::path workDir{};                       // empty: the harness's working directory
    int timeoutMs = 60000;
    std::string stdinText{};              // fed to the program's stdin, which is then closed
    std::function<void(pid_t)> started{}; // told the program's pid once it runs (to signal it)
    // After this many bytes of output the harness closes its ends of stdout and stderr, as a
    // reader like "| head -c N" does; later writes of the program fail.
    std::size_t outputLimit = SIZE_MAX;
};

struct RunResult {
    int exitCode = -1; // -1 when killed by a signal or not started
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

RunResult RunProgram(const RunSpec& spec);

struct TranscriptEntry {
    long ms = 0;
    std::string direction; // "RX", "TX" or "EV"
    std::string bytes;     // unescaped for RX and TX, the text for EV
};

std::vector<TranscriptEntry> ReadTranscript(const fs::path& path);

// A test on one entry of the transcript, and the usual ones: a unit the simulator received that
// starts with prefix, a unit it sent that contains part, an event of its own that contains part.
using TranscriptMatch = std::function<bool(const TranscriptEntry&)>;
TranscriptMatch Received(std::string prefix);
TranscriptMatch Sent(std::string part);
TranscriptMatch Event(std::string part);
// How many entries of the transcript match.
int CountOf(const fs::path& transcript, const TranscriptMatch& matches);
// One step of an update's road: its name for the message, and the entry it needs.
using RoadStep = std::pair<std::string, TranscriptMatch>;
// Empty when the entries hold the steps in this order (others may lie between them); otherwise
// the name of the first step missing.
std::string MissingStep(const std::vector<TranscriptEntry>& entries, const std::vector<RoadStep>& road);
// The units the simulator received, line ends removed, empty lines (wake-ups) and noise dropped.
std::vector<std::string> ReceivedCommands(const fs::path& path);
// Waits until the transcript satisfies the predicate; false after the time limit.
bool WaitForTranscript(const fs::path& path,
                       const std::function<bool(const std::vector<TranscriptEntry>&)>& done,
                       int timeoutMs = 10000);
// Address -> byte of a TI-TXT text (a firmware file or the simulator's flash dump).
std::map<std::uint32_t, std::uint8_t> ParseTiTxt(const std::string& text);
// One "@ADDR" section of a TI-TXT firmware file that a test writes.
struct TiTxtBlock {
    std::uint32_t Address;
    std::vector<std::uint8_t> Data;
};
// codeSize bytes of test data counting up from seed (with a step that differs from 1, so a shifted
// or repeated block shows).
std::vector<std::uint8_t> Pattern(std::size_t codeSize, std::uint8_t seed);
// A test firmware for the MSP430 loaders: the version text (its first 4 characters, padded to 8
// bytes) at versionAddress, codeSize bytes of Pattern(seed) at codeAddress, and the interrupt
// vectors with the reset vector on the code.
std::vector<TiTxtBlock> FirmwareBlocks(std::string_view version, std::uint32_t versionAddress,
                                       std::uint32_t codeAddress, std::size_t codeSize, std::uint8_t seed);
// TI-TXT text of the blocks: 16 bytes a line, CR LF line ends, closing "q".
std::string WriteTiTxt(const std::vector<TiTxtBlock>& blocks);
std::string ReadFile(const fs::path& path);
// The lines of a text file, line ends removed (a file a stand-in wrote, an argument list).
std::vector<std::string> ReadLines(const fs::path& path);

} // namespace e2e
