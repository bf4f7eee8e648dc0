// Roads of `Update --batch` that the plain meter update does not take, against instrument-sim: a
// measuring head that waits in its MSP430 loader and answers the search with one byte, and an
// instrument whose sensor gets its own firmware after the meter's.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

constexpr const char* SuccessText = "Download erfolgreich ausgeführt !";
constexpr const char* AbortText = "Update abgebrochen.";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A firmware: its version text (at versionAddress in information memory), code at codeAddress, and
// the reset vector on the code.
std::vector<e2e::TiTxtBlock> Image(const char* version, std::uint32_t codeAddress, std::uint8_t seed,
                                   std::uint32_t versionAddress = 0x1000) {
    return e2e::FirmwareBlocks(version, versionAddress, codeAddress, 512, seed);
}

// A measuring head programmed through the external loader: its frame must carry "BOOT".
constexpr const char* HeadEntry =
    "DeviceNrDef=30210\r\nDeviceNr=30210\r\nDeviceName=Messkopf\r\nProgFile1=\r\n"
    "ProgFile2=head.mot\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=VER:\r\nSWKenn3=\r\n"
    "BootLoadKenn=BOOT\r\nProgDefFile=headdef.mot\r\nProzTyp=1\r\n";

class HeadPathsE2e : public ::testing::Test {
protected:
    // A bundle of one device entry; files maps file names to images.
    void Bundle(const std::string& entry, const std::map<std::string, std::vector<e2e::TiTxtBlock>>& files) {
        fs::path bundle = bed_.Root() / "bundle";
        fs::create_directories(bundle);
        std::ofstream(bundle / "Update.ini", std::ios::binary) << "Language=0\r\nVersion=1.0\r\nBaud=3\r\n";
        std::ofstream(bundle / "ProgDevice.ini", std::ios::binary)
            << "DevStartCmd=0\r\n"
            << entry << "\r\n"
            << "StarttextD=Bitte NAME an COM X anschließen.\r\nStarttextE=Connect the NAME to COM X.\r\n"
            << "AbbruchtextD=Update abgebrochen.\\rBitte Gerät aus- und einschalten.\\r\r\n"
            << "AbbruchtextE=Update aborted.\\rPlease switch the device off and on.\\r\r\n";
        for (const auto& [name, blocks] : files)
            std::ofstream(bundle / name, std::ios::binary) << e2e::WriteTiTxt(blocks);
    }

    e2e::SimResult Run(const std::string& profile, std::vector<std::string> simArgs = {},
                       std::vector<std::string> updateArgs = {}) {
        bed_.StartSim({.com = 2, .profileJson = profile, .args = std::move(simArgs)});
        std::vector<std::string> argv = {
            UPDATE_PATH, "--batch", "--dir", (bed_.Root() / "bundle").string(), "--wait-dividend", "20"};
        argv.insert(argv.end(), updateArgs.begin(), updateArgs.end());
        run_ = e2e::RunProgram(
            {.argv = argv, .env = bed_.Environment(), .workDir = bed_.Root(), .timeoutMs = 90000});
        return bed_.StopSim(2);
    }

    // The external loader program of the bundle: a script with this body (it gets the loader's
    // command line as "$@").
    void LoaderStandIn(const std::string& body) {
        const fs::path path = bed_.Root() / "bundle" / "RODEred_8N1";
        std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\nexit 0\n";
        ::chmod(path.c_str(), 0755);
    }

    // Every byte of the blocks is in the simulator's flash.
    static void ExpectFlashHolds(const e2e::SimResult& sim, const std::vector<e2e::TiTxtBlock>& blocks) {
        auto flash = e2e::ParseTiTxt(e2e::ReadFile(sim.flashDump));
        int differences = 0;
        for (const auto& block : blocks) {
            for (std::size_t i = 0; i < block.Data.size(); ++i) {
                auto found = flash.find(block.Address + static_cast<std::uint32_t>(i));
                std::uint8_t actual = found == flash.end() ? 0xFF : found->second;
                differences += actual != block.Data[i];
            }
        }
        EXPECT_EQ(differences, 0);
    }

    // The transcript holds entries matching the steps in this order.
    static void ExpectInOrder(const fs::path& transcript,
                              const std::vector<std::pair<const char*, std::string>>& steps) {
        std::vector<e2e::RoadStep> road;
        for (const auto& [direction, part] : steps) {
            road.emplace_back(std::string(direction) + " " + part,
                              [direction, part](const e2e::TranscriptEntry& e) {
                                  return e.direction == direction && Contains(e.bytes, part);
                              });
        }
        EXPECT_EQ(e2e::MissingStep(e2e::ReadTranscript(transcript), road), "")
            << "the transcript lacks, in order";
    }

    e2e::TestBed bed_;
    e2e::RunResult run_;
};

// A head in its loader answers the start command with 0x90 (ROM loader) or 'Q' (F54xx loader): it
// gets the lab firmware through that loader, restarts as a meter, is found again by a new search
// and gets the current firmware the usual way.
TEST_F(HeadPathsE2e, HeadAnsweringWithOneByteIsProgrammed) {
    struct Case {
        const char* What;
        const char* Loader;
        int HeadByte;
        const char* ProzTyp;
        const char* ChipId;
        const char* ResetVector;      // the password of the blank head's loader
        std::uint32_t VersionAddress; // in a segment that each loader's erase walk reaches
        std::uint32_t CodeAddress;
    };
    const Case cases[] = {
        {"ROM loader, 0x90", "rom", 0x90, "F149", "0xF149", "0x4A93", 0x1080, 0x4000},
        {"F54xx loader, Q", "54xx", 'Q', "5438", "0x5438", "0x1000", 0x5C00, 0x5D00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const auto lab = Image("1.00", c.CodeAddress, 0x21, c.VersionAddress);
        const auto meter = Image("1.20", c.CodeAddress, 0x57, c.VersionAddress);
        char marker[8];
        std::snprintf(marker, sizeof marker, "@%04X", c.VersionAddress);
        Bundle(std::string("DeviceNrDef=20480\r\nDeviceNr=20480\r\nDeviceName=Messkopf\r\nProgFile1=\r\n"
                           "ProgFile2=meter.txt\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=") +
                   marker + "\r\nSWKenn3=\r\nBootLoadKenn=\r\nProgDefFile=\r\nProzTyp=" + c.ProzTyp + "\r\n",
               {{"LABXXX.TXT", lab}, {"METER.TXT", meter}});
        char profile[600];
        std::snprintf(profile, sizeof profile,
                      R"({"pcbNumber": "21000", "deviceNumber": "20480.000", "softwareVersion": "1.00",
                          "loader": "%s", "chipId": "%s", "resetVector": "%s", "startInLoader": true,
                          "headByte": %d, "versionAfterRestart": ["1.00", "1.20"], "restartDelayMs": 50})",
                      c.Loader, c.ChipId, c.ResetVector, c.HeadByte);
        e2e::SimResult sim = Run(profile);
        EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
        EXPECT_TRUE(Contains(run_.out, SuccessText)) << run_.out;
        ExpectFlashHolds(sim, meter);
        ExpectInOrder(sim.transcript, {{"RX", "A.1111"},
                                       {"EV", "head in its loader answers"},
                                       {"EV", "password accepted"},
                                       {"EV", "application starts"},
                                       {"RX", "A.1111"},
                                       {"RX", "A.2003"},
                                       {"RX", "E.8732#LA94"},
                                       {"EV", "password accepted"},
                                       {"EV", "application starts"},
                                       {"RX", "A.1600#"}});
        // The head answered once, and its path ran once.
        auto entries = e2e::ReadTranscript(sim.transcript);
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const e2e::TranscriptEntry& e) {
                                    return e.direction == "EV" &&
                                           Contains(e.bytes, "head in its loader answers");
                                }),
                  1);
        bed_.StopAll();
        fs::remove_all(bed_.Root() / "bundle");
    }
}

// --lab does what the menu item Lab XXX does, without a search first: the instrument on the only
// line waits in its loader and gets "LABXXX.TXT", then the current firmware after the new search.
TEST_F(HeadPathsE2e, LabOptionProgramsTheInstrumentInItsLoader) {
    const auto lab = Image("1.00", 0x4000, 0x21, 0x1080);
    const auto meter = Image("1.20", 0x4000, 0x57, 0x1080);
    Bundle("DeviceNrDef=20480\r\nDeviceNr=20480\r\nDeviceName=Laborgerät\r\nProgFile1=\r\n"
           "ProgFile2=meter.txt\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=@1080\r\nSWKenn3=\r\n"
           "BootLoadKenn=\r\nProgDefFile=\r\nProzTyp=F149\r\n",
           {{"LABXXX.TXT", lab}, {"METER.TXT", meter}});
    e2e::SimResult sim =
        Run(R"({"pcbNumber": "21000", "deviceNumber": "20480.000", "loader": "rom", "startInLoader": true,
               "versionAfterRestart": ["1.00", "1.20"], "restartDelayMs": 50})",
            {}, {"--lab"});
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_TRUE(Contains(run_.out, SuccessText)) << run_.out;
    ExpectFlashHolds(sim, meter);
    ExpectInOrder(sim.transcript, {{"EV", "password accepted"},
                                   {"EV", "application starts"},
                                   {"RX", "A.1111"},
                                   {"RX", "A.2003"},
                                   {"RX", "E.8732#LA94"},
                                   {"EV", "application starts"},
                                   {"RX", "A.1600#"}});
    // No search before the lab firmware: the first thing on the line is the loader's.
    auto entries = e2e::ReadTranscript(sim.transcript);
    auto firstReceived = std::find_if(entries.begin(), entries.end(),
                                      [](const e2e::TranscriptEntry& e) { return e.direction == "RX"; });
    ASSERT_NE(firstReceived, entries.end());
    EXPECT_FALSE(Contains(firstReceived->bytes, "A.1111"));
}

// A head that answers with an identification frame gets its default file through the external loader
// program (here a stand-in that notes its arguments); the new search that follows finds the head
// answering the same way, so it runs its firmware and the run ends with the success text.
TEST_F(HeadPathsE2e, HeadAnsweringWithAFrameIsProgrammed) {
    const std::string head = "S00600004844521B\r\nVER:31 2E 32 30 00\r\nS9030000FC\r\n";
    Bundle(HeadEntry, {});
    const fs::path bundle = bed_.Root() / "bundle";
    std::ofstream(bundle / "HEAD.MOT", std::ios::binary) << head;
    std::ofstream(bundle / "HEADDEF.MOT", std::ios::binary) << head;
    const fs::path arguments = bed_.Root() / "loader.args";
    LoaderStandIn("printf '%s\\n' \"$@\" >> '" + arguments.string() + "'");

    e2e::SimResult sim = Run(R"({"headFrameText": "BOOT HEAD 7", "headFrameLength": "0x31"})");

    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_TRUE(Contains(run_.out, "Messkopf wird programmiert !!")) << run_.out;
    EXPECT_TRUE(Contains(run_.out, SuccessText)) << run_.out;
    const std::string loaderArguments = e2e::ReadFile(arguments);
    EXPECT_EQ(loaderArguments, (bundle / "HEADDEF.MOT").string() + "\n-com2\n-baudrate38400\n-auto\n-exit\n");
    // The search, the head's frame, the loader; the new search and the same frame again.
    auto commands = e2e::ReceivedCommands(sim.transcript);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.1111"), 2);
}

// A frame whose text lacks the entry's BootLoadKenn is another device: nothing is programmed.
TEST_F(HeadPathsE2e, HeadFrameOfAnotherDeviceIsRejected) {
    Bundle(HeadEntry, {});
    const fs::path bundle = bed_.Root() / "bundle";
    std::ofstream(bundle / "HEAD.MOT", std::ios::binary) << "VER:31 2E 32 30 00\r\n";
    const fs::path started = bed_.Root() / "loader.started";
    LoaderStandIn("touch '" + started.string() + "'");

    Run(R"({"headFrameText": "OTHER HEAD"})");

    EXPECT_EQ(run_.exitCode, 2) << run_.out << run_.err;
    EXPECT_TRUE(Contains(run_.out, "Falsches Gerät angeschlossen !!")) << run_.out;
    EXPECT_FALSE(fs::exists(started));
}

// The meter's firmware, then the sensor's over the loader's second row: the instrument reports 30
// after the first restart and 31 after the second, and the update ends after the sensor.
class SecondFirmwareE2e : public HeadPathsE2e {
protected:
    void SetUp() override {
        Bundle("DeviceNrDef=20361\r\nDeviceNr=20361\r\nDeviceName=Testgerät\r\nProgFile1=\r\n"
               "ProgFile2=meter.txt\r\nProgFile3=sensor.txt\r\nSWKenn1=\r\nSWKenn2=@1000\r\nSWKenn3=@1080\r\n"
               "BootLoadKenn=\r\nProgDefFile=\r\nProzTyp=F149\r\n",
               {{"METER.TXT", meter_}, {"SENSOR.TXT", sensor_}});
    }

    static constexpr const char* Profile =
        R"({"pcbNumber": "21000", "deviceNumber": "20361.000", "softwareVersion": "1.10,1.00",
            "loader": "rom", "chipId": "0xF149", "restartReply": [30, 31],
            "versionAfterRestart": ["1.20,1.00", "1.20,1.10"], "restartDelayMs": 300})";

    const std::vector<e2e::TiTxtBlock> meter_ = Image("1.20", 0x4000, 0x57);
    // The simulator has one flash for meter and sensor: the sensor's image lies beside the meter's.
    const std::vector<e2e::TiTxtBlock> sensor_ = Image("1.10", 0x8000, 0x93, 0x1080);
};

TEST_F(SecondFirmwareE2e, MeterAndSensorAreProgrammedInOrder) {
    e2e::SimResult sim = Run(Profile);
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_TRUE(Contains(run_.out, SuccessText)) << run_.out;
    ExpectInOrder(sim.transcript, {{"RX", "E.8732#LA94"},
                                   {"EV", "application starts"},
                                   {"TX", "I.30"},
                                   {"RX", "A.1600#"},
                                   {"RX", "A.5555"},
                                   {"RX", "R.8137#FW56"},
                                   {"EV", "password accepted"},
                                   {"EV", "application starts"},
                                   {"TX", "I.31"},
                                   {"RX", "A.1121"}});
    // The meter's code stays below the sensor's, the sensor's image is complete.
    ExpectFlashHolds(sim, {meter_[1]});
    ExpectFlashHolds(sim, sensor_);
}

TEST_F(SecondFirmwareE2e, FailedSensorUpdateEndsWithoutRepeat) {
    e2e::SimResult sim = Run(Profile, {"--refuse", "R.8137"});
    EXPECT_EQ(run_.exitCode, 1) << run_.out << run_.err;
    EXPECT_TRUE(Contains(run_.out, AbortText)) << run_.out;
    EXPECT_FALSE(Contains(run_.out, SuccessText)) << run_.out;
    auto commands = e2e::ReceivedCommands(sim.transcript);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "R.8137#FW56"), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "E.8732#LA94"), 1);
    EXPECT_FALSE(Contains(e2e::ReadFile(sim.transcript), "TX I.31"));
}

} // namespace
