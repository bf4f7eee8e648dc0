// The version of a bundle: the highest version among the main file and the download list's
// programs is the file version the instrument's version is measured against; the lab block is
// found wherever it starts.
#include "update/CommandLine.h"
#include "update/FirmwareFiles.h"

#include "tests/update_hardening/FormOnLine.h"

namespace update {
namespace {

using BundleVersionTest = FormOnLine;

std::string VersionFile(const char* versionHexPairs) {
    return std::string("@1000\r\n") + versionHexPairs + " 00\r\n@4000\r\n3F 40\r\nq\r\n";
}

TEST_F(BundleVersionTest, HighestListProgramIsTheFileVersion) {
    struct Case {
        const char* Name;
        const char* ListVersion; // hex pairs of the list program's version text
        const char* DeviceVersion;
        bool Accepted;
        std::int32_t FileVersion;
    };
    const Case cases[] = {
        // A list program newer than the main file, the device between the two: an update.
        {"list newer, device between", "31 2E 33 30", "1.25", true, 1300},
        // A list program older than the main file changes nothing: the device is newer.
        {"list older, device newer than main", "31 2E 31 30", "1.25", false, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::ofstream(dir_ / "METER.TXT") << VersionFile("31 2E 32 30");
        std::ofstream(dir_ / "LIST.TXT") << VersionFile(c.ListVersion);
        std::string ini = DefaultProgDevice;
        ini.replace(ini.find("ProgFile2=meter.txt"), 19, "ProgFile2=meter.txt,list.txt");
        Open(ini);
        view_.Boxes.clear();
        form_->DeviceRecord.DeviceNumber = "20361.000";
        form_->DeviceRecord.SoftwareVersion = c.DeviceVersion;
        form_->DeviceRecord.DeviceVersion = VersionNumber(c.DeviceVersion);
        EXPECT_EQ(form_->SelectEntry(), c.Accepted);
        EXPECT_EQ(form_->DeviceRecord.FileVersion, c.FileVersion);
        EXPECT_EQ(view_.Boxes.empty(), c.Accepted); // a refusal shows "keine gültige Software-Version"
    }
}

// The lab start program as the first entry of the list is found (index 0); the instrument is
// asked to prepare for lab programs only when other files come before them.
TEST_F(BundleVersionTest, LabBlockAtTheStartOfTheList) {
    std::ofstream(dir_ / "METER.TXT") << VersionFile("31 2E 32 30");
    std::ofstream(dir_ / "ZIRIVOZAROVAR.EXE") << "program";
    std::ofstream(dir_ / "LAB.DLL") << "library";
    std::string ini = DefaultProgDevice;
    ini.replace(ini.find("ProgFile2=meter.txt"), 19, "ProgFile2=meter.txt,ZIRIVOZAROVAR.EXE,LAB.DLL");
    Open(ini);
    form_->DeviceRecord.DeviceNumber = "20361.000";
    form_->DeviceRecord.SoftwareVersion = "1.10";
    form_->DeviceRecord.DeviceVersion = 1100;
    EXPECT_TRUE(form_->SelectEntry());
    EXPECT_TRUE(form_->LabBlockFound);
    EXPECT_EQ(form_->LabBlockStart, 0u);
    EXPECT_EQ(form_->LabBlockEnd, 1u);
    EXPECT_EQ(Sent(), "");
}

} // namespace
} // namespace update
