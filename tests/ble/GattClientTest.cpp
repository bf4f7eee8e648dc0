// The GATT client's state machine: discovery, the message transfer in 20-byte chunks both ways,
// the scan filter, the link reasons, the repeat on protocol error 0x0184, and its helpers.
#include "GattProbe.h"

#include <gtest/gtest.h>

namespace {

using namespace ble;
using namespace bletest;

TEST(GattClient, ConnectsFindsTheServiceAndReportsReadyOnceIndicationsAreOn) {
    Probe probe;
    int ready = 0;
    probe.Fkt_BTAttReadReady = [&](TBlueTooth&, const ble_msg_attclient_procedure_completed_evt_t*) {
        ++ready;
    };

    // Connection flag 5 brings the link up and immediately sends the primary service search over
    // handles 0x0001 to 0xFFFF, low byte first.
    probe.Feed(2, ConnectionStatus(5));
    EXPECT_TRUE(probe.LinkUp());
    EXPECT_EQ(probe.LinkStatus(), 1024u);
    EXPECT_EQ(probe.Last(), (Bytes{0x00, 0x08, 0x04, 0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x28}));

    // A group whose UUID differs from the service is ignored, and only the range 0x10 to 0x14 of
    // the matching group is kept.
    probe.Feed(5, GroupFound(0x01, 0x07, TUuid128{})); // another service: not ours
    probe.Feed(5, GroupFound(0x10, 0x14, probe.ServiceUuid()));
    // Completion of the service search sends the characteristic search over the kept range, as
    // 0x10, 0x00, 0x14, 0x00.
    probe.Feed(7, ProcedureCompleted(0));
    EXPECT_EQ(probe.Last(), (Bytes{0x00, 0x05, 0x04, 0x03, 0x00, 0x10, 0x00, 0x14, 0x00}));

    const TUuid128 data = probe.DataCharUuid();
    EXPECT_EQ(data[0], 0x03);
    // The data characteristic is recognized by its 128-bit UUID at handle 0x12, and the 16-bit
    // UUID 0x2902 at 0x13 becomes the indication handle.
    probe.Feed(6, InformationFound(0x12, Bytes(data.begin(), data.end())));
    probe.Feed(6, InformationFound(0x13, {0x02, 0x29}));
    // Completion of this search writes the single byte 2 to handle 0x13, which switches
    // indications on.
    probe.Feed(7, ProcedureCompleted(0x15));
    EXPECT_EQ(probe.Last(), (Bytes{0x00, 0x05, 0x04, 0x05, 0x00, 0x13, 0x00, 0x01, 0x02}));
    EXPECT_EQ(ready, 0);
    // Only the completion for handle 0x13 counts as indications being on, and it raises ready
    // exactly once.
    probe.Feed(7, ProcedureCompleted(0x13));
    EXPECT_EQ(ready, 1);
    const TCurrentClient client = probe.GetCurrentClient();
    EXPECT_EQ(client.DataHandle, 0x12);
    EXPECT_EQ(client.IndicateHandle, 0x13);
    EXPECT_EQ(client.ServiceStart, 0x10);
    EXPECT_EQ(client.ServiceEnd, 0x14);

    // The next connection switches indications on at once, without a new search.
    probe.Feed(10, Disconnected(0x0216));
    probe.Feed(2, ConnectionStatus(5));
    EXPECT_EQ(probe.Last(), (Bytes{0x00, 0x05, 0x04, 0x05, 0x00, 0x13, 0x00, 0x01, 0x02}));
}

TEST(GattClient, ConnectionFlagsOtherThanThreeOrFiveAreNotedButTheSequenceGoesOn) {
    Probe probe;
    // Flag 7 is neither 3 nor 5, so the link is not counted as up and a status flag is set, yet
    // the client continues.
    probe.Feed(2, ConnectionStatus(7));
    EXPECT_FALSE(probe.LinkUp());
    EXPECT_NE(probe.GetAllStatusInfoPtr().StatusFlags & FlagUnexpectedConnectFlags, 0u);
    EXPECT_EQ(probe.LastCommand(), (std::pair{4, 1})); // the service search still starts
}

// payload is the user data length, and chunks is the expected size of each write; the last case is
// corrected inside the loop.
struct ChunkCase {
    std::size_t payload;
    std::vector<std::size_t> chunks;
};

TEST(GattClient, SendsAMessageInChunksOfTwentyEachAfterThePreviousCompleted) {
    // Each message adds a 3-byte header of command and 16-bit length, so 40 becomes 43 = 20 + 20 +
    // 3, 17 fills one chunk of 20, an empty payload sends only the header, 37 makes exactly two
    // chunks, and 221 makes 224.
    const ChunkCase cases[] = {
        {40, {20, 20, 3}}, {17, {20}}, {0, {3}}, {37, {20, 20}}, {221, std::vector<std::size_t>(12, 20)}};
    for (const ChunkCase& c : cases) {
        Probe probe;
        Connect(probe);
        std::vector<std::size_t> expected = c.chunks;
        // The 221 case lists twelve chunks of 20, so its last entry is set to the remaining 4
        // bytes.
        if (c.payload == 221)
            expected.back() = 4; // 224 bytes: 11 x 20 + 4
        Bytes payload(c.payload);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<std::uint8_t>(i * 7);
        const std::size_t before = probe.sent.size();
        ASSERT_TRUE(
            probe.SendDataToBLE113(0x05, payload.data(), 0x12, static_cast<std::uint16_t>(payload.size())));
        Bytes joined;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(probe.sent.size(), before + i + 1) << c.payload << " bytes: one chunk at a time";
            const Bytes& p = probe.Last();
            // Every chunk is the same write command to handle 0x12, with its length at byte 7 and
            // its data starting at byte 8.
            ASSERT_EQ(p[2], 4);
            ASSERT_EQ(p[3], 5);
            ASSERT_EQ(p[5], 0x12);
            EXPECT_EQ(p[7], expected[i]) << c.payload << " bytes, chunk " << i;
            joined.insert(joined.end(), p.begin() + 8, p.end());
            EXPECT_FALSE(probe.SendIdle());
            // The completion on handle 0x12 releases the next chunk, and after the last chunk it
            // ends the transfer.
            probe.Feed(7, ProcedureCompleted(0x12));
        }
        EXPECT_EQ(probe.sent.size(), before + expected.size());
        EXPECT_TRUE(probe.SendIdle());
        // The length field counts the header too, as payload + 3, low byte first.
        Bytes message{0x05, static_cast<std::uint8_t>((c.payload + 3) & 0xFF),
                      static_cast<std::uint8_t>((c.payload + 3) >> 8)};
        message.insert(message.end(), payload.begin(), payload.end());
        EXPECT_EQ(joined, message) << c.payload << " bytes";
    }
}

TEST(GattClient, RefusesAMessageTooLongOrWhileAnotherIsUnderWay) {
    Probe probe;
    Connect(probe);
    // 221 is the largest payload the chunk cases send, and 222 is refused outright.
    const Bytes big(222, 1);
    EXPECT_FALSE(probe.SendDataToBLE113(0x01, big.data(), 0x12, 222));
    ASSERT_TRUE(probe.SendDataToBLE113(0x01, big.data(), 0x12, 30));
    // A second message is refused while the 30-byte one still waits for its completions.
    EXPECT_FALSE(probe.SendDataToBLE113(0x02, big.data(), 0x12, 1));
    // A disconnection ends the message under way.
    probe.Feed(10, Disconnected(0x0216));
    EXPECT_TRUE(probe.SendIdle());
}

TEST(GattClient, ReassemblesAReceivedMessageAfterItsLastChunk) {
    Probe probe;
    std::vector<std::pair<int, Bytes>> received;
    probe.Fkt_BTRead = [&](TBlueTooth&, std::uint8_t cmd, const std::uint8_t* data, std::uint16_t n) {
        received.emplace_back(cmd, Bytes(data, data + n));
    };
    // Bytes 1 and 2 announce 45 in total, header included, so the message arrives as chunks of 20,
    // 20 and 5.
    Bytes message{0x09, 45, 0};
    for (int i = 0; i < 42; ++i)
        message.push_back(static_cast<std::uint8_t>(0xA0 + i));
    probe.Feed(8, AttributeValue(Bytes(message.begin(), message.begin() + 20)));
    probe.Feed(8, AttributeValue(Bytes(message.begin() + 20, message.begin() + 40)));
    // No read is raised until the announced length has arrived.
    EXPECT_TRUE(received.empty());
    probe.Feed(8, AttributeValue(Bytes(message.begin() + 40, message.end())));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, 0x09);
    // The handler receives the command byte and only the payload, without the 3-byte header.
    EXPECT_EQ(received[0].second, Bytes(message.begin() + 3, message.end()));
}

TEST(GattClient, AMessageWithAnImpossibleLengthIsDroppedAndTheNextOneArrives) {
    Probe probe;
    int reads = 0;
    probe.Fkt_BTRead = [&](TBlueTooth&, std::uint8_t, const std::uint8_t*, std::uint16_t n) {
        ++reads;
        EXPECT_EQ(n, 1);
    };
    // The client does not wait for an announced 32767 bytes: the message is dropped, and the
    // following chunks are read as new message starts.
    probe.Feed(8, AttributeValue({0x01, 0xFF, 0x7F, 0x00})); // 32767 bytes announced
    probe.Feed(8, AttributeValue({0x01, 0x02}));             // too short for a header
    // An announced length of 4, less the 3-byte header, leaves the single byte that the handler
    // checks.
    probe.Feed(8, AttributeValue({0x01, 0x04, 0x00, 0x55}));
    EXPECT_EQ(reads, 1);
}

TEST(GattClient, TheBaseFilterReportsOnlyAdvertisementsThatCarryTheService) {
    Probe probe;
    int reported = 0;
    int rejected = 0;
    probe.Fkt_BTScanResponse = [&](TBlueTooth&, const ble_msg_gap_scan_response_evt_t*) { ++reported; };
    probe.Fkt_BTScanResponseBreak = [&](TBlueTooth&, const ble_msg_gap_scan_response_evt_t*) { ++rejected; };
    // A length-2 flags entry, then a length-17 entry of type 0x07, the complete list of 128-bit
    // service UUIDs, which holds the service UUID.
    Bytes advert{0x02, 0x01, 0x06, 0x11, 0x07};
    advert.insert(advert.end(), probe.ServiceUuid().begin(), probe.ServiceUuid().end());

    probe.Feed(4, ScanResponse(0, advert)); // before the scan parameters were accepted: not evaluated
    EXPECT_EQ(reported, 0);
    probe.Feed(19, {0, 0});
    // After message 19 the client sends command (6, 2) and records scan state 4, and only from
    // then on are responses evaluated.
    EXPECT_EQ(probe.LastCommand(), (std::pair{6, 2}));
    EXPECT_EQ(probe.ScanState(), 4u);

    // The first 20 bytes end inside the UUID, so the cut advertisement is not reported.
    probe.Feed(4, ScanResponse(0, Bytes(advert.begin(), advert.begin() + 20))); // 20 bytes: no UUID
    EXPECT_EQ(reported, 0);
    probe.Feed(4, ScanResponse(0, advert));
    EXPECT_EQ(reported, 1);
    // The advertisement carries no name entry, so the reported name falls back to "Unknown".
    EXPECT_EQ(probe.ReportedName(), "Unknown");
    probe.Feed(4, NamedResponse("QevSensor")); // scan responses: the base ignores them
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(rejected, 0);
}

TEST(GattClient, TheNameFilterComparesThePrefix) {
    struct Case {
        std::string prefix;
        std::string name;
        bool passes;
    };
    // An empty prefix lets every name through, and a name shorter than the prefix fails; the other
    // outcomes are the ones listed per case.
    const Case cases[] = {{"Qev", "QevSensor", true}, {"Qev", "Other", false},
                          {"", "Other", true},        {"Q", "QevSensor", true},
                          {"Qev", "Qe", false},       {"QevLong", "QevSensor", true}};
    for (const Case& c : cases) {
        Probe probe;
        probe.responseDecision = 2;
        probe.BlueToothParam.SetScanSearchstr(c.prefix);
        probe.BTStartScan(); // takes the settings
        int reported = 0;
        int rejected = 0;
        probe.Fkt_BTScanResponse = [&](TBlueTooth&, const ble_msg_gap_scan_response_evt_t*) { ++reported; };
        probe.Fkt_BTScanResponseBreak = [&](TBlueTooth&, const ble_msg_gap_scan_response_evt_t*) {
            ++rejected;
        };
        probe.Feed(19, {0, 0});
        probe.Feed(4, NamedResponse(c.name));
        // Each response yields exactly one of the two events, either a report or a break.
        EXPECT_EQ(reported, c.passes ? 1 : 0) << c.prefix << " / " << c.name;
        EXPECT_EQ(rejected, c.passes ? 0 : 1) << c.prefix << " / " << c.name;
        if (c.passes) {
            EXPECT_EQ(probe.ReportedName(), c.name);
        }
    }
}

TEST(GattClient, DecisionThirtyTwoRejectsAScanResponse) {
    Probe probe;
    // The default search text "Qev" would let "QevSensor" pass the prefix filter, so this
    // rejection comes from the decision value alone.
    probe.responseDecision = 32;
    int rejected = 0;
    probe.Fkt_BTScanResponseBreak = [&](TBlueTooth&, const ble_msg_gap_scan_response_evt_t*) { ++rejected; };
    probe.Feed(19, {0, 0});
    probe.Feed(4, NamedResponse("QevSensor"));
    EXPECT_EQ(rejected, 1);
}

TEST(GattClient, ProtocolErrorRepeatsTheLastPacketAndIsReported) {
    Probe probe;
    Connect(probe);
    std::vector<std::uint16_t> errors;
    probe.Fkt_BTProtokolError = [&](TBlueTooth&, std::uint16_t reason) { errors.push_back(reason); };
    const Bytes payload(30, 0x42);
    probe.SendDataToBLE113(0x07, payload.data(), 0x12, 30);
    const Bytes first = probe.Last();
    // Error 0x0184 resends the last packet unchanged and is still passed to the handler.
    probe.Feed(12, {0x84, 0x01});
    ASSERT_GE(probe.sent.size(), 2u);
    EXPECT_EQ(probe.Last(), first);
    const std::size_t count = probe.sent.size();
    // 0x0185 is only recorded as the last result and reported, and nothing is resent.
    probe.Feed(12, {0x85, 0x01});
    EXPECT_EQ(probe.sent.size(), count);
    EXPECT_EQ(probe.LastResult(), 0x0185u);
    EXPECT_EQ(errors, (std::vector<std::uint16_t>{0x0184, 0x0185}));
}

TEST(GattClient, TimeOutAndErrorReasonsAreReportedBeforeTheDisconnection) {
    struct Case {
        std::uint16_t reason;
        std::vector<std::string> events;
        std::uint32_t flag;
    };
    // Only 0x0208 and 0x023E raise an extra event and set a status flag, while any other reason
    // only disconnects.
    const Case cases[] = {{0x0208, {"timeout", "disconnect"}, FlagConnectionTimeout},
                          {0x023E, {"error", "disconnect"}, FlagConnectionFailed},
                          {0x0216, {"disconnect"}, 0}};
    for (const Case& c : cases) {
        Probe probe;
        std::vector<std::string> events;
        probe.Fkt_BTConnectTimeOut = [&](TBlueTooth&, std::uint16_t) { events.push_back("timeout"); };
        probe.Fkt_BTConnectError = [&](TBlueTooth&, std::uint16_t) { events.push_back("error"); };
        probe.Fkt_BTDisConnect = [&](TBlueTooth&, const ble_msg_connection_disconnected_evt_t* e) {
            const std::uint16_t reason = e->reason; // a field of a packed event: read it by value
            EXPECT_EQ(reason, c.reason);
            events.push_back("disconnect");
        };
        probe.Feed(2, ConnectionStatus(5));
        probe.Feed(10, Disconnected(c.reason));
        EXPECT_EQ(events, c.events) << c.reason;
        EXPECT_FALSE(probe.LinkUp());
        // Every reason takes the link down and clears its status.
        EXPECT_EQ(probe.LinkStatus(), 0u);
        EXPECT_EQ(probe.GetAllStatusInfoPtr().StatusFlags & (FlagConnectionTimeout | FlagConnectionFailed),
                  c.flag);
    }
}

TEST(GattClient, ARefusedConnectIsReportedAndFollowedByADisconnectRequest) {
    Probe probe;
    std::vector<std::uint16_t> results;
    probe.Fkt_BTConnectReturn = [&](TBlueTooth&, std::uint16_t r) { results.push_back(r); };
    // The non-zero result 0x0181, read low byte first, is reported and answered with a disconnect
    // request.
    probe.Feed(20, {0x81, 0x01, 0x00});
    EXPECT_EQ(results, std::vector<std::uint16_t>{0x0181});
    EXPECT_EQ(probe.Last(), (Bytes{0x00, 0x01, 0x03, 0x00, 0x00}));
    probe.Feed(20, {0x00, 0x00, 0x00});
    EXPECT_EQ(probe.LastCommand(), (std::pair{3, 0})); // nothing more sent for an accepted connect
    EXPECT_EQ(probe.sent.size(), 1u);
}

TEST(GattClient, AModuleBootRestartsTheScan) {
    Probe probe;
    // A 12-byte message 1 restarts the scan with the default interval 200 (0xC8) and window 100
    // (0x64).
    probe.Feed(1, Bytes(12, 0));
    EXPECT_EQ(probe.Last(), (Bytes{0x00, 0x05, 0x06, 0x07, 0xC8, 0x00, 0x64, 0x00, 0x01}));
}

TEST(GattClient, EncryptionStartsOnTheNextConnectionWhenWanted) {
    Probe probe;
    // The wish is read when the link comes up, so it has to be set before the connection status
    // arrives.
    probe.EncryptWanted = true;
    probe.Feed(2, ConnectionStatus(5));
    EXPECT_EQ(probe.Last(), (Bytes{0x00, 0x02, 0x05, 0x00, 0x00, 0x00}));
    // A zero result for message 29 marks encryption as working.
    probe.Feed(29, {0x00, 0x00, 0x00});
    EXPECT_TRUE(probe.EncryptOk());
}

TEST(GattClientHelpers, HexTextBothWays) {
    const std::uint8_t data[] = {0x0A, 0xFF};
    char text[8];
    // Two bytes become four upper-case digits plus a terminating zero, so five of the eight
    // characters are used.
    T_GattBLE113::KonvertDataToHexStr(data, text, 2);
    EXPECT_STREQ(text, "0AFF");
    std::uint8_t back[3] = {1, 1, 1};
    // The byte after the decoded ones is set to zero, so the target needs room for one byte more
    // than the text encodes.
    T_GattBLE113::KonvertHexStrToData("0AFF", back);
    EXPECT_EQ(back[0], 0x0A);
    EXPECT_EQ(back[1], 0xFF);
    EXPECT_EQ(back[2], 0x00);
    T_GattBLE113::KonvertHexStrToData("0aff", back);
    EXPECT_NE(back[1], 0xFF); // lower-case digits do not decode
    const std::uint8_t a[] = {1, 2, 3};
    const std::uint8_t b[] = {1, 2, 4};
    // Only the first n bytes are compared, and these arrays differ only at index 2.
    EXPECT_TRUE(T_GattBLE113::DatenCompare(a, b, 2));
    EXPECT_FALSE(T_GattBLE113::DatenCompare(a, b, 3));
}

TEST(GattClientHelpers, MatrixProductAndTheAddressTransform) {
    FloatMatrix_Tag a;
    a.Rows = 2;
    a.Cols = 3;
    FloatMatrix_Tag b;
    b.Rows = 3;
    b.Cols = 1;
    float av[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 3; ++k)
            a.M[i][k] = av[i][k];
    b.M[0][0] = 1;
    b.M[1][0] = 0.5F;
    b.M[2][0] = -1;
    // A 2x3 matrix times a 3x1 matrix: row 0 gives 1 + 1 - 3 = -1, and row 1 gives 4 + 2.5 - 6 =
    // 0.5.
    const FloatMatrix_Tag p = T_GattBLE113::MpyMatrix(a, b);
    EXPECT_EQ(p.Rows, 2);
    EXPECT_EQ(p.Cols, 1);
    EXPECT_FLOAT_EQ(p.M[0][0], -1.0F);
    EXPECT_FLOAT_EQ(p.M[1][0], 0.5F);
    // 2x3 times 2x3 does not fit, which is signalled by a result with zero rows.
    EXPECT_EQ(T_GattBLE113::MpyMatrix(a, a).Rows, 0); // dimensions that do not fit

    TGattSettings settings = DefaultGattSettings();
    Probe probe(settings);
    probe.Feed(35, {0x22, 0x11, 0x5E, 0x80, 0x07, 0x00});
    std::array<std::int16_t, 6> first{};
    std::array<std::int16_t, 6> second{};
    // Repeated calls for the same address give the same values.
    ASSERT_TRUE(probe.SendEncryptionRemoteAddr(first));
    ASSERT_TRUE(probe.SendEncryptionRemoteAddr(second));
    EXPECT_EQ(first, second);
    // Row 0 of the address matrix is (0x22, 0x11): times the key's first column (1.25, 0.75).
    EXPECT_EQ(first[0], static_cast<std::int16_t>(0x22 * 1.25F + 0x11 * 0.75F));
    settings.KeyMatrix.M[0][0] = 3.0F;
    Probe other(settings);
    other.Feed(35, {0x22, 0x11, 0x5E, 0x80, 0x07, 0x00});
    std::array<std::int16_t, 6> keyed{};
    other.SendEncryptionRemoteAddr(keyed);
    EXPECT_NE(keyed, first); // the key is the setting's
}

TEST(GattClientHelpers, StatusInfoIsClearedOnlyWhenForcedOrIdle) {
    Probe probe;
    probe.Feed(2, ConnectionStatus(7));
    probe.ClearAllRFStatusInfo(false); // connected: kept
    EXPECT_NE(probe.GetAllStatusInfoPtr().StatusFlags, 0u);
    // Forced clearing removes the flags even while connected.
    probe.ClearAllRFStatusInfo(true);
    probe.Feed(19, {0, 0});
    EXPECT_EQ(probe.GetAllStatusInfoPtr().StatusFlags, 0u);
    // Accepting the scan parameters sets scan state 4 without raising any status flag.
    EXPECT_EQ(probe.GetAllStatusInfoPtr().ScanState, 4u);
}

} // namespace

namespace {

// Records each event it receives and returns an empty record.
struct RequestListener {
    std::vector<TEventRecord> seen;
    TEventRecord On(TEventQueue&, TEventRecord event) {
        seen.push_back(event);
        return TEventRecord{};
    }
};

TEST(GattClient, RequestsArePostedAsSignalsAndDispatchedByThreadHandleEvent) {
    bletest::Probe probe;
    RequestListener listener;
    AddListener(probe.RequestQueue(), MakeCallback(&listener, &RequestListener::On));
    // Code 0 posts nothing, so only the two other requests reach the listener.
    probe.GattWireless_Request(0, 1); // code 0: nothing
    probe.GattWireless_Request(77, 5);
    probe.GattWireless_Request(78, 6);
    // Posting only queues the requests, and the listener runs when ThreadHandleEvent drains the
    // queue.
    EXPECT_TRUE(listener.seen.empty());
    probe.ThreadHandleEvent();
    ASSERT_EQ(listener.seen.size(), 2u);
    // Each request becomes an evSignal record carrying the code and the argument, delivered in
    // posting order.
    EXPECT_EQ(listener.seen[0], (TEventRecord{evSignal, 0, 77, 5}));
    EXPECT_EQ(listener.seen[1], (TEventRecord{evSignal, 0, 78, 6}));
    // A second drain finds the queue empty, so nothing is delivered twice.
    probe.ThreadHandleEvent();
    EXPECT_EQ(listener.seen.size(), 2u);
}

} // namespace
