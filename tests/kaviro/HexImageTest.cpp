// The HEX file's records and the flash image: the address window, record types, offsets without a
// 64 KiB wrap, the image end, damaged and oversized files, and the progress of a pass.
#include "kaviro/HexImage.h"
#include "HexRecords.h"

#include <gtest/gtest.h>

namespace kaviro {
namespace {

using test::DataRecord;
using test::EndOfFile;
using test::ExtendedLinear;

// Result of one BuildFlashImage call, together with the image and image end it wrote.
struct Built {
    BuildResult result;
    std::vector<std::uint8_t> image;
    std::uint32_t imageEnd;
};

Built Build(const std::vector<std::string>& lines, std::size_t size = 0x20000) {
    // The image starts as 0x00 and imageEnd as 0xDEADBEEF, so the tests can see that
    // BuildFlashImage fills unwritten bytes with 0xFF and sets imageEnd itself.
    Built built{BuildResult::Built, std::vector<std::uint8_t>(size, 0x00), 0xDEADBEEF};
    built.result = BuildFlashImage(lines, built.image, built.imageEnd);
    return built;
}

TEST(HexImage, PlacesOnlyRecordsUnderTheProgramFlashWindow) {
    // The image offset is the address minus 0x1D000000: 0x1D000010 lands at 0x10 and 0x1D010000 at
    // 0x10000; imageEnd is one past the last byte written, 0x1D010000 + 1.
    const Built built =
        Build({ExtendedLinear(0x1FC0), DataRecord(0x0000, {0x01}), ExtendedLinear(0x0000),
               DataRecord(0x0004, {0x02}), ExtendedLinear(0x1D00), DataRecord(0x0010, {0x03, 0x04}),
               ExtendedLinear(0x1D01), DataRecord(0x0000, {0x05})});
    ASSERT_EQ(built.result, BuildResult::Built);
    EXPECT_EQ(built.image[0x0000], 0xFF); // boot flash record skipped
    EXPECT_EQ(built.image[0x0004], 0xFF); // record under 0x0000 skipped
    EXPECT_EQ(built.image[0x0010], 0x03);
    EXPECT_EQ(built.image[0x0011], 0x04);
    EXPECT_EQ(built.image[0x10000], 0x05);
    EXPECT_EQ(built.imageEnd, 0x1D010001u);
}

TEST(HexImage, TheWindowIsTheUpperAddressFrom1D00To1DFF) {
    // A record under 0x1DFF lands 0xFF0000 into the image, beyond any flash of this size.
    EXPECT_EQ(Build({ExtendedLinear(0x1DFF), DataRecord(0, {0x01})}).result, BuildResult::BeyondMemory);
    // 0x1E00 is outside the window, so its record is skipped without error.
    EXPECT_EQ(Build({ExtendedLinear(0x1E00), DataRecord(0, {0x01})}).result, BuildResult::Built);
    // A skipped record leaves imageEnd at 0 rather than the 0xDEADBEEF it started with.
    EXPECT_EQ(Build({ExtendedLinear(0x1CFF), DataRecord(0, {0x01})}).imageEnd, 0u);
}

TEST(HexImage, LinesAfterTheEndOfFileRecordAreStillPlacedAndType02ChangesNothing) {
    const Built built = Build({ExtendedLinear(0x1D00), EndOfFile(), test::HexRecord(0x02, 0, {0x10, 0x00}),
                               DataRecord(0x0100, {0xAA, 0xBB})});
    ASSERT_EQ(built.result, BuildResult::Built);
    EXPECT_EQ(built.image[0x0100], 0xAA);
    EXPECT_EQ(built.image[0x0101], 0xBB);
    // Two bytes at 0x1D000100 end at 0x1D000102.
    EXPECT_EQ(built.imageEnd, 0x1D000102u);
}

TEST(HexImage, TheOffsetRunsOverTheSegmentEndWithoutWrapping) {
    // Four bytes from 0x1D00FFFE reach 0x1D010001, image offset 0x10001, instead of wrapping to
    // offset 0x0000.
    const Built built = Build({ExtendedLinear(0x1D00), DataRecord(0xFFFE, {0x01, 0x02, 0x03, 0x04})});
    ASSERT_EQ(built.result, BuildResult::Built);
    EXPECT_EQ(built.image[0xFFFE], 0x01);
    EXPECT_EQ(built.image[0x10001], 0x04);
    EXPECT_EQ(built.image[0x0000], 0xFF);
    EXPECT_EQ(built.imageEnd, 0x1D010002u);
}

TEST(HexImage, ImageEndFollowsTheLastDataRecordInFileOrder) {
    const Built built =
        Build({ExtendedLinear(0x1D00), DataRecord(0x8000, {0x01, 0x02}), DataRecord(0x0000, {0x03})});
    // The last record is the one-byte record at 0x0000, so the end is 0x1D000001 even though
    // 0x1D008002 lies higher; ImageLength subtracts 0x1D000000.
    EXPECT_EQ(built.imageEnd, 0x1D000001u);
    EXPECT_EQ(ImageLength(built.imageEnd), 0x00000001u);
}

TEST(HexImage, WithoutDataTheImageIsErasedFlashAndTheImageEndValueWrapsAround) {
    const Built built = Build({});
    ASSERT_EQ(built.result, BuildResult::Built);
    EXPECT_EQ(built.imageEnd, 0u);
    // ImageLength(0) is 0 - 0x1D000000 in 32 bits, which is 0xE3000000.
    EXPECT_EQ(ImageLength(built.imageEnd), 0xE3000000u);
    for (std::uint8_t byte : built.image)
        ASSERT_EQ(byte, 0xFF);
}

TEST(HexImage, DataBeyondTheInstrumentsMemoryRefusesTheImage) {
    // Against 0x2000 bytes: 0x1FFF plus two bytes ends at 0x2001 and is refused, while 0x1FFE plus
    // two ends exactly at 0x2000 and fits.
    EXPECT_EQ(Build({ExtendedLinear(0x1D00), DataRecord(0x1FFF, {0x01, 0x02})}, 0x2000).result,
              BuildResult::BeyondMemory);
    EXPECT_EQ(Build({ExtendedLinear(0x1D00), DataRecord(0x1FFE, {0x01, 0x02})}, 0x2000).result,
              BuildResult::Built);
}

TEST(HexRecords, ChecksumsFieldsAndBlankLines) {
    const std::string good = DataRecord(0x0010, {0x03, 0x04});
    EXPECT_TRUE(HexRecordValid(good));
    std::string damaged = good;
    // Flips the last hex digit, which belongs to the checksum.
    damaged[damaged.size() - 1] = damaged.back() == '0' ? '1' : '0';
    EXPECT_FALSE(HexRecordValid(damaged));
    EXPECT_FALSE(HexRecordValid(good.substr(0, good.size() - 2))); // too short for its checksum
    EXPECT_FALSE(HexRecordValid(":0G000000F0"));                   // not hex
    EXPECT_FALSE(HexRecordValid(":"));
    EXPECT_TRUE(HexRecordValid(EndOfFile()));
    // Empty and whitespace-only lines are accepted between records.
    EXPECT_TRUE(HexLinesValid({ExtendedLinear(0x1D00), "", good, "  \r", EndOfFile()}));
    EXPECT_FALSE(HexLinesValid({ExtendedLinear(0x1D00), damaged, EndOfFile()}));
    EXPECT_EQ(Build({ExtendedLinear(0x1D00), damaged}).result, BuildResult::BadRecord);
}

TEST(PassProgress, MemSize8192ShowsTheDesignedPercentages) {
    std::vector<std::uint32_t> shown;
    std::uint32_t remaining = 8192;
    // Seven blocks are taken off 8192 bytes; the expected list climbs 6.25 per block and is
    // rounded down, so 18.75 shows as 18.
    for (int block = 0; block < 7; ++block) {
        remaining -= BlockBytes;
        shown.push_back(PassPercent(8192, remaining));
    }
    EXPECT_EQ(shown, (std::vector<std::uint32_t>{6, 12, 18, 25, 31, 37, 43}));
    EXPECT_EQ(PassPercent(0, 0), 0u);
    EXPECT_EQ(PassPercent(MaxMemSize, 0), 100u);
}

} // namespace
} // namespace kaviro
