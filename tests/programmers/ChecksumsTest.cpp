// Check values of the loaders' checksums against their published check values and hand-worked
// examples.
#include "programmers/Checksums.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

using namespace programmers;

namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Checksums, PublishedCheckValuesOf123456789) {
    const auto input = Bytes("123456789");
    EXPECT_EQ(Crc16CcittFalse(input), 0x29B1);
    EXPECT_EQ(Crc16Xmodem(input), 0x31C3);
    EXPECT_EQ(Crc8Poly1D(input), 0xB4);
}

TEST(Checksums, CrcsOfEmptyInputAreTheirInitialValues) {
    EXPECT_EQ(Crc16CcittFalse({}), 0xFFFF);
    EXPECT_EQ(Crc16Xmodem({}), 0x0000);
    EXPECT_EQ(Crc8Poly1D({}), 0xFF);
}

TEST(Checksums, BslChecksumIsTheInvertedXorOfLittleEndianWords) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint16_t expected;
    };
    const Case cases[] = {
        // TX BSL version command: 0x1E80 ^ 0x0404 ^ 0x5858 ^ 0x5858 = 0x1A84, inverted.
        {{0x80, 0x1E, 0x04, 0x04, 0x58, 0x58, 0x58, 0x58}, 0xE57B},
        // Erase segment 0xFC00.
        {{0x80, 0x16, 0x04, 0x04, 0x00, 0xFC, 0x02, 0xA5}, 0xB479},
        // An odd trailing byte counts as a word with a zero high byte.
        {{0x01, 0x02, 0x03}, static_cast<std::uint16_t>(~(0x0201 ^ 0x0003))},
        {{}, 0xFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BslChecksum(c.bytes), c.expected);
}

TEST(Checksums, FileChunkChecksumAvoidsTheHeaderSeparators) {
    // Find inputs whose plain CRC lands on each value the instrument's parser cannot take.
    struct Case {
        std::uint8_t plain;
        std::uint8_t adjusted;
    };
    const Case cases[] = {{0x00, 0x01}, {0x44, 0x45}, {0x2C, 0x2D}, {0x23, 0x24}};
    for (const auto& c : cases) {
        bool found = false;
        for (int a = 0; a < 256 && !found; ++a) {
            for (int b = 0; b < 256 && !found; ++b) {
                const std::uint8_t input[] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
                if (Crc8Poly1D(input) != c.plain)
                    continue;
                found = true;
                EXPECT_EQ(FileChunkChecksum(input), c.adjusted) << "plain " << int(c.plain);
            }
        }
        EXPECT_TRUE(found);
    }
    const auto check = Bytes("123456789");
    EXPECT_EQ(FileChunkChecksum(check), 0xB4);
}

} // namespace
