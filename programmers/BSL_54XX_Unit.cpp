// The F54xx bootstrap loader; see BSL_54XX_Unit.h.
#include "programmers/BSL_54XX_Unit.h"

#include "core/Timer.h"
#include "programmers/Checksums.h"
#include "support/Delay.h"

#include <algorithm>

namespace programmers {

namespace {

// The watchdog period used by StartLoaderPhase; while the loader phase is active, its expiry makes
// OnWatchdog retry the current step through Retry.
constexpr std::uint32_t kLoaderWatchdogMs = 5000;
// Segments at or below this address are the loader's own memory and the information memory.
constexpr std::int32_t kLowestErasable = 0x1800;

// Writes the low 24 bits of the address low byte first into three core bytes; 0x1A04 becomes 04 1A
// 00, and any higher bits are dropped.
void PutAddress(std::array<std::uint8_t, 256>& core, std::size_t at, std::uint32_t address) {
    core[at] = static_cast<std::uint8_t>(address & 0xFF);
    core[at + 1] = static_cast<std::uint8_t>((address >> 8) & 0xFF);
    core[at + 2] = static_cast<std::uint8_t>((address >> 16) & 0xFF);
}

// The core is the command byte followed by a three-byte address, so only the first four bytes of
// the zeroed array are framed; erase and load-PC both use this form.
TBslFrame AddressCommand(std::uint8_t cmd, std::uint32_t address) {
    std::array<std::uint8_t, 256> core{};
    core[0] = cmd;
    PutAddress(core, 1, address);
    return BuildBsl54Frame({core.data(), 4});
}

} // namespace

// The count is capped so that the three header bytes and the two CRC bytes still fit in the frame.
// The CRC covers the core only, not the 0x80 start or the length. For example, the version core
// {0x19} gives 80 01 00 19, then the CRC low and high bytes, and Size 6.
TBslFrame BuildBsl54Frame(std::span<const std::uint8_t> core) {
    TBslFrame frame;
    const std::size_t count = std::min<std::size_t>(core.size(), frame.Bytes.size() - 5);
    frame.Bytes[0] = 0x80;
    frame.Bytes[1] = static_cast<std::uint8_t>(count & 0xFF);
    frame.Bytes[2] = static_cast<std::uint8_t>(count >> 8);
    std::copy_n(core.begin(), count, frame.Bytes.begin() + 3);
    const std::uint16_t crc = Crc16CcittFalse({frame.Bytes.data() + 3, count});
    frame.Bytes[3 + count] = static_cast<std::uint8_t>(crc & 0xFF);
    frame.Bytes[4 + count] = static_cast<std::uint8_t>(crc >> 8);
    frame.Size = count + 5;
    return frame;
}

// The core is the command byte followed by the 16 words, each low byte first, with words[0] first;
// 1 + 32 bytes in all.
TBslFrame Bsl54RxPassword(const TBsl54Password& words) {
    std::array<std::uint8_t, 33> core{};
    core[0] = Bsl54CmdRxPassword;
    for (std::size_t i = 0; i < words.size(); ++i) {
        core[1 + 2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        core[2 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    return BuildBsl54Frame(core);
}

// Command, three address bytes and then the data; at most 252 data bytes fit behind the four
// header bytes of the 256-byte core.
TBslFrame Bsl54RxDataBlock(const TBsl5xxBlock& block) {
    std::array<std::uint8_t, 256> core{};
    core[0] = Bsl54CmdRxDataBlock;
    PutAddress(core, 1, static_cast<std::uint32_t>(block.Address));
    const std::size_t count = std::min(block.DataCount(), core.size() - 4);
    std::copy_n(block.Data.begin(), count, core.begin() + 4);
    return BuildBsl54Frame({core.data(), 4 + count});
}

// Asks the loader to send `count` bytes from `address`: a six-byte core with the count low byte
// first.
TBslFrame Bsl54TxDataBlock(std::uint32_t address, std::uint16_t count) {
    std::array<std::uint8_t, 256> core{};
    core[0] = Bsl54CmdTxDataBlock;
    PutAddress(core, 1, address);
    core[4] = static_cast<std::uint8_t>(count & 0xFF);
    core[5] = static_cast<std::uint8_t>(count >> 8);
    return BuildBsl54Frame({core.data(), 6});
}

TBslFrame Bsl54EraseSegment(std::uint32_t address) {
    return AddressCommand(Bsl54CmdEraseSegment, address);
}

TBslFrame Bsl54LoadPc(std::uint32_t address) {
    return AddressCommand(Bsl54CmdLoadPc, address);
}

TBslFrame Bsl54TxVersion() {
    const std::uint8_t core[] = {Bsl54CmdTxVersion};
    return BuildBsl54Frame(core);
}

// The loader answers this with a single acknowledge byte; AfterBaudChange then moves the host side
// of the line.
TBslFrame Bsl54ChangeBaud() {
    const std::uint8_t core[] = {Bsl54CmdChangeBaud, 0x04};
    return BuildBsl54Frame(core);
}

// `length` is clamped to the buffer, and `drop` shifts the unread bytes to the front so that the
// buffer always starts with the next unparsed byte.
TBsl54Reply TakeBsl54Reply(std::span<std::uint8_t> buffer, std::size_t& length) {
    TBsl54Reply reply;
    length = std::min(length, buffer.size());
    auto drop = [&](std::size_t count) {
        count = std::min(count, length);
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(count),
                  buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.begin());
        length -= count;
    };
    for (;;) {
        std::size_t i = 0;
        // Before a frame start, 0x00 is an acknowledge and any byte with bit 0x10 or 0x40 set is a
        // refusal; other bytes are skipped. For example, 0A 00 gives AckByte and drops both bytes.
        for (; i < length && buffer[i] != 0x80; ++i) {
            if (buffer[i] == 0x00 || (buffer[i] & 0x50) != 0) {
                reply.Kind = buffer[i] == 0x00 ? TBsl54ReplyKind::AckByte : TBsl54ReplyKind::Refusal;
                reply.Byte = buffer[i];
                drop(i + 1);
                return reply;
            }
        }
        drop(i); // noise in front of a frame start, or all of it when there is none
        // A frame start without its two length bytes stays at the front until more data arrives.
        if (length < 3)
            return reply;
        const std::size_t count = buffer[1] | static_cast<std::size_t>(buffer[2]) << 8;
        if (count == 0 || count > 255) {
            drop(1); // no loader frame is that long: this 0x80 is noise
            continue;
        }
        // An incomplete frame is left in place, so the next call after more bytes arrive parses it
        // again from its start.
        if (length < count + 5)
            return reply;
        // The core is copied before the CRC is checked, and the frame is dropped whether the check
        // passes or not.
        std::copy_n(buffer.begin() + 3, count, reply.Core.begin());
        reply.CoreLength = count;
        const std::uint16_t crc = Crc16CcittFalse({reply.Core.data(), count});
        const bool good = buffer[3 + count] == (crc & 0xFF) && buffer[4 + count] == (crc >> 8);
        drop(count + 5);
        if (!good)
            reply.Kind = TBsl54ReplyKind::BadFrame;
        else if (reply.Core[0] == Bsl54ReplyData)
            reply.Kind = TBsl54ReplyKind::Data;
        else if (reply.Core[0] == Bsl54ReplyMessage && count >= 2) {
            reply.Kind = TBsl54ReplyKind::Message;
            reply.Byte = reply.Core[1];
        } else
            reply.Kind = TBsl54ReplyKind::Other;
        return reply;
    }
}

// The number of fields is the text length divided by six, clamped to 1..16. For example, 13
// characters give two fields: characters 0-5 become words[15] and 6-11 become words[14], and the
// last character is not used. A text shorter than six characters still makes one field out of the
// whole text.
std::optional<TBsl54Password> Bsl54PasswordFromText(std::string_view text, const TLoaderSecrets& secrets) {
    TBsl54Password words;
    words.fill(0xFFFF);
    const std::size_t fields = std::clamp<std::size_t>(text.size() / 6, 1, words.size());
    for (std::size_t k = 0; k < fields; ++k) {
        const std::string_view field = text.substr(std::min(6 * k, text.size()), 6);
        const auto word = secrets.PasswordForText(field);
        if (!word)
            return std::nullopt;
        words[15 - k] = *word;
    }
    return words;
}

// ---------------------------------------------------------------------------------------------

T_BSL_54XX_430::T_BSL_54XX_430(IProgrammerHost* form, ErrorTextCallback errorText, TDelay* delay,
                               TProgDeviceRecord* device, comport::TComPort* port, TEventQueue* queue)
    : T_BSL430(form, std::move(errorText), delay, device, port, queue), image54_(kImageBlockCount) {}

T_BSL_54XX_430::T_BSL_54XX_430(IProgrammerHost* form, ErrorTextCallback errorText, TDelay* delay,
                               TProgDeviceRecord* device, IProgrammerPort* port, TEventQueue* queue)
    : T_BSL430(form, std::move(errorText), delay, device, port, queue), image54_(kImageBlockCount) {}

bool T_BSL_54XX_430::SendCommand(std::string_view text) {
    return T_BSL430::SendCommand(text);
}

std::int32_t T_BSL_54XX_430::GetErrorCode() const {
    return T_BSL430::GetErrorCode();
}

// The timer slot is stopped and the run is marked failed before the base class reports the error.
void T_BSL_54XX_430::ShowError() {
    timerSlot_ = TimerStop(timerSlot_);
    Fail();
    T_BSL430::ShowError();
}

// The error text and the vector block range are kept in members, so PrepareImage can report the
// parse error after the call returns.
int T_BSL_54XX_430::ParseImage(std::string_view text, std::span<TBsl5xxBlock> table) {
    const TiTxt5xxResult parsed = ParseTiTxt5xx(text, table);
    parseError_ = parsed.Error;
    firstVectorBlock_ = parsed.FirstVectorBlock;
    vectorBlockCount_ = parsed.VectorBlockCount;
    return parsed.LastBlock;
}

// Searches from the last block down for the block that holds both bytes at 0xFFFC-0xFFFD; the
// later block wins. For example, a block at 0xFF80 with 128 bytes gives offset 124, and the start
// address is Data[124] | Data[125] << 8.
bool T_BSL_54XX_430::FindStartAddress() {
    for (int b = lastBlock_; b >= 0; --b) {
        const TBsl5xxBlock& block = image54_[static_cast<std::size_t>(b)];
        const std::int64_t offset = 0xFFFC - static_cast<std::int64_t>(block.Address);
        if (offset >= 0 && offset + 2 <= static_cast<std::int64_t>(block.DataCount())) {
            const auto at = static_cast<std::size_t>(offset);
            startAddress_ = block.Data[at] | static_cast<std::uint32_t>(block.Data[at + 1]) << 8;
            return true;
        }
    }
    return false;
}

bool T_BSL_54XX_430::Program(const std::string& fileName) {
    return RunProgram(fileName);
}

bool T_BSL_54XX_430::PrepareImage(const std::string& fileName) {
    std::string text;
    std::string error;
    if (!ReadFirmwareFile(form->ProgramDirectory(), fileName, text, kImageTextLimit, error)) {
        FailWithFileError(fileName, error);
        return false;
    }
    lastBlock_ = ParseImage(text, image54_);
    if (lastBlock_ < 0) {
        FailWithFileError(fileName, parseError_);
        return false;
    }
    if (!FindStartAddress()) {
        FailWithFileError(fileName, "no start address at 0xFFFC");
        return false;
    }
    // This is the progress range before erasing; PrepareErase adds the erase steps. With
    // lastBlock_ 3 it is 8 + 12 + 4 = 24.
    progressMax_ = 8 + 4 * lastBlock_ + 4;
    return true;
}

// Uses the 16 words stored in the device record when it marks the password as known. Otherwise
// every word is the default word except the last, which has its own default.
void T_BSL_54XX_430::TakeStoredPassword() {
    if (device->PasswordKnown == 1) {
        password_ = device->PasswordWords54;
    } else {
        password_.fill(secrets_.F54xxDefaultWord);
        password_[15] = secrets_.F54xxDefaultLastWord;
    }
}

// rowIndex_ 2 makes PrepareErase take the second configuration row. After a one-second pause,
// either the plain entry command is sent or the password text is evaluated.
void T_BSL_54XX_430::OnReplyAcknowledged() {
    if (device->AlternativeImage == 1)
        rowIndex_ = 2;
    delay->DelayTime(1000, false);
    if (plainEntry_)
        SendCommand(PlainEntryCommand(rowIndex_));
    else
        OnPasswordText(secrets_.BslPasswordText);
}

// A text that gives no password fails the run with step code 0. A good password is stored in the
// device record, so TakeStoredPassword finds it on the next run.
void T_BSL_54XX_430::OnPasswordText(std::string_view text) {
    const auto words = Bsl54PasswordFromText(text, secrets_);
    if (!words) {
        stepCode_ = 0;
        Fail();
        return;
    }
    password_ = *words;
    passwordKnown_ = true;
    device->PasswordWord = password_[0];
    device->PasswordWords54 = password_;
    device->PasswordKnown = 1;
    SendKeyedEntry();
}

// Whatever timer is still running is stopped, and the line is set to 9600 baud, even parity, one
// stop bit, without handshake. The receive buffer is emptied after the 4 s restart pause, so bytes
// from the instrument dialogue are not read as loader replies.
void T_BSL_54XX_430::StartLoaderPhase(bool) {
    loaderActive_ = true;
    timerSlot_ = TimerStop(timerSlot_);
    port->ChangeV24Parameter(9600, TStopBits::One, TParity::Even, false);
    port->ChangeHandShakeOff();
    // The instrument needs this long to restart into its loader.
    delay->DelayTime(4000, false);
    receiveLength_ = 0;
    timerSlot_ = TimerStart(kLoaderWatchdogMs);
    Password();
}

// Nothing is parsed when the read returns -10. The loop keeps taking replies until none is
// complete or the run is done, so one port event can advance several steps. Other and BadFrame are
// ignored, which leaves such a step to the watchdog.
void T_BSL_54XX_430::OnPortData() {
    if (ReadIntoReceiveBuffer() == -10)
        return;
    while (!done_) {
        reply_ = TakeBsl54Reply(receive_, receiveLength_);
        switch (reply_.Kind) {
        case TBsl54ReplyKind::None:
            return;
        case TBsl54ReplyKind::AckByte:
            form->ReportProgress(3, 1);
            Run(onAckByte_);
            break;
        case TBsl54ReplyKind::Refusal:
            form->ReportProgress(3, 1);
            Retry();
            break;
        case TBsl54ReplyKind::Data:
            Run(onData_);
            form->ReportProgress(3, 1);
            break;
        case TBsl54ReplyKind::Message:
            OnMessage(reply_.Byte);
            form->ReportProgress(3, 1);
            break;
        case TBsl54ReplyKind::Other:
        case TBsl54ReplyKind::BadFrame:
            break;
        }
    }
}

// Message 0 is the acknowledge that runs the current step's onAck_ handler; codes 1, 2, 3 and 5
// end the run through ShowError.
void T_BSL_54XX_430::OnMessage(std::uint8_t message) {
    switch (message) {
    case 0:
        Run(onAck_);
        break;
    case 1:
    case 2:
    case 3:
    case 5:
        ShowError();
        break;
    default:
        break; // the step ends through the watchdog and its retries
    }
}

// Outside the loader phase an expiry fails the run; inside it, the expiry counts as a refusal of
// the current step.
void T_BSL_54XX_430::OnWatchdog() {
    if (!loaderActive_) {
        Fail();
        return;
    }
    Retry();
}

// Does nothing for a step without a handler, or once Finished has set done_.
void T_BSL_54XX_430::Run(Step step) {
    if (step != nullptr && !done_)
        (this->*step)();
}

// retryHistory_ holds the last two retried steps. A retry runs onNak_ only while one entry still
// holds a different step; once both hold it, the run fails. For example, two refusals to Password
// fill both entries, and a third fails the run.
void T_BSL_54XX_430::Retry() {
    const Step step = onNak_;
    if (step == nullptr)
        return;
    for (auto& entry : retryHistory_) {
        if (entry != step) {
            entry = step;
            Run(step);
            return;
        }
    }
    timerSlot_ = TimerStop(timerSlot_);
    Fail();
}

// Each step sets all four handlers together, so a handler of an earlier step cannot fire on a
// later reply.
void T_BSL_54XX_430::SetHandlers(Step onAck, Step onAckByte, Step onData, Step onNak, std::int32_t code) {
    onAck_ = onAck;
    onAckByte_ = onAckByte;
    onData_ = onData;
    onNak_ = onNak;
    stepCode_ = code;
}

// An acknowledge message moves on to Version; a refusal or the watchdog sends the password again.
void T_BSL_54XX_430::Password() {
    SetHandlers(&T_BSL_54XX_430::Version, nullptr, nullptr, &T_BSL_54XX_430::Password, 4);
    WriteFrame(Bsl54RxPassword(password_));
}

void T_BSL_54XX_430::Version() {
    SetHandlers(nullptr, nullptr, &T_BSL_54XX_430::MemoryRead, &T_BSL_54XX_430::Version, 2);
    WriteFrame(Bsl54TxVersion());
}

// The data reply from this read of four bytes at 0x1A04 only advances the chain to PrepareErase;
// its contents are not used here.
void T_BSL_54XX_430::MemoryRead() {
    SetHandlers(nullptr, nullptr, &T_BSL_54XX_430::PrepareErase, &T_BSL_54XX_430::MemoryRead, 2);
    WriteFrame(Bsl54TxDataBlock(0x1A04, 4));
}

// Row 0 takes SlowLine and FlashErase[0], and other rows take InfoSegmentFlag1 and FlashErase[1];
// a configured address of 0 or below means 0xFC00. The progress range grows by two per segment
// down to the second block, plus 4. For example, 0xFC00 down to 0x8000 gives 62 * 2 + 4 = 128.
// With the flag set, erasing starts at 9600 baud without the speed change.
void T_BSL_54XX_430::PrepareErase() {
    const bool firstRow = rowIndex_ == 0;
    infoFlag_ = (firstRow ? device->SlowLine : device->InfoSegmentFlag1) != 0;
    const std::int32_t configured = device->FlashErase[firstRow ? 0 : 1];
    eraseAddress_ = configured > 0 ? configured : 0xFC00;
    progressMax_ += (eraseAddress_ - image54_[1].Address) / 512 * 2 + 4;
    form->ReportProgress(2, progressMax_);
    if (infoFlag_)
        Erase();
    else
        BaudChange();
}

void T_BSL_54XX_430::BaudChange() {
    SetHandlers(nullptr, &T_BSL_54XX_430::AfterBaudChange, nullptr, &T_BSL_54XX_430::BaudChange, 3);
    WriteFrame(Bsl54ChangeBaud());
}

// The handler is cleared so that a second acknowledge byte cannot switch the line again. The host
// follows the loader to 38400 baud and waits a second before erasing.
void T_BSL_54XX_430::AfterBaudChange() {
    onAckByte_ = nullptr;
    port->ChangeV24Parameter(38400, TStopBits::One, TParity::Even, false);
    delay->DelayTime(1000, false);
    Erase();
}

// The handlers are set even for a skipped segment, which continues the walk directly through
// EraseNext.
void T_BSL_54XX_430::Erase() {
    SetHandlers(&T_BSL_54XX_430::EraseNext, nullptr, nullptr, &T_BSL_54XX_430::Erase, 5);
    const TBslFrame frame = Bsl54EraseSegment(static_cast<std::uint32_t>(eraseAddress_));
    if (eraseAddress_ > kLowestErasable) {
        WriteFrame(frame);
        return;
    }
    // The loader's own memory and the information memory are never erased: the walk goes on.
    form->LogLine("erase below 0x1801 skipped\r\n");
    EraseNext();
}

// The walk moves down one 512-byte segment at a time. It switches to programming once the address
// falls below the second block's address minus 512. For example, with the second block at 0x8000
// and the first at 0x4400, step 0x7E00 is replaced by the first block's segment 0x4400; the next
// step, 0x4200, starts programming at block 0.
void T_BSL_54XX_430::EraseNext() {
    eraseAddress_ -= 512;
    if (eraseAddress_ == 0xFE00)
        eraseAddress_ -= 512; // the vector segment is erased right before its blocks are written
    const std::int32_t second = image54_[1].Address;
    if (eraseAddress_ < second - 512) {
        currentBlock_ = 0;
        ProgramBlock();
        return;
    }
    // A second block that starts 256 bytes into a segment moves the erase address up to its own
    // start.
    if (second == eraseAddress_ + 256)
        eraseAddress_ = second;
    if (eraseAddress_ < second) {
        // The walk ends with the first block's segment when that lies below the second block. A
        // first block above it (sections out of address order) was passed on the way down: going
        // back up to it would start the walk again, without end.
        if (image54_[0].Address >= second) {
            currentBlock_ = 0;
            ProgramBlock();
            return;
        }
        eraseAddress_ = image54_[0].Address;
    }
    Erase();
}

// Erases the segment that holds 0xFFFF. Its acknowledge goes through VectorErased back to the same
// ProgramBlock, now with vectorErased_ set.
void T_BSL_54XX_430::EraseVectorSegment() {
    eraseAddress_ = 0xFFFF;
    SetHandlers(&T_BSL_54XX_430::VectorErased, nullptr, nullptr, &T_BSL_54XX_430::EraseVectorSegment, 6);
    WriteFrame(Bsl54EraseSegment(0xFFFF));
}

void T_BSL_54XX_430::VectorErased() {
    vectorErased_ = true;
    ProgramBlock();
}

void T_BSL_54XX_430::ProgramBlock() {
    const TBsl5xxBlock& block = image54_[static_cast<std::size_t>(currentBlock_)];
    const std::int64_t end =
        static_cast<std::int64_t>(block.Address) + static_cast<std::int64_t>(block.DataCount());
    // Only the first block that reaches 0xFE00 while starting below 0x10000 triggers the vector
    // erase; later blocks are written directly.
    if (end >= 0xFE00 && block.Address < 0x10000 && !vectorErased_) {
        EraseVectorSegment();
        return;
    }
    SetHandlers(&T_BSL_54XX_430::ProgramNext, nullptr, nullptr, &T_BSL_54XX_430::ProgramBlock, 8);
    WriteFrame(Bsl54RxDataBlock(block));
}

// After the last block is written, verification starts again from block 0.
void T_BSL_54XX_430::ProgramNext() {
    if (currentBlock_ < lastBlock_) {
        ++currentBlock_;
        ProgramBlock();
    } else {
        currentBlock_ = 0;
        VerifyBlock();
    }
}

// Reads the block back by its own address and length; the data reply goes to Compare.
void T_BSL_54XX_430::VerifyBlock() {
    const TBsl5xxBlock& block = image54_[static_cast<std::size_t>(currentBlock_)];
    SetHandlers(nullptr, nullptr, &T_BSL_54XX_430::Compare, &T_BSL_54XX_430::VerifyBlock, 9);
    WriteFrame(Bsl54TxDataBlock(static_cast<std::uint32_t>(block.Address),
                                static_cast<std::uint16_t>(block.DataCount())));
}

void T_BSL_54XX_430::Compare() {
    const TBsl5xxBlock& block = image54_[static_cast<std::size_t>(currentBlock_)];
    // The first core byte is the 0x3A reply code, so the data starts at Core[1].
    const std::size_t count = reply_.CoreLength - 1;
    // The whole block must come back: a short reply is a difference, not a pass.
    if (count != block.DataCount() ||
        !std::equal(block.Data.begin(), block.Data.begin() + static_cast<std::ptrdiff_t>(count),
                    reply_.Core.begin() + 1)) {
        Fail();
        return;
    }
    if (currentBlock_ < lastBlock_) {
        ++currentBlock_;
        VerifyBlock();
    } else {
        onData_ = nullptr;
        Start();
    }
}

// The loader answers the load-PC frame with an acknowledge byte, which runs Finished.
void T_BSL_54XX_430::Start() {
    SetHandlers(nullptr, &T_BSL_54XX_430::Finished, nullptr, &T_BSL_54XX_430::Start, 10);
    // The loader needs this pause after the last read-back before it takes the jump.
    delay->DelayTime(3000, false);
    WriteFrame(Bsl54LoadPc(startAddress_));
}

// done_ stops the reply loop in OnPortData, and Run ignores any step after it.
void T_BSL_54XX_430::Finished() {
    loaderActive_ = false;
    form->ReportProgress(10, 100);
    done_ = true;
}

} // namespace programmers
