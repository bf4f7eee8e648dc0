// The instrument's bootstrap loaders, entered through the application's dialogue and driven by a
// plain client that builds its own frames: SYNC, identity, password, erase, program, read-back,
// rate change, load PC, and the loader faults.
#include "sim/LoaderChecksums.h"
#include "tests/e2e/E2eHarness.h"
#include "tests/sim/LineClient.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using simtest::LineClient;
using Bytes = std::vector<std::uint8_t>;

// Bytes go into the string unchanged. Values above 0x7F may become negative chars but keep the
// same bits on the wire.
std::string Text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Old loader: 0x80 CMD L L body CKL CKH; the body starts with the address and length words.
std::string RomFrame(std::uint8_t command, const Bytes& body) {
    // The body length is written twice. The checksum covers everything from 0x80 through the body
    // and is appended low byte first.
    Bytes frame{0x80, command, static_cast<std::uint8_t>(body.size()),
                static_cast<std::uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    const std::uint16_t sum = sim::RomBslChecksum(frame.data(), frame.size());
    frame.push_back(sum & 0xFF);
    frame.push_back(sum >> 8);
    return Text(frame);
}

std::string RomCommand(std::uint8_t command, std::uint16_t address, std::uint16_t count,
                       const Bytes& data = {}) {
    // Address and count go little-endian into the first four body bytes. Some commands carry other
    // values in the same two words, such as 0x5858 0x5858 or 0xA502.
    Bytes body{static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8)};
    body.insert(body.end(), data.begin(), data.end());
    return RomFrame(command, body);
}

std::string RomDataReply(const Bytes& data, bool damaged = false) {
    // A reply to a data request is a frame with command byte 0x00. damaged inverts the checksum's
    // low byte, the second-to-last byte, and leaves the data intact.
    std::string frame = RomFrame(0x00, data);
    if (damaged) {
        frame[frame.size() - 2] = static_cast<char>(frame[frame.size() - 2] ^ 0xFF);
    }
    return frame;
}

std::string RomPassword(std::uint16_t resetVector) {
    // The first four 0xFF bytes fill the address and length words. The 32 bytes after them are the
    // password: all 0xFF except the last two, which hold resetVector low byte first, so 0x4A93
    // ends in 0x93 0x4A.
    Bytes body(34, 0xFF);
    body.push_back(resetVector & 0xFF);
    body.push_back(resetVector >> 8);
    return RomFrame(0x10, body);
}

// F54xx loader: 0x80 NL NH core CRCL CRCH.
std::string F5Frame(const Bytes& core, bool damaged = false) {
    // The length counts only the core, little-endian. The CRC covers the core alone, not the three
    // header bytes, and damaged inverts its low byte.
    Bytes frame{0x80, static_cast<std::uint8_t>(core.size() & 0xFF),
                static_cast<std::uint8_t>(core.size() >> 8)};
    frame.insert(frame.end(), core.begin(), core.end());
    std::uint16_t crc = sim::Crc16CcittFalse(core.data(), core.size());
    if (damaged) {
        crc ^= 0x00FF;
    }
    frame.push_back(crc & 0xFF);
    frame.push_back(crc >> 8);
    return Text(frame);
}

Bytes F5Address(std::uint8_t command, std::uint32_t address, const Bytes& data = {}) {
    // A command byte then a 24-bit address, low byte first; 0xFFFFFF gives three 0xFF bytes.
    Bytes core{command, static_cast<std::uint8_t>(address & 0xFF),
               static_cast<std::uint8_t>((address >> 8) & 0xFF), static_cast<std::uint8_t>(address >> 16)};
    core.insert(core.end(), data.begin(), data.end());
    return core;
}

std::string F5Message(std::uint8_t message) {
    // Replies expected from this loader start with one 0x00 byte ahead of the 0x80 header. A
    // message frame's core is 0x3B followed by one status byte.
    return std::string(1, '\0') + F5Frame({0x3B, message});
}

std::string F5Data(const Bytes& data, bool damaged = false) {
    // A data reply's core is 0x3A followed by the bytes returned.
    Bytes core{0x3A};
    core.insert(core.end(), data.begin(), data.end());
    return std::string(1, '\0') + F5Frame(core, damaged);
}

const std::string kAck = "\x90";
const std::string kNak = "\xA0";
const Bytes kRomIdentity{0xF1, 0x49, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0x01, 0x60, 0xFF, 0xFF, 0xFF, 0xFF};

struct Step {
    std::string send;
    // An empty expect is a step that reads nothing; the next step's reply shows whether the
    // simulator stayed silent.
    std::string expect; // exact bytes; "" = nothing (checked by the reply to the next step)
};

// Each expected reply is read by exact byte count within the default three seconds. A mismatch
// fails with the step index but later steps still run, and unread extra bytes would show up in the
// next step's read.
void Exchange(LineClient& line, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        line.Write(steps[i].send);
        if (!steps[i].expect.empty()) {
            EXPECT_EQ(line.ReadCount(steps[i].expect.size()), steps[i].expect) << "step " << i;
        }
    }
}

void EnterLoader(LineClient& line, const std::string& password) {
    // Three dialogue lines switch the application into its loader. The second reply carries the
    // password in text, taken from the reset vector the test expects.
    ASSERT_EQ(line.Ask("A.1000\r\n"), "A.1000!\r\n");
    ASSERT_EQ(line.Ask("A.5577\r\n"), "I.80#" + password + "\r\n");
    ASSERT_EQ(line.Ask("E.8732#LA94\r\n"), "C.8732\r\n");
}

TEST(RomLoader, ProgramsTheFlashAndRestartsTheApplication) {
    e2e::TestBed bed;
    // restartDelayMs 0 makes the restarted application answer at once. versionAfterRestart makes
    // its new version visible in A.2001.
    bed.StartSim({.com = 1,
                  .profileJson = R"({"loader": "rom", "restartDelayMs": 0, "versionAfterRestart": "1.20"})"});
    LineClient line((bed.PortDir() / "com1").string());
    EnterLoader(line, "0x4A93");
    const Bytes code{0x31, 0x40, 0x00, 0x0A, 0x3F, 0x40};
    // Each frame gets its own 0x80 beforehand, answered with ACK. The erase at 0xFE00 must come
    // before the vector write: 0x93 & 0x00 = 0x00 but 0x4A & 0x11 = 0x00, not 0x11, so writing
    // 0x00 0x11 over the old 0x93 0x4A needs bits set back to 1. The last frame's ACK is still
    // sent at 9600 before the new rate applies.
    Exchange(
        line,
        {
            {"\x80", kAck}, {RomCommand(0x14, 0x1100, 2), kNak}, // locked
            {"\x80", kAck}, {RomCommand(0x1E, 0x5858, 0x5858), RomDataReply(kRomIdentity)},
            {"\x80", kAck}, {RomPassword(0x1234), kNak},
            {"\x80", kAck}, {RomPassword(0x4A93), kAck},
            {"\x80", kAck}, {RomCommand(0x16, 0xFE00, 0xA502), kAck},
            {"\x80", kAck}, {RomCommand(0x12, 0xFFFE, 2, {0x00, 0x11}), kAck},
            {"\x80", kAck}, {RomCommand(0x12, 0x1100, 6, code), kAck},
            {"\x80", kAck}, {RomCommand(0x12, 0x1100, 2, {0x33, 0x41}), kNak}, // needs bits set: not erased
            {"\x80", kAck}, {RomCommand(0x14, 0x1100, 6), RomDataReply(code)},
            {"\x80", kAck}, {RomCommand(0x14, 0x1100, 3), kNak},      // odd count
            {"\x80", kAck}, {RomCommand(0x20, 0x8C80, 0x5802), kAck}, // to 38400
        });
    // The simulator now listens at 38400, so a 0x80 sent at 9600 only shows in the transcript as
    // ignored.
    line.Write("\x80"); // still at 9600: not heard
    ASSERT_TRUE(e2e::WaitForTranscript(bed.Files(1).transcript, [](const auto& entries) {
        return !entries.empty() && entries.back().bytes.find("ignored at 9600") != std::string::npos;
    }));
    line.SetBaud(38400);
    // After the rate change, the frame carrying 0x1100 starts the program at the reset vector just
    // written.
    Exchange(line, {{"\x80", kAck}, {RomCommand(0x1A, 0x1100, 0x5858), kAck}});
    // The application reports at its own rate: a line still at the loader's rate does not hear it.
    ASSERT_TRUE(e2e::WaitForTranscript(bed.Files(1).transcript, [](const auto& entries) {
        return !entries.empty() &&
               entries.back().bytes.find("not heard, the line is set to 38400 bit/s: I.30") == 0;
    }));
    // Back at the application's rate, the restarted instrument reports the profile's
    // versionAfterRestart.
    line.SetBaud(9600);
    EXPECT_EQ(line.Ask("A.2001\r\n"), "I.21#1.20\r\n");
    // The new vectors are the new password.
    EXPECT_EQ(line.Ask("A.5577\r\n"), "I.80#0x1100\r\n");

    auto sim = bed.StopSim(1);
    // The dump lists only bytes that are not 0xFF. An exact match shows the erase removed the old
    // vector and nothing else was programmed.
    const auto flash = e2e::ParseTiTxt(e2e::ReadFile(sim.flashDump));
    const std::map<std::uint32_t, std::uint8_t> expected{{0x1100, 0x31}, {0x1101, 0x40}, {0x1102, 0x00},
                                                         {0x1103, 0x0A}, {0x1104, 0x3F}, {0x1105, 0x40},
                                                         {0xFFFE, 0x00}, {0xFFFF, 0x11}};
    EXPECT_EQ(flash, expected);
}

// args are simulator command-line switches. name becomes the test's suffix through the lambda
// below.
struct FaultCase {
    const char* name;
    std::string profile;
    std::vector<std::string> args;
    std::vector<Step> steps;
};

class LoaderFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(LoaderFaults, ShowOnTheWire) {
    const FaultCase& c = GetParam();
    e2e::TestBed bed;
    // Each case gets a fresh test bed on com2, so no fault setting carries over to the next case.
    bed.StartSim({.com = 2, .profileJson = c.profile, .args = c.args});
    LineClient line((bed.PortDir() / "com2").string());
    EnterLoader(line, "0x4A93");
    Exchange(line, c.steps);
}

const std::string kRom = R"({"loader": "rom"})";
const std::string kF5 = R"({"loader": "54xx", "chipId": "0x5438"})";
const Bytes kF5Version{0x19};

// "0x80:2" refuses the first two SYNCs and a plain code refuses one use. The RomSilent step skips
// the read, and the next step's ACK shows nothing was queued. In the client-checksum case the
// frame is the parts test's version frame with checksum 0xE57B: substr(0, 9) keeps it through the
// low byte 0x7B, and 0xE5 becomes 0x00. Damaged client frames draw single-byte replies, and the
// last step shows the loader still answers.
INSTANTIATE_TEST_SUITE_P(
    Loaders, LoaderFaults,
    testing::Values(
        FaultCase{"RomSyncRefusedTwice",
                  kRom,
                  {"--loader-nak", "0x80:2"},
                  {{"\x80", kNak}, {"\x80", kNak}, {"\x80", kAck}}},
        FaultCase{"RomEraseRefused",
                  kRom,
                  {"--loader-nak", "0x16"},
                  {{"\x80", kAck},
                   {RomPassword(0x4A93), kAck},
                   {"\x80", kAck},
                   {RomCommand(0x16, 0xFC00, 0xA502), kNak},
                   {"\x80", kAck},
                   {RomCommand(0x16, 0xFC00, 0xA502), kAck}}},
        FaultCase{"RomDamagedChecksum",
                  kRom,
                  {"--loader-corrupt", "0x1E"},
                  {{"\x80", kAck},
                   {RomCommand(0x1E, 0x5858, 0x5858), RomDataReply(kRomIdentity, true)},
                   {"\x80", kAck},
                   {RomCommand(0x1E, 0x5858, 0x5858), RomDataReply(kRomIdentity)}}},
        FaultCase{
            "RomDamagedAcknowledge", kRom, {"--loader-corrupt", "0x80"}, {{"\x80", "\x91"}, {"\x80", kAck}}},
        FaultCase{"RomSilent",
                  kRom,
                  {"--loader-silent", "0x10"},
                  {{"\x80", kAck}, {RomPassword(0x4A93), ""}, {"\x80", kAck}, {RomPassword(0x4A93), kAck}}},
        FaultCase{"RomChecksumOfTheClientWrong",
                  kRom,
                  {},
                  {{"\x80", kAck},
                   {RomCommand(0x1E, 0x5858, 0x5858).substr(0, 9) + std::string(1, '\0'), kNak},
                   {"\x80", kAck}}},
        FaultCase{"RomFrameWithoutSyncRefusedWhenRequired",
                  R"({"loader": "rom", "requireSync": true})",
                  {},
                  {{RomPassword(0x4A93), kNak}, {"\x80", kAck}, {RomPassword(0x4A93), kAck}}},
        FaultCase{"RomOldLoaderHasNoVersionCommand",
                  R"({"loader": "rom", "bslVersionMajor": 1, "bslVersionMinor": "0x10"})",
                  {},
                  {{"\x80", kAck},
                   {RomCommand(0x1E, 0x5858, 0x5858), kNak},
                   {"\x80", kAck},
                   {RomPassword(0x4A93), kAck},
                   {"\x80", kAck},
                   {RomCommand(0x14, 0x0FF0, 14), RomDataReply({0xF1, 0x49, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                0xFF, 0xFF, 0xFF, 0x01, 0x10, 0xFF, 0xFF})}}},
        FaultCase{"F5PasswordRefusedOnce",
                  kF5,
                  {"--loader-nak", "0x11"},
                  {{F5Frame(F5Address(0x11, 0xFFFFFF, Bytes(29, 0xFF))), "\x55"}}},
        FaultCase{"F5DamagedChecksum",
                  kF5,
                  {"--loader-corrupt", "0x19"},
                  {{F5Frame(kF5Version), F5Data({0x00, 0x07, 0x36, 0x04}, true)},
                   {F5Frame(kF5Version), F5Data({0x00, 0x07, 0x36, 0x04})}}},
        FaultCase{"F5Silent",
                  kF5,
                  {"--loader-silent", "0x19:2"},
                  {{F5Frame(kF5Version), ""},
                   {F5Frame(kF5Version), ""},
                   {F5Frame(kF5Version), F5Data({0x00, 0x07, 0x36, 0x04})}}},
        FaultCase{"F5DamagedFramesFromTheClient",
                  kF5,
                  {},
                  {{F5Frame(kF5Version, true), "\x52"},
                   {std::string("\x80\x00\x00", 3), "\x53"},
                   {F5Frame({0x52, 0x99}), "\x56"},
                   {F5Frame(kF5Version), F5Data({0x00, 0x07, 0x36, 0x04})}}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(F54xxLoader, ProgramsTheFlashAndAWrongPasswordErasesIt) {
    e2e::TestBed bed;
    const auto image = bed.Root() / "before.txt";
    // The image puts 0x55 0xAA at 0x5C00 and reset vector 0x5C00, the password that EnterLoader
    // expects in text.
    std::ofstream(image) << "@5C00\n55 AA\n@FFFE\n00 5C\nq\n";
    bed.StartSim(
        {.com = 3,
         .profileJson = R"({"loader": "54xx", "chipId": "0x5438", "restartDelayMs": 0, "flashImage": ")" +
                        image.string() + R"("})"});
    LineClient line((bed.PortDir() / "com3").string());
    EnterLoader(line, "0x5C00");
    Bytes vectors(32, 0xFF);
    // The password is command 0x11 followed by the 32 vector bytes, all 0xFF except reset vector
    // 0x5C00 low byte first. erasedPassword matches a flash whose vectors are all erased.
    vectors[30] = 0x00;
    vectors[31] = 0x5C;
    Bytes password{0x11};
    Bytes erasedPassword{0x11};
    password.insert(password.end(), vectors.begin(), vectors.end());
    erasedPassword.insert(erasedPassword.end(), 32, 0xFF);
    const Bytes code{0x31, 0x40, 0x00, 0x5C};
    // {2, 0} and {4, 0} are little-endian byte counts. The read at 0x1A04 returns the profile's
    // chipId 0x5438 low byte first, followed by two 0xFF.
    Exchange(line, {
                       {F5Frame(F5Address(0x18, 0x5C00, {2, 0})), F5Message(0x04)}, // locked
                       {F5Frame(kF5Version), F5Data({0x00, 0x07, 0x36, 0x04})},
                       {F5Frame(password), F5Message(0x00)},
                       {F5Frame(F5Address(0x18, 0x5C00, {2, 0})), F5Data({0x55, 0xAA})},
                       {F5Frame(F5Address(0x18, 0x1A04, {4, 0})), F5Data({0x38, 0x54, 0xFF, 0xFF})},
                   });
    // A fresh entry: the loader is locked again, and a wrong password costs the main flash.
    line.Write(F5Frame(F5Address(0x17, 0x5C00)));
    // The restart's reply is a lone 0x00 followed by the application's line at 9600; ReadUntil
    // stops at its CR LF.
    EXPECT_EQ(line.ReadUntil("\r\n"), std::string(1, '\0') + "I.30\r\n");
    EnterLoader(line, "0x5C00");
    // The first all-0xFF password is refused, but the mass erase it triggers leaves the vectors
    // all 0xFF, so the same frame is then accepted. The image's 55 AA at 0x5C00 now read back as
    // FF FF.
    Exchange(line, {
                       {F5Frame(erasedPassword), F5Message(0x05)},
                       {F5Frame(erasedPassword), F5Message(0x00)},
                       {F5Frame(F5Address(0x18, 0x5C00, {2, 0})), F5Data({0xFF, 0xFF})},
                       {F5Frame(F5Address(0x12, 0xFE00)), F5Message(0x00)},
                       {F5Frame(F5Address(0x10, 0xFFFE, {0x02, 0x5C})), F5Message(0x00)},
                       {F5Frame(F5Address(0x10, 0x5C02, code)), F5Message(0x00)},
                       {F5Frame(F5Address(0x10, 0x5C02, {0x33, 0x41})), F5Message(0x01)},
                       {F5Frame(F5Address(0x18, 0x5C02, {4, 0})), F5Data(code)},
                       {F5Frame({0x52, 0x04}), std::string(1, '\0')},
                   });
    // The rate change only takes effect after its lone 0x00 reply, so the client switches
    // afterwards.
    line.SetBaud(38400);
    Exchange(line, {{F5Frame(F5Address(0x17, 0x5C02)), std::string(1, '\0')}});
    ASSERT_TRUE(e2e::WaitForTranscript(bed.Files(3).transcript, [](const auto& entries) {
        return !entries.empty() &&
               entries.back().bytes.find("not heard, the line is set to 38400 bit/s: I.30") == 0;
    }));
    line.SetBaud(9600);
    // With no versionAfterRestart in the profile, the reply carries the same 1.10 that the default
    // profile reports in SimMeterTest.
    EXPECT_EQ(line.Ask("A.2001\r\n"), "I.21#1.10\r\n");

    auto sim = bed.StopSim(3);
    const auto flash = e2e::ParseTiTxt(e2e::ReadFile(sim.flashDump));
    // 0x5C00 and 0x5C01 are absent because the mass erase cleared the image's bytes and nothing
    // reprogrammed them.
    const std::map<std::uint32_t, std::uint8_t> expected{{0x5C02, 0x31}, {0x5C03, 0x40}, {0x5C04, 0x00},
                                                         {0x5C05, 0x5C}, {0xFFFE, 0x02}, {0xFFFF, 0x5C}};
    EXPECT_EQ(flash, expected);
}

} // namespace
