// Entry selection: matching the identified instrument to the device table, copying the entry,
// the digital-sensor rules, the download list and the version decision.
#include "update/EntrySelection.h"

#include "update/FirmwareFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace update {
namespace {

// Builds a table entry from the given numbers, name and file lists. SWKenn2, BootLoadKenn, ProzTyp
// and FlashErase1 are fixed, so the copy test can check that they are carried over.
TDeviceEntry Entry(std::string nrDef, std::string nr, std::string name, std::string file2, std::string file3,
                   std::string defaultFile) {
    TDeviceEntry entry;
    entry.DeviceNrDef = std::move(nrDef);
    entry.DeviceNr = std::move(nr);
    entry.DeviceName = std::move(name);
    entry.ProgFile2 = std::move(file2);
    entry.ProgFile3 = std::move(file3);
    entry.ProgDefFile = std::move(defaultFile);
    entry.SWKenn2 = "@FF00\r\n";
    entry.BootLoadKenn = "BORRIT";
    entry.ProzTyp = 0xF237;
    entry.FlashErase1 = 0x1100;
    return entry;
}

// A small table as ProgDevice.ini gives it: entry 0 is the wildcard.
std::vector<TDeviceEntry> Table() {
    // Entry 0's DeviceNrDef "XXXXX.000" makes it the wildcard, entry 1 has '@' file names and a
    // LAB\*.* pattern, and entry 2 has an empty DeviceNr.
    return {
        Entry("XXXXX.000", "20000.000", "Multi 3410", "MULTI.TXT,B.DLL,C.EXE", "", "DEF0.TXT"),
        Entry("23774", "20363.000", "pH 3310", "PH.TXT@", "PHSENS.TXT@,LAB\\*.*", "DEF1.TXT"),
        Entry("31000", "", "Multi 3410", "LAB.EXE", "", "DEF2.TXT"),
    };
}

// Lister for entries with no pattern; it finds nothing.
std::vector<std::string> NoFiles(const std::string&) {
    return {};
}

// A record with only the two identity fields set, which is all that FindDeviceEntry is given here.
TDeviceRecord Identified(std::string pcb, std::string deviceNumber) {
    TDeviceRecord record;
    record.PcbNumber = std::move(pcb);
    record.DeviceNumber = std::move(deviceNumber);
    return record;
}

// Each case tries one identity. Device number 20363.000 matches entry 1's DeviceNr. Entry 1's
// DeviceNrDef 23774 matches in the pcb only when the device number is also in it ("23774/99.1"). A
// short sensor number (start 2, length 9) may still fall to the wildcard, but start 3 with length
// 15 may not.
TEST(SelectEntry, FindsTheEntryForTheInstrument) {
    struct Case {
        const char* Name;
        std::string Pcb, DeviceNumber;
        int StartCommand;
        std::size_t SentLength;
        bool Wildcard;
        std::optional<std::size_t> Expected;
    };
    const std::vector<Case> cases{
        {"DeviceNrInDeviceNumber", "11111", "20363.000", 0, 9, true, 1},
        {"DeviceNrDefInPcbWhenNumberIsInPcb", "23774/99.1", "99.1", 0, 4, true, 1},
        {"NumberNotInPcbSkipsDeviceNrDef", "23774", "99.1", 0, 4, true, 0},
        {"WildcardTakesAnyOther", "1", "55555.000", 0, 9, true, 0},
        {"WildcardForShortSensorNumber", "1", "55555.000", 2, 9, true, 0},
        {"NoWildcardForLongSensorNumber", "1", "55555.000", 3, 15, true, std::nullopt},
        {"NoWildcardNoMatch", "1", "55555.000", 0, 9, false, std::nullopt},
        {"EmptyDeviceNrMatchesNothing", "1", "31000.000", 0, 9, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TDeviceEntry> table = Table();
        if (!c.Wildcard)
            table[0].DeviceNrDef = "10000.000";
        EXPECT_EQ(IsWildcardEntry(table), c.Wildcard);
        EXPECT_EQ(FindDeviceEntry(table, Identified(c.Pcb, c.DeviceNumber), c.StartCommand, c.SentLength),
                  c.Expected);
    }
}

// The cases for start commands 2 to 4: with a comma in the pcb, both fields take the pcb's meter
// part, and the device number is cut to nine characters ("x,20363.1234" gives "20363.123").
// Without one, the device number keeps only its own part after the comma. NoSensor is set when the
// device number has no comma, and start command 0 changes nothing.
TEST(SelectEntry, SplitsTheSensorPartOffDigitalSensorIdentities) {
    struct Case {
        const char* Name;
        int StartCommand;
        std::string Pcb, DeviceNumber;
        std::string PcbAfter, DeviceNumberAfter;
        bool NoSensor;
    };
    const std::vector<Case> cases{
        {"SensorAndMeter", 2, "40001.456,20363.123", "S4711,20363.000", "20363.123", "20363.123", false},
        {"NoSensorPart", 4, "20363.123", "20363.000", "20363.123", "20363.000", true},
        {"PcbWithoutSensorKeepsDigits", 3, "20363.123", "S1,20363.000", "20363.123", "20363.000", false},
        {"ShortDeviceNumberGrows", 2, "x,20363.1234", "S1,20363.", "20363.1234", "20363.123", false},
        {"OtherStartCommandUntouched", 0, "a,b", "c,d", "a,b", "c,d", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TDeviceRecord record = Identified(c.Pcb, c.DeviceNumber);
        TSensorIdentity identity = SplitDigitalSensorIdentity(record, c.StartCommand);
        EXPECT_EQ(record.PcbNumber, c.PcbAfter);
        EXPECT_EQ(record.DeviceNumber, c.DeviceNumberAfter);
        EXPECT_EQ(identity.NoSensor, c.NoSensor);
        // DeviceNumberLength is always the length from before the split.
        EXPECT_EQ(identity.DeviceNumberLength, c.DeviceNumber.size());
    }
}

TEST(SelectEntry, CopiesTheEntryWithItsFileLists) {
    std::vector<TDeviceEntry> table = Table();
    auto lister = [](const std::string& directory) {
        EXPECT_EQ(directory, "LAB");
        return std::vector<std::string>{"start.exe", "notes.doc", "x.dll"};
    };
    TDeviceRecord record;
    // The return value is the method: 1 for entries 0 and 1, and 2 for entry 2.
    int method = CopyDeviceEntry(record, table, 1, 0, lister);
    EXPECT_EQ(method, 1);
    EXPECT_EQ(record.MainProgramFile, "PH.TXT");
    EXPECT_EQ(record.SecondProgramFile, "PHSENS.TXT");
    EXPECT_EQ(record.SlowLine, 1);
    EXPECT_EQ(record.InfoSegmentFlag1, 1);
    EXPECT_EQ(record.DownloadList,
              (std::vector<std::string>{"LAB\\START.EXE", "LAB\\NOTES.DOC", "LAB\\X.DLL"}));
    EXPECT_EQ(record.ProzTyp, 0xF237);
    EXPECT_EQ(record.FlashErase[0], 0x1100);
    EXPECT_EQ(record.SWKenn2, "@FF00\r\n");
    EXPECT_EQ(record.DeviceName, "pH 3310");

    record = TDeviceRecord{};
    // The first name of ProgFile2 becomes the main file and the rest go to the download list;
    // without '@', SlowLine stays 0.
    EXPECT_EQ(CopyDeviceEntry(record, table, 0, 0, NoFiles), 1);
    EXPECT_EQ(record.MainProgramFile, "MULTI.TXT");
    EXPECT_EQ(record.DownloadList, (std::vector<std::string>{"B.DLL", "C.EXE"}));
    EXPECT_EQ(record.SlowLine, 0);
    // Entry 2's only file is its main one, so its download list is empty.
    EXPECT_EQ(CopyDeviceEntry(record, table, 2, 0, NoFiles), 2);
    EXPECT_TRUE(record.DownloadList.empty());
}

// Head byte 0x90 on entry 0 takes entry 0's default file. Any other case in a table of three takes
// entry 1's default, even when entry 2 was chosen, while a table of one takes the chosen entry's
// default.
TEST(SelectEntry, DefaultFileFollowsHeadByteAndTableSize) {
    struct Case {
        const char* Name;
        std::size_t TableSize, Entry;
        std::uint8_t HeadByte;
        const char* Expected;
    };
    const std::vector<Case> cases{
        {"HeadByte90OnEntry0", 3, 0, 0x90, "DEF0.TXT"},
        {"SecondEntryOtherwise", 3, 0, 0, "DEF1.TXT"},
        {"SecondEntryForQ", 3, 2, 'Q', "DEF1.TXT"},
        {"ChosenEntryInATableOfOne", 1, 0, 0, "DEF0.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TDeviceEntry> table = Table();
        table.resize(c.TableSize);
        TDeviceRecord record;
        CopyDeviceEntry(record, table, c.Entry, c.HeadByte, NoFiles);
        EXPECT_EQ(record.DefaultFile, c.Expected);
    }
}

// A.DLL takes one place and the pattern's matches fill the rest: list.back() being F198 means 199
// matches, so MaxDownloadFiles is 200. The 250 − 199 = 51 unused matches plus B.EXE give 52 left
// out.
TEST(SelectEntry, DownloadListStopsAtItsBound) {
    std::vector<std::string> many;
    for (int i = 0; i < 250; ++i)
        many.push_back("f" + std::to_string(i) + ".bin");
    auto lister = [&many](const std::string&) { return many; };
    std::vector<std::string> list;
    std::size_t leftOut = 0;
    EXPECT_EQ(SplitFileList("MAIN.TXT,A.DLL,*.*,B.EXE", list, lister, leftOut), "MAIN.TXT");
    ASSERT_EQ(list.size(), MaxDownloadFiles);
    EXPECT_EQ(list.front(), "A.DLL");
    EXPECT_EQ(list.back(), "F198.BIN");
    EXPECT_EQ(leftOut, 52u); // 51 pattern matches and B.EXE
}

TEST(SelectEntry, FileListsMatchPatternsAndSkipEmptyItems) {
    auto lister = [](const std::string&) { return std::vector<std::string>{"a.bin", "b.hex", "ab.bin"}; };
    std::vector<std::string> list;
    std::size_t leftOut = 0;
    EXPECT_EQ(SplitFileList("ONLY.TXT", list, lister, leftOut), "ONLY.TXT");
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(SplitFileList("M.TXT,,IMG/a*.*", list, lister, leftOut), "M.TXT");
    EXPECT_EQ(list, (std::vector<std::string>{"IMG/A.BIN", "IMG/AB.BIN"}));
    EXPECT_EQ(leftOut, 0u);
}

// The main file must be among the given files. A non-empty head identification must carry the
// entry's BootLoadKenn, as "BORRIT 2.1" does and "SENSOR 1.0" does not.
TEST(SelectEntry, RejectsEntriesThatDoNotFit) {
    struct Case {
        const char* Name;
        std::string MainFile, HeadIdentification;
        bool Fits;
    };
    const std::vector<Case> cases{
        {"FilePresent", "MULTI.TXT", "", true},
        {"FileMissing", "OTHER.TXT", "", false},
        {"HeadWithItsMarker", "MULTI.TXT", "BORRIT 2.1", true},
        {"HeadOfAnotherKind", "MULTI.TXT", "SENSOR 1.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TDeviceRecord record;
        record.MainProgramFile = c.MainFile;
        record.HeadIdentification = c.HeadIdentification;
        record.BootLoadKenn = "BORRIT";
        EXPECT_EQ(EntryFitsDevice(record, {"PH.TXT", "MULTI.TXT"}), c.Fits);
    }
    // A name shared by two entries appears once, in first-seen order.
    EXPECT_EQ(AllDeviceNames(Table()), "Multi 3410, pH 3310");
}

// The meter part after the comma becomes the software version, the second version becomes the
// device version, and the second is cleared. UseEntryWithoutSensor then moves to entry 0, sets
// AlternativeImage, and fills the identity with that entry's number and name and with placeholder
// texts.
TEST(SelectEntry, DigitalSensorVersionsAndTheConfirmedUpdateWithoutSensor) {
    TDeviceRecord record;
    record.SoftwareVersion = "2.05,1.23";
    record.DeviceVersion = 2050;
    record.DeviceSecondVersion = 1230;
    UseMeterVersionOfDigitalSensor(record);
    EXPECT_EQ(record.SoftwareVersion, "1.23");
    EXPECT_EQ(record.DeviceVersion, 1230);
    EXPECT_EQ(record.DeviceSecondVersion, 0);

    TSelectionState state;
    state.EntryIndex = 1;
    UseEntryWithoutSensor(record, state, Table());
    EXPECT_EQ(state.EntryIndex, 0u);
    EXPECT_EQ(state.DigitalSensorFlag, 0);
    EXPECT_EQ(record.AlternativeImage, 1);
    EXPECT_EQ(record.SoftwareVersion, "X.XX");
    EXPECT_EQ(record.DeviceNumber, "20000.000");
    EXPECT_EQ(record.SerialNumber, "XXXXXXXX");
    EXPECT_EQ(record.DeviceName, "Multi 3410");
}

// Start commands 0 and 1 are left alone. Commands 2 to 4 become 2, with row 0, 1 and 2, a serial
// cut to its part after the comma, and the info-segment flag set. Command 5 becomes 0 with row 2,
// and the alternative image changes the update command for 4.
TEST(SelectEntry, StartCommandRules) {
    struct Case {
        int StartCommand;
        bool AlternativeImage;
        int StartAfter, RowIndex;
        const char* UpdateCommand;
        const char* Serial;
        std::uint8_t InfoSegment;
    };
    const std::vector<Case> cases{
        {0, false, 0, 0, "A.1200\r\n", "S1,123", 0}, {1, false, 1, 0, "A.1200\r\n", "S1,123", 0},
        {2, false, 2, 0, "A.1200\r\n", "123", 1},    {3, false, 2, 1, "A.1230\r\n", "123", 1},
        {4, false, 2, 2, "A.1230\r\n", "123", 1},    {4, true, 2, 2, "A.1231\r\n", "123", 1},
        {5, false, 0, 2, "A.1200\r\n", "S1,123", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.StartCommand << (c.AlternativeImage ? " alternative" : ""));
        TDeviceRecord record;
        record.SerialNumber = "S1,123";
        record.SlowLine = 1;
        record.AlternativeImage = c.AlternativeImage ? 1 : 0;
        TSelectionState state;
        state.StartCommandIndex = c.StartCommand;
        ApplyStartCommandRules(record, state);
        EXPECT_EQ(state.StartCommandIndex, c.StartAfter);
        EXPECT_EQ(state.RowIndex, c.RowIndex);
        EXPECT_EQ(state.UpdateCommand, c.UpdateCommand);
        EXPECT_EQ(record.SerialNumber, c.Serial);
        EXPECT_EQ(record.InfoSegmentFlag1, c.InfoSegment);
    }
}

// "x21871" shows that the number need not start the device number; an instrument outside the list
// gets nullopt.
TEST(SelectEntry, TerminalFileForItsInstruments) {
    EXPECT_EQ(TerminalFileFor("21157.000"), "l3_terml.a37");
    EXPECT_EQ(TerminalFileFor("x21871"), "l3_terml.a37");
    EXPECT_EQ(TerminalFileFor("20363.000"), std::nullopt);
}

// With the given versions, only B.DLL to C.EXE are read, so the 9.99 of D.TXT and E.EXE never
// counts. Text 2.40 is held as 2400, and the block covers indices 1 to 2.
TEST(SelectEntry, DownloadListVersionsWalkTheProgramBlock) {
    std::map<std::string, std::string> versions{{"B.DLL", "1.10"},
                                                {"ZIRIVOZAROVAR.EXE", "2.40"},
                                                {"C.EXE", "1.90"},
                                                {"D.TXT", "9.99"},
                                                {"E.EXE", "9.99"}};
    std::vector<std::string> read;
    auto reader = [&](const std::string& name) {
        read.push_back(name);
        return versions[name];
    };
    TDownloadListVersions walk =
        WalkDownloadListVersions({"B.DLL", "ZIRIVOZAROVAR.EXE", "C.EXE", "D.TXT", "E.EXE"}, "1.23", reader);
    EXPECT_EQ(read, (std::vector<std::string>{"B.DLL", "ZIRIVOZAROVAR.EXE", "C.EXE"}));
    EXPECT_EQ(walk.HighestText, "2.40");
    EXPECT_EQ(walk.Highest, 2400);
    EXPECT_TRUE(walk.BlockFound);
    EXPECT_EQ(walk.LoaderVersion, 2400);
    EXPECT_EQ(walk.BlockStart, 1u);
    EXPECT_EQ(walk.BlockEnd, 2u);

    read.clear();
    // With one file, the highest is the given "3.00", because the file's 2.40 is lower.
    walk = WalkDownloadListVersions({"ZIRIVOZAROVAR.EXE"}, "3.00", reader);
    EXPECT_EQ(walk.HighestText, "3.00");
    EXPECT_TRUE(walk.BlockFound);
    EXPECT_EQ(walk.BlockStart, 0u);

    walk = WalkDownloadListVersions({"D.TXT", "E.EXE"}, "1.00", reader);
    EXPECT_FALSE(walk.BlockFound);
    EXPECT_EQ(walk.HighestText, "9.99"); // the first entry is always read
}

// One row: the inputs, and every field of the plan that PlanVersionDecision must produce for them.
struct DecisionCase {
    const char* Name;
    TVersionInputs Inputs;
    bool Downgrade;
    std::vector<VersionQuestion> Questions;
    bool Forced, DeviceBecomesFile, UseChosenFile;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.Name;
}

// Sets only the two main versions; every other input keeps its default.
TVersionInputs Versions(std::int32_t device, std::int32_t file) {
    TVersionInputs in;
    in.Device = device;
    in.File = file;
    return in;
}

// The captureless lambdas of the table convert to this function pointer, and each changes only its
// own copy of the inputs.
TVersionInputs With(TVersionInputs in, void (*change)(TVersionInputs&)) {
    change(in);
    return in;
}

class VersionDecision : public testing::TestWithParam<DecisionCase> {};

TEST_P(VersionDecision, AsksAndDecidesByTheRule) {
    const DecisionCase& c = GetParam();
    TVersionPlan plan = PlanVersionDecision(c.Inputs);
    EXPECT_EQ(plan.Downgrade, c.Downgrade);
    EXPECT_EQ(plan.Questions, c.Questions);
    EXPECT_EQ(plan.Forced, c.Forced);
    EXPECT_EQ(plan.DeviceVersionBecomesFile, c.DeviceBecomesFile);
    EXPECT_EQ(plan.UseChosenFile, c.UseChosenFile);
    // Yes to every question accepts unless the instrument is newer; a No to any question rejects.
    EXPECT_EQ(PlanAccepts(plan, std::vector<bool>(plan.Questions.size(), true)), !c.Downgrade);
    for (std::size_t no = 0; no < plan.Questions.size(); ++no) {
        std::vector<bool> answers(plan.Questions.size(), true);
        answers[no] = false;
        EXPECT_FALSE(PlanAccepts(plan, answers));
    }
}

using Q = VersionQuestion;
// 1230 against 1200 is a plain update. Equal versions ask SameVersion and force, and a file
// version of 0 counts as a downgrade. Over RS232, a SensorIdOverRs232 question is added.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionDecision,
    testing::Values(
        DecisionCase{"FileNewer", Versions(1200, 1230), false, {}, false, false, false},
        DecisionCase{"Equal", Versions(1230, 1230), false, {Q::SameVersion}, true, false, false},
        DecisionCase{"FileOlder", Versions(1300, 1230), true, {}, false, false, false},
        DecisionCase{"FileUnreadable", Versions(1230, 0), true, {}, false, false, false},
        DecisionCase{"OlderWithoutVersionTest",
                     With(Versions(1300, 1230), [](TVersionInputs& in) { in.VersionTest = false; }),
                     false,
                     {},
                     true,
                     true,
                     false},
        DecisionCase{
            "NoVersionTestLeavesDeviceVersionZero", Versions(0, 1230), false, {}, false, false, false},
        DecisionCase{"OlderMainButNewerSecond",
                     With(Versions(1300, 1230),
                          [](TVersionInputs& in) {
                              // A newer second version outweighs the older main version, so this
                              // is no downgrade.
                              in.DeviceSecond = 1000;
                              in.FileSecond = 1100;
                          }),
                     false,
                     {},
                     false,
                     false,
                     false},
        DecisionCase{"NewerSecondOnly",
                     With(Versions(1230, 1230),
                          [](TVersionInputs& in) {
                              in.DeviceSecond = 1000;
                              in.FileSecond = 1100;
                          }),
                     false,
                     {},
                     false,
                     false,
                     false},
        DecisionCase{"LoaderDiffers",
                     With(Versions(1230, 1230), [](TVersionInputs& in) { in.FileLoader = 2400; }),
                     false,
                     {},
                     false,
                     false,
                     false},
        DecisionCase{"EqualOverRs232",
                     With(Versions(1230, 1230), [](TVersionInputs& in) { in.RS232Only = true; }),
                     false,
                     {Q::SameVersion, Q::SensorIdOverRs232},
                     true,
                     false,
                     false},
        DecisionCase{"NewerSensorOverRs232",
                     With(Versions(1230, 1230),
                          [](TVersionInputs& in) {
                              in.RS232Only = true;
                              in.FileSecond = 1100;
                          }),
                     false,
                     {Q::SensorIdOverRs232},
                     false,
                     false,
                     false},
        DecisionCase{"AnyFileChosen",
                     With(Versions(1300, 1230),
                          [](TVersionInputs& in) {
                              in.AnyFile = true;
                              in.ChosenFile = "OTHER.TXT";
                          }),
                     false,
                     {},
                     true,
                     true,
                     true},
        DecisionCase{"AnyFileWithShortName",
                     With(Versions(1230, 1230),
                          [](TVersionInputs& in) {
                              // A chosen file named "A.B" still forces, but unlike OTHER.TXT it
                              // does not set UseChosenFile.
                              in.AnyFile = true;
                              in.ChosenFile = "A.B";
                          }),
                     false,
                     {},
                     true,
                     true,
                     false}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return info.param.Name; });

TEST(SelectEntry, MessagesCarryTheSoftwareVersion) {
    // The X right after "Software-Version" is replaced by the version, and a text without it is
    // returned unchanged.
    EXPECT_EQ(InsertSoftwareVersion("Die aktuelle Software-VersionX ist schon im Gerät.", "1.23"),
              "Die aktuelle Software-Version1.23 ist schon im Gerät.");
    EXPECT_EQ(InsertSoftwareVersion("no placeholder", "1.23"), "no placeholder");
}

} // namespace
} // namespace update
