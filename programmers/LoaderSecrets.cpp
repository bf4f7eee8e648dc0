// Loader passwords and entry keys as settings; see LoaderSecrets.h.
#include "programmers/LoaderSecrets.h"

#include "platform/FileLookup.h"

#include <cctype>
#include <vector>

namespace programmers {

namespace {

// An all-blank text trims to empty. It is used on whole lines and on both sides of "=", so "
// BslPasswordWord = 0x4A93 " still matches.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Texts of different lengths never match. Otherwise bytes are compared after tolower, which is why
// names in the file match without regard to case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Only a prefix at the very start is removed. A lone "0x" becomes empty, which ParseHex rejects.
std::string_view StripHexPrefix(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    return text;
}

// An empty text, and any character that is not a hex digit (a sign, an inner blank), gives
// nothing. Each digit is shifted in from the right: "4A93" builds 0x4, 0x4A, 0x4A9, then 0x4A93.
// Beyond eight digits the high digits fall out, so both callers limit the length first.
std::optional<std::uint32_t> ParseHex(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        const unsigned digit =
            std::isdigit(static_cast<unsigned char>(c))
                ? static_cast<unsigned>(c - '0')
                : static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        value = (value << 4 | digit) & 0xFFFFFFFFu;
    }
    return value;
}

// A null list means the caller wants no report. A bad name that appears twice in the file is
// listed twice.
void Note(std::string* problems, std::string_view name) {
    if (problems == nullptr)
        return;
    if (!problems->empty())
        *problems += ", ";
    *problems += name;
}

} // namespace

// At most four digits keeps the value within 16 bits, so "0x12345" reads as nothing. " 0xB57 "
// reads 0x0B57.
std::optional<std::uint16_t> ParseHexWord(std::string_view text) {
    const std::string_view digits = StripHexPrefix(Trim(text));
    if (digits.size() > 4)
        return std::nullopt;
    const auto value = ParseHex(digits);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// The built-in texts are compared exactly, case included, after trimming and before any numeric
// reading. That is why the default "0xB57" yields BslPasswordWord and not 0x0B57. Other texts may
// have up to eight digits, of which only the low 16 bits are kept: "0x12345678" gives 0x5678.
std::optional<std::uint16_t> TLoaderSecrets::PasswordForText(std::string_view text) const {
    text = Trim(text);
    if (text == BslPasswordText)
        return BslPasswordWord;
    if (text == BslPasswordTextHigh)
        return BslPasswordWordHigh;
    const std::string_view digits = StripHexPrefix(text);
    if (digits.size() > 8)
        return std::nullopt;
    const auto value = ParseHex(digits);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value & 0xFFFF);
}

// Lines are read in order, so a name given twice takes its last readable value. Unknown names are
// ignored without a report.
TLoaderSecrets ParseLoaderSecrets(std::string_view text, std::string* problems) {
    TLoaderSecrets secrets;
    // A word that cannot be read keeps its default. It is reported under the name as spelled in
    // the file.
    auto word = [problems](std::string_view name, std::string_view value, std::uint16_t& target) {
        if (const auto parsed = ParseHexWord(value))
            target = *parsed;
        else
            Note(problems, name);
    };
    // An empty value is reported. Any other text is taken as it stands after trimming.
    auto entryText = [problems](std::string_view name, std::string_view value, std::string& target) {
        if (value.empty())
            Note(problems, name);
        else
            target = std::string(value);
    };
    while (!text.empty()) {
        // A CR before the LF is removed by Trim. The last line without an LF takes the rest of the
        // text and ends the loop.
        const std::size_t eol = text.find('\n');
        const std::string_view line = Trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        const std::size_t equals = line.find('=');
        // Blank lines, comment lines and lines without "=" are skipped. Only the first "=" splits
        // a line, so a value may itself contain "=".
        if (line.empty() || line.front() == ';' || line.front() == '#' || equals == std::string_view::npos)
            continue;
        const std::string_view name = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (EqualsIgnoringCase(name, "BslPasswordWord"))
            word(name, value, secrets.BslPasswordWord);
        else if (EqualsIgnoringCase(name, "BslPasswordWordHigh"))
            word(name, value, secrets.BslPasswordWordHigh);
        else if (EqualsIgnoringCase(name, "BslPasswordText"))
            entryText(name, value, secrets.BslPasswordText);
        else if (EqualsIgnoringCase(name, "BslPasswordTextHigh"))
            entryText(name, value, secrets.BslPasswordTextHigh);
        else if (EqualsIgnoringCase(name, "KeyedEntry0"))
            entryText(name, value, secrets.KeyedEntry[0]);
        else if (EqualsIgnoringCase(name, "KeyedEntry1"))
            entryText(name, value, secrets.KeyedEntry[1]);
        else if (EqualsIgnoringCase(name, "KeyedEntry2"))
            entryText(name, value, secrets.KeyedEntry[2]);
        else if (EqualsIgnoringCase(name, "F54xxDefaultWord"))
            word(name, value, secrets.F54xxDefaultWord);
        else if (EqualsIgnoringCase(name, "F54xxDefaultLastWord"))
            word(name, value, secrets.F54xxDefaultLastWord);
        else if (EqualsIgnoringCase(name, "V24HeaderKey")) {
            // It stands between "#" and "," of the closing header: a separator would shift the fields.
            if (value.find_first_of(",#\r\n") != std::string_view::npos)
                Note(problems, name);
            else
                entryText(name, value, secrets.V24HeaderKey);
        } else if (EqualsIgnoringCase(name, "XmodemAccessCode"))
            entryText(name, value, secrets.XmodemAccessCode);
    }
    return secrets;
}

// When no file is found, the defaults are returned without a report.
TLoaderSecrets LoadLoaderSecrets(const std::filesystem::path& programDirectory, std::string* problems) {
    const auto path = platform::ResolveCaseInsensitive(programDirectory, LoaderSecretsFileName);
    if (!path)
        return TLoaderSecrets{};
    std::vector<std::uint8_t> bytes;
    std::string error;
    // A read that fails within the 64 KiB limit reports the file name, not the error text, and all
    // defaults are kept.
    if (!platform::ReadWholeFile(*path, bytes, &error, 64 * 1024)) {
        Note(problems, LoaderSecretsFileName);
        return TLoaderSecrets{};
    }
    return ParseLoaderSecrets(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              problems);
}

} // namespace programmers
