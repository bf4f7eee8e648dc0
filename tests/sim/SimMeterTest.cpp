// The simulated instrument's application, driven through its pseudo-terminal by a plain client:
// identification, the optional replies, the download list, wrong-rate bytes, the fault switches and
// the transcript.
#include "tests/e2e/E2eHarness.h"
#include "tests/sim/LineClient.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using simtest::LineClient;

struct Exchange {
    std::string send;
    std::string reply; // the complete reply expected
};

// The profile is JSON; an empty profile uses the simulator's defaults, and args are extra
// command-line switches.
struct DialogueCase {
    const char* name;
    std::string profile;
    std::vector<std::string> args;
    std::vector<Exchange> exchanges;
};

// Counts CR LF pairs the same way LineClient::ReadLines does, so Ask waits for exactly as many
// lines as the expected reply holds.
int LineCount(const std::string& text) {
    int n = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
        ++n;
    }
    return n;
}

class Dialogue : public testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, RepliesAsTheInstrumentDoes) {
    const DialogueCase& c = GetParam();
    e2e::TestBed bed;
    bed.StartSim({.com = 1, .profileJson = c.profile, .args = c.args});
    LineClient line((bed.PortDir() / "com1").string());
    for (const Exchange& e : c.exchanges) {
        std::string got;
        // Replies with line ends are read by line count. Binary frames, single bytes and empty
        // replies are read by byte count. An empty reply means ReadCount(0), which returns "" at
        // once, so silence shows only through the next exchange's read.
        if (e.reply.find("\r\n") != std::string::npos) {
            got = line.Ask(e.send, LineCount(e.reply));
        } else {
            line.Write(e.send);
            got = line.ReadCount(e.reply.size());
        }
        // Streaming a path prints the sent bytes in quotes, so the failing command is easy to
        // spot.
        EXPECT_EQ(got, e.reply) << "after sending " << e2e::fs::path(e.send);
    }
}

// The three frames differ only in their length bytes and one byte on each side of the text. The
// last two profiles give the length as the string "0x31" and as decimal 44, which is 0x2C, so both
// forms are read.
const std::string kFrame30 = std::string("\x68\x30\x30\x68\x1D", 5) + "HEAD-7" + "\x0C\x16";
const std::string kFrame31 = std::string("\x68\x31\x31\x68\x1E", 5) + "HEAD-7" + "\x0A\x16";
const std::string kFrame2C = std::string("\x68\x2C\x2C\x68\x19", 5) + "HEAD-7" + "\x0C\x16";

// Defaults seen here: pcb 22075, device 20361, version 1.10. Command-line identity overrides the
// profile, and a one-space serial is kept. I.208 precedes only the first A.2003. Binary noise and
// bare text get no reply, and a leading 0x80 0x80 does not stop A.2000 being answered. An empty
// override list silences A.2001. "--drop-reply 2" drops the second command's reply, and 81 is the
// ASCII code of Q.
INSTANTIATE_TEST_SUITE_P(
    Meter, Dialogue,
    testing::Values(
        DialogueCase{"Identification",
                     R"({"pcbNumber": "22074", "deviceNumber": "20363", "softwareVersion": "1.04,2.10",
                         "serialNumber": "A1234567"})",
                     {},
                     {{"\r\n\r\nA.1111\r\n", "A.1111!\r\n"},
                      {"A.1000\r\n", "A.1000!\r\n"},
                      {"A.2003\r\n", "I.23#22074\r\n"},
                      {"A.2000\r\n", "I.20#20363\r\n"},
                      {"A.2001\r\n", "I.21#1.04,2.10\r\n"},
                      {"A.4001\r\n", "I.25#A1234567\r\n"}}},
        DialogueCase{"OtherReplyCodesAndCommandLineIdentity",
                     R"({"pcbReplyCode": 2013, "deviceReplyCode": 200, "versionReplyCode": 201,
                         "serialReplyCode": 205})",
                     {"--pcb", "P1", "--device", "D2", "--version", "0.05", "--serial", " "},
                     {{"A.2003\r\n", "I.2013#P1\r\n"},
                      {"A.2000\r\n", "I.200#D2\r\n"},
                      {"A.2001\r\n", "I.201#0.05\r\n"},
                      {"A.4001\r\n", "I.205# \r\n"}}},
        DialogueCase{"SearchReplies",
                     R"({"rs232Only": true, "reply1131Ms": 250, "reply208": "K", "reply920": true})",
                     {},
                     {{"A.1000\r\n", "I.262\r\nI.1131#250\r\nA.1000!\r\n"},
                      {"A.2003\r\n", "I.208#K\r\nI.23#22075\r\n"},
                      {"A.2003\r\n", "I.23#22075\r\n"},
                      {"A.1200\r\n", "I.920\r\n"}}},
        DialogueCase{
            "StartCommandsAndUpdateVocabulary",
            R"({"startCommands": ["A.1131"], "endCommands": ["A.1121"], "headNotInUpdateMode": true})",
            {},
            {{"A.1131\r\n", "I.1132\r\n"},
             {"A.1131\r\n", "A.1131!\r\n"},
             {"A.1111\r\n", "?\r\n"},
             {"A.1000\r\n", "A.1000!\r\n"},
             {"A.1230\r\n", "A.1230!\r\n"},
             {"A.1600#757382400\r\n", "A.1600!\r\n"},
             {"A.1600#45000.500000\r\n", "A.1600!\r\n"},
             {"A.1600#soon\r\n", "?\r\n"},
             {"A.6162#947.0\r\n", "A.6162!\r\n"},
             {"A.6162#\r\n", "?\r\n"},
             {"A.1121\r\n", "A.1121!\r\n"},
             {"U.606\r\n", "U.606!\r\n"},
             {"A.9876\r\n", "?\r\n"}}},
        DialogueCase{
            "NoiseIsNotAnswered",
            "",
            {},
            {{std::string("\x68\x00\x00\x68\x00\x00\x00\x00\x16", 9) + "\x85\x01\x00\x1A" + "\r\n", ""},
             {"hello\r\n", ""},
             {std::string("\x80\x80", 2) + "A.2000\r\n", "I.20#20361\r\n"}}},
        DialogueCase{"ProfileReplyOverride",
                     R"({"replies": {"A.7000": ["I.7000#x", "!"], "A.2001": []}})",
                     {},
                     {{"A.7000\r\n", "I.7000#x\r\n!\r\n"}, {"A.2001\r\nA.2000\r\n", "I.20#20361\r\n"}}},
        DialogueCase{"HeadFrame30", R"({"headFrameText": "HEAD-7"})", {}, {{"A.1111\r\n", kFrame30}}},
        DialogueCase{"HeadFrame31",
                     R"({"headFrameText": "HEAD-7", "headFrameLength": "0x31"})",
                     {},
                     {{"A.1111\r\n", kFrame31}}},
        DialogueCase{"HeadFrame2C",
                     R"({"headFrameText": "HEAD-7", "headFrameLength": 44})",
                     {},
                     {{"A.1111\r\n", kFrame2C}}},
        DialogueCase{"HeadByte90", R"({"headByte": "0x90"})", {}, {{"A.1111\r\n", "\x90"}}},
        DialogueCase{"HeadByteQ", R"({"headByte": 81})", {}, {{"A.1111\r\n", "Q"}}},
        DialogueCase{"RefuseFault",
                     "",
                     {"--refuse", "A.2000"},
                     {{"A.2000\r\n", "?\r\n"}, {"A.2003\r\n", "I.23#22075\r\n"}}},
        DialogueCase{"DropReplyFault",
                     "",
                     {"--drop-reply", "2"},
                     {{"A.2003\r\n", "I.23#22075\r\n"}, {"A.2000\r\nA.2001\r\n", "I.21#1.10\r\n"}}}),
    [](const testing::TestParamInfo<DialogueCase>& info) { return std::string(info.param.name); });

TEST(Transcript, RecordsUnitsInOrderWithEscapesAndTimes) {
    e2e::TestBed bed;
    bed.StartSim({.com = 4});
    {
        LineClient line((bed.PortDir() / "com4").string());
        EXPECT_EQ(line.Ask("A.2003\r\n"), "I.23#22075\r\n");
        // The transcript is flushed as the simulator goes: it can be read before the simulator ends.
        EXPECT_TRUE(e2e::WaitForTranscript(bed.Files(4).transcript, [](const auto& entries) {
            return !entries.empty() && entries.back().direction == "TX";
        }));
        // Bytes that get no reply still appear in the transcript as their own RX unit.
        line.Write(std::string("\x01\\z\r\n", 5));
        EXPECT_EQ(line.Ask("A.2000\r\n"), "I.20#20361\r\n");
    }
    auto sim = bed.StopSim(4);
    std::vector<std::pair<std::string, std::string>> units;
    long last = -1;
    // Times may repeat but never go back; EV entries are left out of the unit list.
    for (const auto& entry : e2e::ReadTranscript(sim.transcript)) {
        EXPECT_GE(entry.ms, last);
        last = entry.ms;
        if (entry.direction != "EV") {
            units.emplace_back(entry.direction, entry.bytes);
        }
    }
    const std::vector<std::pair<std::string, std::string>> expected = {{"RX", "A.2003\r\n"},
                                                                       {"TX", "I.23#22075\r\n"},
                                                                       {"RX", std::string("\x01\\z\r\n", 5)},
                                                                       {"RX", "A.2000\r\n"},
                                                                       {"TX", "I.20#20361\r\n"}};
    EXPECT_EQ(units, expected);
    const std::string raw = e2e::ReadFile(sim.transcript);
    // In the raw file, 0x01 is written as \x01, the backslash is doubled, and CR LF become
    // \x0D\x0A.
    EXPECT_NE(raw.find(" RX \\x01\\\\z\\x0D\\x0A\n"), std::string::npos) << raw;
    // ReceivedCommands drops the closing CR LF, so the noise line counts as a received command
    // too.
    EXPECT_EQ(e2e::ReceivedCommands(sim.transcript),
              (std::vector<std::string>{"A.2003", "\x01\\z", "A.2000"}));
}

TEST(LineRate, BytesAtAnotherRateAreIgnored) {
    e2e::TestBed bed;
    bed.StartSim({.com = 2, .profileJson = R"({"baud": 19200})"});
    // The client deliberately starts at 9600 while the profile puts the simulator at 19200.
    LineClient line((bed.PortDir() / "com2").string(), 9600);
    line.Write("A.2003\r\n");
    ASSERT_TRUE(e2e::WaitForTranscript(bed.Files(2).transcript, [](const auto& entries) {
        return !entries.empty() && entries.back().bytes.find("ignored at 9600") != std::string::npos;
    }));
    line.SetBaud(19200);
    // The first reply is to the command sent at the right rate.
    EXPECT_EQ(line.Ask("A.2000\r\n"), "I.20#20361\r\n");
    auto sim = bed.StopSim(2);
    // Only A.2000 counts as received; the A.2003 sent at the wrong rate was logged as ignored and
    // never parsed.
    EXPECT_EQ(e2e::ReceivedCommands(sim.transcript), std::vector<std::string>{"A.2000"});
}

TEST(DownloadList, KeepsTheReceivedFilesUnderTheirBareNames) {
    e2e::TestBed bed;
    bed.StartSim({.com = 3});
    // The content holds CR LF, NUL, 0x80 and a full command line; its length is 9 + 9 = 18 bytes.
    const std::string first = std::string("line\r\n\0\x16\x80", 9) + "A.12030\r\n";
    const std::string second(255, '\xA5');
    {
        LineClient line((bed.PortDir() / "com3").string());
        // A.12010 has no closing CR LF: one length byte, here 1, says how many data bytes follow.
        // Data sent before any file is named is refused, and so is the close.
        EXPECT_EQ(line.Ask("A.12010#" + std::string(1, '\x01') + "x"), "?\r\n"); // no file announced
        EXPECT_EQ(line.Ask("A.12030\r\n"), "?\r\n");
        EXPECT_EQ(line.Ask("A.12000#first.txt\r\n"), "A.12000!\r\n");
        // The length byte 18 tells the simulator to take the CR LF and the embedded A.12030 line
        // inside the content as data.
        EXPECT_EQ(line.Ask("A.12010#" + std::string(1, static_cast<char>(first.size())) + first),
                  "A.12010!\r\n");
        EXPECT_EQ(line.Ask("A.12030\r\n"), "A.12030!\r\n");
        EXPECT_EQ(line.Ask("A.12000#../../escape.bin\r\n"), "A.12000!\r\n");
        // 0xFF announces all 255 bytes of second, and the two bytes that follow are appended to
        // the same file.
        EXPECT_EQ(line.Ask("A.12010#\xFF" + second), "A.12010!\r\n");
        EXPECT_EQ(line.Ask("A.12010#\x02" + std::string("ab")), "A.12010!\r\n");
        EXPECT_EQ(line.Ask("A.12030\r\n"), "A.12030!\r\n");
    }
    auto sim = bed.StopSim(3);
    EXPECT_EQ(e2e::ReadFile(sim.downloadDir / "first.txt"), first);
    EXPECT_EQ(e2e::ReadFile(sim.downloadDir / "escape.bin"), second + "ab");
    // A name with ../ parts is stored under its last part in the download directory, and nothing
    // is written above the test bed's root.
    EXPECT_FALSE(e2e::fs::exists(bed.Root().parent_path() / "escape.bin"));
}

TEST(Faults, SilentAfterAnswersTheCommandThenNothing) {
    e2e::TestBed bed;
    bed.StartSim({.com = 1, .args = {"--silent-after", "A.1200"}});
    LineClient line((bed.PortDir() / "com1").string());
    EXPECT_EQ(line.Ask("A.1200\r\n"), "A.1200!\r\n");
    line.Write("A.2003\r\n");
    ASSERT_TRUE(e2e::WaitForTranscript(bed.Files(1).transcript, [](const auto& entries) {
        // The wait ensures A.2003 reached the simulator before the check, so its missing reply is
        // not just a late one.
        return !entries.empty() && entries.back().direction == "RX" && entries.back().bytes == "A.2003\r\n";
    }));
    auto sim = bed.StopSim(1);
    // Pending reads with a zero wait and finds nothing, and the transcript holds exactly one TX:
    // the A.1200 answer.
    EXPECT_EQ(line.Pending(), "");
    const auto entries = e2e::ReadTranscript(sim.transcript);
    int sent = 0;
    for (const auto& entry : entries) {
        sent += entry.direction == "TX";
    }
    EXPECT_EQ(sent, 1);
}

TEST(Faults, HangupAfterClosesTheLineAfterTheReply) {
    e2e::TestBed bed;
    bed.StartSim({.com = 6, .args = {"--hangup-after", "A.2000"}});
    LineClient line((bed.PortDir() / "com6").string());
    EXPECT_EQ(line.Ask("A.2003\r\n"), "I.23#22075\r\n");
    EXPECT_EQ(line.Ask("A.2000\r\n"), "I.20#20361\r\n");
    // The hang-up comes after the reply to A.2000 is complete, and the simulator still exits with
    // status 0.
    EXPECT_TRUE(line.HungUp());
    EXPECT_EQ(bed.StopSim(6).exitStatus, 0);
}

TEST(Mute, ALineWithoutInstrumentLogsButNeverAnswers) {
    e2e::TestBed bed;
    // This port has a transcript but no instrument behind it.
    bed.AddUnansweredPort(7);
    LineClient line((bed.PortDir() / "com7").string());
    line.Write("\r\n\r\nA.1111\r\n");
    ASSERT_TRUE(e2e::WaitForTranscript(bed.Files(7).transcript, [](const auto& entries) {
        // RX entries are joined before comparing because the input may be logged in several
        // pieces.
        std::string all;
        for (const auto& e : entries) {
            all += e.direction == "RX" ? e.bytes : "";
        }
        return all == "\r\n\r\nA.1111\r\n";
    }));
    bed.StopSim(7);
    EXPECT_EQ(line.Pending(), "");
}

TEST(Pacing, AReplyTakesItsLineTime) {
    // A loose check of the order of magnitude; bench/sim measures the pacing precisely.
    e2e::TestBed bed;
    const std::string text(1000, 'x');
    bed.StartSim(
        {.com = 1, .profileJson = R"({"replies": {"A.7000": [")" + text + R"("]}})", .args = {"--pace"}});
    LineClient line((bed.PortDir() / "com1").string());
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = line.Ask("A.7000\r\n", 1, 10000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(reply, text + "\r\n");
    // 8N1 costs 10 bits a byte. The 1002 reply bytes plus the 8 command bytes take 1010 * 10 /
    // 9600, about 1.05 s, so the check requires more than about 0.53 s.
    const double lineTime = (1002 + 8) * 10.0 / 9600; // reply and command at 10 bits a byte
    EXPECT_GT(seconds, lineTime / 2);
}

} // namespace

namespace {

struct CommandLineCase {
    const char* name;
    // exitCode is the status the run must end with.
    std::vector<std::string> args; // "@DIR" stands for the test bed's port directory
    std::string profile;
    int exitCode;
    std::string message; // expected in stderr (or stdout for --help)
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, RefusesBadInputWithAMessage) {
    const CommandLineCase& c = GetParam();
    e2e::TestBed bed;
    std::vector<std::string> argv{e2e::SimulatorPath()};
    for (const std::string& arg : c.args) {
        // Each "@DIR" becomes the bed's real port directory, so only the directory-creation case
        // can fail for that reason.
        argv.push_back(arg == "@DIR" ? bed.PortDir().string() : arg);
    }
    if (!c.profile.empty()) {
        // A profile is written to a file and passed with --profile after the other arguments.
        std::ofstream(bed.Root() / "profile.json") << c.profile;
        argv.insert(argv.end(), {"--profile", (bed.Root() / "profile.json").string()});
    }
    const auto run = e2e::RunProgram({.argv = argv, .timeoutMs = 10000});
    EXPECT_EQ(run.exitCode, c.exitCode);
    // The message is searched in stderr and stdout joined, so help text printed to stdout matches
    // too.
    EXPECT_NE((run.err + run.out).find(c.message), std::string::npos) << run.err << run.out;
}

// Usage and profile errors exit with 2. A missing flash image or port directory exits with 1,
// which shows the arguments themselves were accepted. A --com of 257 is one past the allowed 1 to
// 256.
INSTANTIATE_TEST_SUITE_P(
    Simulator, CommandLine,
    testing::Values(
        CommandLineCase{"Help", {"--help"}, "", 0, "--loader-corrupt CODE[:N]"},
        CommandLineCase{"HelpDocumentsTheProfile", {"--help"}, "", 0, "massEraseOnWrongPassword"},
        CommandLineCase{"NoPort", {}, "", 2, "--port-dir and --com are required"},
        CommandLineCase{"ComOutOfRange", {"--port-dir", "@DIR", "--com", "257"}, "", 2, "1 to 256"},
        CommandLineCase{"BadFaultCode",
                        {"--port-dir", "@DIR", "--com", "1", "--loader-nak", "0x1G"},
                        "",
                        2,
                        "CODE:COUNT"},
        CommandLineCase{"BrokenJson", {"--port-dir", "@DIR", "--com", "1"}, "{\"baud\": ", 2, "profile:"},
        CommandLineCase{"WrongType",
                        {"--port-dir", "@DIR", "--com", "1"},
                        R"({"baud": "fast"})",
                        2,
                        "\"baud\" must be a number"},
        CommandLineCase{"UnknownLoader",
                        {"--port-dir", "@DIR", "--com", "1"},
                        R"({"loader": "eprom"})",
                        2,
                        "\"loader\" must be"},
        CommandLineCase{"UnknownLoaderOption",
                        {"--port-dir", "@DIR", "--com", "1", "--loader", "eprom"},
                        "",
                        2,
                        "\"loader\" must be"},
        CommandLineCase{"MissingFlashImage",
                        {"--port-dir", "@DIR", "--com", "1"},
                        R"({"flashImage": "/nonexistent/image.txt"})",
                        1,
                        "cannot read the flash image"},
        CommandLineCase{"NoPortDirectory",
                        {"--port-dir", "/nonexistent/ports", "--com", "1"},
                        "",
                        1,
                        "cannot create the link"}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

} // namespace
