#include "update/UpdateConfig.h"

#include "platform/LineList.h"

#include <algorithm>
#include <cstdlib>

namespace update {

namespace {

const char* const BaudNames[] = {"1200", "2400", "4800", "9600", "19200", "38400"};

// Reads a decimal number the way the C library's atoi does: leading blanks, an optional sign, the
// digits that follow; no digits read as 0.
long LeadingNumber(const std::string& text, std::size_t from = 0) {
    return std::strtol(text.c_str() + std::min(from, text.size()), nullptr, 10);
}

std::string FiveDigitDeviceNr(std::string value) {
    // Device numbers are written with three decimals in the identification texts; a short
    // five-character number in the table stands for number.000.
    if (value.size() == 5)
        value += ".000";
    return TruncateToField(value, DeviceNrSize);
}

std::string VersionMarker(std::string value) {
    // A marker may end in a line break inside the firmware file; it is written as the four
    // characters \r\n and the marker ends there.
    auto pos = value.find("\\r\\n");
    if (pos != std::string::npos)
        value = value.substr(0, pos) + "\r\n";
    return TruncateToField(value, KennSize);
}

std::int32_t FlashEraseValue(const std::string& raw) {
    std::string text = TruncateToField(raw, FlashEraseTextSize);
    bool hex = text.find("0x") != std::string::npos;
    return static_cast<std::int32_t>(std::strtoul(text.c_str(), nullptr, hex ? 16 : 10));
}

TDeviceEntry ReadDeviceEntry(const std::vector<std::string>& block) {
    // Each field is cut to its own width: the comma lists of ProgFile2 and ProgFile3 may be longer
    // than a line of Update.ini.
    auto value = [&block](const char* key) { return IniValue(block, key); };
    TDeviceEntry entry;
    entry.DeviceNrDef = FiveDigitDeviceNr(value("DeviceNrDef"));
    entry.DeviceNr = FiveDigitDeviceNr(value("DeviceNr"));
    entry.DeviceName = TruncateToField(value("DeviceName"), DeviceNameSize);
    entry.ProgFile1 = UpperCaseName(TruncateToField(value("ProgFile1"), ProgFileShortSize));
    entry.ProgFile2 = UpperCaseName(TruncateToField(value("ProgFile2"), ProgFileLongSize));
    entry.ProgFile3 = UpperCaseName(TruncateToField(value("ProgFile3"), ProgFileLongSize));
    entry.SWKenn1 = VersionMarker(value("SWKenn1"));
    entry.SWKenn2 = VersionMarker(value("SWKenn2"));
    entry.SWKenn3 = VersionMarker(value("SWKenn3"));
    entry.BootLoadKenn = TruncateToField(value("BootLoadKenn"), KennSize);
    entry.FlashErase1 = FlashEraseValue(value("FlashErase1"));
    entry.FlashErase2 = FlashEraseValue(value("FlashErase2"));
    entry.FlashErase3 = FlashEraseValue(value("FlashErase3"));
    entry.ProgDefFile = UpperCaseName(TruncateToField(value("ProgDefFile"), ProgFileShortSize));
    entry.ProzTyp = static_cast<std::uint32_t>(std::strtoul(value("ProzTyp").c_str(), nullptr, 16));
    return entry;
}

// `DevStartCmd`: '1' to '6' give start commands 0 to 5, '7' to '9' give 0 to 2. Anything else
// (empty, '0', a letter) names no start command and leaves the index as it was.
std::optional<int> StartCommandOf(const std::string& value) {
    if (value.empty() || value[0] < '1' || value[0] > '9')
        return std::nullopt;
    int digit = value[0] - '1';
    return digit < StartCommandCount ? digit : digit - StartCommandCount;
}

TTextBlock ReadTextBlock(const std::vector<std::string>& block) {
    auto text = [&block](const char* key) { return TruncateToField(IniValue(block, key), TextBlockSize); };
    return {text("StarttextD"), text("StarttextE"), text("AbbruchtextD"), text("AbbruchtextE")};
}

void ClassifyBlock(const std::vector<std::string>& block, TProgDevice& result) {
    if (block.size() > 10) {
        if (result.DeviceTable.size() >= MaxDeviceEntries) {
            ++result.DroppedEntries;
            return;
        }
        result.DeviceTable.push_back(ReadDeviceEntry(block));
        if (auto index = StartCommandOf(IniValue(block, "DevStartCmd")))
            result.StartCommandIndex = *index;
    } else if (block.size() == 4) {
        result.Texts = ReadTextBlock(block);
    }
}

} // namespace

const char* BaudName(int baudIndex) {
    if (baudIndex < 0 || baudIndex > MaxBaudIndex)
        return "";
    return BaudNames[baudIndex];
}

std::string IniValue(const std::vector<std::string>& lines, const std::string& key) {
    for (const auto& line : lines) {
        auto eq = line.find('=');
        if (eq != std::string::npos &&
            platform::EqualsIgnoreAsciiCase(std::string_view(line).substr(0, eq), key))
            return line.substr(eq + 1);
    }
    return {};
}

std::string TruncateToField(const std::string& text, std::size_t fieldSize) {
    // One character of the 8-bit field per UTF-8 sequence: cut after fieldSize - 1 characters,
    // never inside a sequence.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (characters == fieldSize - 1)
            return text.substr(0, i);
        ++characters;
    }
    return text;
}

std::string UpperCaseName(const std::string& text) {
    std::string result = text;
    for (std::size_t i = 0; i < result.size(); ++i) {
        auto c = static_cast<unsigned char>(result[i]);
        if (c >= 'a' && c <= 'z') {
            result[i] = static_cast<char>(c - 'a' + 'A');
        } else if (c == 0xC3 && i + 1 < result.size()) {
            // Latin-1 small letters à to þ (except ÷) have their capitals 0x20 below.
            auto next = static_cast<unsigned char>(result[i + 1]);
            if (next >= 0xA0 && next <= 0xBE && next != 0xB7)
                result[i + 1] = static_cast<char>(next - 0x20);
            ++i;
        }
    }
    return result;
}

std::vector<int> DefaultBaudList() {
    return {2, 3, 4, 1, 0};
}

TUpdateIni ParseUpdateIni(const std::vector<std::string>& lines) {
    auto value = [&lines](const char* key) { return TruncateToField(IniValue(lines, key), IniValueSize); };
    TUpdateIni ini;
    ini.LanguageText = value("Language");
    ini.Version = value("Version");
    ini.BaudText = value("Baud");
    ini.ComText = value("Com");
    ini.ExceptionText = value("Exception");

    // The first character minus '0'; the form has German (0) and English (1), and any other digit or
    // character falls back to German instead of indexing past the two languages.
    const int language = ini.LanguageText.empty() ? 0 : ini.LanguageText[0] - '0';
    ini.Language = language == 1 ? 1 : 0;

    for (std::size_t from = 0; !ini.BaudText.empty() && ini.BaudList.size() < MaxBaudEntries;) {
        long baud = LeadingNumber(ini.BaudText, from);
        if (baud >= 0 && baud <= MaxBaudIndex)
            ini.BaudList.push_back(static_cast<int>(baud));
        auto comma = ini.BaudText.find(',', from);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    if (ini.BaudList.empty())
        ini.BaudList = DefaultBaudList();

    if (!ini.ComText.empty()) {
        long com = LeadingNumber(ini.ComText);
        if (com >= 1 && com <= MaxComNumber) {
            ini.FixedPort = true;
            ini.FixedPortIndex = static_cast<int>(com - 1);
        }
    }
    ini.NoVersionTest = ini.ExceptionText.find("NOVERSIONTEST") != std::string::npos;
    return ini;
}

std::vector<std::string> RewriteUpdateIni(const std::vector<std::string>& lines, int language,
                                          const std::string& version) {
    std::vector<std::string> result;
    for (const char* key : UpdateIniKeys) {
        std::string value = IniValue(lines, key);
        if (std::string(key) == "Language")
            value = std::to_string(language);
        else if (std::string(key) == "Version")
            value = version;
        result.push_back(std::string(key) + "=" + value);
    }
    return result;
}

TProgDevice ParseProgDevice(const std::vector<std::string>& lines) {
    TProgDevice result;
    std::vector<std::string> block;
    for (const auto& line : lines) {
        if (line.empty()) {
            ClassifyBlock(block, result);
            block.clear();
        } else {
            block.push_back(line);
        }
    }
    ClassifyBlock(block, result);
    return result;
}

int ProgMethodFromFileName(const std::string& name, bool withBin) {
    int method = 0;
    if (name.find(".TXT") != std::string::npos)
        method |= 1;
    if (name.find(".EXE") != std::string::npos)
        method |= 2;
    if (name.find(".HEX") != std::string::npos)
        method |= 3;
    if (withBin && name.find(".BIN") != std::string::npos)
        method |= 4;
    return method;
}

std::string ConfigDirectory(const std::string& currentDirectory, const EnvironmentLookup& lookup) {
    // The whole value counts, however long: a value cut to a field width could match another
    // directory. It must name the current directory or one of its parents, whole components only,
    // so "/opt/p" does not match "/opt/programs".
    auto programFiles = lookup("ProgramFiles");
    if (!programFiles || programFiles->empty())
        return {};
    std::string prefix = *programFiles;
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    const bool below =
        currentDirectory.rfind(prefix, 0) == 0 &&
        (currentDirectory.size() == prefix.size() || currentDirectory[prefix.size()] == '/' || prefix == "/");
    if (!below)
        return {};
    auto publicDir = lookup("PUBLIC");
    if (!publicDir || publicDir->empty())
        return {};
    std::string result = currentDirectory;
    result.replace(0, prefix.size(), *publicDir);
    return result;
}

} // namespace update
