// The stand-ins of the updater library and its test double get file names as UTF-16 (the
// library's wide strings); they need them as UTF-8 paths. Characters of the basic plane only, as
// file names of firmware bundles hold.
#pragma once

#include <string>
#include <string_view>

namespace sim {

inline std::string Utf8FromUtf16(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace sim
