// The update form's start-up, display operations, language switch and service switches, seen
// through a recording view.
#include "platform/LineList.h"
#include "platform/PlainMessageLoop.h"
#include "update/UpdateMain.h"

#include "RecordingView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace update {
namespace {

namespace fs = std::filesystem;
using testing::RecordingView;

void WriteFile(const fs::path& path, const std::string& text) {
    // Parent directories are created first. Binary mode keeps the test texts' \r\n line ends
    // unchanged in the file.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the file back through LineList, the same reader the configuration tests use.
std::vector<std::string> ReadLines(const fs::path& path) {
    platform::LineList list;
    EXPECT_TRUE(list.LoadFromFile(path)) << path;
    return list.Lines;
}

// Each test gets its own temp directory named after the test, wiped before and after. A
// virtual-clock loop is installed as current so that timers run only when a test advances it.
class UpdateFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetCurrentLoop(&loop_);
        dir_ =
            fs::temp_directory_path() /
            ("update-form-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The form is destroyed first, while the loop is still installed and its files still
        // exist.
        form_.reset();
        platform::SetCurrentLoop(nullptr);
        fs::remove_all(dir_);
    }

    // A complete bundle: the given Update.ini, the UTF-8 ProgDevice fixture, and both language
    // files from the source tree.
    void WriteBundle(const std::string& updateIni) {
        WriteFile(dir_ / "Update.ini", updateIni);
        fs::copy_file(fs::path(TEST_FIXTURES_DIR) / "update/ProgDevice_utf8.ini", dir_ / "ProgDevice.ini");
        for (const char* language : {"Update.Deu", "Update.Eng"})
            fs::copy_file(fs::path(TEST_SOURCE_DIR) / "update/lang" / language, dir_ / language);
    }

    TUpdateForm& Start(std::map<std::string, std::string> environment = {}) {
        FormOptions options;
        options.ProgramDirectory = dir_;
        // Start always installs a lookup over the given map, empty by default, so these forms
        // never consult the real process variables.
        options.Environment = [environment](const std::string& name) -> std::optional<std::string> {
            auto it = environment.find(name);
            if (it == environment.end())
                return std::nullopt;
            return it->second;
        };
        form_ = std::make_unique<TUpdateForm>(view_, options);
        return *form_;
    }

    platform::VirtualClockMessageLoop loop_;
    fs::path dir_;
    RecordingView view_;
    std::unique_ptr<TUpdateForm> form_;
};

TEST_F(UpdateFormTest, MissingConfigurationFilesEndTheStart) {
    struct Case {
        bool WithUpdateIni;
        const char* Message;
    };
    // A missing Update.ini or a missing ProgDevice.ini each end the start. The message is German
    // for a missing Update.ini and for Language=0, while the caption reads Error in both cases.
    for (const Case& c : {Case{false, "Konfigurationsdatei 1 nicht vorhanden!!Programm wird beendet"},
                          Case{true, "Konfigurationsdatei 2 nicht vorhanden!!Programm wird beendet"}}) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (c.WithUpdateIni)
            WriteFile(dir_ / "Update.ini", "Language=0\r\n");
        // Boxes persists across rounds, so it is cleared to count only this start's message.
        view_.Boxes.clear();
        TUpdateForm& form = Start();
        EXPECT_FALSE(form.StartedUp());
        EXPECT_TRUE(form.Closed());
        ASSERT_EQ(view_.Boxes.size(), 1u);
        EXPECT_EQ(view_.Boxes[0].Text, c.Message);
        EXPECT_EQ(view_.Boxes[0].Caption, "Error");
        EXPECT_EQ(view_.Boxes[0].Icon, MsgIcon::Error);
    }
}

TEST_F(UpdateFormTest, StartShowsStartTextInTheLanguageAndTranslates) {
    WriteBundle("Language=1\r\nVersion=2.5\r\nBaud=3,5\r\nCom=\r\nException=\r\n");
    TUpdateForm& form = Start();
    ASSERT_TRUE(form.StartedUp());
    EXPECT_EQ(form.BaudList, (std::vector<int>{3, 5}));
    EXPECT_EQ(form.StartCommandIndex, 1);
    EXPECT_EQ(form.ProgMethod, 1); // MULTI3630.TXT
    ASSERT_EQ(view_.Memo.size(), 1u);
    // COM X shows as COM 1 and the literal backslash-r as CR LF, both replaced before the text
    // reaches the memo.
    EXPECT_EQ(view_.Memo[0], "Connect the device to COM 1.\r\nThen press OK.");
    EXPECT_TRUE(view_.IsChecked("Englisch"));
    EXPECT_FALSE(view_.IsChecked("Deutsch"));
    // The menu caption is the Update.Eng translation of &Datei.
    EXPECT_EQ(view_.Caption("Bearbeiten"), "&File");
    EXPECT_EQ(view_.Hint("OkBitBtn"), "Search for the instrument and start the update");
}

// A bundle without language files: the ones shipped with the program translate the form, and
// nothing is written into the bundle; a language file in the bundle still comes first.
TEST_F(UpdateFormTest, LanguageFilesShippedWithTheProgramServeABundleWithoutThem) {
    WriteFile(dir_ / "Update.ini", "Language=1\r\n");
    fs::copy_file(fs::path(TEST_FIXTURES_DIR) / "update/ProgDevice_utf8.ini", dir_ / "ProgDevice.ini");
    fs::path shipped = dir_ / "shipped";
    WriteFile(shipped / "Update.Eng", "[Bearbeiten]&Datei:=&File\r\n[OkBitBtn]OK:=Go\r\n");
    struct Case {
        const char* bundleFile; // written into the bundle before the start, "" for none
        const char* okCaption;
    };
    // The first round has no bundle file, so the shipped Update.Eng supplies Go. In the second
    // round the bundle's own file wins with Start.
    for (const Case& c :
         {Case{"", "Go"}, Case{"[Bearbeiten]&Datei:=&File\r\n[OkBitBtn]OK:=Start\r\n", "Start"}}) {
        fs::remove(dir_ / "Update.Eng");
        if (*c.bundleFile != '\0')
            WriteFile(dir_ / "Update.Eng", c.bundleFile);
        FormOptions options;
        options.ProgramDirectory = dir_;
        options.LanguageDirectory = shipped;
        options.Environment = [](const std::string&) { return std::optional<std::string>(); };
        // A fresh view and form each round, so captions come only from this start.
        RecordingView view;
        TUpdateForm form(view, options);
        ASSERT_TRUE(form.StartedUp());
        EXPECT_EQ(view.Caption("OkBitBtn"), c.okCaption);
        EXPECT_EQ(view.Caption("Bearbeiten"), "&File");
        EXPECT_EQ(fs::exists(dir_ / "Update.Eng"), *c.bundleFile != '\0');
    }
}

TEST_F(UpdateFormTest, StartScansFirmwareFilesIntoListAndMenu) {
    WriteBundle("Language=0\r\n");
    // The lower-case file name is listed upper-cased, while Version.txt is left out although it
    // also ends in .TXT.
    WriteFile(dir_ / "multi3630.txt", "@1000\r\nq\r\n");
    WriteFile(dir_ / "Version.txt", "skipped: a version note, not firmware");
    TUpdateForm& form = Start();
    ASSERT_TRUE(form.StartedUp());
    EXPECT_NE(std::find(form.FirmwareFiles.begin(), form.FirmwareFiles.end(), "MULTI3630.TXT"),
              form.FirmwareFiles.end());
    EXPECT_EQ(std::find(form.FirmwareFiles.begin(), form.FirmwareFiles.end(), "VERSION.TXT"),
              form.FirmwareFiles.end());
    EXPECT_TRUE(view_.IsEnabled("LabXXX")); // the file of entry 0 is there
    EXPECT_FALSE(view_.IsVisible("TGTarnProgramming"));
}

TEST_F(UpdateFormTest, LanguageSwitchRewritesUpdateIniAndTranslates) {
    WriteBundle(
        "; old comment\r\nLanguage=0\r\nVersion=2.5\r\nBaud=3,5\r\nCom=4\r\nException=NOVERSIONTEST\r\n");
    TUpdateForm& form = Start();
    ASSERT_TRUE(form.StartedUp());
    EXPECT_EQ(view_.Caption("Bearbeiten"), "&Datei");

    // Switches to English: the memo is cleared and refilled with the English start text, and
    // menus, panels and check marks are translated.
    form.LanguageClick(1);

    // The rewritten file keeps Version, Baud, Com and Exception as read, in fixed order, with the
    // comment gone.
    EXPECT_EQ(ReadLines(dir_ / "Update.ini"),
              (std::vector<std::string>{"Language=1", "Version=2.5", "Baud=3,5", "Com=4",
                                        "Exception=NOVERSIONTEST"}));
    EXPECT_EQ(view_.Caption("Bearbeiten"), "&File");
    EXPECT_EQ(view_.Caption("WaitPanel"), "Please wait ...");
    EXPECT_TRUE(view_.IsChecked("Englisch"));
    ASSERT_EQ(view_.Memo.size(), 1u);
    EXPECT_EQ(view_.Memo[0], "Connect the device to COM 1.\r\nThen press OK.");

    form.LanguageClick(0);
    EXPECT_EQ(view_.Caption("Bearbeiten"), "&Datei");
    EXPECT_EQ(ReadLines(dir_ / "Update.ini")[0], "Language=0");
}

TEST_F(UpdateFormTest, LanguageSwitchWithoutUpdateIniTellsAndGoesOn) {
    WriteBundle("Language=0\r\n");
    TUpdateForm& form = Start();
    // Removed after the start, so the click finds no file to rewrite.
    fs::remove(dir_ / "Update.ini");
    form.LanguageClick(1);
    ASSERT_EQ(view_.Boxes.size(), 1u);
    EXPECT_EQ(view_.Boxes[0].Text, "Configuration file 1 not found!");
    EXPECT_EQ(view_.Boxes[0].Caption, "Error");
    // The missing file is reported, not recreated.
    EXPECT_FALSE(fs::exists(dir_ / "Update.ini"));
    EXPECT_EQ(view_.Caption("Bearbeiten"), "&File"); // the switch itself still happens
}

TEST_F(UpdateFormTest, ProgramFilesAndPublicFromTheProcessEnvironment) {
    fs::path programFiles = dir_ / "pf";
    fs::path publicDir = dir_ / "pub";
    fs::path bundle = programFiles / "Update";
    fs::path saved = dir_;
    // dir_ points at the bundle so WriteBundle fills it, then is restored so TearDown removes the
    // whole test directory.
    dir_ = bundle;
    fs::create_directories(bundle);
    WriteBundle("Language=0\r\n");
    WriteFile(publicDir / "Update/Update.ini", "Language=1\r\n");
    // With no options.Environment the form reads the real process variables, so they are set only
    // around construction and unset right after.
    setenv("ProgramFiles", programFiles.c_str(), 1);
    setenv("PUBLIC", publicDir.c_str(), 1);
    FormOptions options;
    options.ProgramDirectory = bundle;
    form_ = std::make_unique<TUpdateForm>(view_, options);
    unsetenv("ProgramFiles");
    unsetenv("PUBLIC");
    dir_ = saved;
    ASSERT_TRUE(form_->StartedUp());
    // Language 1 shows that the copy under PUBLIC was read instead of the bundle's Language=0.
    EXPECT_EQ(form_->Language, 1);
}

TEST_F(UpdateFormTest, UpdateIniComesFromThePublicDirectoryUnderProgramFiles) {
    fs::path programFiles = dir_ / "pf";
    fs::path publicDir = dir_ / "pub";
    fs::path bundle = programFiles / "Vendor" / "Update";
    fs::path saved = dir_;
    dir_ = bundle;
    fs::create_directories(bundle);
    WriteBundle("Language=0\r\n");
    WriteFile(publicDir / "Vendor/Update/Update.ini", "Language=1\r\nBaud=4\r\n");
    TUpdateForm& form = Start({{"ProgramFiles", programFiles.string()}, {"PUBLIC", publicDir.string()}});
    dir_ = saved;
    ASSERT_TRUE(form.StartedUp());
    EXPECT_EQ(form.Language, 1);
    // The PUBLIC copy's Language and Baud replace the bundle's values.
    EXPECT_EQ(form.BaudList, (std::vector<int>{4}));

    // The language switch writes where it read.
    form.LanguageClick(0);
    EXPECT_EQ(ReadLines(publicDir / "Vendor/Update/Update.ini")[0], "Language=0");
    EXPECT_EQ(ReadLines(bundle / "Update.ini")[0], "Language=0"); // untouched bundle file
}

TEST_F(UpdateFormTest, MissingPublicDirectoryIsCreatedAndThePlainNameRead) {
    fs::path programFiles = dir_ / "pf";
    fs::path publicDir = dir_ / "pub";
    fs::path bundle = programFiles / "Update";
    fs::path saved = dir_;
    dir_ = bundle;
    fs::create_directories(bundle);
    WriteBundle("Language=1\r\n");
    // No Update.ini exists under PUBLIC, so the bundle's own file supplies Language=1, and the
    // PUBLIC directory for this bundle is created.
    TUpdateForm& form = Start({{"ProgramFiles", programFiles.string()}, {"PUBLIC", publicDir.string()}});
    dir_ = saved;
    ASSERT_TRUE(form.StartedUp());
    EXPECT_EQ(form.Language, 1);
    EXPECT_TRUE(fs::is_directory(publicDir / "Update"));
}

TEST_F(UpdateFormTest, SubstitutePlaceholders) {
    WriteBundle("Language=0\r\n");
    TUpdateForm& form = Start();
    struct Case {
        const char* Text;
        int Language;
        const char* DeviceName;
        const char* MainFile;
        const char* Expected;
    };
    const Case cases[] = {
        {"Gerät an COM X", 0, "", "", "Gerät an COM 7"},
        {"Zeile 1\\rZeile 2", 0, "", "", "Zeile 1\r\nZeile 2"},
        {"NAME bereit", 0, "", "", "Gerät bereit"},
        {"NAME ready", 1, "", "", "device ready"},
        {"NAME: DATEI", 0, "Multi 3630", "MULTI.TXT", "Multi 3630: MULTI.TXT"},
        // Replacements that contain their own placeholder are not searched again.
        {"NAME und NAME", 0, "NAME-X", "", "NAME-X und NAME-X"},
        {"DATEI", 0, "", "DATEI.TXT", "DATEI.TXT"},
        {"COM X COM X", 0, "", "", "COM 7 COM 7"},
    };
    // COM numbers print as SelectedCom plus one, so 6 shows as COM 7.
    form.SelectedCom = 6;
    for (const Case& c : cases) {
        form.Language = c.Language;
        form.DeviceRecord.DeviceName = c.DeviceName;
        form.DeviceRecord.MainProgramFile = c.MainFile;
        // An empty DeviceName shows as Gerät or device by language, and DATEI becomes the main
        // program file.
        EXPECT_EQ(form.SubstitutePlaceholders(c.Text), c.Expected) << c.Text;
    }
}

TEST_F(UpdateFormTest, ShowProgressText) {
    WriteBundle("Language=0\r\n");
    TUpdateForm& form = Start();
    struct Case {
        double Percent;
        int Language;
        const char* Text;
        const char* Title;
        const char* Panel4;
    };
    const Case cases[] = {
        {250, 0, "", "Update [ 100.0 %]", " 100.0 %"},
        {42.5, 0, "Prog", "Update [ 42.5 %]", "Prog 42.5 %"},
        {-1, 0, "x", "Update", ""},
        {-1000, 0, "", "Update [beendet]", "Update [beendet]"},
        {-1000, 1, "", "Update [ready]", "Update [ready]"},
    };
    for (const Case& c : cases) {
        form.Language = c.Language;
        form.ShowProgressText(c.Text, c.Percent);
        EXPECT_EQ(view_.FormCaption(), c.Title) << c.Percent;
        EXPECT_EQ(view_.Panels[4], c.Panel4) << c.Percent;
    }
}

TEST_F(UpdateFormTest, ReportProgressCodes) {
    WriteBundle("Language=0\r\n");
    TUpdateForm& form = Start();
    form.ReportProgress(3, 5); // no maximum yet is 0 %, not a division by zero
    form.ReportProgress(2, 0);
    form.ReportProgress(3, 5);
    EXPECT_EQ(view_.FormCaption(), "Update [ 0.0 %]");
    form.ReportProgress(2, 200);
    form.ReportProgress(0, 10);
    form.ReportProgress(20, 40);
    EXPECT_EQ(view_.ProgressPosition, 50);
    form.ReportProgress(3, 50);
    EXPECT_EQ(view_.ProgressPosition, 100);
    // The title reads 50.0 % here.
    EXPECT_EQ(view_.FormCaption(), "Update [ 50.0 %]");
    form.ReportProgress(23, 100);
    EXPECT_EQ(view_.FormCaption(), "Update [ 100.0 %]");
    // -1 removes the percentage from the title.
    form.ReportProgress(10, -1);
    EXPECT_EQ(view_.FormCaption(), "Update");
    // An unknown code leaves the bar where it was.
    form.ReportProgress(99, 7);
    EXPECT_EQ(view_.ProgressPosition, 100);
}

TEST_F(UpdateFormTest, LogLineOnlyWithDebugAndDeviceFieldsClear) {
    WriteBundle("Language=0\r\n");
    TUpdateForm& form = Start();
    view_.Memo.clear();
    form.LogLine("A.1000 COM X");
    // Without Debug, LogLine writes nothing.
    EXPECT_TRUE(view_.Memo.empty());
    form.Debug = true;
    form.LogLine("A.1000 COM X");
    form.ShowMessageText("deutsch", "english");
    // Even in debug, LogLine replaces COM X, and ShowMessageText picks the German text at language
    // 0.
    EXPECT_EQ(view_.Memo, (std::vector<std::string>{"A.1000 COM 1", "deutsch"}));

    view_.SetCaption("SerStaticText", "12345");
    view_.SetCaption("NameStaticText", "Multi");
    // All four device captions are emptied, including the two the test did not set.
    form.ClearDeviceFields();
    for (const char* field : {"NameStaticText", "SerStaticText", "PCBStaticText", "SWStaticText"})
        EXPECT_EQ(view_.Caption(field), "") << field;
}

TEST_F(UpdateFormTest, ServiceKeysToggleSwitches) {
    WriteBundle("Language=0\r\n");
    TUpdateForm& form = Start();
    // The second flag is Ctrl and the third Alt, as the names of these two values show.
    KeyModifiers ctrl{false, true, false};
    KeyModifiers ctrlAlt{false, true, true};

    // Ctrl+F1 toggles Debug, and the switch names itself in InfoStaticText.
    form.FormKeyUp(ServiceKey::F1, ctrl);
    EXPECT_TRUE(form.Debug);
    EXPECT_EQ(view_.Caption("InfoStaticText"), "Debug-Mode");
    EXPECT_TRUE(view_.IsVisible("InfoStaticText"));
    form.FormKeyUp(ServiceKey::F1, ctrlAlt); // Ctrl among the held modifiers counts
    EXPECT_FALSE(form.Debug);
    EXPECT_FALSE(view_.IsVisible("InfoStaticText"));

    // F10 needs both Ctrl and Alt and clears VersionTest.
    form.FormKeyUp(ServiceKey::F10, ctrlAlt);
    EXPECT_FALSE(form.VersionTest);
    EXPECT_EQ(view_.Caption("InfoStaticText"), "Software Vers. ignorieren");
    EXPECT_TRUE(view_.IsVisible("InfoStaticText"));
    form.FormKeyUp(ServiceKey::F10, ctrl); // Alt missing: nothing
    EXPECT_FALSE(form.VersionTest);

    // F12 with all three flags sets AnyFile and shows the LoadProgFile menu entry.
    form.FormKeyUp(ServiceKey::F12, KeyModifiers{true, true, true});
    EXPECT_TRUE(form.AnyFile);
    EXPECT_TRUE(view_.IsVisible("LoadProgFile"));
    EXPECT_EQ(view_.Caption("InfoStaticText"), "beliebige Datei öffnen");
}

TEST_F(UpdateFormTest, TimersAdvanceProgressAndTitle) {
    WriteBundle("Language=0\r\n");
    TUpdateForm& form = Start();
    // Each 500 ms of virtual time moves the bar one step. ProcessMessages runs whatever Advance
    // made due.
    form.SecTimer.SetEnabled(true);
    loop_.Advance(500);
    loop_.ProcessMessages();
    EXPECT_EQ(view_.ProgressPosition, 1);
    loop_.Advance(500);
    loop_.ProcessMessages();
    EXPECT_EQ(view_.ProgressPosition, 2);
    form.SecTimer.SetEnabled(false);

    form.TitleExpected = 4;
    form.TitleTimerTimer();
    // With TitleExpected at 4 the title reads a quarter, 25.0 %.
    EXPECT_EQ(view_.FormCaption(), "Update [ 25.0 %]");
    form.TitleExpected = 0;
    form.TitleTimerTimer(); // no expectation set yet: no division by zero
    EXPECT_EQ(view_.FormCaption(), "Update [ 0.0 %]");
}

TEST_F(UpdateFormTest, CloseShowsStopPanel) {
    WriteBundle("Language=0\r\n");
    TUpdateForm& form = Start();
    form.FormClose();
    EXPECT_TRUE(view_.IsVisible("StopPanel"));
    // The stop panel is repainted at once and is the last repaint recorded.
    EXPECT_EQ(view_.Repainted.back(), "StopPanel");
    EXPECT_TRUE(form.Closed());
}

} // namespace
} // namespace update
