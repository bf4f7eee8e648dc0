/*
 * Tests the 48-byte little-endian settings record, the fallbacks used when decoding out-of-range
 * values, loading and saving the settings file, arming, and how TComPort builds its config path
 * and takes over parameters. SettingsFileTest gives each test a fresh temporary directory and
 * restores the working directory afterwards, because the arming test changes into it and writes
 * relative names. Every expectation compares whole records or single bytes at known offsets, with
 * byte 12 holding the baud index.
 */
#include "comport/V24Parameter.h"
#include "comport/ComPort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace comport;
namespace fs = std::filesystem;

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/comport-cfg-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Saved because tests change into dir_; TearDown restores it before removing the
        // directory, so the process never sits in a deleted directory.
        cwd_ = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(cwd_);
        fs::remove_all(dir_);
    }

    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

    std::vector<std::uint8_t> ReadFile(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file as raw bytes, whatever its length.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) const {
        // Truncating makes the file hold exactly these bytes, which the short-file and save tests
        // depend on.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::string dir_;
    fs::path cwd_;
};

// Non-default values in nearly every field, so a field encoded at the wrong offset shows up in the
// byte comparison.
V24ParameterTag SampleRecord() {
    V24ParameterTag r;
    r.DatenBits = D_7;
    r.Paritaet = Space;
    r.StopBits = S_2;
    r.Baudrate = B256000;
    r.Handshake = Qev_XonXoff;
    r.RXTimeOut = 250;
    r.TXTimeOut = 10000;
    r.Schnittstelle = Com_10;
    r.KeinNullZeichen = true;
    r.KeinString = false;
    r.RXNotification = 30;
    r.RXTimeOutproChar = 1;
    r.TXTimeOutproChar = 2;
    return r;
}

} // namespace

TEST(V24Record, EncodesEveryFieldAtItsOffsetLittleEndian) {
    auto bytes = EncodeV24Record(SampleRecord());
    // Twelve int32 fields at offsets 0 to 44: bits, parity, stop bits, baud, handshake, read time,
    // write time, port, null discarding, notification, then the two per-character times. Example:
    // TXTimeOut 10000 is 0x2710, stored at offset 24 as 0x10, 0x27, 0, 0.
    const std::vector<std::uint8_t> expected = {0, 0, 0, 0, 4,    0, 0, 0, 2,    0,    0, 0, 9, 0, 0, 0,
                                                3, 0, 0, 0, 0xFA, 0, 0, 0, 0x10, 0x27, 0, 0, 9, 0, 0, 0,
                                                1, 0, 0, 0, 30,   0, 0, 0, 1,    0,    0, 0, 2, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
    // Decoding the encoded bytes must give back the same record.
    EXPECT_EQ(DecodeV24Record(bytes), SampleRecord());
}

TEST(V24Record, NewParameterObjectHasTheDesignedDefaults) {
    TV24Parameter p;
    // Defaults are 8 data bits, 4800 baud and a 1000 write time, with every other field zero and
    // the object not armed.
    V24ParameterTag expected{};
    expected.DatenBits = D_8;
    expected.Baudrate = B__4800;
    expected.TXTimeOut = 1000;
    EXPECT_EQ(p.Record(), expected);
    EXPECT_EQ(p.Record().Paritaet, NoParity);
    EXPECT_EQ(p.Record().RXTimeOut, 0);
    EXPECT_FALSE(p.Armed());
}

TEST(V24Record, DamagedValuesFallBackToTheirDefaults) {
    struct Case {
        std::size_t offset;
        std::int32_t value;
        std::function<bool(const V24ParameterTag&)> check;
    };
    // Out-of-range enumeration values fall back: baud 12 or -1 to 4800, bits 2 to D_8, parity 5 to
    // none, stop bits 3 to S_1, handshake 4 to none, port 256 to Com__1. Port 255 and baud 9 are
    // in range and kept, and a write time of 0 is kept, since only negative times fall back.
    const std::vector<Case> cases = {
        {12, 12, [](const V24ParameterTag& r) { return r.Baudrate == B__4800; }},
        {12, -1, [](const V24ParameterTag& r) { return r.Baudrate == B__4800; }},
        {0, 2, [](const V24ParameterTag& r) { return r.DatenBits == D_8; }},
        {4, 5, [](const V24ParameterTag& r) { return r.Paritaet == NoParity; }},
        {8, 3, [](const V24ParameterTag& r) { return r.StopBits == S_1; }},
        {16, 4, [](const V24ParameterTag& r) { return r.Handshake == NoHandshake; }},
        {28, 256, [](const V24ParameterTag& r) { return r.Schnittstelle == Com__1; }},
        {28, 255, [](const V24ParameterTag& r) { return r.Schnittstelle == Com256; }},
        {12, 9, [](const V24ParameterTag& r) { return r.Baudrate == B256000; }},
        // A negative time would make a read, a write or the pause after a notification last for
        // weeks: the new object's value instead.
        {20, -1, [](const V24ParameterTag& r) { return r.RXTimeOut == 0; }},
        {24, -5, [](const V24ParameterTag& r) { return r.TXTimeOut == 1000; }},
        {36, -1, [](const V24ParameterTag& r) { return r.RXNotification == 0; }},
        {40, INT32_MIN, [](const V24ParameterTag& r) { return r.RXTimeOutproChar == 0; }},
        {44, -2, [](const V24ParameterTag& r) { return r.TXTimeOutproChar == 0; }},
        {24, 0, [](const V24ParameterTag& r) { return r.TXTimeOut == 0; }},
    };
    for (const Case& c : cases) {
        auto bytes = EncodeV24Record(SampleRecord());
        for (int i = 0; i < 4; ++i)
            bytes[c.offset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(c.value) >> (8 * i));
        V24ParameterTag decoded = DecodeV24Record(bytes);
        EXPECT_TRUE(c.check(decoded)) << "offset " << c.offset << " value " << c.value;
        // The other fields are kept.
        if (c.offset != 20) {
            EXPECT_EQ(decoded.RXTimeOut, 250);
        }
        if (c.offset != 44) {
            EXPECT_EQ(decoded.TXTimeOutproChar, 2);
        }
        EXPECT_EQ(decoded.Paritaet, c.offset == 4 ? NoParity : Space);
    }
}

TEST_F(SettingsFileTest, MissingFileIsCreatedFromTheRecordAndTheLoadReportsIt) {
    TV24Parameter p;
    p.SetBaudrate(B_19200);
    std::string path = PathOf("ComData.cfg");
    // A missing file makes the load report -10 and write one from the current record, which stays
    // at 19200 in memory.
    EXPECT_EQ(p.LoadParameterFile(path), -10);
    EXPECT_EQ(p.Baudrate(), B_19200);
    auto bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), V24ParameterSize);
    EXPECT_EQ(bytes[12], B_19200);
}

TEST_F(SettingsFileTest, DamagedFileLoadsWithEveryEnumerationInRange) {
    // Written by a damaged tool: parity 7, baud index 12, handshake 9, port index 300.
    std::string path = PathOf("ComData.cfg");
    fs::copy_file(std::string(TEST_FIXTURES_DIR) + "/comport/damaged-enums.cfg", path);
    TV24Parameter p;
    // A file with out-of-range values still loads with 0; each bad field is replaced and the rest
    // are kept.
    EXPECT_EQ(p.LoadParameterFile(path), 0);
    EXPECT_EQ(p.Paritaet(), NoParity);
    EXPECT_EQ(p.Baudrate(), B__4800);
    EXPECT_EQ(p.Handshake(), NoHandshake);
    EXPECT_EQ(p.Schnittstelle(), Com__1);
    // Fields in range are taken as they are.
    EXPECT_EQ(p.DatenBits(), D_8);
    EXPECT_EQ(p.StopBits(), S_2);
    EXPECT_EQ(p.RXTimeOut(), 123);
    EXPECT_EQ(p.TXTimeOut(), 4000);
    EXPECT_TRUE(p.KeinNullZeichen());
    EXPECT_EQ(p.RXNotification(), 40);
    EXPECT_EQ(p.TXTimeOutproChar(), 3);
}

TEST_F(SettingsFileTest, ShortFileReplacesOnlyLeadingFieldsAndClearsTheNotificationDelay) {
    V24ParameterTag stored = SampleRecord();
    auto full = EncodeV24Record(stored);
    std::string path = PathOf("ComData.cfg");
    // Keeps only the first 36 bytes, offsets 0 to 35, ending with the null-discarding field.
    WriteFile(path, std::vector<std::uint8_t>(full.begin(), full.begin() + 36));

    TV24Parameter p;
    p.SetRXNotification(77);
    p.SetRXTimeOutproChar(5);
    p.SetTXTimeOutproChar(6);
    EXPECT_EQ(p.LoadParameterFile(path), 0);
    EXPECT_EQ(p.Baudrate(), B256000);
    EXPECT_EQ(p.Schnittstelle(), Com_10);
    EXPECT_TRUE(p.KeinNullZeichen());
    // The notification delay at offset 36 is missing from the file and becomes 0 instead of
    // keeping 77, while the per-character times at 40 and 44 keep the object's 5 and 6.
    EXPECT_EQ(p.RXNotification(), 0);
    EXPECT_EQ(p.RXTimeOutproChar(), 5);
    EXPECT_EQ(p.TXTimeOutproChar(), 6);
}

TEST_F(SettingsFileTest, SaveOverwritesTheStartWithoutTruncating) {
    std::string path = PathOf("ComData.cfg");
    // A 60-byte file filled with 0xEE shows whether saving truncates.
    WriteFile(path, std::vector<std::uint8_t>(60, 0xEE));
    TV24Parameter p;
    EXPECT_EQ(p.SaveParameterFile(path), 0);
    auto bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 60u);
    EXPECT_EQ(bytes[0], D_8);
    EXPECT_EQ(bytes[47], 0);
    // Byte 47 is the last record byte and byte 48 is left untouched, so saving writes only the
    // first 48 bytes.
    EXPECT_EQ(bytes[48], 0xEE);
}

TEST_F(SettingsFileTest, FileThatCannotBeCreatedGivesMinusTen) {
    TV24Parameter p;
    // Save and load both report -10 when the directory does not exist.
    EXPECT_EQ(p.SaveParameterFile(PathOf("no/such/dir/ComData.cfg")), -10);
    EXPECT_EQ(p.LoadParameterFile(PathOf("no/such/dir/ComData.cfg")), -10);
}

TEST_F(SettingsFileTest, ArmingNeedsStreamingAndANameOfFourCharacters) {
    struct Case {
        bool streamOn;
        std::string name;
        bool armed;
    };
    // A three-character name does not arm, a four-character one does, and streaming off never
    // arms.
    const std::vector<Case> cases = {
        {true, "ComData.cfg", true}, {false, "ComData.cfg", false},
        {true, "a.c", false},        {true, "ab.c", true},
        {true, "", false},
    };
    for (const Case& c : cases) {
        // Relative names are resolved against the current directory, so each case writes inside
        // dir_.
        fs::current_path(dir_);
        TV24Parameter p;
        p.GetParameter(c.streamOn, c.name);
        EXPECT_EQ(p.Armed(), c.armed) << c.name;
        V24ParameterTag changed = p.Record();
        changed.Baudrate = B_57600;
        p.SetParameter(&changed);
        // Only an armed object writes the file when SetParameter changes the record.
        bool written = !c.name.empty() && fs::exists(c.name);
        EXPECT_EQ(written, c.armed) << c.name;
        if (written) {
            EXPECT_EQ(ReadFile(c.name)[12], B_57600);
        }
        // Removing the file lets the next case start without one.
        if (!c.name.empty())
            fs::remove(c.name);
    }
}

TEST_F(SettingsFileTest, ConfigPathGetsOneSeparator) {
    struct Case {
        const char* path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", ""}, {nullptr, ""}, {"/etc/tool", "/etc/tool/"}, {"/etc/tool/", "/etc/tool/"}, {"rel", "rel/"},
    };
    TComPort port;
    for (const Case& c : cases) {
        port.SetNewConfigPath(c.path);
        EXPECT_EQ(port.ConfigPath(), c.expected) << (c.path ? c.path : "(null)");
    }
}

TEST_F(SettingsFileTest, InitParameterAfterGetV24ParameterDoesNotWriteTheFile) {
    TComPort port;
    port.StreamOn = true;
    port.SetNewConfigPath(dir_.c_str());
    // Arms V24 the way Open and OpenDialog do.
    port.V24().GetParameter(true, port.ConfigPath() + port.Datei);
    std::string path = PathOf("ComData.cfg");
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(ReadFile(path)[12], B__4800);

    V24ParameterTag* record = port.GetV24Parameter();
    V24ParameterTag changed = *record;
    changed.Baudrate = B115200;
    // InitParameter with false changes the port's record but leaves the file as it was.
    port.InitParameter(&changed, false);
    EXPECT_EQ(port.GetV24Parameter()->Baudrate, B115200);
    EXPECT_EQ(ReadFile(path)[12], B__4800);
}

TEST(ComPortParameters, SetV24DisarmsBothAndCopiesTheRecord) {
    TComPort port;
    TV24Parameter source;
    source.SetBaudrate(B_38400);
    source.SetHandshake(RTS_CTS);
    // Arming on a missing path creates the file, so it is removed right away.
    source.GetParameter(true, "/tmp/comport-never-written.cfg");
    ::unlink("/tmp/comport-never-written.cfg");
    // SetV24 copies the record and disarms both objects, so neither writes a file afterwards.
    port.SetV24(&source);
    EXPECT_FALSE(source.Armed());
    EXPECT_FALSE(port.V24().Armed());
    EXPECT_EQ(port.V24().Record(), source.Record());

    TDlgParameter switches;
    switches.Baudrate = true;
    switches.KeinString = true;
    port.SetV24Dlg(&switches);
    // The dialog switches are copied as a whole and must compare equal.
    EXPECT_EQ(port.V24Dialog(), switches);
}
