// The update window offscreen: widgets named after the form's components, and the language
// switch through the menu.
#include "platform/LineList.h"
#include "platform/QtMessageLoop.h"
#include "update/UpdateMain.h"
#include "update/views/QtUpdateView.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace update {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh QtMessageLoop installed as the current loop, and its own directory
// holding Update.ini, ProgDevice.ini and the two language files, which becomes the program
// directory given to the form; TearDown reverses these steps.
class UpdateWindowTest : public ::testing::Test {
protected:
    // One QApplication serves every test in the suite; argc and argv are static because Qt
    // requires them to stay valid for as long as the application object lives.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "update_window_tests";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
    }

    // The loop is made current first, so views and forms built later in the test find it; TearDown
    // clears the pointer before it destroys the loop.
    void SetUp() override {
        loop_ = std::make_unique<platform::QtMessageLoop>();
        platform::SetCurrentLoop(loop_.get());
        // CTest runs the cases side by side in separate processes: each needs its own directory,
        // or one case's clean-up takes the configuration files from under another, whose form
        // then stops in a modal message box.
        dir_ = fs::temp_directory_path() / ("update-window-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removing first clears whatever an earlier run with the same process id and test name
        // left behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "ports");
        // No instrument lines: the window must not open the machine's own serial ports.
        setenv("COMPORT_DIR", (dir_ / "ports").c_str(), 1);
        // Language=0 starts the window in German, as the first test expects; the language test
        // compares this file line for line, so only the first line may change.
        std::ofstream(dir_ / "Update.ini", std::ios::binary)
            << "Language=0\r\nVersion=3.1\r\nBaud=3,5\r\nCom=\r\nException=NOVERSIONTEST\r\n";
        // copy_file with default options fails when the target exists, which the remove_all above
        // rules out.
        fs::copy_file(fs::path(TEST_FIXTURES_DIR) / "update/ProgDevice_utf8.ini", dir_ / "ProgDevice.ini");
        for (const char* language : {"Update.Deu", "Update.Eng"})
            fs::copy_file(fs::path(TEST_SOURCE_DIR) / "update/lang" / language, dir_ / language);
    }

    // COMPORT_DIR is removed so a later test in the same process does not inherit it.
    void TearDown() override {
        platform::SetCurrentLoop(nullptr);
        loop_.reset();
        unsetenv("COMPORT_DIR");
        fs::remove_all(dir_);
    }

    // A missing child is recorded as a non-fatal failure naming it, but null is still returned, so
    // callers check the result before using it.
    template <class T> T* Find(QWidget& window, const char* name) {
        T* object = window.findChild<T*>(name);
        EXPECT_NE(object, nullptr) << name;
        return object;
    }

    static QApplication* application_;
    std::unique_ptr<platform::QtMessageLoop> loop_;
    fs::path dir_;
};

QApplication* UpdateWindowTest::application_ = nullptr;

// Triggering English changes captions, tooltips, the memo's start text and the Language line of
// Update.ini; triggering German turns all of them back.
TEST_F(UpdateWindowTest, LanguageMenuSwitchesCaptionsAndRewritesUpdateIni) {
    QtUpdateView view;
    FormOptions options;
    options.ProgramDirectory = dir_;
    options.Environment = [](const std::string&) { return std::optional<std::string>(); };
    TUpdateForm form(view, options);
    ASSERT_TRUE(form.StartedUp());
    view.Connect(form);
    view.show();

    auto* ok = Find<QPushButton>(view, "OkBitBtn");
    auto* group = Find<QGroupBox>(view, "UpdateGroupBox");
    auto* serLabel = Find<QLabel>(view, "SerLabel");
    auto* memo = Find<QPlainTextEdit>(view, "UpdateMemo");
    auto* fileMenu = Find<QMenu>(view, "Bearbeiten");
    auto* english = view.findChild<QAction*>("Englisch");
    auto* german = view.findChild<QAction*>("Deutsch");
    // The Find calls above only record failures; this assertion stops the test before any null
    // pointer is used.
    ASSERT_TRUE(ok && group && serLabel && memo && fileMenu && english && german);
    for (const char* name : {"NameStaticText", "SerStaticText", "PCBStaticText", "SWStaticText",
                             "InfoStaticText", "WaitPanel", "StopPanel", "DLLabel"})
        EXPECT_NE(view.findChild<QLabel*>(name), nullptr) << name;
    EXPECT_NE(view.findChild<QStatusBar*>("UpdateStatusBar"), nullptr);

    EXPECT_EQ(group->title(), QString::fromUtf8("Gerät"));
    EXPECT_EQ(fileMenu->title(), "&Datei");
    EXPECT_TRUE(german->isChecked());
    // The start text appears with the device name and line already filled in, one sentence per
    // line.
    EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("Bitte Gerät an COM 1 anschließen.\nDann OK drücken."));

    // trigger() runs the action at once, as a click on the menu item would, so the checks below
    // need no event processing.
    english->trigger();

    EXPECT_TRUE(english->isChecked());
    EXPECT_FALSE(german->isChecked());
    EXPECT_EQ(group->title(), "Device");
    EXPECT_EQ(serLabel->text(), "Serial number:");
    EXPECT_EQ(fileMenu->title(), "&File");
    EXPECT_EQ(ok->toolTip(), "Search for the instrument and start the update");
    EXPECT_EQ(Find<QLabel>(view, "WaitPanel")->text(), "Please wait ...");
    EXPECT_EQ(memo->toPlainText(), "Connect the device to COM 1.\nThen press OK.");
    platform::LineList ini;
    // The rewritten file keeps the other four lines in their order; only the language number
    // changes, from 0 to 1.
    ASSERT_TRUE(ini.LoadFromFile(dir_ / "Update.ini"));
    EXPECT_EQ(ini.Lines, (std::vector<std::string>{"Language=1", "Version=3.1", "Baud=3,5",
                                                   "Com=", "Exception=NOVERSIONTEST"}));

    german->trigger();
    EXPECT_EQ(group->title(), QString::fromUtf8("Gerät"));
    EXPECT_EQ(ok->toolTip(), QString::fromUtf8("Gerät suchen und Update starten"));
    ASSERT_TRUE(ini.LoadFromFile(dir_ / "Update.ini"));
    EXPECT_EQ(ini.Lines[0], "Language=0");
}

// The service keys reach the form once per key release, whichever widget has the focus: a key
// event that a widget leaves unused travels on to its parents, and each step must not toggle again.
TEST_F(UpdateWindowTest, ServiceKeysToggleOncePerKeyRelease) {
    QtUpdateView view;
    FormOptions options;
    options.ProgramDirectory = dir_;
    options.Environment = [](const std::string&) { return std::optional<std::string>(); };
    TUpdateForm form(view, options);
    ASSERT_TRUE(form.StartedUp());
    view.Connect(form);
    view.show();
    auto* memo = Find<QPlainTextEdit>(view, "UpdateMemo");
    auto* info = Find<QLabel>(view, "InfoStaticText");
    auto* loadFile = view.findChild<QAction*>("LoadProgFile");
    ASSERT_TRUE(memo && info && loadFile);

    // The cases run in order on one form, so each row gives the state after that release and all
    // the releases before it. The first Ctrl+F1 turns Debug on; the second, sent to the window
    // itself, turns it off and hides the info label, which keeps its text.
    struct Case {
        QWidget* receiver;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool debug, anyFile, infoVisible;
        const char* info;
    };
    const Case cases[] = {
        {memo, Qt::Key_F1, Qt::ControlModifier, true, false, true, "Debug-Mode"},
        {&view, Qt::Key_F1, Qt::ControlModifier, false, false, false, "Debug-Mode"},
        {memo, Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, false, true, true,
         "beliebige Datei öffnen"},
        {memo, Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier, false, false, false,
         "beliebige Datei öffnen"},
    };
    for (const Case& c : cases) {
        // The event goes straight to the receiver. If it were handled again at each parent, the
        // memo's Ctrl+F1 would toggle Debug twice and leave it false.
        QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers);
        QApplication::sendEvent(c.receiver, &release);
        EXPECT_EQ(form.Debug, c.debug) << c.info;
        EXPECT_EQ(form.AnyFile, c.anyFile) << c.info;
        EXPECT_EQ(info->isVisibleTo(&view), c.infoVisible) << c.info;
        EXPECT_EQ(info->text(), QString::fromUtf8(c.info));
        // The LoadProgFile action is visible exactly while AnyFile is on: Ctrl+Alt+Shift+F12 turns
        // both on, and Ctrl+Alt+F12 turns both off.
        EXPECT_EQ(loadFile->isVisible(), c.anyFile) << c.info;
    }
}

// The design's client area: 547 x 494 below the menu, status bar included, the window centred on
// the desktop, the status bar's five panels at their widths, the bottom controls above the bar.
TEST_F(UpdateWindowTest, ClientAreaAndStatusBarAsDesigned) {
    // No form is attached, so only the view's own layout is measured.
    QtUpdateView view;
    view.show();
    QWidget* client = view.centralWidget();
    QStatusBar* bar = Find<QStatusBar>(view, "UpdateStatusBar");
    ASSERT_TRUE(client && bar);
    EXPECT_EQ(client->width(), 547);
    EXPECT_EQ(client->height() + bar->height(), 494);
    QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((view.geometry().center() - screenCentre).manhattanLength(), 16); // a frame's width at most
    // These are minimum widths for the five status panels, in order; a panel may be wider, hence
    // EXPECT_GE.
    const int widths[] = {200, 50, 50, 120, 80};
    for (int i = 0; i < 5; ++i) {
        auto* panel = Find<QLabel>(view, ("UpdateStatusBarPanel" + std::to_string(i)).c_str());
        ASSERT_NE(panel, nullptr);
        EXPECT_GE(panel->width(), widths[i]) << i;
    }
    for (const char* name : {"UpdateMemo", "WaitProgressBar", "OkBitBtn", "InfoStaticText"}) {
        auto* widget = Find<QWidget>(view, name);
        ASSERT_NE(widget, nullptr);
        // Each control's bottom edge lies within the central widget's height, so none reaches
        // under the status bar.
        EXPECT_LE(widget->geometry().bottom(), client->height()) << name;
    }
}

// Posts from a second thread and a timer both reach the loop. The three messages posted before
// processing arrive in posting order, and once a target is unregistered a post to it fails.
TEST_F(UpdateWindowTest, MessageLoopDeliversPostsFromOtherThreadsAndTimers) {
    std::vector<std::uint32_t> received;
    platform::TargetHandle target =
        loop_->RegisterTarget([&received](const platform::Message& m) { received.push_back(m.Msg); });
    std::thread poster([this, target] {
        for (std::uint32_t i = 1; i <= 3; ++i)
            loop_->Post(target, platform::Message{0x87D0 + i, 0, 0});
    });
    // Joining first queues all three messages before any is processed, so the order check depends
    // only on the queue.
    poster.join();
    int fired = 0;
    platform::TimerHandle timer = loop_->StartTimer(1, [&fired] { ++fired; });
    // Each WaitAndProcess call is bounded, but this loop runs until all three messages have
    // arrived and the timer has fired at least once.
    while (received.size() < 3 || fired == 0)
        loop_->WaitAndProcess(1000);
    loop_->StopTimer(timer);
    EXPECT_EQ(received, (std::vector<std::uint32_t>{0x87D1, 0x87D2, 0x87D3}));
    loop_->UnregisterTarget(target);
    EXPECT_FALSE(loop_->Post(target, platform::Message{1, 0, 0}));
    // Quit is called before Run, and Run returns the code passed to Quit, here 5.
    loop_->Quit(5);
    EXPECT_EQ(loop_->Run(), 5);
}

} // namespace
} // namespace update
