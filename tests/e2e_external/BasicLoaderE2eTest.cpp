// The Basic-Loader path end to end: after the main firmware (through the RODEred_8N1 stand-in) and
// the clock, the instrument's older Basic-Loader part gets "A.2005", the terminal unit switches the
// line to 19200 baud and streams the S-record file that the instrument's reply 208 chooses, byte for
// byte; the loader's "Flash-Memory programmed" ends the batch run with exit 0.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr const char* DoneText = "Programm erfolgreich überspielt !";

// An S-record file of exactly `size` bytes: a header with the version "2.20" (hexadecimal pairs
// behind the marker "S0070000"), data records, blank lines as padding, the end record.
std::string Image(std::size_t size, char fill) {
    std::string text = "S0070000322E323036\r\n";
    std::string record = "S1130000";
    unsigned sum = 0x13;
    for (int i = 0; i < 16; ++i) {
        const unsigned byte = static_cast<unsigned char>(fill) + static_cast<unsigned>(i);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte & 0xFF);
        record += hex;
        sum += byte & 0xFF;
    }
    char check[3];
    std::snprintf(check, sizeof check, "%02X", ~sum & 0xFF);
    record += std::string(check) + "\r\n";
    const std::string end = "S9030000FC\r\n";
    while (text.size() + record.size() + end.size() <= size)
        text += record;
    text += std::string(size - text.size() - end.size(), '\n');
    return text + end;
}

class BasicLoaderE2e : public ::testing::Test {
protected:
    void Prepare() {
        bundle_ = bed_.Root() / "bundle";
        fs::create_directories(bundle_);
        std::ofstream(bundle_ / "Update.ini", std::ios::binary) << "Language=0\r\nVersion=1.0\r\nBaud=5\r\n";
        std::ofstream(bundle_ / "ProgDevice.ini", std::ios::binary)
            << "DevStartCmd=0\r\nDeviceNrDef=20361\r\nDeviceNr=20361\r\nDeviceName=Testgerät\r\n"
            << "ProgFile1=\r\nProgFile2=METER.MOT\r\nProgFile3=L3_TermL.A37\r\n"
            << "SWKenn1=\r\nSWKenn2=S0070000\r\nSWKenn3=S0070000\r\nProzTyp=F149\r\n\r\n"
            << "StarttextD=Bitte NAME an COM X anschließen.\r\nStarttextE=Connect the NAME to COM X.\r\n"
            << "AbbruchtextD=Update abgebrochen.\r\nAbbruchtextE=Update aborted.\r\n";
        std::ofstream(bundle_ / "METER.MOT", std::ios::binary)
            << "S0070000312E323037\r\nS1130000285F245F2212226A000424290008237C2A\r\nS9030000FC\r\n";
        fs::copy_file(RODERED_PATH, bundle_ / "RODEred_8N1");
        high_ = Image(8000, 'H');
        low_ = Image(5321, 'L');
        std::ofstream(bundle_ / "L3_TermH.A37", std::ios::binary) << high_;
        std::ofstream(bundle_ / "L3_TermL.A37", std::ios::binary) << low_;
    }
    // The bytes the Basic-Loader received (everything after it took the line).
    static std::string Streamed(const fs::path& transcript) {
        std::string bytes;
        bool loader = false;
        for (const e2e::TranscriptEntry& entry : e2e::ReadTranscript(transcript)) {
            if (entry.direction == "EV" && entry.bytes.find("loader active") != std::string::npos)
                loader = true;
            else if (loader && entry.direction == "RX")
                bytes += entry.bytes;
        }
        return bytes;
    }
    e2e::SimResult Run(char reply208) {
        const std::string profile = std::string(R"({"pcbNumber": "22075", "deviceNumber": "20361.000",)") +
                                    R"("softwareVersion": "1.10,2.10", "baud": 38400, "loader": "basic",)" +
                                    R"("loaderBaud": 19200, "reply208": ")" + reply208 + "\"}";
        bed_.StartSim({.com = 2, .profileJson = profile});
        run_ = e2e::RunProgram(
            {.argv = {UPDATE_PATH, "--batch", "--dir", bundle_.string(), "--wait-dividend", "20"},
             .env = bed_.Environment(),
             .workDir = bed_.Root(),
             .timeoutMs = 60000});
        return bed_.StopSim(2);
    }

    e2e::TestBed bed_;
    fs::path bundle_;
    std::string high_;
    std::string low_;
    e2e::RunResult run_;
};

TEST_F(BasicLoaderE2e, ReplyZeroStreamsTheHighFileOfExactly8000Bytes) {
    Prepare();
    ASSERT_EQ(high_.size(), 8000u);
    e2e::SimResult sim = Run('0');
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    auto commands = e2e::ReceivedCommands(sim.transcript);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "A.2005"), commands.end());
    EXPECT_EQ(Streamed(sim.transcript), high_);
    EXPECT_NE(run_.out.find(DoneText), std::string::npos);
}

TEST_F(BasicLoaderE2e, AnotherReplyStreamsTheLowFile) {
    Prepare();
    e2e::SimResult sim = Run('1');
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_EQ(Streamed(sim.transcript), low_);
}

} // namespace
