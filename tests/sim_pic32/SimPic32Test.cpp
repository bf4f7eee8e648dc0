// The simulated PIC32 bootloader without a line: what it answers to requests built here by hand,
// how its flash cells take rows, and the faults it injects.
#include "sim/Pic32Loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

// Keeps what the loader sends back: the reply bytes, their delays, its notes and the address of
// the last restart. The other host calls are accepted and dropped.
class RecordingHost : public LineHost {
public:
    void Received(std::string_view) override {}
    // Reply fills both vectors together, so delays.back() is the delay of replies.back().
    void Reply(std::string_view bytes, int delayMs) override {
        replies.emplace_back(bytes);
        delays.push_back(delayMs);
    }
    void Note(std::string_view text) override { notes.emplace_back(text); }
    void CommandDone(std::string_view) override {}
    void EnterLoader() override {}
    void SetLineRate(unsigned, unsigned) override {}
    void RestartApplication(std::uint32_t address) override { restartedAt = address; }

    std::vector<std::string> replies;
    std::vector<int> delays;
    std::vector<std::string> notes;
    // Stays 0 until RestartApplication is called, so 0 here means that nothing was started.
    std::uint32_t restartedAt = 0;
};

// Each int is cast to char, so only values 0 to 0xFF keep their meaning.
std::string Wire(std::initializer_list<int> bytes) {
    std::string text;
    for (int b : bytes)
        text += static_cast<char>(b);
    return text;
}

// A request frame as the program would send it, built here byte by byte.
std::string Request(std::vector<std::uint8_t> payload) {
    return pic32::EncodeFrame(payload);
}

// Layout: the low byte of code, then 00 80 00, then the address lowest byte first, then 512 copies
// of fill. For example, 0x9D000200 becomes 00 02 00 9D.
std::vector<std::uint8_t> ProgramPayload(std::uint16_t code, std::uint32_t address, std::uint8_t fill) {
    std::vector<std::uint8_t> p{static_cast<std::uint8_t>(code), 0x00, 0x80, 0x00};
    for (int i = 0; i < 4; ++i)
        p.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    p.insert(p.end(), 512, fill);
    return p;
}

class SimPic32 : public ::testing::Test {
protected:
    // 8192 bytes of flash: the version reply carries this size, and a row at offset 0x2000 lies
    // past the end.
    SimPic32() { profile_.pic32MemSize = 8192; }
    Profile profile_;
    FaultPlan faults_;
    RecordingHost host_;
};

// The request checksum is 0x100 - (0x09 + 0x02) = 0xF5. It is followed by the closing 0x04.
TEST_F(SimPic32, AnswersTheVersionRequestOfTheExampleFrame) {
    profile_.pic32VersionMajor = 2;
    profile_.pic32VersionMinor = 7;
    Pic32Loader loader(profile_, faults_, host_);
    loader.Feed(Wire({0x55, 0x55, 0x55, 0x55, 0x09, 0x00, 0x02, 0x00, 0xF5, 0x04}));
    ASSERT_EQ(host_.replies.size(), 1u);
    // 8192 = 00 20 00 00, minor 7, major 2; checksum 0x100 - 0x29 = 0xD7.
    EXPECT_EQ(host_.replies[0],
              Wire({0x55, 0x55, 0x55, 0x55, 0x00, 0x20, 0x00, 0x00, 0x07, 0x02, 0xD7, 0x04}));
}

// A single 0x55 is echoed back. With noBaudSync set, the same byte gets no reply.
TEST_F(SimPic32, ALoneProbeIsAnsweredAndAFrameIsNot) {
    Pic32Loader loader(profile_, faults_, host_);
    loader.Feed(Wire({0x55}));
    EXPECT_EQ(host_.replies, std::vector<std::string>{Wire({0x55})});
    faults_.noBaudSync = true;
    loader.Feed(Wire({0x55}));
    EXPECT_EQ(host_.replies.size(), 1u);
}

// 0xF0 and then 0x0F leave 0x00, since programming can only clear bits. The erase request 0x03
// sets the cells back to 0xFF, and its reply waits pic32EraseMs.
TEST_F(SimPic32, ProgrammingOnlyClearsBitsAndTheEraseAnswersAfterItsBusyTime) {
    profile_.pic32EraseMs = 250;
    Pic32Loader loader(profile_, faults_, host_);
    loader.Feed(Request(ProgramPayload(0x02, 0x9D000200, 0xF0)));
    loader.Feed(Request(ProgramPayload(0x02, 0x9D000200, 0x0F)));
    EXPECT_EQ(loader.Flash().Read(0x200), 0x00); // written over unerased cells: reads back wrong
    loader.Feed(Request({0x03, 0x00, 0x02, 0x00}));
    EXPECT_EQ(host_.delays.back(), 250);
    EXPECT_EQ(loader.Flash().Read(0x200), 0xFF);
    loader.Feed(Request(ProgramPayload(0x02, 0x9D000200, 0x5A)));
    // The 512-byte row from offset 0x200 ends at 0x3FF, so 0x400 keeps its erased 0xFF.
    EXPECT_EQ(loader.Flash().Read(0x200), 0x5A);
    EXPECT_EQ(loader.Flash().Read(0x3FF), 0x5A);
    EXPECT_EQ(loader.Flash().Read(0x400), 0xFF);
    EXPECT_NE(loader.Flash().DumpTiTxt().find("@1D000200\n5A 5A"), std::string::npos);
    // A row past the end of the flash is not answered.
    const std::size_t answered = host_.replies.size();
    // 0x9D002000 maps to offset 0x2000, which equals the 8192-byte size.
    loader.Feed(Request(ProgramPayload(0x02, 0x9D002000, 0x00)));
    EXPECT_EQ(host_.replies.size(), answered);
}

// The status of the same image-end request changes with the flash state: 0x45 before any erase,
// 0x47 after an erase with nothing programmed, and 0x00 once a row is written.
TEST_F(SimPic32, ImageEndReportsNotErasedNotProgrammedOrSuccess) {
    Pic32Loader loader(profile_, faults_, host_);
    // The four bytes after 08 00 04 00 are read lowest first, so 00 10 00 00 appears in the note
    // as 0x00001000.
    const std::string imageEnd = Request({0x08, 0x00, 0x04, 0x00, 0x00, 0x10, 0x00, 0x00});
    loader.Feed(imageEnd);
    EXPECT_EQ(host_.replies.back(), Request({0x45, 0x00}));
    loader.Feed(Request({0x03, 0x00, 0x02, 0x00}));
    loader.Feed(imageEnd);
    EXPECT_EQ(host_.replies.back(), Request({0x47, 0x00}));
    loader.Feed(Request(ProgramPayload(0x22, 0x9D000000, 0xFF)));
    loader.Feed(imageEnd);
    EXPECT_EQ(host_.replies.back(), Request({0x00, 0x00}));
    EXPECT_EQ(host_.notes.back(), "image end 0x00001000, status 0x0000");
}

// The read reply repeats the 8-byte request header and adds the 512 bytes of the row.
TEST_F(SimPic32, ReadBackCarriesTheRowAndTheFaultsDamageWhatTheyShould) {
    Pic32Loader loader(profile_, faults_, host_);
    loader.Feed(Request({0x03, 0x00, 0x02, 0x00}));
    loader.Feed(Request(ProgramPayload(0x02, 0x9D000000, 0x12)));
    const std::string read = Request({0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x9D});
    loader.Feed(read);
    std::vector<std::uint8_t> expected{0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x9D};
    expected.insert(expected.end(), 512, 0x12);
    EXPECT_EQ(host_.replies.back(), pic32::EncodeFrame(expected));

    // Each fault is set to 1 and each spoils one answer only: bad data, then a corrupt frame, then
    // silence. The last read comes back intact.
    faults_.loaderBadData[0x01] = 1;
    loader.Feed(read);
    EXPECT_NE(host_.replies.back(), pic32::EncodeFrame(expected));
    faults_.loaderCorrupt[0x01] = 1;
    loader.Feed(read);
    EXPECT_EQ(host_.replies.back(), pic32::EncodeFrame(expected, true));
    faults_.loaderSilent[0x01] = 1;
    const std::size_t answered = host_.replies.size();
    loader.Feed(read);
    EXPECT_EQ(host_.replies.size(), answered);
    loader.Feed(read);
    EXPECT_EQ(host_.replies.back(), pic32::EncodeFrame(expected));
}

// 0xF4 is one below the correct checksum 0xF5, so the frame gets no reply.
TEST_F(SimPic32, AFrameWithAWrongChecksumIsIgnoredAndRunStartsTheApplication) {
    Pic32Loader loader(profile_, faults_, host_);
    loader.Feed(Wire({0x55, 0x55, 0x55, 0x55, 0x09, 0x00, 0x02, 0x00, 0xF4, 0x04}));
    EXPECT_TRUE(host_.replies.empty());
    // The run request 0x00 restarts only when flash holds something. After a row of zeros at
    // 0x9D000000, the restart goes to 0x1D000000.
    loader.Feed(Request({0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(host_.restartedAt, 0u); // blank flash: nothing to start
    loader.Feed(Request({0x03, 0x00, 0x02, 0x00}));
    loader.Feed(Request(ProgramPayload(0x02, 0x9D000000, 0x00)));
    loader.Feed(Request({0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(host_.restartedAt, 0x1D000000u);
}

} // namespace
} // namespace sim
