/*
 * Checks text-encoding detection and conversion, mostly through LineList. Five fixture files hold
 * the same text in different encodings. Loading each must detect its encoding and line break and
 * yield identical UTF-8 lines, and saving must reproduce the file byte for byte, also after a
 * value changes. Separate tests cover the default for new files, which byte sequences count as
 * UTF-8, the Windows-1252 range 0x80-0x9F, and UTF-16 surrogate pairs and damaged input.
 */
#include "platform/TextEncoding.h"
#include "platform/LineList.h"
#include "tests/platform_text/TestFiles.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// TEST_FIXTURES_DIR must be defined when the tests are built.
const std::filesystem::path Fixtures = std::filesystem::path(TEST_FIXTURES_DIR) / "texts";

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

struct FixtureCase {
    const char* File;
    TextEncoding Encoding;
    const char* LineBreak;
};

// Only the plain UTF-8 fixture uses LF and the others use CR LF, so a save that forced one line
// break would fail the byte comparison.
const FixtureCase UmlautFiles[] = {
    {"umlauts_cp1252.ini", TextEncoding::Windows1252, "\r\n"},
    {"umlauts_utf8.ini", TextEncoding::Utf8, "\n"},
    {"umlauts_utf8bom.ini", TextEncoding::Utf8Bom, "\r\n"},
    {"umlauts_utf16le.ini", TextEncoding::Utf16LE, "\r\n"},
    {"umlauts_utf16be.ini", TextEncoding::Utf16BE, "\r\n"},
};

} // namespace

TEST(TextEncoding, EveryEncodingOfTheSameFileGivesTheSameUtf8Lines) {
    const std::vector<std::string> expected = {
        "[Geräte]",
        "Name=Gerät Größe",
        "Text=Übertragungsfehler",
        "Preis=€ „Zitat“ ‰",
    };
    for (const auto& c : UmlautFiles) {
        SCOPED_TRACE(c.File);
        LineList list;
        ASSERT_TRUE(list.LoadFromFile(Fixtures / c.File)) << list.LastError();
        EXPECT_EQ(list.Encoding(), c.Encoding);
        EXPECT_EQ(list.LineBreak(), c.LineBreak);
        EXPECT_EQ(list.Lines, expected);
    }
}

TEST(TextEncoding, FileIsWrittenBackInTheEncodingAndLineBreakItWasReadIn) {
    TempDir dir;
    for (const auto& c : UmlautFiles) {
        SCOPED_TRACE(c.File);
        LineList list;
        ASSERT_TRUE(list.LoadFromFile(Fixtures / c.File));
        ASSERT_TRUE(list.SaveToFile(dir / c.File)) << list.LastError();
        // Loading and then saving unchanged must give the fixture's exact bytes, byte-order mark
        // and line breaks included.
        EXPECT_EQ(FileBytes(dir / c.File), FileBytes(Fixtures / c.File));

        // A changed umlaut value is stored in the file's own encoding too.
        list.SetValue("Name", "Öl");
        ASSERT_TRUE(list.SaveToFile(dir / c.File));
        LineList reread;
        ASSERT_TRUE(reread.LoadFromFile(dir / c.File));
        EXPECT_EQ(reread.Encoding(), c.Encoding);
        // The reread shows the new value was stored in the file's own encoding, not in the UTF-8
        // held in memory.
        EXPECT_EQ(reread.Value("Name"), "Öl");
    }
}

TEST(TextEncoding, NewFileIsUtf8WithByteOrderMarkAndCrLf) {
    TempDir dir;
    LineList list;
    list.Lines = {"[OkBitBtn]=", "Größe"};
    ASSERT_TRUE(list.SaveToFile(dir / "new.lng"));
    // With no file loaded, SaveToFile writes a UTF-8 byte-order mark and ends every line, the last
    // included, with CR LF. The literal is split because a hex escape takes every following hex
    // digit, so "\x9Fe" would read as one escape.
    EXPECT_EQ(FileBytes(dir / "new.lng"), Bytes("\xEF\xBB\xBF[OkBitBtn]=\r\nGr\xC3\xB6\xC3\x9F"
                                                "e\r\n"));
}

TEST(TextEncoding, DetectionTakesOnlyWellFormedUtf8AsUtf8) {
    struct Case {
        const char* What;
        std::string Bytes;
        TextEncoding Expected;
    };
    // Anything that is not well-formed UTF-8 falls back to Windows-1252: overlong forms, encoded
    // surrogates, a sequence cut off at the end and values above U+10FFFF. A byte-order mark
    // decides before any of these checks. The UTF-16 strings are built with length 4 to keep their
    // NUL bytes.
    const Case cases[] = {
        {"plain ASCII", "Baud=3,5\r\n", TextEncoding::Utf8},
        {"empty file", "", TextEncoding::Utf8},
        {"UTF-8 umlaut", "Ger\xC3\xA4t", TextEncoding::Utf8},
        {"four-byte UTF-8", "\xF0\x9D\x84\x9E", TextEncoding::Utf8},
        {"Windows-1252 umlaut", "Ger\xE4t", TextEncoding::Windows1252},
        {"overlong slash", "\xC0\xAF", TextEncoding::Windows1252},
        {"UTF-8 encoded surrogate", "\xED\xA0\x80", TextEncoding::Windows1252},
        {"truncated sequence at the end", "Preis \xE2\x82", TextEncoding::Windows1252},
        {"above U+10FFFF", "\xF4\x90\x80\x80", TextEncoding::Windows1252},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBFx", TextEncoding::Utf8Bom},
        {"UTF-16 LE byte-order mark", std::string("\xFF\xFEx\0", 4), TextEncoding::Utf16LE},
        {"UTF-16 BE byte-order mark", std::string("\xFE\xFF\0x", 4), TextEncoding::Utf16BE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetectEncoding(Bytes(c.Bytes)), c.Expected) << c.What;
    }
}

TEST(TextEncoding, Windows1252ControlRangeMapsToItsPrintableCharacters) {
    // 0x80-0x9F are printable in Windows-1252, not C1 controls as in Latin-1.
    const std::vector<std::uint8_t> high = {0x80, 0x84, 0x8A, 0x93, 0x94, 0x96, 0x99, 0x9F};
    EXPECT_EQ(DecodeToUtf8(high, TextEncoding::Windows1252), "€„Š“”–™Ÿ");
    EXPECT_EQ(EncodeFromUtf8("€„Š“”–™Ÿ", TextEncoding::Windows1252), high);
    // Undefined bytes survive a round trip; characters outside the code page become '?'.
    const std::vector<std::uint8_t> undefined = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
    // The five bytes have no character in Windows-1252, yet decoding and encoding again must give
    // the same bytes back.
    EXPECT_EQ(EncodeFromUtf8(DecodeToUtf8(undefined, TextEncoding::Windows1252), TextEncoding::Windows1252),
              undefined);
    // The first two characters are outside the code page and become '?', while ä is in it and
    // encodes as one byte.
    EXPECT_EQ(EncodeFromUtf8("Ω≈ä", TextEncoding::Windows1252), Bytes("??\xE4"));
}

TEST(TextEncoding, Utf16CarriesCharactersOutsideTheBasicPlane) {
    const std::string clef = "Note \xF0\x9D\x84\x9E";
    for (auto encoding : {TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        const auto bytes = EncodeFromUtf8(clef, encoding);
        // 16 bytes: 2 for the byte-order mark, 2 for each of the 5 characters of "Note " and 4 for
        // the clef as a surrogate pair.
        EXPECT_EQ(bytes.size(), 2u + 2u * 5u + 4u);
        EXPECT_EQ(DecodeToUtf8(bytes, encoding), clef);
    }
    // An unpaired surrogate and a dangling odd byte become replacement characters.
    const std::vector<std::uint8_t> broken = {0xFF, 0xFE, 0x00, 0xD8, 'A', 0x00, 'B'};
    // After the byte-order mark, 0xD800 is a high surrogate followed by 'A' instead of a low one,
    // giving U+FFFD and then A. The lone trailing 'B' byte cannot form a code unit and gives a
    // second U+FFFD. The literal is split because 'A' is a hex digit.
    EXPECT_EQ(DecodeToUtf8(broken, TextEncoding::Utf16LE), "\xEF\xBF\xBD"
                                                           "A\xEF\xBF\xBD");
}
