// The PIC32 bootloader's frames byte for byte: the example requests, escaping and checksum edge
// cases, every result of ReceiveFrame and the image end outcomes.
#include "kaviro/Pic32Wire.h"

#include <gtest/gtest.h>

#include <deque>

namespace kaviro {
namespace {

// Hands out scripted bytes; -1 stands for a read failure, the end of the script for a time-out.
class ScriptedSource : public IByteSource {
public:
    // The script is copied into a deque so bytes are handed out from the front.
    explicit ScriptedSource(std::vector<int> script) : script_(script.begin(), script.end()) {}
    // Returns 1 with a byte, -1 for a negative script entry, and 0 once the script is used up.
    // ReceiveFrame treats 0 as a time-out.
    int ReadByte(std::uint8_t& byte) override {
        if (script_.empty())
            return 0;
        const int next = script_.front();
        script_.pop_front();
        if (next < 0)
            return -1;
        byte = static_cast<std::uint8_t>(next);
        return 1;
    }
    std::size_t Left() const { return script_.size(); }

private:
    std::deque<int> script_;
};

// Each frame is four 0x55 bytes, the payload, a checksum and the end byte 0x04. For read version
// the payload is 09 00 02 00, and 0x100 - (0x09 + 0x02) gives the checksum 0xF5.
TEST(Pic32Frames, ExampleRequestsAreTheBytesOnTheWire) {
    EXPECT_EQ(EncodeFrame(ShortRequest(cmdReadVersion, 2)),
              (Bytes{0x55, 0x55, 0x55, 0x55, 0x09, 0x00, 0x02, 0x00, 0xF5, 0x04}));
    EXPECT_EQ(EncodeFrame(ShortRequest(cmdEraseFlash, 2)),
              (Bytes{0x55, 0x55, 0x55, 0x55, 0x03, 0x00, 0x02, 0x00, 0xFB, 0x04}));
    EXPECT_EQ(EncodeFrame(ShortRequest(cmdRun, 0)),
              (Bytes{0x55, 0x55, 0x55, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}));
    // The count 0x0080 and the address 0x9D000000 go little-endian. 0x01 + 0x80 + 0x9D = 0x11E,
    // whose low byte 0x1E gives the checksum 0xE2.
    EXPECT_EQ(EncodeFrame(AddressRequest(cmdReadBlock, 128, 0x9D000000)),
              (Bytes{0x55, 0x55, 0x55, 0x55, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x9D, 0xE2, 0x04}));
    // The count byte 0x04 of the image end request travels escaped.
    EXPECT_EQ(
        EncodeFrame(AddressRequest(cmdImageEnd, 4, 0x1000)),
        (Bytes{0x55, 0x55, 0x55, 0x55, 0x08, 0x00, 0x05, 0x04, 0x00, 0x00, 0x10, 0x00, 0x00, 0xE4, 0x04}));
}

TEST(Pic32Frames, EscapesPayloadAndChecksumButSumsOnlyTheBytesThemselves) {
    // 0x55 in the payload; the sum 0x55 + 0xA7 = 0xFC gives the checksum 0x04, escaped too.
    EXPECT_EQ(EncodeFrame(Bytes{0x55, 0xA7}),
              (Bytes{0x55, 0x55, 0x55, 0x55, 0x05, 0x55, 0xA7, 0x05, 0x04, 0x04}));
    // 0x05 in the payload, checksum 0x55 escaped: 0x05 + 0xA6 = 0xAB, 0x100 - 0xAB = 0x55.
    EXPECT_EQ(EncodeFrame(Bytes{0x05, 0xA6}),
              (Bytes{0x55, 0x55, 0x55, 0x55, 0x05, 0x05, 0xA6, 0x05, 0x55, 0x04}));
    // A sum whose low byte is zero, like 0x80 + 0x80, gives the checksum 0x00, not 0x100.
    EXPECT_EQ(FrameChecksum(Bytes{0x80, 0x80}), 0x00);
    EXPECT_EQ(FrameChecksum(Bytes{}), 0x00);
    EXPECT_EQ(FrameChecksum(Bytes{0x01}), 0xFF);
}

// A row that is all 0xFFFFFFFF still carries its 512 bytes of words after the 8-byte header, but
// under the blank code. One other word is enough to make it a program block.
TEST(Pic32Frames, ABlankRowGoesOutAsProgramBlankWithAllItsWords) {
    const std::vector<std::uint32_t> blank(128, 0xFFFFFFFFu);
    const Bytes request = ProgramRequest(0x9D000200, blank);
    ASSERT_EQ(request.size(), 8u + 512u);
    EXPECT_EQ(LittleEndian16(request, 0), cmdProgramBlank);
    EXPECT_EQ(LittleEndian16(request, 2), 128);
    EXPECT_EQ(LittleEndian32(request, 4), 0x9D000200u);
    std::vector<std::uint32_t> one = blank;
    one[127] = 0x12345678;
    const Bytes data = ProgramRequest(0x9D000000, one);
    EXPECT_EQ(LittleEndian16(data, 0), cmdProgramBlock);
    // Word 127 starts at 8 + 4 * 127 = 516.
    EXPECT_EQ(LittleEndian32(data, 8 + 4 * 127), 0x12345678u);
}

struct ReceiveCase {
    const char* what;
    std::vector<int> bytes;
    int limit;
    int expected;
    std::vector<std::uint8_t> stored;
};

class ReceiveFrameCases : public testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveFrameCases, ReturnsCountOrFailure) {
    const ReceiveCase& c = GetParam();
    ScriptedSource source(c.bytes);
    // Room for limit payload bytes plus the checksum. The 0xEE fill leaves unstored bytes
    // recognizable.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.limit) + 1, 0xEE);
    EXPECT_EQ(ReceiveFrame(source, buffer, c.limit), c.expected) << c.what;
    for (std::size_t i = 0; i < c.stored.size(); ++i)
        EXPECT_EQ(buffer[i], c.stored[i]) << c.what << " byte " << i;
}

// The returned count includes the checksum byte. A frame is accepted when its unescaped bytes sum
// to zero modulo 256, e.g. 0x01 + 0x02 + 0xFD = 0x100. Without a preamble the sum starts at 0xFF,
// so 0xFF + 0x01 passes and 0xFF + 0x02 = 0x101 fails.
INSTANTIATE_TEST_SUITE_P(
    Pic32, ReceiveFrameCases,
    testing::Values(
        ReceiveCase{"noise before the preamble is dropped",
                    {0x11, 0x22, 0x55, 0x55, 0x01, 0x02, 0xFD, 0x04},
                    16,
                    3,
                    {0x01, 0x02, 0xFD}},
        ReceiveCase{"anything before the last 0x55 is dropped",
                    {0x55, 0x07, 0x55, 0x01, 0xFF, 0x04},
                    16,
                    2,
                    {0x01, 0xFF}},
        ReceiveCase{"05 04 is a data byte", {0x55, 0x05, 0x04, 0xFC, 0x04}, 16, 2, {0x04, 0xFC}},
        ReceiveCase{"05 55 is a data byte", {0x55, 0x05, 0x55, 0xAB, 0x04}, 16, 2, {0x55, 0xAB}},
        ReceiveCase{"without any 0x55 the sum starts at 0xFF", {0x01, 0x04}, 16, 1, {0x01}},
        ReceiveCase{"without any 0x55 another sum fails", {0x02, 0x04}, 16, ReceiveChecksumError, {}},
        ReceiveCase{"55 00 04 acknowledges a block", {0x55, 0x00, 0x04}, 16, 1, {0x00}},
        ReceiveCase{"55 04 stores nothing", {0x55, 0x04}, 16, 0, {}},
        ReceiveCase{"limit payload bytes and the checksum fit", {0x55, 0x01, 0x02, 0xFD, 0x04}, 2, 3, {}},
        ReceiveCase{"one byte more is too long", {0x55, 0x01, 0x02, 0x03, 0xFA, 0x04}, 2, ReceiveTooLong, {}},
        ReceiveCase{"a wrong sum", {0x55, 0x01, 0x02, 0x04}, 16, ReceiveChecksumError, {}},
        ReceiveCase{"silence half way", {0x55, 0x01}, 16, ReceiveTimeout, {}},
        ReceiveCase{"silence after the escape byte", {0x55, 0x05}, 16, ReceiveTimeout, {}},
        ReceiveCase{"nothing at all", {}, 16, ReceiveTimeout, {}},
        ReceiveCase{"the line fails", {0x55, -1}, 16, ReceiveReadFailure, {}},
        ReceiveCase{"the line fails after the escape byte", {0x55, 0x05, -1}, 16, ReceiveReadFailure, {}}));

// The end byte stops the read, so the two 0x55 bytes that follow stay in the source for the next
// frame.
TEST(Pic32Frames, ReceiveStopsAtTheEndByteAndLeavesWhatFollows) {
    ScriptedSource source({0x55, 0x00, 0x04, 0x55, 0x55});
    std::vector<std::uint8_t> buffer(17);
    EXPECT_EQ(ReceiveFrame(source, buffer, 16), 1);
    EXPECT_EQ(source.Left(), 2u);
}

// The buffer's own size, not the larger limit, bounds what is stored.
TEST(Pic32Frames, AReceiveBufferSmallerThanTheLimitCannotOverflow) {
    ScriptedSource source({0x55, 0x01, 0x02, 0x03, 0xFA, 0x04});
    std::vector<std::uint8_t> buffer(2);
    EXPECT_EQ(ReceiveFrame(source, buffer, 16), ReceiveTooLong);
}

// The first argument is ReceiveFrame's result, where 3 means a two-byte status plus the checksum.
// Only 0x45 and 0x47 are failures, so another status such as 0x46 counts as success. An error
// result means no answer.
TEST(Pic32Frames, ImageEndOutcomes) {
    const Bytes notErased{0x45, 0x00, 0xBB};
    const Bytes notProgrammed{0x47, 0x00, 0xB9};
    const Bytes fine{0x00, 0x00, 0x00};
    const Bytes other{0x46, 0x00, 0xBA};
    EXPECT_EQ(ClassifyImageEnd(3, notErased), ImageEndOutcome::NotErased);
    EXPECT_EQ(ClassifyImageEnd(3, notProgrammed), ImageEndOutcome::NotProgrammed);
    EXPECT_EQ(ClassifyImageEnd(3, fine), ImageEndOutcome::Success);
    EXPECT_EQ(ClassifyImageEnd(3, other), ImageEndOutcome::Success);
    EXPECT_EQ(ClassifyImageEnd(ReceiveTimeout, fine), ImageEndOutcome::NoAnswer);
    EXPECT_EQ(ClassifyImageEnd(ReceiveChecksumError, fine), ImageEndOutcome::NoAnswer);
    // A frame without a status word is no confirmation.
    EXPECT_EQ(ClassifyImageEnd(1, fine), ImageEndOutcome::NoAnswer);
}

} // namespace
} // namespace kaviro
