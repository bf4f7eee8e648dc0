// A whole update of a 48 KB firmware into a simulated instrument with the old ROM loader, the
// simulator pacing every byte at the line's bit rate.
//
// Prints the total time of `Update --batch`, the time of the loader's data phase (erase, program
// and read-back at 38400 bit/s) against the line-rate floor of the bytes that crossed the line in
// that phase, the CPU time of Update against its wall time, and Update's peak memory. Goals: the
// data phase within 1.3x of its floor, CPU below 2 % of wall time, peak memory below 20 MB. The
// figures are printed, never judged: a slow machine does not fail a run.
#include "tests/e2e/E2eHarness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t CodeStart = 0x4000; // 0x4000..0xFFFF: 48 KB of main flash
constexpr double LoaderBitsPerByte = 11.0;  // 8E1

// The firmware: the version block in information flash, then 48 KB of code ending in the vectors.
std::string Firmware48k() {
    std::string text = "@1000\r\n31 2E 32 30 00 00 00 00\r\n";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "@%04X\r\n", CodeStart);
    text += buffer;
    for (std::uint32_t address = CodeStart; address <= 0xFFFF; ++address) {
        std::uint8_t byte = static_cast<std::uint8_t>(address * 31 + (address >> 7));
        if (address == 0xFFFE)
            byte = CodeStart & 0xFF;
        else if (address == 0xFFFF)
            byte = CodeStart >> 8;
        else if (address >= 0xFFE0)
            byte = 0xFF;
        std::snprintf(buffer, sizeof buffer, "%02X", byte);
        text += buffer;
        text += (address % 16 == 15) ? "\r\n" : " ";
    }
    return text + "q\r\n";
}

void WriteBundle(const fs::path& bundle) {
    fs::create_directories(bundle);
    std::ofstream(bundle / "Update.ini", std::ios::binary) << "Language=0\r\nVersion=1.0\r\nBaud=3\r\n";
    std::ofstream(bundle / "ProgDevice.ini", std::ios::binary)
        << "DevStartCmd=2\r\nDeviceNrDef=20361\r\nDeviceNr=20361\r\nDeviceName=Messgerät\r\nProgFile1=\r\n"
           "ProgFile2=meter.txt\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=@1000\r\nSWKenn3=\r\nBootLoadKenn=\r\n"
           "FlashErase1=\r\nFlashErase2=\r\nFlashErase3=\r\nProgDefFile=\r\nProzTyp=F149\r\n\r\n"
           "StarttextD=Start\r\nStarttextE=Start\r\nAbbruchtextD=Abbruch\r\nAbbruchtextE=Abort\r\n";
    std::ofstream(bundle / "METER.TXT", std::ios::binary) << Firmware48k();
}

struct UpdateRun {
    int ExitCode = -1;
    double WallSeconds = 0;
    double CpuSeconds = 0;
    long PeakKilobytes = 0;
};

// Runs Update to its end and takes its resource use from the reaped child (the simulator is still
// running and so not counted).
UpdateRun RunUpdate(const fs::path& bundle, const fs::path& portDir) {
    std::vector<std::string> args = {UPDATE_PATH, "--batch", "--dir", bundle.string()};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("COMPORT_DIR=", 0) != 0)
            env.push_back(*e);
    env.push_back("COMPORT_DIR=" + portDir.string());
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // UPDATE_BENCH_LOG names a file for Update's output when a run needs a look.
    const char* log = std::getenv("UPDATE_BENCH_LOG");
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log != nullptr ? log : "/dev/null",
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    UpdateRun run;
    pid_t pid = -1;
    auto start = std::chrono::steady_clock::now();
    int rc = posix_spawn(&pid, UPDATE_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    run.CpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
    run.PeakKilobytes = usage.ru_maxrss;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct DataPhase {
    long StartMs = -1, EndMs = -1;
    std::size_t Bytes = 0;
    double FloorSeconds = 0;
};

// The data phase: from the first frame at 38400 bit/s to the loader's last reply before the load
// PC that starts the new firmware. Every byte that crossed the line in it, either way, counts for
// the floor.
DataPhase MeasureDataPhase(const std::vector<e2e::TranscriptEntry>& entries) {
    DataPhase phase;
    bool fast = false;
    for (const auto& entry : entries) {
        if (entry.direction == "EV" && entry.bytes.find("listening at 38400") != std::string::npos) {
            fast = true;
            continue;
        }
        if (entry.direction == "EV" && entry.bytes.find("load PC") != std::string::npos && fast)
            break;
        if (!fast || (entry.direction != "RX" && entry.direction != "TX"))
            continue;
        if (phase.StartMs < 0)
            phase.StartMs = entry.ms;
        phase.EndMs = entry.ms;
        phase.Bytes += entry.bytes.size();
    }
    phase.FloorSeconds = static_cast<double>(phase.Bytes) * LoaderBitsPerByte / 38400.0;
    return phase;
}

} // namespace

int main() {
    e2e::TestBed bed;
    fs::path bundle = bed.Root() / "bundle";
    WriteBundle(bundle);
    bed.StartSim({.com = 1,
                  .profileJson = R"({"deviceNumber": "20361.000", "softwareVersion": "1.10", "loader": "rom",
                                     "chipId": "0xF149", "versionAfterRestart": "1.20"})",
                  .args = {"--pace"}});
    UpdateRun run = RunUpdate(bundle, bed.PortDir());
    e2e::SimResult sim = bed.StopSim(1);

    auto image = e2e::ParseTiTxt(e2e::ReadFile(bundle / "METER.TXT"));
    auto flash = e2e::ParseTiTxt(e2e::ReadFile(sim.flashDump));
    std::size_t differences = 0;
    for (const auto& [address, value] : image) {
        auto found = flash.find(address);
        if ((found == flash.end() ? 0xFF : found->second) != value)
            ++differences;
    }
    DataPhase phase = MeasureDataPhase(e2e::ReadTranscript(sim.transcript));
    double phaseSeconds = (phase.EndMs - phase.StartMs) / 1000.0;

    std::printf("update of a 48 KB image, old ROM loader, paced line\n");
    std::printf("  exit code                 %d (flash %s the image, %zu bytes differ)\n", run.ExitCode,
                differences == 0 ? "equals" : "differs from", differences);
    std::printf("  total time                %.2f s\n", run.WallSeconds);
    std::printf("  data phase at 38400 bit/s %.2f s for %zu bytes; line-rate floor %.2f s; ratio %.3f "
                "(goal below 1.3)\n",
                phaseSeconds, phase.Bytes, phase.FloorSeconds,
                phase.FloorSeconds > 0 ? phaseSeconds / phase.FloorSeconds : 0.0);
    std::printf("  CPU time of Update        %.3f s = %.2f %% of wall time (goal below 2 %%)\n",
                run.CpuSeconds, run.WallSeconds > 0 ? 100.0 * run.CpuSeconds / run.WallSeconds : 0.0);
    std::printf("  peak memory of Update     %.1f MB (goal below 20 MB)\n", run.PeakKilobytes / 1024.0);
    return 0;
}
