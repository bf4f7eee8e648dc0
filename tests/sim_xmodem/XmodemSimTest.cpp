// instrument-sim's XMODEM image loader seen from the line: the row command and its rate, the
// loader's answers only at that rate, block checks, refusals, the block number wrap, the kept
// image, the checksum, the access code of newer loaders and the injected faults.
#include "tests/e2e/E2eHarness.h"
#include "tests/sim/LineClient.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using simtest::LineClient;

const std::string Ack = "\x06", Nak = "\x15", Can = "\x18\x18", Eot = "\x04";

std::uint16_t Crc(const std::string& bytes) {
    std::uint16_t crc = 0;
    for (unsigned char byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string Block(unsigned number, const std::string& data, bool damaged = false) {
    std::string block{'\x01', static_cast<char>(number & 0xFF), static_cast<char>(0xFF - (number & 0xFF))};
    block += data;
    const std::uint16_t crc = static_cast<std::uint16_t>(Crc(data) ^ (damaged ? 1 : 0));
    block.push_back(static_cast<char>(crc >> 8));
    block.push_back(static_cast<char>(crc & 0xFF));
    return block;
}

std::string Data(unsigned seed) {
    std::string data(128, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(seed * 7 + i);
    return data;
}

// The image of `blocks` blocks whose last 6 bytes are the trailer of its first L bytes.
std::string Image(unsigned blocks) {
    std::string image;
    for (unsigned k = 1; k <= blocks; ++k)
        image += Data(k);
    const std::size_t length = image.size() - 6;
    const std::uint16_t crc = Crc(image.substr(0, length));
    for (int i = 0; i < 4; ++i)
        image[length + i] = static_cast<char>(length >> (8 * i));
    image[length + 4] = static_cast<char>(crc & 0xFF);
    image[length + 5] = static_cast<char>(crc >> 8);
    return image;
}

// The application hands the line to the loader at 115200 bit/s.
void EnterLoader(LineClient& line) {
    EXPECT_EQ(line.Ask("A.1250#7\r\n"), "A.1250#7\r\n");
    line.SetBaud(115200);
}

TEST(XmodemSimLoader, ReceivesChecksAndStartsTheImage) {
    e2e::TestBed bed;
    bed.StartSim({.com = 1,
                  .profileJson = R"({"loader": "xmodem", "restartDelayMs": 400})",
                  .args = {"--xmodem-bad-crc", "2:1"}});
    LineClient line((bed.PortDir() / "com1").string());
    EXPECT_EQ(line.Ask("A.1250#5\r\n"), "?\r\n"); // no such rate
    EnterLoader(line);
    // The loader listens at 115200 bit/s only.
    line.SetBaud(9600);
    line.Write("A.2051\r\n");
    EXPECT_EQ(line.ReadCount(1, 500), "");
    line.SetBaud(115200);
    EXPECT_EQ(line.Ask("A.2051\r\n"), "I.251#1.05\r\n");

    line.Write("u");
    EXPECT_EQ(line.ReadCount(1), "C");
    const std::string image = Image(258);
    auto send = [&](unsigned counter, bool damaged = false) {
        line.Write(Block(counter, image.substr((counter - 1) * 128, 128), damaged));
        return line.ReadCount(1);
    };
    EXPECT_EQ(send(1, true), Nak); // damaged on the line
    EXPECT_EQ(send(1), Ack);
    EXPECT_EQ(send(1), Ack); // a repeat is acknowledged and dropped
    EXPECT_EQ(send(2), Nak); // injected: taken as damaged once
    EXPECT_EQ(send(2), Ack);
    for (unsigned k = 3; k <= 258; ++k)
        ASSERT_EQ(send(k), Ack) << k; // 256 goes out numbered 0, 257 numbered 1
    line.Write(Eot);
    EXPECT_EQ(line.ReadCount(1), Ack);

    char expected[24];
    std::snprintf(expected, sizeof expected, "I.1205#%04X\r\n", Crc(image.substr(0, image.size() - 6)));
    line.Write("c");
    EXPECT_EQ(line.ReadLines(1), expected);
    // 'r' starts the application, which reports at its own rate.
    line.Write("r");
    EXPECT_EQ(line.ReadCount(1, 100), ""); // the letter reaches the loader before the rate changes
    line.SetBaud(9600);
    EXPECT_EQ(line.ReadLines(1), "I.30\r\n");

    const e2e::SimResult sim = bed.StopSim(1);
    EXPECT_TRUE(e2e::ReadFile(sim.downloadDir / "xmodem-image.bin") == image) << "the kept image differs";
}

TEST(XmodemSimLoader, NewLoaderWantsItsAccessCode) {
    e2e::TestBed bed;
    bed.StartSim({.com = 1,
                  .profileJson = R"({"loader": "xmodem", "xmodemLoaderVersion": "1.06"})",
                  .args = {"--xmodem-wrong-checksum"}});
    LineClient line((bed.PortDir() / "com1").string());
    EnterLoader(line);
    EXPECT_EQ(line.Ask("A.2051\r\n"), "I.251#1.06\r\n");
    line.Write("u");
    EXPECT_EQ(line.ReadCount(1, 500), ""); // without the code: nothing
    line.Write("u1234\r\n" + std::string(1, '\0'));
    EXPECT_EQ(line.ReadCount(1, 500), "");
    line.Write("u5830\r\n" + std::string(1, '\0'));
    EXPECT_EQ(line.ReadCount(1), "C");
    const std::string image = Image(2);
    line.Write(Block(1, image.substr(0, 128)));
    EXPECT_EQ(line.ReadCount(1), Ack);
    line.Write(Block(3, image.substr(128)));
    EXPECT_EQ(line.ReadCount(2), Can); // out of order: the loader gives up
    line.Write("u5830\r\n" + std::string(1, '\0'));
    EXPECT_EQ(line.ReadCount(1), "C");
    line.Write(Block(1, image.substr(0, 128)) + Block(2, image.substr(128)));
    EXPECT_EQ(line.ReadCount(2), Ack + Ack);
    line.Write(Eot);
    EXPECT_EQ(line.ReadCount(1), Ack);
    char expected[24];
    std::snprintf(
        expected, sizeof expected, "I.1205#%04X\r\n",
        static_cast<std::uint16_t>(Crc(image.substr(0, image.size() - 6)) + 1)); // injected: one off
    line.Write("c5830\r\n" + std::string(1, '\0'));
    EXPECT_EQ(line.ReadLines(1), expected);
}

TEST(XmodemSimLoader, HangsUpMidTransferOnRequest) {
    e2e::TestBed bed;
    bed.StartSim({.com = 1, .profileJson = R"({"loader": "xmodem"})", .args = {"--hangup-after", "block:2"}});
    LineClient line((bed.PortDir() / "com1").string());
    EnterLoader(line);
    line.Write("u");
    EXPECT_EQ(line.ReadCount(1), "C");
    const std::string image = Image(4);
    line.Write(Block(1, image.substr(0, 128)));
    EXPECT_EQ(line.ReadCount(1), Ack);
    line.Write(Block(2, image.substr(128, 128)));
    EXPECT_EQ(line.ReadCount(1), Ack);
    EXPECT_TRUE(line.HungUp());
}

} // namespace
