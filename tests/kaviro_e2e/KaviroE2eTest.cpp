// Kaviro --headless against instrument-sim's PIC32 bootloader: the whole automatic run programs the
// flash to the HEX image, and every failure that must stop the run ends with exit code 1 and its
// text, with nothing erased where nothing may be.
#include "tests/e2e/E2eHarness.h"
#include "tests/kaviro/HexRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kaviro::test::DataRecord;
using kaviro::test::EndOfFile;
using kaviro::test::ExtendedLinear;

// MemSize matches the profile's pic32MemSize. The HEX records place bytes from Physical on, while
// the frames and the loader's notes address the same flash from 0x9D000000.
constexpr std::uint32_t MemSize = 16384;
constexpr std::uint32_t Physical = 0x1D000000;

const char* const Pic32Profile =
    R"({"loader": "pic32", "startInLoader": true, "loaderBaud": 115200, "pic32MemSize": 16384,
        "pic32EraseMs": 100})";

// Inserts the extra field before the closing brace. For example, "pic32ImageEndReply": 69 asks for
// the status 0x45, and 71 asks for 0x47.
std::string Pic32ProfileWith(const std::string& extra) {
    std::string profile = Pic32Profile;
    profile.insert(profile.size() - 1, ", " + extra);
    return profile;
}

// The application: 40 bytes at the start, bytes the frames must escape in the third page, a record
// for the boot flash (not placed) and one after the end-of-file record (placed).
struct Application {
    std::vector<std::string> lines;
    std::map<std::uint32_t, std::uint8_t> bytes; // physical address -> byte
    std::uint32_t length = 0;                    // the image end value
};

Application MakeApplication() {
    Application app;
    app.lines.push_back(ExtendedLinear(0x1D00));
    // Five records of 8 bytes cover offsets 0 to 39, each byte being offset * 3 + i. The record at
    // offset 8 holds 24 to 31, and the largest value, 103, fits a byte.
    for (std::uint16_t offset = 0; offset < 40; offset += 8) {
        std::vector<std::uint8_t> data;
        for (int i = 0; i < 8; ++i)
            data.push_back(static_cast<std::uint8_t>(offset * 3 + i));
        app.lines.push_back(DataRecord(offset, data));
        for (int i = 0; i < 8; ++i)
            app.bytes[Physical + offset + i] = data[static_cast<std::size_t>(i)];
    }
    const std::vector<std::uint8_t> escaped{0x55, 0x04, 0x05, 0x55, 0x00, 0xFF, 0x04, 0x04};
    // Offset 0x2100 lies in the third 4096-byte page.
    app.lines.push_back(DataRecord(0x2100, escaped));
    for (std::size_t i = 0; i < escaped.size(); ++i)
        app.bytes[Physical + 0x2100 + static_cast<std::uint32_t>(i)] = escaped[i];
    // 0x1FC00000 lies outside the 16384 bytes from Physical, so these bytes are left out of
    // app.bytes.
    app.lines.push_back(ExtendedLinear(0x1FC0));
    app.lines.push_back(DataRecord(0x0000, {0x12, 0x34}));
    app.lines.push_back(EndOfFile());
    // The upper address goes back to 0x1D00 so the record after the end-of-file record lands in
    // the application flash.
    app.lines.push_back(ExtendedLinear(0x1D00));
    app.lines.push_back(DataRecord(0x3000, {0xA5, 0x5A}));
    app.bytes[Physical + 0x3000] = 0xA5;
    app.bytes[Physical + 0x3001] = 0x5A;
    // The highest placed byte is 0x3001, so the image end value is 0x3002.
    app.length = 0x3002;
    return app;
}

class KaviroE2e : public ::testing::Test {
protected:
    std::string WriteHex(const std::vector<std::string>& lines, const char* name = "APP.HEX") {
        const fs::path path = bed_.Root() / name;
        std::ofstream out(path, std::ios::binary);
        for (const std::string& line : lines)
            out << line << "\r\n";
        return path.string();
    }

    e2e::RunResult RunKaviro(const std::string& file, std::vector<std::string> extra = {}) {
        // Com3, baud index 7 for the profile's 115200, and the whole automatic sequence. extra is
        // appended after these.
        std::vector<std::string> argv = {KAVIRO_PATH, "--headless", "-f" + file, "-c3", "-b7", "-a"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return e2e::RunProgram(
            {.argv = argv, .env = bed_.Environment(), .workDir = bed_.Root(), .timeoutMs = 60000});
    }

    // The loader's notes in order ("version", "erase", "program 0x9D000000", "read ...", ...).
    static std::vector<std::string> Notes(const fs::path& transcript) {
        std::vector<std::string> notes;
        // The notes are the transcript entries in the "EV" direction. The "RX" entries hold the
        // frames the loader received.
        for (const auto& entry : e2e::ReadTranscript(transcript))
            if (entry.direction == "EV")
                notes.push_back(entry.bytes);
        return notes;
    }

    // rfind at position 0 tests for a prefix. Returns the first matching index, or -1 when none
    // matches.
    static long IndexOf(const std::vector<std::string>& notes, const std::string& prefix) {
        for (std::size_t i = 0; i < notes.size(); ++i)
            if (notes[i].rfind(prefix, 0) == 0)
                return static_cast<long>(i);
        return -1;
    }

    static long Count(const std::vector<std::string>& notes, const std::string& prefix) {
        return std::count_if(notes.begin(), notes.end(),
                             [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
    }

    e2e::TestBed bed_;
};

TEST_F(KaviroE2e, WholeRunProgramsTheFlashToTheImageAndStartsTheApplication) {
    bed_.StartSim({.com = 3, .profileJson = Pic32Profile});
    const Application app = MakeApplication();
    const e2e::RunResult run = RunKaviro(WriteHex(app.lines));
    const e2e::SimResult sim = bed_.StopSim(3);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("COM3 is open"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Programm: Success"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[Error]"), std::string::npos) << run.out;

    // The flash equals the image over the whole memory.
    const auto flash = e2e::ParseTiTxt(e2e::ReadFile(sim.flashDump));
    // Bytes missing from the image or from the dump count as 0xFF on both sides.
    for (std::uint32_t offset = 0; offset < MemSize; ++offset) {
        const std::uint32_t address = Physical + offset;
        const auto expected = app.bytes.count(address) ? app.bytes.at(address) : 0xFF;
        const auto actual = flash.count(address) ? flash.at(address) : 0xFF;
        ASSERT_EQ(actual, expected) << std::hex << address;
    }
    // The unsigned difference wraps for any address below Physical, so a byte there fails as well.
    for (const auto& [address, byte] : flash)
        ASSERT_LT(address - Physical, MemSize) << std::hex << address;

    const std::vector<std::string> notes = Notes(sim.transcript);
    const long erase = IndexOf(notes, "erase");
    ASSERT_GE(erase, 0);
    EXPECT_LT(erase, IndexOf(notes, "program"));
    // Every page read back row by row after it was written, before the next page starts.
    for (std::uint32_t page = 0; page < MemSize / 4096; ++page) {
        char read[32], nextProgram[40];
        for (std::uint32_t row = 0; row < 8; ++row) {
            std::snprintf(read, sizeof read, "read 0x%08X", 0x9D000000 + page * 4096 + row * 512);
            EXPECT_GE(IndexOf(notes, read), 0) << read;
        }
        std::snprintf(read, sizeof read, "read 0x%08X", 0x9D000000 + page * 4096);
        std::snprintf(nextProgram, sizeof nextProgram, "0x%08X", 0x9D000000 + (page + 1) * 4096);
        // The last page has no next page to order against. Only one of the two program notes
        // exists, so the max picks it over the -1.
        if (page + 1 < MemSize / 4096) {
            const long written = std::max(IndexOf(notes, std::string("program ") + nextProgram),
                                          IndexOf(notes, std::string("program blank ") + nextProgram));
            EXPECT_LT(IndexOf(notes, read), written) << read;
        }
    }
    // 2 * 16384 / 512 = 64 reads.
    EXPECT_EQ(Count(notes, "read "), 2 * MemSize / 512); // the page read-backs and the verification
    EXPECT_GE(IndexOf(notes, "image end 0x00003002, status 0x0000"), 0);
    // The run request is the last frame the loader got.
    std::string lastFrame;
    for (const auto& entry : e2e::ReadTranscript(sim.transcript))
        if (entry.direction == "RX")
            lastFrame = entry.bytes;
    // The run request's frame: a zero code and count, checksum 0x00, end byte 0x04.
    EXPECT_EQ(lastFrame, std::string("\x55\x55\x55\x55\x00\x00\x00\x00\x00\x04", 10));
    EXPECT_GT(IndexOf(notes, "run"), IndexOf(notes, "image end"));
}

TEST_F(KaviroE2e, LostAndDamagedRepliesAreRetriedAndAWrongReadBackRewritesItsPage) {
    bed_.StartSim({.com = 3,
                   .profileJson = Pic32Profile,
                   .args = {"--loader-silent", "0x02:2", "--loader-corrupt", "0x22:1", "--loader-wrong-data",
                            "0x01:1"}});
    const Application app = MakeApplication();
    const e2e::RunResult run = RunKaviro(WriteHex(app.lines));
    const e2e::SimResult sim = bed_.StopSim(3);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> notes = Notes(sim.transcript);
    // Two requests for the first row were lost and sent again; after the damaged read-back the
    // whole first page was written a second time.
    EXPECT_EQ(Count(notes, "request 0x00000002 left unanswered"), 2);
    EXPECT_EQ(Count(notes, "reply checksum damaged"), 1);
    EXPECT_EQ(Count(notes, "read-back data damaged"), 1);
    EXPECT_EQ(Count(notes, "program 0x9D000000"), 2);
    const auto flash = e2e::ParseTiTxt(e2e::ReadFile(sim.flashDump));
    // Only the image's own bytes are compared here.
    for (const auto& [address, byte] : app.bytes)
        EXPECT_EQ(flash.count(address) ? flash.at(address) : 0xFF, byte) << std::hex << address;
}

// simArgs are passed to the simulator, text must appear on stdout, and mayErase allows the erase
// for failures that come after it.
struct FailureCase {
    const char* what;
    std::string profile;
    std::vector<std::string> simArgs;
    bool damagedFile;
    const char* text; // on stdout
    bool mayErase;    // the failure comes after the erase
};

class KaviroE2eFailures : public KaviroE2e, public testing::WithParamInterface<FailureCase> {};

TEST_P(KaviroE2eFailures, EndWithExitCodeOneAndTheirText) {
    const FailureCase& c = GetParam();
    bed_.StartSim({.com = 3, .profileJson = c.profile, .args = c.simArgs});
    std::vector<std::string> lines = MakeApplication().lines;
    if (c.damagedFile) {
        // Flipping the last hex digit of the second data record between '0' and '1' breaks its
        // checksum while keeping it valid hex.
        lines[2][lines[2].size() - 1] = lines[2].back() == '0' ? '1' : '0';
    }
    const e2e::RunResult run = RunKaviro(WriteHex(lines));
    const e2e::SimResult sim = bed_.StopSim(3);
    EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(c.text), std::string::npos) << c.what << "\n" << run.out;
    const std::vector<std::string> notes = Notes(sim.transcript);
    // Failures before the erase must leave no erase note at all. Every failure must leave the
    // application unstarted.
    if (!c.mayErase) {
        EXPECT_LT(IndexOf(notes, "erase"), 0) << c.what;
    }
    EXPECT_LT(IndexOf(notes, "run"), 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Kaviro, KaviroE2eFailures,
    testing::Values(FailureCase{"damaged HEX file", Pic32Profile, {}, true, "[Error] HEX File Error", false},
                    FailureCase{
                        "no baud sync", Pic32Profile, {"--no-baud-sync"}, false, "ERROR:  COMM Sync", false},
                    FailureCase{"corrupted version reply",
                                Pic32Profile,
                                {"--loader-corrupt", "0x09"},
                                false,
                                "[Error] Read Version Receive Error",
                                false},
                    FailureCase{"lost version reply",
                                Pic32Profile,
                                {"--loader-silent", "0x09"},
                                false,
                                "[Error] Read Version Receive Error",
                                false},
                    FailureCase{"flash not erased",
                                Pic32ProfileWith(R"("pic32ImageEndReply": 69)"),
                                {},
                                false,
                                "[Error] Flash Not Erase",
                                true},
                    FailureCase{"flash not programmed",
                                Pic32ProfileWith(R"("pic32ImageEndReply": 71)"),
                                {},
                                false,
                                "[Error] Flash Not Programmed",
                                true},
                    FailureCase{"image end unanswered",
                                Pic32Profile,
                                {"--loader-silent", "0x08"},
                                false,
                                "[Error] Verify OK Error",
                                true}));

TEST_F(KaviroE2e, APortThatIsNotThereIsNotOpened) {
    bed_.StartSim({.com = 3, .profileJson = Pic32Profile});
    // The simulator serves COM3 while -c4 asks for another port, so no port is selected and
    // nothing is erased.
    const e2e::RunResult run = e2e::RunProgram({.argv = {KAVIRO_PATH, "--headless", "-c4", "-b7", "-e", "-t"},
                                                .env = bed_.Environment(),
                                                .workDir = bed_.Root()});
    const e2e::SimResult sim = bed_.StopSim(3);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("ERROR: No COM port selected"), std::string::npos) << run.out;
    EXPECT_LT(IndexOf(Notes(sim.transcript), "erase"), 0);
}

} // namespace
