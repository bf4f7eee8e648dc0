// The firmware files next to the program and the version numbers inside them.
//
// At start-up the update tool lists the firmware files of its directory, shows them in the hidden
// download list and enables the programming menu items whose files are present. Before it updates
// an instrument it reads the version out of the firmware file: from hexadecimal data behind a
// marker in TI-TXT and S-record files, from the UTF-16 version strings of program files, from the
// text behind a marker in raw images. Versions are compared as integers (text x 1000.01, fraction
// dropped). File names come upper-cased from the device table; on Linux each one is resolved
// without regard to case, an exact match winning.
#pragma once

#include "update/DeviceRecord.h"
#include "update/UpdateConfig.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace update {

constexpr std::size_t MaxFirmwareFiles = 160;
constexpr std::size_t VersionTextLength = FileVersionTextSize - 1;

// The version number of a version text: its leading decimal number x 1000.01, fraction dropped
// (1.23 gives 1230); 0 when the text does not start with a number.
std::int32_t VersionNumber(std::string_view text);
// True when text (up to a "," that starts the second version) is a version number that can be
// compared: digits with at most one decimal point, after leading blanks. "nan", "inf", "-1.0",
// "abc" or nothing are not: such a version must never count as older than a file.
bool IsReadableVersion(std::string_view text);

// Patterns of the start-up scan, in the order they are searched.
inline constexpr std::array<const char*, 6> FirmwarePatterns{"*.mot", "*.txt", "*.exe",
                                                             "*.dll", "*.hex", "*.bin"};

// What the start-up scan found and which menu items it makes usable.
struct TFirmwareScan {
    std::vector<std::string> FirmwareFiles;  // upper case, at most MaxFirmwareFiles
    std::vector<std::string> DLListBoxItems; // each name up to its first "."
    bool TGTarnProgrammingVisible = false;
    // The meter family menu items DevMultiTarn, DevpHTarn, DevOxiTarn, DevCondTarn (Tags 0 to 3).
    std::array<bool, 4> MeterFamilyEnabled{};
    bool LabXXXEnabled = false;
    std::size_t FilesLeftOut = 0; // found beyond MaxFirmwareFiles
};

// True when name matches a pattern "*.ext" (extension compared without regard to case) or "*.*".
bool MatchesFilePattern(std::string_view name, std::string_view pattern);

// The scan over the names of a directory's regular files.
TFirmwareScan ScanFirmwareNames(const std::vector<std::string>& directoryFiles,
                                const std::vector<TDeviceEntry>& deviceTable);
// The scan of a directory.
TFirmwareScan ScanFirmwareFiles(const std::filesystem::path& directory,
                                const std::vector<TDeviceEntry>& deviceTable);

// Names of the regular files of a directory, sorted; empty when it cannot be read.
std::vector<std::string> ListRegularFiles(const std::filesystem::path& directory);

// A firmware file name of the device table as a path below directory: backslashes become "/",
// and every component is resolved without regard to case.
std::filesystem::path ResolveFirmwarePath(const std::filesystem::path& directory, std::string_view fileName);

// How ReadFileVersion looks at a file; the kinds combine by bitwise or.
constexpr int FileKindTextHead = 0; // version behind the marker in the first 1000 bytes
constexpr int FileKindTextTail = 1; // marker containing "S1094000": the last 1000 bytes
constexpr int FileKindProgram = 2;  // name containing "EXE" or "DLL": UTF-16 strings
constexpr int FileKindImage = 4;    // name containing "BIN": text behind the marker

int FileVersionKind(std::string_view marker, std::string_view fileName);

// The part of a file that a kind reads.
std::span<const std::uint8_t> VersionWindow(int kind, std::span<const std::uint8_t> file);

// The version inside the window of a file of the given kind; empty when the marker is empty or
// not found. The marker is 8-bit text.
std::string VersionFromWindow(int kind, std::string_view marker, std::span<const std::uint8_t> window);

struct TFileVersionRead {
    std::string Version; // "0" when the file could not be read
    int Kind = FileKindTextHead;
    bool FileRead = false;
    std::string Error; // why the file could not be read, for the error box
};

// Reads the version of a firmware file. The marker comes from the device table (UTF-8) and is
// searched as the Windows-1252 bytes the instruments' files hold.
TFileVersionRead ReadFileVersion(std::string_view marker, const std::filesystem::path& directory,
                                 std::string_view fileName);

// Keeps a version read by ReadFileVersion in the record: the first one read as the file version,
// every later one (and every one of kind FileKindTextTail) as the second file version.
void StoreFileVersion(TDeviceRecord& record, int kind, const std::string& version);

// `ProgDefFile` of the first entry whose `ProzTyp` equals the chip identity the loader reported.
std::optional<std::string> FileForChipIdentity(const std::vector<TDeviceEntry>& deviceTable,
                                               std::uint32_t identity);

} // namespace update
