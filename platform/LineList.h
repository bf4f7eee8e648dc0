// A text file held as a list of lines, with name=value look-up.
//
// Update.ini, ProgDevice.ini and the language files are read and written whole as lists of lines.
// A line "name=value" is looked up by its name: the first line whose name (the text before its
// first "=") equals the wanted name, compared without regard to ASCII case; a missing name reads
// as an empty value. Lines are split at CR LF or LF. The list remembers the file's encoding and
// line break so that saving writes the file back the way it was read; a list that was never
// loaded is saved as UTF-8 with a byte-order mark and CR LF line breaks, the form Windows tools
// expect. Every line is written with a line break after it.
#pragma once

#include "platform/TextEncoding.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class LineList {
public:
    std::vector<std::string> Lines;

    // Replaces the lines with those of the file. false (lines unchanged) when the file cannot be
    // read; LastError() says why.
    bool LoadFromFile(const std::filesystem::path& path);
    // Writes the lines to the file, creating or overwriting it. false when that failed.
    bool SaveToFile(const std::filesystem::path& path);

    // The lines of a UTF-8 text / all lines joined, each followed by the list's line break.
    void SetText(std::string_view text);
    std::string Text() const;

    // Index of the first line whose name matches (ASCII case ignored), or -1.
    int IndexOfName(std::string_view name) const;
    // The value of the first line whose name matches; empty when there is none.
    std::string Value(std::string_view name) const;
    // Replaces the value of the first matching line, or appends "name=value".
    void SetValue(std::string_view name, std::string_view value);

    // The text before the first "=" of line i and the text after it; both empty when the line has
    // no "=" or there is no line i.
    std::string Name(std::size_t i) const;
    std::string ValueFromIndex(std::size_t i) const;

    TextEncoding Encoding() const { return encoding_; }
    void SetEncoding(TextEncoding encoding) { encoding_ = encoding; }
    const std::string& LineBreak() const { return lineBreak_; }
    void SetLineBreak(std::string lineBreak) { lineBreak_ = std::move(lineBreak); }

    const std::string& LastError() const { return lastError_; }

private:
    TextEncoding encoding_ = NewFileEncoding;
    std::string lineBreak_ = "\r\n";
    std::string lastError_;
};

} // namespace platform
