// Text encodings of the configuration and language files.
//
// The instruments' configuration files (Update.ini, ProgDevice.ini) and language files were
// written on Windows in the ANSI code page (Windows-1252), or with a Unicode byte-order mark.
// Inside the suite every text is UTF-8. These functions recognise a file's encoding, turn its bytes
// into UTF-8 and back, so that a file edited on either system keeps its umlauts and is written
// back in the encoding it came in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class TextEncoding {
    Utf8,        // valid UTF-8 without a byte-order mark (plain ASCII reads as this)
    Utf8Bom,     // UTF-8 starting with EF BB BF
    Windows1252, // the Windows ANSI code page of western Europe
    Utf16LE,     // starting with FF FE
    Utf16BE,     // starting with FE FF
};

// The encoding a new file is written in.
inline constexpr TextEncoding NewFileEncoding = TextEncoding::Utf8Bom;

bool IsValidUtf8(std::span<const std::uint8_t> bytes);

// Byte-order mark first; without one, valid UTF-8 is UTF-8 and anything else Windows-1252.
TextEncoding DetectEncoding(std::span<const std::uint8_t> bytes);

// The text of a file's bytes as UTF-8, byte-order mark removed. Malformed UTF-16 (an odd byte,
// an unpaired surrogate) becomes U+FFFD.
std::string DecodeToUtf8(std::span<const std::uint8_t> bytes, TextEncoding encoding);

// The bytes of a UTF-8 text in the given encoding, with the byte-order mark where the encoding
// has one. Characters that Windows-1252 cannot hold are written as '?'.
std::vector<std::uint8_t> EncodeFromUtf8(std::string_view text, TextEncoding encoding);

// True when a and b are equal ignoring the case of ASCII letters. Names in the configuration files
// and firmware file names are ASCII; other characters compare exactly.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

} // namespace platform
