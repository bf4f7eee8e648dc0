// `Update --batch` with Intel HEX firmware: the instrument goes into its PIC32 bootloader on the
// update-mode command, Update hands the port to Kaviro (found beside Update in the build tree, as in
// an installation), Kaviro programs the simulated instrument, and Update finishes the update with its
// success text. Exit code 1 from Kaviro starts it again, three starts at most.
#include "tests/e2e/E2eHarness.h"
#include "tests/kaviro/HexRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kaviro::test::DataRecord;
using kaviro::test::EndOfFile;
using kaviro::test::ExtendedLinear;

// Update prints this text only when the update succeeds; the three-failures test checks that it is
// absent.
constexpr const char* SuccessText = "Download erfolgreich ausgeführt !";

// The simulated instrument answers with its bootloader ("pic32" at 115200) and reports version
// 1.20 once it restarts after a 1500 ms delay; the memory size and erase time shape the simulated
// flash.
const char* const Pic32Meter =
    R"({"pcbNumber": "22075", "deviceNumber": "20361.000", "softwareVersion": "1.10",
        "versionAfterRestart": "1.20", "restartDelayMs": 1500, "loader": "pic32", "loaderBaud": 115200,
        "pic32MemSize": 8192, "pic32EraseMs": 100})";

class KaviroUpdateE2e : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bundle = bed_.Root() / "bundle";
        fs::create_directories(bundle);
        std::ofstream(bundle / "Update.ini", std::ios::binary) << "Language=0\r\nVersion=1.0\r\nBaud=3\r\n";
        // The "\\r" in the start and abort texts is a literal backslash and r inside a value,
        // while each real line still ends in CR LF.
        std::ofstream(bundle / "ProgDevice.ini", std::ios::binary)
            << "DevStartCmd=2\r\nDeviceNrDef=20361\r\nDeviceNr=20361\r\nDeviceName=Testgerät\r\nProgFile1="
               "\r\n"
            << "ProgFile2=app.hex\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=\r\nSWKenn3=\r\nProzTyp=PIC32\r\n\r\n"
            << "StarttextD=Bitte NAME an COM X anschließen.\r\nStarttextE=Connect the NAME to COM X.\r\n"
            << "AbbruchtextD=Update abgebrochen.\\rBitte Gerät aus- und einschalten.\\r\r\n"
            << "AbbruchtextE=Update aborted.\\rPlease switch the device off and on.\\r\r\n";
        std::ofstream hex(bundle / "APP.HEX", std::ios::binary);
        // Two data records at offsets 0 and 0x1000 under base 0x1D00 give the addresses 0x1D000000
        // to 0x1D000003 and 0x1D001000 to 0x1D001003 in the first test's expected map.
        for (const std::string& line : {ExtendedLinear(0x1D00), DataRecord(0x0000, {0x01, 0x02, 0x03, 0x04}),
                                        DataRecord(0x1000, {0x55, 0x04, 0x05, 0x55}), EndOfFile()})
            hex << line << "\r\n";
    }

    // The simulator runs on COM 2, Update runs in batch mode on the bundle with a two-minute
    // limit, and the simulator's flash dump and transcript come back. run_ keeps Update's exit
    // code and output.
    e2e::SimResult Run(std::vector<std::string> simArgs) {
        bed_.StartSim({.com = 2, .profileJson = Pic32Meter, .args = std::move(simArgs)});
        run_ = e2e::RunProgram({.argv = {UPDATE_PATH, "--batch", "--dir", (bed_.Root() / "bundle").string(),
                                         "--wait-dividend", "20", "--no-version-test", "--yes"},
                                .env = bed_.Environment(),
                                .workDir = bed_.Root(),
                                .timeoutMs = 120000});
        return bed_.StopSim(2);
    }

    // Counts event entries ("EV") that start with prefix; rfind at position 0 checks only the
    // start, so "baud probe" would also match "baud probe left unanswered".
    static long CountNotes(const fs::path& transcript, const std::string& prefix) {
        long count = 0;
        for (const auto& entry : e2e::ReadTranscript(transcript))
            if (entry.direction == "EV" && entry.bytes.rfind(prefix, 0) == 0)
                ++count;
        return count;
    }

    e2e::TestBed bed_;
    e2e::RunResult run_;
};

TEST_F(KaviroUpdateE2e, KaviroProgramsTheInstrumentAndUpdateFinishesWithTheSuccessText) {
    const e2e::SimResult sim = Run({});
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_NE(run_.out.find(SuccessText), std::string::npos) << run_.out;
    EXPECT_NE(run_.out.find("Programm: Success"), std::string::npos) << run_.out; // Kaviro's status line
    const auto flash = e2e::ParseTiTxt(e2e::ReadFile(sim.flashDump));
    const std::map<std::uint32_t, std::uint8_t> expected{
        {0x1D000000, 0x01}, {0x1D000001, 0x02}, {0x1D000002, 0x03}, {0x1D000003, 0x04},
        {0x1D001000, 0x55}, {0x1D001001, 0x04}, {0x1D001002, 0x05}, {0x1D001003, 0x55}};
    // Equality means exactly these eight bytes were written and nothing else.
    EXPECT_EQ(flash, expected);
    EXPECT_EQ(CountNotes(sim.transcript, "erase"), 1);
    EXPECT_EQ(CountNotes(sim.transcript, "run"), 1);
    EXPECT_EQ(CountNotes(sim.transcript, "application restarted"), 1);
}

TEST_F(KaviroUpdateE2e, AKaviroRunThatEndsWithOneIsStartedAgain) {
    // The simulator leaves one 0x09 request unanswered. The first Kaviro then fails on reading the
    // version and exits with 1, and Update starts it again; the second start succeeds.
    const e2e::SimResult sim = Run({"--loader-silent", "0x09:1"});
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_NE(run_.out.find("[Error] Read Version Receive Error"), std::string::npos) << run_.out;
    EXPECT_NE(run_.out.find(SuccessText), std::string::npos) << run_.out;
    // Two starts of Kaviro: each synchronised once; the first one's version request was lost.
    EXPECT_EQ(CountNotes(sim.transcript, "baud probe"), 2);
    EXPECT_EQ(CountNotes(sim.transcript, "request 0x00000009 left unanswered"), 1);
    EXPECT_EQ(CountNotes(sim.transcript, "version"), 1);
    EXPECT_EQ(CountNotes(sim.transcript, "erase"), 1);   // the failed start erased nothing
}

TEST_F(KaviroUpdateE2e, ThreeFailedStartsFailTheUpdate) {
    // No rate probe is ever answered, so all three starts fail: 3 starts times 20 probes is 60
    // unanswered probes, and Update exits with 1.
    const e2e::SimResult sim = Run({"--no-baud-sync"});
    EXPECT_EQ(run_.exitCode, 1) << run_.out << run_.err;
    EXPECT_EQ(run_.out.find(SuccessText), std::string::npos) << run_.out;
    // Each start probes the rate 20 times; nothing is erased.
    EXPECT_EQ(CountNotes(sim.transcript, "baud probe left unanswered"), 3 * 20);
    EXPECT_EQ(CountNotes(sim.transcript, "erase"), 0);
}

} // namespace
