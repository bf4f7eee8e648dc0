// The end-to-end harness: test beds with simulated instruments, program runs, transcript reading.
#include "tests/e2e/E2eHarness.h"

#include "sim/Transcript.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The runner's own environment, which MergedEnvironment copies into every child.
extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps at 0 so that poll returns at once once the deadline has passed. A negative timeout would
// make poll wait without limit.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Follows the shell rule of 128 plus the signal number, so SIGKILL (9) gives 137. RunProgram
// splits codes of 128 and above back into a signal. -1 covers a status that is neither an exit nor
// a signal.
int StatusCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Additions override inherited variables of the same name. Inherited entries without '=' are
// dropped, and the result comes out sorted by name because a std::map is used.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& additions) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos) {
            merged[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : additions) {
        merged[name] = value;
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : merged) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// The pointers point into texts, so texts must outlive the result and must not change size. The
// trailing nullptr ends the list, as exec-style calls require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

// A child starts with default signal handling and nothing blocked, whatever the test runner did.
void DefaultSignals(posix_spawnattr_t& attr) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// argv is taken by value so that Pointers can use the non-const data of each string. posix_spawn
// does not search PATH, so argv[0] must be a path. Because posix_spawn returns its error number
// instead of setting errno, rc goes to strerror.
pid_t Spawn(std::vector<std::string> argv, const std::map<std::string, std::string>& env,
            const fs::path& workDir, int stdinFd, int stdoutFd, int stderrFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptors passed in are close-on-exec, so only these copies on 0, 1 and 2 survive into
    // the child.
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    if (!workDir.empty()) {
        // posix_spawn_file_actions_addchdir_np is a glibc extension. An empty workDir leaves the
        // child in the runner's directory.
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    DefaultSignals(attr);
    std::vector<std::string> envTexts = MergedEnvironment(env);
    std::vector<char*> argvPtrs = Pointers(argv);
    std::vector<char*> envPtrs = Pointers(envTexts);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, argvPtrs.data(), envPtrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    return pid;
}

// Both ends are created close-on-exec, so a child holds only what Spawn puts on its standard
// streams. Each close sets the end to -1, so closing twice and then destroying is harmless.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (read >= 0) {
            close(read);
            read = -1;
        }
    }
    void CloseWrite() {
        if (write >= 0) {
            close(write);
            write = -1;
        }
    }
};

// Checks for the end of the child every 5 ms. At the deadline it sends SIGKILL and then waits
// without a limit, so the child is always reaped. killed is only ever set to true and never
// cleared.
int WaitWithLimit(pid_t pid, int timeoutMs, bool& killed) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            killed = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return StatusCode(status);
}

} // namespace

// The path comes from the INSTRUMENT_SIM_PATH macro set for the build.
std::string SimulatorPath() {
    return INSTRUMENT_SIM_PATH;
}

TestBed::TestBed() {
    std::string pattern = (fs::temp_directory_path() / "e2e-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the buffer is passed writable.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    root_ = pattern;
    portDir_ = root_ / "ports";
    fs::create_directories(portDir_);
}

TestBed::~TestBed() {
    // The simulators are stopped before the directory goes, so none writes into it during removal.
    // Setting E2E_KEEP to any value keeps the directory and prints its path.
    StopAll();
    if (std::getenv("E2E_KEEP")) {
        std::cerr << "e2e: kept " << root_ << '\n';
        return;
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::map<std::string, std::string> TestBed::Environment() const {
    // The update history of the runs stays in the test bed, not in the user's state directory.
    return {{"COMPORT_DIR", portDir_.string()}, {"XDG_STATE_HOME", (root_ / "state").string()}};
}

void TestBed::StartSim(const SimConfig& config) {
    // Only one simulator is allowed per COM number, because all its files are named after it.
    if (sims_.count(config.com)) {
        throw std::runtime_error("COM" + std::to_string(config.com) + " already has a simulator");
    }
    const std::string name = "com" + std::to_string(config.com);
    Running running;
    running.files.transcript = root_ / (name + ".transcript");
    running.files.flashDump = root_ / (name + ".flash.txt");
    running.files.downloadDir = root_ / (name + ".files");
    std::vector<std::string> argv = {SimulatorPath(),
                                     "--port-dir",
                                     portDir_.string(),
                                     "--com",
                                     std::to_string(config.com),
                                     "--transcript",
                                     running.files.transcript.string()};
    // A muted simulator gets no flash dump or download directory, so those paths in its files stay
    // unwritten.
    if (config.mute) {
        argv.push_back("--mute");
    } else {
        argv.insert(argv.end(), {"--flash-dump", running.files.flashDump.string(), "--download-dir",
                                 running.files.downloadDir.string()});
    }
    if (!config.profileJson.empty()) {
        const fs::path profile = root_ / (name + ".profile.json");
        std::ofstream(profile) << config.profileJson;
        argv.insert(argv.end(), {"--profile", profile.string()});
    }
    // Extra arguments come last, after the ones built here.
    argv.insert(argv.end(), config.args.begin(), config.args.end());

    Pipe out;
    const fs::path errPath = root_ / (name + ".stderr");
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Standard input is /dev/null, standard output is the pipe that reports readiness, and
    // standard error goes to a file that is quoted on failure.
    running.pid = Spawn(argv, {}, {}, nullFd, out.write, errFd);
    close(errFd);
    close(nullFd);
    // The parent's copies are closed, so a read returns 0 once the simulator exits before getting
    // ready, and the loop stops without waiting out the 10 s.
    out.CloseWrite();

    // Wait for the "ready" line.
    std::string seen;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The text gathers across reads because "ready\n" may arrive split.
    while (seen.find("ready\n") == std::string::npos) {
        pollfd fd{out.read, POLLIN, 0};
        if (poll(&fd, 1, RemainingMs(deadline)) <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t got = read(out.read, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    // The simulator is recorded only once ready. On failure it is killed and reaped here, because
    // StopAll would not know it.
    if (seen.find("ready\n") == std::string::npos) {
        kill(running.pid, SIGKILL);
        waitpid(running.pid, nullptr, 0);
        throw std::runtime_error("instrument-sim for " + name + " did not get ready: " + ReadFile(errPath));
    }
    sims_[config.com] = running;
}

SimResult TestBed::Files(int com) const {
    auto it = sims_.find(com);
    if (it == sims_.end()) {
        throw std::runtime_error("no simulator on COM" + std::to_string(com));
    }
    // This is a copy taken while the simulator runs, so exitStatus is not yet filled in.
    return it->second.files;
}

SimResult TestBed::StopSim(int com) {
    auto it = sims_.find(com);
    if (it == sims_.end()) {
        throw std::runtime_error("no simulator on COM" + std::to_string(com));
    }
    // The entry is erased before stopping, so StopAll's loop always shrinks. SIGTERM comes first,
    // then SIGKILL after 10 s.
    Running running = it->second;
    sims_.erase(it);
    kill(running.pid, SIGTERM);
    bool killed = false;
    running.files.exitStatus = WaitWithLimit(running.pid, 10000, killed);
    return running.files;
}

void TestBed::StopAll() {
    while (!sims_.empty()) {
        StopSim(sims_.begin()->first);
    }
}

// The started callback sees the pid before the parent closes the child's pipe ends. Closing those
// ends lets EOF arrive on each stream once the child exits. The child gets EOF on stdin right
// after the text is written.
RunResult RunProgram(const RunSpec& spec) {
    RunResult result;
    if (spec.argv.empty()) {
        throw std::runtime_error("RunProgram needs a program");
    }
    Pipe in;
    Pipe out;
    Pipe err;
    const pid_t pid = Spawn(spec.argv, spec.env, spec.workDir, in.read, out.write, err.write);
    if (spec.started) {
        spec.started(pid);
    }
    in.CloseRead();
    out.CloseWrite();
    err.CloseWrite();
    if (!spec.stdinText.empty()) {
        // Small texts only: the pipe buffer takes them without blocking.
        (void)!write(in.write, spec.stdinText.data(), spec.stdinText.size());
    }
    in.CloseWrite();

    const auto deadline = Clock::now() + std::chrono::milliseconds(spec.timeoutMs);
    bool outOpen = true;
    bool errOpen = true;
    while ((outOpen || errOpen) && !result.timedOut) {
        // poll ignores a descriptor of -1, so a stream that is finished drops out while the other
        // is still read.
        pollfd fds[2] = {{outOpen ? out.read : -1, POLLIN, 0}, {errOpen ? err.read : -1, POLLIN, 0}};
        const int ready = poll(fds, 2, RemainingMs(deadline));
        if (ready == 0) {
            result.timedOut = true;
            break;
        }
        // An interrupted poll goes round again. Any other error stops reading without marking a
        // timeout.
        if (ready < 0 && errno != EINTR) {
            break;
        }
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, which returns 0 or less and so marks the
            // stream closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            }
        }
        // The check comes after both reads, so the output can pass the limit by up to two
        // 4096-byte buffers. After the limit the read ends are closed, and further writes by the
        // child fail.
        if (result.out.size() + result.err.size() >= spec.outputLimit) {
            out.CloseRead();
            err.CloseRead();
            outOpen = errOpen = false;
        }
    }
    if (result.timedOut) {
        kill(pid, SIGKILL);
    }
    // A program that closed its output early still has the rest of its time limit to end.
    const int code = WaitWithLimit(pid, result.timedOut ? 10000 : RemainingMs(deadline), result.timedOut);
    // For example, 137 becomes signal 9. exitCode takes every code below 128, including -1.
    if (code >= 128) {
        result.signal = code - 128;
    } else {
        result.exitCode = code;
    }
    return result;
}

// Reads in binary, so CR bytes survive. A file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Byte i is seed + 13·i + i/256, modulo 256. With seed 0, byte 1 is 13 and byte 256 is 1. The i >>
// 8 term shifts each 256-byte stretch by one, so stretches differ.
std::vector<std::uint8_t> Pattern(std::size_t codeSize, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(codeSize);
    for (std::size_t i = 0; i < codeSize; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 8));
    return bytes;
}

std::vector<TiTxtBlock> FirmwareBlocks(std::string_view version, std::uint32_t versionAddress,
                                       std::uint32_t codeAddress, std::size_t codeSize, std::uint8_t seed) {
    // At most four characters of the version are kept, then zeros fill the text to 8 bytes.
    std::vector<std::uint8_t> versionText(version.begin(),
                                          version.begin() + std::min<std::size_t>(version.size(), 4));
    versionText.resize(8, 0);
    std::vector<std::uint8_t> vectors(32, 0xFF);
    // The last two of the 32 bytes at 0xFFE0, at 0xFFFE and 0xFFFF, hold bits 0–15 of codeAddress,
    // low byte first. The other bytes stay 0xFF.
    vectors[30] = static_cast<std::uint8_t>(codeAddress & 0xFF);
    vectors[31] = static_cast<std::uint8_t>(codeAddress >> 8);
    return {{versionAddress, versionText}, {codeAddress, Pattern(codeSize, seed)}, {0xFFE0, vectors}};
}

std::vector<std::string> ReadLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    // std::getline drops only '\n', so a CR before it stays in the line.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each line holds a millisecond count, a direction and the rest of the line. The whole file is
// read first, so the result is a snapshot of the file.
std::vector<TranscriptEntry> ReadTranscript(const fs::path& path) {
    std::vector<TranscriptEntry> entries;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TranscriptEntry entry;
        if (!(fields >> entry.ms >> entry.direction)) {
            // Lines whose first two fields do not parse are skipped.
            continue; // a line still being written
        }
        std::string rest;
        std::getline(fields, rest);
        // Only the one space after the direction is dropped, so any further leading blanks belong
        // to the bytes.
        if (!rest.empty() && rest[0] == ' ') {
            rest.erase(0, 1);
        }
        // EV text is kept as written, while the bytes of other entries are unescaped.
        entry.bytes = entry.direction == "EV" ? rest : sim::Transcript::Unescape(rest);
        entries.push_back(std::move(entry));
    }
    return entries;
}

TranscriptMatch Received(std::string prefix) {
    // rfind with position 0 tests only for a match at the start, so this is a prefix test on RX
    // entries.
    return
        [prefix](const TranscriptEntry& e) { return e.direction == "RX" && e.bytes.rfind(prefix, 0) == 0; };
}

TranscriptMatch Sent(std::string part) {
    // Matches TX entries that contain part anywhere.
    return [part](const TranscriptEntry& e) {
        return e.direction == "TX" && e.bytes.find(part) != std::string::npos;
    };
}

TranscriptMatch Event(std::string part) {
    // Matches EV entries that contain part anywhere.
    return [part](const TranscriptEntry& e) {
        return e.direction == "EV" && e.bytes.find(part) != std::string::npos;
    };
}

// The transcript file is read afresh on each call.
int CountOf(const fs::path& transcript, const TranscriptMatch& matches) {
    const auto entries = ReadTranscript(transcript);
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), matches));
}

// Each step must match an entry after the entry matched by the step before. For entries b, a and
// road a, b: a matches the second entry, then b is sought after it, so "b" is returned. An empty
// result means all steps matched, so a step named "" cannot be told from success.
std::string MissingStep(const std::vector<TranscriptEntry>& entries, const std::vector<RoadStep>& road) {
    std::size_t at = 0;
    for (const auto& [name, matches] : road) {
        while (at < entries.size() && !matches(entries[at]))
            ++at;
        if (at == entries.size())
            return name;
        ++at;
    }
    return {};
}

std::vector<std::string> ReceivedCommands(const fs::path& path) {
    std::vector<std::string> commands;
    for (const TranscriptEntry& entry : ReadTranscript(path)) {
        if (entry.direction != "RX") {
            continue;
        }
        std::string text = entry.bytes;
        // Entries starting with "A.12010#" keep their trailing CR and LF. All others lose them,
        // and entries left empty are dropped.
        if (text.rfind("A.12010#", 0) != 0) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
        }
        if (!text.empty()) {
            commands.push_back(text);
        }
    }
    return commands;
}

// The done check runs at least once, even with a zero timeout. The transcript is read anew every
// 10 ms until done holds or the deadline passes.
bool WaitForTranscript(const fs::path& path,
                       const std::function<bool(const std::vector<TranscriptEntry>&)>& done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done(ReadTranscript(path))) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string WriteTiTxt(const std::vector<TiTxtBlock>& blocks) {
    std::string text;
    char field[16];
    for (const TiTxtBlock& block : blocks) {
        // %04X sets a minimum width, so addresses above 0xFFFF get more digits. A block with no
        // data writes only its address line.
        std::snprintf(field, sizeof field, "@%04X\r\n", static_cast<unsigned>(block.Address));
        text += field;
        for (std::size_t i = 0; i < block.Data.size(); ++i) {
            std::snprintf(field, sizeof field, "%02X", block.Data[i]);
            text += field;
            // Sixteen bytes go on each line, separated by spaces, and the last byte of a block
            // always ends its line.
            text += (i % 16 == 15 || i + 1 == block.Data.size()) ? "\r\n" : " ";
        }
    }
    // The "q" line ends the text, and ParseTiTxt stops there.
    return text + "q\r\n";
}

// Splits on any whitespace, so CRLF and LF texts both parse. Each two-digit byte goes to the
// current address, which then advances. A later byte at the same address replaces the earlier one.
std::map<std::uint32_t, std::uint8_t> ParseTiTxt(const std::string& text) {
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::uint32_t address = 0;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token == "q" || token == "Q") {
            break;
        }
        if (token[0] == '@') {
            // A bare "@" with no digits makes std::stoul throw.
            address = static_cast<std::uint32_t>(std::stoul(token.substr(1), nullptr, 16));
        } else if (token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
                   std::isxdigit(static_cast<unsigned char>(token[1]))) {
            bytes[address++] = static_cast<std::uint8_t>(std::stoul(token, nullptr, 16));
        } else {
            // Any token that is not "q", an address or a two-digit byte makes the whole parse
            // fail.
            throw std::runtime_error("not TI-TXT: \"" + token + "\"");
        }
    }
    return bytes;
}

} // namespace e2e
