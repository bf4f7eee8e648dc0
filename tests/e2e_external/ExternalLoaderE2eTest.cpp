// `Update --batch` hands the instrument's port to the maker's command-line loader (here the
// RODEred_8N1 stand-in of the simulator) and takes it back: the stand-in finds the port free, programs
// the simulated instrument with the firmware file, and Update sets the clock and ends the update.
// Exit code 1 of the loader starts it again (three starts at most); any other code fails at once.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr const char* SuccessText = "Download erfolgreich ausgeführt !";

class ExternalLoaderE2e : public ::testing::Test {
protected:
    // A bundle for an S-record instrument at 38400 bit/s (9600 with the slow-line mark "@").
    void Prepare(bool slowLine, const std::string& codes) {
        bundle_ = bed_.Root() / "bundle";
        fs::create_directories(bundle_);
        std::ofstream(bundle_ / "Update.ini", std::ios::binary)
            << "Language=0\r\nVersion=1.0\r\nBaud=" << (slowLine ? "3" : "5") << "\r\n";
        std::ofstream(bundle_ / "ProgDevice.ini", std::ios::binary)
            << "DevStartCmd=0\r\nDeviceNrDef=20361\r\nDeviceNr=20361\r\nDeviceName=Testgerät\r\n"
            << "ProgFile1=\r\nProgFile2=METER.MOT" << (slowLine ? "@" : "") << "\r\nProgFile3=\r\n"
            << "SWKenn1=\r\nSWKenn2=S0070000\r\nSWKenn3=\r\nProzTyp=F149\r\n\r\n"
            << "StarttextD=Bitte NAME an COM X anschließen.\r\nStarttextE=Connect the NAME to COM X.\r\n"
            << "AbbruchtextD=Update abgebrochen.\r\nAbbruchtextE=Update aborted.\r\n";
        // The header record carries the version "1.20" as hexadecimal pairs behind the marker.
        firmware_ = "S0070000312E323037\r\n";
        for (int i = 0; i < 300; ++i)
            firmware_ += "S1130000285F245F2212226A000424290008237C2A\r\n";
        firmware_ += "S9030000FC\r\n";
        std::ofstream(bundle_ / "METER.MOT", std::ios::binary) << firmware_;
        fs::copy_file(RODERED_PATH, bundle_ / "RODEred_8N1");
        std::ofstream(bundle_ / "RODEred_8N1.codes") << codes;
        profile_ =
            std::string(R"({"pcbNumber": "22075", "deviceNumber": "20361.000", "softwareVersion": "1.10",)") +
            R"("baud": )" + (slowLine ? "9600" : "38400") + "}";
    }
    e2e::SimResult Run() {
        bed_.StartSim({.com = 2, .profileJson = profile_});
        run_ = e2e::RunProgram(
            {.argv = {UPDATE_PATH, "--batch", "--dir", bundle_.string(), "--wait-dividend", "20"},
             .env = bed_.Environment(),
             .workDir = bed_.Root(),
             .timeoutMs = 60000});
        return bed_.StopSim(2);
    }
    int Starts() const {
        auto lines = e2e::ReadLines(bundle_ / "RODEred_8N1.log");
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [](const std::string& l) { return l.rfind("start", 0) == 0; }));
    }
    std::vector<std::string> Log() const { return e2e::ReadLines(bundle_ / "RODEred_8N1.log"); }
    bool Logged(const std::string& line) const {
        auto lines = Log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    e2e::TestBed bed_;
    fs::path bundle_;
    std::string firmware_;
    std::string profile_;
    e2e::RunResult run_;
};

TEST_F(ExternalLoaderE2e, TheLoaderProgramsTheInstrumentAndTheUpdateEnds) {
    Prepare(false, "0\n");
    e2e::SimResult sim = Run();
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_EQ(Starts(), 1);
    EXPECT_TRUE(Logged("start 1 port free")) << e2e::ReadFile(bundle_ / "RODEred_8N1.log");
    for (const char* arg : {"-com2", "-baudrate38400", "-auto", "-exit"})
        EXPECT_TRUE(Logged(std::string("arg ") + arg)) << arg;
    EXPECT_TRUE(Logged("arg " + (bundle_ / "METER.MOT").string()));
    // The instrument holds the file byte for byte.
    EXPECT_EQ(e2e::ReadFile(sim.downloadDir / "METER.MOT"), firmware_);
    // The port is Update's again: the clock and the end command follow the loader.
    auto commands = e2e::ReceivedCommands(sim.transcript);
    auto clock = std::find_if(commands.begin(), commands.end(),
                              [](const std::string& c) { return c.rfind("A.1600#", 0) == 0; });
    ASSERT_NE(clock, commands.end());
    EXPECT_EQ(commands.back(), "A.1111");
    EXPECT_NE(run_.out.find(SuccessText), std::string::npos);
}

TEST_F(ExternalLoaderE2e, ExitCodeOneStartsTheLoaderThreeTimesAtMost) {
    Prepare(false, "1\n1\n1\n0\n");
    Run();
    EXPECT_EQ(run_.exitCode, 1) << run_.out;
    EXPECT_EQ(Starts(), 3);
    for (int start = 1; start <= 3; ++start)
        EXPECT_TRUE(Logged("start " + std::to_string(start) + " port free"));
    EXPECT_NE(run_.out.find("meldet Fehler 1 (3. Start)"), std::string::npos);
    EXPECT_NE(run_.out.find("Update abgebrochen."), std::string::npos);
}

TEST_F(ExternalLoaderE2e, AnyOtherExitCodeFailsAfterOneStart) {
    Prepare(false, "2\n0\n");
    Run();
    EXPECT_EQ(run_.exitCode, 1) << run_.out;
    EXPECT_EQ(Starts(), 1);
    EXPECT_NE(run_.out.find("meldet Fehler 2 (1. Start)"), std::string::npos);
    EXPECT_EQ(run_.out.find(SuccessText), std::string::npos);
}

TEST_F(ExternalLoaderE2e, ASlowLineGivesTheLoader9600Baud) {
    Prepare(true, "0\n");
    e2e::SimResult sim = Run();
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_TRUE(Logged("arg -baudrate9600"));
    EXPECT_EQ(e2e::ReadFile(sim.downloadDir / "METER.MOT"), firmware_);
}

// With the maker's updater library in the bundle (the stand-in), the library programs the
// instrument instead of the loader program, and its progress reaches the window's bar and title.
TEST_F(ExternalLoaderE2e, TheUpdaterLibraryProgramsTheInstrumentWithProgress) {
    Prepare(false, "2\n"); // the loader program would fail: it must not be started
    fs::copy_file(UPDATER_LIBRARY_PATH, bundle_ / "QevM16Updater.so");
    e2e::SimResult sim = Run();
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_EQ(Starts(), 0);
    EXPECT_EQ(e2e::ReadFile(sim.downloadDir / "METER.MOT"), firmware_);
    // Stage 5 and the library's end: the bar at 105 of 105, the title at 100 %.
    EXPECT_NE(run_.err.find("[progress] 100 %"), std::string::npos) << run_.err;
    EXPECT_NE(run_.out.find(SuccessText), std::string::npos);
}

TEST_F(ExternalLoaderE2e, AFailingLibraryStepFailsTheUpdate) {
    Prepare(false, "0\n");
    fs::copy_file(UPDATER_LIBRARY_PATH, bundle_ / "QevM16Updater.so");
    std::ofstream(bundle_ / "QevM16Updater.fail") << "M16Upd_Clear\n";
    e2e::SimResult sim = Run();
    EXPECT_EQ(run_.exitCode, 1) << run_.out;
    EXPECT_NE(run_.out.find("konnte den Speicher nicht löschen (M16Upd_Clear)"), std::string::npos)
        << run_.out;
    EXPECT_FALSE(fs::exists(sim.downloadDir / "METER.MOT"));
}

// An entry with an additional file (ProgFile1): the loader programs it first; once the instrument
// has stored it and acknowledged, it is switched into update mode again and the loader programs
// the main firmware.
TEST_F(ExternalLoaderE2e, TheAdditionalFileIsProgrammedBeforeTheMainOne) {
    Prepare(false, "0\n0\n");
    std::string text = e2e::ReadFile(bundle_ / "ProgDevice.ini");
    text.replace(text.find("ProgFile1="), 10, "ProgFile1=FIRST.MOT");
    std::ofstream(bundle_ / "ProgDevice.ini", std::ios::binary) << text;
    const std::string first = "S00600004844521B\r\nS9030000FC\r\n";
    std::ofstream(bundle_ / "FIRST.MOT", std::ios::binary) << first;
    profile_.insert(profile_.size() - 1, R"(, "storedAckFile": "FIRST.MOT")");
    e2e::SimResult sim = Run();
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_EQ(Starts(), 2);
    auto log = Log();
    auto firstArg = std::find(log.begin(), log.end(), "arg " + (bundle_ / "FIRST.MOT").string());
    auto mainArg = std::find(log.begin(), log.end(), "arg " + (bundle_ / "METER.MOT").string());
    ASSERT_NE(firstArg, log.end());
    ASSERT_NE(mainArg, log.end());
    EXPECT_LT(firstArg, mainArg);
    EXPECT_EQ(e2e::ReadFile(sim.downloadDir / "FIRST.MOT"), first);
    EXPECT_EQ(e2e::ReadFile(sim.downloadDir / "METER.MOT"), firmware_);
    // Update mode twice: before the additional file and again before the main firmware.
    auto commands = e2e::ReceivedCommands(sim.transcript);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.1200"), 2);
}

} // namespace
