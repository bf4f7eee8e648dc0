// The update procedure driven through the form: the form holds a pseudo-terminal as its selected
// port, the test plays the instrument's acknowledgements by posting them into the form's queue and
// reads what the form sent from the other end of the line.
#include "platform/PlainMessageLoop.h"
#include "update/CommandLine.h"
#include "update/UpdateMain.h"

#include "../update/RecordingView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace update {
namespace {

namespace fs = std::filesystem;
using testing::RecordingView;

constexpr const char* SuccessText = "Download erfolgreich ausgeführt !";
constexpr const char* AbortText = "Update abgebrochen für Testgerät.";

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The instrument's end of the line: the master side of a pseudo-terminal linked as com1.
class InstrumentLine {
public:
    explicit InstrumentLine(const fs::path& portDir) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        fs::create_symlink(ptsname(master_), portDir / "com1");
    }
    ~InstrumentLine() { close(master_); }

    // Everything the form has sent so far, waiting until nothing more arrives for a while.
    std::string Drain() {
        std::string bytes;
        pollfd fd{master_, POLLIN, 0};
        while (poll(&fd, 1, 200) > 0 && (fd.revents & POLLIN) != 0) {
            char buffer[512];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

private:
    int master_ = -1;
};

// Records the update steps the form posts to itself and keeps them from running.
class StepRecorder {
public:
    TEventRecord Listen(TEventQueue&, TEventRecord event) {
        if (event.Kind == evSignal && event.Code >= SignalStepFailed &&
            event.Code <= SignalMainFirmwareMethod4 && event.Code != PassOn) {
            Steps.push_back(event.Code);
            return ClearEvent();
        }
        return event;
    }
    std::vector<std::int32_t> Steps;
    std::int32_t PassOn = 0; // the step under test runs
};

class ProcedureFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetCurrentLoop(&loop_);
        dir_ = fs::temp_directory_path() / ("update-procedure-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "ports");
        WriteFile(dir_ / "Update.ini", "Language=0\r\nBaud=3\r\n");
        WriteFile(dir_ / "ProgDevice.ini",
                  "DevStartCmd=2\r\nDeviceNrDef=20361\r\nDeviceNr=20361\r\n"
                  "DeviceName=Testgerät\r\nProgFile2=meter.txt\r\nProzTyp=F149\r\n\r\n"
                  "StarttextD=Start\r\nStarttextE=Start\r\n"
                  "AbbruchtextD=Update abgebrochen für NAME.\r\n"
                  "AbbruchtextE=Update aborted for NAME.\r\n");
        line_ = std::make_unique<InstrumentLine>(dir_ / "ports");
        setenv("COMPORT_DIR", (dir_ / "ports").c_str(), 1);
        FormOptions options;
        options.ProgramDirectory = dir_;
        options.WaitDividend = 1000; // the fixed waits of the procedure last a few milliseconds
        options.Loop = &loop_;
        form_ = std::make_unique<TUpdateForm>(view_, options);
        ASSERT_TRUE(form_->StartedUp());
        ASSERT_NE(form_->PortTable[0], nullptr);
        // As the search leaves it: the instrument's port selected, its entry accepted.
        form_->SelectedPort = 0;
        form_->ProgMethod = 1;
        form_->DeviceRecord.DeviceName = "Testgerät";
        form_->DeviceRecord.FileVersionText = "1.20";
        form_->Busy = true;
        line_->Drain();
    }
    void TearDown() override {
        form_.reset();
        line_.reset();
        unsetenv("COMPORT_DIR");
        platform::SetCurrentLoop(nullptr);
        fs::remove_all(dir_);
    }

    // The instrument acknowledges the last command.
    void Acknowledge() {
        PostSignal(form_->Queue, SignalReplyAcknowledged);
        form_->ProcessEvents();
    }
    void Post(std::int32_t step) {
        form_->PostStep(step);
        form_->ProcessEvents();
    }
    bool MemoHas(const std::string& text) const {
        return std::any_of(view_.Memo.begin(), view_.Memo.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    void Record() { AddListener(form_->Queue, MakeCallback(&recorder_, &StepRecorder::Listen)); }
    // A fresh form, view and line for the next case of a table.
    void Restart() {
        TearDown();
        view_ = RecordingView();
        SetUp();
    }

    platform::PlainMessageLoop loop_;
    fs::path dir_;
    RecordingView view_;
    std::unique_ptr<InstrumentLine> line_;
    std::unique_ptr<TUpdateForm> form_;
    StepRecorder recorder_;
};

// The end of an update reports success to an unattended run only when a back-end programmed the
// instrument; either way the instrument leaves update mode and the port is closed.
TEST_F(ProcedureFormTest, FinishUpdateEndsTheRun) {
    for (bool programmed : {true, false}) {
        SCOPED_TRACE(programmed ? "programmed" : "nothing programmed");
        if (!programmed)
            Restart();
        form_->ProgrammingSucceeded = programmed;
        form_->FinishUpdate(false);
        EXPECT_EQ(line_->Drain(), "A.1121\r\n");
        EXPECT_TRUE(MemoHas(SuccessText));
        EXPECT_TRUE(MemoHas("Trennen Sie das Testgerät von der Schnittstelle COM 1."));
        EXPECT_EQ(form_->RunOutcome, programmed ? ExitSuccess : ExitStopped);
        EXPECT_FALSE(form_->Busy);
        EXPECT_FALSE(form_->PortTable[0]->IsOpen());
        EXPECT_EQ(view_.Caption("SWStaticText"), "1.20");
    }
}

// The instrument acknowledges the end command too. When the chain reached the end straight from a
// skipped loader (the phase still at 6 or 7), that "!" must not start the second-firmware decision
// or the terminal step again after the success text.
TEST_F(ProcedureFormTest, AcknowledgedEndCommandStartsNothingMore) {
    for (int phase : {6, 7}) {
        SCOPED_TRACE(phase);
        if (phase != 6)
            Restart();
        recorder_ = StepRecorder();
        Record();
        form_->SearchPhase = phase;
        form_->ProgrammingSucceeded = true;
        form_->FinishUpdate(false);
        EXPECT_EQ(line_->Drain(), "A.1121\r\n");
        Acknowledge();
        EXPECT_TRUE(recorder_.Steps.empty());
        EXPECT_EQ(std::count_if(
                      view_.Memo.begin(), view_.Memo.end(),
                      [](const std::string& line) { return line.find(SuccessText) != std::string::npos; }),
                  1);
        EXPECT_EQ(form_->RunOutcome, ExitSuccess);
    }
}

// An instrument with an air-pressure calibration gets its reference pressure back before the end:
// "A.1000", "A.6162#" with the value, and the end command three times in all.
TEST_F(ProcedureFormTest, AirPressureSequence) {
    struct Case {
        std::int32_t Index;
        const char* Pressure;
    };
    for (const Case& c : {Case{-10, "A.6162#947.0\r\n"}, Case{0, "A.6162#961.7\r\n"}}) {
        SCOPED_TRACE(c.Index);
        if (c.Index != -10)
            Restart();
        form_->ProgrammingSucceeded = true;
        form_->AirPressureIndex = c.Index;
        form_->FinishUpdate(false);
        std::string sent = line_->Drain();
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(form_->RunOutcome.has_value()) << "ended before the sequence";
            Acknowledge();
            sent += line_->Drain();
        }
        EXPECT_EQ(sent, std::string("A.1000\r\n") + c.Pressure + "A.1121\r\nA.1121\r\nA.1121\r\n");
        EXPECT_EQ(form_->RunOutcome, ExitSuccess);
        EXPECT_EQ(form_->AirPressureIndex, -1);
        EXPECT_TRUE(MemoHas(SuccessText));
    }
}

// Two further files: each announced, sent in blocks of at most 255 bytes and closed with
// "A.12030"; the run ends with "U.606".
TEST_F(ProcedureFormTest, DownloadListSendsEveryFile) {
    std::string first(300, '\0'), second = "0123456789";
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>(i * 7);
    WriteFile(dir_ / "FIRST.DAT", first);
    WriteFile(dir_ / "SECOND.DAT", second);
    form_->ProgrammingSucceeded = true;
    form_->DeviceRecord.DownloadList = {"FIRST.DAT", "second.dat"};
    Post(SignalSecondFirmware);
    std::string sent = line_->Drain();
    for (int i = 0; i < 7 && !form_->RunOutcome; ++i) {
        // OK is held back while the files go out.
        form_->OkBitBtnClick();
        Acknowledge();
        sent += line_->Drain();
    }
    std::string expected = "A.12000#first.dat\r\n";
    expected += "A.12010#" + std::string(1, static_cast<char>(255)) + first.substr(0, 255);
    expected += "A.12010#" + std::string(1, static_cast<char>(45)) + first.substr(255);
    expected += "A.12030\r\nA.12000#second.dat\r\n";
    expected += "A.12010#" + std::string(1, static_cast<char>(10)) + second;
    expected += "A.12030\r\nA.1121\r\nU.606\r\n";
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(form_->RunOutcome, ExitSuccess);
    EXPECT_TRUE(MemoHas(SuccessText));
}

// A file of the list that cannot be read: nothing of it is sent and the run fails without the
// success text.
TEST_F(ProcedureFormTest, UnreadableDownloadFileFailsTheRun) {
    form_->ProgrammingSucceeded = true;
    form_->DeviceRecord.DownloadList = {"MISSING.DAT"};
    Post(SignalSecondFirmware);
    EXPECT_EQ(line_->Drain(), "");
    EXPECT_EQ(form_->RunOutcome, ExitProgrammingFailed);
    EXPECT_TRUE(MemoHas("MISSING.DAT"));
    EXPECT_TRUE(MemoHas(AbortText));
    EXPECT_FALSE(MemoHas(SuccessText));
}

// After a failed programming step OK repeats the method's retry step instead of a new search;
// after a failed sensor step there is nothing to repeat.
TEST_F(ProcedureFormTest, OkRepeatsTheFailedStep) {
    struct Case {
        int ProgMethod;
        bool FirstFileDone;
        std::int32_t Repeated;
    };
    const Case cases[] = {{1, false, SignalRepeatMsp430},
                          {0, false, SignalExternalLoaderDefault},
                          {2, false, SignalMainFirmwareMethod2},
                          {4, false, SignalMainFirmwareMethod4},
                          {1, true, SignalExternalLoaderMain}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ProgMethod);
        form_->ProgMethod = c.ProgMethod;
        form_->FirstFileDone = c.FirstFileDone;
        form_->RunOutcome.reset();
        const int listeners = ListenerCount(form_->Queue);
        Post(SignalStepFailed);
        EXPECT_TRUE(MemoHas(AbortText));
        EXPECT_TRUE(view_.IsEnabled("OkBitBtn"));
        EXPECT_EQ(form_->RunOutcome, ExitProgrammingFailed);
        Record();
        form_->OkBitBtnClick();
        EXPECT_EQ(recorder_.Steps, std::vector<std::int32_t>{c.Repeated});
        if (!c.FirstFileDone) {
            EXPECT_EQ(form_->SearchPhase, 2);
        }
        EXPECT_FALSE(view_.IsEnabled("OkBitBtn"));
        EXPECT_TRUE(view_.Memo.empty());
        EXPECT_EQ(line_->Drain(), ""); // no search started
        RemoveListener(form_->Queue, MakeCallback(&recorder_, &StepRecorder::Listen));
        EXPECT_EQ(ListenerCount(form_->Queue), listeners);
        recorder_.Steps.clear();
    }

    const int listeners = ListenerCount(form_->Queue);
    Post(SignalSensorFailed);
    EXPECT_EQ(form_->RunOutcome, ExitProgrammingFailed);
    EXPECT_EQ(ListenerCount(form_->Queue), listeners);
}

// Each "!" of the update phases leads to its step.
TEST_F(ProcedureFormTest, PhasesPostTheirSteps) {
    struct Case {
        int Phase;
        std::string AdditionalFile;
        std::int32_t Step;
        int PhaseAfter;
    };
    const Case cases[] = {
        {2, "", SignalExternalLoaderMain, 4},  {2, "ADD", SignalExternalLoaderMain, 4},
        {3, "", SignalMainFirmwareMethod0, 3}, {4, "", SignalExternalLoaderMain, 4},
        {5, "", SignalSecondFirmware, 5},      {6, "", SignalStartTerminal, 6},
        {7, "", SignalSecondFirmware, 7},
    };
    Record();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Phase);
        recorder_.Steps.clear();
        form_->SearchPhase = c.Phase;
        form_->DeviceRecord.AdditionalFile = c.AdditionalFile;
        form_->UpdatePhase(c.Phase);
        form_->ProcessEvents();
        EXPECT_EQ(recorder_.Steps, std::vector<std::int32_t>{c.Step});
        EXPECT_EQ(form_->SearchPhase, c.PhaseAfter);
    }
}

// A TI-TXT firmware that is not newer skips the loader and goes on to the second firmware; the
// memo tells the expected duration either way.
TEST_F(ProcedureFormTest, CurrentFirmwareSkipsTheLoader) {
    form_->DeviceRecord.DeviceVersion = 1200;
    form_->DeviceRecord.FileVersion = 1200;
    form_->Forced = false;
    recorder_.PassOn = SignalMainFirmwareMethod1;
    Record();
    Post(SignalMainFirmwareMethod1);
    EXPECT_EQ(recorder_.Steps, std::vector<std::int32_t>{SignalSecondFirmware});
    EXPECT_EQ(form_->SearchPhase, 7);
    EXPECT_TRUE(MemoHas("Der Download kann bis zu 0 Minuten dauern!"));
    EXPECT_EQ(line_->Drain(), "");
}

// The menu-path steps start only inside a menu or head path; posted at any other time they do
// nothing at all.
TEST_F(ProcedureFormTest, MenuPathStepsOutsideTheirPathDoNothing) {
    for (std::int32_t step : {SignalExternalLoaderDefault, SignalLabMsp430}) {
        SCOPED_TRACE(step);
        form_->RunOutcome.reset();
        view_.Memo.clear();
        Post(step);
        EXPECT_FALSE(form_->RunOutcome.has_value());
        EXPECT_TRUE(view_.Memo.empty());
        EXPECT_EQ(line_->Drain(), "");
    }
}

// A current image skips the loader and goes on to the second firmware.
TEST_F(ProcedureFormTest, CurrentImageSkipsTheLoader) {
    form_->ProgMethod = 4;
    form_->DeviceRecord.DeviceVersion = 1200;
    form_->DeviceRecord.FileVersion = 1200;
    recorder_.PassOn = SignalMainFirmwareMethod4;
    Record();
    Post(SignalMainFirmwareMethod4);
    EXPECT_EQ(recorder_.Steps, std::vector<std::int32_t>{SignalSecondFirmware});
    EXPECT_EQ(form_->SearchPhase, 7);
    EXPECT_EQ(line_->Drain(), "");
}

} // namespace
} // namespace update
