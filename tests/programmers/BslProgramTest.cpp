// The step chains of both MSP430 loader back-ends against small scripted loaders, on the virtual
// clock: whole runs, the erase walks, refusals, silence, the instrument's "?", verification
// differences, and the listener and timer bookkeeping of the run contract.
#include "core/EventPump.h"
#include "core/Events.h"
#include "core/Timer.h"
#include "platform/PlainMessageLoop.h"
#include "platform/TimerComponent.h"
#include "programmers/BSL_54XX_Unit.h"
#include "programmers/BSL_Unit.h"
#include "programmers/Checksums.h"
#include "programmers/Infotext.h"
#include "support/Delay.h"
#include "tests/programmers/ProgrammerRunFixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

using namespace programmers;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Flash = std::map<std::uint32_t, std::uint8_t>; // erased bytes (0xFF) are absent

using FakeHost = backend_test::ProgrammerHostFake;
using backend_test::FormListener;

// ---------------------------------------------------------------------------------------------
// The line: the instrument's application until the back-end switches to the loader's settings,
// then a loader model.

class ScriptedLine : public IProgrammerPort {
public:
    // Keeps the event queue the back-end reads, so scripted answers arrive as the same signals a
    // real port and instrument would post.
    explicit ScriptedLine(TEventQueue& queue) : queue_(queue) {}

    // Hands out queued reply bytes in arrival order, at most as many as fit, and returns 0 when
    // nothing is waiting.
    int Read(std::span<std::uint8_t> buffer) override {
        std::size_t n = 0;
        while (n < buffer.size() && !rx_.empty()) {
            buffer[n++] = rx_.front();
            rx_.pop_front();
        }
        return static_cast<int>(n);
    }
    // Routing depends on loaderMode. Before the loader settings, every write is an instrument
    // text. After them, a single 0x80 is a sync and anything else is a frame. Each write reports
    // all of its bytes as sent.
    int Write(std::span<const std::uint8_t> bytes) override {
        if (!loaderMode) {
            const std::string text(bytes.begin(), bytes.end());
            texts.push_back(text);
            OnInstrumentText(text);
        } else if (bytes.size() == 1 && bytes[0] == 0x80) {
            ++syncs;
            OnSync();
        } else {
            OnFrame(Bytes(bytes.begin(), bytes.end()));
        }
        return static_cast<int>(bytes.size());
    }
    // Records the setting as text; for example, 9600 baud, even parity and one stop bit gives
    // "9600E1". Any setting other than 9600 without even parity switches the line to the loader
    // model.
    void ChangeV24Parameter(std::uint32_t baud, TStopBits stop, TParity parity, bool noNull) override {
        std::ostringstream out;
        out << baud << (parity == TParity::Even ? "E" : "N") << (stop == TStopBits::Two ? "2" : "1")
            << (noNull ? "n" : "");
        lineChanges.push_back(out.str());
        loaderMode = baud != 9600 || parity == TParity::Even;
    }
    // A rate change alone is recorded but leaves loaderMode unchanged.
    void ChangeBaudrate(std::uint32_t baud) override { lineChanges.push_back(std::to_string(baud)); }
    // Reports 9600 whatever was set before.
    std::uint32_t BaudRate() const override { return 9600; }
    void ChangeHandShakeOff() override {}
    void SaveLastV24Parameter() override { lineChanges.push_back("save"); }
    // Restoring the saved settings hands the line back to the instrument, so later writes are
    // texts again. The tests expect "restore" as the last line change of every run.
    void LoadLastV24Parameter() override {
        lineChanges.push_back("restore");
        loaderMode = false;
    }

    // The instrument: "!" to the wake-up command, an echo line to the entry commands.
    std::string answerToWakeUp = "!";
    // Posted as a text signal with code 80 for any text starting with "A.55". The plain-entry test
    // sets it to the word its loader accepts.
    std::string plainEntryPassword = "0x1234";
    // Starts false, so a run begins with the instrument dialogue; tests that start inside the
    // loader set it to true.
    bool loaderMode = false;
    std::vector<std::string> texts;
    std::vector<std::string> lineChanges;
    int syncs = 0;

protected:
    virtual void OnSync() {}
    virtual void OnFrame(const Bytes&) {}

    // While muteReplies is above zero, the whole reply is dropped and the count drops by one; this
    // is how a lost reply is played. Otherwise the bytes are queued and one SignalPortData is
    // posted so the back-end reads them.
    void Reply(const Bytes& bytes) {
        if (muteReplies > 0) {
            --muteReplies;
            return;
        }
        rx_.insert(rx_.end(), bytes.begin(), bytes.end());
        PostSignal(queue_, SignalPortData, 1);
    }

    TEventQueue& queue_;
    int muteReplies = 0;

private:
    // The wake-up text follows answerToWakeUp: "!" acknowledges, "?" rejects, and any other value
    // posts nothing, so the back-end has to time out. rfind at position 0 matches only at the
    // start, making it a prefix test for "A.55". Any other text containing '#' is a keyed entry
    // and gets a command echo.
    void OnInstrumentText(const std::string& text) {
        if (text == "A.1000\r\n") {
            if (answerToWakeUp == "!")
                PostSignal(queue_, SignalReplyAcknowledged);
            else if (answerToWakeUp == "?")
                PostSignal(queue_, SignalReplyRejected);
        } else if (text.rfind("A.55", 0) == 0) {
            PostSignalText(queue_, 80, plainEntryPassword);
        } else if (text.find('#') != std::string::npos) {
            PostSignal(queue_, SignalReplyCommandEcho);
        }
    }

    std::deque<std::uint8_t> rx_;
};

// Faults a loader model can play on one command code.
struct Fault {
    // Counters are used up one frame at a time, and only for frames whose command byte equals
    // command.
    std::uint8_t command = 0;
    int refusals = 0; // answer with a refusal this many times
    int silences = 0; // swallow the command this many times
    int message = -1; // F54xx: answer with this message code instead
    // Flips the lowest bit of the first byte read back, so verification sees a difference.
    bool corruptRead = false;
    int lostReplies = 0; // carry the command out but lose its reply this many times
    int passFirst = 0;   // the fault starts after this many frames of the command
};

// The map stores only programmed bytes, so an absent address reads as erased 0xFF.
std::uint8_t FlashAt(const Flash& flash, std::uint32_t address) {
    const auto it = flash.find(address);
    return it == flash.end() ? 0xFF : it->second;
}

void Program(Flash& flash, std::uint32_t address, std::uint8_t value) {
    // Programming only clears bits.
    const std::uint8_t now = FlashAt(flash, address) & value;
    // A byte that ends up as 0xFF is removed, keeping the map free of erased bytes so FlashAt and
    // later erases treat it the same way.
    if (now == 0xFF)
        flash.erase(address);
    else
        flash[address] = now;
}

// Clears the whole segment that contains address; size must be a power of two for the mask to
// work. The vector segment address 0xFFFF with size 512 gives base 0xFE00 and removes
// 0xFE00..0xFFFF.
void EraseSegment(Flash& flash, std::uint32_t address, std::uint32_t size) {
    const std::uint32_t base = address & ~(size - 1);
    flash.erase(flash.lower_bound(base), flash.lower_bound(base + size));
}

// The older ROM loader.
class RomLoader : public ScriptedLine {
public:
    using ScriptedLine::ScriptedLine;

    // Compared with the last word of each password frame; tests set it to the word the run is
    // meant to use.
    std::uint16_t password = 0x4A93;
    // Reported high byte first in the first two data bytes of the version reply.
    std::uint16_t chip = 0xF413;
    std::uint8_t versionMajor = 0x01, versionMinor = 0x60;
    Fault fault;
    Flash flash;
    // erased lists each erase address as received, offset included. commands lists the command
    // byte of every frame received, faulted or not. trace holds only frames that got past silences
    // and refusals.
    std::vector<std::uint32_t> erased; // full addresses, in order
    std::vector<std::uint8_t> commands;
    std::vector<std::uint32_t> programmed;                     // block addresses in order
    std::vector<std::pair<std::uint8_t, std::uint32_t>> trace; // command and address, in order
    std::uint32_t startedAt = 0;

protected:
    // Every sync is acknowledged at once; faults never apply to syncs.
    void OnSync() override { Reply({BslAck}); }

    void OnFrame(const Bytes& frame) override {
        ASSERT_GE(frame.size(), 6u);
        ASSERT_EQ(BslChecksum(frame), 0x0000) << "frame checksum";
        const std::uint8_t cmd = frame[1];
        commands.push_back(cmd);
        // passFirst lets that many frames of the command through untouched. After that, a silence
        // drops the frame without a reply, a refusal answers Nak, and a lost reply carries the
        // command out but sets muteReplies so its answer is dropped. The counters are checked in
        // that order, so silences are used up before refusals.
        if (cmd == fault.command && fault.passFirst > 0) {
            --fault.passFirst;
        } else if (cmd == fault.command) {
            if (fault.silences > 0) {
                --fault.silences;
                return;
            }
            if (fault.refusals > 0) {
                --fault.refusals;
                Reply({BslNak});
                return;
            }
            if (fault.lostReplies > 0) {
                --fault.lostReplies;
                muteReplies = 1;
            }
        }
        // Bytes 4 and 5 hold the address low byte first, and 0x10000 is added while the offset is
        // set, so 0x0000 becomes 0x10000. A password frame has data bytes here, which is why the
        // trace records 0xFFFF for it.
        const std::uint32_t address = (frame[4] | frame[5] << 8) + (offset_ ? 0x10000u : 0u);
        trace.emplace_back(cmd, address);
        switch (cmd) {
        // Password and version are answered even while locked. The password is judged on frame
        // bytes 38 and 39 alone, and a wrong word locks the loader again.
        case BslCmdRxPassword:
            unlocked_ = (frame[38] | frame[39] << 8) == password;
            Reply({unlocked_ ? BslAck : BslNak});
            return;
        case BslCmdTxVersion: {
            // Sixteen zero bytes carry the identity in bytes 0 and 1 and the version in bytes 10
            // and 11.
            Bytes data(16, 0);
            data[0] = static_cast<std::uint8_t>(chip >> 8);
            data[1] = static_cast<std::uint8_t>(chip);
            data[10] = versionMajor;
            data[11] = versionMinor;
            const TBslFrame reply = BuildBslFrame(0x00, data);
            Reply(Bytes(reply.View().begin(), reply.View().end()));
            return;
        }
        default:
            break;
        }
        // Every other command is refused until a password has been accepted.
        if (!unlocked_) {
            Reply({BslNak});
            return;
        }
        switch (cmd) {
        case BslCmdEraseSegment:
            erased.push_back(address);
            // Segments below 0x1100 are 128 bytes and the rest are 512, so 0x1080 clears only
            // 0x1080..0x10FF.
            EraseSegment(flash, address, address < 0x1100 ? 128 : 512);
            break;
        case BslCmdRxDataBlock:
            programmed.push_back(address);
            // The data length comes from bytes 6 and 7 and the data from byte 8 on, matching the
            // layout BslFramesTest pins for BslRxDataBlock.
            for (std::size_t i = 0; i < static_cast<std::size_t>(frame[6] | frame[7] << 8); ++i)
                Program(flash, address + static_cast<std::uint32_t>(i), frame[8 + i]);
            break;
        case BslCmdTxDataBlock: {
            Bytes data;
            // Only byte 6 is taken as the count of bytes to read back.
            for (std::uint32_t i = 0; i < frame[6]; ++i)
                data.push_back(FlashAt(flash, address + i));
            if (fault.corruptRead && fault.command == cmd && !data.empty())
                data[0] ^= 0x01;
            const TBslFrame reply = BuildBslFrame(0x00, data);
            Reply(Bytes(reply.View().begin(), reply.View().end()));
            return;
        }
        case BslCmdLoadPc:
            startedAt = address;
            break;
        case BslCmdSetMemOffset:
            // Any nonzero parameter byte sets the offset for all later addresses, and zero clears
            // it.
            offset_ = frame[6] != 0;
            break;
        default:
            break;
        }
        // Erase, write, load-pc and offset commands are all answered with a single BslAck.
        Reply({BslAck});
    }

private:
    bool unlocked_ = false;
    bool offset_ = false;
};

// The F54xx loader.
class F54Loader : public ScriptedLine {
public:
    using ScriptedLine::ScriptedLine;

    static constexpr std::size_t kEraseBudget = 400; // more than the 0x5438's segments below 0x10000

    // Zero-initialised; tests set the 16 words this loader accepts.
    TBsl54Password password{};
    Fault fault;
    Flash flash;
    std::vector<std::uint32_t> erased;
    std::vector<std::uint32_t> programmed;
    std::uint32_t startedAt = 0;

protected:
    // Each message or data answer goes out as an acknowledge byte 0x00 followed by a frame, the
    // pair that TakeBsl54Reply returns in two calls.
    void Message(std::uint8_t code) {
        const std::uint8_t core[] = {Bsl54ReplyMessage, code};
        const TBslFrame frame = BuildBsl54Frame(core);
        Bytes reply = {0x00};
        reply.insert(reply.end(), frame.View().begin(), frame.View().end());
        Reply(reply);
    }
    void Data(Bytes core) {
        core.insert(core.begin(), Bsl54ReplyData);
        const TBslFrame frame = BuildBsl54Frame(core);
        Bytes reply = {0x00};
        reply.insert(reply.end(), frame.View().begin(), frame.View().end());
        Reply(reply);
    }

    void OnFrame(const Bytes& frame) override {
        ASSERT_GE(frame.size(), 6u);
        // The core length is in bytes 1 and 2, low byte first, and a frame is three header bytes,
        // the core and two CRC bytes. For example, core 0x12 0x00 0x02 0x01 gives n = 4 and a
        // 9-byte frame.
        const std::size_t n = frame[1] | frame[2] << 8;
        ASSERT_EQ(frame.size(), n + 5);
        const std::uint16_t crc = Crc16CcittFalse({frame.data() + 3, n});
        ASSERT_EQ(frame[3 + n] | frame[4 + n] << 8, crc);
        const std::uint8_t* core = frame.data() + 3;
        const std::uint8_t cmd = core[0];
        // Silences are checked before refusals. message has no counter, so once it is set every
        // frame of that command gets the message; this model has no passFirst or lostReplies.
        if (cmd == fault.command && fault.silences > 0) {
            --fault.silences;
            return;
        }
        if (cmd == fault.command && fault.refusals > 0) {
            --fault.refusals;
            Reply({0x51});
            return;
        }
        if (cmd == fault.command && fault.message >= 0) {
            Message(static_cast<std::uint8_t>(fault.message));
            return;
        }
        // A core of at least four bytes carries a 24-bit address low byte first, so 0x00 0x02 0x01
        // reads as 0x10200; shorter cores get 0.
        const std::uint32_t address = n >= 4 ? core[1] | core[2] << 8 | core[3] << 16 : 0;
        switch (cmd) {
        case Bsl54CmdRxPassword: {
            // All 16 words are compared, each low byte first. The answer is message 0 on a match
            // and message 5 otherwise.
            bool match = true;
            for (std::size_t i = 0; i < 16; ++i)
                match = match && (core[1 + 2 * i] | core[2 + 2 * i] << 8) == password[i];
            unlocked_ = match;
            Message(match ? 0 : 5);
            return;
        }
        case Bsl54CmdTxVersion:
            Data({0x00, 0x07, 0x01, 0x02});
            return;
        case Bsl54CmdTxDataBlock: {
            Bytes data;
            // The count comes from core bytes 4 and 5. corruptRead spares reads at 0x1A04, so only
            // the other read-backs show a difference.
            for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(core[4] | core[5] << 8); ++i)
                data.push_back(FlashAt(flash, address + i));
            if (fault.corruptRead && fault.command == cmd && !data.empty() && address != 0x1A04)
                data[0] ^= 0x01;
            Data(data);
            return;
        }
        case Bsl54CmdRxDataBlock:
            programmed.push_back(address);
            // Every core byte after the command and the three address bytes is data, so n - 4
            // bytes are written.
            for (std::size_t i = 0; i + 4 < n; ++i)
                Program(flash, address + static_cast<std::uint32_t>(i), core[4 + i]);
            Message(0);
            return;
        case Bsl54CmdEraseSegment:
            if (erased.size() == kEraseBudget)
                return; // a walk that does not end falls silent here instead of running forever
            erased.push_back(address);
            // This model treats every segment as 512 bytes.
            EraseSegment(flash, address, 512);
            Message(0);
            return;
        case Bsl54CmdChangeBaud:
            // Rate change and load-pc are answered with the acknowledge byte alone, without a
            // frame.
            Reply({0x00});
            return;
        case Bsl54CmdLoadPc:
            startedAt = address;
            Reply({0x00});
            return;
        default:
            // Any other command gets message 7.
            Message(7);
        }
    }

private:
    bool unlocked_ = false;
};

// ---------------------------------------------------------------------------------------------

std::string Section(std::uint32_t address, int count, int first) {
    // Writes one image section: an "@" line with the address in upper-case hex, then count bytes
    // counting up from first and wrapping at 0xFF, 16 per line. Section(0x4000, 32, 1) gives
    // 0x01..0x20 on two lines.
    std::ostringstream out;
    out << '@' << std::hex << std::uppercase << address << "\r\n";
    for (int i = 0; i < count; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", (first + i) & 0xFF);
        out << pair << ((i + 1) % 16 == 0 || i + 1 == count ? "\r\n" : " ");
    }
    return out.str();
}

// Vector table with the reset vector 0x4400 (0xFFE0..0xFFFF).
std::string Vectors() {
    std::string text = "@FFE0\r\n";
    // Fourteen FF FF pairs fill 0xFFE0..0xFFFB with erased bytes ahead of the start address.
    for (int i = 0; i < 14; ++i)
        text += "FF FF ";
    return text + "00 44 FF FF\r\n"; // 0xFFFC holds the start address; 0xFFFE stays erased
}

void ExpectFlashHolds(const Flash& flash, std::uint32_t address, int count, int first) {
    // ASSERT stops at the first wrong byte and prints its address in hex, so a broken block yields
    // one message.
    for (int i = 0; i < count; ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        ASSERT_EQ(FlashAt(flash, at), static_cast<std::uint8_t>((first + i) & 0xFF)) << std::hex << at;
    }
}

class BslRun : public backend_test::ProgrammerRun {
protected:
    BslRun() : ProgrammerRun("bsl-run") {}

    void WriteFile(const std::string& name, const std::string& text) {
        // Binary mode keeps the \r\n line ends exactly as written.
        std::ofstream(dir / name, std::ios::binary) << text;
    }

    ErrorTextCallback ErrorTexts() {
        // Code 0 maps to the missing-loader text and any other code to the loader error text, so a
        // box tells the two outcomes apart.
        return [](std::int32_t code) {
            return std::string(code == 0 ? InfoBootloaderMissing[1] : InfoBootloaderError[1]);
        };
    }

    void CheckHighBlockRun(const Fault& fault);
};

std::string EraseWalkFixture() {
    // The fixture holds 32 bytes at 0x1000, 16 at 0x1100 and the vectors, which the runs below
    // write as three blocks.
    std::ifstream in(std::string(TEST_FIXTURES_DIR) + "/programmers/erase_walk.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(BslRun, WholeRunWithTheEraseWalkDownToTheSecondBlock) {
    WriteFile("FW.TXT", EraseWalkFixture());
    device.SyncFirst = 1;
    RomLoader line(queue);
    T_BSL430 programmer(host, ErrorTexts(), &delay, &device, &line, &queue);

    ASSERT_TRUE(programmer.Program("fw.txt")); // found without regard to case
    EXPECT_TRUE(host->boxes.empty());
    ExpectRunCleanedUp();

    // Instrument dialogue: wake-up, then the keyed entry of row 0, which never reaches the log.
    ASSERT_EQ(line.texts.size(), 2u);
    EXPECT_EQ(line.texts[0], "A.1000\r\n");
    EXPECT_EQ(line.texts[1], "E.8732#LA94\r\n");
    EXPECT_EQ(host->log.find("LA94"), std::string::npos);
    EXPECT_EQ(device.PasswordWord, 0x4A93);
    EXPECT_EQ(device.PasswordKnown, 1);

    // Loader 1.60: the line goes to 38400 after the rate change, and back at the end.
    EXPECT_EQ(programmer.VersionNumber(), 1600);
    EXPECT_EQ(programmer.VersionText(), "1.60");
    EXPECT_EQ(line.lineChanges, (std::vector<std::string>{"save", "9600E1", "38400E1", "restore"}));

    std::vector<std::uint32_t> walk;
    // The walk goes from 0xFC00 down in 512-byte steps to 0x1200 (118 erases), then erases 0x1100
    // and 0x1080, and ends with 0xFFFF for the vector segment: 121 erase commands, the count
    // RefusalsAndSilence relies on.
    for (std::uint32_t a = 0xFC00; a >= 0x1200; a -= 512)
        walk.push_back(a);
    walk.insert(walk.end(), {0x1100, 0x1080, 0xFFFF});
    EXPECT_EQ(line.erased, walk);
    ExpectFlashHolds(line.flash, 0x1000, 32, 0);
    ExpectFlashHolds(line.flash, 0x1100, 16, 0xA0);
    EXPECT_EQ(FlashAt(line.flash, 0xFFFC), 0x00);
    EXPECT_EQ(FlashAt(line.flash, 0xFFFD), 0x44);
    EXPECT_EQ(line.startedAt, 0x4400u);
    EXPECT_EQ(host->progressSteps > 0, true);
}

TEST_F(BslRun, HighBlocksSwitchTheOffsetAndTheVectorsComeLast) {
    // The offset commands of a run: 1 and 0 in the erase walk, 1 and 0 around the high blocks in
    // programming, the same in the read-back. A refused or silent one is sent again as it was.
    struct Case {
        const char* name;
        Fault fault;
    };
    // passFirst counts offset commands that pass untouched. With 3, the fourth one (the switch
    // back before the vector block) is hit; with 5, the sixth (the switch back after the high
    // block in the read-back) is hit.
    const Case cases[] = {
        {"no fault", {}},
        {"the switch back before the vector segment is refused",
         {.command = BslCmdSetMemOffset, .refusals = 1, .passFirst = 3}},
        {"the switch back before the vector segment is silent",
         {.command = BslCmdSetMemOffset, .silences = 1, .passFirst = 3}},
        {"the switch back in the read-back loses its reply",
         {.command = BslCmdSetMemOffset, .lostReplies = 1, .passFirst = 5}},
        {"the first switch up is refused", {.command = BslCmdSetMemOffset, .refusals = 1}},
    };
    // Low data at 0x4000, the vectors, and 40 bytes at 0x10000 that need the offset; the "q" line
    // ends the file.
    WriteFile("HIGH.TXT", Section(0x4000, 32, 1) + Vectors() + Section(0x10000, 40, 0x30) + "q\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckHighBlockRun(c.fault);
    }
}

void BslRun::CheckHighBlockRun(const Fault& fault) {
    // Each case gets a fresh device record and loader, so fault counters and learned state never
    // carry over.
    TProgDeviceRecord device;
    // With FlashErase[0] at 0x10200, the walk's first erase is 0x10200, as checked below.
    device.FlashErase[0] = 0x10200;
    device.AlreadyInLoader = 1; // the loader runs already: no instrument dialogue
    device.SyncFirst = 1;
    RomLoader line(queue);
    // The line starts in loader mode because no instrument dialogue will switch it.
    line.loaderMode = true;
    line.password = 0x4E35; // an image with high data takes the second password
    line.fault = fault;
    T_BSL430 programmer(host, ErrorTexts(), &delay, &device, &line, &queue);

    ASSERT_TRUE(programmer.Program("HIGH.TXT"));
    ExpectRunCleanedUp();
    EXPECT_TRUE(line.texts.empty());
    ExpectFlashHolds(line.flash, 0x4000, 32, 1);
    ExpectFlashHolds(line.flash, 0x10000, 40, 0x30);
    EXPECT_EQ(FlashAt(line.flash, 0xFFFD), 0x44);
    // The walk starts above 0xFFFF and leaves 0xFE00 for the programming.
    ASSERT_GE(line.erased.size(), 4u);
    EXPECT_EQ(line.erased[0], 0x10200u);
    EXPECT_EQ(line.erased[1], 0x10000u);
    EXPECT_EQ(line.erased[2], 0xFC00u);
    // 0xFE00 is never erased by its own address; the vector segment is cleared through 0xFFFF at
    // the end of the walk.
    EXPECT_EQ(std::count(line.erased.begin(), line.erased.end(), 0xFE00u), 0);
    EXPECT_EQ(line.erased.back(), 0xFFFFu);
    // Low blocks, then the high block with the offset set, then the vectors; read back the same way.
    EXPECT_EQ(line.programmed, (std::vector<std::uint32_t>{0x4000, 0x10000, 0xFFE0}));
    std::vector<std::uint32_t> read;
    // Read-back addresses come from the trace, so they include the offset.
    for (const auto& [command, address] : line.trace) {
        if (command == BslCmdTxDataBlock)
            read.push_back(address);
    }
    EXPECT_EQ(read, (std::vector<std::uint32_t>{0x4000, 0x10000, 0xFFE0}));
}

TEST_F(BslRun, RefusalsAndSilence) {
    struct Case {
        const char* name;
        Fault fault;
        bool succeeds;
        std::int32_t errorCode;
        int framesOfThatCommand;
    };
    // Positional Fault fields are command, refusals, silences, message and corruptRead. Three
    // blocks are written, so three refusals on one block give 3 + 3 data frames, the fourth
    // refusal stops after four frames, and a silent erase adds one frame to the walk's 121.
    const Case cases[] = {
        {"three refusals are retried", {BslCmdRxDataBlock, 3}, true, 0, 3 + 3},
        {"the fourth refusal ends the run", {BslCmdRxDataBlock, 4}, false, 8, 4},
        // A lost command or a lost reply costs one resend of that command, never a skipped one.
        {"a silent erase is sent again", {BslCmdEraseSegment, 0, 1}, true, 0, 121 + 1},
        {"a silent data block is sent again", {BslCmdRxDataBlock, 0, 1}, true, 0, 3 + 1},
        {"a lost acknowledgement of a data block",
         {.command = BslCmdRxDataBlock, .lostReplies = 1},
         true,
         0,
         3 + 1},
        {"a silent password is sent again", {BslCmdRxPassword, 0, 1}, true, 0, 1 + 1},
        {"a silent read-back is asked again", {BslCmdTxDataBlock, 0, 1}, true, 0, 3 + 1},
        {"a read-back difference ends the run", {BslCmdTxDataBlock, 0, 0, -1, true}, false, 9, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // host outlives the cases, so its boxes are cleared before each one.
        host->boxes.clear();
        WriteFile("FW.TXT", EraseWalkFixture());
        TProgDeviceRecord record;
        record.SyncFirst = 1;
        RomLoader line(queue);
        line.fault = c.fault;
        T_BSL430 programmer(host, ErrorTexts(), &delay, &record, &line, &queue);
        // The virtual clock shows whether the run waited for its watchdog.
        const std::uint64_t before = loop.NowMs();

        EXPECT_EQ(programmer.Program("FW.TXT"), c.succeeds);
        ExpectRunCleanedUp();
        // A swallowed command is only sent again after at least 5000 ms of virtual time.
        if (c.fault.silences > 0) {
            EXPECT_GE(loop.NowMs() - before, 5000u) << "the watchdog has run";
        }
        if (c.framesOfThatCommand >= 0) {
            EXPECT_EQ(std::count(line.commands.begin(), line.commands.end(), c.fault.command),
                      c.framesOfThatCommand);
        }
        if (c.succeeds) {
            EXPECT_TRUE(host->boxes.empty());
            ExpectFlashHolds(line.flash, 0x1000, 32, 0);
            ExpectFlashHolds(line.flash, 0x1100, 16, 0xA0);
            EXPECT_EQ(line.startedAt, 0x4400u);
        } else {
            // Error 8 follows the fourth refusal and error 9 a read-back difference. In both,
            // exactly one error box appears and no LoadPc is sent.
            EXPECT_EQ(programmer.GetErrorCode(), c.errorCode);
            ASSERT_EQ(host->boxes.size(), 1u);
            EXPECT_EQ(host->boxes[0], InfoBootloaderError[1]);
            EXPECT_EQ(host->captions[0], "Error");
            EXPECT_EQ(line.startedAt, 0u) << "the new firmware is not started";
        }
    }
}

TEST_F(BslRun, LoadersWithoutVersionCommandAreIdentifiedFromMemory) {
    WriteFile("FW.TXT", EraseWalkFixture());
    device.SyncFirst = 1;
    RomLoader line(queue);
    // With 99 refusals every version request fails, so identity and version have to come from
    // memory.
    line.fault = {BslCmdTxVersion, 99};
    // 0xF2 0x37 at 0x0FF0..0x0FF1, read high byte first, give identity 0xF237, and 0x02 0x10 at
    // 0x0FFA..0x0FFB must give version number 2100.
    line.flash[0x0FF0] = 0xF2;
    line.flash[0x0FF1] = 0x37;
    line.flash[0x0FFA] = 0x02;
    line.flash[0x0FFB] = 0x10;
    T_BSL430 programmer(host, ErrorTexts(), &delay, &device, &line, &queue);
    ASSERT_TRUE(programmer.Program("FW.TXT"));
    EXPECT_EQ(programmer.ChipIdentity(), 0xF237);
    EXPECT_EQ(programmer.VersionNumber(), 2100);
    // The memory is read only after the password was taken.
    const auto password = std::find_if(line.trace.begin(), line.trace.end(),
                                       [](const auto& step) { return step.first == BslCmdRxPassword; });
    const auto read =
        std::find(line.trace.begin(), line.trace.end(), std::make_pair(BslCmdTxDataBlock, 0x0FF0u));
    // Trace iterators compare in order, so this requires the password frame to come before the
    // memory read.
    EXPECT_LT(password, read);
    EXPECT_NE(read, line.trace.end());
    // The rate change for this identity.
    EXPECT_NE(std::find(line.trace.begin(), line.trace.end(), std::make_pair(BslCmdChangeBaud, 0x8C80u)),
              line.trace.end());
}

TEST_F(BslRun, InstrumentWithoutLoader) {
    struct Case {
        const char* name;
        std::string answer;
        std::uint64_t minimumMs;
    };
    // A "?" fails at once, while silence must wait at least 15000 ms of virtual time. Both end
    // with error code 0, the missing-loader box and no sync sent.
    const Case cases[] = {{"answers ?", "?", 0}, {"stays silent", "", 15000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->boxes.clear();
        WriteFile("FW.TXT", EraseWalkFixture());
        TProgDeviceRecord record;
        RomLoader line(queue);
        line.answerToWakeUp = c.answer;
        T_BSL430 programmer(host, ErrorTexts(), &delay, &record, &line, &queue);
        const std::uint64_t before = loop.NowMs();
        EXPECT_FALSE(programmer.Program("FW.TXT"));
        EXPECT_GE(loop.NowMs() - before, c.minimumMs);
        EXPECT_EQ(programmer.GetErrorCode(), 0);
        ASSERT_EQ(host->boxes.size(), 1u);
        EXPECT_EQ(host->boxes[0], InfoBootloaderMissing[1]);
        EXPECT_EQ(line.syncs, 0);
        ExpectRunCleanedUp();
    }
}

TEST_F(BslRun, PlainEntryLearnsThePasswordFromTheInstrument) {
    WriteFile("FW.TXT", EraseWalkFixture());
    // PlainEntry with row 1 makes the run send "A.5555" and take the password from the
    // instrument's text answer.
    device.PlainEntry = 1;
    device.RowIndex = 1;
    device.SyncFirst = 1;
    RomLoader line(queue);
    line.plainEntryPassword = "0x1234";
    // The loader accepts only the learned word, so the run succeeds only if 0x1234 was sent.
    line.password = 0x1234;
    T_BSL430 programmer(host, ErrorTexts(), &delay, &device, &line, &queue);
    ASSERT_TRUE(programmer.Program("FW.TXT"));
    EXPECT_EQ(line.texts, (std::vector<std::string>{"A.1000\r\n", "A.5555\r\n", "R.8137#FW56\r\n"}));
    EXPECT_EQ(device.PasswordWord, 0x1234);
}

TEST_F(BslRun, EventsTheBackEndDoesNotKnowReachTheForm) {
    WriteFile("FW.TXT", EraseWalkFixture());
    device.SyncFirst = 1;
    // The OK button pressed while the loader runs.
    struct OkPresser : RomLoader {
        using RomLoader::RomLoader;
        // On the third sync, the form's OK command is posted in the middle of the run.
        void OnSync() override {
            if (syncs == 3)
                PostCommand(queue_, CommandStartSearch);
            RomLoader::OnSync();
        }
    } line(queue);
    T_BSL430 programmer(host, ErrorTexts(), &delay, &device, &line, &queue);
    ASSERT_TRUE(programmer.Program("FW.TXT"));
    // The command must reach the form's listener exactly once, even though the back-end handles
    // the queue during the run.
    const auto ok =
        std::count_if(formListener.seen.begin(), formListener.seen.end(), [](const TEventRecord& e) {
            return e.Kind == evCommand && e.Code == CommandStartSearch;
        });
    EXPECT_EQ(ok, 1);
    // The loader's bytes and acknowledges were the back-end's own.
    EXPECT_EQ(std::count_if(formListener.seen.begin(), formListener.seen.end(),
                            [](const TEventRecord& e) { return e.Code == SignalPortData; }),
              0);
    ExpectRunCleanedUp();
    // After the run, port data must reach the form again, which shows the back-end has handed the
    // listener back.
    PostSignal(queue, SignalPortData, 1);
    host->ProcessEvents();
    EXPECT_EQ(formListener.seen.back().Code, SignalPortData);
}

TEST_F(BslRun, DamagedFileSendsNothing) {
    WriteFile("BAD.TXT", "@1000\r\n12 XY\r\nq\r\n");
    RomLoader line(queue);
    T_BSL430 programmer(host, ErrorTexts(), &delay, &device, &line, &queue);
    // A non-hex byte "XY" and a missing file both fail before any text is sent, each with one box
    // that names the file.
    EXPECT_FALSE(programmer.Program("BAD.TXT"));
    EXPECT_FALSE(programmer.Program("MISSING.TXT"));
    EXPECT_TRUE(line.texts.empty());
    ASSERT_EQ(host->boxes.size(), 2u);
    EXPECT_NE(host->boxes[0].find("BAD.TXT"), std::string::npos);
    EXPECT_NE(host->boxes[1].find("MISSING.TXT"), std::string::npos);
    ExpectRunCleanedUp();
}

// A loader settings file with a value that cannot be read: neither loader runs on the defaults
// (a wrong password erases an F54xx's flash); the box names the value, never shows it.
TEST_F(BslRun, UnreadableLoaderSettingsSendNothing) {
    WriteFile("FW.TXT", EraseWalkFixture());
    // 0x4G93 is not a hex number. The box checks below require the key name to appear and the
    // value never to appear.
    WriteFile("loadersecrets.ini", "KeyedEntry0=E.1#X\r\nBslPasswordWord=0x4G93\r\n");
    for (const bool f54xx : {false, true}) {
        SCOPED_TRACE(f54xx ? "F54xx" : "older loader");
        host->boxes.clear();
        RomLoader line(queue);
        std::unique_ptr<T_BSL430> programmer =
            f54xx ? std::make_unique<T_BSL_54XX_430>(host, ErrorTexts(), &delay, &device, &line, &queue)
                  : std::make_unique<T_BSL430>(host, ErrorTexts(), &delay, &device, &line, &queue);
        EXPECT_FALSE(programmer->Program("FW.TXT"));
        EXPECT_TRUE(line.texts.empty());
        EXPECT_EQ(line.syncs, 0);
        ASSERT_EQ(host->boxes.size(), 1u);
        // The box names the file "LoaderSecrets.ini", although it was written in lower case.
        EXPECT_NE(host->boxes[0].find("LoaderSecrets.ini"), std::string::npos) << host->boxes[0];
        EXPECT_NE(host->boxes[0].find("BslPasswordWord"), std::string::npos) << host->boxes[0];
        EXPECT_EQ(host->boxes[0].find("4G93"), std::string::npos) << host->boxes[0];
        ExpectRunCleanedUp();
    }
}

TEST_F(BslRun, Version110LoadersRunThroughThePatch) {
    WriteFile("FW.TXT", EraseWalkFixture());
    // 32 bytes at 0x0220, counting up from 0x55, serve as the patch image.
    WriteFile("PATCH.txt", Section(0x0220, 32, 0x55) + "q\r\n");
    device.SyncFirst = 1;
    RomLoader line(queue);
    line.versionMajor = 0x00;
    line.versionMinor = 0x11;
    T_BSL430 programmer(host, ErrorTexts(), &delay, &device, &line, &queue);

    ASSERT_TRUE(programmer.Program("FW.TXT"));
    EXPECT_EQ(programmer.VersionNumber(), 110);
    // No rate change for these loaders.
    EXPECT_EQ(line.lineChanges, (std::vector<std::string>{"save", "9600E1", "restore"}));
    ExpectFlashHolds(line.flash, 0x0220, 32, 0x55);
    ExpectFlashHolds(line.flash, 0x1000, 32, 0);
    // The patch is loaded through the loader's entry, after which the password is sent again.
    const auto entry = std::find(line.trace.begin(), line.trace.end(), std::make_pair(BslCmdLoadPc, 0x0C22u));
    ASSERT_NE(entry, line.trace.end());
    // The password frame's address bytes are its first data bytes, 0xFF 0xFF, hence 0xFFFF in the
    // trace.
    EXPECT_EQ(*(entry + 1), std::make_pair(BslCmdRxPassword, 0xFFFFu));
    EXPECT_EQ(*(entry + 2), std::make_pair(BslCmdRxDataBlock, 0x0220u));
    // Every image block written or read back is preceded by a jump into the patch.
    int imageSteps = 0;
    // Starts at 1 so trace[i - 1] exists; patch writes at 0x0220 are not counted.
    for (std::size_t i = 1; i < line.trace.size(); ++i) {
        const auto [cmd, address] = line.trace[i];
        if ((cmd == BslCmdRxDataBlock || cmd == BslCmdTxDataBlock) && address != 0x0220u) {
            ++imageSteps;
            EXPECT_EQ(line.trace[i - 1], std::make_pair(BslCmdLoadPc, 0x0220u)) << "step " << i;
        }
    }
    // Three image blocks are written and three are read back.
    EXPECT_EQ(imageSteps, 6);
    EXPECT_EQ(line.startedAt, 0x4400u);
}

TEST_F(BslRun, AlternativeImageIsReloadedForTheChipIdentity) {
    // FW.TXT has high data at 0x10000, and ALT.TXT is the usual fixture that the host's chipFile
    // names for this identity.
    WriteFile("FW.TXT", Section(0x4000, 16, 0) + Vectors() + Section(0x10000, 16, 0x20) + "q\r\n");
    WriteFile("ALT.TXT", EraseWalkFixture());
    host->chipFile = "ALT.TXT@";
    device.AlternativeImage = 1;
    device.SyncFirst = 1;
    RomLoader line(queue);
    line.chip = 62503;
    line.password = 0x4A93; // this identity takes the first password whatever the image
    T_BSL430 programmer(host, ErrorTexts(), &delay, &device, &line, &queue);

    ASSERT_TRUE(programmer.Program("FW.TXT"));
    EXPECT_EQ(programmer.ChipIdentity(), 62503);
    // Row 2 and, for an image with high data, the second password at the instrument.
    EXPECT_EQ(line.texts, (std::vector<std::string>{"A.1000\r\n", "T.0138#DO51\r\n"}));
    EXPECT_EQ(device.PasswordWord, 0x4E35);
    EXPECT_EQ(device.InfoSegmentFlag1, 1); // the trailing "@" of the file name
    ExpectFlashHolds(line.flash, 0x1100, 16, 0xA0);
    EXPECT_EQ(FlashAt(line.flash, 0x4000), 0xFF) << "the first image is not programmed";
    EXPECT_EQ(FlashAt(line.flash, 0x10000), 0xFF);
}

// ---------------------------------------------------------------------------------------------

std::string F54Image() {
    // Vector data first in the file; 17 lines at 0x5C00 give a second block at 0x5CF0.
    return Vectors() + Section(0x5C00, 17 * 16, 3) + Section(0x10000, 20, 0x70) + "q\r\n";
}

// Fifteen words of 0xFFFF with 0x4A93 last: the words the F54xx runs below must send after the
// instrument dialogue to open the loader.
TBsl54Password DefaultTextPassword() {
    TBsl54Password words;
    words.fill(0xFFFF);
    words[15] = 0x4A93;
    return words;
}

TEST_F(BslRun, F54xxWholeRun) {
    WriteFile("F54.TXT", F54Image());
    // With FlashErase[0] at 0x10200, the walk begins with 0x10200 and 0x10000 before coming down
    // from 0xFC00.
    device.FlashErase[0] = 0x10200;
    F54Loader line(queue);
    line.password = DefaultTextPassword();
    T_BSL_54XX_430 programmer(host, ErrorTexts(), &delay, &device, &line, &queue);

    ASSERT_TRUE(programmer.Program("F54.TXT"));
    EXPECT_TRUE(host->boxes.empty());
    ExpectRunCleanedUp();
    EXPECT_EQ(line.texts, (std::vector<std::string>{"A.1000\r\n", "E.8732#LA94\r\n"}));
    EXPECT_EQ(device.PasswordWord, 0xFFFF);
    EXPECT_EQ(line.lineChanges, (std::vector<std::string>{"save", "9600E1", "38400E1", "restore"}));

    std::vector<std::uint32_t> walk = {0x10200, 0x10000};
    for (std::uint32_t a = 0xFC00; a >= 0x5C00; a -= 512)
        walk.push_back(a);
    walk.push_back(0xFFFF); // the vector segment, right before the vector block
    EXPECT_EQ(line.erased, walk);
    // 0x5C00 takes 240 (0xF0) of the 272 bytes and 0x5CF0 the remaining 32. The vector block is
    // written last even though it comes first in the file.
    EXPECT_EQ(line.programmed, (std::vector<std::uint32_t>{0x5C00, 0x5CF0, 0x10000, 0xFFE0}));
    ExpectFlashHolds(line.flash, 0x5C00, 17 * 16, 3);
    ExpectFlashHolds(line.flash, 0x10000, 20, 0x70);
    EXPECT_EQ(line.startedAt, 0x4400u);
}

// Sections out of address order: the walk comes down to the second block (0x4000), passes the
// first one (0x8000) on its way and ends; it never climbs back to the first block.
TEST_F(BslRun, F54xxEraseWalkEndsWhenTheFirstBlockLiesAboveTheSecond) {
    WriteFile("F54.TXT", Section(0x8000, 16, 0x10) + Section(0x4000, 16, 0x40) + Vectors() + "q\r\n");
    device.SlowLine = 1;
    F54Loader line(queue);
    line.password = DefaultTextPassword();
    T_BSL_54XX_430 programmer(host, ErrorTexts(), &delay, &device, &line, &queue);

    ASSERT_TRUE(programmer.Program("F54.TXT"));
    std::vector<std::uint32_t> walk;
    for (std::uint32_t a = 0xFC00; a >= 0x4000; a -= 512)
        walk.push_back(a);
    walk.push_back(0xFFFF);
    EXPECT_EQ(line.erased, walk);
    ExpectFlashHolds(line.flash, 0x8000, 16, 0x10);
    ExpectFlashHolds(line.flash, 0x4000, 16, 0x40);
}

TEST_F(BslRun, F54xxFailures) {
    struct Case {
        const char* name;
        Fault fault;
        bool succeeds;
        std::int32_t errorCode;
    };
    // The F54xx run gives up on the third refusal, while the older run survived three; both end
    // with error 8. Message 5 on the password ends the run at once with error 4. Message 7 on
    // every erase ends the run only through the watchdog, with error 5.
    const Case cases[] = {
        {"two refusals are retried", {Bsl54CmdRxDataBlock, 2}, true, 0},
        {"the third refusal ends the run", {Bsl54CmdRxDataBlock, 3}, false, 8},
        {"a silent step is sent again", {Bsl54CmdEraseSegment, 0, 1}, true, 0},
        {"message 5 ends the run at once", {Bsl54CmdRxPassword, 0, 0, 5}, false, 4},
        {"message 7 is left to the watchdog", {Bsl54CmdEraseSegment, 0, 0, 7}, false, 5},
        {"a read-back difference", {Bsl54CmdTxDataBlock, 0, 0, -1, true}, false, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->boxes.clear();
        WriteFile("F54.TXT", F54Image());
        TProgDeviceRecord record;
        record.SlowLine = 1; // information flag: no rate change
        F54Loader line(queue);
        line.password = DefaultTextPassword();
        line.fault = c.fault;
        T_BSL_54XX_430 programmer(host, ErrorTexts(), &delay, &record, &line, &queue);
        EXPECT_EQ(programmer.Program("F54.TXT"), c.succeeds);
        ExpectRunCleanedUp();
        // While SlowLine is set, no case may switch the line to 38400E1.
        EXPECT_EQ(std::count(line.lineChanges.begin(), line.lineChanges.end(), "38400E1"), 0);
        if (c.succeeds) {
            EXPECT_TRUE(host->boxes.empty());
            EXPECT_EQ(line.startedAt, 0x4400u);
        } else {
            EXPECT_EQ(programmer.GetErrorCode(), c.errorCode);
            ASSERT_EQ(host->boxes.size(), 1u) << "the message is shown once";
            EXPECT_EQ(host->boxes[0], InfoBootloaderError[1]);
            EXPECT_EQ(line.startedAt, 0u);
        }
    }
}

TEST_F(BslRun, F54xxAlreadyInLoaderUsesTheDefaultPassword) {
    WriteFile("F54.TXT", F54Image());
    device.AlreadyInLoader = 1;
    F54Loader line(queue);
    line.loaderMode = true;
    // The loader accepts only 0x1000 as word 15, so the run succeeds only if that is the word the
    // back-end sends when the loader already runs.
    line.password.fill(0xFFFF);
    line.password[15] = 0x1000;
    T_BSL_54XX_430 programmer(host, ErrorTexts(), &delay, &device, &line, &queue);
    ASSERT_TRUE(programmer.Program("F54.TXT"));
    EXPECT_TRUE(line.texts.empty());
    EXPECT_EQ(programmer.PasswordWords()[15], 0x1000);
}

} // namespace

namespace {

// A failed run leaves the instrument in its loader; OK then starts a run that goes straight to the
// loader with the password the first run learned. Word 0 alone (the rest 0) never opens it.
TEST_F(BslRun, F54xxRepeatedRunOpensTheLoaderWithTheLearnedPassword) {
    WriteFile("F54.TXT", F54Image());
    device.SlowLine = 1;
    {
        F54Loader line(queue);
        line.password = DefaultTextPassword();
        line.fault = {Bsl54CmdRxDataBlock, 3};
        T_BSL_54XX_430 first(host, ErrorTexts(), &delay, &device, &line, &queue);
        ASSERT_FALSE(first.Program("F54.TXT"));
    }
    // The failed run must still have marked the password as known.
    ASSERT_EQ(device.PasswordKnown, 1);
    device.AlreadyInLoader = 1;
    F54Loader line(queue);
    line.loaderMode = true;
    line.password = DefaultTextPassword();
    T_BSL_54XX_430 retry(host, ErrorTexts(), &delay, &device, &line, &queue);
    EXPECT_TRUE(retry.Program("F54.TXT"));
    EXPECT_TRUE(line.texts.empty());
    // The retry must send all 16 words that the first run used.
    EXPECT_EQ(retry.PasswordWords(), DefaultTextPassword());
}

} // namespace
