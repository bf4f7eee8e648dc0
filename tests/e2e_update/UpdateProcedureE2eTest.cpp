// Whole updates of simulated MSP430 instruments: `Update --batch` against instrument-sim over
// pseudo-terminals, with the old ROM loader and the F54xx loader, and the ways such an update
// fails.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

constexpr const char* SuccessText = "Download erfolgreich ausgeführt !";
constexpr const char* LoaderErrorText = "Fehler im Bootloader !!  Programmierung wurde abgebrochen.";
constexpr const char* LoaderMissingText =
    "Bootloader im Zielgerät nicht verfügbar!!  Programmierung wurde abgebrochen.";

using Block = e2e::TiTxtBlock;

using e2e::Pattern;

// A firmware of a version ("1.20"): the version text in the first block, code, and the vectors
// with the reset vector pointing at the code.
std::string Firmware(const char* version, std::uint32_t versionAddress, std::uint32_t codeAddress) {
    return e2e::WriteTiTxt(e2e::FirmwareBlocks(version, versionAddress, codeAddress, 1024, 0x31));
}

struct Instrument {
    const char* Name;
    const char* Profile; // instrument-sim profile
    const char* DeviceNr;
    const char* ProzTyp;
    std::uint32_t VersionAddress;
    std::uint32_t CodeAddress;
    const char* KeyedEntry; // the keyed entry command of row 0
    const char* FileVersion;
};

const Instrument RomLoaderMeter{
    "rom",
    R"({"pcbNumber": "22075", "deviceNumber": "20361.000", "softwareVersion": "1.10",
                                   "loader": "rom", "chipId": "0xF149", "versionAfterRestart": "1.20",
                                   "restartDelayMs": 300)",
    "20361",
    "F149",
    0x1000,
    0x4000,
    "E.8732#LA94",
    "1.20"};
const Instrument F54xxMeter{"54xx",
                            R"({"pcbNumber": "23774", "deviceNumber": "20480.000", "softwareVersion": "2.03",
                               "loader": "54xx", "chipId": "0x5438", "versionAfterRestart": "2.10",
                               "restartDelayMs": 300)",
                            "20480",
                            "5438",
                            0x5C00,
                            0x5D00,
                            "E.8732#LA94",
                            "2.10"};

// A bundle for one instrument, with the profile closed by the extra profile keys.
class UpdateE2e : public ::testing::Test {
protected:
    void Prepare(const Instrument& instrument) {
        instrument_ = instrument;
        fs::path bundle = bed_.Root() / "bundle";
        fs::create_directories(bundle);
        std::ofstream(bundle / "Update.ini", std::ios::binary) << "Language=0\r\nVersion=1.0\r\nBaud=3\r\n";
        char versionBlock[8];
        std::snprintf(versionBlock, sizeof versionBlock, "@%04X", instrument.VersionAddress);
        std::ofstream(bundle / "ProgDevice.ini", std::ios::binary)
            << "DevStartCmd=2\r\nDeviceNrDef=" << instrument.DeviceNr
            << "\r\nDeviceNr=" << instrument.DeviceNr
            << "\r\nDeviceName=Testgerät\r\nProgFile1=\r\nProgFile2=meter.txt\r\nProgFile3=\r\nSWKenn1=\r\n"
            << "SWKenn2=" << versionBlock << "\r\nSWKenn3=\r\nProzTyp=" << instrument.ProzTyp << "\r\n\r\n"
            << "StarttextD=Bitte NAME an COM X anschließen.\r\nStarttextE=Connect the NAME to COM X.\r\n"
            << "AbbruchtextD=Update abgebrochen.\\rBitte Gerät aus- und einschalten.\\r\r\n"
            << "AbbruchtextE=Update aborted.\\rPlease switch the device off and on.\\r\r\n";
        firmware_ = Firmware(instrument.FileVersion, instrument.VersionAddress, instrument.CodeAddress);
        std::ofstream(bundle / "METER.TXT", std::ios::binary) << firmware_;
    }

    e2e::SimResult Run(const std::string& profileExtra, std::vector<std::string> simArgs,
                       std::vector<std::string> updateArgs = {}) {
        std::string profile = std::string(instrument_.Profile) + profileExtra + "}";
        bed_.StartSim({.com = 2, .profileJson = profile, .args = std::move(simArgs)});
        std::vector<std::string> argv = {
            UPDATE_PATH, "--batch", "--dir", (bed_.Root() / "bundle").string(), "--wait-dividend", "20"};
        argv.insert(argv.end(), updateArgs.begin(), updateArgs.end());
        run_ = e2e::RunProgram({.argv = argv,
                                .env = bed_.Environment(),
                                .workDir = bed_.Root(),
                                .timeoutMs = 60000,
                                .outputLimit = outputLimit_});
        return bed_.StopSim(2);
    }

    // Every byte of the firmware file is in the simulator's flash.
    void ExpectFlashHoldsFirmware(const e2e::SimResult& sim) {
        auto image = e2e::ParseTiTxt(firmware_);
        auto flash = e2e::ParseTiTxt(e2e::ReadFile(sim.flashDump));
        int differences = 0;
        for (const auto& [address, value] : image) {
            auto found = flash.find(address);
            std::uint8_t actual = found == flash.end() ? 0xFF : found->second;
            if (actual != value && ++differences <= 5)
                ADD_FAILURE() << std::hex << "flash at 0x" << address << " holds 0x" << int(actual)
                              << " instead of 0x" << int(value);
        }
        EXPECT_EQ(differences, 0);
    }

    e2e::TestBed bed_;
    Instrument instrument_{};
    std::string firmware_;
    e2e::RunResult run_;
    std::size_t outputLimit_ = SIZE_MAX;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The road of one update in the transcript: search, identification, update-mode entry, the
// loader session, the clock, the end command, in this order.
void ExpectRoadInOrder(const fs::path& transcript, const char* keyedEntry) {
    using e2e::Event;
    using e2e::Received;
    const std::vector<e2e::RoadStep> road = {
        {"search", Received("A.1000")},        {"PCB number", Received("A.2003")},
        {"device number", Received("A.2000")}, {"version", Received("A.2001")},
        {"serial number", Received("A.4001")}, {"back-end's A.1000", Received("A.1000")},
        {"plain entry", Received("A.5577")},   {"keyed entry", Received(keyedEntry)},
        {"loader", Event("loader active")},    {"password", Event("password accepted")},
        {"clock", Received("A.1600#")},        {"end command", Received("A.1121")},
    };
    EXPECT_EQ(e2e::MissingStep(e2e::ReadTranscript(transcript), road), "")
        << "the transcript lacks, in order";
}

TEST_F(UpdateE2e, UpdatesBothLoaderKindsEndToEnd) {
    for (const Instrument* instrument : {&RomLoaderMeter, &F54xxMeter}) {
        SCOPED_TRACE(instrument->Name);
        Prepare(*instrument);
        e2e::SimResult sim = Run("", {});
        EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
        EXPECT_TRUE(Contains(run_.out, SuccessText)) << run_.out;
        ExpectFlashHoldsFirmware(sim);
        ExpectRoadInOrder(sim.transcript, instrument->KeyedEntry);
    }
}

// Failures end with the loader's message, exit code 1 and never the success text.
TEST_F(UpdateE2e, FailuresAreReportedAsFailures) {
    struct Case {
        const char* What;
        const Instrument* Meter;
        std::string ProfileExtra;
        std::vector<std::string> SimArgs;
        const char* Message;
    };
    const std::vector<Case> cases = {
        {"a block refused four times", &RomLoaderMeter, "", {"--loader-nak", "0x12:4"}, LoaderErrorText},
        {"F54xx block refused three times", &F54xxMeter, "", {"--loader-nak", "0x10:3"}, LoaderErrorText},
        {"entry command refused", &RomLoaderMeter, "", {"--refuse", "A.5577"}, LoaderMissingText},
        {"wrong password word",
         &RomLoaderMeter,
         R"(, "replies": {"A.5577": ["I.80#0x1234"]})",
         {},
         LoaderErrorText},
        {"F54xx wrong password",
         &F54xxMeter,
         R"(, "replies": {"A.5577": ["I.80#0x1234"]})",
         {},
         LoaderErrorText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Prepare(*c.Meter);
        e2e::SimResult sim = Run(c.ProfileExtra, c.SimArgs);
        EXPECT_EQ(run_.exitCode, 1) << run_.out << run_.err;
        EXPECT_TRUE(Contains(run_.out, c.Message)) << run_.out;
        EXPECT_TRUE(Contains(run_.out, "Update abgebrochen.")) << run_.out;
        EXPECT_FALSE(Contains(run_.out, SuccessText)) << run_.out;
        EXPECT_FALSE(Contains(e2e::ReadFile(sim.transcript), "RX A.1600#")) << "clock set after a failure";
    }
}

// Information flash that the erase walk does not reach and that holds old data: the read-back
// differs from the file, and that must never end in the success text.
TEST_F(UpdateE2e, VerificationDifferenceIsAFailure) {
    Prepare(RomLoaderMeter);
    fs::path oldFlash = bed_.Root() / "old-info.txt";
    std::ofstream(oldFlash, std::ios::binary) << "@1000\r\n00 00 00 00\r\nq\r\n";
    e2e::SimResult sim = Run(R"(, "flashImage": ")" + oldFlash.string() + "\"", {});
    EXPECT_EQ(run_.exitCode, 1) << run_.out;
    EXPECT_TRUE(Contains(run_.out, LoaderErrorText)) << run_.out;
    EXPECT_FALSE(Contains(run_.out, SuccessText)) << run_.out;
}

// A fault that ends the first attempt after the loader was entered: with --retries 1, OK repeats
// the programming step with the instrument still in its loader, without a new search, and the
// update completes. The F54xx loader is opened again only with the whole password the first
// attempt learned; a wrong one would erase its flash.
TEST_F(UpdateE2e, RetryRepeatsTheProgrammingStep) {
    struct Case {
        const Instrument* Meter;
        const char* Fault; // the password command refused until the first attempt gives up
    };
    for (const Case& c : {Case{&RomLoaderMeter, "0x10:4"}, Case{&F54xxMeter, "0x11:3"}}) {
        SCOPED_TRACE(c.Meter->Name);
        Prepare(*c.Meter);
        e2e::SimResult sim = Run("", {"--loader-nak", c.Fault}, {"--retries", "1"});
        EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
        EXPECT_TRUE(Contains(run_.out, LoaderErrorText)) << "the first attempt failed: " << run_.out;
        EXPECT_TRUE(Contains(run_.out, SuccessText)) << run_.out;
        ExpectFlashHoldsFirmware(sim);
        auto commands = e2e::ReceivedCommands(sim.transcript);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.2003"), 1) << "a new search was started";
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.5577"), 1)
            << "the loader was entered again";
        EXPECT_FALSE(Contains(e2e::ReadFile(sim.transcript), "password wrong"));
    }
}

// Waits whose end only the instrument brings have deadlines: a firmware that never restarts after
// its load, and an instrument that asks for a pause with reply 1131 and then says nothing more,
// end the batch run by themselves with a message that says what did not arrive. Exit 1 once the
// instrument was being programmed, 2 before.
TEST_F(UpdateE2e, SilentInstrumentEndsTheBatchRun) {
    struct Case {
        const char* What;
        std::string ProfileExtra;
        int ExitCode;
        const char* Message;
    };
    const Case cases[] = {
        {"firmware never restarts", R"(, "restartReply": -1)", 1,
         "Keine Antwort vom Gerät: die Meldung der neu gestarteten Firmware kam nicht innerhalb von 2 s."},
        {"1131 and nothing more", R"(, "replies": {"A.1000": ["I.1131#200"]})", 2,
         "Keine Antwort vom Gerät: die nächste Antwort nach der erbetenen Pause kam nicht innerhalb von 1 "
         "s."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Prepare(RomLoaderMeter);
        e2e::SimResult sim = Run(c.ProfileExtra, {}, {"--wait-dividend", "60"});
        EXPECT_FALSE(run_.timedOut) << run_.out;
        EXPECT_EQ(run_.exitCode, c.ExitCode) << run_.out << run_.err;
        EXPECT_TRUE(Contains(run_.out, c.Message)) << run_.out;
        EXPECT_FALSE(Contains(run_.out, SuccessText)) << run_.out;
    }
}

// A failure that OK does not repeat, after the firmware went in (here the instrument refuses the
// first file of the download list and then says nothing), ends a batch run with exit 1 at once,
// whatever --retries allows: no new search.
TEST_F(UpdateE2e, FailureWithoutRepeatIsNotRetried) {
    Prepare(RomLoaderMeter);
    fs::path ini = bed_.Root() / "bundle" / "ProgDevice.ini";
    std::string text = e2e::ReadFile(ini);
    text.replace(text.find("ProgFile2=meter.txt"), 19, "ProgFile2=meter.txt,NOTES.DAT");
    std::ofstream(ini, std::ios::binary) << text;
    std::ofstream(bed_.Root() / "bundle" / "NOTES.DAT", std::ios::binary) << "notes";
    e2e::SimResult sim = Run("", {"--refuse", "A.12000"}, {"--retries", "2", "--wait-dividend", "60"});
    EXPECT_EQ(run_.exitCode, 1) << run_.out << run_.err;
    EXPECT_TRUE(Contains(run_.out, "die Bestätigung der Dateiübertragung kam nicht")) << run_.out;
    auto commands = e2e::ReceivedCommands(sim.transcript);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.2003"), 1) << "a new search was started";
}

// A loader command that gets lost, or whose reply gets lost or damaged, is sent again: the update
// completes with every byte in place, instead of skipping a block or taking a password as sent.
TEST_F(UpdateE2e, LostLoaderRepliesCostOneResend) {
    Prepare(RomLoaderMeter);
    e2e::SimResult sim =
        Run("", {"--loader-silent", "0x12:1", "--loader-silent", "0x10:1", "--loader-corrupt", "0x12:1"});
    EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
    EXPECT_TRUE(Contains(run_.out, SuccessText)) << run_.out;
    ExpectFlashHoldsFirmware(sim);
}

// Output that nobody reads any more (a pipe into "head -c 300") never stops programming: the
// update goes on to the end and the instrument holds the whole firmware.
TEST_F(UpdateE2e, ClosedOutputNeverStopsProgramming) {
    Prepare(RomLoaderMeter);
    outputLimit_ = 300;
    e2e::SimResult sim = Run("", {});
    EXPECT_EQ(run_.signal, 0) << "ended by signal " << run_.signal;
    EXPECT_EQ(run_.exitCode, 0);
    ExpectFlashHoldsFirmware(sim);
}

// Firmware files the loader would fail on only after the erase are refused when the update is
// about to start: the message names the file and the reason, the run stops with exit 2 and the
// instrument hears nothing after its identification.
TEST_F(UpdateE2e, BrokenFirmwareIsRefusedBeforeTheUpdateStarts) {
    // A sound firmware's blocks, taken apart: the version, the code, the vectors.
    const std::vector<Block> sound = e2e::FirmwareBlocks("1.20", 0x1000, 0x4000, 1024, 0x31);
    const Block& versionBlock = sound[0];
    const Block& code = sound[1];
    const std::vector<std::uint8_t>& vectors = sound[2].Data;
    struct Case {
        const char* What;
        std::vector<Block> Blocks;
        const char* Reason;
    };
    const Case cases[] = {
        {"odd start address", {versionBlock, {0x4001, Pattern(64, 1)}, {0xFFE0, vectors}}, "odd address"},
        {"overlapping blocks with different data",
         {versionBlock, code, {0x4100, Pattern(16, 0x77)}, {0xFFE0, vectors}},
         "two different values"},
        {"data above 0xFFFF without vectors",
         {versionBlock, code, {0x10000, Pattern(64, 2)}},
         "no interrupt vectors"},
        {"no reset vector", {versionBlock, code}, "start address at 0xFFFC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Prepare(RomLoaderMeter);
        firmware_ = e2e::WriteTiTxt(c.Blocks);
        std::ofstream(bed_.Root() / "bundle" / "METER.TXT", std::ios::binary | std::ios::trunc) << firmware_;
        e2e::SimResult sim = Run("", {});
        EXPECT_EQ(run_.exitCode, 2) << run_.out << run_.err;
        EXPECT_TRUE(Contains(run_.out, "Die Firmware-Datei METER.TXT kann nicht programmiert werden"))
            << run_.out;
        EXPECT_TRUE(Contains(run_.out, c.Reason)) << run_.out;
        EXPECT_FALSE(Contains(run_.out, SuccessText)) << run_.out;
        auto commands = e2e::ReceivedCommands(sim.transcript);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.1000"), 1) << "the loader was asked for";
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.5577"), 0) << "the loader was entered";
    }
}

// An identification line that the instrument sends twice (or a hundred times) is one reply: the
// instrument is identified, erased and programmed once, and the run ends.
TEST_F(UpdateE2e, RepeatedReplyLineStartsOneUpdate) {
    for (int copies : {2, 100}) {
        SCOPED_TRACE(copies);
        Prepare(RomLoaderMeter);
        std::string lines;
        for (int i = 0; i < copies; ++i)
            lines += std::string(i == 0 ? "" : ", ") + "\"I.20#20361.000\"";
        e2e::SimResult sim = Run(R"(, "replies": {"A.2000": [)" + lines + "]}", {});
        EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
        ExpectFlashHoldsFirmware(sim);
        auto commands = e2e::ReceivedCommands(sim.transcript);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.2001"), 1);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "A.5577"), 1)
            << "the loader was entered twice";
    }
}

} // namespace
