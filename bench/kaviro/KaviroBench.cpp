// The PIC32 loader's whole automatic run (connect, erase, program with the read-back of every page,
// verify, run) of a full 512 KB image at 115200 bit/s into the simulated bootloader, the simulator
// pacing every byte at the line's bit rate.
//
// The form runs in this process on the real serial port component, so the bench can count what it
// does: the write calls per 512-byte row, the bytes on the line in both directions and from them
// the line-rate floor (10 bits a byte, the line being 8N1 and the exchange one request, one reply),
// and the CPU time of the process against its wall time. A second, shorter run writes every frame
// byte in its own call, as the loader's first platform did, for comparison.
//
// Goals: within 1.2x of the floor, one write call per frame, CPU below 1 % of wall time. The
// figures are printed, never judged: a slow machine does not fail a run.
//
//   kaviro_bench [KILOBYTES] [KILOBYTES_PER_BYTE_RUN]   (defaults 512 and 64; 0 skips a run)
#include "comport/ComPort.h"
#include "kaviro/ComPortLine.h"
#include "kaviro/KaviroForm.h"
#include "kaviro/views/KaviroConsoleView.h"
#include "platform/PlainMessageLoop.h"
#include "tests/e2e/E2eHarness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t Baud = 115200;
constexpr double BitsPerByte = 10.0;

std::string Record(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t count) {
    unsigned sum = static_cast<unsigned>(count) + (offset >> 8) + (offset & 0xFF) + type;
    char field[16];
    std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(count), offset, type);
    std::string line = field;
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(field, sizeof field, "%02X", data[i]);
        line += field;
        sum += data[i];
    }
    std::snprintf(field, sizeof field, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + field;
}

// A full image: every row holds data, so none goes out as a blank row and the read-back covers all.
void WriteImage(const fs::path& path, std::uint32_t size) {
    std::ofstream out(path, std::ios::binary);
    for (std::uint32_t segment = 0; segment < size; segment += 0x10000) {
        const std::uint8_t upper[2] = {0x1D, static_cast<std::uint8_t>(segment >> 16)};
        out << Record(0x04, 0, upper, 2);
        for (std::uint32_t offset = 0; offset < 0x10000 && segment + offset < size; offset += 16) {
            std::uint8_t data[16];
            for (std::uint32_t i = 0; i < 16; ++i) {
                const std::uint32_t at = segment + offset + i;
                data[i] = static_cast<std::uint8_t>(at * 131 + (at >> 9) * 7 + 1);
            }
            out << Record(0x00, static_cast<std::uint16_t>(offset), data, 16);
        }
    }
    out << ":00000001FF\r\n";
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void RunOnce(std::uint32_t kilobytes, bool perByteWrites) {
    const std::uint32_t size = kilobytes * 1024;
    e2e::TestBed bed;
    char profile[256];
    std::snprintf(profile, sizeof profile,
                  R"({"loader": "pic32", "startInLoader": true, "loaderBaud": %u, "pic32MemSize": %u,
                      "pic32EraseMs": 500})",
                  Baud, size);
    bed.StartSim({.com = 3, .profileJson = profile, .args = {"--pace"}});
    const fs::path image = bed.Root() / "APP.HEX";
    WriteImage(image, size);
    setenv("COMPORT_DIR", bed.PortDir().c_str(), 1);

    platform::PlainMessageLoop loop;
    platform::SetCurrentLoop(&loop);
    std::ostringstream out, err;
    kaviro::KaviroConsoleView view(out, err);
    comport::TComPort updateCom(&loop);
    kaviro::ComPortLine line(updateCom, loop);
    std::vector<std::int32_t> ports;
    for (int i = 0; i < updateCom.GetMaxV24Useable(); ++i)
        ports.push_back(updateCom.Get_UseableV24(i));

    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    int exitCode = 1;
    {
        kaviro::TKaviroForm form(kaviro::KaviroEnvironment{view, loop, line, ports, {}},
                                 {"-f" + image.string(), "-c3", "-b7", "-a"});
        form.PerByteWrites = perByteWrites;
        form.FormActivate();
        form.FormClose();
        exitCode = form.ExitCode;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    platform::SetCurrentLoop(nullptr);
    const e2e::SimResult sim = bed.StopSim(3);
    // Frames the loader received, from the simulator's own account of the requests.
    long frames = 0;
    for (const auto& entry : e2e::ReadTranscript(sim.transcript))
        for (const char* request :
             {"version", "erase", "program", "read 0x", "image end", "run", "request 0x"})
            if (entry.direction == "EV" && entry.bytes.rfind(request, 0) == 0)
                ++frames;

    const double lineBytes = static_cast<double>(line.BytesWritten() + line.BytesRead());
    const double floor = lineBytes * BitsPerByte / Baud;
    // Rows sent once each, plus the requests of version, erase, image end, run and the read-backs.
    const double rows = size / 512.0;
    std::printf("%s, %u KB at %u bit/s: exit code %d\n",
                perByteWrites ? "per-byte writes" : "whole-frame writes", kilobytes, Baud, exitCode);
    std::printf("  wall time        %8.1f s\n", wall);
    std::printf("  line-rate floor  %8.1f s  (%.0f bytes out, %.0f bytes in)  ratio %.3f  (goal <= 1.2)\n",
                floor, static_cast<double>(line.BytesWritten()), static_cast<double>(line.BytesRead()),
                wall / floor);
    std::printf(
        "  write calls      %8llu  for %ld frames and the baud probe: %.2f per frame; %.2f per 512-byte "
        "row (its program request and two read requests)\n",
        static_cast<unsigned long long>(line.WriteCalls()), frames,
        static_cast<double>(line.WriteCalls() - 1) / static_cast<double>(frames), line.WriteCalls() / rows);
    std::printf("  CPU time         %8.2f s  %.2f %% of wall time  (goal < 1 %%)\n", cpu, 100.0 * cpu / wall);
    if (exitCode != 0)
        std::printf("  output:\n%s\n", out.str().c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::uint32_t wholeFrameKb = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 512;
    const std::uint32_t perByteKb = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 64;
    if (wholeFrameKb > 0)
        RunOnce(wholeFrameKb, false);
    if (perByteKb > 0)
        RunOnce(perByteKb, true);
    return 0;
}
