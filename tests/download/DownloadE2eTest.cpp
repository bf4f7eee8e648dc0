// Whole updates over the instruments' own command sets: `Update --batch` against instrument-sim
// over pseudo-terminals, a raw image (.BIN) by V24 download and a program file (.EXE) with a
// download list by file download, and the ways such an update fails.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

// A run counts as a success only when its output holds this text; ExpectSuccess and the bad-file
// cases search for it.
constexpr const char* SuccessText = "Download erfolgreich ausgeführt !";
// This matches AbbruchtextD in ProgDevice.ini up to its first "\r", so ExpectFailure requires the
// abort text that Prepare wrote.
constexpr const char* AbortText = "Update abgebrochen.";

using Bytes = std::vector<std::uint8_t>;

// This is deterministic filler: byte i is seed + 11·i + i/128, cut to eight bits, so a dropped,
// doubled or shifted byte shows in a compare. With seed 0x21, i = 0 gives 0x21 and i = 128 gives
// 33 + 1408 + 1 = 1442, which is 0xA2.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 11 + (i >> 7));
    return bytes;
}

// The characters go in without a terminator; callers add one where they need it.
void Append(Bytes& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// A UTF-16 text with its terminating NUL, as a program file carries its version strings.
void AppendWide(Bytes& bytes, const std::string& text) {
    // Each ASCII character becomes its byte followed by a zero byte, low byte first.
    for (char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    // Two zero bytes end the text as one UTF-16 NUL.
    bytes.push_back(0);
    bytes.push_back(0);
}

// A raw image that names its version behind the marker "FWVER:".
Bytes Image(const std::string& version, std::size_t size) {
    // The NUL-terminated marker and version overwrite the filler from offset 64, so size must
    // reach 64 plus the marker's length (75 bytes for "1.20"). The rest of the image stays filler.
    Bytes bytes = Pattern(size, 0x21);
    Bytes marker;
    Append(marker, "FWVER:" + version);
    marker.push_back(0);
    std::copy(marker.begin(), marker.end(), bytes.begin() + 64);
    return bytes;
}

// A program file with the version string "SWVersion <version>".
Bytes Program(const std::string& version, std::size_t size) {
    // For version "1.20" the header is 2 + (14 + 1) × 2 = 32 bytes, so Program("1.20", 4100) is
    // 4132 bytes. The file download tests see these as chunks of 2000, 2000 and 132.
    Bytes bytes{'M', 'Z'};
    AppendWide(bytes, "SWVersion " + version);
    const Bytes body = Pattern(size, 0x42);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// The temporary stream closes at the end of the statement, so the file is complete on disk before
// Update reads it.
void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The file is read as text through the harness and copied byte for byte, so it compares directly
// with the Bytes built by Pattern, Image and Program.
Bytes ReadBytes(const fs::path& path) {
    std::string text = e2e::ReadFile(path);
    return {text.begin(), text.end()};
}

// This is a plain substring test, used on the run's standard output.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test prepares a bundle in the bed's root and runs Update against the simulator once, or
// once per case with cleanup between cases. It then checks the exit code, the output, and the
// simulator's transcript and received files.
class DownloadE2e : public ::testing::Test {
protected:
    // A bundle with one entry: its start command, main program file (and list) and marker.
    void Prepare(int devStartCmd, const std::string& progFile2, const std::string& marker) {
        // The bundle sits inside the bed's root, so a list name with ".." can reach a file beside
        // it, as BadFilesStopBeforeAnythingIsSent needs.
        bundle_ = bed_.Root() / "bundle";
        fs::create_directories(bundle_);
        // Both ini files use CRLF line ends; the "\\r" in the start and abort texts is a literal
        // backslash and r inside one value.
        std::ofstream(bundle_ / "Update.ini", std::ios::binary) << "Language=0\r\nVersion=1.0\r\nBaud=3\r\n";
        // ProgFile2 takes the main program first and then, comma separated, the files of its
        // download list. SWKenn2 gets the marker ("FWVER:" or "SWVersion") that the prepared files
        // place before their version.
        std::ofstream(bundle_ / "ProgDevice.ini", std::ios::binary)
            << "DevStartCmd=" << devStartCmd << "\r\nDeviceNrDef=30120\r\nDeviceNr=30120\r\n"
            << "DeviceName=Testgerät\r\nProgFile1=\r\nProgFile2=" << progFile2
            << "\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=" << marker << "\r\nSWKenn3=\r\nProzTyp=0\r\n\r\n"
            << "StarttextD=Bitte NAME an COM X anschließen.\r\nStarttextE=Connect the NAME to COM X.\r\n"
            << "AbbruchtextD=Update abgebrochen.\\rBitte Gerät aus- und einschalten.\\r\r\n"
            << "AbbruchtextE=Update aborted.\\rPlease switch the device off and on.\\r\r\n";
    }

    void PrepareV24() {
        // The marker "FWVER:" is the same one Image writes into the raw image.
        Prepare(6, "FW.BIN", "FWVER:"); // start command index 5: "A.1111" and row 2
        // The image names 1.20, the version the V24 profile reports after the restart; the profile
        // reports 1.10 before it.
        image_ = Image("1.20", 1000);
        WriteBytes(bundle_ / "FW.BIN", image_);
    }

    // The program file and two further files by file download.
    void PrepareFileDownload() {
        // This is one main program plus a list of two files, one of them in a subdirectory. The
        // simulator stores C.DAT without "sub/", as ProgramFileAndListByFileDownload compares.
        Prepare(1, "APP.EXE,B.DLL,sub/C.DAT", "SWVersion");
        fs::create_directories(bundle_ / "sub");
        WriteBytes(bundle_ / "APP.EXE", Program("1.20", 4100));
        WriteBytes(bundle_ / "B.DLL", Pattern(300, 3));
        WriteBytes(bundle_ / "sub" / "C.DAT", Pattern(2000, 4));
    }

    // The simulator starts on COM 2 with the profile and its own arguments, then Update runs in
    // batch mode on the bundle with the extra arguments. The result and wall time are kept in run_
    // and seconds_, and the simulator's transcript and stored files are returned. The 60 s limit
    // turns a hang into a timed-out run, which ExpectFailure rejects.
    e2e::SimResult Run(const std::string& profile, std::vector<std::string> simArgs,
                       std::vector<std::string> updateArgs = {}) {
        bed_.StartSim({.com = 2, .profileJson = profile, .args = std::move(simArgs)});
        // The fixed arguments come first; test-specific Update options are appended after them.
        std::vector<std::string> argv = {UPDATE_PATH,      "--batch",         "--dir",
                                         bundle_.string(), "--wait-dividend", "20"};
        argv.insert(argv.end(), updateArgs.begin(), updateArgs.end());
        const auto start = std::chrono::steady_clock::now();
        run_ = e2e::RunProgram(
            {.argv = argv, .env = bed_.Environment(), .workDir = bed_.Root(), .timeoutMs = 60000});
        // Only the program's own run is timed, for the bound in the hang-up test.
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return bed_.StopSim(2);
    }

    // The instrument holds the V24 image: its 1000 bytes and 18 of padding (1018 + 6 is a
    // multiple of 128).
    void ExpectV24ImageStored(const e2e::SimResult& sim) {
        // This compares against image_, so PrepareV24 must have run in the same test.
        Bytes padded = image_;
        padded.resize(1018, 0xFF);
        EXPECT_EQ(ReadBytes(sim.downloadDir / "v24-image.bin"), padded);
    }

    void ExpectSuccess() {
        // The output and error streams are printed on a mismatch to show where the run went.
        EXPECT_EQ(run_.exitCode, 0) << run_.out << run_.err;
        EXPECT_TRUE(Contains(run_.out, SuccessText)) << run_.out;
    }
    void ExpectFailure() {
        // Exit code 1 is a failed update. BadFilesStopBeforeAnythingIsSent expects 2 where the run
        // stops before the update starts.
        EXPECT_EQ(run_.exitCode, 1) << run_.out << run_.err;
        // A timeout would also fail, so this separates an orderly abort from a hang.
        EXPECT_FALSE(run_.timedOut);
        EXPECT_TRUE(Contains(run_.out, AbortText)) << run_.out;
        EXPECT_FALSE(Contains(run_.out, SuccessText)) << run_.out;
    }

    // The bed owns the simulator processes and the temporary root; tests running several cases
    // call StopAll between them.
    e2e::TestBed bed_;
    fs::path bundle_;
    Bytes image_;
    e2e::RunResult run_;
    // Only Run sets this; it stays 0 before any run.
    double seconds_ = 0;
};

using e2e::CountOf;
using e2e::Event;
using e2e::Received;
using e2e::Sent;

// The transcript holds the steps in this order (others may lie between them).
void ExpectRoad(const fs::path& transcript, const std::vector<e2e::RoadStep>& road) {
    // MissingStep yields an empty string when every step is found in the given order; otherwise
    // gtest prints its result after this message.
    EXPECT_EQ(e2e::MissingStep(e2e::ReadTranscript(transcript), road), "")
        << "the transcript lacks, in order";
}

// The simulated instrument answers the start command "A.1111", takes a V24 download, and reports
// 1.10 before and 1.20 after a restart that it delays by 300 ms.
const std::string V24Profile = R"({"deviceNumber": "30120.000", "softwareVersion": "1.10", "download": "v24",
                                   "startCommands": ["A.1111"], "versionAfterRestart": "1.20",
                                   "restartDelayMs": 300})";

TEST_F(DownloadE2e, RawImageByV24Download) {
    PrepareV24();
    const e2e::SimResult sim = Run(V24Profile, {});
    ExpectSuccess();
    ExpectV24ImageStored(sim);
    // The road runs from the search and identification, through the raise to 115200, the restart
    // into the loader and the data lines at 9600, up to the end command. "I.264#" and "I.30" are
    // what the simulator sends.
    ExpectRoad(sim.transcript, {{"search", Received("A.1111")},
                                {"identification", Received("A.2003")},
                                {"version", Received("A.2001")},
                                {"dialogue", Received("A.5004")},
                                {"raise", Received("A.1301#7")},
                                {"fast line", Event("listening at 115200")},
                                {"restart", Received("A.9000")},
                                {"loader text", Sent("I.264#")},
                                {"download mode", Event("listening at 9600")},
                                {"download mode answers", Received("A.1000")},
                                {"announcement", Received("A.1260#")},
                                {"first line", Received("A.1261#128,")},
                                {"last line", Received("A.1261#122,")},
                                {"closing header", Received("A.1262#RB39,1018,")},
                                {"finish", Received("A.1263")},
                                {"back to 9600", Received("A.1301#3")},
                                {"restart report", Sent("I.30")},
                                {"clock", Received("A.1600#")},
                                {"end command", Received("A.1111")}});
    // The whole image went out once: eight lines, no resend.
    EXPECT_EQ(CountOf(sim.transcript, Received("A.1261#")), 8);
    // The line is raised to the fast rate only once in the whole run.
    EXPECT_EQ(CountOf(sim.transcript, Received("A.1301#7")), 1);
}

TEST_F(DownloadE2e, V24ResendThatSucceeds) {
    PrepareV24();
    // "--bad-crc 3" makes the simulator reject one line once. The run sends one resend after the
    // "I.263#2", so nine data lines go out instead of eight, and the stored image is still whole.
    const e2e::SimResult sim = Run(V24Profile, {"--bad-crc", "3"});
    ExpectSuccess();
    EXPECT_EQ(CountOf(sim.transcript, Sent("I.263#2")), 1);
    EXPECT_EQ(CountOf(sim.transcript, Received("A.1261#")), 9);
    ExpectV24ImageStored(sim);
}

TEST_F(DownloadE2e, V24CrcThatFailsEveryTimeAborts) {
    PrepareV24();
    // With "2:always" every copy is rejected, so the run ends before the closing header and
    // nothing is stored.
    const e2e::SimResult sim = Run(V24Profile, {"--bad-crc", "2:always"});
    ExpectFailure();
    EXPECT_EQ(CountOf(sim.transcript, Received("A.1262#")), 0);
    EXPECT_FALSE(fs::exists(sim.downloadDir / "v24-image.bin"));
}

TEST_F(DownloadE2e, V24HangUpMidTransferEndsWithinAMinute) {
    PrepareV24();
    // The simulator hangs up after a data line. The run must fail by itself, under the 60 s that
    // Run allows, and never reach the closing header.
    const e2e::SimResult sim = Run(V24Profile, {"--hangup-after", "A.1261"});
    ExpectFailure();
    EXPECT_LT(seconds_, 60.0);
    EXPECT_GE(CountOf(sim.transcript, Event("line hung up")), 1);
    EXPECT_EQ(CountOf(sim.transcript, Received("A.1262#")), 0);
}

// After a failed step OK repeats it: the dialogue starts again, the instrument is not searched
// for again.
TEST_F(DownloadE2e, RetryRepeatsTheStepWithoutANewSearch) {
    PrepareV24();
    // The simulator breaks off the download and Update gets one retry. Identification is asked
    // once and the dialogue "A.5004" twice, and the second attempt stores the whole image.
    const e2e::SimResult sim = Run(V24Profile, {"--download-abort", "2"}, {"--retries", "1"});
    ExpectSuccess();
    EXPECT_EQ(CountOf(sim.transcript, Received("A.2003")), 1);
    EXPECT_EQ(CountOf(sim.transcript, Received("A.5004")), 2);
    ExpectV24ImageStored(sim);
}

TEST_F(DownloadE2e, RetryRepeatsTheFileDownloadWithoutANewSearch) {
    PrepareFileDownload();
    const e2e::SimResult sim =
        Run(R"({"deviceNumber": "30120.000", "softwareVersion": "1.10", "download": "file"})",
            {"--download-abort", "2"}, {"--retries", "1"});
    ExpectSuccess();
    EXPECT_EQ(CountOf(sim.transcript, Received("A.2003")), 1);
    // Each attempt raises the line with "A.1300#38400", so two raises mean exactly one repeat.
    EXPECT_EQ(CountOf(sim.transcript, Received("A.1300#38400")), 2);
    // The main program and a list file from the subdirectory both arrive whole after the repeat.
    EXPECT_EQ(ReadBytes(sim.downloadDir / "APP.EXE"), ReadBytes(bundle_ / "APP.EXE"));
    EXPECT_EQ(ReadBytes(sim.downloadDir / "C.DAT"), ReadBytes(bundle_ / "sub" / "C.DAT"));
}

TEST_F(DownloadE2e, ProgramFileAndListByFileDownload) {
    // Each case gives the loader version the simulator reports and the announcement header it
    // expects: no version gives "A.1201#" and 1.06 gives "A.1205#".
    struct Case {
        const char* what;
        const char* loaderVersion;
        const char* header;
    };
    for (const Case& c :
         {Case{"old loader without a version", "", "A.1201#"}, Case{"loader 1.06", "1.06", "A.1205#"}}) {
        SCOPED_TRACE(c.what);
        PrepareFileDownload();
        // The loader version is spliced into the JSON, so the first case sends
        // "downloadLoaderVersion": "".
        const std::string profile = std::string(R"({"deviceNumber": "30120.000", "softwareVersion": "1.10",
                                                   "download": "file", "downloadLoaderVersion": ")") +
                                    c.loaderVersion + "\"}";
        const e2e::SimResult sim = Run(profile, {});
        ExpectSuccess();
        for (const char* name : {"APP.EXE", "B.DLL", "C.DAT"}) {
            // Only C.DAT lies in "sub/" in the bundle, while the simulator stores every file under
            // its bare name.
            const fs::path source = std::string(name) == "C.DAT" ? bundle_ / "sub" / name : bundle_ / name;
            EXPECT_EQ(ReadBytes(sim.downloadDir / name), ReadBytes(source)) << name;
        }
        const std::string header = c.header;
        // "D.132," follows from APP.EXE's 4132 bytes (2000 + 2000 + 132). The list entry goes out
        // as "SUB/C.DAT", uppercased with its directory.
        ExpectRoad(sim.transcript, {{"identification", Received("A.2003")},
                                    {"dialogue", Received("A.1000")},
                                    {"raise", Received("A.1300#38400")},
                                    {"fast line", Event("listening at 38400")},
                                    {"program file", Received(header + "APP.EXE,")},
                                    {"its chunks", Received("D.2000,")},
                                    {"its last chunk", Received("D.132,")},
                                    {"its end", Received("A.1202")},
                                    {"second file", Received(header + "B.DLL,")},
                                    {"third file", Received(header + "SUB/C.DAT,")},
                                    {"end of all", Received("A.1203")},
                                    {"back", Received("A.1300#9600")},
                                    {"application rate", Event("listening at 9600")},
                                    {"clock as a date value", Received("A.1600#")},
                                    {"end command", Received("A.1111")}});
        EXPECT_EQ(CountOf(sim.transcript, Received("A.12000#")), 0) << "the files went by file download";
        const auto clock = e2e::ReceivedCommands(sim.transcript);
        // The clock must go out at least once as "A.1600#" with a '.' at index 7 or later, after
        // the prefix. rfind(…, 0) == 0 is a prefix test.
        EXPECT_TRUE(std::any_of(clock.begin(), clock.end(), [](const std::string& command) {
            return command.rfind("A.1600#", 0) == 0 && command.find('.', 7) != std::string::npos;
        }));
        // Each case starts from nothing: the simulator is stopped and the stored files and bundle
        // are removed, and the next Prepare writes the bundle again.
        bed_.StopAll();
        fs::remove_all(sim.downloadDir);
        fs::remove_all(bundle_);
    }
}

// An instrument whose firmware and loader are current gets only the download list, over the meter
// commands, without the lab start programs; the run ends with "U.606".
TEST_F(DownloadE2e, CurrentInstrumentGetsTheListWithoutTheLabBlock) {
    // The list holds five entries: the main program, two plain files, and ZIRIVOZAROVAR.EXE and
    // LAB.EXE, which are written below with versions 1.06 and 1.00.
    Prepare(1, "APP.EXE,B.DLL,ZIRIVOZAROVAR.EXE,LAB.EXE,C.DAT", "SWVersion");
    WriteBytes(bundle_ / "APP.EXE", Program("1.20", 500));
    WriteBytes(bundle_ / "B.DLL", Pattern(300, 3));
    WriteBytes(bundle_ / "ZIRIVOZAROVAR.EXE", Program("1.06", 100));
    WriteBytes(bundle_ / "LAB.EXE", Program("1.00", 100));
    WriteBytes(bundle_ / "C.DAT", Pattern(10, 4));
    // The instrument acknowledges "A.2100" during the entry selection: that "!" is no step of
    // the update.
    const e2e::SimResult sim = Run(R"({"deviceNumber": "30120.000", "softwareVersion": "1.20",
                                       "download": "file", "downloadLoaderVersion": "1.07"})",
                                   {});
    ExpectSuccess();
    // On this path files arrive under lowercase names, so the lookups use "b.dll" and "c.dat".
    EXPECT_EQ(ReadBytes(sim.downloadDir / "b.dll"), ReadBytes(bundle_ / "B.DLL"));
    EXPECT_EQ(ReadBytes(sim.downloadDir / "c.dat"), ReadBytes(bundle_ / "C.DAT"));
    // Neither of the two start programs reaches the instrument.
    EXPECT_FALSE(fs::exists(sim.downloadDir / "zirivozarovar.exe"));
    EXPECT_FALSE(fs::exists(sim.downloadDir / "lab.exe"));
    // After the clock, each list file goes as "A.12000#<name>", then its blocks and its end. After
    // the end command the run closes with "U.606".
    ExpectRoad(sim.transcript, {{"lab programs announced", Received("A.2100")},
                                {"clock", Received("A.1600#")},
                                {"first file", Received("A.12000#b.dll")},
                                {"its block", Received("A.12010#")},
                                {"its end", Received("A.12030")},
                                {"second file", Received("A.12000#c.dat")},
                                {"end command", Received("A.1111")},
                                {"final command", Received("U.606")}});
    EXPECT_EQ(CountOf(sim.transcript, Received("A.1300#")), 0) << "no file download";
}

// Bad input stops the run before anything is sent to the instrument for programming.
TEST_F(DownloadE2e, BadFilesStopBeforeAnythingIsSent) {
    // A case names itself for the trace and gives the ProgFile2 list, a function that writes the
    // bundle's files, a text the output must hold, Update's extra arguments and the expected exit
    // code.
    struct Case {
        const char* what;
        std::string progFile2;
        std::function<void(const fs::path&)> make;
        std::string message;
        std::vector<std::string> updateArgs{};
        // A list file that is missing is found with the bundle's versions, before the update
        // starts: the run stops (2) rather than fails (1).
        int exitCode = 1;
    };
    // The third case leaves updateArgs and exitCode at their defaults, so it expects exit code 1
    // with no extra arguments.
    const std::vector<Case> cases = {
        // An empty image has no version: without the version test it reaches the back-end.
        {"empty image",
         "FW.BIN",
         [](const fs::path& b) { WriteBytes(b / "FW.BIN", {}); },
         "empty",
         {"--no-version-test", "--yes"}},
        {"missing list file",
         "FW.BIN,GONE.DAT",
         [](const fs::path& b) { WriteBytes(b / "FW.BIN", Image("1.20", 300)); },
         "GONE.DAT",
         {},
         2},
        {"list name leaving the bundle", "FW.BIN,../secret.dat",
         [](const fs::path& b) {
             // The image itself is valid, so only the list name can stop this run.
             WriteBytes(b / "FW.BIN", Image("1.20", 300));
             // secret.dat exists beside the bundle, so the refusal rests on the path rather than a
             // missing file. The output names it uppercased as "../SECRET.DAT".
             WriteBytes(b.parent_path() / "secret.dat", Pattern(10, 1));
         },
         "../SECRET.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses the V24 entry: start command 6 and marker "FWVER:".
        Prepare(6, c.progFile2, "FWVER:");
        c.make(bundle_);
        const e2e::SimResult sim = Run(V24Profile, {}, c.updateArgs);
        EXPECT_EQ(run_.exitCode, c.exitCode) << run_.out << run_.err;
        EXPECT_TRUE(Contains(run_.out, c.message)) << run_.out;
        EXPECT_FALSE(Contains(run_.out, SuccessText));
        // Neither the V24 dialogue "A.5004" nor the list command "A.12000#" may appear, since the
        // run stopped before programming.
        EXPECT_EQ(CountOf(sim.transcript, Received("A.5004")), 0);
        EXPECT_EQ(CountOf(sim.transcript, Received("A.12000#")), 0);
        // Stopping the simulator and removing the bundle lets the next case's Prepare start fresh.
        bed_.StopAll();
        fs::remove_all(bundle_);
    }
}

} // namespace
