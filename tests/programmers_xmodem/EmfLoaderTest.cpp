// Whole runs of the XMODEM image loader against a scripted instrument on the virtual clock: the
// dialogue, the line switch, the transfer, the final check and the letters, and the ways a run
// fails without ever reporting success.
#include "core/EventPump.h"
#include "core/Events.h"
#include "core/Timer.h"
#include "platform/PlainMessageLoop.h"
#include "platform/TimerComponent.h"
#include "programmers/Checksums.h"
#include "programmers/EMF_LoadUnit.h"
#include "programmers/Infotext.h"
#include "support/Delay.h"
#include "tests/programmers/ProgrammerRunFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

using namespace programmers;

namespace {

using Bytes = std::vector<std::uint8_t>;

using FakeHost = backend_test::ProgrammerHostFake;
using backend_test::FormListener;

// The instrument: its application answers "A.1000" with "A.1000!" (which the form's parser turns
// into an acknowledgement and an echo), echoes the row command, and its loader speaks XMODEM-CRC at
// the agreed rate.
class ScriptedInstrument : public IProgrammerPort {
public:
    // Keeps a reference to the loader's own event queue: the instrument answers by posting signals
    // there, which the loader then pulls off the same queue.
    explicit ScriptedInstrument(TEventQueue& queue) : queue_(queue) {}

    // Once hungUp is set, every read returns -10 even if bytes are still queued. Otherwise it
    // drains up to buffer.size() bytes from rx_ in arrival order and returns how many it took. The
    // result is 0 when nothing is pending.
    int Read(std::span<std::uint8_t> buffer) override {
        if (hungUp)
            return -10;
        std::size_t n = 0;
        while (n < buffer.size() && !rx_.empty()) {
            buffer[n++] = rx_.front();
            rx_.pop_front();
        }
        return static_cast<int>(n);
    }
    // Every write is logged in sent. A write made while the host's lineRate differs from rate_,
    // the rate the instrument listens at, is also logged in ignored and gets no answer, which is
    // how a baud mismatch shows. Otherwise, after the 'u' letter the write is taken as XMODEM
    // traffic, and before it as a command line. The full length is reported as written in every
    // case.
    int Write(std::span<const std::uint8_t> bytes) override {
        const std::string text(bytes.begin(), bytes.end());
        sent.push_back(text);
        if (rate_ != lineRate) {
            ignored.push_back(text);
            return static_cast<int>(bytes.size());
        }
        if (receiving_)
            Transfer(text);
        else
            Command(text);
        return static_cast<int>(bytes.size());
    }
    // Logs the setting as text, e.g. 115200 baud, no parity, two stop bits and noNull false gives
    // "115200N2". Any parity other than None shows as "?".
    void ChangeV24Parameter(std::uint32_t baud, TStopBits stop, TParity parity, bool noNull) override {
        lineRate = baud;
        lineChanges.push_back(std::to_string(baud) + (parity == TParity::None ? "N" : "?") +
                              (stop == TStopBits::Two ? "2" : "1") + (noNull ? "n" : ""));
    }
    void ChangeBaudrate(std::uint32_t baud) override {
        lineRate = baud;
        lineChanges.push_back(std::to_string(baud));
    }
    std::uint32_t BaudRate() const override { return lineRate; }
    void ChangeHandShakeOff() override {}
    // Together with LoadLastV24Parameter this gives the "restore" entry the tests expect after the
    // loader's own line, e.g. {"115200N2", "restore"}, with lineRate back at 9600.
    void SaveLastV24Parameter() override { saved_ = lineRate; }
    void LoadLastV24Parameter() override {
        lineRate = saved_;
        lineChanges.push_back("restore");
    }

    // Behaviour.
    std::string loaderVersion = "1.05";
    std::string accessCode; // wanted behind the letters when not empty
    int naksPerBlock = 0;   // every block is refused this often before it is taken
    // Refuses the frame of the final block exactly once (lastNaked_ remembers it), so the sender
    // has to repeat the last block rather than send EOT.
    bool nakLastBlockOnce = false;
    // Added to the CRC reported for the 'c' letter. Any value other than 0 makes the loader see a
    // checksum that differs from its image.
    int checksumOffset = 0;
    // When false, the rate suffix gets no echo and rate_ is not switched, so the instrument never
    // hears the loader's later writes at the new rate.
    bool answerRowCommand = true;
    // 0 disables the hang-up. With n > 0 the line goes dead after block n has been taken, before
    // its ACK.
    int hangUpAfterBlock = 0;

    // What happened.
    std::uint32_t lineRate = 9600;
    // letters keeps only the first character of each loader command accepted with the right access
    // code. Its order shows how far a run got, e.g. {"u", "c"} when the checksum failed.
    std::vector<std::string> sent, ignored, lineChanges, letters;
    // The 128 data bytes of each accepted frame, in block order. Repeats of a block already taken
    // are not added again.
    Bytes image;
    // Counts every full-size frame, refused ones included, e.g. three per block when naksPerBlock
    // is 2.
    int framesSeen = 0;
    // Counts CAN bytes over all writes that start with CAN, so two CANs sent in one write count as
    // 2.
    int cans = 0;
    bool hungUp = false;

private:
    // Stands in for what the form's parser would make of a reply line: one port-data signal, then
    // each code as its own signal. No bytes are queued in rx_.
    void Post(std::initializer_list<std::int32_t> codes) {
        PostSignal(queue_, SignalPortData, 1);
        for (std::int32_t code : codes)
            PostSignal(queue_, code);
    }
    // A single protocol byte the loader must read from the port, plus the signal that wakes it to
    // read.
    void Reply(std::uint8_t byte) {
        rx_.push_back(byte);
        PostSignal(queue_, SignalPortData, 1);
    }
    // The row command ("A.125...") is only stored. The following "3\r\n" or "7\r\n" completes it,
    // and only then does the echo go out and the instrument switch to 9600 or 115200. A suffix
    // with no stored row is ignored. The row is dropped even when answerRowCommand suppresses the
    // answer.
    void Command(const std::string& text) {
        if (text == "A.1000\r\n") {
            Post({SignalReplyAcknowledged, SignalReplyCommandEcho});
        } else if (text.rfind("A.125", 0) == 0) {
            row_ = text;
        } else if (!row_.empty() && (text == "3\r\n" || text == "7\r\n")) {
            if (answerRowCommand) {
                Post({SignalReplyCommandEcho});
                rate_ = text == "3\r\n" ? 9600 : 115200;
            }
            row_.clear();
        } else if (text == "A.2051\r\n") {
            PostSignal(queue_, SignalPortData, 1);
            PostSignalText(queue_, 251, loaderVersion);
        } else if (!text.empty() && (text[0] == 'u' || text[0] == 'c' || text[0] == 'r')) {
            // E.g. accessCode "5830" wants "5830\r\n" plus a NUL byte behind the letter, the form
            // XmodemLoaderCommand builds. With no code the letter must stand alone.
            const std::string wanted = accessCode.empty() ? "" : accessCode + "\r\n" + std::string(1, '\0');
            if (text.substr(1) != wanted)
                return; // a letter without its access code is no command
            letters.push_back(text.substr(0, 1));
            // 'u' starts a new reception: the image is emptied, block 1 is expected, and 'C' asks
            // the sender for the CRC variant.
            if (text[0] == 'u') {
                receiving_ = true;
                image.clear();
                expected_ = 1;
                Reply('C');
            } else if (text[0] == 'c') {
                const std::uint16_t crc = static_cast<std::uint16_t>(
                    Crc16Xmodem({image.data(), image.size() - 6}) + checksumOffset);
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04X", crc);
                PostSignal(queue_, SignalPortData, 1);
                PostSignalText(queue_, 1205, hex);
            }
        }
    }
    // Block numbers are compared after the wrap to 0..255, so the last block is recognised by its
    // wrapped number. Only the expected block is appended, so a resent block that was already
    // taken is acknowledged but not stored twice. naks_ returns to 0 whenever a frame is not
    // refused, so naksPerBlock applies to each block anew.
    void Transfer(const std::string& text) {
        if (text.size() == XmodemFrameBytes) {
            ++framesSeen;
            const bool last = static_cast<std::uint8_t>(text[1]) == XmodemBlockNumber(totalBlocks());
            if (naks_ < naksPerBlock || (last && nakLastBlockOnce && !lastNaked_)) {
                ++naks_;
                lastNaked_ = lastNaked_ || last;
                Reply(XmodemNak);
                return;
            }
            naks_ = 0;
            if (static_cast<std::uint8_t>(text[1]) == XmodemBlockNumber(expected_)) {
                image.insert(image.end(), text.begin() + 3, text.begin() + 131);
                ++expected_;
            }
            // E.g. hangUpAfterBlock 5: once block 5 is stored, expected_ is 6 > 5, the port goes
            // dead with no ACK, and the posted signal makes the loader read and get -10.
            if (hangUpAfterBlock > 0 && expected_ > static_cast<std::size_t>(hangUpAfterBlock)) {
                hungUp = true;
                PostSignal(queue_, SignalPortData, 1);
                return;
            }
            Reply(XmodemAck);
        } else if (text.size() == 1 && text[0] == XmodemEot) {
            receiving_ = false;
            Reply(XmodemAck);
        } else if (!text.empty() && text[0] == XmodemCan) {
            cans += static_cast<int>(text.size());
            receiving_ = false;
        }
    }
    // The count the test put in blocks; 0 until WriteFirmware or the test sets it.
    std::size_t totalBlocks() const { return blocks; }

public:
    std::size_t blocks = 0;     // of the image the test sends, to know the last block
    std::uint32_t rate_ = 9600; // the rate the instrument listens at

private:
    TEventQueue& queue_;
    // Bytes waiting for the loader's Read, in order.
    std::deque<std::uint8_t> rx_;
    // The row command waiting for its rate suffix; empty when none is pending.
    std::string row_;
    // Starts at 9600, so a restore without an earlier save returns the line to 9600.
    std::uint32_t saved_ = 9600;
    bool receiving_ = false;
    // 1-based counter of the next block to store, kept unwrapped so that hangUpAfterBlock can
    // compare it with a plain count.
    std::size_t expected_ = 1;
    int naks_ = 0;
    bool lastNaked_ = false;
};

// Each test writes FW.BIN into the fixture's dir, shapes the instrument's behaviour, then runs a
// loader against it and checks what the instrument recorded and what boxes the host showed.
class EmfRun : public backend_test::ProgrammerRun {
protected:
    EmfRun() : ProgrammerRun("emf-run") {}

    // The bytes follow i * 31 + (i >> 9), so neighbouring blocks differ and a misplaced block
    // would change the image. The instrument is told the block count so it can recognise the final
    // block.
    Bytes WriteFirmware(std::size_t size) {
        Bytes file(size);
        for (std::size_t i = 0; i < size; ++i)
            file[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
        std::ofstream(dir / "FW.BIN", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        line->blocks = XmodemLayoutFor(size).BlockCount;
        return file;
    }

    // A fresh loader is built for each call, on whatever line points to at that moment. The loader
    // version and whether the loader was reached are read only after Program returns. Row 0 gives
    // the row command "A.1250#".
    bool Run(std::int32_t row = 0) {
        T_EMFLoader loader(host, 1, &delay, &device, line.get(), &queue);
        const bool ok = loader.Program(row, "FW.BIN");
        loaderVersion = loader.LoaderVersion();
        reachedLoader = loader.ReachedLoader();
        return ok;
    }

    // Held by pointer so that a test can swap in a fresh instrument between two runs on the same
    // queue.
    std::unique_ptr<ScriptedInstrument> line = std::make_unique<ScriptedInstrument>(queue);
    std::string loaderVersion;
    bool reachedLoader = false;
};

TEST_F(EmfRun, WholeRunOverTheBlockNumberWrap) {
    // 38417 bytes plus the 6-byte trailer need more than 255 blocks, so block numbers wrap past
    // 255 during the transfer.
    const Bytes file = WriteFirmware(128 * 300 + 17);
    ASSERT_TRUE(Run());
    const TXmodemImage expected = BuildXmodemImage(file);
    EXPECT_EQ(line->image, expected.Bytes);
    EXPECT_EQ(line->letters, (std::vector<std::string>{"u", "c", "r"}));
    EXPECT_EQ(loaderVersion, "1.05");
    EXPECT_TRUE(line->ignored.empty());
    // The loader's line (115200 bit/s, 8N2) and back to the saved settings.
    EXPECT_EQ(line->lineChanges, (std::vector<std::string>{"115200N2", "restore"}));
    EXPECT_EQ(line->lineRate, 9600u);
    // One progress step per block: both the maximum and the steps taken equal the block count.
    EXPECT_EQ(host->progressMax, static_cast<double>(expected.BlockCount));
    EXPECT_EQ(host->progressSteps, static_cast<double>(expected.BlockCount));
    EXPECT_TRUE(host->boxes.empty());
    // The row command and its rate suffix go out as two writes after "A.1000".
    ASSERT_GE(line->sent.size(), 4u);
    EXPECT_EQ(line->sent[0], "A.1000\r\n");
    EXPECT_EQ(line->sent[1], "A.1250#");
    EXPECT_EQ(line->sent[2], "7\r\n");
    EXPECT_EQ(line->sent[3], "A.2051\r\n");
    ExpectRunCleanedUp();
}

TEST_F(EmfRun, NewLoaderGetsTheAccessCodeWhichNeverReachesTheLog) {
    WriteFirmware(500);
    line->loaderVersion = "1.06";
    line->accessCode = "5830";
    ASSERT_TRUE(Run());
    // The instrument takes a letter only with "5830" behind it, so all three letters showing means
    // each one carried the code.
    EXPECT_EQ(line->letters, (std::vector<std::string>{"u", "c", "r"}));
    EXPECT_EQ(host->log.find("5830"), std::string::npos) << host->log;
}

TEST_F(EmfRun, AccessCodeIsASetting) {
    WriteFirmware(500);
    // The code comes from LoaderSecrets.ini, and the instrument insists on "7777". Three accepted
    // letters show the setting was used.
    std::ofstream(dir / "LoaderSecrets.ini") << "XmodemAccessCode=7777\r\n";
    line->loaderVersion = "1.10";
    line->accessCode = "7777";
    ASSERT_TRUE(Run());
    EXPECT_EQ(line->letters.size(), 3u);
}

TEST_F(EmfRun, SlowLineAndRowOne) {
    WriteFirmware(300);
    // The slow line makes the suffix "3\r\n", so the instrument listens at 9600 and the loader's
    // line is 9600N2. Row 1 selects "A.1255#".
    device.SlowLine = 1;
    ASSERT_TRUE(Run(1));
    EXPECT_EQ(line->sent[1], "A.1255#");
    EXPECT_EQ(line->sent[2], "3\r\n");
    EXPECT_EQ(line->lineChanges.front(), "9600N2");
}

TEST_F(EmfRun, RefusedBlocksAreSentAgainAndANakAfterTheLastBlockRepeatsIt) {
    const Bytes file = WriteFirmware(1000);
    line->naksPerBlock = 2;
    ASSERT_TRUE(Run());
    EXPECT_EQ(line->image, BuildXmodemImage(file).Bytes);
    // With two refusals per block, each block goes out three times.
    EXPECT_EQ(line->framesSeen, 3 * static_cast<int>(line->blocks));

    WriteFirmware(1000);
    line = std::make_unique<ScriptedInstrument>(queue);
    // WriteFirmware set the block count on the instrument that was just replaced, so the new one
    // needs it again to know its last block.
    line->blocks = XmodemLayoutFor(1000).BlockCount;
    line->nakLastBlockOnce = true;
    ASSERT_TRUE(Run());
    // One extra frame: the single repeat of the refused last block.
    EXPECT_EQ(line->framesSeen, static_cast<int>(line->blocks) + 1);
    EXPECT_EQ(line->image, BuildXmodemImage(file).Bytes);
}

// The loader holds something else than the image: its firmware is not started and the run fails.
TEST_F(EmfRun, WrongChecksumFailsWithoutRunningTheFirmware) {
    WriteFirmware(1000);
    // The reported CRC is off by one, so 'r' must never be sent.
    line->checksumOffset = 1;
    EXPECT_FALSE(Run());
    EXPECT_EQ(line->letters, (std::vector<std::string>{"u", "c"}));
    ASSERT_EQ(host->boxes.size(), 1u);
    EXPECT_NE(host->boxes[0].find(InfoBootloaderError[1]), std::string::npos);
    EXPECT_NE(host->boxes[0].find("checksum differs"), std::string::npos);
    EXPECT_TRUE(reachedLoader);
    ExpectRunCleanedUp();
}

TEST_F(EmfRun, BlockRefusedEveryTimeCancelsTheTransfer) {
    WriteFirmware(1000);
    // Every frame is refused. The loader stops after its retries, cancels with at least two CAN
    // bytes, and the whole run stays under ten seconds of virtual time.
    line->naksPerBlock = 1000;
    const auto start = loop.NowMs();
    EXPECT_FALSE(Run());
    EXPECT_EQ(line->framesSeen, 11); // the first sending and ten repeats
    EXPECT_GE(line->cans, 2);
    EXPECT_EQ(line->letters, std::vector<std::string>{"u"});
    ASSERT_EQ(host->boxes.size(), 1u);
    EXPECT_NE(host->boxes[0].find("refused a block"), std::string::npos);
    EXPECT_LT(loop.NowMs() - start, 10000u);
    ExpectRunCleanedUp();
}

TEST_F(EmfRun, SilenceAndAHangUpEndTheRun) {
    WriteFirmware(1000);
    // Without the suffix's echo the instrument keeps 9600, and the run ends before the loader is
    // reached.
    line->answerRowCommand = false;
    EXPECT_FALSE(Run());
    ASSERT_EQ(host->boxes.size(), 1u);
    EXPECT_EQ(host->boxes[0], InfoBootloaderMissing[1]);
    EXPECT_FALSE(reachedLoader);
    ExpectRunCleanedUp();

    // The boxes are cleared and a fresh instrument is used, so the second half counts only its own
    // message.
    host->boxes.clear();
    line = std::make_unique<ScriptedInstrument>(queue);
    WriteFirmware(128 * 20);
    // 2560 bytes make more than five blocks, so the line dies in the middle of the transfer.
    line->hangUpAfterBlock = 5;
    EXPECT_FALSE(Run());
    ASSERT_EQ(host->boxes.size(), 1u);
    EXPECT_NE(host->boxes[0].find("no longer available"), std::string::npos);
    ExpectRunCleanedUp();
}

// The line "A.1000!" is both an acknowledgement and an echo: the echo must not pass for the row
// command's, or the line would switch before the instrument has its rate.
TEST_F(EmfRun, TheAcknowledgementsEchoDoesNotSwitchTheLine) {
    WriteFirmware(200);
    ASSERT_TRUE(Run());
    // The row command goes out once: the echo inside the "A.1000!" reply did not complete it.
    EXPECT_EQ(std::count(line->sent.begin(), line->sent.end(), "A.1250#"), 1);
    EXPECT_TRUE(line->ignored.empty());
}

TEST_F(EmfRun, RepeatStartsAtTheLoader) {
    const Bytes file = WriteFirmware(700);
    device.AlreadyInLoader = 1;
    // If the loader did not talk at 115200 here, every write would land in ignored and the image
    // would stay empty.
    line->rate_ = 115200; // the loader still listens at the rate of the failed attempt
    ASSERT_TRUE(Run());
    // The first write is the version query, so the dialogue and the row command were skipped.
    EXPECT_EQ(line->sent.front(), "A.2051\r\n");
    EXPECT_EQ(line->image, BuildXmodemImage(file).Bytes);
}

TEST_F(EmfRun, OkDuringTheRunIsConsumedOtherEventsReachTheForm) {
    WriteFirmware(200);
    // Both events are queued before the run. The plain signal must reach the form, while the
    // search command must be consumed by the run.
    PostSignal(queue, 4242);
    PostEvent(queue, TEventRecord{evCommand, 0, CommandStartSearch, 0});
    ASSERT_TRUE(Run());
    const auto& seen = formListener.seen;
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const TEventRecord& e) { return e.Code == 4242; }));
    EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const TEventRecord& e) {
        return e.Kind == evCommand && e.Code == CommandStartSearch;
    }));
    // The instrument's replies (acknowledgement, version 251, checksum 1205) are consumed by the
    // run and never seen by the form.
    EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const TEventRecord& e) {
        return e.Code == SignalReplyAcknowledged || e.Code == 251 || e.Code == 1205;
    }));
}

// Bad files: a clear message and nothing on the line->
TEST_F(EmfRun, BadFilesSendNothing) {
    // One bad-file case: the label, how many 'x' bytes to write, whether to create the file at
    // all, and the text expected in the box.
    struct Case {
        const char* What;
        std::size_t Size; // 0 with Create false: no file at all
        bool Create;
        const char* Message;
    };
    const std::vector<Case> cases = {
        {"empty", 0, true, "empty"},
        {"missing", 0, false, "cannot open"},
        {"too large", XmodemLargestFile() + 1, true, "larger than"},
    };
    // Each case starts with no FW.BIN and empty boxes and sent, so a leftover from the previous
    // case cannot pass or fail it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(dir / "FW.BIN");
        if (c.Create)
            std::ofstream(dir / "FW.BIN", std::ios::binary) << std::string(c.Size, 'x');
        host->boxes.clear();
        line->sent.clear();
        EXPECT_FALSE(Run());
        EXPECT_TRUE(line->sent.empty());
        ASSERT_EQ(host->boxes.size(), 1u);
        EXPECT_NE(host->boxes[0].find("The firmware file cannot be used: FW.BIN"), std::string::npos)
            << host->boxes[0];
        EXPECT_NE(host->boxes[0].find(c.Message), std::string::npos) << host->boxes[0];
        ExpectRunCleanedUp();
    }
    // The largest file the loader takes is accepted.
    std::ofstream(dir / "FW.BIN", std::ios::binary | std::ios::trunc)
        << std::string(XmodemLargestFile(), 'x');
    // The instrument needs the block count of this file, even though the run is stopped before any
    // transfer.
    line->blocks = XmodemLayoutFor(XmodemLargestFile()).BlockCount;
    line->sent.clear();
    line->answerRowCommand = false; // stop after the dialogue's start
    EXPECT_FALSE(Run());
    // Getting as far as the first command means the largest file passed the size check.
    EXPECT_EQ(line->sent.front(), "A.1000\r\n");
}

} // namespace
