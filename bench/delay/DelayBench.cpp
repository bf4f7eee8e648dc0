// CPU use of the delay component during a two-second wait on the plain message loop.
//
// While the wait processes messages, a timer fires every 50 ms and another thread posts a message
// every 20 ms (like serial notifications), so the wait must wake for them and go back to sleep.
// The figures show CPU time against wall time, for the whole process and for the waiting thread
// alone; the goal for the wait is below 1 %.
#include "platform/PlainMessageLoop.h"
#include "platform/TimerComponent.h"
#include "support/Delay.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <time.h>

namespace {

// CPU time of the calling thread only (the poster thread is the benchmark's, not the wait's).
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

struct Figures {
    double wallMs;
    double cpuMs;
    double waitingThreadCpuMs;
    int timerFires;
    int messages;
};

Figures MeasureWait(std::int32_t ms, bool processMessages) {
    platform::PlainMessageLoop loop;
    TDelay wait(&loop);
    wait.SetEnable(true);
    wait.SetDividend(1);

    int messages = 0;
    auto target = loop.RegisterTarget([&](const platform::Message&) { ++messages; });
    platform::TTimer timer(&loop);
    int timerFires = 0;
    timer.OnTimer = [&](platform::TTimer&) { ++timerFires; };
    timer.SetInterval(50);
    timer.SetEnabled(true);

    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            loop.Post(target, {0x87D0, 1, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    std::clock_t cpuStart = std::clock();
    double threadStart = ThreadCpuMs();
    auto wallStart = std::chrono::steady_clock::now();
    wait.DelayTime(ms, processMessages);
    auto wallEnd = std::chrono::steady_clock::now();
    std::clock_t cpuEnd = std::clock();
    double threadEnd = ThreadCpuMs();

    stop = true;
    poster.join();
    timer.SetEnabled(false);
    return {std::chrono::duration<double, std::milli>(wallEnd - wallStart).count(),
            1000.0 * static_cast<double>(cpuEnd - cpuStart) / CLOCKS_PER_SEC, threadEnd - threadStart,
            timerFires, messages};
}

void Print(const char* name, const Figures& f) {
    std::printf(
        "%-24s wall %7.1f ms | process cpu %6.2f ms (%5.3f %%) | waiting thread cpu %6.2f ms (%5.3f %%) | "
        "timer fires %2d, messages %3d\n",
        name, f.wallMs, f.cpuMs, 100.0 * f.cpuMs / f.wallMs, f.waitingThreadCpuMs,
        100.0 * f.waitingThreadCpuMs / f.wallMs, f.timerFires, f.messages);
}

} // namespace

int main() {
    Print("DelayTime(2000, true)", MeasureWait(2000, true));
    Print("DelayTime(2000, false)", MeasureWait(2000, false));
    return 0;
}
