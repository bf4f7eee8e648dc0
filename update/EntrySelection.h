// Choosing the device table entry for an identified instrument, and deciding on the update.
//
// After the search has read the instrument's PCB number, device number, software version and
// serial number, the form picks the matching entry of `DeviceTable`, copies its files and options
// into `DeviceRecord`, expands the file lists into the download list and compares the versions of
// the firmware files with the instrument's. These are the rules of that choice without the form's
// dialogs: each function works on the record and the table, and where the user must be asked the
// functions say what to ask and what each answer leads to. Digital sensors (start commands 2, 3
// and 4) report "sensor,meter" pairs in their identification texts; their rules take those apart.
#pragma once

#include "update/DeviceRecord.h"
#include "update/UpdateConfig.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// The question of a digital-sensor entry when no sensor answered (caption "Info", Yes/No).
inline constexpr const char* NoSensorQuestion =
    "kein digitaler Sensor angeschlossen ?\r\n\r\nTrotzdem fortfahren ?";
inline constexpr const char* DefaultUpdateCommand = "A.1200\r\n";

// Form fields that the entry selection reads and changes.
struct TSelectionState {
    int StartCommandIndex = 0;
    int RowIndex = 0;
    int DigitalSensorFlag = 1;
    std::string UpdateCommand = DefaultUpdateCommand;
    std::size_t EntryIndex = 0;
};

bool IsDigitalSensorStart(int startCommandIndex);

// Entry 0 stands for any instrument when its `DeviceNrDef` contains "XXXXX".
bool IsWildcardEntry(const std::vector<TDeviceEntry>& deviceTable);

struct TSensorIdentity {
    bool NoSensor = false;              // the device number carried no "sensor," part
    std::size_t DeviceNumberLength = 0; // length of `DeviceNumber` as the instrument sent it
};

// For digital-sensor start commands: removes the sensor part of `DeviceNumber` and `PcbNumber` and
// takes the three characters behind the "." of `DeviceNumber` from the PCB number. Other start
// commands leave the record alone.
TSensorIdentity SplitDigitalSensorIdentity(TDeviceRecord& record, int startCommandIndex);

// The entry whose `DeviceNr` occurs in `DeviceNumber`; else, when `DeviceNumber` occurs in
// `PcbNumber`, the one whose `DeviceNrDef` occurs in `PcbNumber`; else the wildcard entry 0 (for
// digital sensors only when the device number the instrument sent was shorter than 10). Entries
// with an empty number never match.
std::optional<std::size_t> FindDeviceEntry(const std::vector<TDeviceEntry>& deviceTable,
                                           const TDeviceRecord& record, int startCommandIndex,
                                           std::size_t sentDeviceNumberLength);

// Lists the regular files of a directory named as in the device table (the program directory
// when empty); used for the "*.*" items of the file lists.
using DirectoryLister = std::function<std::vector<std::string>(const std::string& directory)>;

// Splits a comma list of files: the first item is returned, every further one is appended to the
// download list (bounded at MaxDownloadFiles; returns how many were left out in leftOut). An item
// containing "*.*" stands for every file of its directory, added as that directory part plus the
// file name in upper case.
std::string SplitFileList(std::string_view list, std::vector<std::string>& downloadList,
                          const DirectoryLister& listDirectory, std::size_t& leftOut);

// Copies an entry into the record: processor type, files and download list, the "@" flags,
// markers, flash-erase values, default file and device name. Returns `ProgMethod` of the main file.
int CopyDeviceEntry(TDeviceRecord& record, const std::vector<TDeviceEntry>& deviceTable, std::size_t entry,
                    std::uint8_t headByte, const DirectoryLister& listDirectory);

// The chosen entry fits when its main program file contains one of the firmware files found and,
// for a measuring head that sent an identification text, that text contains `BootLoadKenn`.
bool EntryFitsDevice(const TDeviceRecord& record, const std::vector<std::string>& firmwareFiles);

// The device names of all entries, each once, separated by ", " (the NAME of the wrong-device text).
std::string AllDeviceNames(const std::vector<TDeviceEntry>& deviceTable);

// Digital sensors report "sensor,meter" versions: the meter's version becomes the device version.
void UseMeterVersionOfDigitalSensor(TDeviceRecord& record);

// The user confirmed updating without a sensor: entry 0 with its alternative image.
void UseEntryWithoutSensor(TDeviceRecord& record, TSelectionState& state,
                           const std::vector<TDeviceEntry>& deviceTable);

// The rest of the start-command rules: serial number and information segment flag of digital
// sensors, start commands 3 and 4 fold into 2 with their row index and update command, start
// command 5 into 0 with row index 2.
void ApplyStartCommandRules(TDeviceRecord& record, TSelectionState& state);

// The terminal program file of the instruments that need one as their second firmware.
std::optional<std::string> TerminalFileFor(std::string_view deviceNumber);

// The versions of the download list: the highest of the file version and the versions of the
// list's programs, and the lab start-program block.
struct TDownloadListVersions {
    std::string HighestText;
    std::int32_t Highest = 0;
    bool BlockFound = false; // the list holds the lab start program
    std::int32_t LoaderVersion = 0;
    std::size_t BlockStart = 0; // index of the start program
    std::size_t BlockEnd = 0;   // index of the last program the walk read
};

// Walks the list from its first entry while the entries are programs (".EXE" or ".DLL" after the
// first); readVersion gives the version text of one entry.
TDownloadListVersions
WalkDownloadListVersions(const std::vector<std::string>& downloadList, const std::string& fileVersionText,
                         const std::function<std::string(const std::string&)>& readVersion);

// Replaces the first "X" of a message text by the instrument's software version.
std::string InsertSoftwareVersion(std::string text, std::string_view softwareVersion);

// The version decision.
struct TVersionInputs {
    bool VersionTest = true; // T: the version-test switch
    bool AnyFile = false;    // A: the any-file switch
    bool RS232Only = false;
    std::string ChosenFile;                        // the file chosen with the any-file switch
    std::int32_t Device = 0, File = 0;             // main firmware
    std::int32_t DeviceSecond = 0, FileSecond = 0; // second firmware
    std::int32_t DeviceLoader = 0, FileLoader = 0; // the instrument's loader
};

enum class VersionQuestion {
    SameVersion,       // "Die aktuelle Software-VersionX ist schon im Gerät ..." (InfoSameVersion)
    SensorIdOverRs232, // "Die Software für die Sensoridentifizierung ..." (InfoSensorIdRs232)
};

struct TVersionPlan {
    // The instrument is newer: error box "keine gültige Software-Version !!" (InfoNoValidVersion),
    // memo InfoNewerInDevice with the software version, reject.
    bool Downgrade = false;
    // Asked in this order (caption "Info", question icon, Yes/No); the first No rejects, Yes to
    // all accepts.
    std::vector<VersionQuestion> Questions;
    // When accepted:
    bool Forced = false;                   // `Forced`
    bool DeviceVersionBecomesFile = false; // device version := file version
    bool UseChosenFile = false;            // main program file := the chosen file
};

TVersionPlan PlanVersionDecision(const TVersionInputs& inputs);
// Whether the plan accepts with these answers to its questions (a missing answer counts as No).
bool PlanAccepts(const TVersionPlan& plan, const std::vector<bool>& answers);

} // namespace update
