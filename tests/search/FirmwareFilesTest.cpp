// Firmware files: the start-up scan, version markers in each kind of file, version numbers.
#include "update/FirmwareFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace update {
namespace {

// The fixture directory comes from the TEST_FIXTURES_DIR build definition. Tests that read real
// files use its "search" subfolder, where the names differ in case from the table names
// (meter.txt, TOOL.EXE).
const std::filesystem::path Fixtures = std::filesystem::path(TEST_FIXTURES_DIR) / "search";

// Copies each character as one byte and adds no terminator. Tests that need a closing NUL push the
// 0 themselves.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Builds little-endian UTF-16 for plain ASCII text: a zero high byte follows each character, then
// a two-byte NUL unit ends the string. For example, "ab" becomes 'a',0,'b',0,0,0, which is six
// bytes.
std::vector<std::uint8_t> Utf16(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Per the test name, the factor is 1000.01 before the fraction is cut off. So 1.23 → 1230.0123 →
// 1230, 99.999 → 99999.99 → 99999, and -1.5 → -1500.015 → -1500. Leading blanks and trailing text
// are ignored, text with no number gives 0, and a value past the int32 range is held at
// 2147483647.
TEST(VersionNumber, IsTheTextTimes1000Point01WithoutFraction) {
    struct Case {
        const char* Text;
        std::int32_t Expected;
    };
    for (const Case& c : std::vector<Case>{{"1.23", 1230},
                                           {"0.05", 50},
                                           {"1.050", 1050},
                                           {" 2.10 beta", 2100},
                                           {"63", 63000},
                                           {"99.999", 99999},
                                           {"X.XX", 0},
                                           {"", 0},
                                           {"-1.5", -1500},
                                           {"1e30", 2147483647}}) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(VersionNumber(c.Text), c.Expected);
    }
}

// Each row names a marker, a file, the kind the file should be read as, and the version expected.
// METER.TXT lies on disk as meter.txt, so the lookup has to ignore case. The last row's marker is
// not in the file: the file still counts as read, but the version is empty.
TEST(ReadFileVersion, FindsTheVersionInEachKindOfFixture) {
    struct Case {
        const char* Marker;
        const char* File;
        int Kind;
        const char* Version;
    };
    for (const Case& c : std::vector<Case>{
             {"@FF00\r\n", "METER.TXT", FileKindTextHead, "1.23"}, // found as meter.txt
             {"S1094000", "SENSOR.MOT", FileKindTextTail, "1.45"},
             {"SWVersion", "TOOL.EXE", FileKindProgram, "2.10"},
             {"FWVER:", "IMAGE.BIN", FileKindImage, "4.02"},
             {"@AAAA\r\n", "METER.TXT", FileKindTextHead, ""},
         }) {
        SCOPED_TRACE(c.File);
        TFileVersionRead read = ReadFileVersion(c.Marker, Fixtures, c.File);
        // Streaming Error into the assertion shows the reason whenever a fixture could not be
        // read.
        EXPECT_TRUE(read.FileRead) << read.Error;
        EXPECT_EQ(read.Kind, c.Kind);
        EXPECT_EQ(read.Version, c.Version);
    }
}

// A missing file is reported differently from a missing marker: FileRead is false, Version is "0"
// rather than empty, and Error contains the requested name.
TEST(ReadFileVersion, AMissingFileGivesZeroAndAReason) {
    TFileVersionRead read = ReadFileVersion("@FF00\r\n", Fixtures, "MISSING.TXT");
    EXPECT_FALSE(read.FileRead);
    EXPECT_EQ(read.Version, "0");
    EXPECT_NE(read.Error.find("MISSING.TXT"), std::string::npos) << read.Error;
}

TEST(ReadFileVersion, KindFollowsMarkerAndName) {
    EXPECT_EQ(FileVersionKind("@FF00", "A.TXT"), FileKindTextHead);
    EXPECT_EQ(FileVersionKind("S1094000", "A.MOT"), FileKindTextTail);
    EXPECT_EQ(FileVersionKind("x", "LIB.DLL"), FileKindProgram);
    EXPECT_EQ(FileVersionKind("x", "tool.exe"), FileKindProgram);
    EXPECT_EQ(FileVersionKind("x", "A.BIN"), FileKindImage);
    EXPECT_EQ(FileVersionKind("S1094000", "A.EXE"), FileKindTextTail | FileKindProgram);
}

// For a 300000-byte file, TextHead gets the first 1000 bytes and TextTail the last 1000 (offset
// 299000). Program gets the last 64000 (300000 − 64000 = 236000), and Image gets everything from
// offset 50000 on (250000 bytes). Comparing data pointers shows the window is a view into the same
// buffer.
TEST(ReadFileVersion, EachKindReadsItsPartOfTheFile) {
    std::vector<std::uint8_t> file(300000);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i);
    struct Case {
        int Kind;
        std::size_t Offset, Size;
    };
    for (const Case& c : std::vector<Case>{{FileKindTextHead, 0, 1000},
                                           {FileKindTextTail, 299000, 1000},
                                           {FileKindProgram, 236000, 64000},
                                           {FileKindImage, 50000, 250000}}) {
        SCOPED_TRACE(c.Kind);
        std::span<const std::uint8_t> window = VersionWindow(c.Kind, file);
        EXPECT_EQ(window.data(), file.data() + c.Offset);
        EXPECT_EQ(window.size(), c.Size);
    }
    // A file shorter than its window yields the whole file: 10 bytes here, not a negative offset.
    std::vector<std::uint8_t> small(10);
    EXPECT_EQ(VersionWindow(FileKindProgram, small).size(), 10u);
}

// After the marker, hex pairs are taken as characters up to a 00 pair. An earlier @ section is
// skipped, lower-case digits count, and pairs may run on over line ends. S-record data after the
// marker has no blanks. A non-hex line ends the value early ("1.9"). Forty '3' digits make 20
// pairs, yet only 15 characters are kept.
TEST(ReadFileVersion, HexPairsAfterTheMarker) {
    struct Case {
        const char* Name;
        int Kind;
        const char* Marker;
        std::string Data;
        const char* Version;
    };
    const char* ti = "@FF00\r\n";
    for (const Case& c : std::vector<Case>{
             {"TiTxt", FileKindTextHead, ti, "@4400\r\n00 01\r\n@FF00\r\n31 2E 32 33 00 FF\r\n", "1.23"},
             {"LowerCaseDigits", FileKindTextHead, ti, "@FF00\r\n31 2e 32 33 00\r\n", "1.23"},
             {"AcrossDataLines", FileKindTextHead, ti, "@FF00\r\n31 2E\r\n32 33 00\r\n", "1.23"},
             {"SRecordWithoutBlanks", FileKindTextTail, "S1094000", "S1094000312E34350000\r\n", "1.45"},
             {"EndOfDataEndsTheVersion", FileKindTextHead, ti, "@FF00\r\n31 2E 39\r\nq\r\n", "1.9"},
             {"BoundedLength", FileKindTextHead, ti, "@FF00\r\n" + std::string(40, '3') + "00",
              "333333333333333"},
         }) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(VersionFromWindow(c.Kind, c.Marker, Bytes(c.Data)), c.Version);
    }
}

// In a program file the marker is searched as a UTF-16 string. Past the marker's NUL unit and one
// padding unit, the value follows. The leading 'v' of "v3.05" is not part of the result.
TEST(ReadFileVersion, Utf16StringsOfProgramFiles) {
    std::vector<std::uint8_t> afterEnd = Utf16("junk");
    for (std::uint8_t b : Utf16("FileVersion"))
        afterEnd.push_back(b);
    afterEnd.push_back(0); // one padding unit: the value starts two units after the NUL above
    afterEnd.push_back(0);
    for (std::uint8_t b : Utf16("v3.05"))
        afterEnd.push_back(b);
    EXPECT_EQ(VersionFromWindow(FileKindProgram, "FileVersion", afterEnd), "3.05");

    // Here the value follows the marker inside the same UTF-16 string, after a blank.
    std::vector<std::uint8_t> blank = Utf16("Release 7.01");
    EXPECT_EQ(VersionFromWindow(FileKindProgram, "Release", blank), "7.01");

    // The 8-bit text of a program file is read as hexadecimal pairs when no UTF-16 string holds it.
    std::vector<std::uint8_t> plain = Bytes("MZ..VER=312E30");
    // The NUL byte ends the hex run after the 8-bit marker.
    plain.push_back(0);
    EXPECT_EQ(VersionFromWindow(FileKindProgram, "VER=", plain), "1.0");
    // A marker found in neither form gives an empty version, not "0".
    EXPECT_EQ(VersionFromWindow(FileKindProgram, "absent", blank), "");
}

// For images, the text right after the marker is taken up to the NUL byte.
TEST(ReadFileVersion, TextBehindTheMarkerOfImages) {
    std::vector<std::uint8_t> image = Bytes("\x01\x02"
                                            "FWVER:4.02");
    image.push_back(0);
    EXPECT_EQ(VersionFromWindow(FileKindImage, "FWVER:", image), "4.02");
    // A marker starting with 0xDD has three bytes of its own before the version.
    std::vector<std::uint8_t> gap = Bytes("\x10\xDD\x55\x01\x02\x03"
                                          "5.10");
    gap.push_back(0);
    EXPECT_EQ(VersionFromWindow(FileKindImage, "\xDD\x55", gap), "5.10");
    // An empty marker yields nothing rather than matching at the start of the window.
    EXPECT_EQ(VersionFromWindow(FileKindImage, "", gap), "");
}

// The first version stored fills FileVersionText and FileVersion, and a later one fills the second
// pair. Each number comes from VersionNumber, so "2.50" becomes 2500. A TextTail version goes to
// the second slot even while the first is still empty.
TEST(ReadFileVersion, StoresTheFirstAsFileVersionAndLaterOnesAsSecond) {
    TDeviceRecord record;
    StoreFileVersion(record, FileKindTextHead, "1.23");
    StoreFileVersion(record, FileKindProgram, "2.50");
    EXPECT_EQ(record.FileVersionText, "1.23");
    EXPECT_EQ(record.FileVersion, 1230);
    EXPECT_EQ(record.FileSecondVersionText, "2.50");
    EXPECT_EQ(record.FileSecondVersion, 2500);

    TDeviceRecord tail;
    StoreFileVersion(tail, FileKindTextTail, "1.45");
    EXPECT_EQ(tail.FileVersionText, "");
    EXPECT_EQ(tail.FileSecondVersion, 1450);
}

// A device table entry whose only set field is ProgFile2.
TDeviceEntry EntryWithFile(std::string progFile2) {
    TDeviceEntry entry;
    entry.ProgFile2 = std::move(progFile2);
    return entry;
}

// Names come back upper-cased and grouped by extension in the order .MOT, .TXT, .EXE, .DLL, .HEX,
// .BIN, keeping directory order within each group. eeprom.txt, Version.txt and x.eep.mot are left
// out although their extensions match. List box items are the names without their extension. Of
// the table files, MULTI.MOT and LAB.TXT are present, PH.MOT is not, and the empty entry matches
// nothing.
TEST(ScanFirmwareFiles, ListsPatternsInOrderAndSkipsNonFirmware) {
    std::vector<TDeviceEntry> table{EntryWithFile("MULTI.MOT"), EntryWithFile("PH.MOT"), EntryWithFile(""),
                                    EntryWithFile("LAB.TXT")};
    std::vector<std::string> files{"lab.txt",     "multi.mot", "eeprom.txt", "Version.txt",
                                   "VERSION.MOT", "notes.doc", "tool.exe",   "lib.dll",
                                   "app.hex",     "img.bin",   "x.eep.mot",  "README"};
    TFirmwareScan scan = ScanFirmwareNames(files, table);
    EXPECT_EQ(scan.FirmwareFiles, (std::vector<std::string>{"MULTI.MOT", "VERSION.MOT", "LAB.TXT", "TOOL.EXE",
                                                            "LIB.DLL", "APP.HEX", "IMG.BIN"}));
    EXPECT_EQ(scan.DLListBoxItems,
              (std::vector<std::string>{"MULTI", "VERSION", "LAB", "TOOL", "LIB", "APP", "IMG"}));
    // The last .mot file decides the visibility of the head programming item.
    EXPECT_FALSE(scan.TGTarnProgrammingVisible);
    EXPECT_EQ(scan.MeterFamilyEnabled, (std::array<bool, 4>{true, false, false, false}));
    EXPECT_TRUE(scan.LabXXXEnabled);
}

// With MULTI.MOT as the only .mot file, the head programming item becomes visible, unlike the case
// above where VERSION.MOT came last. LabXXXEnabled stays false here.
TEST(ScanFirmwareFiles, EntriesWithoutFilesEnableNothing) {
    std::vector<TDeviceEntry> table{EntryWithFile("MULTI.MOT")};
    TFirmwareScan scan = ScanFirmwareNames({"multi.mot", "other.txt"}, table);
    EXPECT_TRUE(scan.TGTarnProgrammingVisible);
    EXPECT_EQ(scan.MeterFamilyEnabled, (std::array<bool, 4>{true, false, false, false}));
    EXPECT_FALSE(scan.LabXXXEnabled);
}

// Of 170 .txt names, MaxFirmwareFiles are kept and FilesLeftOut counts the remaining 10, so the
// bound is 160. The last name kept is f1159 (1000 + 159), upper-cased. An empty device table does
// not stop the listing.
TEST(ScanFirmwareFiles, StopsAtItsBound) {
    std::vector<std::string> files;
    for (int i = 0; i < 170; ++i)
        files.push_back("f" + std::to_string(1000 + i) + ".txt");
    TFirmwareScan scan = ScanFirmwareNames(files, {});
    EXPECT_EQ(scan.FirmwareFiles.size(), MaxFirmwareFiles);
    EXPECT_EQ(scan.DLListBoxItems.size(), MaxFirmwareFiles);
    EXPECT_EQ(scan.FilesLeftOut, 10u);
    EXPECT_EQ(scan.FirmwareFiles.back(), "F1159.TXT");
}

// The real fixture directory follows the same extension order, with names upper-cased.
TEST(ScanFirmwareFiles, ReadsTheDirectory) {
    TFirmwareScan scan = ScanFirmwareFiles(Fixtures, {});
    EXPECT_EQ(scan.FirmwareFiles,
              (std::vector<std::string>{"SENSOR.MOT", "METER.TXT", "TOOL.EXE", "IMAGE.BIN"}));
}

// Each name resolves to the spelling found on disk, whatever its case. A backslash-separated
// subfolder ("SEARCH\\image.bin" from the parent folder) is resolved too. A name with no match
// comes back joined to the directory unchanged.
TEST(FirmwareFiles, ResolvesNamesWithoutRegardToCase) {
    EXPECT_EQ(ResolveFirmwarePath(Fixtures, "METER.TXT"), Fixtures / "meter.txt");
    EXPECT_EQ(ResolveFirmwarePath(Fixtures, "Tool.exe"), Fixtures / "TOOL.EXE");
    EXPECT_EQ(ResolveFirmwarePath(Fixtures.parent_path(), "SEARCH\\image.bin"), Fixtures / "IMAGE.BIN");
    EXPECT_EQ(ResolveFirmwarePath(Fixtures, "NONE.TXT"), Fixtures / "NONE.TXT");
}

// When two entries share a ProzTyp, the earlier entry's ProgDefFile wins (B.TXT, not C.TXT). An
// identity found in no entry gives nullopt.
TEST(FirmwareFiles, FileForChipIdentity) {
    std::vector<TDeviceEntry> table(3);
    table[0].ProzTyp = 0xF237;
    table[0].ProgDefFile = "A.TXT";
    table[1].ProzTyp = 0x5438;
    table[1].ProgDefFile = "B.TXT";
    table[2].ProzTyp = 0x5438;
    table[2].ProgDefFile = "C.TXT";
    EXPECT_EQ(FileForChipIdentity(table, 0x5438), "B.TXT");
    EXPECT_EQ(FileForChipIdentity(table, 0xF237), "A.TXT");
    EXPECT_EQ(FileForChipIdentity(table, 0x1234), std::nullopt);
}

} // namespace
} // namespace update
