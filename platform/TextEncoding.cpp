/*
 * Converts text between UTF-8 and Windows-1252, UTF-8 with a byte-order mark, and UTF-16 in either
 * byte order. DetectEncoding picks an encoding from a byte-order mark, or otherwise from whether
 * the bytes are valid UTF-8. DecodeToUtf8 and EncodeFromUtf8 then move between that encoding and
 * UTF-8 one code point at a time through NextUtf8, AppendUtf8 and AppendUtf16. Undecodable input
 * becomes U+FFFD, or '?' when writing Windows-1252, so neither direction fails.
 */
#include "platform/TextEncoding.h"

#include <algorithm>
#include <array>
#include <optional>

namespace platform {
namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;
constexpr std::array<std::uint8_t, 3> Utf8ByteOrderMark = {0xEF, 0xBB, 0xBF};

// Windows-1252 0x80-0x9F. The five bytes the code page leaves undefined map to the C1 control of
// the same value, as Windows does, so that such a byte survives a round trip.
constexpr std::array<char32_t, 32> Windows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    if (bytes.size() < prefix.size()) {
        return false;
    }
    std::size_t i = 0;
    for (std::uint8_t b : prefix) {
        if (bytes[i++] != b) {
            return false;
        }
    }
    return true;
}

// Decodes one UTF-8 sequence at pos and moves pos past it. Overlong forms, surrogates, values
// above U+10FFFF and truncated sequences give nothing and move pos by one byte.
std::optional<char32_t> NextUtf8(std::span<const std::uint8_t> bytes, std::size_t& pos) {
    // pos must be below bytes.size(); every caller checks that before calling.
    const std::uint8_t lead = bytes[pos];
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Example: C3 A9 has a lead that matches 110xxxxx, so the length is 2 and value starts at
    // 0x03; the loop gives (0x03 << 6) | 0x29 = 0xE9. Leads from 0x80 to 0xBF and from 0xF8 up
    // match no branch and are rejected below.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    if (pos + length > bytes.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = bytes[pos + i];
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return value;
}

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string DecodeWindows1252(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Each byte from 0x80 up grows to two or three UTF-8 bytes, so an eighth more is reserved for
    // a mostly ASCII text.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (std::uint8_t b : bytes) {
        if (b >= 0x80 && b <= 0x9F) {
            AppendUtf8(out, Windows1252High[b - 0x80]);
        } else {
            // Bytes below 0x80 and from 0xA0 up keep their value as the code point.
            AppendUtf8(out, b);
        }
    }
    return out;
}

std::string DecodeUtf16(std::span<const std::uint8_t> bytes, bool bigEndian) {
    auto unitAt = [&](std::size_t i) -> char32_t {
        return bigEndian ? (bytes[i] << 8) | bytes[i + 1] : bytes[i] | (bytes[i + 1] << 8);
    };
    std::string out;
    out.reserve(bytes.size());
    // The first two bytes are skipped unread, so the input must start with a byte-order mark, as
    // DetectEncoding requires before it picks a UTF-16 encoding.
    std::size_t i = 2; // after the byte-order mark
    while (i + 1 < bytes.size()) {
        const char32_t unit = unitAt(i);
        i += 2;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                const char32_t low = unitAt(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            // A high surrogate without a low one becomes U+FFFD; the unit after it is not consumed
            // and is decoded on its own in the next pass.
            AppendUtf8(out, ReplacementCharacter);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            AppendUtf8(out, ReplacementCharacter);
        } else {
            AppendUtf8(out, unit);
        }
    }
    if (i < bytes.size()) {
        AppendUtf8(out, ReplacementCharacter); // a last odd byte
    }
    return out;
}

std::optional<std::uint8_t> ToWindows1252(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return static_cast<std::uint8_t>(c);
    }
    // A linear search over the 32 entries; a C1 code point that the table maps to itself comes
    // back as the same byte, and any other C1 code point gives nothing.
    for (std::size_t i = 0; i < Windows1252High.size(); ++i) {
        if (Windows1252High[i] == c) {
            return static_cast<std::uint8_t>(0x80 + i);
        }
    }
    return std::nullopt;
}

void AppendUtf16(std::vector<std::uint8_t>& out, char32_t c, bool bigEndian) {
    auto put = [&](char32_t unit) {
        const auto high = static_cast<std::uint8_t>(unit >> 8);
        const auto low = static_cast<std::uint8_t>(unit & 0xFF);
        out.push_back(bigEndian ? high : low);
        out.push_back(bigEndian ? low : high);
    };
    if (c >= 0x10000) {
        c -= 0x10000;
        // Example: 0x1F600 minus 0x10000 is 0xF600, which gives D83D and then DE00; callers pass
        // code points up to 0x10FFFF only.
        put(0xD800 + (c >> 10));
        put(0xDC00 + (c & 0x3FF));
    } else {
        put(c);
    }
}

} // namespace

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    // Only A to Z are folded; bytes from 0x80 up must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool IsValidUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (!NextUtf8(bytes, pos)) {
            return false;
        }
    }
    return true;
}

TextEncoding DetectEncoding(std::span<const std::uint8_t> bytes) {
    // The marks are checked before the UTF-8 test. An empty or all-ASCII input has no mark and is
    // valid UTF-8, so it is reported as Utf8.
    if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) {
        return TextEncoding::Utf8Bom;
    }
    if (StartsWith(bytes, {0xFF, 0xFE})) {
        return TextEncoding::Utf16LE;
    }
    if (StartsWith(bytes, {0xFE, 0xFF})) {
        return TextEncoding::Utf16BE;
    }
    return IsValidUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::Windows1252;
}

std::string DecodeToUtf8(std::span<const std::uint8_t> bytes, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) {
            bytes = bytes.subspan(3);
        }
        [[fallthrough]];
    case TextEncoding::Utf8:
        // UTF-8 is copied unchecked, so invalid bytes pass through as they are.
        return std::string(bytes.begin(), bytes.end());
    case TextEncoding::Windows1252:
        return DecodeWindows1252(bytes);
    case TextEncoding::Utf16LE:
        return DecodeUtf16(bytes, false);
    case TextEncoding::Utf16BE:
        return DecodeUtf16(bytes, true);
    }
    // Reached only for a value that the enumeration does not name; it gives an empty string.
    return {};
}

std::vector<std::uint8_t> EncodeFromUtf8(std::string_view text, TextEncoding encoding) {
    const auto in = AsBytes(text);
    std::vector<std::uint8_t> out;
    switch (encoding) {
    case TextEncoding::Utf8Bom:
    case TextEncoding::Utf8: {
        const std::size_t bomSize = encoding == TextEncoding::Utf8Bom ? 3 : 0;
        out.resize(bomSize + in.size());
        // With bomSize 0 nothing is copied; the initializer list lives until the end of this
        // statement.
        std::copy_n(std::begin({std::uint8_t{0xEF}, std::uint8_t{0xBB}, std::uint8_t{0xBF}}), bomSize,
                    out.begin());
        std::copy(in.begin(), in.end(), out.begin() + static_cast<std::ptrdiff_t>(bomSize));
        return out;
    }
    case TextEncoding::Windows1252:
        out.reserve(in.size());
        for (std::size_t pos = 0; pos < in.size();) {
            const auto c = NextUtf8(in, pos);
            // An invalid byte gives one '?', since NextUtf8 moves on by a single byte.
            out.push_back(c ? ToWindows1252(*c).value_or('?') : '?');
        }
        return out;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE: {
        const bool bigEndian = encoding == TextEncoding::Utf16BE;
        out.reserve(in.size() * 2 + 2);
        // The mark is written first, so DecodeUtf16 can skip it when the result is read back.
        AppendUtf16(out, 0xFEFF, bigEndian);
        for (std::size_t pos = 0; pos < in.size();) {
            AppendUtf16(out, NextUtf8(in, pos).value_or(ReplacementCharacter), bigEndian);
        }
        return out;
    }
    }
    return out;
}

} // namespace platform
