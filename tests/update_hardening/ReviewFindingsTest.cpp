// Reproductions of the bad-input review of `Update`: each case once made the program do the wrong
// thing (program another file, read a version it could not read, hang in a pattern or an open).
#include "platform/FileLookup.h"
#include "support/Sprachdlg.h"
#include "update/CommandLine.h"
#include "update/EntrySelection.h"
#include "update/FirmwareFiles.h"

#include "tests/update_hardening/FormOnLine.h"

#include <sys/stat.h>

namespace update {
namespace {

// A --file path the device record cannot hold is refused, never cut to another file's name.
TEST(ReviewFindings, OverlongFilePathIsAUsageError) {
    std::string name = "/tmp/" + std::string(MaxFilePathLength, 'f') + ".txt";
    CommandLineResult result = ParseCommandLine({"--batch", "--file", name});
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Error.find("longer than 254 characters"), std::string::npos) << result.Error;
    std::string fits = "/tmp/" + std::string(MaxFilePathLength - 9, 'f');
    EXPECT_TRUE(ParseCommandLine({"--file", fits}).Ok);
}

TEST(ReviewFindings, OnlyNumbersAreReadableVersions) {
    struct Case {
        const char* Text;
        bool Readable;
    };
    const Case cases[] = {{"1.20", true},  {" 1.20", true},  {"1.20,3.05", true}, {"12", true},
                          {"nan", false},  {"inf", false},   {"abc", false},      {"", false},
                          {"-1.0", false}, {"1.2.3", false}, {".", false},        {"1.0e5", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(IsReadableVersion(c.Text), c.Readable);
    }
}

// "*a*a*...*.*" against a long name without a dot took exponential time; it ends at once now and
// the patterns still match as before.
TEST(ReviewFindings, WildcardsMatchInLinearTime) {
    std::string pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "*a";
    pattern += "*.*";
    const std::string name(60, 'A');
    std::vector<std::string> list;
    std::size_t leftOut = 0;
    DirectoryLister lister = [&](const std::string&) {
        return std::vector<std::string>{name, "a.b", "note.dat", std::string(40, 'a') + ".x"};
    };
    EXPECT_EQ(SplitFileList("main.txt," + pattern, list, lister, leftOut), "main.txt");
    EXPECT_EQ(list, (std::vector<std::string>{std::string(40, 'A') + ".X"}));
    list.clear();
    SplitFileList("main.txt,*.*", list, lister, leftOut);
    EXPECT_EQ(list.size(), 3u); // every name with a dot
}

// Only regular files are read: a FIFO would block the open for ever, a directory cannot be read.
TEST(ReviewFindings, OnlyRegularFilesAreRead) {
    fs::path dir = fs::temp_directory_path() / ("review-" + std::to_string(getpid()));
    fs::create_directories(dir / "Update.ini");
    ASSERT_EQ(mkfifo((dir / "ProgDevice.ini").c_str(), 0600), 0);
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(platform::ReadWholeFile(dir / "Update.ini", bytes, &error));
    EXPECT_NE(error.find("Update.ini: it is a directory"), std::string::npos) << error;
    EXPECT_FALSE(platform::ReadWholeFile(dir / "ProgDevice.ini", bytes, &error));
    EXPECT_NE(error.find("ProgDevice.ini: it is not a regular file"), std::string::npos) << error;
    fs::remove_all(dir);
}

// A language file that exists but cannot be read (here: too large) is never replaced by what the
// learning mode collected; an unattended run writes no language file at all.
TEST(ReviewFindings, LearningNeverDestroysALanguageFile) {
    fs::path dir = fs::temp_directory_path() / ("review-lang-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path large = dir / "Update.Eng";
    std::ofstream(large).put('x');
    fs::resize_file(large, platform::MaxWholeFileBytes + 1); // sparse: costs no disk
    TLanguage unread;
    unread.SetDialogfile(large.string());
    unread.LoadTranslateText();
    EXPECT_TRUE(unread.LearnMode());
    unread.TranslateText("OkBitBtn", "OK");
    EXPECT_TRUE(unread.SaveTranslateText());
    EXPECT_EQ(fs::file_size(large), platform::MaxWholeFileBytes + 1);

    const fs::path empty = dir / "Update.Deu";
    std::ofstream{empty};
    TLanguage batch;
    batch.SetWriteAllowed(false);
    batch.SetDialogfile(empty.string());
    batch.LoadTranslateText();
    batch.TranslateText("OkBitBtn", "OK");
    EXPECT_TRUE(batch.SaveTranslateText());
    EXPECT_EQ(fs::file_size(empty), 0u);
    fs::remove_all(dir);
}

using ReviewFormTest = FormOnLine;

// A configuration file that cannot be read says which file and why, besides the design's box.
TEST_F(ReviewFormTest, UnreadableConfigurationFileNamesPathAndReason) {
    form_.reset();
    fs::remove(dir_ / "Update.ini");
    fs::create_directories(dir_ / "Update.ini");
    view_.Memo.clear();
    FormOptions options;
    options.ProgramDirectory = dir_;
    options.Loop = &loop_;
    TUpdateForm form(view_, options);
    EXPECT_FALSE(form.StartedUp());
    EXPECT_TRUE(MemoHas((dir_ / "Update.ini").string() + ": it is a directory"))
        << ::testing::PrintToString(view_.Memo);
    ASSERT_FALSE(view_.Boxes.empty());
    EXPECT_EQ(view_.Boxes.back().Text, "Konfigurationsdatei 1 nicht vorhanden!!Programm wird beendet");
}

// A device version that is no number does not count as older: nothing is programmed.
TEST_F(ReviewFormTest, UnreadableDeviceVersionIsNotOlder) {
    std::ofstream(dir_ / "METER.TXT") << "@1000\r\n31 2E 32 30 00\r\nq\r\n";
    Open(DefaultProgDevice);
    form_->DeviceRecord.DeviceNumber = "20361.000";
    form_->DeviceRecord.SoftwareVersion = "nan";
    form_->DeviceVersionUnreadable = true;
    EXPECT_FALSE(form_->SelectEntry());
    EXPECT_TRUE(MemoHas("The software version of the device cannot be read: \"nan\"."));
}

// A firmware file named by ProgDevice.ini that is not there is named, not only "wrong device".
TEST_F(ReviewFormTest, MissingFirmwareFileIsNamed) {
    form_->DeviceRecord.DeviceNumber = "20361.000";
    form_->DeviceRecord.SoftwareVersion = "1.10";
    EXPECT_FALSE(form_->SelectEntry());
    EXPECT_TRUE(MemoHas("The firmware file METER.TXT is missing from " + dir_.string()))
        << ::testing::PrintToString(view_.Memo);
}

} // namespace
} // namespace update
