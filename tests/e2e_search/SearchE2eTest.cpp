// The device search of Update as a program: Update --batch against simulated instruments on
// pseudo-terminals, judged by what the instruments received and what Update told the user.
#include "tests/e2e/E2eHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int ExitStopped = 2;

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A TI-TXT image whose version marker "@FF00" CR LF is followed by the version as hex pairs.
std::string FirmwareWithVersion(const std::string& version) {
    std::string pairs;
    for (char c : version) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", static_cast<unsigned char>(c));
        pairs += pair;
    }
    return "@4400\r\n31 40 00 24 B2 40 80 5A 20 01 3F 40 00 00 0F 93\r\n@FF00\r\n" + pairs +
           "00 FF FF\r\n@FFFC\r\n00 44 FF FF\r\nq\r\n";
}

int Count(const std::vector<std::string>& items, const std::string& item) {
    return static_cast<int>(std::count(items.begin(), items.end(), item));
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++count;
    return count;
}

// Notes of bytes the instrument ignored because they came at another bit rate.
std::vector<std::string> IgnoredNotes(const fs::path& transcript) {
    std::vector<std::string> notes;
    for (const e2e::TranscriptEntry& entry : e2e::ReadTranscript(transcript)) {
        if (entry.direction == "EV" && entry.bytes.rfind("ignored at ", 0) == 0)
            notes.push_back(entry.bytes);
    }
    return notes;
}

// What the instrument received. The end command of a stopped update comes just before Update
// ends; the port's close waits until it has left the line, so the instrument hears it at the
// rate it was sent.
std::vector<std::string> Heard(const fs::path& transcript) {
    std::vector<std::string> commands;
    for (const e2e::TranscriptEntry& entry : e2e::ReadTranscript(transcript)) {
        if (entry.direction != "RX")
            continue;
        std::string text = entry.bytes;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (!text.empty())
            commands.push_back(text);
    }
    return commands;
}

// The commands match the expected ones, followed by the end command "A.1121".
::testing::AssertionResult StoppedAfter(const std::vector<std::string>& heard,
                                        const std::vector<std::string>& expected) {
    std::vector<std::string> whole = expected;
    whole.push_back("A.1121");
    if (heard == whole)
        return ::testing::AssertionSuccess();
    std::string list;
    for (const std::string& command : heard)
        list += " " + command;
    return ::testing::AssertionFailure() << "heard:" << list;
}

struct Bundle {
    std::string baud = "2,3,4";
    std::string exception{};
    std::string startCommandDigit = "1";
    std::string fileVersion = "1.20";
};

class SearchE2eTest : public ::testing::Test {
protected:
    fs::path MakeBundle(const Bundle& bundle) {
        fs::path dir = bed_->Root() / "bundle";
        fs::create_directories(dir);
        std::ifstream in(fs::path(TEST_FIXTURES_DIR) / "search_e2e/ProgDevice.ini", std::ios::binary);
        std::string devices((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t pos = devices.find("DevStartCmd=1"); pos != std::string::npos;
             pos = devices.find("DevStartCmd=1", pos + 1))
            devices.replace(pos + 12, 1, bundle.startCommandDigit);
        WriteText(dir / "ProgDevice.ini", devices);
        WriteText(dir / "Update.ini", "Language=1\r\nVersion=1.0\r\nBaud=" + bundle.baud +
                                          "\r\nCom=\r\nException=" + bundle.exception + "\r\n");
        WriteText(dir / "METER.TXT", FirmwareWithVersion(bundle.fileVersion));
        for (const char* language : {"Update.Deu", "Update.Eng"})
            fs::copy_file(fs::path(UPDATE_LANG_DIR) / language, dir / language);
        return dir;
    }

    void StartMeter(int com, const std::string& version, const std::string& device = "20361.000") {
        bed_->StartSim({.com = com, .args = {"--baud", "19200", "--version", version, "--device", device}});
    }

    e2e::RunResult RunUpdate(const fs::path& bundle, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{UPDATE_PATH,     "--batch",         "--debug", "--dir",
                                      bundle.string(), "--wait-dividend", "20"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return e2e::RunProgram({.argv = argv, .env = bed_->Environment(), .timeoutMs = 30000});
    }

    // A fresh bed for each case of a table.
    void FreshBed() {
        bed_.reset();
        bed_ = std::make_unique<e2e::TestBed>();
    }

    std::unique_ptr<e2e::TestBed> bed_ = std::make_unique<e2e::TestBed>();
};

TEST_F(SearchE2eTest, FindsTheInstrumentOnTheSecondPortAtTheThirdRate) {
    fs::path bundle = MakeBundle({});
    bed_->AddUnansweredPort(1);
    StartMeter(2, "1.20");
    bed_->AddUnansweredPort(3);

    e2e::RunResult run = RunUpdate(bundle);
    e2e::SimResult meter = bed_->StopSim(2);
    e2e::SimResult silent = bed_->StopSim(1);

    // Equal versions and the question answered No: the update stops after the identification.
    EXPECT_EQ(run.exitCode, ExitStopped) << run.out << run.err;
    EXPECT_NE(run.out.find("The latest software version1.20 is already in device."), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("[panel 1] Com2"), std::string::npos) << run.err;
    // 4800 and 9600 bit/s: wake-up and start command arrive at a rate the instrument does not hear.
    std::vector<std::string> ignored = IgnoredNotes(meter.transcript);
    for (const char* rate : {"4800", "9600"}) {
        std::string prefix = std::string("ignored at ") + rate + " bit/s";
        auto at = [&](const std::string& what) {
            return std::any_of(ignored.begin(), ignored.end(), [&](const std::string& note) {
                return note.rfind(prefix, 0) == 0 && note.find(what) != std::string::npos;
            });
        };
        EXPECT_TRUE(at("\\x0D\\x0A\\x0D\\x0A")) << rate;
        EXPECT_TRUE(at("A.1111\\x0D\\x0A")) << rate;
    }
    EXPECT_TRUE(
        StoppedAfter(Heard(meter.transcript), {"A.1111", "A.1000", "A.2003", "A.2000", "A.2001", "A.4001"}));
    // The silent line heard the start command at each of the three rates and nothing else.
    std::vector<std::string> heard = e2e::ReceivedCommands(silent.transcript);
    EXPECT_EQ(Count(heard, "A.1111"), 3);
    EXPECT_EQ(Count(heard, "A.1000"), 0);
}

TEST_F(SearchE2eTest, IdentificationSequences) {
    struct Case {
        const char* name;
        Bundle bundle;
        std::string meterVersion;
        std::vector<std::string> extra;
        std::vector<std::string> commands;
        std::string message;
    };
    const std::vector<Case> cases{
        // Start command "A.1000": its acknowledgement already opens the identification.
        {"start command A.1000",
         {.startCommandDigit = "2"},
         "1.20",
         {},
         {"A.1000", "A.2003", "A.2000", "A.2001", "A.4001"},
         "is already in device"},
        // Without the version query; the file (0.01) is then never older than the instrument's 0.
        {"no version test",
         {.fileVersion = "0.01"},
         "1.20",
         {"--no-version-test"},
         {"A.1111", "A.1000", "A.2003", "A.2000", "A.4001"},
         ""},
        {"NOVERSIONTEST in Update.ini",
         {.exception = "X,NOVERSIONTEST", .fileVersion = "0.01"},
         "1.20",
         {},
         {"A.1111", "A.1000", "A.2003", "A.2000", "A.4001"},
         ""},
        // Firmware this old has no serial number query.
        {"version 0.05",
         {.fileVersion = "0.01"},
         "0.05",
         {},
         {"A.1111", "A.1000", "A.2003", "A.2000", "A.2001"},
         "software version0.05 in your device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshBed();
        fs::path bundle = MakeBundle(c.bundle);
        StartMeter(1, c.meterVersion);
        e2e::RunResult run = RunUpdate(bundle, c.extra);
        e2e::SimResult meter = bed_->StopSim(1);
        std::vector<std::string> received = Heard(meter.transcript);
        ASSERT_GE(received.size(), c.commands.size()) << run.out;
        EXPECT_EQ(std::vector<std::string>(received.begin(), received.begin() + c.commands.size()),
                  c.commands)
            << run.out;
        if (!c.message.empty()) {
            EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        }
    }
}

TEST_F(SearchE2eTest, OnlyTheFirstOfTwoAnsweringInstrumentsIsServed) {
    fs::path bundle = MakeBundle({.baud = "4"});
    StartMeter(2, "1.20");
    StartMeter(3, "1.20");

    e2e::RunResult run = RunUpdate(bundle);
    std::vector<std::string> second = Heard(bed_->StopSim(2).transcript);
    std::vector<std::string> third = Heard(bed_->StopSim(3).transcript);

    EXPECT_EQ(run.exitCode, ExitStopped) << run.out << run.err;
    const std::vector<std::string> identified{"A.1111", "A.1000", "A.2003", "A.2000", "A.2001", "A.4001"};
    const std::vector<std::string> onlyStarted{"A.1111"};
    if (second.size() > 1) {
        EXPECT_TRUE(StoppedAfter(second, identified));
        EXPECT_EQ(third, onlyStarted);
    } else {
        EXPECT_EQ(second, onlyStarted);
        EXPECT_TRUE(StoppedAfter(third, identified));
    }
    EXPECT_EQ(Occurrences(run.out, "already in device"), 1);
}

TEST_F(SearchE2eTest, NoInstrumentEndsAfterTheSecondSearch) {
    fs::path bundle = MakeBundle({.baud = "2,3"});
    bed_->AddUnansweredPort(1);
    bed_->AddUnansweredPort(2);

    e2e::RunResult run = RunUpdate(bundle);
    std::vector<std::string> heard = e2e::ReceivedCommands(bed_->StopSim(1).transcript);

    EXPECT_EQ(run.exitCode, ExitStopped) << run.out << run.err;
    EXPECT_EQ(Occurrences(run.out, "[Error] No device found !!\nIs the meter"), 1) << run.out;
    EXPECT_EQ(Occurrences(run.out, "[Error] No device found !!\nProgram is aborted !!"), 1) << run.out;
    // The loader hint once per search, from the second line of the abort text.
    EXPECT_EQ(
        Occurrences(run.out, "[Info] Switch the meter on with the key held.\nConfirm with the Ok-button!"), 2)
        << run.out;
    // Two searches: the start command at both rates, then the two loader probes of TI-TXT
    // instruments (the synchronisation byte, then the loader frame).
    EXPECT_EQ(Count(heard, "A.1111"), 4);
    EXPECT_EQ(Count(heard, "\x80"), 2);
    EXPECT_EQ(Count(heard, std::string("\x85\x01\x00\x1A", 4)), 2);
}

TEST_F(SearchE2eTest, VersionDecisionsThatStopTheUpdate) {
    struct Case {
        const char* name;
        std::string meterVersion;
        std::string device;
        std::vector<std::string> expected; // in the output, in this order
    };
    const std::vector<Case> cases{
        {"wrong device",
         "1.20",
         "77777.000",
         {"[Error] Wrong device connected !!", "Download is for an Multi 3610, pH 3620 !\n"}},
        {"downgrade",
         "1.30",
         "20361.000",
         {"[Error] No valid software version !!", "The software version1.30 in your device is more up to "
                                                  "date then the download program can provide."}},
        {"same version, No",
         "1.20",
         "20361.000",
         {"[Info] The latest software version1.20 is already in device.", "-> No"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshBed();
        fs::path bundle = MakeBundle({.baud = "4"});
        StartMeter(1, c.meterVersion, c.device);
        e2e::RunResult run = RunUpdate(bundle);
        std::vector<std::string> received = Heard(bed_->StopSim(1).transcript);
        EXPECT_EQ(run.exitCode, ExitStopped) << run.out;
        std::size_t pos = 0;
        for (const std::string& text : c.expected) {
            pos = run.out.find(text, pos);
            EXPECT_NE(pos, std::string::npos) << text << "\n" << run.out;
        }
        // Identified in full; then at most the end command of TI-TXT instruments.
        EXPECT_TRUE(StoppedAfter(received, {"A.1111", "A.1000", "A.2003", "A.2000", "A.2001", "A.4001"}));
    }
}

TEST_F(SearchE2eTest, SameVersionConfirmedGoesOnIntoTheUpdate) {
    fs::path bundle = MakeBundle({.baud = "4"});
    StartMeter(1, "1.20");

    e2e::RunResult run = RunUpdate(bundle, {"--yes"});
    std::vector<std::string> received = Heard(bed_->StopSim(1).transcript);

    EXPECT_FALSE(run.timedOut);
    EXPECT_NE(
        run.out.find("is already in device.\nDo you want to continue the download nevertheless?\n-> Yes"),
        std::string::npos)
        << run.out;
    // The search handed over: no "stopped" end command right behind the serial number.
    auto serial = std::find(received.begin(), received.end(), "A.4001");
    ASSERT_NE(serial, received.end());
    EXPECT_TRUE(serial + 1 == received.end() || *(serial + 1) != "A.1121");
}

} // namespace
