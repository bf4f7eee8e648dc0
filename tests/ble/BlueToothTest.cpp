// The central component: event properties bound to their _weak methods, the scan start, the
// settings and their stored order, where events are delivered, the event thread, a failed start,
// and the settings file of the link's secrets.
#include "GattProbe.h"

#include "platform/PlainMessageLoop.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

namespace {

using namespace ble;
using namespace bletest;

// Counts what reaches the _weak methods while no property is assigned.
class WeakProbe : public Probe {
public:
    // Names of the _weak methods in the order they ran, compared as a whole against the expected
    // sequence.
    std::vector<std::string> calls;
    // Each override only appends a fixed tag, so the list shows which fallback each fed event
    // reached and in what order.
    void BTScanResponse_weak(TBlueTooth&, const ble_msg_gap_scan_response_evt_t*) override {
        calls.push_back("scan");
    }
    void BTScanResponseBreak_weak(TBlueTooth&, const ble_msg_gap_scan_response_evt_t*) override {
        calls.push_back("break");
    }
    void BTConnect_weak(TBlueTooth&, const ble_msg_connection_status_evt_t*) override {
        calls.push_back("connect");
    }
    void BTConnectTimeOut_weak(TBlueTooth&, std::uint16_t) override { calls.push_back("timeout"); }
    void BTConnectError_weak(TBlueTooth&, std::uint16_t) override { calls.push_back("error"); }
    void BTDisConnect_weak(TBlueTooth&, const ble_msg_connection_disconnected_evt_t*) override {
        calls.push_back("disconnect");
    }
    void BTAttReadReady_weak(TBlueTooth&, const ble_msg_attclient_procedure_completed_evt_t*) override {
        calls.push_back("ready");
    }
    void BTRead_weak(TBlueTooth&, std::uint8_t, const std::uint8_t*, std::uint16_t) override {
        calls.push_back("read");
    }
    void BTProtokolError_weak(TBlueTooth&, std::uint16_t) override { calls.push_back("protocol"); }
    void BTScanEnd_weak(TBlueTooth&) override { calls.push_back("scanend"); }
    void BTConnectReturn_weak(TBlueTooth&, std::uint16_t) override { calls.push_back("return"); }
    void BTRemoteAddr_weak(TBlueTooth&, const bd_addr*) override { calls.push_back("address"); }
};

// One pass through everything the module can report.
void WholeCycle(Probe& probe) {
    // With decision 2, responses pass through the search-prefix filter, so with the default prefix
    // "Qev" the "QevSensor" response is reported and "Other" is rejected, which gives "scan" then
    // "break" in the expected list.
    probe.responseDecision = 2;
    probe.BTStartScan();
    // This reply produces the "address" entry, the first one the expected list holds.
    probe.Feed(35, {1, 2, 3, 4, 5, 6});
    // Message 19 raises no event itself; the filter tests show that scan responses are only
    // evaluated after it has arrived.
    probe.Feed(19, {0, 0});
    probe.Feed(4, NamedResponse("QevSensor"));
    probe.Feed(4, NamedResponse("Other"));
    // Message 18 gives "scanend" and message 20 "return" in the expected list.
    probe.Feed(18, {0, 0});
    probe.Feed(20, {0, 0, 0});
    // The shared Connect helper accounts for both "connect" and "ready".
    Connect(probe);
    probe.Feed(8, AttributeValue({0x01, 0x04, 0x00, 0x55}));
    // The two bytes form 0x0185, low byte first, which is reported as a protocol error.
    probe.Feed(12, {0x85, 0x01});
    // Reason 0x0208 adds a time-out before its disconnection and 0x023E an error before its own,
    // so there are two "disconnect" entries.
    probe.Feed(10, Disconnected(0x0208));
    probe.Feed(10, Disconnected(0x023E));
}

TEST(BlueTooth, WithNoEventAssignedOnlyTheWeakMethodsRun) {
    WeakProbe probe;
    WholeCycle(probe);
    // Each fed event reaches exactly one _weak method, so the list mirrors WholeCycle step by
    // step.
    EXPECT_EQ(probe.calls,
              (std::vector<std::string>{"address", "scan", "break", "scanend", "return", "connect", "ready",
                                        "read", "protocol", "timeout", "disconnect", "error", "disconnect"}));
}

TEST(BlueTooth, AnAssignedPropertyTakesTheEventAndAnEmptyOneGivesItBack) {
    WeakProbe probe;
    int read = 0;
    // The property receives the component itself as the sender.
    probe.Fkt_BTRead = [&](TBlueTooth& sender, std::uint8_t, const std::uint8_t*, std::uint16_t) {
        EXPECT_EQ(&sender, &probe);
        ++read;
    };
    probe.Feed(8, AttributeValue({0x01, 0x03, 0x00}));
    EXPECT_EQ(read, 1);
    // An assigned property replaces the _weak method rather than running alongside it.
    EXPECT_TRUE(probe.calls.empty());
    // Clearing the property hands the next event back to the fallback.
    probe.Fkt_BTRead = nullptr;
    probe.Feed(8, AttributeValue({0x01, 0x03, 0x00}));
    EXPECT_EQ(read, 1);
    EXPECT_EQ(probe.calls, std::vector<std::string>{"read"});
}

TEST(BlueTooth, TheFirstScanStartAsksForTheAddressOnceLaterOnesScanAtOnce) {
    Probe probe;
    std::vector<std::string> order;
    probe.Fkt_BTRemoteAddr = [&](TBlueTooth&, const bd_addr* a) {
        EXPECT_EQ(a->addr[0], 0x22);
        order.push_back("address");
    };
    probe.Fkt_BTScanResponse = [&](TBlueTooth&, const ble_msg_gap_scan_response_evt_t*) {
        order.push_back("scan");
    };
    // With decision 1, the named response fed below is expected to be reported as a scan, without
    // a break.
    probe.responseDecision = 1;

    // The first start only asks for the local address; the scan command itself waits for the
    // address reply.
    probe.BTStartScan();
    EXPECT_TRUE(probe.AddressRequested());
    EXPECT_EQ(probe.Last(), (Bytes{0x00, 0x00, 0x00, 0x02}));
    probe.Feed(35, {0x22, 0x11, 0x5E, 0x80, 0x07, 0x00});
    // The address reply is what sends the actual scan command (6, 7).
    EXPECT_EQ(probe.LastCommand(), (std::pair{6, 7}));
    probe.Feed(19, {0, 0});
    probe.Feed(4, NamedResponse("QevSensor"));

    // 0x0320 is 800, which the next packet carries as 0x20, 0x03, low byte first, followed by the
    // unchanged default window of 100 as 0x64, 0x00.
    probe.BlueToothParam.SetScan_interval(0x0320);
    // A later start skips the address request and scans at once, using the settings as they stand
    // at this moment.
    probe.BTStartScan();
    EXPECT_EQ(probe.Last(), (Bytes{0x00, 0x05, 0x06, 0x07, 0x20, 0x03, 0x64, 0x00, 0x01}));
    // Only one "scan" is recorded, because no response is fed after the second start.
    EXPECT_EQ(order, (std::vector<std::string>{"address", "scan"}));
}

TEST(BlueTooth, ConnectTakesTheConnectionSettingsOfTheMoment) {
    Probe probe;
    const bd_addr peer{{1, 2, 3, 4, 5, 6}};
    probe.BTConnect(peer);
    // Byte 15 carries the low byte of the default connection timeout of 101.
    EXPECT_EQ(probe.Last()[15], 101);
    // The settings are read on each connect call, so the new timeout appears in the very next
    // packet.
    probe.BlueToothParam.SetConn_timeout(300);
    probe.BTConnect(peer);
    const Bytes& p = probe.Last();
    EXPECT_EQ(p.size(), 19u);
    // 300 is 0x012C, which splits into 0x2C at byte 15 and 0x01 at byte 16.
    EXPECT_EQ(p[15] | p[16] << 8, 300);
    probe.BTStopScan();
    EXPECT_EQ(probe.Last(), (Bytes{0x00, 0x00, 0x06, 0x04}));
    // The handle passed in, 3, ends the disconnect packet.
    probe.BTDisConnect(3);
    EXPECT_EQ(probe.Last(), (Bytes{0x00, 0x01, 0x03, 0x00, 0x03}));
}

TEST(BlueToothParam, DefaultsStoredOrderAndRoundTrip) {
    TBlueToothParam param;
    // Store writes every key as key=value text in this fixed order, and the defaults are the ones
    // the other tests rely on, such as interval 200 and window 100.
    EXPECT_EQ(param.Store(), (std::vector<std::string>{
                                 "Gattname=0", "Gap_discover_mode=1", "Scan_interval=200", "Scan_window=100",
                                 "Scan_active=1", "Conn_interval_min=6", "Conn_interval_max=400",
                                 "Conn_timeout=101", "ScanSearchstr=Qev", "ScanTyp=0"}));
    TBlueToothParam other;
    other.SetScan_window(50);
    other.SetScanSearchstr("Sensor");
    other.SetScanTyp(scanQevDevice);
    // Loading one instance's Store output into another reproduces that output exactly.
    ASSERT_TRUE(param.Load(other.Store()));
    EXPECT_EQ(param.Store(), other.Store());
    // This set holds an interval above 16 bits, a mode of 3 and an unknown key, and Load reports
    // failure; the checks that follow see the values loaded before it.
    EXPECT_FALSE(param.Load({"Scan_interval=70000", "Gap_discover_mode=3", "Nonsense=1"}));
    EXPECT_EQ(param.Scan_interval(), 200);
    EXPECT_EQ(param.Gap_discover_mode(), gap_discover_generic);
}

TEST(BlueToothParam, TheSearchTextIsKeptInFortyCharacters) {
    TBlueToothParam param;
    // The full text is kept as given, while Values copies at most 39 characters plus the
    // terminating zero into its 40-character buffer.
    param.SetScanSearchstr(std::string(60, 'x'));
    const TBTParamValues v = param.Values();
    EXPECT_EQ(std::string(v.ScanSearch.data()), std::string(39, 'x'));
    EXPECT_EQ(param.ScanSearchstr().size(), 60u);
    // An empty text leaves the buffer starting with its terminating zero.
    param.SetScanSearchstr("");
    EXPECT_EQ(param.Values().ScanSearch[0], '\0');
}

TEST(BlueTooth, EventsGoToTheLoopTheApplicationNames) {
    platform::PlainMessageLoop loop;
    Probe probe;
    // Once a loop is named, events raised on any thread are queued to that loop instead of being
    // called directly.
    probe.DeliverEventsTo(&loop);
    std::thread::id raisedOn;
    int reads = 0;
    probe.Fkt_BTRead = [&](TBlueTooth&, std::uint8_t cmd, const std::uint8_t* data, std::uint16_t n) {
        raisedOn = std::this_thread::get_id();
        EXPECT_EQ(cmd, 0x01);
        EXPECT_EQ(Bytes(data, data + n), (Bytes{0x55, 0x66}));
        ++reads;
    };
    // Raised on another thread, as the receive thread does.
    std::thread([&] { probe.Feed(8, AttributeValue({0x01, 0x05, 0x00, 0x55, 0x66})); }).join();
    // Nothing has run yet, even after the feeding thread has joined, because delivery waits for
    // the loop.
    EXPECT_EQ(reads, 0);
    loop.ProcessMessages();
    EXPECT_EQ(reads, 1);
    // The handler runs on the thread that processed the loop, not on the one that raised the
    // event.
    EXPECT_EQ(raisedOn, std::this_thread::get_id());
}

TEST(BlueTooth, AFailedStartIsReportedAndStartsNoThread) {
    // A directory per process keeps parallel runs apart; COMPORT_DIR points the port lookup at
    // this empty directory, and the start is expected to fail.
    const auto dir = std::filesystem::temp_directory_path() / ("ble-noport-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("COMPORT_DIR", dir.c_str(), 1);
    Probe probe;
    std::string box;
    probe.SetMessageBox([&](const std::string& text, const std::string&) { box = text; });
    comport::V24ParameterTag line;
    // The message is expected to name this port COM42, one above its value of 41.
    line.Schnittstelle = static_cast<comport::ComTag>(41);
    probe.InitParameter(&line, false);
    EXPECT_FALSE(probe.BTStart(0));
    EXPECT_NE(box.find("COM42"), std::string::npos);
    // A failed start leaves both thread ids at their default value, so neither thread exists.
    EXPECT_EQ(probe.ReceiveThreadId(), std::thread::id());
    EXPECT_EQ(probe.EventThreadId(), std::thread::id());
    unsetenv("COMPORT_DIR");
    std::filesystem::remove_all(dir);
}

TEST(BTEventThread, HandsPostedMessagesToTheHandlerInOrderOnItsOwnThread) {
    std::promise<void> done;
    std::vector<std::uint32_t> seen;
    std::thread::id ranOn;
    TBTEvent_Thread thread([&](const platform::Message& m) {
        ranOn = std::this_thread::get_id();
        seen.push_back(m.Msg);
        if (seen.size() == 3)
            done.set_value();
    });
    // A message posted before Start is held and handled first once the thread runs.
    thread.PostMessage({7, 0, 0}); // waits for the start
    thread.Start();
    thread.PostMessage({8, 0, 0});
    thread.PostMessage({9, 0, 0});
    // The handler thread sets the promise after the third message, and the five-second bound stops
    // a hang from blocking the run.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{7, 8, 9}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    thread.Terminate();
    // After Terminate, PostMessage reports failure.
    EXPECT_FALSE(thread.PostMessage({10, 0, 0}));
}

TEST(GattSettings, DefaultsAndTheOptionalFile) {
    const TGattSettings defaults = DefaultGattSettings();
    EXPECT_EQ(defaults.KeyMatrix.Rows, 2);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(defaults.ServiceUuid[static_cast<std::size_t>(i)], 0) << "the first eight bytes are zero";

    const auto file =
        std::filesystem::temp_directory_path() / ("BleSettings-" + std::to_string(getpid()) + ".ini");
    TGattSettings settings = defaults;
    EXPECT_TRUE(LoadGattSettings(file, settings).empty()); // no file: defaults
    // Lines ending in CRLF are accepted, and the last two UUID groups supply bytes 0x01 to 0x08 at
    // indices 8 to 15.
    std::ofstream(file) << "ServiceUuid=00000000-0000-0000-0102-030405060708\r\nKeyMatrix=2,0,0,2\r\n";
    EXPECT_TRUE(LoadGattSettings(file, settings).empty());
    EXPECT_EQ(settings.ServiceUuid[8], 0x01);
    EXPECT_EQ(settings.ServiceUuid[15], 0x08);
    EXPECT_FLOAT_EQ(settings.KeyMatrix.M[1][1], 2.0F);

    std::ofstream(file) << "ServiceUuid=1234\nKeyMatrix=1,2,3\n";
    TGattSettings bad = defaults;
    // Each key whose value does not parse is named in the result, in file order, and the rejected
    // UUID leaves the earlier value in place.
    EXPECT_EQ(LoadGattSettings(file, bad), (std::vector<std::string>{"ServiceUuid", "KeyMatrix"}));
    EXPECT_EQ(bad.ServiceUuid, defaults.ServiceUuid);
    std::filesystem::remove(file);
    // The first text has 33 hex digits, one too many, and the second has a G, which is no hex
    // digit, so both are refused.
    EXPECT_FALSE(ParseUuid128("0000000000000000A3C591E24D76B80F0"));
    EXPECT_FALSE(ParseUuid128("0000000000000000A3C591E24D76B80G"));
}

} // namespace
