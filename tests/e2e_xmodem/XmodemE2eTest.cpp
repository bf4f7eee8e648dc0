// Whole updates of simulated instruments with an XMODEM image loader: `Update --batch` with a .BIN
// firmware against instrument-sim over pseudo-terminals, loaders 1.05 and 1.06, an image long
// enough for the block number to wrap, and the ways such an update fails.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

constexpr const char* SuccessText = "Download erfolgreich ausgeführt !";
constexpr const char* AbortText = "Update abgebrochen.";
constexpr const char* ImageName = "xmodem-image.bin";

// 300 blocks of code and a tail with the version: the image has 301 blocks, so block numbers
// run past 255 and start again at 0.
std::string Firmware(const std::string& version) {
    std::string file(128 * 300 + 17, '\0');
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 29 + (i >> 10));
    return file + "FWVER" + version + std::string(1, '\0');
}

// The image the loader must hold: the file, 0xFF padding to 6 bytes before a block end, the
// length and the CRC-16/XMODEM of file and padding, both little-endian. Worked out here on its own.
std::string ExpectedImage(const std::string& file) {
    std::string image = file;
    const std::size_t padding = 128 - (file.size() + 6) % 128;
    image.append(padding, '\xFF');
    const std::uint32_t length = static_cast<std::uint32_t>(image.size());
    std::uint16_t crc = 0;
    for (unsigned char byte : image) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    for (int i = 0; i < 4; ++i)
        image.push_back(static_cast<char>(length >> (8 * i)));
    image.push_back(static_cast<char>(crc & 0xFF));
    image.push_back(static_cast<char>(crc >> 8));
    return image;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class XmodemUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path bundle = bed_.Root() / "bundle";
        fs::create_directories(bundle);
        std::ofstream(bundle / "Update.ini", std::ios::binary) << "Language=0\r\nVersion=1.0\r\nBaud=3\r\n";
        std::ofstream(bundle / "ProgDevice.ini", std::ios::binary)
            << "DevStartCmd=0\r\nDeviceNrDef=20700\r\nDeviceNr=20700\r\nDeviceName=Testgerät\r\n"
               "ProgFile1=\r\nProgFile2=meter.bin\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=FWVER\r\nSWKenn3=\r\n"
               "ProzTyp=0\r\n\r\nStarttextD=Bitte NAME an COM X anschließen.\r\nStarttextE=Connect the "
               "NAME.\r\n"
               "AbbruchtextD=Update abgebrochen.\\r\r\nAbbruchtextE=Update aborted.\\r\r\n";
        firmware_ = Firmware("1.20");
        std::ofstream(bundle / "METER.BIN", std::ios::binary) << firmware_;
    }

    e2e::SimResult Run(const std::string& loaderVersion, std::vector<std::string> simArgs,
                       std::vector<std::string> updateArgs = {}) {
        const std::string profile =
            R"({"deviceNumber": "20700.000", "softwareVersion": "1.10", "versionAfterRestart": "1.20",
                "restartDelayMs": 300, "loader": "xmodem", "xmodemLoaderVersion": ")" +
            loaderVersion + "\"}";
        bed_.StartSim({.com = 2, .profileJson = profile, .args = std::move(simArgs)});
        std::vector<std::string> argv = {
            UPDATE_PATH,       "--batch", "--debug", "--dir", (bed_.Root() / "bundle").string(),
            "--wait-dividend", "20"};
        argv.insert(argv.end(), updateArgs.begin(), updateArgs.end());
        const auto start = std::chrono::steady_clock::now();
        run_ = e2e::RunProgram(
            {.argv = argv, .env = bed_.Environment(), .workDir = bed_.Root(), .timeoutMs = 60000});
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return bed_.StopSim(2);
    }

    std::string StoredImage(const e2e::SimResult& sim) {
        const fs::path path = sim.downloadDir / ImageName;
        return fs::exists(path) ? e2e::ReadFile(path) : std::string();
    }

    e2e::TestBed bed_;
    std::string firmware_;
    e2e::RunResult run_;
    double seconds_ = 0;
};

// The road of one update, in this order, in the simulator's transcript.
void ExpectRoadInOrder(const fs::path& transcript, const std::string& accessCode) {
    auto received = e2e::Received;
    auto event = e2e::Event;
    // The simulator's replies here are told by how they start.
    auto sent = [](std::string prefix) {
        return [prefix](const e2e::TranscriptEntry& e) {
            return e.direction == "TX" && e.bytes.rfind(prefix, 0) == 0;
        };
    };
    const std::string tail = accessCode.empty() ? "" : accessCode + "\r\n" + std::string(1, '\0');
    const std::vector<e2e::RoadStep> road = {
        {"search", received("A.1111")},
        {"identification", received("A.2003")},
        {"serial number", received("A.4001")},
        {"back-end's A.1000", received("A.1000")},
        {"row command with its rate", received("A.1250#7\r\n")},
        {"loader at 115200", event("listening at 115200")},
        {"loader version", received("A.2051")},
        {"version reply", sent("I.251#")},
        {"upload", received("u" + tail)},
        {"receiver start", sent("C")},
        {"block 1", received(std::string("\x01\x01\xFE", 3))},
        {"block 256 numbered 0", received(std::string("\x01\x00\xFF", 3))},
        {"image received", event("image received, 301 blocks")},
        {"check", received("c" + tail)},
        {"checksum", sent("I.1205#")},
        {"run", received("r" + tail)},
        {"restart", event("application restarted at 9600")},
        {"clock", received("A.1600#")},
        {"end command", received("A.1111")},
    };
    const auto entries = e2e::ReadTranscript(transcript);
    EXPECT_EQ(e2e::MissingStep(entries, road), "") << "the transcript lacks, in order";
    for (const auto& entry : entries)
        EXPECT_FALSE(entry.direction == "EV" &&
                     (Contains(entry.bytes, "ignored at") || Contains(entry.bytes, "not heard")))
            << entry.bytes;
}

int CountReceived(const fs::path& transcript, const std::string& prefix) {
    return e2e::CountOf(transcript, e2e::Received(prefix));
}

TEST_F(XmodemUpdate, ImageReachesLoaders105And106) {
    for (const auto& [version, code] : {std::pair{"1.05", ""}, std::pair{"1.06", "5830"}}) {
        SCOPED_TRACE(version);
        e2e::SimResult sim = Run(version, {});
        EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
        EXPECT_TRUE(Contains(run_.out, SuccessText)) << run_.out;
        EXPECT_TRUE(StoredImage(sim) == ExpectedImage(firmware_)) << "the loader's image differs";
        ExpectRoadInOrder(sim.transcript, code);
        // The access code stays out of the debug log.
        EXPECT_FALSE(Contains(run_.out, "5830")) << run_.out;
    }
}

// Failures end with the abort text and exit code 1, never with the success text.
TEST_F(XmodemUpdate, FailuresAreReportedAsFailures) {
    struct Case {
        const char* What;
        std::vector<std::string> SimArgs;
        const char* Message;
        bool ChecksumAsked;
    };
    const std::vector<Case> cases = {
        {"a block refused every time", {"--xmodem-bad-crc", "40:always"}, "refused a block too often", false},
        {"wrong final checksum", {"--xmodem-wrong-checksum"}, "checksum differs", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        e2e::SimResult sim = Run("1.05", c.SimArgs);
        EXPECT_EQ(run_.exitCode, 1) << run_.out << run_.err;
        EXPECT_TRUE(Contains(run_.out, AbortText)) << run_.out;
        EXPECT_TRUE(Contains(run_.out, "Fehler im Bootloader")) << run_.out;
        EXPECT_FALSE(Contains(run_.out, SuccessText)) << run_.out;
        EXPECT_EQ(CountReceived(sim.transcript, "c"), c.ChecksumAsked ? 1 : 0);
        EXPECT_EQ(CountReceived(sim.transcript, "r"), 0) << "the firmware was started";
    }
}

TEST_F(XmodemUpdate, HangUpMidTransferEndsTheRun) {
    e2e::SimResult sim = Run("1.05", {"--hangup-after", "block:100"});
    EXPECT_FALSE(run_.timedOut);
    EXPECT_EQ(run_.exitCode, 1) << run_.out << run_.err;
    EXPECT_LT(seconds_, 60.0);
    EXPECT_TRUE(Contains(run_.out, AbortText)) << run_.out;
    EXPECT_FALSE(Contains(run_.out, SuccessText)) << run_.out;
}

// OK after the failure repeats the programming step: no new search, the loader is asked again.
TEST_F(XmodemUpdate, RetryRepeatsTheStepWithoutANewSearch) {
    e2e::SimResult sim = Run("1.06", {"--xmodem-bad-crc", "3:11"}, {"--retries", "1"});
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_TRUE(Contains(run_.out, AbortText)) << run_.out;
    EXPECT_TRUE(Contains(run_.out, SuccessText)) << run_.out;
    EXPECT_EQ(CountReceived(sim.transcript, "A.2003"), 1);
    EXPECT_EQ(CountReceived(sim.transcript, "A.2051"), 2);
    EXPECT_EQ(CountReceived(sim.transcript, "u5830"), 2);
    EXPECT_TRUE(StoredImage(sim) == ExpectedImage(firmware_)) << "the loader's image differs";
}

// A file the loader cannot take: a clear message, exit 1, nothing of the row command sent.
TEST_F(XmodemUpdate, EmptyFirmwareFileIsRejectedBeforeAnythingIsSent) {
    // The version marker sits in the file, so an empty file fails its version test: an empty file
    // that still reaches the loader is one named by --file.
    std::ofstream(bed_.Root() / "bundle" / "EMPTY.BIN", std::ios::binary).flush();
    e2e::SimResult sim = Run("1.05", {}, {"--no-version-test", "--file", "EMPTY.BIN"});
    EXPECT_EQ(run_.exitCode, 1) << run_.out << run_.err;
    EXPECT_TRUE(Contains(run_.out, "Die Firmware-Datei kann nicht verwendet werden")) << run_.out;
    EXPECT_FALSE(Contains(run_.out, SuccessText)) << run_.out;
    EXPECT_EQ(CountReceived(sim.transcript, "A.125"), 0);
}

} // namespace
