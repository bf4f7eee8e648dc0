// The rules of the download paths: names of the download list that must stay inside the bundle,
// the lab start-program block that an instrument with a current loader does not need, and the
// check of every list file before anything is sent.
#include "programmers/ProgrammerUnit.h"
#include "update/UpdateDownloadRules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test gets a bundle holding A.DLL and sub/B.DLL. It also gets outside.txt one level above
// the bundle and a LINK.DLL symlink inside the bundle that points at outside.txt, so a name can
// look local yet resolve outside.
class BundleDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep each directory apart, so parallel runs and tests
        // cannot remove each other's files.
        root_ = fs::temp_directory_path() / ("download-rules-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "bundle" / "sub");
        std::ofstream(root_ / "bundle" / "A.DLL") << "a";
        std::ofstream(root_ / "bundle" / "sub" / "B.DLL") << "b";
        std::ofstream(root_ / "outside.txt") << "secret";
        fs::create_symlink(root_ / "outside.txt", root_ / "bundle" / "LINK.DLL");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path Bundle() const { return root_ / "bundle"; }

    fs::path root_;
};

TEST_F(BundleDir, NamesOfTheListStayInsideTheBundle) {
    struct Case {
        const char* name;
        bool inside;
    };
    // Backslashes count as separators and dot segments are resolved before the check, so
    // "./sub/../A.DLL" is inside and "sub\\..\\..\\outside.txt" is not. NEW.DLL passes although no
    // such file exists. Empty, absolute, symlinked and CR/LF-bearing names fail.
    for (const Case& c :
         {Case{"A.DLL", true}, Case{"sub/B.DLL", true}, Case{"sub\\B.DLL", true},
          Case{"./sub/../A.DLL", true}, Case{"NEW.DLL", true}, Case{"", false}, Case{"../outside.txt", false},
          Case{"sub/../../outside.txt", false}, Case{"sub\\..\\..\\outside.txt", false},
          Case{"/etc/passwd", false}, Case{"LINK.DLL", false}, Case{"A.DLL\r\nA.9000", false}}) {
        std::string reason;
        EXPECT_EQ(programmers::NameStaysInBundle(Bundle(), c.name, reason), c.inside) << c.name;
        // A reason is filled in exactly when the name is refused.
        EXPECT_EQ(reason.empty(), c.inside) << c.name;
    }
}

TEST_F(BundleDir, FirstProblemOfTheListIsNamed) {
    using update::FindDownloadListProblem;
    // An empty Name means every entry passed.
    EXPECT_EQ(FindDownloadListProblem(Bundle(), {"A.DLL", "sub/B.DLL"}, 1000).Name, "");
    // Entries are checked in list order, so MISSING.DLL is named before ../outside.txt, which
    // would fail too.
    EXPECT_EQ(FindDownloadListProblem(Bundle(), {"A.DLL", "MISSING.DLL", "../outside.txt"}, 1000).Name,
              "MISSING.DLL");
    const auto outside = FindDownloadListProblem(Bundle(), {"A.DLL", "../outside.txt"}, 1000);
    EXPECT_EQ(outside.Name, "../outside.txt");
    EXPECT_NE(outside.Reason.find("bundle"), std::string::npos);
    EXPECT_EQ(FindDownloadListProblem(Bundle(), {"a.dll"}, 1000).Name, "") << "names ignore case";
    // The third argument acts as a size limit: with 0, even the one-byte A.DLL is refused.
    EXPECT_EQ(FindDownloadListProblem(Bundle(), {"A.DLL"}, 0).Name, "A.DLL") << "too large";
}

TEST(LabBlock, RemovedOnlyWhenTheListHasOne) {
    const std::vector<std::string> list{"APP.DLL", "ZIRIVOZAROVAR.EXE", "LAB1.EXE", "LAB2.DLL", "DATA.TXT"};
    std::vector<std::string> removed = list;
    // Indexes 1 to 3 go, from ZIRIVOZAROVAR.EXE to LAB2.DLL, and the return value counts them.
    EXPECT_EQ(update::RemoveLabBlock(removed, 1, 3), 3u);
    EXPECT_EQ(removed, (std::vector<std::string>{"APP.DLL", "DATA.TXT"}));

    // Start 0 means no block: nothing goes, not even the first entry.
    std::vector<std::string> kept = list;
    EXPECT_EQ(update::RemoveLabBlock(kept, 0, 0), 0u);
    EXPECT_EQ(kept, list);
    // Positions beyond the list remove nothing past its end.
    std::vector<std::string> tail = list;
    // Only index 4, DATA.TXT, falls in the range, so one entry goes and four stay.
    EXPECT_EQ(update::RemoveLabBlock(tail, 4, 9), 1u);
    EXPECT_EQ(tail.size(), 4u);
    std::vector<std::string> beyond = list;
    EXPECT_EQ(update::RemoveLabBlock(beyond, 7, 9), 0u);
}

TEST(LabBlock, LoaderIsCurrentOnlyWithAKnownVersion) {
    // The first version must reach the second, and a zero version is never current, even against a
    // zero requirement.
    EXPECT_TRUE(update::LoaderIsCurrent(1060, 1060));
    EXPECT_TRUE(update::LoaderIsCurrent(1070, 1060));
    EXPECT_FALSE(update::LoaderIsCurrent(1050, 1060));
    EXPECT_FALSE(update::LoaderIsCurrent(0, 0));
}

} // namespace
