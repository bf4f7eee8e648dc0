// The simulated BLE113 module on its own: its packet framing, its answers and its faults.
#include "sim/Ble113Module.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what the module passes to its host: each received unit, each reply's bytes and each
// note. The remaining callbacks do nothing.
struct FakeHost : sim::LineHost {
    std::vector<Bytes> replies;
    std::vector<std::string> received;
    std::vector<std::string> notes;
    void Received(std::string_view unit) override { received.emplace_back(unit); }
    void Reply(std::string_view bytes, int) override { replies.emplace_back(bytes.begin(), bytes.end()); }
    void Note(std::string_view text) override { notes.emplace_back(text); }
    void CommandDone(std::string_view) override {}
    void EnterLoader() override {}
    void SetLineRate(unsigned, unsigned) override {}
    void RestartApplication(std::uint32_t) override {}
};

std::string Packet(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Puts the given JSON under the "ble" key of a BLE113 profile. LoadProfileText throws
// std::runtime_error when the profile is malformed.
sim::Profile ModuleProfile(const std::string& ble = "{}") {
    sim::Profile profile;
    sim::LoadProfileText(R"({"loader": "ble113", "loaderBaud": 115200, "ble": )" + ble + "}", profile);
    return profile;
}

// Byte 1 of the header is the payload length, bytes 2 and 3 are class and ID. The first feed is
// half a header, so nothing happens. The second completes 00 00 00 02, the address request, which
// is answered with the address least significant byte first. It then starts 00 05 06 07, which
// needs five payload bytes, one of which is still missing.
TEST(Ble113Module, TakesPacketsSplitOverReadsAndAnswersTheAddressRequest) {
    const sim::Profile profile = ModuleProfile(R"({"address": "00:07:80:AA:BB:CC"})");
    FakeHost host;
    sim::Ble113Module module(profile, host);
    module.Feed(Packet({0x00, 0x00}));
    EXPECT_TRUE(host.replies.empty());
    module.Feed(Packet({0x00, 0x02, 0x00, 0x05, 0x06, 0x07, 0xC8, 0x00, 0x64, 0x00}));
    ASSERT_EQ(host.received.size(), 1u);
    ASSERT_EQ(host.replies.size(), 1u);
    EXPECT_EQ(host.replies[0], (Bytes{0x00, 0x06, 0x00, 0x02, 0xCC, 0xBB, 0xAA, 0x80, 0x07, 0x00}));
    module.Feed(Packet({0x01})); // the last byte of the scan parameters
    EXPECT_EQ(host.replies.back(), (Bytes{0x00, 0x02, 0x06, 0x07, 0x00, 0x00}));
}

TEST(Ble113Module, DiscoveryReportsAdvertisementsWithTheServiceAndNamedResponses) {
    const sim::Profile profile = ModuleProfile(
        R"({"peripherals": [{"name": "QevSensor", "address": "C0:FF:EE:00:00:01", "rssi": -58}]})");
    FakeHost host;
    sim::Ble113Module module(profile, host);
    // Class 6 ID 2 with mode 1 starts discovery. The three replies are the command's response, the
    // advertisement event and the named scan response.
    module.Feed(Packet({0x00, 0x01, 0x06, 0x02, 0x01}));
    ASSERT_EQ(host.replies.size(), 3u);
    const Bytes& advert = host.replies[1];
    EXPECT_EQ(advert[0], 0x80);
    EXPECT_EQ(advert[4], 0xC6); // -58
    EXPECT_EQ(advert[5], 0);    // advertisement
    EXPECT_EQ(advert[6], 0x01); // address least significant byte first
    // The event's 4-byte header and 11 fixed fields put the advertisement data at byte 15. Offsets
    // 5 to 20 of that data must be the profile's service UUID, whose first 8 bytes are zero.
    const Bytes uuid(advert.begin() + 15 + 5, advert.begin() + 15 + 21);
    EXPECT_EQ(Bytes(uuid.begin(), uuid.begin() + 8), Bytes(8, 0));
    EXPECT_EQ(Bytes(profile.ble.serviceUuid.begin(), profile.ble.serviceUuid.end()), uuid);
    const Bytes& named = host.replies[2];
    EXPECT_EQ(named[5], 4); // scan response
    // The name follows the length byte and the type byte of its data, at 15 + 2.
    EXPECT_EQ(std::string(named.begin() + 17, named.end()), "QevSensor");

    // Connecting while the scan runs is refused, as the module does.
    module.Feed(
        Packet({0x00, 0x0F, 0x06, 0x03, 0x01, 0x00, 0x00, 0xEE, 0xFF, 0xC0, 0, 6, 0, 0x90, 1, 101, 0, 0, 0}));
    // The response carries the nonzero result 0x0181 (81 01, least significant byte first) and
    // connection 0.
    EXPECT_EQ(host.replies.back(), (Bytes{0x00, 0x03, 0x06, 0x03, 0x81, 0x01, 0x00}));
}

// The second write is answered with event class 0 ID 6 carrying 0x0184, the code the console
// reports as a protocol error. The third write gets the normal procedure-completed event for
// connection 0, result 0 and handle 0x0013.
TEST(Ble113Module, AChosenWriteIsAnsweredByAProtocolError) {
    const sim::Profile profile = ModuleProfile(R"({"protocolErrorAtWrite": 2})");
    FakeHost host;
    sim::Ble113Module module(profile, host);
    const std::string write = Packet({0x00, 0x05, 0x04, 0x05, 0x00, 0x13, 0x00, 0x01, 0x02});
    module.Feed(write);
    EXPECT_EQ(host.replies.size(), 2u); // response and procedure completed
    module.Feed(write);
    EXPECT_EQ(host.replies.back(), (Bytes{0x80, 0x02, 0x00, 0x06, 0x84, 0x01}));
    module.Feed(write);
    EXPECT_EQ(host.replies.back(), (Bytes{0x80, 0x05, 0x04, 0x01, 0x00, 0x00, 0x00, 0x13, 0x00}));
}

TEST(Ble113Module, ADamagedProfileIsRefusedWithItsReason) {
    // The four profiles are an address of three bytes, an unknown dropLinkAfter value, a two-byte
    // service UUID and an answer key of two bytes. Each must be refused.
    EXPECT_THROW(ModuleProfile(R"({"address": "00:07:80"})"), std::runtime_error);
    EXPECT_THROW(ModuleProfile(R"({"dropLinkAfter": "never"})"), std::runtime_error);
    EXPECT_THROW(ModuleProfile(R"({"serviceUuid": "0011"})"), std::runtime_error);
    EXPECT_THROW(ModuleProfile(R"({"answers": {"0102": "00"}})"), std::runtime_error);
}

} // namespace
