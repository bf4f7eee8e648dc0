/*
 * Checks the argument lists built for two external firmware loaders, where the PIC32 loader
 * executable is looked for, and which readme PDF is named. The argument builders get a file, a COM
 * number and a flag, and their results are compared with exact vectors. The LoaderPlaces fixture
 * makes a private temporary tree with bin and bundle directories for each test. It places small
 * shell scripts there with chosen modes and removes the whole tree afterwards.
 */
#include "update/ExternalLoaders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace update {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The flag only switches the baud argument, from -baudrate38400 to -baudrate9600. The COM number
// follows -com in decimal, so 12 gives -com12.
TEST(ExternalLoaders, RodEredCommandLine) {
    struct Case {
        std::string file;
        int com;
        bool slow;
        Args expected;
    } cases[] = {
        {"/b/METER.S19", 3, false, {"/b/METER.S19", "-com3", "-baudrate38400", "-auto", "-exit"}},
        {"/b/METER.S19", 12, true, {"/b/METER.S19", "-com12", "-baudrate9600", "-auto", "-exit"}},
        // Blanks, umlauts and shell characters stay inside the one argument of the file.
        {"/Mess geräte/Größe; rm.s19",
         1,
         false,
         {"/Mess geräte/Größe; rm.s19", "-com1", "-baudrate38400", "-auto", "-exit"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RodEredArguments(c.file, c.com, c.slow), c.expected) << c.file;
}

TEST(ExternalLoaders, Pic32LoaderCommandLine) {
    // The file is joined to -f as a single argument and -b7 is fixed. A true third argument
    // appends --headless.
    EXPECT_EQ(Pic32LoaderArguments("/b/SENSOR.HEX", 3, false), (Args{"-f/b/SENSOR.HEX", "-c3", "-b7", "-a"}));
    EXPECT_EQ(Pic32LoaderArguments("/a b/Fühler.hex", 1, true),
              (Args{"-f/a b/Fühler.hex", "-c1", "-b7", "-a", "--headless"}));
    // The result is dereferenced with ->, so a value must come back for COM 9.
    EXPECT_EQ(Pic32LoaderArguments("/b/S.HEX", 9, false)->at(1), "-c9");
    // One digit cannot name COM10 and above; there is no COM0.
    for (int com : {0, 10, 11, 256})
        EXPECT_FALSE(Pic32LoaderArguments("/b/S.HEX", com, false).has_value()) << com;
}

class LoaderPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern lives in a
        // writable string and root_ is taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "loader-places-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "bundle");
    }
    void TearDown() override { fs::remove_all(root_); }
    // chmod sets the mode exactly, so 0644 leaves a file without execute bits whatever mode the
    // stream created it with.
    void Put(const fs::path& file, mode_t mode) {
        std::ofstream(file) << "#!/bin/sh\n";
        ::chmod(file.c_str(), mode);
    }
    fs::path root_;
};

// The first directory is searched before the second. With only bundle/Kaviro present that file is
// found; once bin/Kaviro exists, it wins.
TEST_F(LoaderPlaces, KaviroBesideTheExecutableFirstThenTheProgramDirectory) {
    EXPECT_FALSE(FindPic32Loader(root_ / "bin", root_ / "bundle").has_value());
    Put(root_ / "bundle" / "Kaviro", 0755);
    EXPECT_EQ(FindPic32Loader(root_ / "bin", root_ / "bundle"), root_ / "bundle" / "Kaviro");
    Put(root_ / "bin" / "Kaviro", 0755);
    EXPECT_EQ(FindPic32Loader(root_ / "bin", root_ / "bundle"), root_ / "bin" / "Kaviro");
}

TEST_F(LoaderPlaces, OnlyAnExecutableFileOfTheExactNameCounts) {
    Put(root_ / "bin" / "Kaviro", 0644);                 // not executable
    fs::create_directories(root_ / "bundle" / "Kaviro"); // a directory
    Put(root_ / "bundle" / "kaviro", 0755);              // other case
    EXPECT_FALSE(FindPic32Loader(root_ / "bin", root_ / "bundle").has_value());
    // Neither PATH nor the working directory is looked at.
    Put(root_ / "Kaviro", 0755);
    // PATH and the working directory are saved and set back so later tests see them unchanged; an
    // unset PATH comes back as an empty one.
    const fs::path before = fs::current_path();
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    fs::current_path(root_);
    setenv("PATH", root_.c_str(), 1);
    EXPECT_FALSE(FindPic32Loader(root_ / "bin", root_ / "bundle").has_value());
    // Empty directories also find nothing, even though the working directory now holds an
    // executable Kaviro.
    EXPECT_FALSE(FindPic32Loader("", "").has_value());
    setenv("PATH", path.c_str(), 1);
    fs::current_path(before);
}

// Language 0 or 1 picks the German or English meter manual for start commands 0 and 4. Start
// commands 2 and 3 give the same German sensor readme in the languages shown.
TEST(ExternalLoaders, ReadmeFileNames) {
    struct Case {
        int startCommand;
        int language;
        const char* name;
    } cases[] = {
        {0, 0, "Firmwareupdate_Messgeraete.pdf"},
        {0, 1, "Firmwareupdate_meters.pdf"},
        {4, 1, "Firmwareupdate_meters.pdf"},
        {2, 0, "Readme_Firmware-Update_Kelvo_Sensors_Parn_DE.pdf"},
        {3, 1, "Readme_Firmware-Update_Kelvo_Sensors_Parn_DE.pdf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadmeFileName(c.startCommand, c.language), c.name);
}

} // namespace
} // namespace update
