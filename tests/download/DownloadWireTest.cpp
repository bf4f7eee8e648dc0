// The texts of the V24 download and the file download: padding and lengths, line and chunk
// formats, the closing header, the CRC-8 adjustment inside a chunk header, the DOS stamp and the
// instruments' clock.
#include "programmers/Checksums.h"
#include "programmers/CommandDialogue.h"
#include "programmers/FileDownloadWire.h"
#include "programmers/InstrumentClock.h"
#include "programmers/V24DownloadWire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace programmers;

namespace {

// Fills only the six calendar fields of a zeroed std::tm, taking a 1-based month and a full year
// as the tests write them. tm_isdst stays 0.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Sizes of the units a position walk cuts the bytes into.
template <typename Cut> std::vector<std::size_t> UnitSizes(std::span<const std::uint8_t> bytes, Cut cut) {
    std::vector<std::size_t> sizes;
    // cut must return a non-empty span at every position before the end, or the position never
    // advances.
    for (std::size_t position = 0; position < bytes.size();) {
        const std::size_t size = cut(bytes, position).size();
        sizes.push_back(size);
        position += size;
    }
    return sizes;
}

TEST(V24DownloadWire, PaddingMakesTheLengthPlusTrailerAMultipleOf128) {
    struct Case {
        std::size_t file, padding, length;
    };
    // The cases fit a six-byte trailer: 250 + 128 + 6 = 384 = 3 × 128, and 1000 + 18 + 6 = 1024. A
    // 122-byte file would need no padding, yet it gets a full 128, so the padding is never zero.
    for (const Case& c : {Case{250, 128, 378}, Case{1, 121, 122}, Case{121, 1, 122}, Case{122, 128, 250},
                          Case{128, 122, 250}, Case{1000, 18, 1018}}) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(V24PaddingBytes(c.file), c.padding);
        const std::vector<std::uint8_t> file(c.file, 0x5A);
        const std::vector<std::uint8_t> image = V24Image(file);
        ASSERT_EQ(image.size(), c.length);
        // The file bytes are 0x5A, so the 0xFF padding after them can be told apart.
        EXPECT_TRUE(std::all_of(image.begin() + static_cast<std::ptrdiff_t>(c.file), image.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
    }
}

TEST(V24DownloadWire, A250ByteFileGoesAsLinesOf128128And122) {
    const std::vector<std::uint8_t> image = V24Image(std::vector<std::uint8_t>(250, 1));
    // The 378-byte image of a 250-byte file splits into two full 128-byte lines and a last line of
    // 122.
    EXPECT_EQ(UnitSizes(image, V24LineAt), (std::vector<std::size_t>{128, 128, 122}));
}

TEST(V24DownloadWire, LargestFileFillsTheBufferWithOneBytePadding) {
    const std::size_t largest = V24LargestFile();
    // The largest file needs just one padding byte, and one more file byte pushes the padded image
    // past V24ImageCapacity.
    EXPECT_EQ(V24PaddingBytes(largest), 1u);
    EXPECT_LE(largest + 1, V24ImageCapacity);
    EXPECT_GT(largest + 1 + V24PaddingBytes(largest + 1), V24ImageCapacity);
}

TEST(V24DownloadWire, DataLineCarriesCountCrcAndUpperCaseHex) {
    const std::string digits = "123456789";
    const std::string line = V24DataLine({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()});
    // CRC-16/XMODEM of "123456789" is 0x31C3 = 12739.
    EXPECT_EQ(line, "A.1261#9,12739,313233343536373839\r\n");
    EXPECT_EQ(V24DataLineLogText(line), "A.1261#9,12739,");
    const std::vector<std::uint8_t> bytes{0x00, 0xAB, 0xF0};
    // The byte count and the CRC are written in decimal, and the data as two upper-case hex digits
    // per byte.
    EXPECT_EQ(V24DataLine(bytes), "A.1261#3," + std::to_string(Crc16Xmodem(bytes)) + ",00ABF0\r\n");
}

TEST(V24DownloadWire, CommandsAnnouncementAndClosingHeader) {
    EXPECT_EQ(V24BaudCommand(7), "A.1301#7\r\n");
    EXPECT_EQ(V24BaudCommand(3), "A.1301#3\r\n");
    // The announcement quotes the padded image length (378), not the file length.
    EXPECT_EQ(V24Announcement(378, "DL V2.10"), "A.1260#Will receive\r\rprogdata: \r\rof!378 bytes,DL V2.10\r\n");
    // The loader text is kept to 15 characters.
    EXPECT_EQ(V24Announcement(122, "0123456789ABCDEFGH"),
              "A.1260#Will receive\r\rprogdata: \r\rof!122 bytes,0123456789ABCDE\r\n");
    EXPECT_EQ(V24ClosingHeader("RB39", 378, 4660, 86400), "A.1262#RB39,378,4660,86400\r\n");
    // The log text of the closing header leaves out its first field.
    EXPECT_EQ(V24ClosingHeaderLogText(378, 4660, 86400).find("RB39"), std::string::npos);
}

TEST(InstrumentClock, SecondsAndDaysOfFixedDates) {
    // One second after midnight of 2002-12-31 counts as 1, so that midnight is the zero point.
    // Earlier dates, such as in 2001, give 0.
    EXPECT_EQ(SecondsSince2002(LocalTime(2002, 12, 31, 0, 0, 1)), 1);
    EXPECT_EQ(SecondsSince2002(LocalTime(2003, 1, 1, 0, 0, 0)), 86400);
    // 2004-03-01 lies 1 day (31 December 2002) + 365 (2003) + 31 (January) + 29 (leap February)
    // days after the zero point.
    EXPECT_EQ(SecondsSince2002(LocalTime(2004, 3, 1, 0, 0, 0)), 86400 * (1 + 365 + 31 + 29));
    EXPECT_EQ(SecondsSince2002(LocalTime(2001, 1, 1, 0, 0, 0)), 0);
    // Noon of 1899-12-31 is day 1.5, so day 0 starts at midnight of 1899-12-30, and the fraction
    // carries the time of day.
    EXPECT_DOUBLE_EQ(DaysSince1899(LocalTime(1899, 12, 31, 12, 0, 0)), 1.5);
}

TEST(FileDownloadWire, ChunksOf2000AndTheRest) {
    EXPECT_EQ(UnitSizes(std::vector<std::uint8_t>(4000), FileChunkAt), (std::vector<std::size_t>{2000, 2000}));
    // The data is cut into 2000-byte chunks, so a 4001-byte file ends with a one-byte chunk.
    EXPECT_EQ(UnitSizes(std::vector<std::uint8_t>(4001), FileChunkAt),
              (std::vector<std::size_t>{2000, 2000, 1}));
    EXPECT_EQ(UnitSizes(std::vector<std::uint8_t>(1999), FileChunkAt), (std::vector<std::size_t>{1999}));
}

TEST(FileDownloadWire, ChunkHeaderCarriesTheAdjustedCheck) {
    // The byte whose plain CRC-8 is '#' (0x23): its chunk carries '$' (0x24).
    std::uint8_t hash = 0;
    // Tries all 256 single bytes for one whose CRC-8 is '#'. If several match, the last one wins.
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t one[] = {static_cast<std::uint8_t>(b)};
        if (Crc8Poly1D(one) == 0x23)
            hash = static_cast<std::uint8_t>(b);
    }
    const std::uint8_t one[] = {hash};
    ASSERT_EQ(Crc8Poly1D(one), 0x23);
    // A chunk is "D.", the data length, a comma, the check byte, '#', then the data. Here the
    // plain check would equal '#', so '$' is sent instead.
    EXPECT_EQ(Text(FileChunk(one)), std::string("D.1,$#") + static_cast<char>(hash));
    const std::string digits = "123456789";
    EXPECT_EQ(Text(FileChunk({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()})),
              "D.9,\xB4#123456789");
}

TEST(FileDownloadWire, HeaderChoiceByLoaderVersionKeptInThousandths) {
    struct Case {
        std::uint8_t oldHeaderFlag;
        std::int32_t loaderVersion;
        bool old;
    };
    // Versions are kept in thousandths, so 106 and 1059 still take the old header and 1060 is the
    // first that does not. A flag of 1 forces the old header at any version.
    for (const Case& c : {Case{0, 0, true}, Case{0, 106, true}, Case{0, 1050, true}, Case{0, 1059, true},
                          Case{0, 1060, false}, Case{0, 2000, false}, Case{1, 1060, true}}) {
        SCOPED_TRACE(c.loaderVersion);
        EXPECT_EQ(UsesOldHeader(c.oldHeaderFlag, c.loaderVersion), c.old);
    }
    // true selects command 1201 and false selects 1205. The name, stamp and length follow, with
    // the numbers in decimal.
    EXPECT_EQ(FileAnnouncement(true, "APP.EXE", 1488022959, 4001), "A.1201#APP.EXE,1488022959,4001\r\n");
    // NoDosStamp is written as 4294967295, with all 32 bits set.
    EXPECT_EQ(FileAnnouncement(false, "APP.EXE", NoDosStamp, 1), "A.1205#APP.EXE,4294967295,1\r\n");
    EXPECT_EQ(FileRateCommand(38400), "A.1300#38400\r\n");
}

TEST(FileDownloadWire, DosStampOfFixedDates) {
    // Date in the high word, time in the low word; seconds in steps of two.
    EXPECT_EQ(DosDateTime(LocalTime(2024, 5, 17, 13, 45, 30)), 0x58B16DAFu);
    EXPECT_EQ(DosDateTime(LocalTime(2024, 5, 17, 13, 45, 31)), 0x58B16DAFu);
    // Year 0 of the stamp is 1980, and month and day start at 1.
    EXPECT_EQ(DosDateTime(LocalTime(1980, 1, 1, 0, 0, 0)), 0x00210000u);
    EXPECT_EQ(DosDateTime(LocalTime(2107, 12, 31, 23, 59, 58)), 0xFF9FBF7Du);
    // Dates before 1980 or after 2107 do not fit the seven-bit year, so they give NoDosStamp.
    EXPECT_EQ(DosDateTime(LocalTime(1979, 12, 31, 23, 59, 59)), NoDosStamp);
    EXPECT_EQ(DosDateTime(LocalTime(2108, 1, 1, 0, 0, 0)), NoDosStamp);
}

TEST(CommandDialogue, OnlyTheNumberTwoAsksForAResend) {
    // Blanks around the number and leading zeros are allowed. Any other text, any other number and
    // an empty reply do not ask for a resend.
    for (const char* yes : {"2", " 2", "2 ", "02"})
        EXPECT_TRUE(AsksForResend(yes)) << yes;
    for (const char* no : {"", "1", "3", "20", "2x", "x"})
        EXPECT_FALSE(AsksForResend(no)) << no;
}

} // namespace
