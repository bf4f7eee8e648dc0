// A 256 KB firmware image by XMODEM at 115200 bit/s into the simulator's image loader, the
// simulator pacing every byte at the line's bit rate.
//
// First `Update --batch` runs the whole update; then lrzsz's sx sends the same image (file, padding
// and trailer) to the same kind of paced loader. Both data phases are taken from the loader's
// transcript (first block received to EOT received), so they are measured alike, by the
// receiver. Prints Update's data phase against the line-rate floor of the bytes that crossed the
// line in it (goal within 1.1x), against sx's data phase (goal ratio at most 1.0), Update's CPU
// time against its wall time (goal below 1 %) and its peak memory. Figures only; never fails.
#include "tests/e2e/E2eHarness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t ImageBytes = 256 * 1024;
constexpr double BitRate = 115200.0;
constexpr double BitsPerByte = 11.0;              // 8N2
constexpr const char* SenderPath = "/usr/bin/sx"; // Debian package lrzsz

struct Measured {
    int ExitCode = -1;
    double WallSeconds = 0;
    double CpuSeconds = 0;
    long PeakKilobytes = 0;
};

// Runs a program to its end and takes its own resource use from wait4. lineFd, when not -1,
// becomes its standard input and output.
Measured Run(const std::vector<std::string>& args, const std::string& portDir, int lineFd) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("COMPORT_DIR=", 0) != 0)
            env.push_back(*e);
    env.push_back("COMPORT_DIR=" + portDir);
    std::vector<std::string> argCopy = args;
    std::vector<char*> argv, envp;
    for (auto& a : argCopy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (lineFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, lineFd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, lineFd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    Measured run;
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.CpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
    run.PeakKilobytes = usage.ru_maxrss;
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct DataPhase {
    double Seconds = 0;
    std::size_t Bytes = 0; // both ways
    int Blocks = 0;
    double FloorSeconds() const { return static_cast<double>(Bytes) * BitsPerByte / BitRate; }
};

// From the first block the loader received to the EOT it received; every byte that crossed the line
// in between, either way, counts for the floor.
DataPhase MeasureDataPhase(const fs::path& transcript) {
    DataPhase phase;
    long first = -1, last = -1;
    for (const auto& entry : e2e::ReadTranscript(transcript)) {
        const bool block = entry.direction == "RX" && entry.bytes.size() == 133 && entry.bytes[0] == '\x01';
        if (first < 0 && !block)
            continue;
        if (first < 0)
            first = entry.ms;
        if (entry.direction == "RX" || entry.direction == "TX")
            phase.Bytes += entry.bytes.size();
        phase.Blocks += block ? 1 : 0;
        if (entry.direction == "RX" && entry.bytes == "\x04") {
            last = entry.ms;
            break;
        }
    }
    phase.Seconds = first >= 0 && last >= 0 ? (last - first) / 1000.0 : 0.0;
    return phase;
}

std::string Firmware() {
    std::string file(ImageBytes - 16, '\0');
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 29 + (i >> 11));
    return file + "FWVER1.20" + std::string(7, '\0');
}

void WriteBundle(const fs::path& bundle, const std::string& firmware) {
    fs::create_directories(bundle);
    std::ofstream(bundle / "Update.ini", std::ios::binary) << "Language=0\r\nVersion=1.0\r\nBaud=3\r\n";
    std::ofstream(bundle / "ProgDevice.ini", std::ios::binary)
        << "DevStartCmd=0\r\nDeviceNrDef=20700\r\nDeviceNr=20700\r\nDeviceName=Messgerät\r\nProgFile1=\r\n"
           "ProgFile2=meter.bin\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=FWVER\r\nSWKenn3=\r\nProzTyp=0\r\n\r\n"
           "StarttextD=Start\r\nStarttextE=Start\r\nAbbruchtextD=Abbruch\r\nAbbruchtextE=Abort\r\n";
    std::ofstream(bundle / "METER.BIN", std::ios::binary) << firmware;
}

// The loader's image of the firmware, kept by the simulator after Update's run: sx sends exactly it.
Measured RunSender(e2e::TestBed& bed, int com, const fs::path& image) {
    const fs::path device = bed.PortDir() / ("com" + std::to_string(com));
    const int line = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (line < 0)
        return {};
    termios settings{};
    tcgetattr(line, &settings);
    cfmakeraw(&settings);
    settings.c_cflag |= CSTOPB;
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    tcsetattr(line, TCSANOW, &settings);
    // The loader's upload command; its 'C' waits on the line for sx.
    (void)write(line, "u", 1);
    Measured run = Run({SenderPath, "-b", image.string()}, bed.PortDir().string(), line);
    close(line);
    return run;
}

} // namespace

int main() {
    e2e::TestBed bed;
    const fs::path bundle = bed.Root() / "bundle";
    const std::string firmware = Firmware();
    WriteBundle(bundle, firmware);
    const std::string profile =
        R"({"deviceNumber": "20700.000", "softwareVersion": "1.10", "versionAfterRestart": "1.20",
            "loader": "xmodem", "xmodemLoaderVersion": "1.06"})";
    bed.StartSim({.com = 1, .profileJson = profile, .args = {"--pace"}});
    const Measured update = Run({UPDATE_PATH, "--batch", "--dir", bundle.string(), "--wait-dividend", "10"},
                                bed.PortDir().string(), -1);
    const e2e::SimResult sim = bed.StopSim(1);
    const DataPhase ours = MeasureDataPhase(sim.transcript);
    const fs::path image = sim.downloadDir / "xmodem-image.bin";

    std::printf("XMODEM update of a %zu KB image at 115200 bit/s, paced line\n", firmware.size() / 1024);
    std::printf("  Update exit code            %d, total %.2f s\n", update.ExitCode, update.WallSeconds);
    std::printf("  data phase                  %.2f s for %d blocks, %zu bytes both ways\n", ours.Seconds,
                ours.Blocks, ours.Bytes);
    std::printf("  line-rate floor             %.2f s; ratio %.3f (goal within 1.1)\n", ours.FloorSeconds(),
                ours.FloorSeconds() > 0 ? ours.Seconds / ours.FloorSeconds() : 0.0);
    std::printf("  CPU time of Update          %.3f s = %.2f %% of wall time (goal below 1 %%)\n",
                update.CpuSeconds,
                update.WallSeconds > 0 ? 100.0 * update.CpuSeconds / update.WallSeconds : 0.0);
    std::printf("  peak memory of Update       %.1f MB\n", update.PeakKilobytes / 1024.0);

    if (!fs::exists(SenderPath) || !fs::exists(image)) {
        std::printf("  sx comparison               skipped (%s)\n",
                    fs::exists(SenderPath) ? "no image was received" : "lrzsz is not installed");
        return 0;
    }
    const fs::path imageCopy = bed.Root() / "image.bin";
    fs::copy_file(image, imageCopy, fs::copy_options::overwrite_existing);
    bed.StartSim({.com = 2,
                  .profileJson = R"({"loader": "xmodem", "startInLoader": true, "loaderBaud": 115200})",
                  .args = {"--pace"}});
    const Measured sender = RunSender(bed, 2, imageCopy);
    const e2e::SimResult sxSim = bed.StopSim(2);
    const DataPhase theirs = MeasureDataPhase(sxSim.transcript);
    const bool same = fs::exists(sxSim.downloadDir / "xmodem-image.bin") &&
                      e2e::ReadFile(sxSim.downloadDir / "xmodem-image.bin") == e2e::ReadFile(imageCopy);
    std::printf("  sx (lrzsz) exit code        %d, total %.2f s, image %s\n", sender.ExitCode,
                sender.WallSeconds, same ? "received whole" : "NOT received whole");
    std::printf("  sx data phase               %.2f s for %d blocks; Update/sx %.3f (goal at most 1.0)\n",
                theirs.Seconds, theirs.Blocks, theirs.Seconds > 0 ? ours.Seconds / theirs.Seconds : 0.0);
    std::printf("  CPU time of sx              %.3f s = %.2f %% of its wall time\n", sender.CpuSeconds,
                sender.WallSeconds > 0 ? 100.0 * sender.CpuSeconds / sender.WallSeconds : 0.0);
    return 0;
}
