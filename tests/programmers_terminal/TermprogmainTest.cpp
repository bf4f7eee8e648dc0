/*
 * Tests the terminal programmer, starting with its pure helpers: chunking an image into pieces,
 * pulling known loader texts out of a bounded receive buffer, checking S-record images, and
 * choosing the image file from the reply character. TermProgTest then wires a TTermProg to an
 * event queue, a fake port, a recording display and three timers on a virtual-clock loop. Each
 * test feeds loader text through Loader, which posts SignalPortData and pumps the queue. It then
 * checks what was written to the port, what the display recorded and whether the run ended. Elapse
 * advances the virtual clock so that timeouts and retries fire.
 */
#include "programmers/Termprogmain.h"

#include "core/EventPump.h"
#include "core/Timer.h"
#include "platform/PlainMessageLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace programmers {
namespace {

namespace fs = std::filesystem;
using Signals = std::vector<std::int32_t>;

TEST(TermChunks, TheStreamEndsWithTheChunkThatReachesTheEnd) {
    struct Case {
        std::size_t total;
        std::vector<std::size_t> chunks; // sizes in order; the last one is marked last
    } cases[] = {
        {0, {}}, {1, {1}}, {1999, {1999}}, {2000, {2000}}, {2001, {2000, 1}}, {4000, {2000, 2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        std::vector<std::size_t> sizes;
        std::size_t sent = 0;
        bool last = false;
        while (auto chunk = NextChunk(c.total, sent)) {
            ASSERT_FALSE(last) << "a chunk after the last one";
            EXPECT_EQ(chunk->Offset, sent);
            sizes.push_back(chunk->Count);
            sent += chunk->Count;
            last = chunk->Last;
            // Bounds the loop so that a NextChunk that never ends fails the test instead of
            // hanging it.
            ASSERT_LE(sizes.size(), 10u);
        }
        EXPECT_EQ(sizes, c.chunks);
        EXPECT_EQ(sent, c.total);
        EXPECT_EQ(last, c.total > 0);
    }
}

TEST(TermTexts, TwoTextsInOneReadPostInListOrderAndLeaveTheRest) {
    std::string buffer = "xx Waiting for S-Record ! yy Erasing Flash-Memory (1) ! zz";
    // Both texts are found in one call, and their signals come back in list order.
    EXPECT_EQ(TakeLoaderTexts(buffer), (Signals{SignalTermWaiting, SignalTermErasing}));
    // Each matched text is cut out while the surrounding bytes stay, which is why the second call
    // finds nothing.
    EXPECT_EQ(buffer, "xx  yy  zz");
    EXPECT_TRUE(TakeLoaderTexts(buffer).empty());
}

TEST(TermTexts, EveryTextPostsItsSignal) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"Basic-Loader  |", 100},
        {"Basic-Loader / 1.01", 101},
        {"Basic-Loader / 1.02", 101},
        {"Flash-Memory erased !", 102},
        {"Flash-Memory (1/2) erased !", 103},
        {"Flash-Memory programmed", 104},
        {"Flash-Memory (2) programmed !", 104},
        {"S-Record defect!", 108},
        {"Record defekt!", 108},
        {"Ready PC ?  Seg=1", 111},
        {"Erasing Flash-Memory (2) !", 112},
    };
    for (const auto& [text, signal] : cases) {
        // Each text is wrapped in CRLF, the way it arrives from the loader line.
        std::string buffer = std::string("\r\n") + text + "\r\n";
        EXPECT_EQ(TakeLoaderTexts(buffer), Signals{signal}) << text;
    }
    // A text split over two reads is found once its second half has arrived.
    std::string buffer;
    AppendReceived(buffer, "Waiting for S-Re");
    EXPECT_TRUE(TakeLoaderTexts(buffer).empty());
    AppendReceived(buffer, "cord !");
    EXPECT_EQ(TakeLoaderTexts(buffer), Signals{SignalTermWaiting});
}

TEST(TermTexts, UnmatchedTextKeepsOnlyTheNewest) {
    std::string buffer;
    for (int i = 0; i < 100; ++i)
        AppendReceived(buffer, std::string(100, 'n'));
    AppendReceived(buffer, "Flash-Memory programmed");
    EXPECT_EQ(buffer.size(), TermReceiveBytes);
    EXPECT_EQ(TakeLoaderTexts(buffer), Signals{SignalTermProgrammed});
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(TermImage, OnlyWholeSoundSRecordFilesPass) {
    const std::string s0 = "S00600004844521B\r\n";
    const std::string s1 = "S1130000285F245F2212226A000424290008237C2A\r\n";
    const std::string s9 = "S9030000FC\r\n";
    // Each bad case changes one part of s1 or the order: the final checksum digit, the count field
    // (12 instead of 13), the leading character, a G inside the address, or s1 placed after s9.
    // Reported line numbers count from 1.
    struct Case {
        std::string text;
        const char* problem; // empty: sound
    } cases[] = {
        {s0 + s1 + s9, ""},
        {s1 + "\n" + s9, ""},
        {"", "no S-records"},
        {s0 + s1, "no end record"},
        {s0 + "S1130000285F245F2212226A000424290008237C2B\r\n" + s9, "line 2: checksum wrong"},
        {s0 + "S1120000285F245F2212226A000424290008237C2A\r\n" + s9, "line 2: count does not match"},
        {s0 + "X1130000\r\n" + s9, "line 2: not an S-record"},
        {s0 + "S11300G0285F245F2212226A000424290008237C2A\r\n" + s9, "not a hexadecimal digit"},
        {s0 + s9 + s1, "line 3: record after the end record"},
    };
    for (const Case& c : cases) {
        const std::string problem = CheckSRecordImage(Bytes(c.text));
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "") << c.text;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    EXPECT_NE(CheckSRecordImage(std::vector<std::uint8_t>(TermImageBytes + 1, 'S')).find("larger"),
              std::string::npos);
}

TEST(TermImage, TheReplyCharacterOfCode208ChoosesTheFile) {
    // '0' selects the H image; '1' and '\0' select the L image, and the reply '7' used below also
    // leads to the L image.
    EXPECT_EQ(TermImageName('0'), "L3_TermH.A37");
    EXPECT_EQ(TermImageName('1'), "L3_TermL.A37");
    EXPECT_EQ(TermImageName('\0'), "L3_TermL.A37");
}

// --- The terminal record on a queue, a fake line and a recording display ---------------------------

class FakeTermPort : public ITermPort {
public:
    int Read(std::span<char> buffer) override {
        // Hands out at most one byte less than the buffer holds and removes what it hands out, so
        // a long Incoming is read over several calls.
        std::size_t n = std::min(buffer.size() - 1, Incoming.size());
        std::copy_n(Incoming.begin(), n, buffer.begin());
        Incoming.erase(0, n);
        return static_cast<int>(n);
    }
    int Write(std::span<const std::uint8_t> bytes) override {
        // Scripted results are used front first. A non-positive one is returned without recording
        // the bytes; a positive one, or an empty script, records them and reports the full size.
        if (!Results.empty()) {
            int result = Results.front();
            Results.erase(Results.begin());
            if (result <= 0)
                return result;
        }
        Written.emplace_back(bytes.begin(), bytes.end());
        return static_cast<int>(bytes.size());
    }
    void SwitchToLoaderLine() override { ++LineSwitches; }

    std::string Incoming;
    std::vector<int> Results; // results of the next writes; a positive one means "sent"
    std::vector<std::string> Written;
    int LineSwitches = 0;
};

class RecordingDisplay : public ITermDisplay {
public:
    void MemoClear() override { Memo.clear(); }
    void MemoAdd(const std::string& text) override { Memo += text; }
    void SetStatusPanel(const std::string& text) override { Panel = text; }
    void SetProgressMax(int maximum) override { Max = maximum; }
    void SetProgressPosition(int position) override { Position = position; }
    void SetProgressVisible(bool visible) override { Visible = visible; }
    void ShowProgressText(std::string_view text, double percent) override {
        Status.emplace_back(text);
        Percent.push_back(percent);
    }
    // Caption and text are joined with a colon, which is why the expected box reads " Error :"
    // followed by the message.
    void ErrorBox(const std::string& text, const std::string& caption) override {
        Boxes.push_back(caption + ":" + text);
    }
    void Beep() override { ++Beeps; }
    void TerminalFinished(bool programmed) override { Finished.push_back(programmed); }

    std::string Memo, Panel;
    int Max = 0, Position = 0, Beeps = 0;
    bool Visible = false;
    std::vector<std::string> Status, Boxes;
    std::vector<double> Percent;
    std::vector<bool> Finished;
};

class TermProgTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetCurrentLoop(&loop_);
        EventQueueInit(queue_);
        // Timers get tags 1 to 3, and each one pumps the queue only when TimerIntervall reports
        // true for it.
        for (std::size_t i = 0; i < timers_.size(); ++i) {
            timers_[i] = std::make_unique<platform::TTimer>(&loop_);
            timers_[i]->SetTag(static_cast<int>(i) + 1);
            timers_[i]->OnTimer = [this](platform::TTimer& t) {
                if (TimerIntervall(queue_, t))
                    pump_.ProcessEvents();
            };
        }
        TimerSlotsInit({timers_[0].get(), timers_[1].get(), timers_[2].get()});
        dir_ = fs::temp_directory_path() / ("term-test-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The terminal is destroyed first, while the timer slots and the current loop are still
        // set.
        term_.reset();
        TimerSlotsInit({});
        platform::SetCurrentLoop(nullptr);
        fs::remove_all(dir_);
    }
    void Start(char reply208 = '1') {
        // Each call builds a fresh terminal; the default reply '1' selects the L image.
        term_ = std::make_unique<TTermProg>();
        TTermSetup setup;
        setup.Queue = &queue_;
        setup.Port = &port_;
        setup.Display = &display_;
        setup.Reply208 = reply208;
        setup.Directory = dir_;
        term_->Start(setup);
    }
    void Post(std::int32_t signal) {
        PostSignal(queue_, signal);
        // Pumps at once, so the terminal has handled the signal by the time Post returns.
        pump_.ProcessEvents();
    }
    // The loader says something.
    void Loader(const std::string& text) {
        // Incoming is appended before SignalPortData is posted, so the terminal finds the text
        // when it reads the port.
        port_.Incoming += text;
        Post(SignalPortData);
    }
    void Elapse(std::uint64_t ms) {
        // Steps 5 ms at a time and processes messages after each step, so timers fire near their
        // due time; a count that is not a multiple of 5 is rounded up.
        for (std::uint64_t i = 0; i < ms; i += 5) {
            loop_.Advance(5);
            loop_.ProcessMessages();
        }
    }
    // An S-record file of about `bytes` bytes.
    std::string Image(const std::string& name, std::size_t records) {
        // Each data record takes 44 bytes and the end record 12, so the file is 44 × records + 12
        // bytes; 100 records make 4412.
        std::string text;
        for (std::size_t i = 0; i < records; ++i)
            text += "S1130000285F245F2212226A000424290008237C2A\r\n";
        text += "S9030000FC\r\n";
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return text;
    }

    platform::VirtualClockMessageLoop loop_;
    TEventQueue queue_;
    TEventPump pump_{queue_};
    std::array<std::unique_ptr<platform::TTimer>, 3> timers_;
    fs::path dir_;
    FakeTermPort port_;
    RecordingDisplay display_;
    std::unique_ptr<TTermProg> term_;
};

TEST_F(TermProgTest, StreamsTheChosenImageInChunksAndReportsTheEnd) {
    // Port and display are reset for each reply. The file written in the first round stays in the
    // directory.
    for (char reply : {'0', '7'}) {
        SCOPED_TRACE(reply);
        port_ = FakeTermPort();
        display_ = RecordingDisplay();
        const std::string name = reply == '0' ? "L3_TermH.A37" : "l3_terml.a37"; // case does not matter
        const std::string image = Image(name, 100); // 4412 bytes: 2000, 2000, 412
        Start(reply);
        // The terminal switches the port to the loader line once, at Start.
        EXPECT_EQ(port_.LineSwitches, 1);
        Loader("Basic-Loader / 1.02\r\nErasing Flash-Memory (1) !\r\n");
        EXPECT_NE(display_.Memo.find("Programm wird vorbereitet !!"), std::string::npos);
        // Once the loader is waiting, all three chunks go out within this one Loader call.
        Loader("Flash-Memory erased !\r\nWaiting for S-Record !\r\n");
        ASSERT_EQ(port_.Written.size(), 3u);
        EXPECT_EQ(port_.Written[0].size(), 2000u);
        EXPECT_EQ(port_.Written[2].size(), 412u);
        EXPECT_EQ(port_.Written[0] + port_.Written[1] + port_.Written[2], image);
        EXPECT_EQ(display_.Status.back(), reply == '0' ? "H  " : "L  ");
        EXPECT_EQ(display_.Percent.back(), 100.0);
        EXPECT_EQ(display_.Position, 100);
        EXPECT_TRUE(display_.Visible);
        EXPECT_TRUE(display_.Finished.empty());
        Loader("Flash-Memory programmed\r\n");
        EXPECT_EQ(display_.Finished, std::vector<bool>{true});
        EXPECT_NE(display_.Memo.find("Programm erfolgreich überspielt"), std::string::npos);
        // Nothing more goes out after the end.
        Post(SignalTermSendChunk);
        EXPECT_EQ(port_.Written.size(), 3u);
        term_.reset();
    }
}

TEST_F(TermProgTest, AWholeNumberOfChunksEndsWithTheLastFullChunk) {
    std::string text;
    // 4000 bytes exactly: 88 records of 44 bytes = 3872, padded by one record of 128 bytes.
    for (int i = 0; i < 88; ++i)
        text += "S1130000285F245F2212226A000424290008237C2A\r\n";
    std::string tail = "S9030000FC\r\n";
    // Pads with 116 newlines (4000 − 3872 − 12) before the end record, so the image is exactly two
    // chunks.
    text += std::string(4000 - text.size() - tail.size(), '\n') + tail;
    ASSERT_EQ(text.size(), 4000u);
    std::ofstream(dir_ / "L3_TermL.A37", std::ios::binary) << text;
    Start();
    Loader("Waiting for S-Record !");
    Elapse(100);
    // Only two writes happen, so no empty chunk follows the last full one.
    ASSERT_EQ(port_.Written.size(), 2u);
    EXPECT_EQ(port_.Written[1].size(), 2000u);
    EXPECT_EQ(term_->Sent(), 4000u);
}

TEST_F(TermProgTest, ABusyTransmitterIsAskedAgainAndNothingIsLostOrDoubled) {
    const std::string image = Image("L3_TermL.A37", 60); // 2652 bytes
    // The first write succeeds and the next two return -1. The fake records nothing for them, and
    // a later write with no scripted result succeeds.
    port_.Results = {1, -1, -1};
    Start();
    Loader("Waiting for S-Record !");
    EXPECT_EQ(port_.Written.size(), 1u);
    Elapse(100);
    ASSERT_EQ(port_.Written.size(), 2u);
    // The rejected second chunk was sent again from the same offset, so the two writes add up to
    // the image exactly.
    EXPECT_EQ(port_.Written[0] + port_.Written[1], image);
    EXPECT_TRUE(display_.Finished.empty());
}

TEST_F(TermProgTest, AShortWriteEndsTheStreamWithTheAbortText) {
    Image("L3_TermH.A37", 100);
    // The second write returns -100 and ends the run. The status shows "HT " and the run finishes
    // as not programmed.
    port_.Results = {1, -100};
    Start('0');
    Loader("Waiting for S-Record !");
    EXPECT_EQ(port_.Written.size(), 1u);
    EXPECT_EQ(display_.Status.back(), "HT ");
    EXPECT_EQ(display_.Finished, std::vector<bool>{false});
    EXPECT_NE(display_.Memo.find("Fehler in der Datenübertragung"), std::string::npos);
    EXPECT_NE(display_.Memo.find("Programmierung abgebrochen"), std::string::npos);
    // Once stopped, a send request writes nothing.
    EXPECT_TRUE(term_->Stopped());
    Post(SignalTermSendChunk);
    EXPECT_EQ(port_.Written.size(), 1u);
}

TEST_F(TermProgTest, ADefectiveRecordAbortsAndStopFreezesTheStream) {
    Image("L3_TermL.A37", 100);
    Start();
    // Stop before the loader is waiting: neither the waiting text nor a send request writes
    // anything.
    term_->Stop();
    Loader("Waiting for S-Record !");
    Post(SignalTermSendChunk);
    EXPECT_TRUE(port_.Written.empty());
    // The defect text still ends the run as failed while it is stopped.
    Loader("S-Record defect!\r\n");
    EXPECT_NE(display_.Memo.find("Fehler in der Datenübertragung"), std::string::npos);
    EXPECT_EQ(display_.Finished, std::vector<bool>{false});
}

TEST_F(TermProgTest, AMissingOrDamagedImageSendsNothing) {
    Start('0');
    Loader("Waiting for S-Record !");
    ASSERT_EQ(display_.Boxes.size(), 1u);
    // With no H image in the directory, an error box is shown and the run ends as failed.
    EXPECT_EQ(display_.Boxes[0], " Error :L3_TermH.A37 konnte nicht geöffnet werden");
    EXPECT_EQ(display_.Finished, std::vector<bool>{false});

    term_.reset();
    display_ = RecordingDisplay();
    // A file without an end record fails CheckSRecordImage; the box names the file and the
    // problem, and nothing is written to the port.
    std::ofstream(dir_ / "L3_TermL.A37") << "S1130000285F245F2212226A000424290008237C2A\r\n"; // no end record
    Start('1');
    Loader("Waiting for S-Record !");
    ASSERT_EQ(display_.Boxes.size(), 1u);
    EXPECT_NE(display_.Boxes[0].find("L3_TermL.A37: no end record"), std::string::npos);
    EXPECT_TRUE(port_.Written.empty());
}

TEST_F(TermProgTest, ASilentLoaderEndsTheRunAfterTheLimit) {
    Start();
    Loader("Basic-Loader / 1.01\r\n");
    // After the version text, 59 s of silence leave the run open, and 2 s more end it. The limit
    // therefore lies between 59 and 61 s.
    Elapse(59000);
    EXPECT_TRUE(display_.Finished.empty());
    Elapse(2000);
    EXPECT_EQ(display_.Finished, std::vector<bool>{false});
    EXPECT_NE(display_.Memo.find("antwortet nicht"), std::string::npos);
}

TEST_F(TermProgTest, TextsOtherThanItsOwnArePassedOn) {
    Start();
    std::vector<std::int32_t> passed;
    struct Tail {
        std::vector<std::int32_t>* seen;
        // Records each signal it sees and returns the event unchanged, so the other listeners
        // still get it.
        TEventRecord Listen(TEventQueue&, TEventRecord event) {
            if (event.Kind == evSignal)
                seen->push_back(event.Code);
            return event;
        }
    } tail{&passed};
    // Registered before the terminal would see events after it: remove and add again.
    RemoveListener(queue_, MakeCallback(term_.get(), &TTermProg::EventHandler));
    AddListener(queue_, MakeCallback(&tail, &Tail::Listen));
    AddListener(queue_, MakeCallback(term_.get(), &TTermProg::EventHandler));
    // Banner, version and ready-segment texts come out as signals that reach the other listener.
    Loader("Basic-Loader  |\r\nBasic-Loader / 1.01\r\nReady PC ?  Seg=0\r\n");
    EXPECT_EQ(passed,
              (std::vector<std::int32_t>{SignalTermBanner, SignalTermVersion, SignalTermReadySegment0}));
}

} // namespace
} // namespace programmers
