// The older MSP430 bootstrap loader; see BSL_Unit.h.
#include "programmers/BSL_Unit.h"

#include "core/Timer.h"
#include "programmers/Checksums.h"
#include "programmers/Infotext.h"
#include "support/Delay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace programmers {

namespace {

// Sent as the parameter bytes that BslLoadPc, BslTxVersion, BslChangeBaud and BslSetMemOffset do
// not fill; the 0x5858 address word in BslTxVersion is this letter twice.
constexpr std::uint8_t X = 'X';
// Started by Listen for the text dialogue before the loader runs; every port-data signal restarts
// it, and its expiry there fails the run.
constexpr std::uint32_t kDialogueWatchdogMs = 15000;
// Started by StartLoaderPhase after the 8 s restart delay, so that delay never counts against it;
// its expiry in the loader phase leads to TimeoutRetry.
constexpr std::uint32_t kLoaderWatchdogMs = 5000;
// Loaded into the program counter by PatchLoadPc, after which the loader asks for its password
// again.
constexpr std::uint16_t kPatchEntry = 0x0C22;
// Read from the program directory by StartPatch and parsed into patch_.
constexpr std::string_view kPatchFileName = "Patch.TXT";

// Indexed by the clamped row; rows 1 and 2 send the same text.
constexpr std::array<std::string_view, 3> kPlainEntry{"A.5577\r\n", "A.5555\r\n", "A.5555\r\n"};

// Shown instead of the loader error when the firmware file cannot be used; nothing has been sent
// to the instrument then.
constexpr TInfoText kFileErrorText{
    200, "Die Firmware-Datei kann nicht verwendet werden:", "The firmware file cannot be used:"};
// The same for the loader settings: a password or key that cannot be read would be replaced by the
// default, and a wrong password makes an F54xx loader erase its flash.
constexpr TInfoText kSettingsErrorText{
    200, "Die Einstellungsdatei kann nicht verwendet werden:", "The settings file cannot be used:"};

// Keeps row indexes inside the three-entry tables, so -1 gives 0 and 7 gives 2.
int ClampRow(std::int32_t row) {
    return std::clamp<std::int32_t>(row, 0, 2);
}

} // namespace

// A frame is 0x80, the command, the data count twice, the data, then a 16-bit checksum with the
// low byte first. Data beyond 254 bytes is cut off. For example, 4 data bytes give a checksum over
// 8 bytes and Size 10.
TBslFrame BuildBslFrame(std::uint8_t cmd, std::span<const std::uint8_t> data) {
    TBslFrame frame;
    const std::size_t count = std::min<std::size_t>(data.size(), 254);
    frame.Bytes[0] = 0x80;
    frame.Bytes[1] = cmd;
    frame.Bytes[2] = static_cast<std::uint8_t>(count);
    frame.Bytes[3] = static_cast<std::uint8_t>(count);
    std::copy_n(data.begin(), count, frame.Bytes.begin() + 4);
    // The checksum covers the header as well as the data.
    const std::uint16_t checksum = BslChecksum({frame.Bytes.data(), count + 4});
    frame.Bytes[count + 4] = static_cast<std::uint8_t>(checksum & 0xFF);
    frame.Bytes[count + 5] = static_cast<std::uint8_t>(checksum >> 8);
    frame.Size = count + 6;
    return frame;
}

// The address goes first with its low byte first, then p1 and p2. The payload is cut to 250 bytes,
// so the inner data never exceeds the 254-byte limit of the other overload.
TBslFrame BuildBslFrame(std::uint8_t cmd, std::uint16_t address, std::uint8_t p1, std::uint8_t p2,
                        std::span<const std::uint8_t> payload) {
    std::array<std::uint8_t, 254> data{};
    data[0] = static_cast<std::uint8_t>(address & 0xFF);
    data[1] = static_cast<std::uint8_t>(address >> 8);
    data[2] = p1;
    data[3] = p2;
    const std::size_t count = std::min<std::size_t>(payload.size(), data.size() - 4);
    std::copy_n(payload.begin(), count, data.begin() + 4);
    return BuildBslFrame(cmd, std::span<const std::uint8_t>(data.data(), count + 4));
}

// The 36-byte password block is all 0xFF except its last two bytes, which carry the password word
// with the low byte first.
TBslFrame BslRxPassword(std::uint16_t passwordWord) {
    std::array<std::uint8_t, 36> data;
    data.fill(0xFF);
    data[34] = static_cast<std::uint8_t>(passwordWord & 0xFF);
    data[35] = static_cast<std::uint8_t>(passwordWord >> 8);
    return BuildBslFrame(BslCmdRxPassword, data);
}

// The block's byte count is split into p1 (low byte) and p2 (high byte), and the block data
// follows as payload.
TBslFrame BslRxDataBlock(const TBslBlock& block) {
    const std::size_t count = block.DataCount();
    return BuildBslFrame(BslCmdRxDataBlock, block.Address, static_cast<std::uint8_t>(count & 0xFF),
                         static_cast<std::uint8_t>(count >> 8), {block.Data.data(), count});
}

// This asks for DataCount bytes from Address. Only the low byte of the count is sent, p2 is zero
// and there is no payload, so the reply frame carries the data.
TBslFrame BslTxDataBlock(const TBslBlock& block) {
    return BuildBslFrame(BslCmdTxDataBlock, block.Address, static_cast<std::uint8_t>(block.DataCount()), 0);
}

TBslFrame BslEraseSegment(std::uint16_t address) {
    return BuildBslFrame(BslCmdEraseSegment, address, 0x02, 0xA5);
}

TBslFrame BslLoadPc(std::uint16_t address) {
    return BuildBslFrame(BslCmdLoadPc, address, X, X);
}

TBslFrame BslTxVersion() {
    return BuildBslFrame(BslCmdTxVersion, 0x5858, X, X);
}

// Chip identities 0xF26F and 0xF237 get a different address word from all other chips.
TBslFrame BslChangeBaud(std::int32_t chipIdentity) {
    if (chipIdentity == 0xF26F || chipIdentity == 0xF237)
        return BuildBslFrame(BslCmdChangeBaud, 0x8C80, 0x02, X);
    return BuildBslFrame(BslCmdChangeBaud, 0xC800, 0x02, X);
}

TBslFrame BslSetMemOffset(std::uint8_t offset) {
    return BuildBslFrame(BslCmdSetMemOffset, 0x0000, offset, X);
}

// The reply is taken from the front of the buffer, and buffer and length are updated in place.
// Bytes before the first sync byte are scanned for acknowledge and refusal codes. A whole frame is
// copied out and its checksum checked. A partial frame stays at the front for the next read.
// Trace: [ack, 0x80, c, 2, 2, a, b, s1, s2] with length 9 finds start 1 and a frame of size 8.
// Length drops to 0, the ack is discarded and only the frame is reported.
TBslReception TakeBslReply(std::span<std::uint8_t> buffer, std::size_t& length) {
    TBslReception result;
    // A length beyond the buffer is cut back, so every index below stays inside buffer.
    length = std::min(length, buffer.size());
    // The first count bytes are removed by shifting the rest to the front.
    auto drop = [&](std::size_t count) {
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(count),
                  buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.begin());
        length -= count;
    };
    bool ack = false;
    bool nak = false;
    for (;;) {
        const auto begin = buffer.begin();
        const auto end = begin + static_cast<std::ptrdiff_t>(length);
        const std::size_t start = static_cast<std::size_t>(std::find(begin, end, BslSync) - begin);
        for (std::size_t i = 0; i < start; ++i) {
            ack = ack || buffer[i] == BslAck;
            nak = nak || buffer[i] == BslNak || buffer[i] == BslNakOther;
        }
        // There is no frame start, so everything held was noise or single reply codes, and all of
        // it is used up.
        if (start == length) {
            length = 0;
            break;
        }
        const std::size_t held = length - start;
        if (held >= 4 && buffer[start + 2] != buffer[start + 3]) {
            // Both length bytes of a loader frame are equal: this 0x80 is noise.
            drop(start + 1);
            continue;
        }
        // Four bytes are needed before the length byte can be read. The frame is complete once the
        // count plus 6 header and checksum bytes have arrived.
        if (held >= 4 && held >= buffer[start + 2] + 6u) {
            const std::size_t size = buffer[start + 2] + 6u;
            std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(start), size,
                        result.Frame.Bytes.begin());
            result.Frame.Size = size;
            result.FrameComplete = true;
            const std::uint16_t expected = BslChecksum({result.Frame.Bytes.data(), size - 2});
            result.FrameValid = result.Frame.Bytes[size - 2] == (expected & 0xFF) &&
                                result.Frame.Bytes[size - 1] == (expected >> 8);
            drop(start + size);
            // A frame is the answer, so reply codes seen before it no longer count.
            ack = nak = false;
            if (!result.FrameValid && length > 0) {
                // A damaged frame with more behind it in the same read: what follows (an
                // acknowledge, a good frame) is the answer, taken now instead of after the
                // watchdog.
                result.FrameComplete = false;
                continue;
            }
            break;
        }
        // Only the bytes before the partial frame are dropped, and the frame waits for the rest of
        // its bytes.
        drop(start);
        break;
    }
    result.Ack = ack;
    // If both codes appeared, the acknowledge wins.
    result.Nak = nak && !ack;
    return result;
}

// Major and minor are printed in hex, read back as a decimal number and scaled by 1000. For
// example, 1 and 0x10 give "1.10", then 1100. The factor 1000.01 keeps a value stored just below
// 1.1 from truncating to 1099.
std::int32_t BslVersionNumber(std::uint8_t major, std::uint8_t minor, std::string* text) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "%X.%2X", major, minor);
    if (text != nullptr)
        *text = buffer;
    return static_cast<std::int32_t>(std::strtod(buffer, nullptr) * 1000.01);
}

// Out-of-range rows are clamped rather than rejected.
std::string_view PlainEntryCommand(int row) {
    return kPlainEntry[static_cast<std::size_t>(ClampRow(row))];
}

// ---------------------------------------------------------------------------------------------
// Construction and the run contract

T_BSL430::T_BSL430(IProgrammerHost* form, ErrorTextCallback errorText, TDelay* delay,
                   TProgDeviceRecord* device, comport::TComPort* port, TEventQueue* queue)
    : T_BSL430(form, std::move(errorText), delay, device, static_cast<IProgrammerPort*>(nullptr), queue) {
    // The com port is wrapped in a link owned by this object. The port member points at that link
    // for as long as the object lives.
    if (port != nullptr) {
        ownedPort_ = MakeComPortLink(*port);
        this->port = ownedPort_.get();
    }
}

// image_ and patch_ are sized to their fixed block counts. A null device leaves the device member
// as it was.
T_BSL430::T_BSL430(IProgrammerHost* form, ErrorTextCallback errorText, TDelay* delay,
                   TProgDeviceRecord* device, IProgrammerPort* port, TEventQueue* queue)
    : queue_(queue), errorText_(std::move(errorText)), image_(kImageBlockCount), patch_(kPatchBlockCount) {
    this->form = form;
    this->delay = delay;
    this->port = port;
    if (device != nullptr)
        this->device = device;
}

T_BSL430::~T_BSL430() {
    // A back-end never outlives its run as a listener, even when Program was left by an exception.
    if (queue_ != nullptr)
        RemoveListener(*queue_, MakeCallback(this, &T_BSL430::HandleEvent));
    // The watchdog slot is also released if a run ended without StopListening.
    if (timerSlot_ != 0)
        timerSlot_ = TimerStop(timerSlot_);
}

// This always reports success, whatever the port did with the text.
bool T_BSL430::SendCommand(std::string_view text) {
    SendText(text);
    return true;
}

std::int32_t T_BSL430::GetErrorCode() const {
    return lastErrorCode_;
}

// Step codes above 15 are reported as 16. The code is recorded even when no message box follows.
// errorShown_ lets only the first failure show a message, and FailBeforeSending sets it after
// showing its own message.
void T_BSL430::ShowError() {
    if (stepCode_ > 15)
        stepCode_ = 16;
    lastErrorCode_ = stepCode_;
    if (errorShown_)
        return;
    errorShown_ = true;
    const std::string text = errorText_ ? errorText_(stepCode_) : std::string{};
    form->ShowMessageBox(text, "Error", TBoxIcon::Error);
}

// The image is read, parsed and checked for its start word before any instrument traffic. After
// that the block limits, the high-block range and the first progress total are fixed.
bool T_BSL430::LoadImage(const std::string& fileName) {
    std::string text;
    std::string error;
    if (!ReadFirmwareFile(form->ProgramDirectory(), fileName, text, kImageTextLimit, error)) {
        FailWithFileError(fileName, error);
        return false;
    }
    const TiTxtResult parsed = ReadTiTxt(text, image_, kImageTextLimit);
    if (!parsed.Ok()) {
        FailWithFileError(fileName, parsed.Error);
        return false;
    }
    // The loader jumps to the word 4 bytes before the end of the last block: refuse the file now,
    // before anything is erased, when that word is not the reset vector.
    if (std::string error = CheckStartAddress(image_, parsed); !error.empty()) {
        FailWithFileError(fileName, error);
        return false;
    }
    lastBlock_ = parsed.LastBlock;
    firstHighBlock_ = parsed.FirstHighBlock;
    separatorBlock_ = -1;
    // The search runs only when high blocks exist. It looks from the first high block on, and the
    // first separator found ends the high range used by BlockIsHigh.
    for (std::int32_t b = std::max(firstHighBlock_, 0); HasHighBlocks() && b <= lastBlock_; ++b) {
        if (image_[static_cast<std::size_t>(b)].IsSeparator()) {
            separatorBlock_ = b;
            break;
        }
    }
    // With lastBlock_ 10 the progress total is 8 + 40 + 4 = 52.
    progressMax_ = 8 + 4 * lastBlock_ + 4;
    return true;
}

void T_BSL430::FailWithFileError(const std::string& name, const std::string& reason) {
    FailBeforeSending(kFileErrorText, name, reason);
}

// Setting done_ and error_ ends WaitUntilDone or skips it. Setting errorShown_ keeps ShowError
// from adding a second box. The lead text is picked by the host's language index.
void T_BSL430::FailBeforeSending(const TInfoText& lead, const std::string& name, const std::string& reason) {
    error_ = done_ = true;
    errorShown_ = true;
    const std::string text = std::string(lead[form->LanguageIndex()]) + " " + name + ": " + reason;
    form->ShowMessageBox(text, "Error", TBoxIcon::Error);
}

bool T_BSL430::Program(const std::string& fileName) {
    return RunProgram(fileName);
}

bool T_BSL430::PrepareImage(const std::string& fileName) {
    return LoadImage(fileName);
}

// A password stored by an earlier dialogue wins. Otherwise the second password word is used for
// images with high blocks, PCB numbers containing "23774" or processor type 0xF237, and the first
// word in all other cases.
void T_BSL430::TakeStoredPassword() {
    if (device->PasswordKnown == 1) {
        passwordWord_ = static_cast<std::uint16_t>(device->PasswordWord);
        return;
    }
    const bool second =
        HasHighBlocks() || device->PcbNumber.find("23774") != std::string::npos || device->ProzTyp == 0xF237;
    passwordWord_ = second ? secrets_.BslPasswordWordHigh : secrets_.BslPasswordWord;
}

// The order matters here. Settings and image are loaded before any byte is sent. The listener is
// registered before the first command. The line settings are restored only after the event-driven
// dialogue has set done_. The error box comes last, after the listener is removed.
bool T_BSL430::RunProgram(const std::string& fileName) {
    if (form == nullptr || device == nullptr || port == nullptr || delay == nullptr || queue_ == nullptr)
        return false;
    rowIndex_ = ClampRow(device->RowIndex);
    plainEntry_ = device->PlainEntry != 0;
    form->ReportProgress(0, 0);
    std::string unreadable; // names only: the values stay out of every message
    secrets_ = LoadLoaderSecrets(form->ProgramDirectory(), &unreadable);
    if (!unreadable.empty()) {
        FailBeforeSending(kSettingsErrorText, std::string(LoaderSecretsFileName),
                          "cannot read " + unreadable);
        return false;
    }
    if (!PrepareImage(fileName))
        return false;
    form->ReportProgress(2, progressMax_);

    Listen();
    // An instrument already in its loader skips the text dialogue and uses the stored or default
    // password.
    if (device->AlreadyInLoader == 1) {
        TakeStoredPassword();
        passwordKnown_ = true;
        StartLoaderPhase(device->SyncFirst != 0);
    } else {
        // The replies to this command arrive as signals and drive OnReplyAcknowledged,
        // OnPasswordText and the echo handling in HandleEvent.
        SendCommand("A.1000\r\n");
    }
    WaitUntilDone();

    form->ReportProgress(10, -1);
    // After success the line can be left at 9600 baud with two stop bits. Otherwise the parameters
    // saved in Listen come back.
    if (device->Restore9600 == 1 && !error_)
        port->ChangeV24Parameter(9600, TStopBits::Two, TParity::None, true);
    else
        port->LoadLastV24Parameter();
    StopListening(FinalWaitMs());
    if (error_)
        ShowError();
    return !error_;
}

// The port parameters are saved here so RunProgram can restore them after the loader changed the
// rate. error_ and done_ are cleared for the new run.
void T_BSL430::Listen() {
    AddListener(*queue_, MakeCallback(this, &T_BSL430::HandleEvent));
    port->SaveLastV24Parameter();
    timerSlot_ = TimerStart(kDialogueWatchdogMs);
    error_ = done_ = false;
    form->ReportProgress(10, -1);
}

// All protocol work happens in HandleEvent during ProcessEvents. This loop only pumps events until
// Finished or one of the failure paths sets done_.
void T_BSL430::WaitUntilDone() {
    while (!done_) {
        form->ProcessEvents();
        if (done_)
            break;
        if (!form->WaitForMessages(250)) {
            // The program is ending: give the line back as after any failure.
            Fail();
        }
    }
}

// The final delay runs before the listener is removed, so late events are still consumed
// meanwhile.
void T_BSL430::StopListening(std::int32_t finalWaitMs) {
    delay->DelayTime(finalWaitMs, false);
    form->ReportProgress(1, 0);
    RemoveListener(*queue_, MakeCallback(this, &T_BSL430::HandleEvent));
    timerSlot_ = TimerStop(timerSlot_);
}

// The error code is whatever the last SetHandlers stored; Fail itself leaves stepCode_ alone.
void T_BSL430::Fail() {
    error_ = done_ = true;
}

// ---------------------------------------------------------------------------------------------
// Events and the instrument dialogue

TEventRecord T_BSL430::HandleEvent(TEventQueue& sender, TEventRecord event) {
    // Once done_ is set, every event passes through untouched. Only this run's timer slot is
    // taken. Port data restarts the watchdog in both phases but is parsed only in the loader
    // phase, while the text-dialogue signals are ignored once the loader phase has begun.
    if (done_)
        return event;
    if (event.Kind == evTimer) {
        if (timerSlot_ == 0 || event.Code != timerSlot_)
            return event;
        OnWatchdog();
        return ClearEvent();
    }
    if (event.Kind != evSignal)
        return event;
    switch (event.Code) {
    case SignalPortData:
        TimerRestart(timerSlot_);
        if (!loaderActive_)
            return event;
        OnPortData();
        return ClearEvent();
    case SignalReplyAcknowledged:
        if (loaderActive_)
            return event;
        OnReplyAcknowledged();
        return ClearEvent();
    // Codes 80 and 81 both carry a password text. A missing text is handed on as an empty one.
    case 80:
    case 81: {
        if (loaderActive_)
            return event;
        const char* text = EventText(sender, event);
        OnPasswordText(text != nullptr ? text : "");
        return ClearEvent();
    }
    case SignalReplyCommandEcho:
        if (loaderActive_)
            return event;
        // The echo starts the loader phase, with a SYNC first, only once a password is known.
        // Before that it is consumed without effect.
        if (passwordKnown_)
            StartLoaderPhase(true);
        return ClearEvent();
    case SignalReplyRejected:
        if (loaderActive_)
            return event;
        // A rejected command ends the run with error code 0.
        stepCode_ = 0;
        Fail();
        return ClearEvent();
    default:
        return event;
    }
}

// The alternative image always uses the keyed entry of row 2. After a 1 s pause, either the plain
// entry text is sent, or the password text chosen the same way as in TakeStoredPassword goes
// through OnPasswordText.
void T_BSL430::OnReplyAcknowledged() {
    if (device->AlternativeImage == 1) {
        rowIndex_ = 2;
        plainEntry_ = false;
    }
    delay->DelayTime(1000, false);
    if (plainEntry_) {
        SendCommand(PlainEntryCommand(rowIndex_));
        return;
    }
    const bool first = !HasHighBlocks() && device->ProzTyp != 0xF237;
    OnPasswordText(first ? secrets_.BslPasswordText : secrets_.BslPasswordTextHigh);
}

// The word is also written back to the device record, so a later run with the instrument already
// in its loader finds it through TakeStoredPassword.
void T_BSL430::OnPasswordText(std::string_view text) {
    const auto word = secrets_.PasswordForText(text);
    if (!word) {
        // The instrument told a password that is no number: it cannot open its loader.
        stepCode_ = 0;
        Fail();
        return;
    }
    passwordWord_ = *word;
    passwordKnown_ = true;
    device->PasswordWord = passwordWord_;
    device->PasswordKnown = 1;
    SendKeyedEntry();
}

bool T_BSL430::SendKeyedEntry() {
    // The key itself never reaches the log.
    const std::string command = secrets_.KeyedEntry[static_cast<std::size_t>(rowIndex_)] + "\r\n";
    // The command is written to the port directly, and only a placeholder line is logged.
    port->Write({reinterpret_cast<const std::uint8_t*>(command.data()), command.size()});
    form->LogLine("(keyed entry command)\r\n");
    return true;
}

// The link is switched to 9600 baud, even parity, one stop bit and no handshake. The dialogue
// watchdog is stopped before the long delay, and the loader watchdog starts only after it. Stale
// received bytes are discarded.
void T_BSL430::StartLoaderPhase(bool syncFirst) {
    loaderActive_ = true;
    timerSlot_ = TimerStop(timerSlot_);
    port->ChangeV24Parameter(9600, TStopBits::One, TParity::Even, false);
    port->ChangeHandShakeOff();
    // The instrument needs this long to restart into its loader.
    delay->DelayTime(8000, false);
    receiveLength_ = 0;
    timerSlot_ = TimerStart(kLoaderWatchdogMs);
    if (syncFirst)
        SyncThen(&T_BSL430::Identify);
    else
        Identify();
}

// The read fills the free tail of receive_. The stored length never grows past the buffer even if
// the port reports more. The raw count is returned so OnPortData can recognise -10.
int T_BSL430::ReadIntoReceiveBuffer() {
    const std::size_t room = receive_.size() - receiveLength_;
    const int count = port->Read({receive_.data() + receiveLength_, room});
    if (count > 0)
        receiveLength_ += static_cast<std::size_t>(std::min<int>(count, static_cast<int>(room)));
    // A full read may have left bytes behind that bring no notification of their own.
    if (count > 0 && static_cast<std::size_t>(count) >= room)
        PostSignal(*queue_, SignalPortData, 0);
    return count;
}

// A valid frame goes to the data handler first, then an acknowledge to the ack handler, then a
// refusal to the retry. Anything else, such as a partial or damaged frame, waits for more bytes or
// the watchdog.
void T_BSL430::OnPortData() {
    if (ReadIntoReceiveBuffer() == -10)
        return;
    const TBslReception reception = TakeBslReply(receive_, receiveLength_);
    if (reception.FrameComplete && reception.FrameValid) {
        form->ReportProgress(3, 1);
        reply_ = reception.Frame;
        Run(onData_);
    } else if (reception.Ack) {
        form->ReportProgress(3, 1);
        Run(onAck_);
    } else if (reception.Nak) {
        form->ReportProgress(3, 1);
        RefusalRetry();
    }
}

// Silence before the loader phase ends the run. In the loader phase it retries the current step.
void T_BSL430::OnWatchdog() {
    if (!loaderActive_) {
        Fail();
        return;
    }
    TimeoutRetry();
}

// Once the run is done, nothing more is sent.
void T_BSL430::WriteFrame(const TBslFrame& frame) {
    if (!done_)
        port->Write(frame.View());
}

// ---------------------------------------------------------------------------------------------
// Step chain

void T_BSL430::Run(StepHandler step) {
    // A null handler means that outcome is not expected for the current step and is ignored.
    if (step != nullptr && !done_)
        (this->*step)();
}

// Each step arms its three outcomes before writing its frame. The code names the step in any error
// that follows.
void T_BSL430::SetHandlers(StepHandler onAck, StepHandler onData, StepHandler onNak, std::int32_t code) {
    onAck_ = onAck;
    onData_ = onData;
    onNak_ = onNak;
    stepCode_ = code;
}

void T_BSL430::WriteSync() {
    if (done_)
        return;
    const std::uint8_t sync = BslSync;
    port->Write({&sync, 1});
}

// The SYNC's acknowledge runs step. A refusal or silence sends the SYNC again with step kept as
// the ack handler. Error code 1 covers a loader that never answers the SYNC.
void T_BSL430::SyncThen(StepHandler step) {
    SetHandlers(step, nullptr, &T_BSL430::WriteSync, 1);
    WriteSync();
}

// Once the patch is active, each programming or verify step is preceded by a jump into the patch,
// and the step is held in pendingStep_ until then.
void T_BSL430::ContinueWith(StepHandler step) {
    if (patchActive_) {
        pendingStep_ = step;
        SyncThen(&T_BSL430::PatchJump);
    } else {
        SyncThen(step);
    }
}

// A retry is allowed while some history slot holds a different step, and that slot then takes this
// step. Once every slot holds the same step, the next retry of it stops the watchdog and fails the
// run. Successful steps never clear the history.
bool T_BSL430::AllowRetry(StepHandler step) {
    for (auto& entry : retryHistory_) {
        if (entry != step) {
            entry = step;
            return true;
        }
    }
    timerSlot_ = TimerStop(timerSlot_);
    Fail();
    return false;
}

// A refused erase below 0x1200 moves straight on, and a refused SYNC is simply repeated. Every
// other refused step is sent again after a fresh SYNC.
void T_BSL430::RefusalRetry() {
    const StepHandler step = onNak_;
    if (step == nullptr || !AllowRetry(step))
        return;
    if (step == &T_BSL430::EraseNext || step == &T_BSL430::WriteSync)
        Run(step); // a refused SYNC is sent again with the step it leads to kept
    else
        SyncThen(step);
}

// Silence may mean the command was lost or only its reply: either way the command itself goes out
// again. Taking a silent command as done once a SYNC is acknowledged would skip a data block (the
// read-back then fails with the new reset vector already written) or count a password as sent.
void T_BSL430::TimeoutRetry() {
    // A half-received frame must not merge with the reply to the repeated command.
    receiveLength_ = 0;
    const StepHandler step = onNak_;
    if (step == nullptr) {
        Fail();
        return;
    }
    if (!AllowRetry(step))
        return;
    if (step == &T_BSL430::WriteSync)
        Run(step); // the SYNC again, the step it leads to kept
    else if (step == &T_BSL430::EraseNext)
        SyncThen(&T_BSL430::Erase); // a refusal there moves on, silence asks again
    else
        SyncThen(step);
}

// A version reply goes to ReadIdentity. A refusal or silence tries the memory read instead.
void T_BSL430::Identify() {
    SetHandlers(nullptr, &T_BSL430::ReadIdentity, &T_BSL430::IdentifyByMemory, 2);
    WriteFrame(BslTxVersion());
}

void T_BSL430::IdentifyByMemory() {
    // Reading memory needs the password. AfterPassword sees the version still unknown and returns
    // to Identify, whose next refusal reaches the read below.
    if (!passwordSent_) {
        Password();
        return;
    }
    SetHandlers(onAck_, &T_BSL430::ReadIdentity, &T_BSL430::IdentifyByMemory, 2);
    TBslBlock request;
    request.Address = 0x0FF0;
    request.Length = 4 + 14;
    WriteFrame(BslTxDataBlock(request));
}

void T_BSL430::ReadIdentity() {
    // The reply may hold fewer bytes than expected, so missing bytes read as 0. The identity is
    // big-endian: bytes 0xF2 and 0x37 give 0xF237.
    const std::size_t count = std::min<std::size_t>(reply_.Bytes[2], reply_.Size - 6);
    auto byte = [&](std::size_t i) -> std::uint8_t { return i < count ? reply_.Bytes[4 + i] : 0; };
    chipIdentity_ = byte(0) * 256 + byte(1);
    versionNumber_ = BslVersionNumber(byte(10), byte(11), &versionText_);
    versionKnown_ = true;
    // A failed reload has already ended the run through FailWithFileError.
    if (device->AlternativeImage == 1 && !ReloadImageForChipIdentity())
        return;
    SyncThen(&T_BSL430::Password);
}

bool T_BSL430::ReloadImageForChipIdentity() {
    // The host names a file for the chip. Names of four characters or fewer, or without ".txt" in
    // any case, keep the current image. A trailing '@' is stripped and sets the flag that
    // PrepareErase reads for rows other than 0.
    std::string name = form->FileForChipIdentity(chipIdentity_);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (name.size() <= 4 || lower.find(".txt") == std::string::npos)
        return true;
    if (name.back() == '@') {
        name.pop_back();
        device->InfoSegmentFlag1 = 1;
    }
    // LoadImage also resets the block limits and the progress total for the new image.
    if (!LoadImage(name))
        return false;
    form->ReportProgress(2, progressMax_);
    if (chipIdentity_ == 62503)
        passwordWord_ = secrets_.BslPasswordWord;
    return true;
}

void T_BSL430::Password() {
    SetHandlers(&T_BSL430::AfterPassword, nullptr, &T_BSL430::Password, 4);
    WriteFrame(BslRxPassword(passwordWord_));
}

// Version 110 loads the patch. Version 160 and up without the info flag moves to the faster rate.
// All others erase at 9600 baud.
void T_BSL430::AfterPassword() {
    passwordSent_ = true;
    if (!versionKnown_) {
        SyncThen(&T_BSL430::Identify);
        return;
    }
    PrepareErase();
    if (versionNumber_ == 110)
        StartPatch();
    else if (versionNumber_ >= 160 && !infoFlag_)
        SyncThen(&T_BSL430::BaudChange);
    else
        SyncThen(&T_BSL430::Erase);
}

void T_BSL430::BaudChange() {
    SetHandlers(&T_BSL430::AfterBaudChange, nullptr, &T_BSL430::BaudChange, 3);
    WriteFrame(BslChangeBaud(chipIdentity_));
}

// The host changes its own rate only after the loader has acknowledged at the old rate.
void T_BSL430::AfterBaudChange() {
    // The loader switches its rate only after it has acknowledged at the old one.
    delay->DelayTime(1000, false);
    port->ChangeV24Parameter(38400, TStopBits::One, TParity::Even, false);
    delay->DelayTime(1000, false);
    SyncThen(&T_BSL430::Erase);
}

// Row 0 takes the slow-line flag and the first configured erase start, and other rows take the
// info flag and the second. A start of 0 or less falls back to 0xFC00. From 0xFC00 with image_[1]
// at 0x1100, (60160 / 512 + 2) * 2 = 238 is added to the progress total.
void T_BSL430::PrepareErase() {
    const bool firstRow = rowIndex_ == 0;
    infoFlag_ = (firstRow ? device->SlowLine : device->InfoSegmentFlag1) != 0;
    const std::int32_t configured = device->FlashErase[firstRow ? 0 : 1];
    eraseAddress_ = configured > 0 ? configured : 0xFC00;
    progressMax_ += ((eraseAddress_ - image_[1].Address) / 512 + 2) * 2;
    form->ReportProgress(2, progressMax_);
}

// Offset and continuation are stored so that SetMemOffset can repeat the same request on a retry.
void T_BSL430::SendSetMemOffset(std::uint8_t offset, StepHandler onAck) {
    offsetToSend_ = offset;
    offsetAck_ = onAck;
    SetMemOffset();
}

// A refused or silent offset command is sent again as it was: deciding anew from the offset flags,
// which the first attempt already changed, would erase or write at the wrong 64 KiB.
void T_BSL430::SetMemOffset() {
    SetHandlers(offsetAck_, nullptr, &T_BSL430::SetMemOffset, 15);
    WriteFrame(BslSetMemOffset(offsetToSend_));
}

bool T_BSL430::BlockIsHigh(std::int32_t index) const {
    // With firstHighBlock_ 3 and a separator at 7, blocks 3 to 6 are high. Without a separator,
    // every block from 3 on is high.
    return HasHighBlocks() && index >= firstHighBlock_ && (separatorBlock_ < 0 || index < separatorBlock_);
}

// This returns false when the offset in force already fits the block. Otherwise it asks for the
// other offset, and the continuation commits offsetWanted_ once the loader acknowledges.
bool T_BSL430::SwitchOffsetFor(std::int32_t index, StepHandler then) {
    const bool high = BlockIsHigh(index);
    if (high == offsetSet_)
        return false;
    offsetWanted_ = high;
    SendSetMemOffset(high ? 1 : 0, then);
    return true;
}

// Erasing walks down in 512-byte segments. Addresses above 0xFFFF need offset 1 in force first.
void T_BSL430::Erase() {
    if (eraseAddress_ > 0xFFFF && !offsetSet_) {
        offsetWanted_ = true;
        SendSetMemOffset(1, &T_BSL430::ApplyOffsetThenErase);
        return;
    }
    if (eraseAddress_ < 0x10000 && offsetSet_) {
        // Coming down from above 0xFFFF: the vector segment below is left for the programming.
        eraseAddress_ -= 512;
        offsetWanted_ = false;
        SendSetMemOffset(0, &T_BSL430::ApplyOffsetThenErase);
        return;
    }
    // With the offset set, 0x1FE00 is sent as 0xFE00.
    const std::int32_t address = offsetSet_ ? eraseAddress_ - 0x10000 : eraseAddress_;
    // Segments below 0x1200 may be protected information memory: a refusal there moves on.
    SetHandlers(&T_BSL430::EraseNext, nullptr,
                eraseAddress_ < 0x1200 ? &T_BSL430::EraseNext : &T_BSL430::Erase, 5);
    WriteFrame(BslEraseSegment(static_cast<std::uint16_t>(address)));
}

// Trace with image_[1] at 0x1100: 0x1200 steps to 0x1000, which equals the image start minus 256,
// so 0x1100 is erased. Then 0xF00 lies below the start and becomes 0x1080. Then 0xE80 ends
// erasing, and programming starts at block 0.
void T_BSL430::EraseNext() {
    eraseAddress_ -= 512;
    const std::int32_t second = image_[1].Address;
    if (eraseAddress_ <= 0x0E80) {
        currentBlock_ = 0;
        ContinueWith(&T_BSL430::ProgramBlock);
        return;
    }
    if (eraseAddress_ == second - 256)
        eraseAddress_ = second;
    if (eraseAddress_ < second)
        eraseAddress_ = 0x1080;
    SyncThen(&T_BSL430::Erase);
}

void T_BSL430::ApplyOffsetThenErase() {
    // The offset flag changes only after the loader acknowledged the offset command, so a repeated
    // command never sees a half-applied state.
    offsetSet_ = offsetWanted_;
    SyncThen(&T_BSL430::Erase);
}

void T_BSL430::ApplyOffsetThenProgram() {
    offsetSet_ = offsetWanted_;
    ContinueWith(&T_BSL430::ProgramBlock);
}

void T_BSL430::ApplyOffsetThenVerify() {
    offsetSet_ = offsetWanted_;
    ContinueWith(&T_BSL430::VerifyBlock);
}

// The top segment is erased right before the first block that reaches it is written. The write
// order then proceeds from there, and vectorErased_ makes this happen once per run.
void T_BSL430::EraseVectorSegment() {
    eraseAddress_ = 0xFFFF;
    SetHandlers(&T_BSL430::VectorErased, nullptr, &T_BSL430::EraseVectorSegment, 6);
    WriteFrame(BslEraseSegment(0xFFFF));
}

// Before writing a block, three conditions are checked. Without high blocks, the first block
// ending at 0xFE00 or above triggers the vector erase. With high blocks, the separator block
// triggers it and is itself skipped. If the high offset is still in force, it is switched back to
// 0 first. Only then is the offset matched to the block and the block sent.
void T_BSL430::ProgramBlock() {
    const TBslBlock& block = image_[static_cast<std::size_t>(currentBlock_)];
    const bool switchBack = offsetWanted_ && offsetSet_;
    if (!HasHighBlocks() && block.End() >= 0xFE00 && !vectorErased_) {
        if (switchBack) {
            offsetWanted_ = false;
            SendSetMemOffset(0, &T_BSL430::ApplyOffsetThenProgram);
        } else {
            EraseVectorSegment();
        }
        return;
    }
    if (HasHighBlocks() && block.IsSeparator() && !vectorErased_) {
        if (switchBack) {
            offsetWanted_ = false;
            SendSetMemOffset(0, &T_BSL430::ApplyOffsetThenProgram);
        } else {
            ++currentBlock_;
            EraseVectorSegment();
        }
        return;
    }
    if (SwitchOffsetFor(currentBlock_, &T_BSL430::ApplyOffsetThenProgram))
        return;
    SetHandlers(&T_BSL430::ProgramNext, nullptr, &T_BSL430::ProgramBlock, 8);
    WriteFrame(BslRxDataBlock(block));
}

void T_BSL430::VectorErased() {
    vectorErased_ = true;
    ContinueWith(&T_BSL430::ProgramBlock);
}

// After the last block, the index goes back to 0 and read-back starts.
void T_BSL430::ProgramNext() {
    if (currentBlock_ < lastBlock_) {
        ++currentBlock_;
        ContinueWith(&T_BSL430::ProgramBlock);
    } else {
        currentBlock_ = 0;
        ContinueWith(&T_BSL430::VerifyBlock);
    }
}

// Read-back walks the blocks in programming order and never erases. The offset in force always
// matches the block read: after the high blocks the low ones are read with the offset back at 0.
void T_BSL430::VerifyBlock() {
    if (image_[static_cast<std::size_t>(currentBlock_)].IsSeparator())
        ++currentBlock_;
    if (SwitchOffsetFor(currentBlock_, &T_BSL430::ApplyOffsetThenVerify))
        return;
    // The reply frame goes to Compare. A refusal or silence reads the same block again.
    SetHandlers(nullptr, &T_BSL430::Compare, &T_BSL430::VerifyBlock, 9);
    WriteFrame(BslTxDataBlock(image_[static_cast<std::size_t>(currentBlock_)]));
}

bool T_BSL430::ReplyMatches(const TBslBlock& block) const {
    // The whole block must come back: a short reply is a difference, not a pass.
    const std::size_t count = reply_.Bytes[2];
    // The count is the reply's length byte. It must equal both the block's data count and the
    // frame size minus 6 before the data bytes are compared.
    return count == block.DataCount() && count + 6 == reply_.Size &&
           std::equal(block.Data.begin(), block.Data.begin() + static_cast<std::ptrdiff_t>(count),
                      reply_.Bytes.begin() + 4);
}

void T_BSL430::Compare() {
    // A mismatch fails the run with code 9, the code set by VerifyBlock.
    if (!ReplyMatches(image_[static_cast<std::size_t>(currentBlock_)])) {
        Fail();
        return;
    }
    if (currentBlock_ < lastBlock_) {
        ++currentBlock_;
        ContinueWith(&T_BSL430::VerifyBlock);
    } else {
        currentBlock_ = 0;
        SyncThen(&T_BSL430::Start);
    }
}

std::uint16_t T_BSL430::StartAddress() const {
    const TBslBlock& last = image_[static_cast<std::size_t>(lastBlock_)];
    // The start word is little-endian and lies 4 bytes before the end of the last block's data:
    // bytes 28 and 29 of a 32-byte block.
    const std::size_t at = last.DataCount() - 4;
    return static_cast<std::uint16_t>(last.Data[at] | last.Data[at + 1] << 8);
}

void T_BSL430::Start() {
    // An acknowledge finishes the run. A refusal or silence sends the LoadPc again after the 1 s
    // pause.
    SetHandlers(&T_BSL430::Finished, nullptr, &T_BSL430::Start, 10);
    delay->DelayTime(1000, false);
    WriteFrame(BslLoadPc(StartAddress()));
}

void T_BSL430::Finished() {
    // Clearing loaderActive_ stops HandleEvent from parsing further port data. done_ lets
    // WaitUntilDone return with error_ still false.
    loaderActive_ = false;
    form->ReportProgress(10, 100);
    done_ = true;
}

// ---------------------------------------------------------------------------------------------
// Loader patch for version 1.10 loaders

void T_BSL430::StartPatch() {
    // Patch file errors end the run even though the loader dialogue is already under way.
    std::string text;
    std::string error;
    if (!ReadFirmwareFile(form->ProgramDirectory(), std::string(kPatchFileName), text, kPatchTextLimit,
                          error)) {
        FailWithFileError(std::string(kPatchFileName), error);
        return;
    }
    const TiTxtResult parsed = ReadTiTxt(text, patch_, kPatchTextLimit);
    if (!parsed.Ok()) {
        FailWithFileError(std::string(kPatchFileName), parsed.Error);
        return;
    }
    lastPatchBlock_ = parsed.LastBlock;
    // This replaces the earlier progress total, including PrepareErase's share. With lastBlock_ 10
    // and lastPatchBlock_ 2 it is 8 + 80 + 8 + 258 = 354.
    progressMax_ = 8 + 8 * lastBlock_ + 4 * lastPatchBlock_ + 258;
    form->ReportProgress(2, progressMax_);
    SyncThen(&T_BSL430::PatchLoadPc);
}

void T_BSL430::PatchLoadPc() {
    SetHandlers(&T_BSL430::AfterPatchLoadPc, nullptr, &T_BSL430::PatchLoadPc, 11);
    WriteFrame(BslLoadPc(kPatchEntry));
}

// The loader restarted at its entry and wants its password again.
void T_BSL430::AfterPatchLoadPc() {
    SyncThen(&T_BSL430::PatchPassword);
}

void T_BSL430::PatchPassword() {
    // Same frame and error code as Password, but the acknowledge leads into patch programming.
    SetHandlers(&T_BSL430::AfterPatchPassword, nullptr, &T_BSL430::PatchPassword, 4);
    WriteFrame(BslRxPassword(passwordWord_));
}

void T_BSL430::AfterPatchPassword() {
    currentPatchBlock_ = 0;
    SyncThen(&T_BSL430::PatchProgram);
}

void T_BSL430::PatchProgram() {
    // Patch blocks are written without erasing first and without any offset change.
    SetHandlers(&T_BSL430::PatchProgramNext, nullptr, &T_BSL430::PatchProgram, 13);
    WriteFrame(BslRxDataBlock(patch_[static_cast<std::size_t>(currentPatchBlock_)]));
}

void T_BSL430::PatchProgramNext() {
    if (currentPatchBlock_ < lastPatchBlock_) {
        ++currentPatchBlock_;
        SyncThen(&T_BSL430::PatchProgram);
    } else {
        currentPatchBlock_ = 0;
        SyncThen(&T_BSL430::PatchVerify);
    }
}

void T_BSL430::PatchVerify() {
    // Patch blocks are read back one by one, with each reply checked by PatchCompare.
    SetHandlers(nullptr, &T_BSL430::PatchCompare, &T_BSL430::PatchVerify, 14);
    WriteFrame(BslTxDataBlock(patch_[static_cast<std::size_t>(currentPatchBlock_)]));
}

void T_BSL430::PatchCompare() {
    if (!ReplyMatches(patch_[static_cast<std::size_t>(currentPatchBlock_)])) {
        Fail();
        return;
    }
    if (currentPatchBlock_ < lastPatchBlock_) {
        ++currentPatchBlock_;
        SyncThen(&T_BSL430::PatchVerify);
    } else {
        // From here on, ContinueWith routes programming and verify steps through PatchJump. Erase
        // steps use SyncThen directly and do not pass through it.
        patchActive_ = true;
        SyncThen(&T_BSL430::Erase);
    }
}

void T_BSL430::PatchJump() {
    // This jumps to the first patch block's address. Its acknowledge runs the held step after a
    // SYNC.
    SetHandlers(&T_BSL430::AfterPatchJump, nullptr, &T_BSL430::PatchJump, 12);
    WriteFrame(BslLoadPc(patch_[0].Address));
}

void T_BSL430::AfterPatchJump() {
    SyncThen(pendingStep_);
}

} // namespace programmers
