// The loaders' check values against published figures and the flash cells' behaviour.
#include "sim/FlashModel.h"
#include "sim/LoaderChecksums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies each character as one raw byte, so "123456789" becomes the nine ASCII digit codes.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(LoaderChecksums, MatchPublishedAndHandComputedValues) {
    const auto check = Bytes("123456789");
    // The nine ASCII digits are the usual CRC check input, and 0x29B1 is the check value for this
    // CRC variant.
    EXPECT_EQ(sim::Crc16CcittFalse(check.data(), check.size()), 0x29B1);
    // A zero-length input leaves the register at its initial value 0xFFFF, and with length 0 the
    // null pointer is never read.
    EXPECT_EQ(sim::Crc16CcittFalse(nullptr, 0), 0xFFFF);
    // TX BSL version frame: words 0x1E80 ^ 0x0404 ^ 0x5858 ^ 0x5858 = 0x1A84, inverted 0xE57B.
    const std::vector<std::uint8_t> version{0x80, 0x1E, 0x04, 0x04, 0x58, 0x58, 0x58, 0x58};
    EXPECT_EQ(sim::RomBslChecksum(version.data(), version.size()), 0xE57B);
    const std::vector<std::uint8_t> sync{0x80};
    // A lone byte 0x80 has no partner in its word. The expected 0xFF7F is the inversion of 0x0080,
    // so the byte counts as a low byte.
    EXPECT_EQ(sim::RomBslChecksum(sync.data(), sync.size()), 0xFF7F);
}

// address may lie anywhere inside the segment; first and last bound the range that must read 0xFF
// afterwards, inclusive.
struct EraseCase {
    sim::LoaderKind kind;
    std::uint32_t address;
    std::uint32_t first; // erased range
    std::uint32_t last;
};

class FlashSegments : public testing::TestWithParam<EraseCase> {};

TEST_P(FlashSegments, EraseExactlyTheSegmentThatHoldsTheAddress) {
    const EraseCase& c = GetParam();
    sim::FlashModel flash(c.kind);
    const std::uint8_t zero = 0x00;
    // Programs 0x00 over 0x200 bytes on each side, so the bytes just outside the segment differ
    // from erased 0xFF. Return values are ignored because some of those addresses refuse
    // programming.
    for (std::uint32_t at = c.first - 0x200; at <= c.last + 0x200; ++at) {
        flash.Program(at, &zero, 1); // ROM around information memory stays as it is
    }
    ASSERT_TRUE(flash.EraseSegment(c.address));
    EXPECT_EQ(flash.Read(c.first - 1), 0x00);
    // Of four boundary reads, only first and last must be erased. For the 0xFC10 case that is the
    // 512 bytes 0xFC00..0xFDFF; for 0x1080 it is 128 bytes.
    EXPECT_EQ(flash.Read(c.first), 0xFF);
    EXPECT_EQ(flash.Read(c.last), 0xFF);
    EXPECT_EQ(flash.Read(c.last + 1), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Geometry, FlashSegments,
                         testing::Values(EraseCase{sim::LoaderKind::Rom, 0xFC10, 0xFC00, 0xFDFF},
                                         EraseCase{sim::LoaderKind::Rom, 0x1080, 0x1080, 0x10FF},
                                         EraseCase{sim::LoaderKind::Rom, 0x1100, 0x1100, 0x11FF},
                                         EraseCase{sim::LoaderKind::Rom, 0x10200, 0x10200, 0x103FF},
                                         EraseCase{sim::LoaderKind::F54xx, 0x5D00, 0x5C00, 0x5DFF},
                                         EraseCase{sim::LoaderKind::F54xx, 0x18FF, 0x1880, 0x18FF}));

TEST(FlashModel, ProgrammingOnlyClearsBitsAndTheDumpListsWhatIsNotErased) {
    sim::FlashModel flash(sim::LoaderKind::Rom);
    const std::vector<std::uint8_t> first{0xF0, 0x0F, 0xFF, 0x12};
    const std::vector<std::uint8_t> second{0x3C, 0x3C, 0xFF, 0xFF};
    EXPECT_FALSE(flash.Program(0x09FE, first.data(), first.size())); // runs past the end of RAM
    EXPECT_EQ(flash.Read(0x09FE), 0xFF);                             // and writes nothing
    // The second write ANDs with the first: 0xF0 & 0x3C = 0x30, 0x0F & 0x3C = 0x0C and 0x12 & 0xFF
    // = 0x12, so flash bits only go from 1 to 0.
    ASSERT_TRUE(flash.Program(0x1100, first.data(), first.size()));
    ASSERT_TRUE(flash.Program(0x1100, second.data(), second.size()));
    EXPECT_EQ(flash.Read(0x1100), 0x30);
    EXPECT_EQ(flash.Read(0x1101), 0x0C);
    EXPECT_EQ(flash.Read(0x1103), 0x12);
    // RAM takes bytes as they are; ROM and unmapped addresses take nothing.
    ASSERT_TRUE(flash.Program(0x0200, second.data(), 2));
    // In RAM the later 0xF0 replaces 0x3C instead of being ANDed with it.
    ASSERT_TRUE(flash.Program(0x0200, first.data(), 2));
    EXPECT_EQ(flash.Read(0x0200), 0xF0);
    EXPECT_FALSE(flash.Program(0x0C00, first.data(), 2));
    EXPECT_FALSE(flash.EraseSegment(0x0200));

    std::string error;
    // TI-TXT form: an @address line, hex byte lines, and a closing q.
    ASSERT_TRUE(flash.LoadTiTxt("@FFFE\n93 4A\nq\n", error)) << error;
    // Only flash bytes that are not 0xFF are listed. 0x1102 stayed 0xFF, so the run breaks and
    // @1103 starts a new section, and the RAM bytes at 0x0200 do not appear.
    EXPECT_EQ(flash.DumpTiTxt(), "@1100\n30 0C\n@1103\n12\n@FFFE\n93 4A\nq\n");
    // A non-hex digit is refused, and so is data before any @address line.
    EXPECT_FALSE(flash.LoadTiTxt("@1100\n3G\nq\n", error));
    EXPECT_FALSE(flash.LoadTiTxt("31 40\nq\n", error));
}

} // namespace
