// Update.ini and ProgDevice.ini as the update form reads them.
#include "update/UpdateConfig.h"
#include "platform/LineList.h"

#include <gtest/gtest.h>

#include <map>

namespace update {
namespace {

// One Update.ini text and the values ParseUpdateIni should derive from it.
struct UpdateIniCase {
    const char* Name;
    std::vector<std::string> Lines;
    int Language;
    std::vector<int> BaudList;
    bool FixedPort;
    int FixedPortIndex;
    bool NoVersionTest;
};

// Lets GoogleTest name a failing parameter by its Name instead of dumping the struct's bytes.
void PrintTo(const UpdateIniCase& c, std::ostream* os) {
    *os << c.Name;
}

class UpdateIniTest : public ::testing::TestWithParam<UpdateIniCase> {};

TEST_P(UpdateIniTest, ReadsValuesAndDefaults) {
    const UpdateIniCase& c = GetParam();
    TUpdateIni ini = ParseUpdateIni(c.Lines);
    EXPECT_EQ(ini.Language, c.Language);
    EXPECT_EQ(ini.BaudList, c.BaudList);
    EXPECT_EQ(ini.FixedPort, c.FixedPort);
    EXPECT_EQ(ini.FixedPortIndex, c.FixedPortIndex);
    EXPECT_EQ(ini.NoVersionTest, c.NoVersionTest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateIniTest,
    ::testing::Values(
        UpdateIniCase{"BaudThreeFive", {"Language=0", "Baud=3,5"}, 0, {3, 5}, false, -1, false},
        UpdateIniCase{
            "EmptyBaudIsDefaultOrder", {"Language=1", "Baud="}, 1, {2, 3, 4, 1, 0}, false, -1, false},
        UpdateIniCase{"MissingKeysReadEmpty", {}, 0, {2, 3, 4, 1, 0}, false, -1, false},
        UpdateIniCase{"ComFourIsFixedIndexThree", {"Com=4"}, 0, {2, 3, 4, 1, 0}, true, 3, false},
        UpdateIniCase{"KeysIgnoreCase", {"com=2", "BAUD=1"}, 0, {1}, true, 1, false},
        UpdateIniCase{"NoVersionTestInsideOtherText",
                      {"Exception=FOO,NOVERSIONTEST,BAR"},
                      0,
                      {2, 3, 4, 1, 0},
                      false,
                      -1,
                      true},
        UpdateIniCase{"FirstMatchingLineWins", {"Baud=4", "Baud=1"}, 0, {4}, false, -1, false},
        // Bounds: indices above 5 name no rate the search knows and are left out; at most 16.
        UpdateIniCase{"BaudIndexAboveFiveDropped", {"Baud=9,3,6"}, 0, {3}, false, -1, false},
        UpdateIniCase{"OnlyInvalidBaudFallsBackToDefault", {"Baud=7"}, 0, {2, 3, 4, 1, 0}, false, -1, false},
        UpdateIniCase{"AtMostSixteenBaudEntries",
                      {"Baud=0,1,2,3,4,5,0,1,2,3,4,5,0,1,2,3,4,5"},
                      0,
                      {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3},
                      false,
                      -1,
                      false},
        UpdateIniCase{"ComOutOfRangeMeansAllPorts", {"Com=0"}, 0, {2, 3, 4, 1, 0}, false, -1, false},
        UpdateIniCase{"LanguageOtherThanOneIsGerman", {"Language=7"}, 0, {2, 3, 4, 1, 0}, false, -1, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(UpdateIniRewrite, KeepsTheOtherFourValuesAndDropsTheRest) {
    std::vector<std::string> lines = {
        "; comment", "Com=4", "Language=0", "Version=2.17", "Exception=NOVERSIONTEST", "Baud=3,5", "Extra=1"};
    // The result keeps only Language, Version, Baud, Com and Exception, in that fixed order, with
    // Language and Version replaced. The comment line and the unknown Extra key are dropped.
    EXPECT_EQ(RewriteUpdateIni(lines, 1, "2.18"),
              (std::vector<std::string>{"Language=1", "Version=2.18", "Baud=3,5", "Com=4",
                                        "Exception=NOVERSIONTEST"}));
}

TEST(TruncateToField, CountsCharactersNotBytes) {
    // A 12-byte field holds 11 characters; an umlaut is one character, as in the 8-bit original,
    // and a cut never splits its UTF-8 sequence.
    std::string umlauts;
    for (int i = 0; i < 14; ++i)
        umlauts += "ä";
    std::string eleven;
    for (int i = 0; i < 11; ++i)
        eleven += "ä";
    // 14 umlauts are 28 bytes of UTF-8, and the 12-byte field keeps 11 of them, which is 22 bytes.
    EXPECT_EQ(TruncateToField(umlauts, 12), eleven);
    // Text shorter than the field comes back unchanged.
    EXPECT_EQ(TruncateToField("short", 12), "short");
}

// Turns the braced pairs in a case list into the map ConfigDirectoryCase stores.
std::map<std::string, std::string>
Environment(std::initializer_list<std::pair<const std::string, std::string>> vars) {
    return vars;
}

struct ConfigDirectoryCase {
    const char* Name;
    std::string CurrentDirectory;
    std::map<std::string, std::string> Env;
    std::string Expected;
};

void PrintTo(const ConfigDirectoryCase& c, std::ostream* os) {
    *os << c.Name;
}

class ConfigDirectoryTest : public ::testing::TestWithParam<ConfigDirectoryCase> {};

TEST_P(ConfigDirectoryTest, FollowsTheProgramFilesRule) {
    const ConfigDirectoryCase& c = GetParam();
    // Stands in for the process environment: a name absent from the map reads as unset.
    auto lookup = [&c](const std::string& name) -> std::optional<std::string> {
        auto it = c.Env.find(name);
        if (it == c.Env.end())
            return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(ConfigDirectory(c.CurrentDirectory, lookup), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigDirectoryTest,
    ::testing::Values(
        ConfigDirectoryCase{"UnderProgramFiles", "/opt/programs/Vendor/Update",
                            Environment({{"ProgramFiles", "/opt/programs"}, {"PUBLIC", "/srv/public"}}),
                            "/srv/public/Vendor/Update"},
        ConfigDirectoryCase{"ElsewhereIsEmpty", "/home/user/update",
                            Environment({{"ProgramFiles", "/opt/programs"}, {"PUBLIC", "/srv/public"}}), ""},
        ConfigDirectoryCase{"PublicUnsetIsEmpty", "/opt/programs/Update",
                            Environment({{"ProgramFiles", "/opt/programs"}}), ""},
        ConfigDirectoryCase{"ProgramFilesUnsetIsEmpty", "/opt/programs/Update",
                            Environment({{"PUBLIC", "/srv/public"}}), ""},
        // Longer than the 80 characters a fixed field would hold: used whole, never cut.
        ConfigDirectoryCase{
            "LongProgramFilesIsUsedWhole", "/opt/" + std::string(90, 'p') + "/Vendor/Update",
            Environment({{"ProgramFiles", "/opt/" + std::string(90, 'p')}, {"PUBLIC", "/srv/public"}}),
            "/srv/public/Vendor/Update"},
        ConfigDirectoryCase{
            "LongProgramFilesDifferingAfter80CharactersIsElsewhere",
            "/opt/" + std::string(90, 'p') + "x/Update",
            Environment({{"ProgramFiles", "/opt/" + std::string(90, 'p') + "y"}, {"PUBLIC", "/srv/public"}}),
            ""},
        ConfigDirectoryCase{"PartOfAComponentIsElsewhere", "/opt/programs/Update",
                            Environment({{"ProgramFiles", "/opt/p"}, {"PUBLIC", "/srv/public"}}), ""},
        ConfigDirectoryCase{"TrailingSlashAndTheDirectoryItself", "/opt/programs",
                            Environment({{"ProgramFiles", "/opt/programs/"}, {"PUBLIC", "/srv/public"}}),
                            "/srv/public"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The same ProgDevice.ini saved in Windows-1252 and in UTF-8.
class ProgDeviceFileTest : public ::testing::TestWithParam<const char*> {
protected:
    // Both fixtures must parse to the same UTF-8 field values. A failed load is reported, but
    // parsing still runs on whatever lines were read.
    TProgDevice Read() {
        platform::LineList list;
        EXPECT_TRUE(list.LoadFromFile(std::string(TEST_FIXTURES_DIR) + "/update/" + GetParam()));
        return ParseProgDevice(list.Lines);
    }
};

TEST_P(ProgDeviceFileTest, ClassifiesBlocksAndConvertsFields) {
    TProgDevice parsed = Read();
    // Entry block, a 7-line block (ignored), the text block, a second entry block.
    ASSERT_EQ(parsed.DeviceTable.size(), 2u);
    const TDeviceEntry& first = parsed.DeviceTable[0];
    EXPECT_EQ(first.DeviceNr, "20363.000");
    EXPECT_EQ(first.DeviceNrDef, "20363.000");
    EXPECT_EQ(first.DeviceName, "Multi Gerät 3630");
    EXPECT_EQ(first.ProgFile2, "MULTI3630.TXT");
    // SWKenn2 holds a real CR LF pair.
    EXPECT_EQ(first.SWKenn2, "Version\r\n");
    EXPECT_EQ(first.FlashErase1, 0x1000);
    EXPECT_EQ(first.FlashErase2, 512);
    EXPECT_EQ(first.FlashErase3, 0);
    EXPECT_EQ(first.ProzTyp, 0x5438u);
    const TDeviceEntry& second = parsed.DeviceTable[1];
    EXPECT_EQ(second.DeviceNrDef, "2036"); // four characters stay as they are
    EXPECT_EQ(second.DeviceNr, "20363.100");
    EXPECT_EQ(second.ProzTyp, 0xF237u);
    // DevStartCmd 8 of the last entry: start command 1.
    EXPECT_EQ(parsed.StartCommandIndex, 1);
    // The text block keeps a literal backslash-r, which SubstitutePlaceholders turns into a line
    // break only when the text is shown.
    EXPECT_EQ(parsed.Texts.StarttextD, "Bitte Gerät an COM X anschließen.\\rDann OK drücken.");
    EXPECT_EQ(parsed.Texts.AbbruchtextE, "Update aborted for NAME.");
}

INSTANTIATE_TEST_SUITE_P(Encodings, ProgDeviceFileTest,
                         ::testing::Values("ProgDevice_cp1252.ini", "ProgDevice_utf8.ini"));

TEST(ProgDevice, BoundsFieldsAndTable) {
    std::vector<std::string> lines;
    // Appends one entry block of ten fixed keys plus DeviceName, ended by an empty line.
    auto addEntry = [&lines](const std::string& name) {
        for (const char* key :
             {"DeviceNrDef=1", "DeviceNr=2", "ProgFile1=a", "ProgFile2=b.txt", "ProgFile3=c",
              "SWKenn1=", "SWKenn2=", "SWKenn3=", "BootLoadKenn=", "ProzTyp=0"})
            lines.push_back(key);
        lines.push_back("DeviceName=" + name);
        lines.push_back("");
    };
    addEntry(std::string(40, 'N'));
    // A comma list of 40 files (400 characters) fits the main file's 512 bytes; 60 files do not.
    std::string list40, list60;
    for (int i = 0; i < 60; ++i)
        (i < 40 ? list40 : list60) += "file" + std::to_string(100 + i) + ".tx,";
    list60 = list40 + list60;
    // These lines come before the first entry's own ProgFile2 and ProgFile3 lines, and the
    // expectations show the earlier values are the ones kept.
    lines.insert(lines.begin(), "ProgFile2=" + list40);
    lines.insert(lines.begin() + 1, "ProgFile3=" + list60);
    // 301 entries in all: the table stops at MaxDeviceEntries and counts the rest in
    // DroppedEntries.
    for (int i = 0; i < 300; ++i)
        addEntry("x");
    TProgDevice parsed = ParseProgDevice(lines);
    EXPECT_EQ(parsed.DeviceTable.size(), MaxDeviceEntries);
    EXPECT_EQ(parsed.DroppedEntries, 301u - MaxDeviceEntries);
    // The 40-character name is cut to 31.
    EXPECT_EQ(parsed.DeviceTable[0].DeviceName, std::string(31, 'N'));
    EXPECT_EQ(parsed.DeviceTable[0].ProgFile2, UpperCaseName(list40));
    // File lists are stored upper-cased, and a list longer than the field is cut to
    // ProgFileLongSize - 1 characters.
    EXPECT_EQ(parsed.DeviceTable[0].ProgFile3, UpperCaseName(list60.substr(0, ProgFileLongSize - 1)));
}

struct ProgMethodCase {
    const char* Name;
    bool WithBin;
    int Expected;
};

TEST(ProgMethod, FromTheMainFileName) {
    const ProgMethodCase cases[] = {
        {"MULTI.TXT", false, 1}, {"LOADER.EXE", false, 2},  {"PIC.HEX", false, 3},    {"IMAGE.BIN", false, 0},
        {"IMAGE.BIN", true, 4},  {"A.TXT,B.EXE", false, 3}, {"FIRMWARE.MOT", true, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ProgMethodFromFileName(c.Name, c.WithBin), c.Expected) << c.Name;
}

} // namespace
} // namespace update
