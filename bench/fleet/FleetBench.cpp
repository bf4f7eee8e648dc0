// Four simulated MSP430 meters updated at once by `Update --fleet`, every simulator pacing its
// bytes at the line's bit rate (the loaders run at 38400 bit/s), against the slowest of the single
// updates alone.
//
// Prints each single update's wall time, the fleet's wall time and its ratio to the slowest single
// update (goal within 1.1x: the runs truly overlap), and the CPU time of all Update processes
// against their wall time. Figures only; a slow machine fails nothing.
#include "tests/e2e/E2eHarness.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t ImageBytes = 16 * 1024;

std::string Image(const char* version, std::uint32_t versionAddress, std::uint32_t codeAddress) {
    std::vector<std::uint8_t> code(ImageBytes);
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
    std::vector<std::uint8_t> vectors(32, 0xFF);
    vectors[30] = static_cast<std::uint8_t>(codeAddress & 0xFF);
    vectors[31] = static_cast<std::uint8_t>(codeAddress >> 8);
    std::vector<std::uint8_t> text(version, version + 4);
    text.resize(8, 0);
    return e2e::WriteTiTxt({{versionAddress, text}, {codeAddress, code}, {0xFFE0, vectors}});
}

void WriteBundle(const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / "Update.ini", std::ios::binary) << "Language=0\r\nVersion=1.0\r\nBaud=3\r\n";
    auto entry = [](const char* number, const char* file, const char* marker, const char* processor) {
        return std::string("DevStartCmd=2\r\nDeviceNrDef=") + number + "\r\nDeviceNr=" + number +
               "\r\nDeviceName=Meter\r\nProgFile1=\r\nProgFile2=" + file +
               "\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=" + marker +
               "\r\nSWKenn3=\r\nBootLoadKenn=\r\nFlashErase1=\r\nFlashErase2=\r\nFlashErase3=\r\n" +
               "ProgDefFile=\r\nProzTyp=" + processor + "\r\n\r\n";
    };
    std::ofstream(dir / "ProgDevice.ini", std::ios::binary)
        << entry("20361", "meter.txt", "@1000", "F149") << entry("20480", "m54.txt", "@5C00", "5438")
        << "StarttextD=Start\r\nStarttextE=Start\r\nAbbruchtextD=Abbruch\r\nAbbruchtextE=Abort\r\n";
    std::ofstream(dir / "METER.TXT", std::ios::binary) << Image("1.20", 0x1000, 0xB000);
    std::ofstream(dir / "M54.TXT", std::ios::binary) << Image("2.10", 0x5C00, 0x6000);
}

const char* const RomProfile = R"({"deviceNumber": "20361.000", "softwareVersion": "1.10", "loader": "rom",
    "chipId": "0xF149", "versionAfterRestart": "1.20", "serialNumber": "R)";
const char* const F54xxProfile =
    R"({"deviceNumber": "20480.000", "pcbNumber": "23774", "softwareVersion": "2.03",
    "loader": "54xx", "chipId": "0x5438", "versionAfterRestart": "2.10", "serialNumber": "F)";

std::string Profile(int com) {
    return std::string(com % 2 == 1 ? RomProfile : F54xxProfile) + std::to_string(com) + "\"}";
}

double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

struct Timed {
    int ExitCode = -1;
    double Wall = 0;
    double Cpu = 0;
};

// Runs Update to its end; the CPU time of it and everything it waited for (the fleet's children).
Timed Run(const e2e::TestBed& bed, std::vector<std::string> args) {
    double cpuBefore = ChildCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    e2e::RunResult run =
        e2e::RunProgram({.argv = args, .env = bed.Environment(), .workDir = bed.Root(), .timeoutMs = 600000});
    Timed timed;
    timed.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timed.Cpu = ChildCpuSeconds() - cpuBefore;
    timed.ExitCode = run.exitCode;
    return timed;
}

} // namespace

int main() {
    e2e::TestBed bed;
    fs::path bundle = bed.Root() / "bundle";
    WriteBundle(bundle);

    std::printf("fleet of four MSP430 meters (2 ROM loader, 2 F54xx loader), 16 KB images, paced lines\n");
    double slowest = 0;
    for (int com : {1, 2}) {
        bed.StartSim({.com = com, .profileJson = Profile(com), .args = {"--pace"}});
        Timed single =
            Run(bed, {UPDATE_PATH, "--batch", "--com", std::to_string(com), "--dir", bundle.string()});
        bed.StopSim(com);
        std::printf("  single update, %-12s exit %d, wall %.2f s, CPU %.3f s\n",
                    com == 1 ? "ROM loader" : "F54xx loader", single.ExitCode, single.Wall, single.Cpu);
        slowest = std::max(slowest, single.Wall);
    }

    for (int com = 1; com <= 4; ++com)
        bed.StartSim({.com = com, .profileJson = Profile(com), .args = {"--pace"}});
    Timed fleet = Run(bed, {UPDATE_PATH, "--fleet", "--com", "1-4", "--dir", bundle.string(), "--report-dir",
                            (bed.Root() / "reports").string()});
    bed.StopAll();
    std::printf("  fleet of four             exit %d, wall %.2f s = %.3f x the slowest single update "
                "(goal within 1.1)\n",
                fleet.ExitCode, fleet.Wall, slowest > 0 ? fleet.Wall / slowest : 0.0);
    std::printf("  CPU of all Update processes %.3f s = %.2f %% of the fleet's wall time\n", fleet.Cpu,
                fleet.Wall > 0 ? 100.0 * fleet.Cpu / fleet.Wall : 0.0);
    return 0;
}
