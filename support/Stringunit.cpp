/*
 * Provides 1-based string edits done in place on NUL-terminated buffers, a four-character hex
 * reader, and byte-per-unit conversion between 8-bit and UTF-16 text. Positions outside a string's
 * range make the edits do nothing, without writing. The two converters share nothing but each
 * writes into its own file-level buffer. They stop at 999 units and always add a terminating zero.
 */
#include "support/Stringunit.h"

#include <cctype>
#include <cstring>

namespace {
constexpr int HexFieldWidth = 4;

char16_t wideBuffer[StringBufferSize];
char ansiBuffer[StringBufferSize];

// Example: '7' gives 7; 'A' and 'a' both give 65 - 55 = 10; 'F' gives 15.
int HexDigitValue(char digit) {
    if (digit < ':')
        return digit - '0';
    return std::toupper(static_cast<unsigned char>(digit)) - 55;
}
} // namespace

void StrInsert(const char* insertion, char* buffer, int position) {
    if (insertion == nullptr || buffer == nullptr)
        return;
    std::size_t length = std::strlen(buffer);
    if (position < 1 || static_cast<std::size_t>(position) > length + 1)
        return;
    std::size_t n = std::strlen(insertion);
    std::size_t at = static_cast<std::size_t>(position - 1);
    // The tail, including its NUL, moves n places right before the insertion is copied in; memmove
    // is needed because the two ranges overlap.
    std::memmove(buffer + at + n, buffer + at, length - at + 1);
    std::memcpy(buffer + at, insertion, n);
}

void StrDelete(char* buffer, unsigned position, unsigned char count) {
    if (buffer == nullptr || position == 0)
        return;
    std::size_t length = std::strlen(buffer);
    // Example: "abcdef" with position 2 and count 3 gives from = 4, and moving "ef" with its NUL
    // to index 1 leaves "aef".
    std::size_t from = static_cast<std::size_t>(position - 1) + count;
    if (from > length)
        return;
    std::memmove(buffer + position - 1, buffer + from, length - from + 1);
}

int StrPosFrom(const char* text, const char* pattern, unsigned start) {
    if (text == nullptr || pattern == nullptr || *text == '\0' || *pattern == '\0')
        return 0;
    // Starts 0 and 1 both map to offset 0. A start of length + 1 searches only the final NUL and
    // so finds nothing.
    std::size_t from = start > 1 ? start - 1 : 0;
    if (from > std::strlen(text))
        return 0;
    const char* found = std::strstr(text + from, pattern);
    return found != nullptr ? static_cast<int>(found - text) + 1 : 0;
}

int HexToWord(const char* digits) {
    if (digits == nullptr)
        return 0;
    int value = 0;
    // Reads at most four characters and stops at a NUL: "1A" gives 1*16 + 10 = 26, and "12345"
    // reads only "1234", which is 4660.
    for (int i = 0; i < HexFieldWidth && digits[i] != '\0'; ++i)
        value = value * 16 + HexDigitValue(digits[i]);
    return value;
}

const char16_t* AnsiToWide(const char* text) {
    int i = 0;
    if (text != nullptr) {
        // The loop stops at index 999 so the terminator still fits. A null input gives an empty
        // string.
        for (; i < StringBufferSize - 1 && text[i] != '\0'; ++i)
            wideBuffer[i] = static_cast<unsigned char>(text[i]);
    }
    wideBuffer[i] = 0;
    return wideBuffer;
}

const char* WideToAnsi(const char16_t* text) {
    int i = 0;
    if (text != nullptr) {
        for (; i < StringBufferSize - 1 && text[i] != 0; ++i)
            ansiBuffer[i] = static_cast<char>(text[i] & 0xFF);
    }
    ansiBuffer[i] = 0;
    return ansiBuffer;
}
