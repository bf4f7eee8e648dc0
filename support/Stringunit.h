// Helpers on NUL-terminated 8-bit strings.
//
// They serve the placeholder substitution in message texts (StrInsert, StrDelete), the parsing of
// instrument replies and file names (StrPosFrom), a hexadecimal field of a reply (HexToWord), and
// the conversion between the program's 8-bit texts and 16-bit text for boxes and configuration
// values (AnsiToWide, WideToAnsi). Positions are 1-based. The two converters return static buffers
// of 1000 units that the next call of the same helper overwrites; longer inputs are cut to 999
// characters. For the GUI thread only.
#pragma once

#include <cstdint>

inline constexpr int StringBufferSize = 1000;

// Inserts insertion before the character at position (1 = at the front, length + 1 = at the end).
// buffer must have room for the longer text. A position outside 1..length + 1 changes nothing.
void StrInsert(const char* insertion, char* buffer, int position);

// Removes count characters starting at position. A range reaching past the end, or position 0,
// deletes nothing.
void StrDelete(char* buffer, unsigned position, unsigned char count);

// 1-based position of the first occurrence of pattern at or after position start (0 and 1 both
// mean from the beginning); 0 when there is none, when text or pattern is null or empty, or when
// start lies beyond the end of text.
int StrPosFrom(const char* text, const char* pattern, unsigned start);

// Value of the first four characters as hexadecimal digits, aligned to the right ("1A" gives 26).
// Digits are not validated: a character below ':' counts as its code minus '0', any other as its
// upper-case code minus 55.
int HexToWord(const char* digits);

// Each byte becomes the UTF-16 unit of the same value (0xF6 gives U+00F6).
const char16_t* AnsiToWide(const char* text);
// Each UTF-16 unit is cut to its low byte.
const char* WideToAnsi(const char16_t* text);
