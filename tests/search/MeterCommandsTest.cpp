// Meter commands: framing, the search's command tables, block command and bootloader probes.
#include "update/MeterCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace update {
namespace {

// A command is "A." plus the number, then "#" and the argument if there is one, then CR LF. The
// wake-up is two bare CR LF pairs, and a log line ends in " <-".
TEST(MeterCommands, FrameNumbersAndArguments) {
    EXPECT_EQ(MeterCommand(2003), "A.2003\r\n");
    EXPECT_EQ(MeterCommand(1600, "687654321"), "A.1600#687654321\r\n");
    EXPECT_EQ(MeterCommand(12000, "meter.txt"), "A.12000#meter.txt\r\n");
    EXPECT_EQ(WakeUpCommand(), "\r\n\r\n");
    EXPECT_EQ(DebugLogLine("I.25#A1234567"), "I.25#A1234567 <-");
}

TEST(MeterCommands, PasswordRepliesNeverReachTheLogWithTheirArgument) {
    EXPECT_EQ(DebugLogLine("I.80#0x4A93"), "I.80#(password) <-");
    EXPECT_EQ(DebugLogLine("B.81#FFFF4A93"), "B.81#(password) <-");
    EXPECT_EQ(DebugLogLine("I.800#12"), "I.800#12 <-"); // another code, not a password
}

// Indices outside the table (−1, 5, 7) get entry 0's A.1111 as start and end command. Their
// identification command is empty, even though entry 0 has A.2003. Entry 4 has no identification
// command either.
TEST(MeterCommands, TablesByIndexWithTheFirstEntryForIndicesOutside) {
    struct Case {
        int Index;
        std::string Start, End, Ident;
    };
    const std::vector<Case> cases{
        {-1, "A.1111\r\n", "A.1111\r\n", ""},          {0, "A.1111\r\n", "A.1111\r\n", "A.2003\r\n"},
        {1, "A.1000\r\n", "A.1121\r\n", "A.2000\r\n"}, {2, "A.1111\r\n", "A.1111\r\n", "A.2001\r\n"},
        {3, "A.1111\r\n", "A.1111\r\n", "A.4001\r\n"}, {4, "A.1131\r\n", "A.1111\r\n", ""},
        {5, "A.1111\r\n", "A.1111\r\n", ""},           {7, "A.1111\r\n", "A.1111\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Index);
        EXPECT_EQ(StartCommand(c.Index), c.Start);
        EXPECT_EQ(EndCommand(c.Index), c.End);
        EXPECT_EQ(IdentificationCommand(c.Index), c.Ident);
    }
}

// A block is the 8 bytes "A.12010#", one length byte, then the raw data with no line end. CR and
// LF inside the data pass through untouched. A block of MaxBlockLength bytes carries 0xFF as its
// length byte. One byte more, or no data at all, gives an empty command.
TEST(MeterCommands, BlockCarriesItsLengthByteAndNoLineEnd) {
    std::vector<std::uint8_t> data{0x00, 0x0D, 0x0A, 0xFF};
    std::vector<std::uint8_t> expected{'A', '.', '1', '2', '0', '1', '0', '#', 4, 0x00, 0x0D, 0x0A, 0xFF};
    EXPECT_EQ(BlockCommand(data), expected);
    std::vector<std::uint8_t> full(MaxBlockLength, 0x55);
    EXPECT_EQ(BlockCommand(full).size(), 8 + 1 + MaxBlockLength);
    EXPECT_EQ(BlockCommand(full)[8], 0xFF);
    std::vector<std::uint8_t> tooLong(MaxBlockLength + 1, 0x55);
    EXPECT_TRUE(BlockCommand(tooLong).empty());
    EXPECT_TRUE(BlockCommand({}).empty());
}

// Probes are looked up by entry index. Entries 5 to 7, and index −1, have no probe bytes.
TEST(MeterCommands, BootloaderProbesPerEntry) {
    const std::vector<std::vector<std::uint8_t>> expected{
        {0x68, 0x00, 0x00, 0x68, 0x00, 0x00, 0x00, 0x00, 0x16},
        {0x80},
        {0x0D, 0x0A},
        {0x0D, 0x0A},
        {0x85, 0x01, 0x00, 0x1A},
        {},
        {}, // second probe of ProgMethod 3
        {}, // second probe of ProgMethod 4
    };
    for (std::size_t entry = 0; entry < expected.size(); ++entry) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(BootloaderProbe(static_cast<int>(entry)), expected[entry]);
    }
    EXPECT_TRUE(BootloaderProbe(-1).empty());
}

} // namespace
} // namespace update
