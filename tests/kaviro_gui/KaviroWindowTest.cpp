// The loader's window offscreen: the controls named after the form's components, their enabling,
// and a run by hand (open, connect, erase, program, verify, run) against a bootloader in the test.
#include "kaviro/KaviroForm.h"
#include "kaviro/views/QtKaviroView.h"
#include "platform/QtMessageLoop.h"
#include "tests/kaviro/FakeBootloader.h"
#include "tests/kaviro/HexRecords.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kaviro {
namespace {

namespace fs = std::filesystem;

// The six step buttons in the order a run uses them; the hand-driven test expects every one
// enabled after connecting and again after running.
const char* const StepButtons[] = {"OpenFileSpeedButton", "ConnectSpeedButton", "EraseSpeedButton",
                                   "ProgramSpeedButton",  "VerifySpeedButton",  "RunSpeedButton"};

class KaviroWindowTest : public ::testing::Test {
protected:
    // Only one QApplication may exist per process, and it must outlive every widget, so it is made
    // once per suite. argc and argv are static because Qt requires both to stay valid for the
    // application's whole lifetime.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "kaviro_window_tests";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
    }

    // The fresh loop becomes the current one before the view is built; TearDown undoes these steps
    // in reverse order.
    void SetUp() override {
        loop_ = std::make_unique<platform::QtMessageLoop>();
        platform::SetCurrentLoop(loop_.get());
        // The process id and test name keep concurrent runs and separate tests out of each other's
        // directories. remove_all first clears leftovers from an earlier run with the same name.
        dir_ = fs::temp_directory_path() / ("kaviro-window-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        view_ = std::make_unique<QtKaviroView>();
        // Error boxes that the view would show are recorded as string pairs in boxes_, so tests
        // can check what would have been shown.
        view_->CollectErrorBoxes(&boxes_);
    }

    void TearDown() override {
        // The form goes first because it was built with references to the view, the loop and the
        // loader; the loop is unset only after both are gone.
        form_.reset();
        view_.reset();
        platform::SetCurrentLoop(nullptr);
        loop_.reset();
        fs::remove_all(dir_);
    }

    // The form is built on references to the fixture's view, loop and fake bootloader, then the
    // view is wired to it. args are command-line options such as "-r" and "-t". Each call replaces
    // the previous form.
    TKaviroForm& MakeForm(const std::vector<std::string>& args) {
        KaviroEnvironment environment{*view_, *loop_, loader_, {0, 2}, [](std::uint32_t) {}};
        form_ = std::make_unique<TKaviroForm>(environment, args);
        view_->Connect(*form_);
        return *form_;
    }

    // A missing control records a failure naming it but still returns null, so callers that
    // dereference the result without an ASSERT crash instead.
    template <class T> T* Find(const char* name) {
        T* object = view_->findChild<T*>(name);
        EXPECT_NE(object, nullptr) << name;
        return object;
    }

    QToolButton* Button(const char* name) { return Find<QToolButton>(name); }
    std::string Label(const char* name) { return Find<QLabel>(name)->text().toStdString(); }

    static QApplication* application_;
    std::unique_ptr<platform::QtMessageLoop> loop_;
    std::unique_ptr<QtKaviroView> view_;
    std::unique_ptr<TKaviroForm> form_;
    test::FakeBootloader loader_;
    std::vector<std::pair<std::string, std::string>> boxes_;
    fs::path dir_;
};

QApplication* KaviroWindowTest::application_ = nullptr;

TEST_F(KaviroWindowTest, ControlsCarryTheirNamesCaptionsAndHints) {
    MakeForm({});
    EXPECT_EQ(view_->windowTitle().toStdString(), "Kaviro");
    ASSERT_NE(Find<QWidget>("KeyPanel"), nullptr);
    const std::pair<const char*, const char*> hints[] = {
        {"OpenFileSpeedButton", "open file"},   {"ConnectSpeedButton", "connect device"},
        {"EraseSpeedButton", "erase flash"},    {"ProgramSpeedButton", "program flash"},
        {"VerifySpeedButton", "verify flash"},  {"RunSpeedButton", "start application"}};
    for (const auto& [name, hint] : hints) {
        QToolButton* button = Button(name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip().toStdString(), hint);
        // Every step button must sit directly inside KeyPanel, not merely somewhere below it.
        EXPECT_EQ(button->parentWidget()->objectName().toStdString(), "KeyPanel");
    }
    EXPECT_EQ(Find<QGroupBox>("FileGroupBox")->title().toStdString(), "File");
    EXPECT_EQ(Find<QLabel>("FileStaticText")->parentWidget()->objectName().toStdString(), "FileGroupBox");
    for (const char* name : {"InfoStaticText", "ProzStaticText"})
        EXPECT_NE(Find<QLabel>(name), nullptr);
    EXPECT_EQ(Label("VersionStaticText"), "Bootloader Version");
    QProgressBar* bar = Find<QProgressBar>("PICProgressBar");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    QComboBox* ports = Find<QComboBox>("ComComboBox");
    ASSERT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->itemText(1).toStdString(), "Com3");
    EXPECT_EQ(ports->currentIndex(), 0);
    QComboBox* rates = Find<QComboBox>("BaudComboBox");
    ASSERT_EQ(rates->count(), 8);
    EXPECT_EQ(rates->currentText().toStdString(), "38400");
    EXPECT_EQ(rates->itemText(7).toStdString(), "115200");
    QStatusBar* status = Find<QStatusBar>("PIC32StatusBar");
    // Minimum widths for panels 1 to 4; panel names are 1-based, hence i + 1 below.
    const int widths[] = {270, 50, 50, 50};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "PIC32StatusBarPanel" + std::to_string(i + 1);
        auto* panel = status->findChild<QLabel*>(QString::fromStdString(name));
        ASSERT_NE(panel, nullptr) << name;
        EXPECT_EQ(panel->minimumWidth(), widths[i]);
    }
    EXPECT_EQ(status->findChild<QLabel*>("PIC32StatusBarPanel4")->text().toStdString(), "Kaviro V1.01");
    // Before a connection only opening a file and connecting are possible.
    EXPECT_TRUE(Button("OpenFileSpeedButton")->isEnabled());
    EXPECT_TRUE(Button("ConnectSpeedButton")->isEnabled());
    for (const char* name : {"EraseSpeedButton", "ProgramSpeedButton", "VerifySpeedButton", "RunSpeedButton"})
        EXPECT_FALSE(Button(name)->isEnabled()) << name;
}

TEST_F(KaviroWindowTest, HandDrivenRunOpensConnectsErasesProgramsVerifiesAndRuns) {
    const fs::path file = dir_ / "app.hex";
    // A minimal hex file: an extended linear address record for 0x1D00, four data bytes at offset
    // 0 and an end-of-file record, each ending in CR LF.
    std::ofstream(file, std::ios::binary) << test::ExtendedLinear(0x1D00) << "\r\n"
                                          << test::DataRecord(0x0000, {0xDE, 0xAD, 0xBE, 0xEF}) << "\r\n"
                                          << test::EndOfFile() << "\r\n";
    MakeForm({});
    view_->show();

    // The file dialog is answered as a user would: pick the file, press Open.
    QTimer::singleShot(0, [&file] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(QString::fromStdString(file.string()));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    Button("OpenFileSpeedButton")->click();
    EXPECT_EQ(Label("FileStaticText"), file.string());

    Find<QComboBox>("ComComboBox")->setCurrentIndex(1);
    Find<QComboBox>("BaudComboBox")->setCurrentIndex(7);
    Button("ConnectSpeedButton")->click();
    EXPECT_EQ(loader_.openedAt, 115200u);
    EXPECT_EQ(Label("VersionStaticText"), "BL Version: v02.07");
    // The port can't be changed while connected.
    EXPECT_FALSE(Find<QComboBox>("ComComboBox")->isEnabled());
    for (const char* name : StepButtons)
        EXPECT_TRUE(Button(name)->isEnabled()) << name;

    // Each result is read right after its click, so every step must have finished before click()
    // returns.
    Button("EraseSpeedButton")->click();
    EXPECT_EQ(Label("InfoStaticText"), "Erasing: Great Success");
    EXPECT_EQ(Find<QProgressBar>("PICProgressBar")->value(), 100);
    Button("ProgramSpeedButton")->click();
    EXPECT_EQ(Label("InfoStaticText"), "Programm: Success");
    EXPECT_EQ(Label("ProzStaticText"), "100%");
    Button("VerifySpeedButton")->click();
    EXPECT_EQ(Label("InfoStaticText"), "Verify: Success");
    Button("RunSpeedButton")->click();
    EXPECT_TRUE(form_->Started);
    // The run command must be the last one the fake received, and the first and last bytes of the
    // data record must be in its flash.
    EXPECT_EQ(loader_.Codes().back(), cmdRun);
    EXPECT_EQ(loader_.flash[0], 0xDE);
    EXPECT_EQ(loader_.flash[3], 0xEF);
    EXPECT_TRUE(boxes_.empty());
    for (const char* name : StepButtons)
        EXPECT_TRUE(Button(name)->isEnabled()) << name;
}

TEST_F(KaviroWindowTest, RunBeforeVerificationShowsTheErrorAndTerminateClosesTheWindow) {
    // Once shown, the form runs its automatic steps from these options. Running before any
    // verification fails with one error box and its status text, and terminating hides the window
    // and leaves ExitCode at 1.
    MakeForm({"-r", "-t"});
    view_->show();
    QApplication::processEvents(); // the automatic steps start once the window shows
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], (std::pair<std::string, std::string>{"Run Program Error", "Error"}));
    EXPECT_EQ(Label("InfoStaticText"), "Run Program: Error");
    EXPECT_FALSE(view_->isVisible());
    EXPECT_EQ(form_->ExitCode, 1);
}

} // namespace
} // namespace kaviro
