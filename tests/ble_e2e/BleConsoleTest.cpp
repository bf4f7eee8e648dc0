// ble-console against the simulated BLE113 module: the whole cycle with the events taken either
// way, messages of several chunks both ways, a module reboot, a protocol error, a connection
// time-out and the failures the program reports by its exit code.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

// The simulated module and the console both use this number: StartSim and StopSim take it, and
// RunConsole passes it as "--com 5". The expected message "cannot open COM5" depends on it.
constexpr int kCom = 5;

// A module on COM5 whose scan finds an instrument without the service, then QevSensor.
std::string ModuleProfile(const std::string& bleExtra = "") {
    // bleExtra is spliced into the "ble" object right after the peripherals array, so it must
    // begin with a comma. For example, R"(, "rebootOnDiscover": 1)" ends the profile with
    // ..."rssi": -58}], "rebootOnDiscover": 1}}.
    return R"({"loader": "ble113", "loaderBaud": 115200, "ble": {"address": "00:07:80:5E:11:22",
        "peripherals": [{"name": "Other", "address": "C0:FF:EE:00:00:09", "rssi": -71, "service": false},
                        {"name": "QevSensor", "address": "C0:FF:EE:00:00:01", "rssi": -58}])" +
           bleExtra + "}}";
}

// Every run starts with "--com 5 --timeout 5", and extra is appended after that, so an extra
// "--timeout 1" comes after the default one. The program runs in the bed's root with the bed's
// environment, gets input on stdin and has a 30 s limit.
e2e::RunResult RunConsole(e2e::TestBed& bed, const std::string& input, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{BLE_CONSOLE_PATH, "--com", std::to_string(kCom), "--timeout", "5"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return e2e::RunProgram({.argv = argv,
                            .env = bed.Environment(),
                            .workDir = bed.Root(),
                            .timeoutMs = 30000,
                            .stdinText = input});
}

// Splits the output at newlines. A final newline adds no empty element, because getline fails at
// end of input.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Formats the command and each payload byte as two upper-case hex digits separated by spaces;
// HexLine(0x11, {3, 40}) gives "11 03 28". byte[4] holds a space, two digits and the terminating
// zero.
std::string HexLine(int command, const std::vector<int>& payload) {
    std::string line;
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", command);
    line += byte;
    for (int b : payload) {
        std::snprintf(byte, sizeof byte, " %02X", b);
        line += byte;
    }
    return line;
}

// A deterministic byte sequence, so the tests can rebuild the expected text. Byte i is (seed +
// 37*i) & 0xFF; Pattern(3, 3) gives 3, 40, 77.
std::vector<int> Pattern(int count, int seed) {
    std::vector<int> bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back((seed + i * 37) & 0xFF);
    return bytes;
}

// The attribute writes the module received (class 4, ID 5), as raw packets.
std::vector<std::string> Writes(const e2e::fs::path& transcript) {
    // Only entries with direction "RX" are bytes the module received. Bytes [2] and [3] of such a
    // packet are its class and ID, and the packet is kept whole as a string.
    std::vector<std::string> writes;
    for (const auto& entry : e2e::ReadTranscript(transcript))
        if (entry.direction == "RX" && entry.bytes.size() >= 4 && entry.bytes[2] == 4 && entry.bytes[3] == 5)
            writes.push_back(entry.bytes);
    return writes;
}

// The five lines every successful run prints first. The same address appears twice, first without
// a name and then with the name from its scan response. The peripheral profiled with "service":
// false is not among them.
const std::vector<std::string> kCycleStart{"address 00:07:80:5E:11:22", "found C0:FF:EE:00:00:01 -58 Unknown",
                                           "found C0:FF:EE:00:00:01 -58 QevSensor",
                                           "connected C0:FF:EE:00:00:01", "ready"};

// Each handler mode gets a fresh TestBed, since StopSim ends that bed's module. The two modes must
// give identical output, and in each the simulator's transcript must hold the "EV" note that
// indications were switched on.
TEST(BleConsole, WholeCycleTheSameWithPropertiesAndWithOnlyTheWeakMethods) {
    const std::string input = "01 41 42\n";
    std::vector<std::string> expected = kCycleStart;
    // After the input ends, the console prints the disconnect with reason 0x0216; every successful
    // run here ends that way.
    expected.insert(expected.end(), {"< 01 41 42", "disconnected 0x0216"});
    for (const char* handlers : {"properties", "overrides"}) {
        e2e::TestBed bed;
        bed.StartSim({.com = kCom, .profileJson = ModuleProfile()});
        const auto run = RunConsole(bed, input, {"--handlers", handlers});
        EXPECT_EQ(run.exitCode, 0) << handlers << "\n" << run.err;
        EXPECT_EQ(Lines(run.out), expected) << handlers;
        const auto sim = bed.StopSim(kCom);
        const auto commands = e2e::ReadTranscript(sim.transcript);
        bool indications = false;
        // Any single matching entry in the transcript is enough to set the flag.
        for (const auto& entry : commands)
            indications = indications || (entry.direction == "EV" && entry.bytes == "BLE113: indications on");
        EXPECT_TRUE(indications) << handlers;
    }
}

TEST(BleConsole, MessagesOfSeveralChunksGoBothWaysByteExact) {
    e2e::TestBed bed;
    // The "answers" table makes the module reply to command 0x22 with those 41 bytes, whatever
    // payload the command carries.
    bed.StartSim(
        {.com = kCom,
         .profileJson = ModuleProfile(
             R"(, "answers": {"22": "0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20212223242526272829"})")});
    const auto big = Pattern(200, 3);  // 203 bytes: 11 chunks out, echoed back in 11
    const auto small = Pattern(17, 9); // exactly one chunk
    const std::string input =
        HexLine(0x11, big) + "\n" + HexLine(0x12, small) + "\n" + HexLine(0x22, {0xEE}) + "\n";
    const auto run = RunConsole(bed, input);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = kCycleStart;
    expected.push_back("< " + HexLine(0x11, big));
    expected.push_back("< " + HexLine(0x12, small));
    // HexLine(0x22, Pattern(0, 0)) is just "22": the echoed line carries the answer table's bytes,
    // not the 0xEE that was sent.
    expected.push_back("< " + HexLine(0x22, Pattern(0, 0)) +
                       " 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 "
                       "15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29");
    expected.push_back("disconnected 0x0216");
    EXPECT_EQ(Lines(run.out), expected);

    // What reached the instrument, chunk by chunk, is the message as typed.
    const auto sim = bed.StopSim(kCom);
    // In each attribute write, byte 5 is the low byte of the handle, and the value starts at byte
    // 8, after the 4-byte header, the connection, the 2-byte handle and the length.
    std::string data;
    for (const std::string& w : Writes(sim.transcript))
        if (static_cast<std::uint8_t>(w[5]) == 0x12) // the data characteristic
            data += w.substr(8);
    // The expected stream is the command, the 203-byte length as a little-endian 16-bit value
    // (203, 0), then the payload. Only a prefix is compared because the later messages follow in
    // the same stream.
    std::string sent{'\x11', static_cast<char>(203), '\0'};
    for (int b : big)
        sent += static_cast<char>(b);
    ASSERT_GE(data.size(), sent.size());
    EXPECT_EQ(data.substr(0, sent.size()), sent);
}

// The module reboots once during discovery. The console must then run discovery again, and the
// transcript should show class 6 ID 2 (discover) and class 6 ID 7 (scan parameters) twice each.
TEST(BleConsole, AModuleRebootRestartsTheScan) {
    e2e::TestBed bed;
    bed.StartSim({.com = kCom, .profileJson = ModuleProfile(R"(, "rebootOnDiscover": 1)")});
    const auto run = RunConsole(bed, "05\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = kCycleStart;
    expected.insert(expected.end(), {"< 05", "disconnected 0x0216"});
    EXPECT_EQ(Lines(run.out), expected);
    const auto sim = bed.StopSim(kCom);
    int discovers = 0;
    int scanParameters = 0;
    for (const auto& entry : e2e::ReadTranscript(sim.transcript)) {
        if (entry.direction != "RX" || entry.bytes.size() < 4 || entry.bytes[2] != 6)
            continue;
        discovers += entry.bytes[3] == 2;
        scanParameters += entry.bytes[3] == 7;
    }
    EXPECT_EQ(discovers, 2);
    EXPECT_EQ(scanParameters, 2); // once after the address, once after the boot event
}

// lines[5] is the first line after the five of kCycleStart. The message must still arrive whole
// after the module reports 0x0184 on the third write.
TEST(BleConsole, ProtocolErrorRepeatsTheLastPacket) {
    e2e::TestBed bed;
    // Write 1 switches indications on; write 3 is the second chunk of the message.
    bed.StartSim({.com = kCom, .profileJson = ModuleProfile(R"(, "protocolErrorAtWrite": 3)")});
    const auto payload = Pattern(45, 1);
    const auto run = RunConsole(bed, HexLine(0x30, payload) + "\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("protocol error 0x0184"), std::string::npos);
    const auto lines = Lines(run.out);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[5], "< " + HexLine(0x30, payload));
    const auto writes = Writes(bed.StopSim(kCom).transcript);
    ASSERT_EQ(writes.size(), 5u); // indications, then chunks 1, 2, 2 again, 3
    // The fourth write must be a byte-for-byte copy of the third, the one the module answered with
    // the error. The second write, the first chunk, must differ from it.
    EXPECT_EQ(writes[2], writes[3]);
    EXPECT_NE(writes[1], writes[2]);
}

// The module drops the link right after connecting with reason 0x0208. The console exits with 1,
// names the time-out on stderr, and prints the disconnect as its last line.
TEST(BleConsole, AConnectionTimeOutIsReported) {
    e2e::TestBed bed;
    bed.StartSim(
        {.com = kCom,
         .profileJson = ModuleProfile(R"(, "dropLinkAfter": "connect", "dropLinkReason": "0x0208")")});
    const auto run = RunConsole(bed, "01 02\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("connection time-out (0x0208)"), std::string::npos) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "disconnected 0x0208");
}

// Four failures, each with its own exit code. Nothing matches the prefix within 1 s: exit 2, with
// only the address line printed. No simulator: exit 1. Refused connection: exit 1. "--help" exits
// with 0 and "--com 0" with 3.
TEST(BleConsole, FailuresEndWithTheirExitCodes) {
    {
        e2e::TestBed bed; // nothing with the prefix around
        bed.StartSim({.com = kCom, .profileJson = ModuleProfile()});
        const auto run = RunConsole(
            bed, "",
            {"--prefix", "Zzz", "--timeout", "1", "--service", "00000000-0000-0000-0000-000000000001"});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(Lines(run.out), std::vector<std::string>{"address 00:07:80:5E:11:22"});
    }
    {
        e2e::TestBed bed; // no port
        const auto run = RunConsole(bed, "");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("cannot open COM5"), std::string::npos) << run.err;
    }
    {
        e2e::TestBed bed; // the module refuses to connect
        bed.StartSim({.com = kCom, .profileJson = ModuleProfile(R"(, "refuseConnect": "0x0206")")});
        const auto run = RunConsole(bed, "");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("refused to connect (0x0206)"), std::string::npos) << run.err;
    }
    {
        e2e::TestBed bed;
        // These two runs get no bed environment or work directory: they never reach a port.
        const auto help = e2e::RunProgram({.argv = {BLE_CONSOLE_PATH, "--help"}});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find("Usage: ble-console --com N"), std::string::npos);
        EXPECT_EQ(e2e::RunProgram({.argv = {BLE_CONSOLE_PATH, "--com", "0"}}).exitCode, 3);
    }
}

} // namespace
