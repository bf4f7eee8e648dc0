// The update window's menu commands and hidden service keys, offscreen, with the instrument's line a
// pseudo-terminal the test reads.
#include "ModalBoxes.h"

#include "platform/QtMessageLoop.h"
#include "tests/comport/PtyHarness.h"
#include "update/MeterCommands.h"
#include "update/UpdateMain.h"
#include "update/views/QtUpdateView.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <unistd.h>

namespace update {
namespace {

namespace fs = std::filesystem;

// Two device entries, each ended by a blank line: 11111 Multi Tarn and 22222 pH Tarn. They are
// followed by start and abort texts with NAME and COM X placeholders. The pH entry's ProgFile2 and
// ProgFile1 become the main and additional program files in the family-item test.
constexpr const char* TwoMeters = "DevStartCmd=0\r\n"
                                  "DeviceNrDef=11111\r\nDeviceNr=11111\r\nDeviceName=Multi Tarn\r\n"
                                  "ProgFile1=\r\nProgFile2=multi.mot\r\nProgFile3=\r\n"
                                  "SWKenn1=\r\nSWKenn2=VER:\r\nSWKenn3=\r\nBootLoadKenn=\r\n"
                                  "ProgDefFile=multidef.mot\r\nProzTyp=1\r\n\r\n"
                                  "DeviceNrDef=22222\r\nDeviceNr=22222\r\nDeviceName=pH Tarn\r\n"
                                  "ProgFile1=phadd.mot\r\nProgFile2=ph.mot\r\nProgFile3=phsensor.txt\r\n"
                                  "SWKenn1=\r\nSWKenn2=VER:\r\nSWKenn3=\r\nBootLoadKenn=\r\n"
                                  "ProgDefFile=phdef.mot\r\nProzTyp=1\r\n\r\n"
                                  "StarttextD=Bitte NAME an COM X anschließen.\r\n"
                                  "StarttextE=Connect the NAME to COM X.\r\n"
                                  "AbbruchtextD=Abbruch für NAME.\r\nAbbruchtextE=Aborted for NAME.\r\n";

// Like the single-window fixture, except that the instrument lines are pseudo-terminals in a
// temporary port directory, and the view and form are built by Open so each test chooses how many
// lines exist.
class MenuWindowTest : public ::testing::Test {
protected:
    // One QApplication serves the suite, with static arguments that outlive it as Qt requires.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "update_menu_window_tests";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
    }

    // The port directory exists before Open adds lines to it. Update.ini's Version=3.1 is the
    // number the version box shows.
    void SetUp() override {
        loop_ = std::make_unique<platform::QtMessageLoop>();
        platform::SetCurrentLoop(loop_.get());
        ports_ = std::make_unique<comporttest::TempPortDir>();
        dir_ = fs::temp_directory_path() / ("update-menu-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "Update.ini", std::ios::binary)
            << "Language=0\r\nVersion=3.1\r\nBaud=3\r\nCom=\r\nException=\r\n";
        std::ofstream(dir_ / "ProgDevice.ini", std::ios::binary) << TwoMeters;
        // Only the two main program files are written, each with a line beginning VER:, the marker
        // that SWKenn2 names.
        for (const char* firmware : {"MULTI.MOT", "PH.MOT"})
            std::ofstream(dir_ / firmware, std::ios::binary) << "S00600004844521B\r\nVER:31 2E 32 30 00\r\n";
        for (const char* language : {"Update.Deu", "Update.Eng"})
            fs::copy_file(fs::path(TEST_SOURCE_DIR) / "update/lang" / language, dir_ / language);
    }

    // Destruction runs in reverse of construction: the form goes before the view it was built on,
    // the lines before their port directory, and the current-loop pointer is cleared before the
    // loop goes. Resetting empty pointers is harmless, which the test that calls TearDown and
    // SetUp inside its loop relies on.
    void TearDown() override {
        form_.reset();
        view_.reset();
        lines_.clear();
        ports_.reset();
        platform::SetCurrentLoop(nullptr);
        loop_.reset();
        fs::remove_all(dir_);
    }

    // The window with lineCount instrument lines (COM1, COM2 ...).
    TUpdateForm& Open(int lineCount) {
        // Line n serves COM n, so lines_[com - 1] is the line for COM com.
        for (int com = 1; com <= lineCount; ++com)
            lines_.push_back(std::make_unique<comporttest::PtyLine>(*ports_, com));
        view_ = std::make_unique<QtUpdateView>();
        FormOptions options;
        options.ProgramDirectory = dir_;
        options.Environment = [](const std::string&) { return std::optional<std::string>(); };
        options.WaitDividend = 50;
        form_ = std::make_unique<TUpdateForm>(*view_, options);
        // EXPECT is used rather than ASSERT because the function returns a reference, and gtest's
        // fatal assertions only work in functions returning void.
        EXPECT_TRUE(form_->StartedUp());
        view_->Connect(*form_);
        view_->show();
        return *form_;
    }

    // The next line the form wrote to COM com.
    std::string Received(int com) {
        // Asks for one byte per round and pumps the loop for 10 between rounds, so the form's
        // timers and posted messages run. It stops at the first newline or after 100 rounds, and
        // then returns what it has, possibly without a newline.
        std::string text;
        for (int i = 0; i < 100 && text.find('\n') == std::string::npos; ++i) {
            comporttest::PumpFor(*loop_, 10);
            std::vector<std::uint8_t> bytes = lines_[com - 1]->Receive(1);
            text.append(bytes.begin(), bytes.end());
        }
        return text;
    }

    // Both return null for a name the view lacks, without recording a failure.
    QAction* Action(const char* name) { return view_->findChild<QAction*>(name); }
    QLabel* Label(const char* name) { return view_->findChild<QLabel*>(name); }

    static QApplication* application_;
    std::unique_ptr<platform::QtMessageLoop> loop_;
    std::unique_ptr<comporttest::TempPortDir> ports_;
    std::vector<std::unique_ptr<comporttest::PtyLine>> lines_;
    fs::path dir_;
    std::unique_ptr<QtUpdateView> view_;
    std::unique_ptr<TUpdateForm> form_;
};

QApplication* MenuWindowTest::application_ = nullptr;

// The four combinations, pressed one after the other: each toggles its own switch only, and
// Ctrl+Alt+Shift+F12 counts as Shift+F12 and as Ctrl+Alt+F12.
TEST_F(MenuWindowTest, ServiceKeysEachToggleTheirSwitchAndInfoText) {
    // Port 0 is selected before any key is pressed, and the clock command that Shift+F12 sends is
    // read on COM1.
    TUpdateForm& form = Open(1);
    form.SelectedPort = 0;
    auto* memo = view_->findChild<QPlainTextEdit*>("UpdateMemo");
    QLabel* info = Label("InfoStaticText");
    ASSERT_TRUE(memo && info);
    // The clock command is A.1600#, one or more digits, then CRLF, matched against the whole line.
    const std::regex clock(R"(A\.1600#\d+\r\n)");

    struct Case {
        const char* What;
        int Key;
        Qt::KeyboardModifiers Modifiers;
        bool Clock, Debug, VersionTest, AnyFile, InfoVisible;
        const char* Info;
    };
    // State is cumulative. Ctrl+Alt+F10 clears VersionTest, and its second press sets it again and
    // hides the info. Ctrl+Alt+Shift+F12 both sends the clock and turns AnyFile off. F12 without
    // modifiers changes nothing, and the hidden label keeps the text Debug-Mode.
    const Case cases[] = {
        {"Shift+F12", Qt::Key_F12, Qt::ShiftModifier, true, false, true, false, false, ""},
        {"Ctrl+F1", Qt::Key_F1, Qt::ControlModifier, false, true, true, false, true, "Debug-Mode"},
        {"Ctrl+Alt+F10", Qt::Key_F10, Qt::ControlModifier | Qt::AltModifier, false, true, false, false, true,
         "Software Vers. ignorieren"},
        {"Ctrl+Alt+F10 again", Qt::Key_F10, Qt::ControlModifier | Qt::AltModifier, false, true, true, false,
         false, "Software Vers. ignorieren"},
        {"Ctrl+Alt+F12", Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier, false, true, true, true, true,
         "beliebige Datei öffnen"},
        {"Ctrl+Alt+Shift+F12", Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, true,
         true, true, false, false, "beliebige Datei öffnen"},
        {"Ctrl+F1 again", Qt::Key_F1, Qt::ControlModifier, false, false, true, false, false, "Debug-Mode"},
        {"F12 alone", Qt::Key_F12, Qt::NoModifier, false, false, true, false, false, "Debug-Mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Draining first keeps bytes from an earlier step out of this step's count.
        lines_[0]->Drain();
        QKeyEvent release(QEvent::KeyRelease, c.Key, c.Modifiers);
        QApplication::sendEvent(memo, &release);
        if (c.Clock) {
            EXPECT_TRUE(std::regex_match(Received(1), clock));
        } else {
            // For keys that send nothing, the loop is pumped for 30 so that a late write would
            // arrive before the line is checked for zero bytes.
            comporttest::PumpFor(*loop_, 30);
            EXPECT_EQ(lines_[0]->Drain(), 0u);
        }
        EXPECT_EQ(form.Debug, c.Debug);
        EXPECT_EQ(form.VersionTest, c.VersionTest);
        EXPECT_EQ(form.AnyFile, c.AnyFile);
        EXPECT_EQ(Action("LoadProgFile")->isVisible(), c.AnyFile);
        EXPECT_EQ(info->isVisibleTo(view_.get()), c.InfoVisible);
        EXPECT_EQ(info->text(), QString::fromUtf8(c.Info));
    }
}

TEST_F(MenuWindowTest, VersionBoxShowsTheVersionOfUpdateIni) {
    Open(1);
    guitest::ModalBoxes boxes;
    Action("SWVersion")->trigger();
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].Caption, "Info");
    // Five spaces, the version from Update.ini, then 27 spaces, all compared exactly.
    EXPECT_EQ(boxes.Seen()[0].Text, QString("     Version 3.1") + QString(27, ' '));
}

// "&pH Tarn ..." takes entry 1 of the table into the device record before the entry selection runs,
// so the selection finds that entry (and its files) without an identification.
TEST_F(MenuWindowTest, MeterFamilyItemCopiesItsEntryBeforeTheSelection) {
    TUpdateForm& form = Open(1);
    QAction* pH = Action("DevpHTarn");
    ASSERT_TRUE(pH->isEnabled());
    guitest::ModalBoxes boxes;

    // With one line, triggering the pH item needs no search: the only line becomes the selected
    // port.
    pH->trigger();
    // The menu knows no instrument version: the file's counts as newer, nothing is asked.
    EXPECT_TRUE(boxes.Seen().empty());

    // The table's device number 22222 is stored with .000 appended and serves as the PCB number
    // too; the file names come out in upper case.
    EXPECT_EQ(form.DeviceRecord.DeviceNumber, "22222.000");
    EXPECT_EQ(form.DeviceRecord.PcbNumber, "22222.000");
    EXPECT_EQ(form.DeviceRecord.DeviceName, "pH Tarn");
    EXPECT_EQ(form.DeviceRecord.MainProgramFile, "PH.MOT");
    EXPECT_EQ(form.DeviceRecord.AdditionalFile, "PHADD.MOT");
    EXPECT_EQ(form.SelectedPort, 0); // the only line
    EXPECT_FALSE(Action("TGTarnProgramming")->isEnabled());
    // Two devices in the table: the window cannot tell which one is connected.
    EXPECT_EQ(Label("NameStaticText")->text(), "Device");
    EXPECT_EQ(Label("PCBStaticText")->text(), "");
    const QString memo = view_->findChild<QPlainTextEdit*>("UpdateMemo")->toPlainText();
    EXPECT_TRUE(memo.contains("pH Tarn wird programmiert !!")) << memo.toStdString();
}

// Before any search with more than one line the item cannot know where the instrument is: it says
// so and sends nothing.
TEST_F(MenuWindowTest, ProgrammingItemsWithoutASelectedLineAskForASearchFirst) {
    struct Case {
        const char* What;
        std::function<void(TUpdateForm&)> Click;
    };
    const Case cases[] = {
        {"meter family", [this](TUpdateForm&) { Action("DevMultiTarn")->trigger(); }},
        {"Lab", [](TUpdateForm& form) { form.LabXXXClick(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case starts from a fresh fixture with two lines; the framework's own TearDown
        // afterwards cleans up the last case.
        TearDown();
        SetUp();
        TUpdateForm& form = Open(2);
        guitest::ModalBoxes boxes;
        // With two lines and no search yet, each item shows one box asking for OK first and leaves
        // the form as it was: no selected port, no device number, not busy, and nothing sent on
        // either line.
        c.Click(form);
        ASSERT_EQ(boxes.Seen().size(), 1u);
        EXPECT_TRUE(boxes.Seen()[0].Text.contains("Bitte zuerst mit OK"))
            << boxes.Seen()[0].Text.toStdString();
        EXPECT_EQ(form.SelectedPort, -1);
        EXPECT_TRUE(form.DeviceRecord.DeviceNumber.empty());
        EXPECT_FALSE(form.Busy);
        comporttest::PumpFor(*loop_, 30);
        EXPECT_EQ(lines_[0]->Drain() + lines_[1]->Drain(), 0u);
    }
}

// The speed button sends the bootloader probe of the programming method to the first line only.
TEST_F(MenuWindowTest, SpeedButtonProbesTheFirstLine) {
    TUpdateForm& form = Open(2);
    // The expected bytes come from BootloaderProbe for the form's programming method; an empty
    // probe would make the comparison prove nothing.
    const std::vector<std::uint8_t> probe = BootloaderProbe(form.ProgMethod);
    ASSERT_FALSE(probe.empty());
    form.SpeedButton1Click();
    EXPECT_EQ(lines_[0]->Receive(probe.size()), probe);
    comporttest::PumpFor(*loop_, 30);
    // After pumping, the second line must still hold nothing.
    EXPECT_EQ(lines_[1]->Drain(), 0u);
}

} // namespace
} // namespace update
