/*
 * Holds a text file as a vector of lines and gives name=value access to them. Loading reads the
 * whole file, detects its encoding, decodes it to UTF-8 and splits it into lines. Saving joins the
 * lines with the remembered line break and encodes them back with the remembered encoding. Both
 * resolve the path case-insensitively first and leave the reason for a failure in lastError_.
 */
#include "platform/LineList.h"

#include "platform/FileLookup.h"

namespace platform {

bool LineList::LoadFromFile(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes;
    // On failure, Lines, the encoding and the line break all stay as they were.
    if (!ReadWholeFile(ResolveExistingPath(path), bytes, &lastError_)) {
        return false;
    }
    encoding_ = DetectEncoding(bytes);
    SetText(DecodeToUtf8(bytes, encoding_));
    return true;
}

bool LineList::SaveToFile(const std::filesystem::path& path) {
    return WriteWholeFile(ResolveExistingPath(path), EncodeFromUtf8(Text(), encoding_), &lastError_);
}

void LineList::SetText(std::string_view text) {
    Lines.clear();
    // Only the first line break decides the break used when saving; a text without one keeps the
    // previous break.
    const auto firstBreak = text.find('\n');
    if (firstBreak != std::string_view::npos) {
        lineBreak_ = firstBreak > 0 && text[firstBreak - 1] == '\r' ? "\r\n" : "\n";
    }
    std::size_t start = 0;
    // A final newline adds no empty line: "a\r\nb\r\n" gives "a" and "b", and Text writes them
    // back as "a\r\nb\r\n".
    while (start < text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // Only a '\r' before a '\n' is stripped; a last line without a newline keeps a trailing
        // '\r'.
        if (!last && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        Lines.emplace_back(line);
        start = end + 1;
    }
}

std::string LineList::Text() const {
    std::string text;
    for (const auto& line : Lines) {
        text += line;
        text += lineBreak_;
    }
    return text;
}

int LineList::IndexOfName(std::string_view name) const {
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        // The name is the text before the first '=', so in "a=b=c" the name is "a"; lines without
        // '=' never match.
        const auto equals = Lines[i].find('=');
        if (equals != std::string::npos &&
            EqualsIgnoreAsciiCase(std::string_view(Lines[i]).substr(0, equals), name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string LineList::Value(std::string_view name) const {
    const int index = IndexOfName(name);
    return index < 0 ? std::string() : ValueFromIndex(static_cast<std::size_t>(index));
}

void LineList::SetValue(std::string_view name, std::string_view value) {
    std::string line = std::string(name) + "=" + std::string(value);
    const int index = IndexOfName(name);
    if (index < 0) {
        Lines.push_back(std::move(line));
    } else {
        // Only the first matching line is replaced, and it takes the casing of name as given.
        Lines[static_cast<std::size_t>(index)] = std::move(line);
    }
}

std::string LineList::Name(std::size_t i) const {
    const auto equals = i < Lines.size() ? Lines[i].find('=') : std::string::npos;
    return equals == std::string::npos ? std::string() : Lines[i].substr(0, equals);
}

std::string LineList::ValueFromIndex(std::size_t i) const {
    const auto equals = i < Lines.size() ? Lines[i].find('=') : std::string::npos;
    return equals == std::string::npos ? std::string() : Lines[i].substr(equals + 1);
}

} // namespace platform
