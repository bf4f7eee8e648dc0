// The step chains of the V24 download and the file download against scripted instruments on the
// virtual clock: whole runs, the acknowledgement that arrives while a line switch still waits,
// resends, checks that fail every time, silence, bad input, and the bookkeeping of the run
// contract (no listener and no timer slot left, the line given back).
#include "core/EventPump.h"
#include "core/Events.h"
#include "core/Timer.h"
#include "platform/PlainMessageLoop.h"
#include "platform/TimerComponent.h"
#include "programmers/Checksums.h"
#include "programmers/DAZ_ProgV24_Unit.h"
#include "programmers/FileDownloadWire.h"
#include "programmers/Infotext.h"
#include "programmers/V24DownloadWire.h"
#include "programmers/WinCE_Unit.h"
#include "support/Delay.h"
#include "tests/programmers/ProgrammerRunFixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

using namespace programmers;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// This is deterministic filler: byte i is seed + 7·i + i/256 in eight bits, so a lost, doubled or
// shifted byte changes the compare. Seed 3 gives 3, 10 and 17 for the first three bytes.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

using Host = backend_test::ProgrammerHostFake;

// An instrument on the line. Its replies arrive like the port's notifications: as messages of the
// loop that post the reply and run the pump, so they reach the back-end inside its waits too.
class ScriptedInstrument : public IProgrammerPort {
public:
    // Each instrument registers its own loop target, whose messages each deliver one queued reply.
    // Several instruments built in turn (as in the loop tests) therefore never share one.
    ScriptedInstrument(TEventQueue& queue, platform::VirtualClockMessageLoop& loop, Host* host)
        : queue_(queue), loop_(loop), host_(host) {
        target_ = loop_.RegisterTarget([this](const platform::Message&) { Deliver(); });
    }
    ~ScriptedInstrument() override { loop_.UnregisterTarget(target_); }

    // No bytes ever come back through Read; every reply reaches the back-end as a signal on the
    // event queue.
    int Read(std::span<std::uint8_t>) override { return 0; }
    // Each write is kept whole for the tests and in short form for the event order. The subclass
    // then answers it unless the instrument has gone silent.
    int Write(std::span<const std::uint8_t> bytes) override {
        const std::string text(bytes.begin(), bytes.end());
        writes.push_back(text);
        // The short form ends at the first '\r' or ',' and is at most 16 characters.
        // "A.1261#128,…" becomes "A.1261#128", and "A.1260#Will rece…" is cut at 16. With neither
        // character present, npos yields the 16 limit.
        events.push_back("write " + text.substr(0, std::min<std::size_t>(text.find_first_of("\r,"), 16)));
        if (!silent)
            Answer(text);
        return static_cast<int>(bytes.size());
    }
    void ChangeV24Parameter(std::uint32_t baud, TStopBits stop, TParity, bool) override {
        events.push_back("line " + std::to_string(baud) + (stop == TStopBits::Two ? "N2" : "N1"));
    }
    void ChangeBaudrate(std::uint32_t baud) override { events.push_back("rate " + std::to_string(baud)); }
    // This reports 9600 whatever rate was set.
    std::uint32_t BaudRate() const override { return 9600; }
    void ChangeHandShakeOff() override {}
    // "save" and "restore" let the tests check that the line is saved at the start and given back
    // last.
    void SaveLastV24Parameter() override { events.push_back("save"); }
    void LoadLastV24Parameter() override { events.push_back("restore"); }

    std::vector<std::string> writes;
    std::vector<std::string> events; // writes and line changes in order
    // Set directly or through SilentNow; while it is set, Write answers nothing.
    bool silent = false;
    std::string silentAfter; // a command prefix after which nothing more is answered

    // This counts writes that begin with prefix, using rfind(prefix, 0) == 0 as a prefix test.
    int Count(const std::string& prefix) const {
        return static_cast<int>(std::count_if(writes.begin(), writes.end(),
                                              [&](const std::string& w) { return w.rfind(prefix, 0) == 0; }));
    }

protected:
    virtual void Answer(const std::string& text) = 0;

    // Each reply is queued and gets its own loop message, so replies arrive one per message in
    // order. Delivery happens when the loop processes the message, not inside Write.
    void Reply(std::int32_t code, std::string text = {}) {
        replies_.emplace_back(code, std::move(text));
        loop_.Post(target_, platform::Message{1, 0, 0});
    }
    // This sends SignalReplyAcknowledged with empty text, which Deliver turns into a plain signal.
    void Ack() { Reply(SignalReplyAcknowledged); }
    // Silence switches on once a write starts with silentAfter. Whether that write is still
    // answered depends on the subclass: V24Instrument answers it and FileInstrument does not. The
    // result is false in every case, and callers rely only on the flag.
    bool SilentNow(const std::string& text) {
        if (!silentAfter.empty() && text.rfind(silentAfter, 0) == 0)
            silent = true;
        return false;
    }

private:
    // The oldest reply is posted to the event queue, with or without text. The host's event
    // processing then runs, so the back-end sees it even while it waits; a message with no queued
    // reply does nothing.
    void Deliver() {
        if (replies_.empty())
            return;
        auto [code, text] = replies_.front();
        replies_.pop_front();
        if (text.empty())
            PostSignal(queue_, code);
        else
            PostSignalText(queue_, code, text);
        host_->ProcessEvents();
    }

    TEventQueue& queue_;
    platform::VirtualClockMessageLoop& loop_;
    Host* host_;
    platform::TargetHandle target_ = 0;
    std::deque<std::pair<std::int32_t, std::string>> replies_;
};

// The scripted V24 instrument takes data lines apart, checks each CRC and rebuilds the image the
// instrument would store. Scripted replies cover the restart and the download-mode query.
class V24Instrument : public ScriptedInstrument {
public:
    using ScriptedInstrument::ScriptedInstrument;

    Bytes image;
    std::vector<Bytes> lines;
    std::string header;
    std::map<int, int> failLine; // line number (from 1) -> CRC failures left (-1: always)

private:
    // Data lines are checked. "A.9000" gets 264 with a loader text, which the programmer puts into
    // its announcement (writes[4] in the whole-run test), and exactly "A.1000\r\n" gets 35. The
    // closing header is kept for inspection and everything else is acknowledged.
    void Answer(const std::string& text) override {
        SilentNow(text);
        if (text.rfind("A.1261#", 0) == 0) {
            DataLine(text);
        } else if (text.rfind("A.9000", 0) == 0) {
            Reply(264, "DL V2.10");
        } else if (text == "A.1000\r\n") {
            Reply(35);
        } else {
            if (text.rfind("A.1262#", 0) == 0)
                header = text;
            Ack();
        }
    }
    // A data line reads "A.1261#<count>,<crc>,<hex>": the decimal CRC sits between the first two
    // commas, then hex pairs run up to the '\r'. The count is not checked here; the tests compare
    // line sizes instead.
    void DataLine(const std::string& text) {
        const std::size_t first = text.find(',');
        const std::size_t second = text.find(',', first + 1);
        const auto crc = static_cast<std::uint16_t>(std::stoul(text.substr(first + 1, second - first - 1)));
        Bytes bytes;
        for (std::size_t i = second + 1; i + 1 < text.size() && text[i] != '\r'; i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        lines.push_back(bytes);
        // Only accepted lines grow the image, so image.size() / 128 + 1 is the number of the line
        // being sent, and a resend gets the same number. After two accepted lines (256 bytes) it
        // is 3; only the last line is short.
        const int number = static_cast<int>(image.size() / 128) + 1;
        auto fail = failLine.find(number);
        // A positive entry counts down once per failure. An entry of -1 never reaches 0, so that
        // line fails on every copy.
        if (crc != Crc16Xmodem(bytes) || (fail != failLine.end() && fail->second != 0)) {
            if (fail != failLine.end() && fail->second > 0)
                --fail->second;
            // Reply 263 with "2" makes the back-end send the same line again, as
            // V24ResendRepeatsExactlyThePreviousLine checks.
            Reply(263, "2");
            return;
        }
        // A line joins the image only after its CRC and the failure plan let it pass.
        image.insert(image.end(), bytes.begin(), bytes.end());
        Ack();
    }
};

// The scripted file instrument collects the announced files and their chunks under the announced
// names and checks each chunk's length and checksum. It can also skip a file or fail one chunk.
class FileInstrument : public ScriptedInstrument {
public:
    using ScriptedInstrument::ScriptedInstrument;

    std::map<std::string, Bytes> files;
    std::vector<std::string> announcements;
    std::vector<std::size_t> chunkSizes;
    std::string skipName; // answered with 260: the instrument holds it already
    int failChunk = 0;    // chunk number (from 1, over the run) answered 261
    // This text goes with the 261 reply. In the tests "2" leads to a resend of the chunk and "1"
    // ends the run.
    std::string failText = "2";

private:
    void Answer(const std::string& text) override {
        SilentNow(text);
        // Unlike V24Instrument, the write that switches silence on gets no answer here.
        if (silent)
            return;
        if (text.rfind("D.", 0) == 0) {
            Chunk(text);
            return;
        }
        if (text.rfind("A.1201#", 0) == 0 || text.rfind("A.1205#", 0) == 0) {
            announcements.push_back(text);
            // The name runs from index 7, after "A.1201#" or "A.1205#", to the first comma.
            current_ = text.substr(7, text.find(',') - 7);
            if (current_ == skipName) {
                Reply(260);
                return;
            }
            // The entry is created before any chunk arrives, so even a zero-byte file appears in
            // files.
            files[current_];
        }
        Ack();
    }
    // A chunk reads "D.<count>,<checksum><one byte>data": the checksum byte follows the comma, and
    // the data start two bytes later and run to the end of the write.
    void Chunk(const std::string& text) {
        const std::size_t comma = text.find(',');
        const std::size_t count = std::stoul(text.substr(2, comma - 2));
        const Bytes data(text.begin() + static_cast<std::ptrdiff_t>(comma + 3), text.end());
        // chunks_ counts every chunk sent, resends included. With failChunk = 2 only the first
        // copy of the second chunk fails; its resend is chunk 3 and passes.
        ++chunks_;
        if (data.size() != count || FileChunkChecksum(data) != static_cast<std::uint8_t>(text[comma + 1]) ||
            chunks_ == failChunk) {
            Reply(261, failText);
            return;
        }
        chunkSizes.push_back(count);
        // Data are appended to the file announced last.
        files[current_].insert(files[current_].end(), data.begin(), data.end());
        Ack();
    }
    std::string current_;
    int chunks_ = 0;
};

// Each test builds its own instrument and programmer on the fixture's queue, loop, host, delay and
// device; dir is where the programmer finds the named files.
class DownloadRun : public backend_test::ProgrammerRun {
protected:
    DownloadRun() : ProgrammerRun("download-run") {}

    void SetUp() override {
        ProgrammerRun::SetUp();
        // The "sub" directory lets download lists name "sub/B.DLL".
        fs::create_directories(dir / "sub");
    }

    void WriteFile(const std::string& name, const Bytes& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

// ---------------------------------------------------------------------------------------------
// V24 download

TEST_F(DownloadRun, V24WholeRunSendsThePaddedImageAndEndsAt9600) {
    // 250 bytes pad to 378, since 378 + 6 = 384 = 3 × 128. They go out as lines of 128, 128 and
    // 122.
    const Bytes file = Pattern(250, 3);
    WriteFile("FW.BIN", file);
    V24Instrument line(queue, loop, host);
    TEFMV24_Prog programmer(host, 1, &delay, &device, &line, &queue);
    ASSERT_TRUE(programmer.Program("FW.BIN")) << (host->boxes.empty() ? "" : host->boxes[0]);

    Bytes padded = file;
    padded.resize(378, 0xFF);
    EXPECT_EQ(line.image, padded);
    ASSERT_EQ(line.lines.size(), 3u);
    EXPECT_EQ(line.lines[2].size(), 122u);
    // The line is raised once, switched before the restart, and back at 9600 at the end.
    EXPECT_EQ(line.events,
              (std::vector<std::string>{"save", "write A.5004", "write A.1301#7", "line 115200N2",
                                        "write A.9000", "rate 9600", "write A.1000", "write A.1260#Will rece",
                                        "write A.1261#128", "write A.1261#128", "write A.1261#122",
                                        "write A.1262#RB39", "write A.1263", "write A.1301#3", "rate 9600"}));
    // The closing header carries the CRC of the whole image.
    EXPECT_EQ(line.header.rfind("A.1262#RB39,378," + std::to_string(Crc16Xmodem(padded)) + ",", 0), 0u);
    // writes[4] is the A.1260# announcement, after A.5004, A.1301#7, A.9000 and A.1000. It carries
    // the padded size and the loader text the instrument gave for "A.9000".
    EXPECT_NE(line.writes[4].find("of!378 bytes,DL V2.10\r\n"), std::string::npos);
    // The key and the data stay out of the log.
    EXPECT_EQ(host->log.find("RB39"), std::string::npos);
    // The log shows the count of a data line but not what follows it. The first data byte is 3, so
    // its hex would begin "0", and "<crc>,0" must not appear.
    EXPECT_NE(host->log.find("A.1261#128,"), std::string::npos);
    EXPECT_EQ(host->log.find("A.1261#128," + std::to_string(Crc16Xmodem(line.lines[0])) + ",0"),
              std::string::npos);
    ExpectRunCleanedUp();
}

TEST_F(DownloadRun, V24SlowLineStaysAt9600) {
    WriteFile("FW.BIN", Pattern(100, 1));
    // With SlowLine set, the raise sends "A.1301#3" and the line stays at 9600 instead of 115200.
    device.SlowLine = 1;
    V24Instrument line(queue, loop, host);
    TEFMV24_Prog programmer(host, 1, &delay, &device, &line, &queue);
    ASSERT_TRUE(programmer.Program("FW.BIN"));
    EXPECT_EQ(line.events[2], "write A.1301#3");
    EXPECT_EQ(line.events[3], "line 9600N2");
}

TEST_F(DownloadRun, V24ResendRepeatsExactlyThePreviousLine) {
    WriteFile("FW.BIN", Pattern(300, 9));
    V24Instrument line(queue, loop, host);
    line.failLine[2] = 1;
    TEFMV24_Prog programmer(host, 1, &delay, &device, &line, &queue);
    ASSERT_TRUE(programmer.Program("FW.BIN"));
    const auto first = std::find_if(line.writes.begin(), line.writes.end(),
                                    [](const std::string& w) { return w.rfind("A.1261#", 0) == 0; });
    ASSERT_NE(first, line.writes.end());
    EXPECT_EQ(*(first + 2), *(first + 1)) << "the second line again, CRC included";
    EXPECT_EQ(line.Count("A.1261#"), 4);
    EXPECT_EQ(line.image.size(), 378u);
}

TEST_F(DownloadRun, V24CrcThatFailsEveryTimeEndsTheRunAndRestoresTheLine) {
    WriteFile("FW.BIN", Pattern(300, 9));
    V24Instrument line(queue, loop, host);
    line.failLine[1] = -1;
    TEFMV24_Prog programmer(host, 1, &delay, &device, &line, &queue);
    EXPECT_FALSE(programmer.Program("FW.BIN"));
    EXPECT_EQ(line.Count("A.1261#"), 1 + TCommandDialogue::MaxResends);
    EXPECT_EQ(line.Count("A.1262#"), 0);
    EXPECT_EQ(line.events.back(), "restore");
    ExpectRunCleanedUp();
}

TEST_F(DownloadRun, V24SilentInstrumentEndsThroughTheWatchdog) {
    WriteFile("FW.BIN", Pattern(600, 2));
    V24Instrument line(queue, loop, host);
    line.silentAfter = "A.1261#"; // the first line is acknowledged, then nothing more
    TEFMV24_Prog programmer(host, 1, &delay, &device, &line, &queue);
    // The watchdog elapses on the loop's virtual clock, so the elapsed time is read from there.
    const std::uint64_t start = loop.NowMs();
    EXPECT_FALSE(programmer.Program("FW.BIN"));
    // These are the acknowledged first line and the second line, which gets no answer.
    EXPECT_EQ(line.Count("A.1261#"), 2);
    EXPECT_GE(loop.NowMs() - start, TEFMV24_Prog::WatchdogMs);
    EXPECT_EQ(line.events.back(), "restore");
    ExpectRunCleanedUp();
}

TEST_F(DownloadRun, V24BadFilesSendNothing) {
    WriteFile("EMPTY.BIN", {});
    // One byte past V24LargestFile(), like the empty and the missing file, must fail before the
    // first write with one message box naming the file.
    WriteFile("LARGE.BIN", Bytes(V24LargestFile() + 1, 0x11));
    for (const char* name : {"EMPTY.BIN", "LARGE.BIN", "MISSING.BIN"}) {
        SCOPED_TRACE(name);
        // Boxes accumulate on the shared host, so they are cleared for each case's count of one.
        host->boxes.clear();
        V24Instrument line(queue, loop, host);
        TEFMV24_Prog programmer(host, 1, &delay, &device, &line, &queue);
        EXPECT_FALSE(programmer.Program(name));
        EXPECT_TRUE(line.writes.empty());
        ASSERT_EQ(host->boxes.size(), 1u);
        EXPECT_NE(host->boxes[0].find(name), std::string::npos);
        ExpectRunCleanedUp();
    }
}

// ---------------------------------------------------------------------------------------------
// File download

TEST_F(DownloadRun, FileDownloadSendsTheProgramAndTheListThenRestoresTheRate) {
    // 4001 bytes go as chunks of 2000, 2000 and 1; B.DLL's 10 and C.DAT's 2000 then go as one
    // chunk each.
    const Bytes program = Pattern(4001, 5);
    const Bytes second = Pattern(10, 6);
    const Bytes third = Pattern(2000, 7);
    WriteFile("APP.EXE", program);
    WriteFile("sub/B.DLL", second);
    WriteFile("C.DAT", third);
    // List names are relative to dir, a subdirectory included.
    device.DownloadList = {"sub/B.DLL", "C.DAT"};
    FileInstrument line(queue, loop, host);
    TWinCEProg programmer(host, 1, &delay, &device, &line, &queue);
    ASSERT_TRUE(programmer.Program("APP.EXE")) << (host->boxes.empty() ? "" : host->boxes[0]);

    EXPECT_EQ(line.files["APP.EXE"], program);
    EXPECT_EQ(line.files["sub/B.DLL"], second);
    EXPECT_EQ(line.files["C.DAT"], third);
    EXPECT_EQ(line.chunkSizes, (std::vector<std::size_t>{2000, 2000, 1, 10, 2000}));
    ASSERT_EQ(line.announcements.size(), 3u);
    // No loader version: the old header, with the file's DOS stamp and size.
    EXPECT_EQ(line.announcements[0],
              "A.1201#APP.EXE," + std::to_string(FileDosStamp(dir / "APP.EXE")) + ",4001\r\n");
    // This guards the header check above against a file that has no stamp.
    EXPECT_NE(FileDosStamp(dir / "APP.EXE"), NoDosStamp);
    EXPECT_EQ(line.Count("A.1300#38400"), 1);
    // Every file gets one "A.1202", list files included.
    EXPECT_EQ(line.Count("A.1202"), 3);
    // "A.1203" closes all files, and the very last write switches the instrument back to 9600.
    EXPECT_EQ(line.writes[line.writes.size() - 2], "A.1203\r\n");
    EXPECT_EQ(line.writes.back(), "A.1300#9600\r\n");
    EXPECT_EQ(line.events[0], "save");
    // The raise comes before the switch to 38400 with two stop bits, and the first announcement
    // follows only after that switch.
    EXPECT_EQ(line.events[2], "write A.1300#38400");
    EXPECT_EQ(line.events[3], "line 38400N2");
    EXPECT_EQ(line.events[4], "write A.1201#APP.EXE");
    EXPECT_EQ(line.events.back(), "restore");
    // The line is restored once, at the very end.
    EXPECT_EQ(std::count(line.events.begin(), line.events.end(), "restore"), 1);
    ExpectRunCleanedUp();
}

TEST_F(DownloadRun, FileDownloadNewLoaderGetsTheNewHeader) {
    WriteFile("APP.EXE", Pattern(5, 1));
    // A loader version on the device switches the announcement to "A.1205#".
    device.DeviceLoaderVersion = 1060;
    FileInstrument line(queue, loop, host);
    TWinCEProg programmer(host, 1, &delay, &device, &line, &queue);
    ASSERT_TRUE(programmer.Program("APP.EXE"));
    ASSERT_EQ(line.announcements.size(), 1u);
    EXPECT_EQ(line.announcements[0].rfind("A.1205#APP.EXE,", 0), 0u);
}

TEST_F(DownloadRun, FileDownloadSkipsAFileTheInstrumentHolds) {
    WriteFile("APP.EXE", Pattern(5, 1));
    WriteFile("B.DLL", Pattern(50, 2));
    WriteFile("C.DAT", Pattern(60, 3));
    device.DownloadList = {"B.DLL", "C.DAT"};
    FileInstrument line(queue, loop, host);
    // B.DLL is answered 260, so it is still announced (three announcements) but sends no chunk and
    // gets no "A.1202". The chunks are APP.EXE's 5 bytes and C.DAT's 60.
    line.skipName = "B.DLL";
    TWinCEProg programmer(host, 1, &delay, &device, &line, &queue);
    ASSERT_TRUE(programmer.Program("APP.EXE"));
    EXPECT_EQ(line.announcements.size(), 3u);
    EXPECT_EQ(line.chunkSizes, (std::vector<std::size_t>{5, 60}));
    EXPECT_EQ(line.Count("A.1202"), 2);
}

TEST_F(DownloadRun, FileDownloadResendsTheLastChunkOrFails) {
    // 4500 bytes make three chunks: 2000, 2000 and 500.
    WriteFile("APP.EXE", Pattern(4500, 1));
    {
        FileInstrument line(queue, loop, host);
        line.failChunk = 2;
        TWinCEProg programmer(host, 1, &delay, &device, &line, &queue);
        ASSERT_TRUE(programmer.Program("APP.EXE"));
        // Three chunks go out plus the resend of the second.
        EXPECT_EQ(line.Count("D."), 4);
        EXPECT_EQ(line.files["APP.EXE"], Pattern(4500, 1));
    }
    {
        FileInstrument line(queue, loop, host);
        line.failChunk = 2;
        // With "1" the failed chunk is not resent, so two chunks go out, the run fails and the
        // line is restored.
        line.failText = "1";
        TWinCEProg programmer(host, 1, &delay, &device, &line, &queue);
        EXPECT_FALSE(programmer.Program("APP.EXE"));
        EXPECT_EQ(line.Count("D."), 2);
        EXPECT_EQ(line.events.back(), "restore");
        ExpectRunCleanedUp();
    }
}

TEST_F(DownloadRun, FileDownloadChecksEveryFileBeforeSending) {
    WriteFile("APP.EXE", Pattern(10, 1));
    WriteFile("B.DLL", Pattern(10, 2));
    // The file outside dir exists, so the entry must be refused for its path, not for being
    // missing.
    std::ofstream(dir.parent_path() / "outside-download-run.txt") << "x";
    // Each list ends with the entry to refuse: a missing file, a path leaving dir, and an absolute
    // path. The box must name that entry, and nothing may be sent, not even the valid B.DLL before
    // it.
    for (const std::vector<std::string>& list : {std::vector<std::string>{"B.DLL", "MISSING.DLL"},
                                                 std::vector<std::string>{"../outside-download-run.txt"},
                                                 std::vector<std::string>{"B.DLL", "/etc/hostname"}}) {
        SCOPED_TRACE(list.back());
        host->boxes.clear();
        device.DownloadList = list;
        FileInstrument line(queue, loop, host);
        TWinCEProg programmer(host, 1, &delay, &device, &line, &queue);
        EXPECT_FALSE(programmer.Program("APP.EXE"));
        EXPECT_TRUE(line.writes.empty());
        ASSERT_EQ(host->boxes.size(), 1u);
        EXPECT_NE(host->boxes[0].find(list.back()), std::string::npos);
    }
    // Once the outside file is removed, an empty main program with no list must also send nothing.
    fs::remove(dir.parent_path() / "outside-download-run.txt");
    device.DownloadList.clear();
    WriteFile("EMPTY.EXE", {});
    FileInstrument line(queue, loop, host);
    TWinCEProg programmer(host, 1, &delay, &device, &line, &queue);
    EXPECT_FALSE(programmer.Program("EMPTY.EXE"));
    EXPECT_TRUE(line.writes.empty());
}

} // namespace
