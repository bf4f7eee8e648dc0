// The BGAPI codec: the generated table against the module's API description, command packets
// byte for byte, the lookup of received messages and the cutting of the byte stream.
#include "ble/BgapiCodec.h"
#include "GattProbe.h"
#include "ble/BgapiMessageIndex.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

using namespace ble;
using bletest::Bytes;

// Collects each packet SendBgapiMessage writes, with header, fixed block and array joined, so the
// tests compare whole packets.
struct Recorder : TBgapiOutput {
    std::vector<Bytes> packets;
    void V24WriteToBLE113(std::uint16_t headerLength, const std::uint8_t* block, std::uint16_t arrayLength,
                          const std::uint8_t* array) override {
        packets.push_back(bletest::JoinPacket(headerLength, block, arrayLength, array));
    }
};

// BGAPI_JSON_PATH names the module's API description that the build supplies. Each test parses it
// again.
nlohmann::json Api() {
    std::ifstream in(BGAPI_JSON_PATH);
    return nlohmann::json::parse(in);
}

TEST(BgapiTable, ClassCountsMatchTheApiDescription) {
    const nlohmann::json api = Api();
    // Counts commands and events per class number; the description uses classes 0 to 9.
    std::array<int, 10> commands{}, events{};
    for (const auto& c : api["commands"])
        ++commands[c["class"].get<std::size_t>()];
    for (const auto& e : api["events"])
        ++events[e["class"].get<std::size_t>()];
    // Pinning the counts makes a change in the description fail here as well as in the table
    // checks below.
    EXPECT_EQ(commands, (std::array<int, 10>{18, 9, 6, 9, 12, 8, 11, 21, 7, 4}));
    EXPECT_EQ(events, (std::array<int, 10>{7, 1, 3, 5, 7, 5, 2, 4, 0, 1}));
    for (std::size_t cls = 0; cls < 10; ++cls) {
        EXPECT_EQ(BgapiResponseClasses[cls].Count, commands[cls]) << "class " << cls;
        EXPECT_EQ(BgapiEventClasses[cls].Count, events[cls]) << "class " << cls;
    }
    EXPECT_EQ(msg::CommandCount, api["commands"].size());
    EXPECT_EQ(msg::EventCount, api["events"].size());
}

TEST(BgapiTable, EveryEntryHasTheClassIdAndTypeOfItsPlace) {
    const nlohmann::json api = Api();
    const auto& commands = api["commands"];
    const auto& events = api["events"];
    for (std::size_t i = 0; i < BgapiMessageTable.size(); ++i) {
        const TBgapiMessage& entry = BgapiMessageTable[i];
        // The table holds the commands, then the responses in the same order, then the events. So
        // i % commands.size() maps both a command and its response to the same description entry:
        // with N commands, entry N + 3 is the response to command 3.
        const bool isEvent = i >= 2 * commands.size();
        const auto& source = isEvent ? events[i - 2 * commands.size()] : commands[i % commands.size()];
        // Bit 0x80 of the first header byte marks an event; commands and responses leave it clear.
        EXPECT_EQ(entry.Header[0] & 0x80, isEvent ? 0x80 : 0) << entry.Name;
        EXPECT_EQ(entry.Header[2], source["class"].get<int>()) << entry.Name;
        EXPECT_EQ(entry.Header[3], source["id"].get<int>()) << entry.Name;
        // Responses are checked against the "returns" list; commands and events are checked
        // against "params".
        const auto& params = (!isEvent && i >= commands.size()) ? source["returns"] : source["params"];
        int count = 0;
        // Format holds one 4-bit code per parameter, lowest nibble first, and ends at a zero
        // nibble; for example, 0x321 counts three parameters.
        for (std::uint32_t f = entry.Format; (f & 0x0F) != 0; f >>= 4)
            ++count;
        EXPECT_EQ(count, static_cast<int>(params.size())) << entry.Name;
    }
    // The class tables point at their first message.
    EXPECT_STREQ(BgapiResponseClasses[6].First[7].Name, "ble_rsp_gap_set_scan_parameters");
    EXPECT_STREQ(BgapiEventClasses[3].First[4].Name, "ble_evt_connection_disconnected");
}

TEST(BgapiTable, ExactlyTheClientsMessagesAreHandedOn) {
    // An entry with a non-zero ClientCode must be forwarded to the client; all others keep their
    // own handler.
    int forwarded = 0;
    for (const TBgapiMessage& entry : BgapiMessageTable)
        if (entry.ClientCode != 0) {
            ++forwarded;
            EXPECT_EQ(entry.Handler, &BgapiForwardToClient) << entry.Name;
        }
    EXPECT_EQ(forwarded, 31);
    EXPECT_EQ(BgapiMessageTable[msg::ble_evt_system_boot].ClientCode, 1);
    EXPECT_EQ(BgapiMessageTable[msg::ble_rsp_sm_set_parameters].ClientCode, 36);
    EXPECT_EQ(BgapiMessageTable[msg::ble_evt_hardware_soft_timer].Handler, &BgapiIgnore);
}

TEST(SendBgapiMessage, BuildsThePacketsByteForByte) {
    // The one-byte array payload and the peer address that the cases below share.
    const std::uint8_t one[] = {0x02};
    const bd_addr peer{{0x01, 0x00, 0x00, 0xEE, 0xFF, 0xC0}};
    struct Case {
        const char* what;
        bool (*send)(Recorder&, const std::uint8_t*, const bd_addr&);
        Bytes expected;
    };
    const Case cases[] = {
        {"scan parameters 200, 100, active",
         [](Recorder& r, const std::uint8_t*, const bd_addr&) {
             // The header 00 05 06 07 means payload length 5, class 6, id 7. Then 200 and 100
             // follow little-endian as C8 00 and 64 00, then the byte 1.
             return SendBgapiMessage(r, msg::ble_cmd_gap_set_scan_parameters,
                                     {std::uint16_t{200}, std::uint16_t{100}, std::uint8_t{1}});
         },
         {0x00, 0x05, 0x06, 0x07, 0xC8, 0x00, 0x64, 0x00, 0x01}},
        {"attribute write of one byte to 0x0017",
         [](Recorder& r, const std::uint8_t* b, const bd_addr&) {
             // The handle 0x0017 goes out as 17 00, and the array is preceded by its length byte
             // 01, for a payload of 1 + 2 + 2 = 5.
             return SendBgapiMessage(
                 r, msg::ble_cmd_attclient_attribute_write,
                 {std::uint8_t{0}, std::uint16_t{0x0017}, std::span<const std::uint8_t>(b, 1)});
         },
         {0x00, 0x05, 0x04, 0x05, 0x00, 0x17, 0x00, 0x01, 0x02}},
        {"address request without parameters",
         [](Recorder& r, const std::uint8_t*, const bd_addr&) {
             // With no parameters, the packet is the four header bytes with length 0.
             return SendBgapiMessage(r, msg::ble_cmd_system_address_get, {});
         },
         {0x00, 0x00, 0x00, 0x02}},
        {"connect with the address by reference",
         [](Recorder& r, const std::uint8_t*, const bd_addr& a) {
             // The address is sent as its six bytes in stored order, 400 as 90 01 and 101 as 65
             // 00, for a payload of 6 + 1 + 4*2 = 15, which is 0x0F.
             return SendBgapiMessage(r, msg::ble_cmd_gap_connect_direct,
                                     {a, std::uint8_t{0}, std::uint16_t{6}, std::uint16_t{400},
                                      std::uint16_t{101}, std::uint16_t{0}});
         },
         {0x00, 0x0F, 0x06, 0x03, 0x01, 0x00, 0x00, 0xEE, 0xFF, 0xC0, 0x00, 0x06, 0x00, 0x90, 0x01, 0x65,
          0x00, 0x00, 0x00}},
    };
    // Each case gets a fresh recorder, so exactly one packet must come out.
    for (const Case& c : cases) {
        Recorder recorder;
        ASSERT_TRUE(c.send(recorder, one, peer)) << c.what;
        ASSERT_EQ(recorder.packets.size(), 1u) << c.what;
        EXPECT_EQ(recorder.packets[0], c.expected) << c.what;
    }
}

TEST(SendBgapiMessage, ALongArrayCountsInTheLengthUpToThePacketBuffer) {
    Recorder recorder;
    const Bytes data(249, 0xAB);
    // 248 array bytes, their length byte, the connection and the two-byte handle make a 252-byte
    // payload; with the 4-byte header that is a full packet buffer.
    ASSERT_TRUE(SendBgapiMessage(
        recorder, msg::ble_cmd_attclient_attribute_write,
        {std::uint8_t{0}, std::uint16_t{0x12}, std::span<const std::uint8_t>(data.data(), 248)}));
    const Bytes& p = recorder.packets.at(0);
    EXPECT_EQ(p.size(), BgapiMaxPacket);
    // The length has 11 bits: the low 3 bits of byte 0 above byte 1.
    EXPECT_EQ(((p[0] & 0x07) << 8) | p[1], 252);
    // All 249 bytes would need 257, one more than the buffer, so the send fails and records
    // nothing.
    EXPECT_FALSE(
        SendBgapiMessage(recorder, msg::ble_cmd_attclient_attribute_write,
                         {std::uint8_t{0}, std::uint16_t{0x12}, std::span<const std::uint8_t>(data)}));
    EXPECT_EQ(recorder.packets.size(), 1u);
}

TEST(SendBgapiMessage, RefusesParametersThatDoNotFitTheFormat) {
    // The sends below use too few parameters, too many, a parameter of the wrong type, an array
    // longer than its one-byte length can count, and an event, which cannot be sent.
    Recorder recorder;
    const bd_addr a{};
    const Bytes tooLong(256, 0);
    EXPECT_FALSE(SendBgapiMessage(recorder, msg::ble_cmd_gap_set_scan_parameters, {std::uint16_t{200}}));
    EXPECT_FALSE(SendBgapiMessage(recorder, msg::ble_cmd_gap_discover, {std::uint8_t{1}, std::uint8_t{2}}));
    EXPECT_FALSE(SendBgapiMessage(recorder, msg::ble_cmd_gap_discover, {a}));
    EXPECT_FALSE(
        SendBgapiMessage(recorder, msg::ble_cmd_attclient_attribute_write,
                         {std::uint8_t{0}, std::uint16_t{1}, std::span<const std::uint8_t>(tooLong)}));
    EXPECT_FALSE(SendBgapiMessage(recorder, msg::ble_evt_system_boot, {}));
    EXPECT_TRUE(recorder.packets.empty());
}

TEST(FindBgapiHandler, LooksUpResponsesAndEventsAndDropsTheUnknown) {
    // Header bytes are type, length, class and id. The lookup uses only the type bit, class and
    // id; the length byte plays no part.
    const std::uint8_t scanRsp[] = {0x00, 0x02, 6, 7};
    const std::uint8_t disconnected[] = {0x80, 0x03, 3, 4};
    // Class 8 has no events at all.
    const std::uint8_t testClassEvent[] = {0x80, 0x00, 8, 0};
    // Class 10 is outside the ten classes.
    const std::uint8_t classTen[] = {0x00, 0x00, 10, 0};
    // Class 0 has 7 events, with ids 0 to 6.
    const std::uint8_t idBeyondClass[] = {0x80, 0x00, 0, 7};
    ASSERT_NE(FindBgapiHandler(scanRsp), nullptr);
    EXPECT_STREQ(FindBgapiHandler(scanRsp)->Name, "ble_rsp_gap_set_scan_parameters");
    EXPECT_STREQ(FindBgapiHandler(disconnected)->Name, "ble_evt_connection_disconnected");
    EXPECT_EQ(FindBgapiHandler(testClassEvent), nullptr);
    EXPECT_EQ(FindBgapiHandler(classTen), nullptr);
    EXPECT_EQ(FindBgapiHandler(idBeyondClass), nullptr);
}

TEST(BgapiPayloadFits, ChecksTheFixedPartAndTheAnnouncedArray) {
    const TBgapiMessage& value = BgapiMessageTable[msg::ble_evt_attclient_attribute_value];
    // The fixed part is connection 0, handle 12 00, type 2 and the array length 3, followed by
    // "abc".
    const std::uint8_t whole[] = {0, 0x12, 0, 2, 3, 'a', 'b', 'c'};
    EXPECT_TRUE(BgapiPayloadFits(value, whole, sizeof whole));
    EXPECT_FALSE(BgapiPayloadFits(value, whole, sizeof whole - 1)); // the array is short
    EXPECT_FALSE(BgapiPayloadFits(value, whole, 4));                // no array length
}

// --- The byte stream ---

std::vector<Bytes> Take(TBgapiStream& stream) {
    // Drains every complete packet that the stream holds now; NextPacket sets size for each one.
    std::vector<Bytes> out;
    std::array<std::uint8_t, BgapiMaxPacket> packet{};
    std::uint16_t size = 0;
    while (stream.NextPacket(packet, size))
        out.emplace_back(packet.begin(), packet.begin() + size);
    return out;
}

// A response of class 6, id 7 with two payload bytes, and an event of class 3, id 4 with three.
const Bytes kScanRsp{0x00, 0x02, 0x06, 0x07, 0x00, 0x00};
const Bytes kDisconnected{0x80, 0x03, 0x03, 0x04, 0x00, 0x08, 0x02};

TEST(BgapiStream, TwoPacketsInOneReadAreBothTakenOut) {
    TBgapiStream stream;
    Bytes both = kScanRsp;
    both.insert(both.end(), kDisconnected.begin(), kDisconnected.end());
    // The last argument is the arrival time in milliseconds, which the stale-data expiry counts
    // from.
    stream.Append(both.data(), both.size(), 0);
    EXPECT_EQ(Take(stream), (std::vector<Bytes>{kScanRsp, kDisconnected}));
    EXPECT_EQ(stream.Fill(), 0);
    // HighWater keeps the largest fill reached, even after the packets are taken out.
    EXPECT_EQ(stream.HighWater(), both.size());
}

TEST(BgapiStream, APacketSplitOverTwoReadsComesWhenItsLastByteArrives) {
    TBgapiStream stream;
    // Only 5 of the packet's 7 bytes arrive, so no packet is complete yet.
    stream.Append(kDisconnected.data(), 5, 0);
    EXPECT_TRUE(Take(stream).empty());
    stream.Append(kDisconnected.data() + 5, 2, 10);
    EXPECT_EQ(Take(stream), std::vector<Bytes>{kDisconnected});
}

TEST(BgapiStream, AByteThatCannotStartAPacketIsSkipped) {
    TBgapiStream stream;
    // The 0x41 byte sets bits that no valid first byte has, so it is dropped and counted, and the
    // packet after it is read normally.
    Bytes data{0x41}; // technology bits set
    data.insert(data.end(), kScanRsp.begin(), kScanRsp.end());
    stream.Append(data.data(), data.size(), 0);
    EXPECT_EQ(Take(stream), std::vector<Bytes>{kScanRsp});
    EXPECT_EQ(stream.DroppedBytes(), 1u);
}

TEST(BgapiStream, AfterALostByteTheStreamRecoversAtTheNextBurst) {
    TBgapiStream stream;
    // The length byte of this packet was lost: the rest reads as a header announcing 0x06 bytes
    // that never come in this burst.
    const Bytes damaged{0x00, 0x06, 0x07, 0x00, 0x00};
    // The header now reads 00 06 07 00 and announces 6 payload bytes, of which only 1 is there.
    stream.Append(damaged.data(), damaged.size(), 1000);
    EXPECT_TRUE(Take(stream).empty());
    // The deadline is StaleMs after the last arrival and inclusive: one millisecond earlier
    // nothing expires.
    EXPECT_FALSE(stream.ExpireStale(1000 + TBgapiStream::StaleMs - 1));
    EXPECT_EQ(stream.StaleDeadline(), 1000 + TBgapiStream::StaleMs);
    EXPECT_TRUE(stream.ExpireStale(1000 + TBgapiStream::StaleMs));
    stream.Append(kScanRsp.data(), kScanRsp.size(), 2000);
    EXPECT_EQ(Take(stream), std::vector<Bytes>{kScanRsp});
    // All five damaged bytes count as dropped.
    EXPECT_EQ(stream.DroppedBytes(), damaged.size());
}

TEST(BgapiStream, APacketLongerThanThePacketBufferIsReadPastWhole) {
    TBgapiStream stream;
    // The low bits of the first byte make the announced length 256, so the packet does not fit the
    // 256-byte buffer with its header. It is skipped as it arrives, and all 260 bytes count as
    // dropped.
    Bytes huge{0x01, 0x00, 0x00, 0x00}; // 256 payload bytes
    huge.resize(4 + 256, 0x55);
    stream.Append(huge.data(), 100, 0);
    EXPECT_TRUE(Take(stream).empty());
    stream.Append(huge.data() + 100, huge.size() - 100, 1);
    stream.Append(kScanRsp.data(), kScanRsp.size(), 2);
    EXPECT_EQ(Take(stream), std::vector<Bytes>{kScanRsp});
    EXPECT_EQ(stream.DroppedBytes(), huge.size());
}

TEST(BgapiStream, TheBufferTakesNoMoreThanItsRoom) {
    TBgapiStream stream;
    // 0xFC announces 252 payload bytes. The 2000 filler bytes that follow would overflow the
    // buffer, and the fill stops at its size.
    const Bytes partial{0x00, 0xFC, 0x04, 0x05}; // a 252-byte payload, only partly there
    Bytes filler(2000, 0x00);
    stream.Append(partial.data(), partial.size(), 0);
    stream.Append(filler.data(), filler.size(), 0);
    EXPECT_EQ(stream.Fill(), TBgapiStream::ReceiveBufferSize);
    EXPECT_EQ(stream.FreeRoom(), 0u);
}

} // namespace
