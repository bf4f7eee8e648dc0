// BLE link figures against the simulated BLE113 module with line pacing at 115200 bit/s:
// - the CPU time an idle, connected component uses over 10 s (goal: below 0.5 % of one core);
// - the round trip of a 200-byte application message (10 chunks out, the echo 10 chunks back)
//   against the line-rate floor of the bytes that have to cross the line one after the other.
// Prints its figures; never fails on a slow machine.
#include "ble/BlueTooth.h"
#include "tests/e2e/E2eHarness.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Link {
    std::mutex lock;
    std::condition_variable changed;
    bool ready = false;
    bool found = false;
    int reads = 0;
    ble::bd_addr peer{};
};

} // namespace

int main() {
    constexpr int Com = 9;
    e2e::TestBed bed;
    bed.StartSim({.com = Com,
                  .profileJson = R"({"loader": "ble113", "loaderBaud": 115200,
                                     "ble": {"peripherals": [{"name": "QevSensor", "address": "C0:FF:EE:00:00:01"}]}})",
                  .args = {"--pace"}});
    setenv("COMPORT_DIR", bed.PortDir().c_str(), 1);

    Link link;
    ble::TBlueTooth bt;
    bt.Fkt_BTScanResponse = [&](ble::TBlueTooth& b, const ble::ble_msg_gap_scan_response_evt_t* e) {
        std::lock_guard guard(link.lock);
        if (link.found)
            return;
        link.found = true;
        link.peer = e->sender;
        b.BTStopScan();
    };
    bt.Fkt_BTScanEnd = [&](ble::TBlueTooth& b) { b.BTConnect(link.peer); };
    bt.Fkt_BTAttReadReady = [&](ble::TBlueTooth&, const ble::ble_msg_attclient_procedure_completed_evt_t*) {
        std::lock_guard guard(link.lock);
        link.ready = true;
        link.changed.notify_all();
    };
    bt.Fkt_BTRead = [&](ble::TBlueTooth&, std::uint8_t, const std::uint8_t*, std::uint16_t) {
        std::lock_guard guard(link.lock);
        ++link.reads;
        link.changed.notify_all();
    };
    comport::V24ParameterTag line;
    line.Schnittstelle = static_cast<comport::ComTag>(Com - 1);
    line.Baudrate = comport::B115200;
    line.KeinString = true;
    bt.InitParameter(&line, false);
    if (!bt.BTStart(0)) {
        std::fprintf(stderr, "ble_bench: cannot open the simulated module\n");
        return 1;
    }
    bt.BTStartScan();
    {
        std::unique_lock lock(link.lock);
        if (!link.changed.wait_for(lock, std::chrono::seconds(10), [&] { return link.ready; })) {
            std::fprintf(stderr, "ble_bench: no link to the simulated module\n");
            return 1;
        }
    }

    const double cpuBefore = CpuSeconds();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    std::printf("idle connected component: %.4f s CPU in %.1f s = %.3f %% of one core (goal below 0.5 %%)\n",
                cpu, wall, 100.0 * cpu / wall);

    // 197 payload bytes + 3 header bytes = a 200-byte message: 10 chunks each way.
    std::vector<std::uint8_t> payload(197);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i);
    const std::uint8_t handle = bt.GetCurrentClient().DataHandle;
    std::vector<double> trips;
    for (int round = 0; round < 5; ++round) {
        const int before = link.reads;
        const auto start = Clock::now();
        bt.SendDataToBLE113(0x21, payload.data(), handle, static_cast<std::uint16_t>(payload.size()));
        std::unique_lock lock(link.lock);
        if (!link.changed.wait_for(lock, std::chrono::seconds(10), [&] { return link.reads > before; })) {
            std::fprintf(stderr, "ble_bench: no echo\n");
            return 1;
        }
        lock.unlock();
        trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        bt.WaitSendIdle(5000);
    }
    std::sort(trips.begin(), trips.end());
    // Each chunk waits for the previous one's completion: write (8 + 20 bytes), response (7),
    // procedure completed (9); then the echo comes as 10 attribute values (9 + 20 bytes each).
    const double bytes = 10.0 * (28 + 7 + 9) + 10.0 * (9 + 20);
    const double floorMs = bytes * 10.0 / 115200.0 * 1000.0;
    // The simulated module waits 5 ms (air time) before each procedure completion and report.
    const double airMs = 10 * 5.0 + 5.0;
    std::printf("200-byte message round trip at 115200 bit/s: median %.1f ms, best %.1f ms over %zu rounds\n",
                trips[trips.size() / 2], trips.front(), trips.size());
    std::printf(
        "  line-rate floor %.1f ms (%.0f bytes in series), plus %.0f ms of simulated air time = %.1f ms; "
        "median / floor = %.2f\n",
        floorMs, bytes, airMs, floorMs + airMs, trips[trips.size() / 2] / (floorMs + airMs));
    bt.BTDisConnect(bt.ConnectionHandle());
    return 0;
}
