// The form hands the instrument's port to an external loader and takes it back. The loader is a
// stand-in script that records its arguments, tries to lock the port (it must be free while the
// loader runs) and exits with the codes a test chooses, one line per start.
#include "platform/PlainMessageLoop.h"
#include "update/CommandLine.h"
#include "update/ExternalLoaders.h"
#include "update/UpdateMain.h"

#include "../e2e/E2eHarness.h"
#include "../update/RecordingView.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace update {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using testing::RecordingView;

// Binary mode keeps the \r\n line ends exactly as written; an existing file is overwritten.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets a fresh TestBed with port 1 unanswered, a bundle holding both ini files and
// SENSOR.HEX, and a form on the first port with method 3. Create and Destroy are paired, so a test
// can rebuild everything to switch to headless or to reset the loader's start count and logs.
class ExternalLoaderFormTest : public ::testing::Test {
protected:
    void SetUp() override { Create(false); }
    void TearDown() override { Destroy(); }

    void Create(bool headless) {
        bed_ = std::make_unique<e2e::TestBed>();
        bed_->AddUnansweredPort(1);
        // COMPORT_DIR must be set before the form is built so that its port table finds the test
        // bed's ports; Destroy unsets it again.
        setenv("COMPORT_DIR", bed_->PortDir().c_str(), 1);
        platform::SetCurrentLoop(&loop_);
        bundle_ = bed_->Root() / "bundle";
        bin_ = bed_->Root() / "bin";
        fs::create_directories(bundle_);
        fs::create_directories(bin_);
        WriteFile(bundle_ / "Update.ini", "Language=0\r\nBaud=3\r\n");
        WriteFile(bundle_ / "ProgDevice.ini",
                  "DevStartCmd=0\r\nDeviceNrDef=20361\r\nDeviceNr=20361\r\nDeviceName=Testgerät\r\n"
                  "ProgFile2=SENSOR.HEX\r\nProzTyp=F149\r\n\r\nStarttextD=Start\r\nStarttextE=Start\r\n"
                  "AbbruchtextD=Update abgebrochen für NAME.\r\nAbbruchtextE=Update aborted for NAME.\r\n");
        WriteFile(bundle_ / "SENSOR.HEX", ":00000001FF\r\n");
        FormOptions options;
        options.ProgramDirectory = bundle_;
        options.ExecutableDirectory = bin_;
        // A large dividend shortens the instrument waits, down to their floor, so these tests do
        // not sit through long deadlines.
        options.WaitDividend = 1000;
        options.Loop = &loop_;
        options.Headless = headless;
        // The view is reset on each Create, so memo lines from an earlier form cannot satisfy
        // MemoHas on a rebuilt one.
        view_ = RecordingView();
        form_ = std::make_unique<TUpdateForm>(view_, options);
        ASSERT_TRUE(form_->StartedUp());
        ASSERT_NE(form_->PortTable[0], nullptr);
        // Port 1 must be open after start-up; otherwise the later checks that the port comes back
        // would prove nothing.
        ASSERT_TRUE(form_->PortTable[0]->IsOpen());
        form_->SelectedPort = 0;
        form_->SelectedCom = 0;
        form_->ProgMethod = 3;
        form_->DeviceRecord.DeviceName = "Testgerät";
        form_->DeviceRecord.MainProgramFile = "SENSOR.HEX";
        form_->Busy = true;
    }
    void Destroy() {
        // Teardown runs in reverse of Create: first the form, then the loop and COMPORT_DIR, then
        // the test bed with its port files.
        form_.reset();
        platform::SetCurrentLoop(nullptr);
        unsetenv("COMPORT_DIR");
        bed_.reset();
    }

    // The stand-in loader at path; exit codes per start ("signal": killed by SIGKILL).
    void StandIn(const fs::path& path, const std::vector<std::string>& codes) {
        // loader.codes holds one exit code per line, and start n exits with line n. So {"1","0"}
        // exits 1 on the first start and 0 on the second; a start past the end of the list finds
        // no line and exits 0.
        std::string list;
        for (const std::string& code : codes)
            list += code + "\n";
        WriteFile(Log("codes"), list);
        const std::string log = (bed_->Root() / "loader").string();
        // The script counts its starts in loader.count and writes its arguments one per line to
        // loader.argsN. It appends free or busy to loader.port, depending on whether a
        // non-blocking exclusive flock on com1 succeeds, which shows whether the form let go of
        // the port while the loader ran.
        WriteFile(path, "#!/bin/sh\n"
                        "log='" +
                            log +
                            "'\n"
                            "n=$(( $(cat \"$log.count\" 2>/dev/null || echo 0) + 1 ))\n"
                            "echo $n > \"$log.count\"\n"
                            "printf '%s\\n' \"$@\" > \"$log.args$n\"\n"
                            "if flock -n -x \"$COMPORT_DIR/com1\" true; then echo free; else echo busy; fi "
                            ">> \"$log.port\"\n"
                            "code=$(sed -n \"${n}p\" \"$log.codes\")\n"
                            "[ \"$code\" = signal ] && kill -9 $$\n"
                            "exit ${code:-0}\n");
        ::chmod(path.c_str(), 0755);
    }
    fs::path Log(const std::string& what) const { return bed_->Root() / ("loader." + what); }
    int Starts() const {
        // No count file means no start, which gives 0.
        auto lines = e2e::ReadLines(Log("count"));
        return lines.empty() ? 0 : std::atoi(lines.back().c_str());
    }
    bool MemoHas(const std::string& text) const {
        return std::any_of(view_.Memo.begin(), view_.Memo.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // The state before the step posts it (a step nobody posted does not run).
    void Post(std::int32_t step) {
        // PostStep lets the gate expect the step, and ProcessEvents then runs it; a step posted
        // without PostStep would be dropped.
        form_->PostStep(step);
        form_->ProcessEvents();
    }
    void Acknowledge() {
        PostSignal(form_->Queue, SignalReplyAcknowledged);
        form_->ProcessEvents();
    }
    // What the instrument's end of the line received so far.
    std::string Received() const {
        std::string bytes;
        // Only RX entries count, the bytes the instrument's end of the line got from the form.
        for (const e2e::TranscriptEntry& entry : e2e::ReadTranscript(bed_->Files(1).transcript))
            if (entry.direction == "RX")
                bytes += entry.bytes;
        return bytes;
    }
    bool WaitForReceived(const std::string& text) {
        return e2e::WaitForTranscript(bed_->Files(1).transcript, [&](const auto&) {
            return Received().find(text) != std::string::npos;
        });
    }
    // The port is the form's again: a command reaches the instrument's end of the line.
    bool PortUsable() {
        // An open handle alone does not show the line was handed back, so a command must also
        // arrive at the instrument's end.
        if (!form_->PortTable[0]->IsOpen())
            return false;
        form_->SendCommand("A.1000\r\n");
        return WaitForReceived("A.1000");
    }

    // A plain loop, not the virtual clock, because the loader is a real process and its output
    // arrives in real time.
    platform::PlainMessageLoop loop_;
    std::unique_ptr<e2e::TestBed> bed_;
    fs::path bundle_;
    fs::path bin_;
    RecordingView view_;
    std::unique_ptr<TUpdateForm> form_;
};

TEST_F(ExternalLoaderFormTest, KaviroGetsThePortAndItsCommandLine) {
    StandIn(bin_ / "Kaviro", {"0"});
    // SelectedCom is zero-based: 0 becomes -c1 here, and 11 shows up as COM12 further below.
    EXPECT_EQ(form_->RunPic32Loader("SENSOR.HEX"), 0);
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(e2e::ReadLines(Log("args1")),
              (Args{"-f" + (bundle_ / "SENSOR.HEX").string(), "-c1", "-b7", "-a"}));
    EXPECT_EQ(e2e::ReadLines(Log("port")), (Args{"free"}));
    EXPECT_TRUE(PortUsable());
}

TEST_F(ExternalLoaderFormTest, KaviroStartsAgainOnlyAfterExitCodeOne) {
    struct Case {
        std::vector<std::string> codes;
        int result;
        int starts;
        const char* memo; // empty: no error text
    } cases[] = {
        {{"1", "1", "1", "0"}, 1, 3, "meldet Fehler 1 (3. Start)"},
        {{"1", "0"}, 0, 2, ""},
        {{"2", "0"}, 2, 1, "meldet Fehler 2 (1. Start)"},
        {{"signal"}, LoaderFailed, 1, "Signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes.front() + " x" + std::to_string(c.starts));
        // Rebuilt per case so the start count, argument and port logs begin empty.
        Destroy();
        Create(false);
        StandIn(bin_ / "Kaviro", c.codes);
        EXPECT_EQ(form_->RunPic32Loader("SENSOR.HEX"), c.result);
        EXPECT_EQ(Starts(), c.starts);
        // Every start, including each restart, must find the port free.
        EXPECT_EQ(e2e::ReadLines(Log("port")), Args(static_cast<std::size_t>(c.starts), "free"));
        if (*c.memo != '\0') {
            EXPECT_TRUE(MemoHas(c.memo));
        }
        // The word Ladeprogramm appears in the memo exactly when the case expects an error text.
        EXPECT_EQ(MemoHas("Ladeprogramm"), *c.memo != '\0');
        EXPECT_TRUE(PortUsable());
    }
}

TEST_F(ExternalLoaderFormTest, KaviroInTheProgramDirectoryServesWhenNoneIsBesideUpdate) {
    // Only the program directory holds a script here, so this start comes from the fallback
    // location.
    StandIn(bundle_ / "Kaviro", {"0"});
    EXPECT_EQ(form_->RunPic32Loader("SENSOR.HEX"), 0);
    EXPECT_EQ(Starts(), 1);
}

TEST_F(ExternalLoaderFormTest, HeadlessUpdateStartsKaviroHeadless) {
    Destroy();
    Create(true);
    StandIn(bin_ / "Kaviro", {"0"});
    EXPECT_EQ(form_->RunPic32Loader("SENSOR.HEX"), 0);
    // In headless mode, --headless is added as the last argument.
    EXPECT_EQ(e2e::ReadLines(Log("args1")).back(), "--headless");
}

TEST_F(ExternalLoaderFormTest, WithoutKaviroOrAboveCom9NothingStartsAndThePortStays) {
    // No script exists yet, so the loader cannot be found, and the port is left open to the form.
    EXPECT_NE(form_->RunPic32Loader("SENSOR.HEX"), 0);
    EXPECT_TRUE(MemoHas("Das Ladeprogramm Kaviro wurde weder in " + bin_.string()));
    EXPECT_TRUE(form_->PortTable[0]->IsOpen());

    StandIn(bin_ / "Kaviro", {"0"});
    // Index 11 is COM12, beyond the COM1 to COM9 range stated in the message, so even an existing
    // script is not started.
    form_->SelectedCom = 11;
    EXPECT_NE(form_->RunPic32Loader("SENSOR.HEX"), 0);
    EXPECT_EQ(Starts(), 0);
    EXPECT_TRUE(MemoHas("an COM12 angeschlossen; Kaviro erreicht nur COM1 bis COM9"));
    EXPECT_TRUE(form_->PortTable[0]->IsOpen());
}

TEST_F(ExternalLoaderFormTest, RodEredGetsTheFileAsOneArgumentAndTheSlowRate) {
    // The space in the name checks that the path reaches the loader as one argument; SlowLine=1
    // gives -baudrate9600.
    const std::string file = "Mess gerät.S19";
    WriteFile(bundle_ / file, "S00600004844521B\r\n");
    StandIn(bundle_ / RodEredProgramName, {"0"});
    form_->ProgMethod = 0;
    form_->DeviceRecord.MainProgramFile = file;
    form_->DeviceRecord.SlowLine = 1;
    EXPECT_EQ(form_->RunExternalLoader(file), 0);
    EXPECT_EQ(e2e::ReadLines(Log("args1")),
              (Args{(bundle_ / file).string(), "-com1", "-baudrate9600", "-auto", "-exit"}));
    EXPECT_EQ(e2e::ReadLines(Log("port")), (Args{"free"}));
    EXPECT_TRUE(PortUsable());
}

TEST_F(ExternalLoaderFormTest, RodEredThatCannotStartFailsAndThePortComesBack) {
    form_->ProgMethod = 0;
    form_->DeviceRecord.MainProgramFile = "METER.S19";
    // No RodEred script was written, so the start fails, and the port must still return to the
    // form.
    EXPECT_NE(form_->RunRodEred("METER.S19"), 0);
    EXPECT_TRUE(MemoHas("Das Ladeprogramm RODEred_8N1 konnte nicht gestartet werden"));
    EXPECT_TRUE(PortUsable());
}

// Step 10030: the main firmware through the loader; success goes on with 10022, failure shows the
// abort text and ends an unattended run as failed.
TEST_F(ExternalLoaderFormTest, MainFirmwareStepFollowsTheLoaderResult) {
    StandIn(bin_ / "Kaviro", {"0"});
    Post(SignalExternalLoaderMain);
    EXPECT_TRUE(form_->ProgrammingSucceeded);
    EXPECT_FALSE(form_->RunOutcome.has_value());
    EXPECT_FALSE(MemoHas("Update abgebrochen"));

    // Rebuilt so the new script's first start reads code 2 from a fresh count.
    Destroy();
    Create(false);
    StandIn(bin_ / "Kaviro", {"2"});
    Post(SignalExternalLoaderMain);
    EXPECT_FALSE(form_->ProgrammingSucceeded);
    EXPECT_EQ(form_->RunOutcome, ExitProgrammingFailed);
    EXPECT_TRUE(MemoHas("Update abgebrochen für Testgerät."));
}

// Step 10051: an older PIC32 instrument is switched into update mode; a current one goes on to
// the second-firmware decision (here: nothing more, the end command).
TEST_F(ExternalLoaderFormTest, PicStepSwitchesAnOlderInstrumentIntoUpdateMode) {
    for (bool older : {true, false}) {
        SCOPED_TRACE(older);
        if (!older) {
            Destroy();
            Create(false);
        }
        form_->DeviceRecord.DeviceVersion = 1000;
        // Device version 1000 against file version 1100 counts as older and gets A.1200; equal
        // versions get A.1111. Neither case starts the loader.
        form_->DeviceRecord.FileVersion = older ? 1100 : 1000;
        Post(SignalMainFirmwareMethod3);
        EXPECT_TRUE(MemoHas("Der Download kann bis zu 15 Minuten dauern!"));
        const std::string expected = older ? "A.1200" : "A.1111";
        EXPECT_TRUE(WaitForReceived(expected));
        EXPECT_EQ(Received().find(older ? "A.1111" : "A.1200"), std::string::npos);
        EXPECT_EQ(Starts(), 0);
    }
}

// Phase 2 with an additional file: Kaviro programs it first; the instrument's next "!" (phase 3)
// switches it into update mode again and the one after (phase 4) has the main firmware programmed.
// What the additional file did still counts after phase 3.
TEST_F(ExternalLoaderFormTest, AdditionalFileGoesBeforeTheMainFirmware) {
    WriteFile(bundle_ / "FIRST.HEX", ":00000001FF\r\n");
    // Two codes, one for each Kaviro start: the additional file first, then the main firmware.
    StandIn(bin_ / "Kaviro", {"0", "0"});
    form_->DeviceRecord.AdditionalFile = "FIRST.HEX";
    form_->DeviceRecord.DeviceVersion = 1000;
    form_->DeviceRecord.FileVersion = 1100;
    form_->SearchPhase = 2;
    Acknowledge();
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(e2e::ReadLines(Log("args1")).front(), "-f" + (bundle_ / "FIRST.HEX").string());
    EXPECT_TRUE(form_->FirstFileDone);
    EXPECT_TRUE(MemoHas("Neue Daten werden gespeichert"));
    Acknowledge(); // phase 3
    EXPECT_TRUE(WaitForReceived("A.1200"));
    EXPECT_TRUE(form_->FirstFileDone);
    Acknowledge(); // phase 4
    EXPECT_EQ(Starts(), 2);
    EXPECT_EQ(e2e::ReadLines(Log("args2")).front(), "-f" + (bundle_ / "SENSOR.HEX").string());
    EXPECT_TRUE(form_->ProgrammingSucceeded);
    EXPECT_FALSE(form_->RunOutcome.has_value());
}

} // namespace
} // namespace update
