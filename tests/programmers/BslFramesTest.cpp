// Byte-exact frames of both MSP430 loaders and their receive parsers.
#include "programmers/BSL_54XX_Unit.h"
#include "programmers/BSL_Unit.h"
#include "programmers/Checksums.h"

#include <gtest/gtest.h>

#include <vector>

using namespace programmers;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes that the frame's View() spans into a vector, so gtest can compare two frames
// and print any difference byte by byte.
Bytes Of(const TBslFrame& frame) {
    return {frame.View().begin(), frame.View().end()};
}

// Builds the 36 data bytes of an older-loader password frame: 34 bytes of 0xFF, then the password
// word low byte first. WithFf34(0x93, 0x4A) therefore carries 0x4A93 in its last two bytes, which
// land at frame offsets 38 and 39 behind the four header bytes.
Bytes WithFf34(std::uint8_t low, std::uint8_t high) {
    Bytes data(34, 0xFF);
    data.push_back(low);
    data.push_back(high);
    return data;
}

TEST(BslFrames, OlderLoaderCommandsAreByteExact) {
    TBslBlock block;
    block.Address = 0x1100;
    // Length counts four bytes beyond the data. With Length 8, the frames below carry a data
    // length of 0x0004 and exactly the four data bytes.
    block.Length = 4 + 4;
    block.Data[0] = 0x11;
    block.Data[1] = 0x22;
    block.Data[2] = 0x33;
    block.Data[3] = 0x44;
    struct Case {
        const char* name;
        TBslFrame frame;
        Bytes expected;
    };
    // The expected password frame is header 0x80, command 0x10, the data length 0x24 (36) twice,
    // the 36 bytes from WithFf34, and then the two checksum bytes.
    Bytes password = {0x80, 0x10, 0x24, 0x24};
    const Bytes passwordData = WithFf34(0x93, 0x4A);
    password.insert(password.end(), passwordData.begin(), passwordData.end());
    password.insert(password.end(), {0x37, 0x7E});
    // Each expected frame is 0x80, the command, two equal length bytes, four parameter bytes
    // (address and length low byte first, 0x58 where a field is unused), the data if any, and two
    // checksum bytes. The two baud cases show that the parameters follow the chip identity: 0xF237
    // gives 0x80 0x8C, and another identity gives 0x00 0xC8.
    const Case cases[] = {
        {"tx version", BslTxVersion(), {0x80, 0x1E, 0x04, 0x04, 0x58, 0x58, 0x58, 0x58, 0x7B, 0xE5}},
        {"erase FC00", BslEraseSegment(0xFC00), {0x80, 0x16, 0x04, 0x04, 0x00, 0xFC, 0x02, 0xA5, 0x79, 0xB4}},
        {"offset 1", BslSetMemOffset(1), {0x80, 0x21, 0x04, 0x04, 0x00, 0x00, 0x01, 0x58, 0x7A, 0x82}},
        {"password", BslRxPassword(0x4A93), password},
        {"tx block", BslTxDataBlock(block), {0x80, 0x14, 0x04, 0x04, 0x00, 0x11, 0x04, 0x00, 0x7F, 0xFE}},
        {"rx block",
         BslRxDataBlock(block),
         {0x80, 0x12, 0x08, 0x08, 0x00, 0x11, 0x04, 0x00, 0x11, 0x22, 0x33, 0x44, 0x51, 0x92}},
        {"baud F237", BslChangeBaud(0xF237), {0x80, 0x20, 0x04, 0x04, 0x80, 0x8C, 0x02, 0x58, 0xF9, 0x0F}},
        {"baud other", BslChangeBaud(0xF413), {0x80, 0x20, 0x04, 0x04, 0x00, 0xC8, 0x02, 0x58, 0x79, 0x4B}},
        {"load pc", BslLoadPc(0x0C22), {0x80, 0x1A, 0x04, 0x04, 0x22, 0x0C, 0x58, 0x58, 0x01, 0xB5}},
    };
    // Besides matching byte for byte, each frame must also pass BslChecksum as a whole, the same
    // check RomLoader in BslProgramTest applies to every frame it receives.
    for (const auto& c : cases) {
        EXPECT_EQ(Of(c.frame), c.expected) << c.name;
        // Every frame with its checksum XORs to all ones.
        EXPECT_EQ(BslChecksum(c.frame.View()), 0x0000) << c.name;
    }
}

TEST(BslFrames, F54xxCommandsAreByteExact) {
    TBsl5xxBlock block;
    block.Address = 0x10200;
    // The 5xx block has a 24-bit address. With Length 6 + 2, its frame core below is six bytes:
    // command 0x10, the address bytes 0x00 0x02 0x01, and the two data bytes.
    block.Length = 6 + 2;
    block.Data[0] = 0xAB;
    block.Data[1] = 0xCD;
    TBsl54Password words;
    // Fifteen words of 0xFFFF with 0x4A93 last, the same words DefaultTextPassword builds in
    // BslProgramTest.
    words.fill(0xFFFF);
    words[15] = 0x4A93;
    // Header 0x80, then the core length 0x0021 (33: command 0x11 plus 16 words) low byte first,
    // then the command byte.
    Bytes password = {0x80, 0x21, 0x00, 0x11};
    for (int i = 0; i < 15; ++i)
        password.insert(password.end(), {0xFF, 0xFF});
    password.insert(password.end(), {0x93, 0x4A});
    // The CRC covers only the 33 core bytes starting at offset 3, not the header. It is appended
    // low byte first, which is how F54Loader checks it.
    const std::uint16_t passwordCrc = Crc16CcittFalse({password.data() + 3, 33});
    password.insert(password.end(),
                    {static_cast<std::uint8_t>(passwordCrc), static_cast<std::uint8_t>(passwordCrc >> 8)});
    struct Case {
        const char* name;
        TBslFrame frame;
        Bytes expected;
    };
    // F54xx frames are 0x80, a two-byte core length, the core (command, then parameters low byte
    // first, with 24-bit addresses in three bytes) and a two-byte CRC. Erase 0x10200 thus becomes
    // core 0x12 0x00 0x02 0x01.
    const Case cases[] = {
        // The loader's documented example frame for its version request.
        {"tx version", Bsl54TxVersion(), {0x80, 0x01, 0x00, 0x19, 0xE8, 0x62}},
        {"baud", Bsl54ChangeBaud(), {0x80, 0x02, 0x00, 0x52, 0x04, 0x56, 0x35}},
        {"erase", Bsl54EraseSegment(0x10200), {0x80, 0x04, 0x00, 0x12, 0x00, 0x02, 0x01, 0x4C, 0x04}},
        {"load pc", Bsl54LoadPc(0x4400), {0x80, 0x04, 0x00, 0x17, 0x00, 0x44, 0x00, 0x42, 0x0F}},
        {"password", Bsl54RxPassword(words), password},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Of(c.frame), c.expected) << c.name;

    // Only the first nine bytes are compared; the size check pins the two CRC bytes that follow
    // them.
    const Bytes rx = Of(Bsl54RxDataBlock(block));
    ASSERT_EQ(rx.size(), 3u + 6u + 2u);
    EXPECT_EQ(Bytes(rx.begin(), rx.begin() + 9),
              (Bytes{0x80, 0x06, 0x00, 0x10, 0x00, 0x02, 0x01, 0xAB, 0xCD}));
    // Bsl54TxDataBlock takes an address and a byte count. After command 0x18, address 0x1A04
    // becomes 0x04 0x1A 0x00 and count 4 becomes 0x04 0x00.
    const Bytes tx = Of(Bsl54TxDataBlock(0x1A04, 4));
    EXPECT_EQ(Bytes(tx.begin(), tx.begin() + 9),
              (Bytes{0x80, 0x06, 0x00, 0x18, 0x04, 0x1A, 0x00, 0x04, 0x00}));
}

// A loader data frame as the older loader sends it.
Bytes OlderDataFrame(const Bytes& data) {
    // Command byte 0x00 is also what RomLoader uses when it builds its data replies.
    return Of(BuildBslFrame(0x00, data));
}

// Stands in for a receive buffer: a fixed array plus a fill count. TakeBslReply and TakeBsl54Reply
// lower the count by the bytes they consume, so length after a call is whatever waits for the next
// read.
struct Feed {
    std::array<std::uint8_t, 1000> buffer{};
    std::size_t length = 0;
    void Add(const Bytes& bytes) {
        // Appends behind the bytes still waiting, the way a second read would add to the buffer.
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
        length += bytes.size();
    }
};

TEST(BslReceive, OlderLoaderRepliesAreRecognised) {
    const Bytes frame = OlderDataFrame({0xF4, 0x13, 1, 2, 3, 4});
    // Flipping the lowest bit of the last checksum byte breaks only the checksum, so the frame
    // stays complete but invalid.
    Bytes corrupt = frame;
    corrupt.back() ^= 0x01;
    Bytes ackThenFrame = {BslAck};
    ackThenFrame.insert(ackThenFrame.end(), frame.begin(), frame.end());
    Bytes corruptThenAck = corrupt;
    corruptThenAck.push_back(BslAck);
    Bytes corruptThenFrame = corrupt;
    corruptThenFrame.insert(corruptThenFrame.end(), frame.begin(), frame.end());
    struct Case {
        const char* name;
        Bytes chunk;
        bool ack, nak, complete, valid;
        std::size_t left;
    };
    // 0x90 is the acknowledge, and 0xA0 and 0x70 both count as a refusal. 0x80 0x00 0x02 0x03 is
    // dropped as noise because its two length bytes differ, so the 0x90 behind it is read as an
    // acknowledge. In the last case the acknowledge is taken and the three bytes of a frame start
    // stay behind, hence left = 3.
    const Case cases[] = {
        {"ack", {0x90}, true, false, false, false, 0},
        {"nak A0", {0xA0}, false, true, false, false, 0},
        {"nak 70", {0x70}, false, true, false, false, 0},
        {"ack wins over a nak after it", {0x90, 0xA0}, true, false, false, false, 0},
        {"noise only", {0x12, 0x34}, false, false, false, false, 0},
        {"good frame", frame, false, false, true, true, 0},
        {"bad checksum", corrupt, false, false, true, false, 0},
        {"ack in front of a frame goes with it", ackThenFrame, false, false, true, true, 0},
        // What follows a damaged frame in the same read is the answer, taken at once.
        {"bad checksum, then an ack", corruptThenAck, true, false, false, false, 0},
        {"bad checksum, then a good frame", corruptThenFrame, false, false, true, true, 0},
        {"frame start with unequal lengths is noise",
         {0x80, 0x00, 0x02, 0x03, 0x90},
         true,
         false,
         false,
         false,
         0},
        {"incomplete frame waits", {0x90, 0x80, 0x00, 0x06}, true, false, false, false, 3},
    };
    for (const auto& c : cases) {
        Feed feed;
        feed.Add(c.chunk);
        // Each call reports the answer found in the bytes so far and lowers the fill count by what
        // it used. All flags stay false when nothing is recognised.
        const TBslReception got = TakeBslReply(feed.buffer, feed.length);
        EXPECT_EQ(got.Ack, c.ack) << c.name;
        EXPECT_EQ(got.Nak, c.nak) << c.name;
        EXPECT_EQ(got.FrameComplete, c.complete) << c.name;
        EXPECT_EQ(got.FrameValid, c.valid) << c.name;
        EXPECT_EQ(feed.length, c.left) << c.name;
    }
}

TEST(BslReceive, OlderLoaderFrameSplitAcrossReads) {
    const Bytes frame = OlderDataFrame({9, 8, 7, 6, 5, 4, 3, 2});
    // Tries every cut from one byte up to all but the last. The first part alone must report
    // nothing, and the second read must return the whole frame byte for byte with nothing left
    // over.
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        Feed feed;
        feed.Add(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)));
        const TBslReception first = TakeBslReply(feed.buffer, feed.length);
        EXPECT_FALSE(first.FrameComplete || first.Ack || first.Nak) << "cut " << cut;
        feed.Add(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end()));
        const TBslReception second = TakeBslReply(feed.buffer, feed.length);
        EXPECT_TRUE(second.FrameComplete && second.FrameValid) << "cut " << cut;
        EXPECT_EQ(Of(second.Frame), frame) << "cut " << cut;
        EXPECT_EQ(feed.length, 0u);
    }
}

// Wraps a reply core in an F54xx frame without the acknowledge byte that F54Loader puts in front.
Bytes Bsl54Reply(const Bytes& core) {
    return Of(BuildBsl54Frame(core));
}

TEST(BslReceive, F54xxRepliesAreTakenOneAtATime) {
    Bytes corrupt = Bsl54Reply({0x3B, 0x00});
    // Byte 4 is the second core byte behind the three header bytes, so only the CRC check fails.
    corrupt[4] ^= 0x01;
    struct Case {
        const char* name;
        Bytes chunk;
        std::vector<TBsl54ReplyKind> kinds;
    };
    // An acknowledge byte 0x00 directly followed by a message frame, which is how F54Loader
    // answers a command.
    Bytes ackAndMessage = {0x00};
    const Bytes message = Bsl54Reply({0x3B, 0x00});
    ackAndMessage.insert(ackAndMessage.end(), message.begin(), message.end());
    Bytes badThenAck = corrupt;
    badThenAck.push_back(0x00);
    // Core 0x3B is a message, 0x3A is data and 0x3C is an unknown core. A lone 0x00 is an
    // acknowledge and a lone 0x51 is a refusal. The incomplete frame announces two core bytes but
    // carries only one and no CRC, so it yields no reply.
    const Case cases[] = {
        {"ack byte", {0x00}, {TBsl54ReplyKind::AckByte}},
        {"refusal", {0x51}, {TBsl54ReplyKind::Refusal}},
        {"ack then message", ackAndMessage, {TBsl54ReplyKind::AckByte, TBsl54ReplyKind::Message}},
        {"data", Bsl54Reply({0x3A, 1, 2, 3}), {TBsl54ReplyKind::Data}},
        {"bad crc is dropped, what follows is read",
         badThenAck,
         {TBsl54ReplyKind::BadFrame, TBsl54ReplyKind::AckByte}},
        {"unknown core", Bsl54Reply({0x3C, 1}), {TBsl54ReplyKind::Other}},
        {"incomplete", {0x80, 0x02, 0x00, 0x3B}, {}},
    };
    for (const auto& c : cases) {
        Feed feed;
        feed.Add(c.chunk);
        std::vector<TBsl54ReplyKind> kinds;
        // TakeBsl54Reply hands out one reply per call. Calling it until None collects them in
        // arrival order, so an acknowledge and the message behind it come out as two entries.
        for (;;) {
            const TBsl54Reply reply = TakeBsl54Reply(feed.buffer, feed.length);
            if (reply.Kind == TBsl54ReplyKind::None)
                break;
            kinds.push_back(reply.Kind);
        }
        EXPECT_EQ(kinds, c.kinds) << c.name;
    }
}

TEST(BslReceive, F54xxReplyContentAndSplit) {
    const Bytes data = Bsl54Reply({0x3A, 0xDE, 0xAD});
    Feed feed;
    // The first four bytes are the header and the first core byte. Without the rest, the call must
    // return None and keep those bytes for the next read.
    feed.Add(Bytes(data.begin(), data.begin() + 4));
    EXPECT_EQ(TakeBsl54Reply(feed.buffer, feed.length).Kind, TBsl54ReplyKind::None);
    feed.Add(Bytes(data.begin() + 4, data.end()));
    const TBsl54Reply reply = TakeBsl54Reply(feed.buffer, feed.length);
    ASSERT_EQ(reply.Kind, TBsl54ReplyKind::Data);
    // Core holds the whole reply core, including its leading 0x3A.
    EXPECT_EQ(Bytes(reply.Core.begin(), reply.Core.begin() + 3), (Bytes{0x3A, 0xDE, 0xAD}));
    EXPECT_EQ(feed.length, 0u);

    Feed message;
    message.Add(Bsl54Reply({0x3B, 0x05}));
    const TBsl54Reply failed = TakeBsl54Reply(message.buffer, message.length);
    // For a message, Byte is the code after 0x3B; 0x05 is the code F54Loader sends for a wrong
    // password.
    EXPECT_EQ(failed.Kind, TBsl54ReplyKind::Message);
    EXPECT_EQ(failed.Byte, 0x05);
}

TEST(BslVersion, VersionTextAndNumber) {
    struct Case {
        std::uint8_t major, minor;
        const char* text;
        std::int32_t number;
    };
    // The text shows the minor byte as two hex digits, padded with a space when only one is
    // needed, so 0x05 gives "2. 5". Each number is pinned case by case.
    const Case cases[] = {{0x01, 0x60, "1.60", 1600}, {0x00, 0x11, "0.11", 110}, {0x02, 0x05, "2. 5", 2000}};
    for (const auto& c : cases) {
        std::string text;
        // BslVersionNumber returns the number and fills the text through the pointer in the same
        // call.
        EXPECT_EQ(BslVersionNumber(c.major, c.minor, &text), c.number) << c.text;
        EXPECT_EQ(text, c.text);
    }
}

} // namespace
