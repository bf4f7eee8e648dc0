// Writes the simulator's transcript line by line; see Transcript.h for the format.
#include "sim/Transcript.h"

#include <cstdio>

namespace sim {

// Every timestamp Write puts on an entry is counted in milliseconds from start.
Transcript::Transcript(std::chrono::steady_clock::time_point start) : start_(start) {}

bool Transcript::Open(const std::string& path) {
    // With no path the file stays closed, and Write then drops every entry.
    if (path.empty()) {
        return true;
    }
    file_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    return file_.is_open();
}

void Transcript::Close() {
    if (file_.is_open()) {
        file_.flush();
        file_.close();
    }
}

// "A\r\n" becomes "A\x0D\x0A". The backslash is doubled so that Unescape can tell a real backslash
// followed by "x41" from an escaped byte.
std::string Transcript::Escape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Reverses Escape and also accepts lower-case hex digits; a backslash followed by neither form is
// copied as it stands.
std::string Transcript::Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                   HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

void Transcript::Event(std::string_view text) {
    std::string line;
    for (char c : text) {
        // Replacing CR and LF with spaces keeps each event on a single transcript line, so the
        // file can still be read one entry per line.
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    Write("EV", line);
}

void Transcript::Write(std::string_view tag, const std::string& text) {
    if (!file_.is_open()) {
        return;
    }
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    file_ << ms.count() << ' ' << tag << ' ' << text << '\n';
    // Flushing after every entry lets a test read the transcript while the simulator is still
    // running, or after it has been killed.
    file_.flush();
}

} // namespace sim
