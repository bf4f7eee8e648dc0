// The two configuration files of the update tool, as data.
//
// `Update.ini` says which language the user speaks, which baud rates the search tries and in which
// order, whether only one COM port is used, and the service switches. `ProgDevice.ini` is the table
// of instrument types: for each, the device numbers that identify it, its firmware files, the
// version markers inside them and the programming options, plus the start and abort texts shown to
// the user. The functions here turn the files' lines into those records and back; reading and
// writing the files themselves is the form's start-up code.
//
// Bounds: every text field is truncated to its storage width (counted in characters, so a file
// gives the same result in Windows-1252 and in UTF-8); `Baud` keeps at most 16 entries and only
// the indices 0 to 5; `DeviceTable` keeps the first 255 entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace update {

// Storage widths of the fixed text fields, terminating NUL included.
constexpr std::size_t IniValueSize = 256;
constexpr std::size_t DeviceNrSize = 12;
constexpr std::size_t DeviceNameSize = 32;
constexpr std::size_t ProgFileShortSize = 32;
constexpr std::size_t ProgFileLongSize = 512;
constexpr std::size_t KennSize = 64;
constexpr std::size_t FlashEraseTextSize = 12;
constexpr std::size_t TextBlockSize = 800;

constexpr std::size_t MaxBaudEntries = 16;
constexpr std::size_t MaxDeviceEntries = 255;
constexpr int MaxBaudIndex = 5;
constexpr int MaxComNumber = 256;
constexpr int StartCommandCount = 6;

// Names of the baud-rate indices of `BaudList` as shown in status-bar panel 2.
const char* BaudName(int baudIndex);

struct TUpdateIni {
    int Language = 0; // 0 German, 1 English
    std::string Version;
    std::vector<int> BaudList;
    bool FixedPort = false;
    int FixedPortIndex = -1; // COM number - 1
    bool NoVersionTest = false;
    // The five values as read, for the rewrite after a language switch.
    std::string LanguageText, BaudText, ComText, ExceptionText;
};

// The key order of `Update.ini` (and of its rewrite).
inline constexpr const char* UpdateIniKeys[] = {"Language", "Version", "Baud", "Com", "Exception"};

std::vector<int> DefaultBaudList();
TUpdateIni ParseUpdateIni(const std::vector<std::string>& lines);
// The file after a language switch: exactly the five keys in their order, `Language` replaced by
// the new digit and `Version` by the form's version text, the other three kept as read.
std::vector<std::string> RewriteUpdateIni(const std::vector<std::string>& lines, int language,
                                          const std::string& version);

struct TDeviceEntry {
    std::string DeviceNrDef;
    std::string DeviceNr;
    std::string DeviceName;
    std::string ProgFile1;
    std::string ProgFile2;
    std::string ProgFile3;
    std::string SWKenn1;
    std::string SWKenn2;
    std::string SWKenn3;
    std::string BootLoadKenn;
    std::int32_t FlashErase1 = 0;
    std::int32_t FlashErase2 = 0;
    std::int32_t FlashErase3 = 0;
    std::string ProgDefFile;
    std::uint32_t ProzTyp = 0;
};

// The text block of `ProgDevice.ini`: start and abort texts, German and English.
struct TTextBlock {
    std::string StarttextD, StarttextE, AbbruchtextD, AbbruchtextE;
};

struct TProgDevice {
    std::vector<TDeviceEntry> DeviceTable;
    TTextBlock Texts;
    // Index 0 to 5 of the start command the search sends; the last entry with a valid digit wins.
    int StartCommandIndex = 0;
    // Entries beyond the table's capacity that were left out.
    std::size_t DroppedEntries = 0;
};

TProgDevice ParseProgDevice(const std::vector<std::string>& lines);

// `ProgMethod` of a file name: ".TXT" 1, ".EXE" 2, ".HEX" 3, ".BIN" 4 (only when `withBin`),
// or-ed together when a name contains several; 0 otherwise.
int ProgMethodFromFileName(const std::string& name, bool withBin);

// Looks an environment variable up; no value when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// The directory of `Update.ini` when the program runs in or below %ProgramFiles% (whole path
// components, the value never cut to a length): the same relative path below %PUBLIC%. Empty when the program
// is elsewhere or %PUBLIC% cannot be expanded. The caller creates the directory.
std::string ConfigDirectory(const std::string& currentDirectory, const EnvironmentLookup& lookup);

// Helpers shared by the readers: look-up of `name=value` lines (first match, name compared without
// regard to case; missing reads as empty) and truncation of a value to a field width.
std::string IniValue(const std::vector<std::string>& lines, const std::string& key);
std::string TruncateToField(const std::string& text, std::size_t fieldSize);
std::string UpperCaseName(const std::string& text);

} // namespace update
