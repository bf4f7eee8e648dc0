// Firmware file scan, file name resolution and the version markers inside firmware files.
#include "update/FirmwareFiles.h"

#include "platform/FileLookup.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace update {

namespace {

// Search windows by kind: the first 1000 bytes of a text file, the last 1000 with a tail marker,
// the last 64000 of a program and the last 250000 of an image; a shorter file is searched whole.
constexpr std::size_t TextHeadBytes = 1000;
constexpr std::size_t TextTailBytes = 1000;
constexpr std::size_t ProgramTailBytes = 64000;
constexpr std::size_t ImageTailBytes = 250000;
// A marker containing this S-record text makes FileVersionKind add FileKindTextTail, so the
// version is looked for near the end of the file.
constexpr std::string_view TailMarker = "S1094000";
// Image markers that start with this byte carry three bytes of their own before the version.
constexpr char ImageMarkerWithGap = static_cast<char>(0xDD);

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A table file name occurs in a found file's name. An empty name (or an entry the table does not
// have) never matches: it would otherwise switch on every menu item for any file at all.
bool NameContainsProgFile2(std::string_view name, const std::vector<TDeviceEntry>& table, std::size_t entry) {
    return entry < table.size() && !table[entry].ProgFile2.empty() && Contains(name, table[entry].ProgFile2);
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Gives -1 for any character that is not a hexadecimal digit, which ends the version in
// VersionFromHexPairs.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Pairs of hexadecimal digits, each one character of the version, up to a pair that gives 0.
// Blanks and line breaks between pairs are skipped (a TI-TXT data line may end inside a version).
std::string VersionFromHexPairs(std::string_view text) {
    std::string version;
    std::size_t pos = 0;
    // Ends at VersionTextLength characters, at a lone digit with no partner, at a pair that is not
    // hexadecimal, or at "00". Example: "31 2E\r\n30 00" gives "1.0" when the length limit allows
    // three characters.
    while (version.size() < VersionTextLength) {
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        if (pos + 1 >= text.size())
            break;
        int high = HexDigit(text[pos]);
        int low = HexDigit(text[pos + 1]);
        if (high < 0 || low < 0)
            break;
        pos += 2;
        char c = static_cast<char>(high * 16 + low);
        if (c == '\0')
            break;
        version.push_back(c);
    }
    return version;
}

// Program files keep their version among the UTF-16 strings of their version resource. The window
// is walked as a sequence of NUL-terminated UTF-16 strings; the first one holding the marker gives
// the version: the text after its first blank, or else the string that starts two units after its
// terminating NUL, without that string's first character.
std::string VersionFromUtf16Strings(std::string_view marker, std::span<const std::uint8_t> window) {
    std::vector<char> units; // each UTF-16 unit cut to its low byte, as the 8-bit texts are
    units.reserve(window.size() / 2);
    std::vector<bool> isNul;
    isNul.reserve(window.size() / 2);
    // Units are read little-endian, and an odd final byte is dropped.
    for (std::size_t i = 0; i + 1 < window.size(); i += 2) {
        std::uint16_t unit = static_cast<std::uint16_t>(window[i] | (window[i + 1] << 8));
        units.push_back(static_cast<char>(unit & 0xFF));
        isNul.push_back(unit == 0);
    }
    // Returns the index of the next NUL unit, or units.size() when the window ends without one.
    auto stringEnd = [&](std::size_t from) {
        while (from < units.size() && !isNul[from])
            ++from;
        return from;
    };
    for (std::size_t start = 0; start < units.size();) {
        std::size_t end = stringEnd(start);
        std::string_view text(units.data() + start, end - start);
        if (Contains(text, marker)) {
            std::size_t blank = text.find(' ');
            if (blank != std::string_view::npos)
                return std::string(text.substr(blank + 1, VersionTextLength));
            std::size_t next = end + 2;
            // When the window holds no following string, the version is empty, and
            // VersionFromWindow then falls back to the hex-pair search.
            if (next >= units.size())
                return {};
            std::string_view value(units.data() + next, stringEnd(next) - next);
            return value.empty() ? std::string() : std::string(value.substr(1, VersionTextLength));
        }
        // Each string, including the empty ones between adjacent NULs, is tested once; start moves
        // past its NUL.
        start = end + 1;
    }
    return {};
}

// Images hold the version as plain text behind the marker, up to its NUL.
std::string VersionFromImageText(std::string_view marker, std::string_view window) {
    std::size_t found = window.find(marker);
    if (found == std::string_view::npos)
        return {};
    std::size_t pos = found + marker.size();
    if (marker.front() == ImageMarkerWithGap)
        pos += 3;
    std::string version;
    while (pos < window.size() && version.size() < VersionTextLength) {
        unsigned char c = static_cast<unsigned char>(window[pos++]);
        // Any control byte, NUL included, ends the version; bytes from 0x80 upward are kept.
        if (c < 0x20)
            break;
        version.push_back(static_cast<char>(c));
    }
    return version;
}

std::string MarkerBytes(std::string_view marker) {
    // Windows are searched as raw single-byte text, so the marker is turned from UTF-8 into its
    // Windows-1252 bytes before the search.
    std::vector<std::uint8_t> bytes = platform::EncodeFromUtf8(marker, platform::TextEncoding::Windows1252);
    return {bytes.begin(), bytes.end()};
}

} // namespace

std::int32_t VersionNumber(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value))
        return 0;
    double scaled = std::trunc(value * 1000.01);
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(scaled, lowest, highest));
}

bool IsReadableVersion(std::string_view text) {
    // Only the part before the first comma counts, so "1.20,3.4" is judged by "1.20". After
    // trimming blanks, it must hold at least one digit, at most one point, and nothing else; "."
    // alone fails.
    text = text.substr(0, text.find(','));
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    int digits = 0;
    int points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    return digits > 0 && points <= 1;
}

bool MatchesFilePattern(std::string_view name, std::string_view pattern) {
    // Only "*.*" and "*.ext" patterns are recognised. The extension is compared ignoring case, and
    // the name must be longer than the extension, so a file called just ".mot" does not match
    // "*.mot".
    if (pattern == "*.*")
        return true;
    if (pattern.substr(0, 2) != "*.")
        return false;
    std::string_view extension = pattern.substr(1); // with its dot
    if (name.size() <= extension.size())
        return false;
    return platform::EqualsIgnoreAsciiCase(name.substr(name.size() - extension.size()), extension);
}

TFirmwareScan ScanFirmwareNames(const std::vector<std::string>& directoryFiles,
                                const std::vector<TDeviceEntry>& deviceTable) {
    TFirmwareScan scan;
    // Patterns are walked in FirmwarePatterns order and files in sorted directory order, so the
    // firmware list comes grouped by pattern.
    for (std::string_view pattern : FirmwarePatterns) {
        const bool motorola = pattern == "*.mot";
        for (const std::string& file : directoryFiles) {
            if (!MatchesFilePattern(file, pattern))
                continue;
            std::string name = UpperCaseName(file);
            // EEPROM images and version notes lie next to the firmware but are not firmware.
            if (Contains(name, "EEP") || (!motorola && Contains(name, "VERSION")))
                continue;
            // The limit is checked after the EEPROM and version-note exclusions, so FilesLeftOut
            // counts only firmware files.
            if (scan.FirmwareFiles.size() >= MaxFirmwareFiles) {
                ++scan.FilesLeftOut;
                continue;
            }
            scan.FirmwareFiles.push_back(name);
            if (motorola) {
                scan.TGTarnProgrammingVisible = NameContainsProgFile2(name, deviceTable, 0);
                // Item i stays on once any Motorola file name contains the ProgFile2 of table
                // entry i.
                for (std::size_t item = 0; item < scan.MeterFamilyEnabled.size(); ++item)
                    scan.MeterFamilyEnabled[item] =
                        scan.MeterFamilyEnabled[item] || NameContainsProgFile2(name, deviceTable, item);
            } else {
                // Other firmware types switch LabXXXEnabled on when the name contains the
                // ProgFile2 of any of the first four entries.
                for (std::size_t entry = 0; entry < 4; ++entry)
                    scan.LabXXXEnabled =
                        scan.LabXXXEnabled || NameContainsProgFile2(name, deviceTable, entry);
            }
            // The list box shows the name up to its first dot, so "ABC.V2.MOT" shows "ABC".
            scan.DLListBoxItems.push_back(name.substr(0, name.find('.')));
        }
    }
    return scan;
}

TFirmwareScan ScanFirmwareFiles(const std::filesystem::path& directory,
                                const std::vector<TDeviceEntry>& deviceTable) {
    return ScanFirmwareNames(ListRegularFiles(directory), deviceTable);
}

std::vector<std::string> ListRegularFiles(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    // An empty directory means the working directory. A directory that cannot be opened gives an
    // empty list, and a failed step ends the walk with the names collected so far.
    const std::filesystem::path base = directory.empty() ? std::filesystem::path(".") : directory;
    std::filesystem::directory_iterator it(base, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        // Entries whose type cannot be read are skipped rather than ending the walk.
        if (it->is_regular_file(typeError))
            names.push_back(it->path().filename().string());
    }
    // Sorting makes the scan independent of the file system's listing order.
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path ResolveFirmwarePath(const std::filesystem::path& directory, std::string_view fileName) {
    return platform::ResolveUnder(directory, fileName);
}

int FileVersionKind(std::string_view marker, std::string_view fileName) {
    std::string name = UpperCaseName(std::string(fileName));
    // Every kind includes FileKindTextHead. The flags combine, but VersionWindow and
    // VersionFromWindow test program first, then image, then text tail.
    int kind = FileKindTextHead;
    if (Contains(marker, TailMarker))
        kind |= FileKindTextTail;
    // These are substring tests on the whole upper-case name, so "EXE", "DLL" or "BIN" anywhere in
    // it counts, not only as the extension.
    if (Contains(name, "EXE") || Contains(name, "DLL"))
        kind |= FileKindProgram;
    if (Contains(name, "BIN"))
        kind |= FileKindImage;
    return kind;
}

std::span<const std::uint8_t> VersionWindow(int kind, std::span<const std::uint8_t> file) {
    auto tail = [&file](std::size_t bytes) { return file.last(std::min(bytes, file.size())); };
    if (kind & FileKindProgram)
        return tail(ProgramTailBytes);
    if (kind & FileKindImage)
        return tail(ImageTailBytes);
    if (kind & FileKindTextTail)
        return tail(TextTailBytes);
    return file.first(std::min(TextHeadBytes, file.size()));
}

std::string VersionFromWindow(int kind, std::string_view marker, std::span<const std::uint8_t> window) {
    // An empty marker would match at offset 0 of any window, so it gives no version.
    if (marker.empty())
        return {};
    std::string_view text = AsText(window);
    if (kind & FileKindProgram) {
        std::string version = VersionFromUtf16Strings(marker, window);
        if (!version.empty())
            return version;
    } else if (kind & FileKindImage) {
        return VersionFromImageText(marker, text);
    }
    // Text files, and programs whose UTF-16 search found nothing, look for the marker as 8-bit
    // text followed by hexadecimal pairs.
    std::size_t found = text.find(marker);
    if (found == std::string_view::npos)
        return {};
    return VersionFromHexPairs(text.substr(found + marker.size()));
}

TFileVersionRead ReadFileVersion(std::string_view marker, const std::filesystem::path& directory,
                                 std::string_view fileName) {
    TFileVersionRead result;
    result.Kind = FileVersionKind(marker, fileName);
    std::vector<std::uint8_t> file;
    if (!platform::ReadWholeFile(ResolveFirmwarePath(directory, fileName), file, &result.Error)) {
        // An unreadable file gives version "0" with FileRead false and Error passed to the read; a
        // file read without the marker gives an empty version instead.
        result.Version = std::string(1, '0');
        return result;
    }
    result.FileRead = true;
    result.Version = VersionFromWindow(result.Kind, MarkerBytes(marker), VersionWindow(result.Kind, file));
    return result;
}

void StoreFileVersion(TDeviceRecord& record, int kind, const std::string& version) {
    std::string text = version.substr(0, VersionTextLength);
    // The first version stored fills the main firmware fields. A tail-marker file, or any file
    // once FileVersionText is set, fills the second firmware fields, so the order of the reads
    // decides which firmware counts as main.
    if ((kind & FileKindTextTail) || !record.FileVersionText.empty()) {
        record.FileSecondVersionText = text;
        record.FileSecondVersion = VersionNumber(text);
    } else {
        record.FileVersionText = text;
        record.FileVersion = VersionNumber(text);
    }
}

std::optional<std::string> FileForChipIdentity(const std::vector<TDeviceEntry>& deviceTable,
                                               std::uint32_t identity) {
    // The first entry whose ProzTyp equals the identity wins; later entries with the same type are
    // never returned.
    for (const TDeviceEntry& entry : deviceTable) {
        if (entry.ProzTyp == identity)
            return entry.ProgDefFile;
    }
    return std::nullopt;
}

} // namespace update
