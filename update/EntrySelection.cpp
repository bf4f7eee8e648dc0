// Entry selection rules and the version decision of the update form.
#include "update/EntrySelection.h"

#include "update/FirmwareFiles.h"

#include "platform/LineList.h"

#include <algorithm>

namespace update {

namespace {

// IsWildcardEntry treats the table as a wildcard table when entry 0's DeviceNrDef contains this
// text.
constexpr std::string_view WildcardMark = "XXXXX";
// A download item containing this is expanded against a directory listing instead of being taken
// as one name.
constexpr std::string_view FilePatternMark = "*.*";
// WalkDownloadListVersions takes the loader version from the download item containing this name.
constexpr std::string_view LabStartProgram = "ZIRIVOZAROVAR.EXE";
// For a digital-sensor start, FindDeviceEntry falls back to the wildcard entry only when the sent
// device number was shorter than this.
constexpr std::size_t SensorDeviceNumberLimit = 10;
// CopyDeviceEntry takes the default file from entry 0 when the head byte plus the chosen entry
// index equals this sum, for example 0x90 with entry 0 or 0x8F with entry 1.
constexpr std::uint8_t DefaultFileHeadSum = 0x90;

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Removes everything up to and including the first comma, when there is one.
void DropThroughFirstComma(std::string& text) {
    // With no comma the text stays unchanged; "1.20,2.05" becomes "2.05".
    std::size_t comma = text.find(',');
    if (comma != std::string::npos)
        text.erase(0, comma + 1);
}

// '*' and '?' wildcards, letters compared without regard to case (as the Windows file search did).
// One pass with a single back-track point (the last '*'): time grows with name times pattern at
// worst, never exponentially, whatever a ProgDevice.ini pattern such as "*a*a*a*...*.*" holds.
bool MatchesWildcard(std::string_view name, std::string_view pattern) {
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t starAt = std::string_view::npos; // pattern position after the last '*'
    std::size_t starName = 0;                    // where the name stood when that '*' was met
    // Trace: name "AB.HEX" against "*.HEX". The star is taken, then "." fails against 'A' and 'B',
    // so each failure lets the star swallow one more character; from position 2 the rest matches.
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // A star first matches nothing. The loop remembers where the pattern resumes and where
            // the name stood, so a later mismatch can retry from here.
            starAt = ++p;
            starName = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' ||
                    platform::EqualsIgnoreAsciiCase(name.substr(n, 1), pattern.substr(p, 1)))) {
            ++n;
            ++p;
        } else if (starAt != std::string_view::npos) {
            p = starAt; // let the last '*' take one more character
            n = ++starName;
        } else {
            return false;
        }
    }
    // Once the name is used up, only stars may be left: "A*" matches "A" but "A?" does not.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// A name is dropped and counted in leftOut when the list already holds MaxDownloadFiles entries or
// the name has no room left for the NUL (DownloadNameSize or longer).
void AddDownloadName(std::vector<std::string>& downloadList, std::string name, std::size_t& leftOut) {
    if (downloadList.size() >= MaxDownloadFiles || name.size() >= DownloadNameSize) {
        ++leftOut;
        return;
    }
    downloadList.push_back(std::move(name));
}

void AddDownloadItem(std::string_view item, std::vector<std::string>& downloadList,
                     const DirectoryLister& listDirectory, std::size_t& leftOut) {
    // Empty items, as from ",," or a trailing comma, are passed over.
    if (item.empty())
        return;
    if (!Contains(item, FilePatternMark)) {
        AddDownloadName(downloadList, std::string(item), leftOut);
        return;
    }
    // "FW\\*.*" splits at the last slash or backslash into directoryPart "FW\\", which prefixes
    // the added names, and pattern "*.*". The lister gets "FW" without the separator, or "" when
    // there is none.
    std::size_t separator = item.find_last_of("\\/");
    std::string_view directoryPart = separator == std::string_view::npos ? "" : item.substr(0, separator + 1);
    std::string_view filePattern = item.substr(directoryPart.size());
    std::string directory(directoryPart.substr(0, directoryPart.empty() ? 0 : directoryPart.size() - 1));
    // Matching files are added in the lister's order, each with the directory prefix and an
    // upper-cased name.
    for (const std::string& file : listDirectory(directory)) {
        if (MatchesWildcard(file, filePattern))
            AddDownloadName(downloadList, std::string(directoryPart) + UpperCaseName(file), leftOut);
    }
}

// Removes a trailing "@" and says whether there was one.
bool TakeTrailingAt(std::string& fileName) {
    // Empty names and names without the mark are left as they are.
    if (fileName.empty() || fileName.back() != '@')
        return false;
    fileName.pop_back();
    return true;
}

} // namespace

bool IsDigitalSensorStart(int startCommandIndex) {
    // Start commands 2, 3 and 4 are the digital-sensor starts.
    return startCommandIndex >= 2 && startCommandIndex <= 4;
}

bool IsWildcardEntry(const std::vector<TDeviceEntry>& deviceTable) {
    // An empty table is never a wildcard table, and only entry 0 is checked.
    return !deviceTable.empty() && Contains(deviceTable[0].DeviceNrDef, WildcardMark);
}

TSensorIdentity SplitDigitalSensorIdentity(TDeviceRecord& record, int startCommandIndex) {
    TSensorIdentity identity;
    // The length is recorded before the number is cut at its comma, so it reflects the number as
    // reported.
    identity.DeviceNumberLength = record.DeviceNumber.size();
    if (!IsDigitalSensorStart(startCommandIndex))
        return identity;
    // A missing comma only sets NoSensor; the rest of the steps still run.
    identity.NoSensor = record.DeviceNumber.find(',') == std::string::npos;
    DropThroughFirstComma(record.DeviceNumber);
    if (record.PcbNumber.find(',') == std::string::npos)
        return identity;
    DropThroughFirstComma(record.PcbNumber);
    // The sensor's variant digits follow the "." of the device number in the PCB number.
    std::size_t dot = record.DeviceNumber.find('.');
    if (dot == std::string::npos)
        return identity;
    // The up to three digits after the device number's "." are copied from the same positions in
    // the PCB number. For example, "22075.000" with PCB "12345.678" becomes "22075.678". A shorter
    // device number grows by appending, and a shorter PCB number copies fewer digits.
    for (std::size_t pos = dot + 1; pos <= dot + 3 && pos < record.PcbNumber.size(); ++pos) {
        if (pos < record.DeviceNumber.size())
            record.DeviceNumber[pos] = record.PcbNumber[pos];
        else
            record.DeviceNumber.push_back(record.PcbNumber[pos]);
    }
    return identity;
}

std::optional<std::size_t> FindDeviceEntry(const std::vector<TDeviceEntry>& deviceTable,
                                           const TDeviceRecord& record, int startCommandIndex,
                                           std::size_t sentDeviceNumberLength) {
    // First pass: the first entry in table order whose non-empty DeviceNr occurs anywhere in the
    // reported device number wins.
    for (std::size_t i = 0; i < deviceTable.size(); ++i) {
        const std::string& number = deviceTable[i].DeviceNr;
        if (!number.empty() && Contains(record.DeviceNumber, number))
            return i;
    }
    // The second pass runs only when the device number occurs within the PCB number; it then
    // searches the PCB number for each non-empty DeviceNrDef.
    if (Contains(record.PcbNumber, record.DeviceNumber)) {
        for (std::size_t i = 0; i < deviceTable.size(); ++i) {
            const std::string& number = deviceTable[i].DeviceNrDef;
            if (!number.empty() && Contains(record.PcbNumber, number))
                return i;
        }
    }
    // Last resort is entry 0 of a wildcard table, except for a digital-sensor start whose sent
    // number had 10 or more characters.
    if (IsWildcardEntry(deviceTable) &&
        (!IsDigitalSensorStart(startCommandIndex) || sentDeviceNumberLength < SensorDeviceNumberLimit))
        return 0;
    return std::nullopt;
}

std::string SplitFileList(std::string_view list, std::vector<std::string>& downloadList,
                          const DirectoryLister& listDirectory, std::size_t& leftOut) {
    // Returns the text before the first comma, or the whole list when there is none, without
    // adding it to the download list; each later item goes through AddDownloadItem. For example,
    // "MAIN.HEX,A.BIN" returns "MAIN.HEX" and adds "A.BIN".
    std::size_t comma = list.find(',');
    std::string first(list.substr(0, comma));
    while (comma != std::string_view::npos) {
        std::size_t next = list.find(',', comma + 1);
        AddDownloadItem(list.substr(comma + 1, next == std::string_view::npos ? next : next - comma - 1),
                        downloadList, listDirectory, leftOut);
        comma = next;
    }
    return first;
}

int CopyDeviceEntry(TDeviceRecord& record, const std::vector<TDeviceEntry>& deviceTable, std::size_t entry,
                    std::uint8_t headByte, const DirectoryLister& listDirectory) {
    // at() throws std::out_of_range for an index beyond the table.
    const TDeviceEntry& chosen = deviceTable.at(entry);
    record.ProzTyp = static_cast<std::int32_t>(chosen.ProzTyp);

    std::size_t leftOut = 0;
    // Both program lists feed one download list, which is cleared first; leftOut counts the drops
    // from both.
    record.DownloadList.clear();
    record.MainProgramFile = SplitFileList(chosen.ProgFile2, record.DownloadList, listDirectory, leftOut);
    record.SecondProgramFile = SplitFileList(chosen.ProgFile3, record.DownloadList, listDirectory, leftOut);
    record.AdditionalFile = TruncateToField(chosen.ProgFile1, AdditionalFileSize);
    // A trailing "@" asks for the slow line (main file) or information segment 1 (second file).
    record.SlowLine = TakeTrailingAt(record.MainProgramFile) ? 1 : 0;
    record.InfoSegmentFlag1 = TakeTrailingAt(record.SecondProgramFile) ? 1 : 0;
    record.MainProgramFile = TruncateToField(record.MainProgramFile, ProgramFileSize);
    record.SecondProgramFile = TruncateToField(record.SecondProgramFile, ProgramFileSize);

    record.SWKenn1 = TruncateToField(chosen.SWKenn1, RecordKennSize);
    record.SWKenn2 = TruncateToField(chosen.SWKenn2, RecordKennSize);
    record.SWKenn3 = TruncateToField(chosen.SWKenn3, RecordKennSize);
    record.BootLoadKenn = TruncateToField(chosen.BootLoadKenn, RecordKennSize);
    record.FlashErase = {chosen.FlashErase1, chosen.FlashErase2, chosen.FlashErase3};

    // The default file comes from entry 0 when the head-byte sum matches. Otherwise it comes from
    // entry 1 when the table has at least two entries, else from the chosen entry itself.
    const TDeviceEntry* defaultSource = &chosen;
    if (static_cast<std::size_t>(headByte) + entry == DefaultFileHeadSum)
        defaultSource = &deviceTable[0];
    else if (deviceTable.size() >= 2)
        defaultSource = &deviceTable[1];
    record.DefaultFile = TruncateToField(defaultSource->ProgDefFile, DefaultFileSize);
    record.DeviceName = TruncateToField(chosen.DeviceName, DeviceRecordNameSize);
    // The method is judged from the main file name after its mark was removed and the name
    // truncated.
    return ProgMethodFromFileName(record.MainProgramFile, true);
}

bool EntryFitsDevice(const TDeviceRecord& record, const std::vector<std::string>& firmwareFiles) {
    // The entry fits when some firmware file name occurs, case-sensitively, inside the main
    // program file name.
    bool fileFound =
        std::any_of(firmwareFiles.begin(), firmwareFiles.end(),
                    [&record](const std::string& file) { return Contains(record.MainProgramFile, file); });
    if (!fileFound)
        return false;
    // Without a head identification the file alone decides; otherwise the identification must
    // contain BootLoadKenn.
    return record.HeadIdentification.empty() || Contains(record.HeadIdentification, record.BootLoadKenn);
}

std::string AllDeviceNames(const std::vector<TDeviceEntry>& deviceTable) {
    // Names are kept once each, in first-appearance order, with empty names skipped; entries "A",
    // "B", "A" give "A, B".
    std::vector<std::string> names;
    for (const TDeviceEntry& entry : deviceTable) {
        if (!entry.DeviceName.empty() &&
            std::find(names.begin(), names.end(), entry.DeviceName) == names.end())
            names.push_back(entry.DeviceName);
    }
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

void UseMeterVersionOfDigitalSensor(TDeviceRecord& record) {
    // The second version becomes the device version, the version text loses its part through the
    // first comma ("1.20,2.05" becomes "2.05"), and the second version is cleared.
    record.DeviceVersion = record.DeviceSecondVersion;
    DropThroughFirstComma(record.SoftwareVersion);
    record.DeviceSecondVersion = 0;
}

void UseEntryWithoutSensor(TDeviceRecord& record, TSelectionState& state,
                           const std::vector<TDeviceEntry>& deviceTable) {
    // Falls back to entry 0 with the alternative image and fixed placeholder texts for version and
    // serial. With an empty table, the device number and name keep their values.
    state.EntryIndex = 0;
    state.DigitalSensorFlag = 0;
    record.AlternativeImage = 1;
    record.SoftwareVersion = "X.XX";
    record.SerialNumber = "XXXXXXXX";
    if (!deviceTable.empty()) {
        record.DeviceNumber = TruncateToField(deviceTable[0].DeviceNr, DeviceNumberSize);
        record.DeviceName = TruncateToField(deviceTable[0].DeviceName, DeviceRecordNameSize);
    }
}

void ApplyStartCommandRules(TDeviceRecord& record, TSelectionState& state) {
    // Digital-sensor starts drop the serial number through its first comma and copy SlowLine into
    // InfoSegmentFlag1.
    if (IsDigitalSensorStart(state.StartCommandIndex)) {
        DropThroughFirstComma(record.SerialNumber);
        record.InfoSegmentFlag1 = record.SlowLine;
        // Starts 3 and 4 become start 2 with row 1 or 2. The update command depends on
        // AlternativeImage, so that flag must be set before this call.
        if (state.StartCommandIndex == 3 || state.StartCommandIndex == 4) {
            state.RowIndex = state.StartCommandIndex == 3 ? 1 : 2;
            state.StartCommandIndex = 2;
            state.UpdateCommand = record.AlternativeImage ? "A.1231\r\n" : "A.1230\r\n";
        }
    }
    // Start 5 becomes start 0 with row 2.
    if (state.StartCommandIndex == 5) {
        state.StartCommandIndex = 0;
        state.RowIndex = 2;
    }
}

std::optional<std::string> TerminalFileFor(std::string_view deviceNumber) {
    // Any of these numbers occurring in the device number selects the same terminal file;
    // otherwise the result is nullopt.
    for (std::string_view number : {"21130", "21030", "21157", "21871"}) {
        if (Contains(deviceNumber, number))
            return std::string("l3_terml.a37");
    }
    return std::nullopt;
}

TDownloadListVersions
WalkDownloadListVersions(const std::vector<std::string>& downloadList, const std::string& fileVersionText,
                         const std::function<std::string(const std::string&)>& readVersion) {
    TDownloadListVersions result;
    // Starting from the file's own version means Highest never ends below it.
    result.HighestText = fileVersionText;
    result.Highest = VersionNumber(fileVersionText);
    // Program items are those containing ".EXE" or ".DLL", compared case-sensitively.
    auto isProgram = [](const std::string& name) { return Contains(name, ".EXE") || Contains(name, ".DLL"); };
    // Item 0 is always read, and the walk stops before the first following item that is not a
    // program. For {A.HEX, B.EXE, C.TXT} it reads items 0 and 1 and ends with BlockEnd 1.
    for (std::size_t i = 0; i < downloadList.size(); ++i) {
        std::string text = readVersion(downloadList[i]);
        std::int32_t number = VersionNumber(text);
        // On equal numbers the earlier text is kept.
        if (number > result.Highest) {
            result.Highest = number;
            result.HighestText = text;
        }
        // When several items match, the last one wins; its number becomes the loader version even
        // when it is below Highest.
        if (Contains(downloadList[i], LabStartProgram)) {
            result.BlockFound = true;
            result.LoaderVersion = number;
            result.BlockStart = i;
        }
        result.BlockEnd = i;
        if (i + 1 >= downloadList.size() || !isProgram(downloadList[i + 1]))
            break;
    }
    return result;
}

std::string InsertSoftwareVersion(std::string text, std::string_view softwareVersion) {
    // Only the first 'X' is replaced, by the whole version text: "VX" with "1.20" gives "V1.20".
    std::size_t x = text.find('X');
    if (x != std::string::npos)
        text.replace(x, 1, softwareVersion);
    return text;
}

TVersionPlan PlanVersionDecision(const TVersionInputs& in) {
    TVersionPlan plan;
    const bool test = in.VersionTest;
    const bool anyFile = in.AnyFile;
    // A downgrade is refused when the version test is on and no file was chosen. For example, file
    // 1100 against device 1200, with second versions 0 and 0, yields Downgrade and no questions.
    if (test && !anyFile && in.File < in.Device &&
        (in.FileSecond < in.DeviceSecond || in.DeviceSecond == 0)) {
        plan.Downgrade = true;
        return plan;
    }
    // The versions differ in the main version, in the second version (only when the file has one)
    // or in the loader version.
    bool differs = in.Device != in.File || (in.DeviceSecond != in.FileSecond && in.FileSecond != 0) ||
                   in.DeviceLoader != in.FileLoader;
    if (!test || anyFile || differs) {
        // Over an RS232-only link, raising the sensor's second version needs this question alone,
        // and the plan is not forced.
        if (in.RS232Only && in.DeviceSecond < in.FileSecond) {
            plan.Questions.push_back(VersionQuestion::SensorIdOverRs232);
            return plan;
        }
        if (!test || anyFile) {
            plan.DeviceVersionBecomesFile = true;
            plan.Forced = true;
        }
        // The chosen file is used only in the any-file case and only when its name is longer than
        // four characters.
        plan.UseChosenFile = anyFile && in.ChosenFile.size() > 4;
        return plan;
    }
    // Everything is current: only the user can ask for the same version again.
    plan.Questions.push_back(VersionQuestion::SameVersion);
    // Forced is set here as well, but PlanAccepts still needs a Yes to the same-version question.
    plan.Forced = true;
    if (in.RS232Only)
        plan.Questions.push_back(VersionQuestion::SensorIdOverRs232);
    return plan;
}

bool PlanAccepts(const TVersionPlan& plan, const std::vector<bool>& answers) {
    // A downgrade is refused whatever the answers.
    if (plan.Downgrade)
        return false;
    // Each question needs a Yes in the same order. Fewer answers than questions refuse, extra
    // answers are ignored, and a plan with no questions is accepted.
    for (std::size_t i = 0; i < plan.Questions.size(); ++i) {
        if (i >= answers.size() || !answers[i])
            return false;
    }
    return true;
}

} // namespace update
