// Measures the simulator's line pacing: how long a 10 kB reply and a 10 kB command take against the
// time the bits need on the line at 9600 and 115200 bit/s (10 bits a byte), and the simulator's CPU
// time for the run. Prints the figures; never fails.
#include "tests/e2e/E2eHarness.h"
#include "tests/sim/LineClient.h"

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr std::size_t kSize = 10 * 1024;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Report(const char* what, unsigned baud, std::size_t bytes, double measured) {
    const double lineTime = bytes * 10.0 / baud;
    std::printf("%-26s %7u bit/s  %6zu bytes  line %8.3f s  measured %8.3f s  %+6.2f %%\n", what, baud, bytes,
                lineTime, measured, (measured / lineTime - 1.0) * 100.0);
}

void Measure(unsigned baud) {
    e2e::TestBed bed;
    const std::string text(kSize, 'x');
    bed.StartSim({.com = 1,
                  .profileJson = R"({"baud": )" + std::to_string(baud) + R"(, "replies": {"A.7000": [")" +
                                 text + R"("]}})",
                  .args = {"--pace"}});
    const double cpuBefore = ChildCpuSeconds();
    double wall = 0;
    {
        simtest::LineClient line((bed.PortDir() / "com1").string(), baud);
        const std::string command = "A.7000\r\n";
        auto start = std::chrono::steady_clock::now();
        const std::string reply = line.Ask(command, 1, 60000);
        double measured = Seconds(start);
        wall += measured;
        Report(reply.size() == kSize + 2 ? "reply, 10 kB" : "reply INCOMPLETE", baud,
               command.size() + reply.size(), measured);

        // A long command: it counts as arrived only after its line time, then the "?" comes back.
        const std::string longCommand = "A.7001#" + std::string(kSize - 9, 'y') + "\r\n";
        start = std::chrono::steady_clock::now();
        const std::string refusal = line.Ask(longCommand, 1, 60000);
        measured = Seconds(start);
        wall += measured;
        Report(refusal == "?\r\n" ? "command, 10 kB" : "command UNANSWERED", baud, longCommand.size() + 3,
               measured);
    }
    bed.StopSim(1);
    std::printf("%-26s %7u bit/s  simulator CPU %.3f s for %.3f s of line traffic (%.2f %%)\n", "cpu", baud,
                ChildCpuSeconds() - cpuBefore, wall, (ChildCpuSeconds() - cpuBefore) / wall * 100.0);
}

} // namespace

int main() {
    for (unsigned baud : {9600u, 115200u}) {
        Measure(baud);
    }
    return 0;
}
