// Reply parser: instrument lines, head answers, buffering across reads and over-long lines.
#include "update/ReplyParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace update {
namespace {

// The events without the log-only kinds, as "kind:code:text" strings that read well in a table.
std::string Describe(const ReplyEvent& event) {
    // Unlike the other kinds, Numeric goes through std::to_string on a float, so 23.5 prints as
    // "23.500000".
    switch (event.Kind) {
    case ReplyKind::Information:
        return "info:" + std::to_string(event.Code) + ":" + event.Text;
    case ReplyKind::Numeric:
        return "num:" + std::to_string(event.Code) + ":" + std::to_string(event.Value);
    case ReplyKind::Acknowledged:
        return "ack:" + std::to_string(event.Code);
    case ReplyKind::CommandEcho:
        return "echo:" + std::to_string(event.Code);
    case ReplyKind::Rejected:
        return "rej:" + std::to_string(event.Code);
    case ReplyKind::HeadIdentification:
        return "head:" + std::to_string(event.Code) + ":" + event.Text;
    case ReplyKind::HeadByte:
        // ByteValue prints as signed: byte 0x90 comes out as −112, while 'Q' stays 81.
        return "byte:" + std::to_string(event.Code) + ":" + std::to_string(event.ByteValue);
    case ReplyKind::LineDropped:
        return "dropped";
    case ReplyKind::LineReceived:
        return "line:" + event.Text;
    }
    // Reached only for a Kind outside the listed enumerators.
    return "?";
}

// Leaves out LineReceived events, which only feed the log, so the tables list just the replies.
std::vector<std::string> Signals(const std::vector<ReplyEvent>& events) {
    std::vector<std::string> out;
    for (const ReplyEvent& event : events) {
        if (event.Kind != ReplyKind::LineReceived)
            out.push_back(Describe(event));
    }
    return out;
}

struct LineCase {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Expected;
};

// Lets gtest print the case name instead of a dump of the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.Name;
}

class ReplyLines : public testing::TestWithParam<LineCase> {};

// Each case is fed in one read on port 3 to a fresh parser.
TEST_P(ReplyLines, YieldTheirSignalsInOrder) {
    TReplyParser parser;
    EXPECT_EQ(Signals(parser.Feed(3, GetParam().Bytes)), GetParam().Expected);
}

// Ack (10010) comes before echo (10011), and echo before rejection (10012). A "$" value follows
// the info event, or comes before the echo on A. lines. C. lines echo only. A non-numeric code
// reads as 0. A line that neither carries a reply mark nor ends in "!" is ignored. A NUL inside a
// line shows as a blank. An unfinished third line yields nothing yet.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReplyLines,
    testing::Values(LineCase{"SerialNumber", "I.25#A1234567\r\n", {"info:25:A1234567"}},
                    LineCase{"NoArgument", "I.30\r\n", {"info:30:"}},
                    LineCase{"EchoAcknowledged", "A.2003!\r\n", {"ack:10010", "echo:10011"}},
                    LineCase{"BlockReply", "B.2013#21130.000\r\n", {"info:2013:21130.000"}},
                    LineCase{"Confirmation", "C.1600\r\n", {"echo:10011"}},
                    LineCase{"Rejected", "A.9999?\r\n", {"echo:10011", "rej:10012"}},
                    LineCase{"BareAcknowledge", "!\r\n", {"ack:10010"}},
                    LineCase{"TextThenNumber", "I.405#x$23.5\r\n", {"info:405:x$23.5", "num:405:23.500000"}},
                    LineCase{"NumberWithoutInfoMark", "A.77$-1.25\r\n", {"num:77:-1.250000", "echo:10011"}},
                    LineCase{"ArgumentKeepsLaterHashes", "I.21#1.23,#2\r\n", {"info:21:1.23,#2"}},
                    LineCase{"CodeNotANumber", "I.x1#a\r\n", {"info:0:a"}},
                    LineCase{"UnmarkedLineIgnored", "hello world\r\n", {}},
                    LineCase{"ExclamationNotLast", "hi! there\r\n", {}},
                    LineCase{"NulInsideLine",
                             std::string("I.25#A1\0"
                                         "2\r\n",
                                         11),
                             {"info:25:A1 2"}},
                    LineCase{"TwoLinesThirdIncomplete",
                             "I.23#PCB1\r\nI.20#20363.000\r\nI.21#1.",
                             {"info:23:PCB1", "info:20:20363.000"}}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.Name; });

// "I.20#203" stays buffered as 8 bytes. A lone CR does not end the line; the LF in the next read
// completes it, and the same read's ack is parsed after it.
TEST(ReplyParser, KeepsAnIncompleteLineForTheNextRead) {
    TReplyParser parser;
    EXPECT_TRUE(Signals(parser.Feed(1, "I.20#203")).empty());
    EXPECT_EQ(parser.Pending(1), 8u);
    EXPECT_EQ(Signals(parser.Feed(1, "63.000\r")), std::vector<std::string>{});
    EXPECT_EQ(Signals(parser.Feed(1, "\nA.1000!\r\n")),
              (std::vector<std::string>{"info:20:20363.000", "ack:10010", "echo:10011"}));
    EXPECT_EQ(parser.Pending(1), 0u);
}

// Port 2's "!" is not joined to port 1's pending "I.2". Its ack carries Port 2 and selects that
// port. Port 1's line is then finished from its own buffer.
TEST(ReplyParser, KeepsEachPortsPartialLineApart) {
    TReplyParser parser;
    EXPECT_TRUE(parser.Feed(1, "I.2").empty());
    std::vector<ReplyEvent> second = parser.Feed(2, "!\r\n");
    ASSERT_EQ(Signals(second), std::vector<std::string>{"ack:10010"});
    EXPECT_EQ(second.back().Port, 2);
    EXPECT_TRUE(second.back().SelectsPort);
    EXPECT_EQ(Signals(parser.Feed(1, "5#S1\r\n")), std::vector<std::string>{"info:25:S1"});
}

// Every complete line, including noise, is first reported as LineReceived. The last reply keeps
// its code, its text from the dot on (".21#1.23"), and the argument after "#".
TEST(ReplyParser, ReportsEveryLineForTheLogAndKeepsTheLastReply) {
    TReplyParser parser;
    std::vector<ReplyEvent> events = parser.Feed(0, "noise\r\nI.21#1.23\r\n");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(Describe(events[0]), "line:noise");
    EXPECT_EQ(Describe(events[1]), "line:I.21#1.23");
    EXPECT_TRUE(parser.ReplySeen());
    EXPECT_EQ(parser.LastReplyCode(), 21);
    EXPECT_EQ(parser.LastReplyText(), ".21#1.23");
    EXPECT_EQ(parser.LastArgument(), "1.23");
}

// Identification frames of the measuring heads: 0x68 L L 0x68, then a text between marks that
// depend on L, then the stop byte 0x16.
std::string HeadFrame(char length, char textStart, const std::string& text, char textEnd) {
    // The bytes 0x08, 0x01, 0x72 are fixed in every frame built here. The cases pair L 0x30 with
    // marks 0x1D/0x0C, 0x31 with 0x1E/0x0A, and 0x2C with 0x19/0x0C.
    return std::string{0x68, length, length, 0x68, 0x08, 0x01, 0x72, textStart} + text +
           std::string{textEnd, 0x5A, 0x16};
}

struct HeadCase {
    const char* Name;
    std::string Bytes;
    std::vector<std::string> Expected;
    // The number of bytes still buffered for the port after the read.
    std::size_t PendingAfter;
};

void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.Name;
}

class HeadAnswers : public testing::TestWithParam<HeadCase> {};

// Only head identifications and head bytes select the port; every other event leaves SelectsPort
// false.
TEST_P(HeadAnswers, AreRecognisedInTheRawBuffer) {
    TReplyParser parser;
    std::vector<ReplyEvent> events = parser.Feed(4, GetParam().Bytes);
    EXPECT_EQ(Signals(events), GetParam().Expected);
    EXPECT_EQ(parser.Pending(4), GetParam().PendingAfter);
    for (const ReplyEvent& event : events)
        EXPECT_EQ(event.SelectsPort,
                  event.Kind == ReplyKind::HeadIdentification || event.Kind == ReplyKind::HeadByte);
}

// Wrong marks still give a head event, but with no text. A frame without its stop byte stays
// buffered whole (7 bytes), and bytes around a frame stay too ("ab" + "cd" = 4). Byte 0x90 gives
// −112 and takes precedence over a 'Q' in the same read, emptying the buffer. A 'Q' is text inside
// a reply line or a pending frame, but a head byte before a reply mark.
INSTANTIATE_TEST_SUITE_P(
    Heads, HeadAnswers,
    testing::Values(
        HeadCase{"Header30", HeadFrame(0x30, 0x1D, "BORRIT 2.1", 0x0C), {"head:10042:BORRIT 2.1"}, 0},
        HeadCase{"Header31", HeadFrame(0x31, 0x1E, "HEAD31", 0x0A), {"head:10042:HEAD31"}, 0},
        HeadCase{"Header2C", HeadFrame(0x2C, 0x19, "HEAD2C", 0x0C), {"head:10042:HEAD2C"}, 0},
        HeadCase{"WrongMarksGiveNoText", HeadFrame(0x30, 0x19, "X", 0x0A), {"head:10042:"}, 0},
        HeadCase{"StopNotYetArrived", std::string{0x68, 0x30, 0x30, 0x68, 0x1D, 'A', 'B'}, {}, 7},
        HeadCase{
            "BytesAroundTheFrameStay", "ab" + HeadFrame(0x30, 0x1D, "H", 0x0C) + "cd", {"head:10042:H"}, 4},
        HeadCase{"Byte90", std::string{0x20, static_cast<char>(0x90), 0x20}, {"byte:10044:-112"}, 0},
        HeadCase{"LetterQ", "Q", {"byte:10044:81"}, 0},
        HeadCase{"Byte90BeforeQ", std::string{'Q', static_cast<char>(0x90)}, {"byte:10044:-112"}, 0},
        HeadCase{"QInsideACompleteLineIsText", "I.25#Q1234\r\nI.30\r\n", {"info:25:Q1234", "info:30:"}, 0},
        HeadCase{"QWhileAFrameIsPending", std::string{0x68, 0x31, 0x31, 0x68, 'Q'}, {}, 5},
        HeadCase{"QInAnInformationReplyUnderWay", "I.25#Q12", {}, 8},
        HeadCase{"QBeforeAReplyMark", "QI.25", {"byte:10044:81"}, 0},
        HeadCase{"Byte90InAReplyUnderWay", std::string("I.25#\x90", 6), {"byte:10044:-112"}, 0}),
    [](const testing::TestParamInfo<HeadCase>& info) { return info.param.Name; });

// The 'Q' buffered after the first line's ack is still text when "34\r\n" completes the line.
TEST(ReplyParser, ALetterQInAReplySplitAcrossReadsStaysText) {
    TReplyParser parser;
    EXPECT_EQ(Signals(parser.Feed(1, "A.1000!\r\nI.25#Q12")),
              (std::vector<std::string>{"ack:10010", "echo:10011"}));
    EXPECT_EQ(Signals(parser.Feed(1, "34\r\n")), std::vector<std::string>{"info:25:Q1234"});
    EXPECT_EQ(parser.Pending(1), 0u);
}

// Fed five bytes at a time, the frame gives exactly one event, once its stop byte arrives, and
// leaves nothing buffered.
TEST(ReplyParser, AssemblesAFrameSplitAcrossReads) {
    TReplyParser parser;
    std::string frame = HeadFrame(0x31, 0x1E, "SENSOR-HEAD V1", 0x0A);
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < frame.size(); i += 5) {
        for (const std::string& signal : Signals(parser.Feed(2, frame.substr(i, 5))))
            seen.push_back(signal);
    }
    EXPECT_EQ(seen, std::vector<std::string>{"head:10042:SENSOR-HEAD V1"});
    EXPECT_EQ(parser.Pending(2), 0u);
}

TEST(ReplyParser, DropsAnOverlongLineWholeAndGoesOn) {
    TReplyParser parser;
    // Without a line end the buffer fills up: the line is dropped and its tail up to CR LF too.
    std::vector<std::string> seen;
    // Six reads of 250 'x' (1500 bytes) overflow the buffer. One "dropped" is reported, and the
    // rest up to CR LF is discarded too, including the "A.1!" that would otherwise give an ack.
    for (int read = 0; read < 6; ++read) {
        for (const std::string& signal : Signals(parser.Feed(1, std::string(250, 'x'))))
            seen.push_back(signal);
    }
    for (const std::string& signal : Signals(parser.Feed(1, "xxA.1!\r")))
        seen.push_back(signal);
    for (const std::string& signal : Signals(parser.Feed(1, "\nI.30\r\n")))
        seen.push_back(signal);
    EXPECT_EQ(seen, (std::vector<std::string>{"dropped", "info:30:"}));

    // A complete line longer than the line buffer is dropped as well.
    std::string longLine = "I.25#" + std::string(MaxLineLength, 'S') + "\r\nI.31\r\n";
    EXPECT_EQ(Signals(parser.Feed(1, longLine)), (std::vector<std::string>{"dropped", "info:31:"}));
    // One line just at the bound is fine.
    std::string fitting = "I.25#" + std::string(MaxLineLength - 5, 'S') + "\r\n";
    EXPECT_EQ(Signals(parser.Feed(1, fitting)),
              std::vector<std::string>{"info:25:" + std::string(MaxLineLength - 5, 'S')});
}

TEST(ReplyParser, ParsesAReadLargerThanTheBufferLineByLine) {
    TReplyParser parser;
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += "I.30\r\n";
    // 200 lines of 6 bytes make 1200 bytes in one read, and each line still yields its event.
    EXPECT_EQ(Signals(parser.Feed(1, many)).size(), 200u);
}

TEST(ReplyParser, ClearForgetsPendingBytes) {
    TReplyParser parser;
    parser.Feed(1, "I.2");
    parser.Clear();
    EXPECT_EQ(parser.Pending(1), 0u);
    // Clear emptied the "I.2" prefix, so "0#X" arrives with no reply mark and yields no event.
    EXPECT_EQ(Signals(parser.Feed(1, "0#X\r\n")), std::vector<std::string>{});
}

TEST(ReplyParser, PostsSignalsWithTheirPayloads) {
    TEventQueue queue;
    EventQueueInit(queue);
    TReplyParser parser;
    std::string bytes = "I.25#A1234567\r\nI.7$2.5!\r\nsomething\r\nI.x\r\nQ";
    // The five queued events are info 25, info 7, number 7, the ack, and the 'Q' head byte. The
    // "something" line is log-only, and "I.x" reads as code 0, so neither is queued.
    int posted = PostReplyEvents(queue, parser.Feed(1, bytes));
    EXPECT_EQ(posted, 5); // the reply of code 0 and the log-only line are not queued

    TEventRecord text = NextEvent(queue);
    EXPECT_EQ(text.Kind, evSignal);
    EXPECT_EQ(text.Code, 25);
    ASSERT_NE(EventText(queue, text), nullptr);
    EXPECT_STREQ(EventText(queue, text), "A1234567");
    EXPECT_EQ(NextEvent(queue).Code, 7);
    TEventRecord number = NextEvent(queue);
    EXPECT_EQ(number.Code, 7);
    // The value travels with the event and is read back through EventFloat, as the text is through
    // EventText.
    EXPECT_EQ(EventFloat(queue, number), 2.5f);
    EXPECT_EQ(NextEvent(queue).Code, SignalReplyAcknowledged);
    TEventRecord byte = NextEvent(queue);
    EXPECT_EQ(byte.Code, SignalHeadByte);
    EXPECT_EQ(byte.Data, 81u);
    // Once the five events are taken, the queue answers evNone.
    EXPECT_EQ(NextEvent(queue).Kind, evNone);
}

TEST(ReplyParser, ReadsCodesAndValuesLikeTheInstrumentsWriteThem) {
    // The code is the leading digits up to the first non-digit. A sign, an overflow or empty text
    // gives 0. Values skip a leading blank and plus sign and stop at the unit, and text that is
    // not a number gives 0.
    EXPECT_EQ(ReadReplyCode("2013#x"), 2013);
    EXPECT_EQ(ReadReplyCode("-5"), 0);
    EXPECT_EQ(ReadReplyCode("99999999999"), 0);
    EXPECT_EQ(ReadReplyCode(""), 0);
    EXPECT_EQ(ReadReplyValue(" +12.5 hPa"), 12.5f);
    EXPECT_EQ(ReadReplyValue("abc"), 0.0f);
}

} // namespace
} // namespace update
