// The image an XMODEM boot loader expects, its blocks, and the sender's answers to the receiver.
#include "programmers/Xmodem.h"
#include "programmers/Checksums.h"
#include "programmers/EMF_LoadUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace programmers;

namespace {

// Bytes follow i * 7 + 3 truncated to 8 bits, so consecutive bytes always differ and a shifted
// copy shows.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

// One expected layout: file size, bytes of 0xFF padding, Length (file plus padding, the span the
// CRC covers) and the number of 128-byte blocks.
struct LayoutCase {
    std::size_t FileSize;
    std::size_t Padding;
    std::size_t Length;
    std::size_t Blocks;
};

TEST(XmodemImage, PaddingLengthAndBlockCount) {
    // In every case Length + 6 equals Blocks * 128, e.g. 250 bytes: 250 + 128 = 378 and 378 + 6 =
    // 384 = 3 * 128. When file plus trailer would end exactly on a block, as with 122 + 6 = 128, a
    // whole extra block of padding is added.
    const std::vector<LayoutCase> cases = {
        {122, 128, 250, 2}, // file + trailer end flush with a block: a whole block of padding
        {121, 1, 122, 1},   // one byte of padding, the single block carries the trailer
        {1, 121, 122, 1},   {250, 128, 378, 3}, {251, 127, 378, 3}, {128 * 300, 122, 128 * 301 - 6, 301},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.FileSize);
        const TXmodemLayout layout = XmodemLayoutFor(c.FileSize);
        EXPECT_EQ(layout.Padding, c.Padding);
        EXPECT_EQ(layout.Length, c.Length);
        EXPECT_EQ(layout.BlockCount, c.Blocks);
    }
}

TEST(XmodemImage, FilePaddingAndLittleEndianTrailer) {
    const auto file = Pattern(121);
    const TXmodemImage image = BuildXmodemImage(file);
    // 121 bytes + 1 pad + 6 trailer = 128, one block. The trailer is the length 122 as four
    // little-endian bytes, then the CRC low byte first.
    ASSERT_EQ(image.Bytes.size(), 128u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), image.Bytes.begin()));
    EXPECT_EQ(image.Bytes[121], 0xFF);
    EXPECT_EQ(image.Length, 122u);
    const std::uint16_t crc = Crc16Xmodem({image.Bytes.data(), 122});
    EXPECT_EQ(image.Crc, crc);
    const std::vector<std::uint8_t> trailer(image.Bytes.begin() + 122, image.Bytes.end());
    EXPECT_EQ(trailer, (std::vector<std::uint8_t>{122, 0, 0, 0, static_cast<std::uint8_t>(crc & 0xFF),
                                                  static_cast<std::uint8_t>(crc >> 8)}));

    // 122 bytes get 128 bytes of padding at 122..249, so the length 250 starts at offset 250: byte
    // 250 is 250 and byte 251 is 0.
    const TXmodemImage two = BuildXmodemImage(Pattern(122));
    ASSERT_EQ(two.Bytes.size(), 256u);
    EXPECT_TRUE(
        std::all_of(two.Bytes.begin() + 122, two.Bytes.begin() + 250, [](auto b) { return b == 0xFF; }));
    EXPECT_EQ(two.Bytes[250], 250);
    EXPECT_EQ(two.Bytes[251], 0);
}

TEST(XmodemImage, LargestFileFillsTheLoadersBuffer) {
    const std::size_t largest = XmodemLargestFile();
    // XmodemLargestFile is the largest size whose blocks still fit XmodemImageCapacity; one byte
    // more needs a block that does not fit.
    EXPECT_LE(XmodemLayoutFor(largest).BlockCount * XmodemBlockBytes, XmodemImageCapacity);
    EXPECT_GT(XmodemLayoutFor(largest + 1).BlockCount * XmodemBlockBytes, XmodemImageCapacity);
}

TEST(XmodemFrame, HeaderDataAndCrcHighByteFirst) {
    const auto image = Pattern(256);
    // Counter 2 is the second 128-byte block of the image: number 2, complement 255 - 2 = 253,
    // data from offset 128, then the CRC of that data high byte first.
    const TXmodemFrame frame = BuildXmodemFrame(image, 2);
    EXPECT_EQ(frame[0], XmodemSoh);
    EXPECT_EQ(frame[1], 2);
    EXPECT_EQ(frame[2], 253);
    EXPECT_TRUE(std::equal(image.begin() + 128, image.end(), frame.begin() + 3));
    const std::uint16_t crc = Crc16Xmodem({image.data() + 128, 128});
    EXPECT_EQ(frame[131], crc >> 8);
    EXPECT_EQ(frame[132], crc & 0xFF);
}

TEST(XmodemFrame, BlockNumbersWrapAfter255) {
    const auto image = Pattern(128 * 300);
    const std::vector<std::tuple<std::size_t, int, int>> cases = {
        {1, 1, 254}, {255, 255, 0}, {256, 0, 255}, {257, 1, 254}, {300, 44, 211}};
    for (const auto& [counter, number, complement] : cases) {
        SCOPED_TRACE(counter);
        const TXmodemFrame frame = BuildXmodemFrame(image, counter);
        EXPECT_EQ(frame[1], number);
        EXPECT_EQ(frame[2], complement);
        EXPECT_EQ(frame[3], image[(counter - 1) * 128]);
    }
}

// Feeds the receiver's bytes one read at a time and notes the sender's answers.
std::vector<TXmodemAction> Exchange(TXmodemSender& sender, const std::vector<std::string>& reads) {
    std::vector<TXmodemAction> actions;
    for (const std::string& read : reads)
        actions.push_back(
            sender.OnReceiverBytes({reinterpret_cast<const std::uint8_t*>(read.data()), read.size()}));
    return actions;
}

// The standard XMODEM bytes: 'C' asks for CRC mode, 0x06 ACK, 0x15 NAK, 0x18 CAN.
const std::string C = "C", Ack = "\x06", Nak = "\x15", Can = "\x18";

TEST(XmodemSender, WholeTransferOfTwoBlocks) {
    const auto image = Pattern(256);
    // The sender is given the image as it is; 256 bytes make exactly two blocks.
    TXmodemSender sender(image);
    using A = TXmodemAction;
    EXPECT_EQ(Exchange(sender, {C}), std::vector<A>{A::SendFrame});
    EXPECT_EQ(sender.Frame()[1], 1);
    EXPECT_EQ(Exchange(sender, {Ack}), std::vector<A>{A::SendFrame});
    EXPECT_EQ(sender.Frame()[1], 2);
    // The ACK of block 2 brings EOT, and the ACK of EOT finishes. After Done, any further byte
    // gets None.
    EXPECT_EQ(Exchange(sender, {Ack, Ack}), (std::vector<A>{A::SendEot, A::Finished}));
    EXPECT_EQ(sender.State(), TXmodemSender::TState::Done);
    EXPECT_EQ(Exchange(sender, {Ack, C}), (std::vector<A>{A::None, A::None}));
}

TEST(XmodemSender, NakAfterTheLastBlockResendsTheLastBlockNotEot) {
    const auto image = Pattern(256);
    TXmodemSender sender(image);
    using A = TXmodemAction;
    // The NAK refuses block 2, so block 2 goes again and the counter stays at 2 instead of moving
    // on to EOT.
    EXPECT_EQ(Exchange(sender, {C, Ack, Nak}), (std::vector<A>{A::SendFrame, A::SendFrame, A::SendFrame}));
    EXPECT_EQ(sender.BlockCounter(), 2u);
    EXPECT_EQ(sender.Frame()[1], 2);
    EXPECT_EQ(sender.State(), TXmodemSender::TState::Sending);
    // A refused EOT goes again; the acknowledged one ends the transfer.
    EXPECT_EQ(Exchange(sender, {Ack, Nak, Ack}), (std::vector<A>{A::SendEot, A::SendEot, A::Finished}));
}

TEST(XmodemSender, GivesUpAfterTheRetryLimit) {
    const auto image = Pattern(128);
    // With a limit of 3, a block goes out once plus three repeats; the fourth NAK gives up and
    // leaves the sender Failed.
    TXmodemSender sender(image, 3);
    using A = TXmodemAction;
    EXPECT_EQ(Exchange(sender, {C, Nak, Nak, Nak, Nak}),
              (std::vector<A>{A::SendFrame, A::SendFrame, A::SendFrame, A::SendFrame, A::GiveUp}));
    EXPECT_EQ(sender.State(), TXmodemSender::TState::Failed);
    // An acknowledged block starts the count anew.
    const auto twoBlocks = Pattern(256);
    // Limit 1: one NAK per block is tolerated because each ACK resets the count, so both blocks
    // get through.
    TXmodemSender again(twoBlocks, 1);
    EXPECT_EQ(Exchange(again, {C, Nak, Ack, Nak, Ack}),
              (std::vector<A>{A::SendFrame, A::SendFrame, A::SendFrame, A::SendFrame, A::SendEot}));
}

TEST(XmodemSender, TwoCanInARowCancelOneIsNoise) {
    const auto image = Pattern(256);
    TXmodemSender sender(image);
    using A = TXmodemAction;
    // A lone CAN gives None and is forgotten once a different byte comes, so CAN, ACK, CAN does
    // not cancel. Only two CANs back to back do, even within one read.
    EXPECT_EQ(Exchange(sender, {C, Can, Ack, Can, Can}),
              (std::vector<A>{A::SendFrame, A::None, A::SendFrame, A::None, A::Cancelled}));
    TXmodemSender inOneRead(image);
    EXPECT_EQ(Exchange(inOneRead, {C, Can + Can}), (std::vector<A>{A::SendFrame, A::Cancelled}));
}

TEST(XmodemSender, OneAnswerPerReadAndNoiseIsSkipped) {
    const auto image = Pattern(128 * 3);
    TXmodemSender sender(image);
    using A = TXmodemAction;
    // Two start requests in one read put block 1 on the line once; noise in front of an ACK is
    // skipped, a second ACK in the same read is a stale repeat.
    EXPECT_EQ(Exchange(sender, {"CC", "x" + Ack + Ack}), (std::vector<A>{A::SendFrame, A::SendFrame}));
    EXPECT_EQ(sender.BlockCounter(), 2u);
    // Before the start only 'C' counts: the NAK of a checksum receiver gets nothing.
    TXmodemSender waiting(image);
    EXPECT_EQ(Exchange(waiting, {Nak, Ack}), (std::vector<A>{A::None, A::None}));
    EXPECT_EQ(waiting.State(), TXmodemSender::TState::WaitingForStart);
}

TEST(XmodemSender, RepeatedStartRequestResendsTheFirstBlockOnly) {
    const auto image = Pattern(128 * 3);
    TXmodemSender sender(image);
    using A = TXmodemAction;
    // A second 'C' before any ACK resends block 1. A 'C' after block 1 was acknowledged gets None.
    EXPECT_EQ(Exchange(sender, {C, C, Ack, C}),
              (std::vector<A>{A::SendFrame, A::SendFrame, A::SendFrame, A::None}));
    EXPECT_EQ(sender.BlockCounter(), 2u);
}

TEST(XmodemCommands, RowsSuffixesAndLetters) {
    // Rows 0, 1 and 2 give the suffixes 0, 5 and 6 of the row command. The rate suffix "3" is 9600
    // and "7" is 115200.
    EXPECT_EQ(XmodemRowCommand(0), "A.1250#");
    EXPECT_EQ(XmodemRowCommand(1), "A.1255#");
    EXPECT_EQ(XmodemRowCommand(2), "A.1256#");
    EXPECT_EQ(XmodemRateSuffix(true), "3\r\n");
    EXPECT_EQ(XmodemRateSuffix(false), "7\r\n");
    EXPECT_EQ(XmodemRateOfSuffix("3\r\n"), 9600u);
    EXPECT_EQ(XmodemRateOfSuffix("7\r\n"), 115200u);

    // 1.06 x 1000.01 = 1060.01: the access code follows; 1.05 goes without.
    EXPECT_FALSE(XmodemNeedsAccessCode("1.05"));
    EXPECT_TRUE(XmodemNeedsAccessCode("1.06"));
    EXPECT_TRUE(XmodemNeedsAccessCode("1.10,2"));
    EXPECT_FALSE(XmodemNeedsAccessCode("abc"));
    // The version text becomes a number, "1.06" giving 1060. The code is needed from 1060 on, text
    // after a comma is ignored, and text that is not a number never needs it.
    EXPECT_EQ(XmodemLoaderVersionNumber("1.06"), 1060);
    // Without the code a loader command is the bare letter. With it, the letter is followed by the
    // code's digits, CRLF and a NUL byte.
    EXPECT_EQ(XmodemLoaderCommand('u', false, "5830"), std::vector<std::uint8_t>{'u'});
    EXPECT_EQ(XmodemLoaderCommand('c', true, "5830"),
              (std::vector<std::uint8_t>{'c', '5', '8', '3', '0', '\r', '\n', '\0'}));
}

TEST(XmodemCommands, ChecksumReplies) {
    // Parsing takes hex with or without "0x", in either case, and with surrounding spaces. Values
    // wider than 16 bits are kept as they are; empty text, a non-hex digit or nine digits give no
    // value.
    EXPECT_EQ(ParseXmodemChecksum("31C3"), 0x31C3u);
    EXPECT_EQ(ParseXmodemChecksum("0x31c3"), 0x31C3u);
    EXPECT_EQ(ParseXmodemChecksum(" 1A "), 0x1Au);
    EXPECT_EQ(ParseXmodemChecksum("10031C3"), 0x10031C3u); // no silent cut to 16 bits
    EXPECT_FALSE(ParseXmodemChecksum(""));
    EXPECT_FALSE(ParseXmodemChecksum("31G3"));
    EXPECT_FALSE(ParseXmodemChecksum("123456789"));
}

} // namespace
