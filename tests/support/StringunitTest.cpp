/*
 * Checks the character-string helpers against tables of cases. Positions are counted from 1, and a
 * result of 0 means nothing was found. Out-of-range positions leave the text as it was. Null or
 * empty inputs give an empty result or 0. The last tests cover the byte-to-UTF-16 conversions in
 * both directions and how they cut long input.
 */
#include "support/Stringunit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Position 1 inserts before the first character, and length + 1 appends. Position 0 or anything
// past length + 1 changes nothing, as "xyz" with 0 and 5 shows.
struct InsertCase {
    const char* insertion;
    const char* text;
    int position;
    const char* expected;
};

class StrInsertCases : public ::testing::TestWithParam<InsertCase> {};

TEST_P(StrInsertCases, InsertBeforeThePosition) {
    const InsertCase c = GetParam();
    // The zeroed 64-byte buffer leaves room for the inserted text and its terminator.
    char buffer[64] = {};
    std::strcpy(buffer, c.text);
    StrInsert(c.insertion, buffer, c.position);
    EXPECT_STREQ(buffer, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Stringunit, StrInsertCases,
                         ::testing::Values(InsertCase{"COM3", "xNAMEy", 2, "xCOM3NAMEy"},
                                           InsertCase{"ab", "xyz", 1, "abxyz"},
                                           InsertCase{"ab", "xyz", 4, "xyzab"}, InsertCase{"ab", "", 1, "ab"},
                                           InsertCase{"", "xyz", 2, "xyz"}, InsertCase{"ab", "xyz", 0, "xyz"},
                                           InsertCase{"ab", "xyz", 5, "xyz"}));

struct DeleteCase {
    const char* text;
    unsigned position;
    // Deleting 2 from position 2 of "abc" leaves "a". A count of 3 would run past the end and
    // leaves the text unchanged, as do a count of 0, position 0 and a position past the end.
    unsigned char count;
    const char* expected;
};

class StrDeleteCases : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(StrDeleteCases, RemoveCharactersFromThePosition) {
    const DeleteCase c = GetParam();
    char buffer[64] = {};
    std::strcpy(buffer, c.text);
    StrDelete(buffer, c.position, c.count);
    EXPECT_STREQ(buffer, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Stringunit, StrDeleteCases,
                         ::testing::Values(DeleteCase{"xCOM3NAMEy", 2, 4, "xNAMEy"},
                                           DeleteCase{"abc", 1, 1, "bc"}, DeleteCase{"abc", 2, 2, "a"},
                                           DeleteCase{"abc", 2, 3, "abc"}, DeleteCase{"abc", 2, 0, "abc"},
                                           DeleteCase{"abc", 0, 1, "abc"}, DeleteCase{"abc", 9, 1, "abc"}));

struct PosCase {
    const char* text;
    const char* pattern;
    unsigned start;
    // Start 0 and start 1 both search from the first character: "#" is found at 7 in
    // "I.2003#0815". From 8 on, it is not found, which gives 0. "A.1;A.2" from 2 finds the second
    // "A." at 5.
    int expected;
};

class StrPosFromCases : public ::testing::TestWithParam<PosCase> {};

TEST_P(StrPosFromCases, FindTheFirstOccurrenceFromStart) {
    const PosCase c = GetParam();
    EXPECT_EQ(StrPosFrom(c.text, c.pattern, c.start), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stringunit, StrPosFromCases,
    ::testing::Values(PosCase{"I.2003#0815", "#", 0, 7}, PosCase{"I.2003#0815", "#", 1, 7},
                      PosCase{"I.2003#0815", "#", 7, 7}, PosCase{"I.2003#0815", "#", 8, 0},
                      PosCase{"A.1;A.2", "A.", 2, 5}, PosCase{"abc", "c", 4, 0}, PosCase{"abc", "c", 40, 0},
                      PosCase{"abc", "", 1, 0}, PosCase{"", "a", 1, 0}, PosCase{nullptr, "a", 1, 0},
                      PosCase{"abc", nullptr, 1, 0}, PosCase{"abc", "abcd", 1, 0}));

struct HexCase {
    const char* digits;
    // Reads no more than four hex digits in either case, so "12345" gives 0x1234. An empty string
    // or null gives 0.
    int expected;
};

class HexToWordCases : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexToWordCases, ReadUpToFourDigits) {
    const HexCase c = GetParam();
    EXPECT_EQ(HexToWord(c.digits), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Stringunit, HexToWordCases,
                         ::testing::Values(HexCase{"FFFF", 65535}, HexCase{"ff", 255}, HexCase{"0", 0},
                                           HexCase{"1A", 26}, HexCase{"a0B", 0xA0B}, HexCase{"12345", 0x1234},
                                           HexCase{"", 0}, HexCase{nullptr, 0}));

TEST(Stringunit, AnsiToWideKeepsEveryByteValue) {
    // Each byte becomes the code unit of the same value, for example 0xF6 to U+00F6 and 0x80 to
    // U+0080. The literal is split so that the "e" is not read as part of the \xDF escape.
    const char16_t* wide = AnsiToWide("Gr\xF6\xDF"
                                      "e \xA7\x80");
    EXPECT_EQ(std::u16string(wide), u"Gr\u00F6\u00DFe \u00A7\u0080");
    EXPECT_EQ(std::u16string(AnsiToWide(nullptr)), u"");
}

TEST(Stringunit, WideToAnsiKeepsTheLowByte) {
    // Each character is reduced to its low byte: U+20AC becomes 0xAC.
    EXPECT_STREQ(WideToAnsi(u"Gr\u00F6\u00DFe"), "Gr\xF6\xDF"
                                                 "e");
    EXPECT_STREQ(WideToAnsi(u"\u20AC1"), "\xAC"
                                         "1");
    EXPECT_STREQ(WideToAnsi(nullptr), "");
}

// Both conversions stop at 999 characters, whatever the input length.
TEST(Stringunit, ConvertersCutLongInputsToTheirBuffers) {
    std::string longText(1500, 'x');
    EXPECT_EQ(std::u16string(AnsiToWide(longText.c_str())).size(), 999u);
    std::u16string longWide(1500, u'y');
    EXPECT_EQ(std::string(WideToAnsi(longWide.c_str())), std::string(999, 'y'));
}

} // namespace
