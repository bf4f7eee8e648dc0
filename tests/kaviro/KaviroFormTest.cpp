// The loader form against a bootloader inside the test: the command line, the automatic sequence
// with its exit code, the failures of every step with their texts, the read-back and rewind of a
// page, the buttons' enabling, and the steps that stop before anything is erased.
#include "kaviro/KaviroForm.h"
#include "FakeBootloader.h"
#include "HexRecords.h"
#include "RecordingView.h"
#include "kaviro/HexImage.h"
#include "platform/PlainMessageLoop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace kaviro {
namespace {

namespace fs = std::filesystem;
using test::DataRecord;
using test::EndOfFile;
using test::ExtendedLinear;

// The six step buttons, checked together after whole runs.
const char* const StepButtons[] = {"OpenFileSpeedButton", "ConnectSpeedButton", "EraseSpeedButton",
                                   "ProgramSpeedButton",  "VerifySpeedButton",  "RunSpeedButton"};

// Only the second character picks an option, so "/a" works like "-a" and sets every step plus
// terminate. Unknown letters such as "-x" and a lone "-" set nothing and are not refused.
TEST(KaviroCommandLine, SecondCharacterSelectsLowerCaseOnly) {
    KaviroCommandLine line =
        ParseKaviroCommandLine({"/a", "-fC:\\fw\\app.hex", "-c3", "-b7", "-A", "-x", "-"});
    EXPECT_TRUE(line.OptAll && line.OptErase && line.OptProgram && line.OptVerify && line.OptRun &&
                line.OptTerminate);
    EXPECT_TRUE(line.OptFile);
    EXPECT_EQ(line.FileName, "C:\\fw\\app.hex");
    EXPECT_EQ(line.ComNumber, 3);
    EXPECT_EQ(line.BaudIndex, 7);
    EXPECT_TRUE(line.Refused.empty());

    // Upper-case letters select nothing.
    line = ParseKaviroCommandLine({"-A", "-E"});
    EXPECT_FALSE(line.OptAll || line.OptErase);

    line = ParseKaviroCommandLine({"-e", "-t"});
    EXPECT_TRUE(line.OptErase && line.OptTerminate);
    EXPECT_FALSE(line.OptAll || line.OptCom || line.OptBaud || line.OptProgram);
}

// Every one of these forms sets OptCom but leaves no port number and lands in Refused, so only a
// single digit from 1 to 9 names a port.
TEST(KaviroCommandLine, APortNumberOfTwoDigitsSelectsNoPortInsteadOfAnother) {
    for (const char* parameter : {"-c12", "-c0", "-c", "-cX"}) {
        const KaviroCommandLine line = ParseKaviroCommandLine({parameter});
        EXPECT_TRUE(line.OptCom) << parameter;
        EXPECT_EQ(line.ComNumber, -1) << parameter;
        EXPECT_EQ(line.Refused, std::vector<std::string>{parameter});
    }
    EXPECT_EQ(ParseKaviroCommandLine({"-b8"}).BaudIndex, 8); // a digit beyond the list: no entry
    // Two digits are refused for the baud index just as they are for the port.
    EXPECT_EQ(ParseKaviroCommandLine({"-b75"}).BaudIndex, -1);
}

// Each test gets its own temporary directory, named by process id and test name, so concurrent
// test processes do not share HEX files.
class KaviroFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kaviro-form-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run that had the same process id and test name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        form_.reset();
        fs::remove_all(dir_);
    }

    // Binary mode keeps the CRLF line ends exactly as written. Returns the full path for the -f
    // option.
    std::string WriteHex(const std::vector<std::string>& lines, const char* name = "app.hex") {
        std::ofstream out(dir_ / name, std::ios::binary);
        for (const std::string& line : lines)
            out << line << "\r\n";
        return (dir_ / name).string();
    }

    // Two blocks of data: one in the first page, one in the second.
    std::string AppFile() {
        // The second block holds 0x55, 0x04 and 0x05, the bytes the PIC32 frames must escape. Its
        // offset 0x1200 (4608) lies in the tenth 512-byte row, counting from one.
        return WriteHex({ExtendedLinear(0x1D00), DataRecord(0x0000, {0x11, 0x22, 0x33, 0x44}),
                         DataRecord(0x1200, {0x55, 0x04, 0x05, 0xAA}), EndOfFile()});
    }

    TKaviroForm& MakeForm(const std::vector<std::string>& args) {
        // The ports {0, 2} show up in the combo box as Com1 and Com3. The sleep function only
        // advances the fake's virtual clock, so time-outs cost no real time, and tests can count
        // the pauses from clockMs.
        KaviroEnvironment environment{
            view_, loop_, loader_, {0, 2}, [this](std::uint32_t ms) { loader_.clockMs += ms; }};
        form_ = std::make_unique<TKaviroForm>(environment, args);
        return *form_;
    }

    // Activation carries out whatever the command line asked for. Closing then sets ExitCode.
    int RunAndClose(const std::vector<std::string>& args) {
        TKaviroForm& form = MakeForm(args);
        form.FormActivate();
        form.FormClose();
        return form.ExitCode;
    }

    // Erased flash is 0xFF everywhere except the eight bytes AppFile places, at their offsets from
    // the start of the flash.
    std::vector<std::uint8_t> ExpectedFlash(std::uint32_t size) {
        std::vector<std::uint8_t> flash(size, 0xFF);
        flash[0] = 0x11, flash[1] = 0x22, flash[2] = 0x33, flash[3] = 0x44;
        flash[0x1200] = 0x55, flash[0x1201] = 0x04, flash[0x1202] = 0x05, flash[0x1203] = 0xAA;
        return flash;
    }

    // True when any request the fake received carried this command code.
    bool Sent(std::uint16_t code) const {
        const auto codes = loader_.Codes();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

    fs::path dir_;
    test::RecordingView view_;
    platform::PlainMessageLoop loop_;
    test::FakeBootloader loader_;
    std::unique_ptr<TKaviroForm> form_;
};

TEST_F(KaviroFormTest, StartsWithTheDesignedControls) {
    MakeForm({});
    EXPECT_EQ(view_.Items("ComComboBox"), (std::vector<std::string>{"Com1", "Com3"}));
    EXPECT_EQ(view_.ItemIndex("ComComboBox"), 0);
    EXPECT_EQ(view_.Items("BaudComboBox"), (std::vector<std::string>{"1200", "2400", "4800", "9600", "19200",
                                                                     "38400", "57600", "115200"}));
    // Index 5 of the baud list is 38400.
    EXPECT_EQ(view_.ItemIndex("BaudComboBox"), 5);
    EXPECT_EQ(view_.Text("VersionStaticText"), "Bootloader Version");
    EXPECT_EQ(view_.PanelText(3), "Kaviro V1.01");
    EXPECT_TRUE(view_.IsEnabled("OpenFileSpeedButton"));
    EXPECT_TRUE(view_.IsEnabled("ConnectSpeedButton"));
    for (const char* button :
         {"EraseSpeedButton", "ProgramSpeedButton", "VerifySpeedButton", "RunSpeedButton"})
        EXPECT_FALSE(view_.IsEnabled(button)) << button;
}

TEST_F(KaviroFormTest, WholeAutomaticRunProgramsVerifiesStartsAndExitsWithZero) {
    const std::string file = AppFile();
    // -c3 picks Com3 and -b7 picks baud index 7, which is 115200.
    EXPECT_EQ(RunAndClose({"-f" + file, "-c3", "-b7", "-a"}), 0);
    EXPECT_EQ(loader_.openedAt, 115200u);
    EXPECT_EQ(loader_.flash, ExpectedFlash(8192));
    const auto codes = loader_.Codes();
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes[0], cmdReadVersion);
    EXPECT_EQ(codes[1], cmdEraseFlash);
    // Row 0 holds data and goes out as a program block. Row 1 is all 0xFF and goes out as a
    // program blank.
    EXPECT_EQ(codes[2], cmdProgramBlock);
    EXPECT_EQ(codes[3], cmdProgramBlank);
    EXPECT_EQ(codes[codes.size() - 2], cmdImageEnd);
    EXPECT_EQ(codes.back(), cmdRun);
    // The address field of the image end request carries the image length: the last placed byte
    // 0x1203 plus one gives 0x1204.
    EXPECT_EQ(LittleEndian32(loader_.requests[codes.size() - 2], 4), 0x1204u);
    EXPECT_TRUE(view_.HasStatus("Programm: Success"));
    EXPECT_TRUE(view_.closed);
    EXPECT_TRUE(view_.boxes.empty());
    EXPECT_EQ(view_.Text("FileStaticText"), file);
    EXPECT_EQ(view_.Text("VersionStaticText"), "BL Version: v02.07");
    // Steps the command line claimed are never offered by hand.
    for (const char* button : StepButtons)
        EXPECT_FALSE(view_.IsEnabled(button)) << button;
    EXPECT_FALSE(view_.IsEnabled("ComComboBox"));
}

// 8192 bytes make 16 rows of 512. Exactly 32 reads means that giving -p and -v together adds no
// third pass.
TEST_F(KaviroFormTest, EveryPageIsReadBackAndTheVerificationRunsOnceInsideProgramming) {
    RunAndClose({"-f" + AppFile(), "-c3", "-b7", "-p", "-v", "-t"});
    std::vector<std::uint32_t> reads;
    for (const Bytes& request : loader_.requests)
        if (LittleEndian16(request, 0) == cmdReadBlock)
            reads.push_back(LittleEndian32(request, 4));
    // 16 rows read back page by page while programming, then the 16 rows of the verification.
    ASSERT_EQ(reads.size(), 32u);
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(reads[i], 0x9D000000 + 512 * i);
        EXPECT_EQ(reads[16 + i], 0x9D000000 + 512 * i);
    }
    EXPECT_EQ(form_->ExitCode, 0);
}

// Each row is 512 / 8192 = 6.25 % and the shown value is truncated, so 18.75 % shows as "18%". The
// wrong read-back of the first page drops the display back to "0%" while that page is written
// again, and the flash still ends up right.
TEST_F(KaviroFormTest, PercentagesOfMemSize8192AndTheRewindOfAPageThatReadsBackWrong) {
    loader_.wrongReadBacks = 1;
    RunAndClose({"-f" + AppFile(), "-c3", "-b7", "-a"});
    ASSERT_GE(view_.percentages.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(view_.percentages.begin(), view_.percentages.begin() + 10),
              (std::vector<std::string>{"6%", "12%", "18%", "25%", "31%", "37%", "43%", "0%", "6%", "12%"}));
    EXPECT_EQ(loader_.flash, ExpectedFlash(8192));
    EXPECT_EQ(form_->ExitCode, 0);
}

// The fake ignores 199 program block requests. Each lost acknowledgement adds to ErrorCount and to
// panel 1, and the 199th ends the run with exit code 1. No run request is sent, yet the run step
// still reports its error box.
TEST_F(KaviroFormTest, ABlockWithoutAcknowledgementEndsTheRunAfter199Attempts) {
    loader_.silent[cmdProgramBlock] = 199;
    EXPECT_EQ(RunAndClose({"-f" + AppFile(), "-c3", "-b7", "-a"}), 1);
    EXPECT_TRUE(view_.HasBox("Receive Program Error Addr: 0x9D000000, Result: -2"));
    EXPECT_EQ(form_->ErrorCount, 199);
    EXPECT_EQ(view_.PanelText(1), "199");
    EXPECT_TRUE(view_.HasStatus("Programm: Failed"));
    EXPECT_FALSE(Sent(cmdRun));
    EXPECT_TRUE(view_.HasBox("Run Program Error"));
    // The flash holds half an application: nothing is offered until the window closes.
    for (const char* button : StepButtons)
        EXPECT_FALSE(view_.IsEnabled(button)) << button;
    // 199 attempts of a 5 ms pause and a 100 ms read time-out, on the virtual clock.
    EXPECT_GE(loader_.clockMs, 199u * 105u);
}

// Panel 1 keeps the programming's count of one retry even though ErrorCount itself is reset
// afterwards.
TEST_F(KaviroFormTest, AnAcknowledgementLostOnceCostsOneAttempt) {
    loader_.silent[cmdProgramBlank] = 1;
    EXPECT_EQ(RunAndClose({"-f" + AppFile(), "-c3", "-b7", "-a"}), 0);
    EXPECT_EQ(form_->ErrorCount, 0); // the verification resets the count
    EXPECT_EQ(view_.PanelText(1), "1");
}

// lateReplies makes the fake answer after the form's time-out. The form must drop that stale reply
// instead of matching it to the next request.
TEST_F(KaviroFormTest, AReplyThatComesAfterItsTimeOutIsNotTakenForTheNextOne) {
    TKaviroForm& form = MakeForm({"-f" + AppFile(), "-c3", "-b7"});
    form.FormActivate();
    form.EraseSpeedButtonClick();
    form.ProgramSpeedButtonClick();
    ASSERT_TRUE(form.Verified);
    view_.statusLines.clear();
    loader_.lateReplies = 1; // the first read reply of the verification comes too late
    form.VerifySpeedButtonClick();
    EXPECT_TRUE(form.Verified);
    EXPECT_FALSE(view_.HasStatus("Verify: Failed")); // no row compared with its neighbour's reply
    // More than 500 discarded bytes means a whole late row reply, 512 bytes of data, was thrown
    // away.
    EXPECT_GT(loader_.discarded, 500u);
    loader_.lateReplies = 1; // and the late reply of a row is not read as the image end status
    form.ProgramSpeedButtonClick();
    EXPECT_TRUE(view_.HasStatus("Programm: Success"));
    EXPECT_TRUE(view_.boxes.empty());
}

TEST_F(KaviroFormTest, TwentyOneFailedReadBacksOfAPageEndTheRun) {
    // The first page never reads back right, so it is rewritten until the limit is reached. The
    // run then stops before the image end and run requests.
    loader_.readBackWrong = [](std::uint32_t address) { return address == 0x9D000000; };
    EXPECT_EQ(RunAndClose({"-f" + AppFile(), "-c3", "-b7", "-a"}), 1);
    EXPECT_TRUE(view_.HasBox("Send Program Error Addr: 0x9D001000"));
    EXPECT_TRUE(view_.HasStatus("Programm: Failed"));
    EXPECT_FALSE(Sent(cmdImageEnd));
    EXPECT_FALSE(Sent(cmdRun));
}

// A clean programming first, then a verification in which row 0x9D000200 always reads back wrong.
TEST_F(KaviroFormTest, TheVerificationGivesUpOnABlockAfterTwentyOneFailures) {
    MakeForm({"-f" + AppFile(), "-c3", "-b7"}).FormActivate();
    ASSERT_TRUE(form_->Connected);
    form_->EraseSpeedButtonClick();
    form_->ProgramSpeedButtonClick();
    ASSERT_TRUE(form_->Verified);
    loader_.readBackWrong = [](std::uint32_t address) { return address == 0x9D000200; };
    form_->VerifySpeedButtonClick();
    EXPECT_FALSE(form_->Verified);
    EXPECT_TRUE(view_.HasBox("Receive Verify Error Addr: 0x9D000200"));
    EXPECT_TRUE(view_.HasStatus("Verify: Failed"));
    // Panel 2 counts the verification's 21 failed attempts at that row.
    EXPECT_EQ(view_.PanelText(2), "21");
    // A failed verification gives the buttons back; the run is refused.
    EXPECT_TRUE(view_.IsEnabled("RunSpeedButton"));
    form_->RunSpeedButtonClick();
    EXPECT_TRUE(view_.HasBox("Run Program Error"));
    EXPECT_EQ(view_.Text("InfoStaticText"), "Run Program: Error");
    EXPECT_FALSE(Sent(cmdRun));
}

// The fake never answers the erase. The form polls 95 times, and the progress bar ends at the poll
// count.
TEST_F(KaviroFormTest, EraseGivesUpAfter95Polls) {
    loader_.silent[cmdEraseFlash] = 1;
    EXPECT_EQ(RunAndClose({"-f" + AppFile(), "-c3", "-b7", "-e", "-t"}), 1);
    EXPECT_TRUE(view_.HasBox("Erase Flash Receive Error"));
    EXPECT_TRUE(view_.HasStatus("Erasing: Error"));
    EXPECT_EQ(view_.Progress(), 95);
    EXPECT_GE(loader_.clockMs, 95u * 200u); // each poll: 100 ms pause and a 100 ms read time-out
}

// Without -c no port is opened, so the erase request cannot be written, and the fake sees no
// request at all.
TEST_F(KaviroFormTest, EraseWithoutAConnectionCannotSendItsRequest) {
    EXPECT_EQ(RunAndClose({"-e", "-t"}), 1);
    EXPECT_TRUE(view_.HasBox("Erase Flash Send Error"));
    EXPECT_TRUE(view_.HasStatus("Erasing: Error"));
    EXPECT_TRUE(loader_.requests.empty());
}

// One way a run stops before erasing. fault sets up the fake, damagedFile swaps in a HEX file with
// a bad record, box is the expected error box (empty for none) and status is the expected status
// line.
struct StopCase {
    const char* what;
    std::function<void(test::FakeBootloader&)> fault;
    bool damagedFile;
    const char* box;
    const char* status;
};

class KaviroStopsBeforeErasing : public KaviroFormTest, public testing::WithParamInterface<StopCase> {};

TEST_P(KaviroStopsBeforeErasing, NothingIsErasedProgrammedOrStarted) {
    const StopCase& c = GetParam();
    c.fault(loader_);
    std::string file = AppFile();
    if (c.damagedFile)
        file = WriteHex({ExtendedLinear(0x1D00), ":0400000011223344FF", EndOfFile()}, "bad.hex");
    EXPECT_EQ(RunAndClose({"-f" + file, "-c3", "-b7", "-a"}), 1) << c.what;
    EXPECT_FALSE(Sent(cmdEraseFlash)) << c.what;
    EXPECT_FALSE(Sent(cmdProgramBlock) || Sent(cmdProgramBlank)) << c.what;
    EXPECT_FALSE(Sent(cmdRun)) << c.what;
    // The sync failure shows only a status line, so an empty box text skips the box check.
    if (*c.box != '\0') {
        EXPECT_TRUE(view_.HasBox(c.box)) << c.what;
    }
    EXPECT_TRUE(view_.HasStatus(c.status)) << c.what;
    EXPECT_TRUE(view_.closed);
}

INSTANTIATE_TEST_SUITE_P(
    Kaviro, KaviroStopsBeforeErasing,
    testing::Values(StopCase{"damaged HEX file", [](test::FakeBootloader&) {}, true, "HEX File Error",
                             "Stopped: nothing erased or programmed"},
                    StopCase{"no baud sync", [](test::FakeBootloader& l) { l.answerSync = false; }, false, "",
                             "ERROR:  COMM Sync"},
                    StopCase{"version reply lost",
                             [](test::FakeBootloader& l) { l.silent[cmdReadVersion] = 1; }, false,
                             "Read Version Receive Error", "Stopped: nothing erased or programmed"},
                    StopCase{"version reply too short",
                             [](test::FakeBootloader& l) {
                                 l.versionReply = {0x00, 0x20, 0x00};
                             },
                             false, "Read Version Receive Error", "Stopped: nothing erased or programmed"},
                    StopCase{"port cannot be opened", [](test::FakeBootloader& l) { l.PortNumber = 4; },
                             false, "Unable to Open COMM Port", "ERROR: Open COM3 is failed"},
                    StopCase{"file larger than the instrument's flash",
                             [](test::FakeBootloader& l) { l.flash.resize(4096); }, false,
                             "HEX File Beyond Memory Size", "Stopped: nothing erased or programmed"}));

// status is the word the fake puts in its image end reply.
struct ImageEndCase {
    int status; // -1: no answer
    const char* box;
};

class KaviroImageEnd : public KaviroFormTest, public testing::WithParamInterface<ImageEndCase> {};

TEST_P(KaviroImageEnd, ARefusedImageEndFailsTheRunAndTheApplicationStaysStopped) {
    const ImageEndCase& c = GetParam();
    if (c.status < 0)
        loader_.silent[cmdImageEnd] = 1;
    else
        loader_.imageEndStatus = c.status;
    EXPECT_EQ(RunAndClose({"-f" + AppFile(), "-c3", "-b7", "-a"}), 1);
    EXPECT_TRUE(view_.HasBox(c.box));
    EXPECT_TRUE(view_.HasStatus("Programm: Verify OK ERROR"));
    EXPECT_FALSE(Sent(cmdRun));
    EXPECT_FALSE(form_->Started);
}

INSTANTIATE_TEST_SUITE_P(Kaviro, KaviroImageEnd,
                         testing::Values(ImageEndCase{0x45, "Flash Not Erase"},
                                         ImageEndCase{0x47, "Flash Not Programmed"},
                                         ImageEndCase{-1, "Verify OK Error"}));

// Combo index 1 is Com3 and baud index 7 is 115200. The fake's default flash of 8192 bytes becomes
// MemSize. Once connected, every step is offered and the port and baud choices are locked.
TEST_F(KaviroFormTest, ConnectByHandShowsTheVersionAndOffersTheSteps) {
    loader_.versionMajor = 0x01;
    loader_.versionMinor = 0x02;
    TKaviroForm& form = MakeForm({});
    form.FormActivate(); // nothing asked for on the command line: nothing happens
    EXPECT_TRUE(loader_.requests.empty());
    view_.SetItemIndex("ComComboBox", 1);
    view_.SetItemIndex("BaudComboBox", 7);
    form.ConnectSpeedButtonClick();
    EXPECT_TRUE(form.Connected);
    EXPECT_EQ(loader_.openedAt, 115200u);
    EXPECT_EQ(view_.Text("VersionStaticText"), "BL Version: v01.02");
    EXPECT_EQ(form.MemSize, 8192u);
    EXPECT_EQ(view_.statusLines, (std::vector<std::string>{"COM3 is open", "Baud Sync...", "Connected..."}));
    for (const char* button : StepButtons)
        EXPECT_TRUE(view_.IsEnabled(button)) << button;
    EXPECT_FALSE(view_.IsEnabled("ComComboBox"));
    EXPECT_FALSE(view_.IsEnabled("BaudComboBox"));
}

// The reported size 0x201 = 513 bytes is not a multiple of the 512-byte row, so the connection is
// refused. Programming then stops at "Not Connected".
TEST_F(KaviroFormTest, AMemorySizeThatIsNoWholeNumberOfRowsIsRefused) {
    loader_.versionReply = {0x01, 0x02, 0x00, 0x00, 0x00, 0x01};
    TKaviroForm& form = MakeForm({});
    view_.SetItemIndex("ComComboBox", 1);
    form.ConnectSpeedButtonClick();
    EXPECT_FALSE(form.Connected);
    EXPECT_TRUE(view_.HasBox("Memory Size Error: 0x00000201"));
    EXPECT_FALSE(form.Image.has_value());
    form.ProgramSpeedButtonClick();
    EXPECT_TRUE(view_.HasBox("Not Connected"));
    EXPECT_FALSE(Sent(cmdProgramBlock) || Sent(cmdProgramBlank));
}

// An empty flash gives MemSize 0. The verification then reads no row and passes without a single
// comparison.
TEST_F(KaviroFormTest, WithMemSizeZeroBothPassesDoNothingAndTheVerificationSucceeds) {
    loader_.flash.clear();
    TKaviroForm& form = MakeForm({});
    view_.SetItemIndex("ComComboBox", 1);
    form.ConnectSpeedButtonClick();
    ASSERT_TRUE(form.Connected);
    form.VerifySpeedButtonClick();
    EXPECT_TRUE(form.Verified);
    EXPECT_FALSE(Sent(cmdReadBlock));
}

// -c9 names a port missing from the list Com1, Com3, so nothing is selected and no port is opened.
TEST_F(KaviroFormTest, APortThatIsNotListedLeavesTheSelectionEmpty) {
    EXPECT_EQ(RunAndClose({"-f" + AppFile(), "-c9", "-b7", "-a"}), 1);
    EXPECT_EQ(view_.ItemIndex("ComComboBox"), -1);
    EXPECT_TRUE(view_.HasStatus("ERROR: No COM port selected"));
    EXPECT_FALSE(loader_.open);
}

TEST_F(KaviroFormTest, ATwoDigitPortIsRefusedWithAClearMessage) {
    EXPECT_EQ(RunAndClose({"-f" + AppFile(), "-c12", "-b7", "-a"}), 1);
    EXPECT_TRUE(view_.HasBox("Invalid Option -c12: one digit expected (-c1 to -c9, -b0 to -b7)"));
    EXPECT_FALSE(loader_.open); // COM1 is listed, but nobody asked for it
}

TEST_F(KaviroFormTest, WithoutTerminateOnlyTheStepsAskedForCount) {
    // -t without -a: the file and the connection do not count, the verification does.
    EXPECT_EQ(RunAndClose({"-f" + AppFile(), "-c3", "-b7", "-v", "-t"}), 1);
    EXPECT_TRUE(view_.HasStatus("Verify: Failed")); // not programmed: the flash is erased
}

TEST_F(KaviroFormTest, HandDrivenRunOpensConnectsErasesProgramsVerifiesAndRuns) {
    // The file dialog hands back chosenFile, as if the user had picked it.
    view_.chosenFile = AppFile();
    TKaviroForm& form = MakeForm({});
    form.OpenFileSpeedButtonClick();
    EXPECT_EQ(view_.dialogFilter, "*.hex|*.hex");
    EXPECT_TRUE(form.FileLoaded);
    view_.SetItemIndex("ComComboBox", 1);
    form.ConnectSpeedButtonClick();
    form.EraseSpeedButtonClick();
    EXPECT_EQ(view_.Text("InfoStaticText"), "Erasing: Great Success");
    EXPECT_EQ(view_.Progress(), 100);
    form.ProgramSpeedButtonClick();
    EXPECT_EQ(view_.Text("InfoStaticText"), "Programm: Success");
    form.VerifySpeedButtonClick();
    EXPECT_EQ(view_.Text("InfoStaticText"), "Verify: Success");
    form.RunSpeedButtonClick();
    EXPECT_TRUE(form.Started);
    EXPECT_EQ(loader_.Codes().back(), cmdRun);
    EXPECT_EQ(loader_.flash, ExpectedFlash(8192));
    for (const char* button : StepButtons)
        EXPECT_TRUE(view_.IsEnabled(button)) << button;
    form.FormClose();
    EXPECT_EQ(form.ExitCode, 0);
}

TEST_F(KaviroFormTest, PerByteWritesPutTheSameBytesOnTheWire) {
    // PerByteWrites is set on the new form before connecting, so every frame from then on is
    // written in pieces.
    MakeForm({}).PerByteWrites = true;
    view_.SetItemIndex("ComComboBox", 1);
    form_->ConnectSpeedButtonClick();
    ASSERT_TRUE(form_->Connected);
    // Counting from after the connection leaves only the erase request's write calls in the
    // difference.
    const std::uint64_t before = loader_.writeCalls;
    form_->EraseSpeedButtonClick();
    // Preamble in one call, then payload 03 00 02 00, checksum and end byte one by one.
    EXPECT_EQ(loader_.writeCalls - before, 7u);
    EXPECT_TRUE(form_->Erased);
}

} // namespace
} // namespace kaviro
