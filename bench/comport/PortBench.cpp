// What ten open ports cost while the instruments are silent, and how fast one moves data.
//
// Opens ten pseudo-terminal ports with the component's normal timing, leaves them idle for three
// seconds and prints the process's CPU time against the wall time (goal: below 1 %). Then moves
// 1 MB through one port in each direction at full speed through Write and Read and prints the
// rates (goal: above 5 MB/s). Prints figures only; it never fails on a slow machine.
#include "PtyHarness.h"

#include "comport/ComPort.h"
#include "platform/PlainMessageLoop.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace comport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int PortCount = 10;
constexpr std::size_t Megabyte = 1024 * 1024;
constexpr auto IdleTime = std::chrono::seconds(3);

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double WriteRate(TComPort& port, const comporttest::PtyLine& line) {
    std::thread instrument([&] { line.Receive(Megabyte); });
    std::vector<char> block(V24_TxBufferSize, 'w');
    auto start = Clock::now();
    std::size_t sent = 0;
    while (sent < Megabyte) {
        int n = port.Write(block.data(), static_cast<int>(std::min(block.size(), Megabyte - sent)), false);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    instrument.join();
    return static_cast<double>(sent) / Megabyte / SecondsSince(start);
}

double ReadRate(TComPort& port, const comporttest::PtyLine& line) {
    std::vector<std::uint8_t> data(Megabyte, 'r');
    std::thread instrument([&] { line.Send(data); });
    std::vector<char> buffer(V24_TxBufferSize + 1);
    auto start = Clock::now();
    std::size_t received = 0;
    while (received < Megabyte) {
        int n = port.Read(buffer.data(), V24_TxBufferSize);
        if (n <= 0)
            break;
        received += static_cast<std::size_t>(n);
    }
    double seconds = SecondsSince(start);
    instrument.join();
    return static_cast<double>(received) / Megabyte / seconds;
}

} // namespace

int main() {
    comporttest::TempPortDir dir;
    std::vector<std::unique_ptr<comporttest::PtyLine>> lines;
    for (int com = 1; com <= PortCount; ++com)
        lines.push_back(std::make_unique<comporttest::PtyLine>(dir, com));

    platform::PlainMessageLoop loop;
    platform::TargetHandle form = loop.RegisterTarget([](const platform::Message&) {});
    std::vector<std::unique_ptr<TComPort>> ports;
    for (int index = 0; index < PortCount; ++index) {
        auto port = std::make_unique<TComPort>(&loop);
        port->V24().SetRXTimeOut(1000);
        port->V24().SetTXTimeOut(10000);
        if (port->Open(form, 0, index, true) == INVALID_HANDLE_VALUE) {
            std::printf("cannot open COM%d\n", index + 1);
            return 0;
        }
        ports.push_back(std::move(port));
    }

    double cpuBefore = CpuSeconds();
    auto idleStart = Clock::now();
    std::this_thread::sleep_for(IdleTime);
    double idleCpu = CpuSeconds() - cpuBefore;
    double idleWall = SecondsSince(idleStart);
    std::printf("idle: %d open ports, %.3f s CPU in %.3f s wall = %.3f %% (goal below 1 %%)\n", PortCount,
                idleCpu, idleWall, 100.0 * idleCpu / idleWall);

    double writeRate = WriteRate(*ports[0], *lines[0]);
    double readRate = ReadRate(*ports[0], *lines[0]);
    std::printf("Write: 1 MB at %.1f MB/s (goal above 5 MB/s)\n", writeRate);
    std::printf("Read:  1 MB at %.1f MB/s (goal above 5 MB/s)\n", readRate);
    loop.ProcessMessages();
    return 0;
}
