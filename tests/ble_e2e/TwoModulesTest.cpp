// Two BLE components in one program, each on its own port and module, work side by side: each
// has its own receive thread and its own message table handlers.
#include "ble/BlueTooth.h"
#include "tests/e2e/E2eHarness.h"

#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Wires one TBlueTooth to the test. The first scan response records the peer and stops the scan,
// the scan end connects to it, the ready report sets ready, and each read appends the command and
// its data to received. The handlers run on the component's receive thread, so lock guards found,
// ready and received against the test thread.
struct Link {
    explicit Link(int com) {
        bt.Fkt_BTScanResponse = [this](ble::TBlueTooth& b, const ble::ble_msg_gap_scan_response_evt_t* e) {
            std::lock_guard guard(lock);
            // exchange sets found and returns its old value. Only the first response is taken; any
            // that arrive before the scan stops return here.
            if (std::exchange(found, true))
                return;
            peer = e->sender;
            b.BTStopScan();
        };
        bt.Fkt_BTScanEnd = [this](ble::TBlueTooth& b) { b.BTConnect(peer); };
        bt.Fkt_BTAttReadReady = [this](ble::TBlueTooth&,
                                       const ble::ble_msg_attclient_procedure_completed_evt_t*) {
            std::lock_guard guard(lock);
            ready = true;
            changed.notify_all();
        };
        bt.Fkt_BTRead = [this](ble::TBlueTooth&, std::uint8_t cmd, const std::uint8_t* data,
                               std::uint16_t n) {
            std::lock_guard guard(lock);
            received.push_back(cmd);
            received.insert(received.end(), data, data + n);
            changed.notify_all();
        };
        comport::V24ParameterTag line;
        // ComTag counts from zero, so COM11 is index 10.
        line.Schnittstelle = static_cast<comport::ComTag>(com - 1);
        line.Baudrate = comport::B115200;
        line.KeinString = true;
        bt.InitParameter(&line, false);
    }
    // Waits up to 10 s for pred under the lock. It returns false on time-out, which the callers
    // turn into a failed ASSERT.
    template <typename Pred> bool WaitFor(Pred pred) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), pred);
    }

    ble::TBlueTooth bt;
    std::mutex lock;
    std::condition_variable changed;
    bool found = false;
    bool ready = false;
    ble::bd_addr peer{};
    std::vector<std::uint8_t> received;
};

std::string Module(const std::string& address, const std::string& answer) {
    return R"({"loader": "ble113", "loaderBaud": 115200, "ble": {"peripherals": [{"name": "QevSensor", "address": ")" +
           address + R"("}], "answers": {"07": ")" + answer + R"("}}})";
}

// Both simulators must run and COMPORT_DIR must point at their ports before the Links are built,
// since InitParameter and BTStart look up COM11 and COM12.
TEST(BleTwoModules, TwoComponentsOnTwoPortsWorkSideBySide) {
    e2e::TestBed bed;
    bed.StartSim({.com = 11, .profileJson = Module("C0:FF:EE:00:00:01", "AAAA")});
    bed.StartSim({.com = 12, .profileJson = Module("C0:FF:EE:00:00:02", "BBBBBB")});
    setenv("COMPORT_DIR", bed.PortDir().c_str(), 1);
    Link first(11);
    Link second(12);
    ASSERT_TRUE(first.bt.BTStart(0));
    ASSERT_TRUE(second.bt.BTStart(0));
    EXPECT_NE(first.bt.ReceiveThreadId(), second.bt.ReceiveThreadId());
    first.bt.BTStartScan();
    second.bt.BTStartScan();
    ASSERT_TRUE(first.WaitFor([&] { return first.ready; }));
    ASSERT_TRUE(second.WaitFor([&] { return second.ready; }));
    // addr[0] is the least significant address byte, so it is the last byte of the profiled
    // address.
    EXPECT_EQ(first.peer.addr[0], 0x01);
    EXPECT_EQ(second.peer.addr[0], 0x02);

    const std::uint8_t payload[] = {0x10};
    ASSERT_TRUE(first.bt.SendDataToBLE113(0x07, payload, first.bt.GetCurrentClient().DataHandle, 1));
    ASSERT_TRUE(second.bt.SendDataToBLE113(0x07, payload, second.bt.GetCurrentClient().DataHandle, 1));
    ASSERT_TRUE(first.WaitFor([&] { return !first.received.empty(); }));
    ASSERT_TRUE(second.WaitFor([&] { return !second.received.empty(); }));
    // received holds the command 0x07 followed by the bytes of that module's answer, "AAAA" or
    // "BBBBBB".
    EXPECT_EQ(first.received, (std::vector<std::uint8_t>{0x07, 0xAA, 0xAA}));
    EXPECT_EQ(second.received, (std::vector<std::uint8_t>{0x07, 0xBB, 0xBB, 0xBB}));
    unsetenv("COMPORT_DIR");
}

} // namespace
