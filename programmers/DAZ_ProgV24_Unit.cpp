// The V24 download; see DAZ_ProgV24_Unit.h.
#include "programmers/DAZ_ProgV24_Unit.h"

#include "programmers/Checksums.h"
#include "programmers/InstrumentClock.h"
#include "programmers/V24DownloadWire.h"
#include "support/Delay.h"

namespace programmers {

namespace {

constexpr std::uint32_t FastBaud = 115200;
constexpr std::uint32_t SlowBaud = 9600;
constexpr std::int32_t SwitchWaitMs = 500;
constexpr std::int32_t LoaderRestartWaitMs = 500;
constexpr std::int32_t DownloadModeWaitMs = 2000;

} // namespace

TEFMV24_Prog::TEFMV24_Prog(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
                           comport::TComPort* port, TEventQueue* queue)
    : TCommandDialogue(217, form, language, delay, device, port, queue) {}

TEFMV24_Prog::TEFMV24_Prog(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
                           IProgrammerPort* port, TEventQueue* queue)
    : TCommandDialogue(217, form, language, delay, device, port, queue) {}

bool TEFMV24_Prog::PrepareImage(const std::string& fileName) {
    std::string problems; // names only: the key stays out of every message
    secrets_ = LoadLoaderSecrets(form->ProgramDirectory(), &problems);
    if (!problems.empty()) {
        FailBeforeSending(std::string(LoaderSecretsFileName), "cannot read " + problems);
        return false;
    }
    std::string text;
    std::string error;
    const std::size_t largest = V24LargestFile();
    if (!ReadFirmwareFile(form->ProgramDirectory(), fileName, text, largest, error)) {
        FailBeforeSending(fileName, error);
        return false;
    }
    if (text.empty()) {
        FailBeforeSending(fileName, "the file is empty");
        return false;
    }
    // The text read is handed as raw bytes to V24Image; its result is what is counted, sent line
    // by line and checksummed.
    image_ = V24Image({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return true;
}

bool TEFMV24_Prog::Program(const std::string& fileName) {
    // A missing collaborator ends the call with false before any progress or message.
    if (form == nullptr || device == nullptr || port == nullptr || delay == nullptr)
        return false;
    form->ReportProgress(1, 0);
    if (!PrepareImage(fileName))
        return false;
    // The integer division truncates, so a partial last line is not counted in the progress
    // maximum.
    form->ReportProgress(2, static_cast<double>(image_.size() / V24LineBytes));
    fileName_ = fileName;
    position_ = 0;
    // next_ is set before the first command goes out, so that command's acknowledgement runs
    // RaiseSpeed.
    return RunDialogue(WatchdogMs, [this] {
        next_ = &TEFMV24_Prog::RaiseSpeed;
        SendCommand("A.5004\r\n");
    });
}

void TEFMV24_Prog::OnAcknowledge() {
    // Without a step the acknowledgement is one nothing waits for (the restart's, a repeated one).
    if (next_ != nullptr)
        (this->*next_)();
}

bool TEFMV24_Prog::OnReply(std::int32_t code, std::string_view text) {
    switch (code) {
    // A reply that comes outside its awaited state is still taken off the queue, but does nothing.
    case 264:
        if (await_ == TAwait::LoaderText)
            LoaderTextReply(text);
        return true;
    case 35:
        if (await_ == TAwait::DownloadMode)
            DownloadModeReply();
        return true;
    case 263:
        ResendRequest(text);
        return true;
    default:
        // Other codes are left on the queue for other listeners.
        return false;
    }
}

void TEFMV24_Prog::RaiseSpeed() {
    // The slow-line flag picks both the rate the instrument is told and the rate the PC's line
    // takes.
    const bool slow = device->SlowLine == 1;
    // No step is bound while the switch waits; apply() names Restart, which the held or a later
    // acknowledgement then runs.
    next_ = nullptr;
    SwitchLine(V24BaudCommand(slow ? V24BaudIndexSlow : V24BaudIndexFast), SwitchWaitMs, [this, slow] {
        port->ChangeV24Parameter(slow ? SlowBaud : FastBaud, TStopBits::Two, TParity::None, false);
        // With lineSwitched_ set, a run that ends from here on gets the saved line settings back.
        lineSwitched_ = true;
        next_ = &TEFMV24_Prog::Restart;
    });
}

void TEFMV24_Prog::Restart() {
    // The restart answers with reply 264 rather than a step, so any "!" meanwhile runs nothing.
    next_ = nullptr;
    await_ = TAwait::LoaderText;
    SendCommand("A.9000\r\n");
}

void TEFMV24_Prog::LoaderTextReply(std::string_view text) {
    RestartWatchdog();
    // substr keeps shorter text whole and cuts longer text to V24LoaderTextLength characters.
    loaderText_ = std::string(text.substr(0, V24LoaderTextLength));
    await_ = TAwait::DownloadMode;
    // The download mode starts at 9600 bit/s and needs its time before it listens.
    delay->DelayTime(LoaderRestartWaitMs, false);
    // Only the rate changes; the PC follows the instrument down to 9600 bit/s.
    port->ChangeBaudrate(SlowBaud);
    delay->DelayTime(DownloadModeWaitMs, false);
    SendCommand("A.1000\r\n");
}

void TEFMV24_Prog::DownloadModeReply() {
    RestartWatchdog();
    await_ = TAwait::Nothing;
    next_ = &TEFMV24_Prog::SendDataLine;
    DownloadName(fileName_);
    SendCommand(V24Announcement(static_cast<std::uint32_t>(image_.size()), loaderText_));
}

void TEFMV24_Prog::SendDataLine() {
    // With an image of 300 bytes and lines of 128 bytes, the calls cover 0-128, 128-256 and
    // 256-300, and the third clamps position_ and names the closing header as the next step.
    const std::size_t first = position_;
    position_ += V24LineBytes;
    if (position_ >= image_.size()) {
        position_ = image_.size();
        next_ = &TEFMV24_Prog::SendClosingHeader;
    }
    lastLine_ = V24DataLine(std::span<const std::uint8_t>(image_).subspan(first, position_ - first));
    // Marks that a resend request may repeat lastLine_; the closing header clears it.
    lastWasDataLine_ = true;
    UnitSent();
    WriteBytes(lastLine_);
    form->LogLine(V24DataLineLogText(lastLine_));
}

void TEFMV24_Prog::SendClosingHeader() {
    next_ = &TEFMV24_Prog::SendFinish;
    lastWasDataLine_ = false;
    const auto length = static_cast<std::uint32_t>(image_.size());
    // The CRC covers the whole image as sent, padding included.
    const std::uint16_t crc = Crc16Xmodem(image_);
    const std::int64_t seconds = SecondsSince2002(LocalNow());
    // The key goes to the instrument only, never into the log.
    WriteBytes(V24ClosingHeader(secrets_.V24HeaderKey, length, crc, seconds));
    form->LogLine(V24ClosingHeaderLogText(length, crc, seconds));
    // The instrument writes the image into its flash before it answers.
    RenewWatchdog(FinishWatchdogMs);
}

void TEFMV24_Prog::SendFinish() {
    next_ = &TEFMV24_Prog::BackTo9600;
    SendCommand("A.1263\r\n");
}

void TEFMV24_Prog::BackTo9600() {
    next_ = nullptr;
    SwitchLine(V24BaudCommand(V24BaudIndexSlow), SwitchWaitMs, [this] {
        port->ChangeBaudrate(SlowBaud);
        // Both sides are back at 9600 bit/s, so the end of the run has no saved settings to
        // restore.
        lineSwitched_ = false;
        next_ = &TEFMV24_Prog::End;
    });
}

void TEFMV24_Prog::End() {
    next_ = nullptr;
    Complete();
}

void TEFMV24_Prog::ResendRequest(std::string_view text) {
    // The run fails when the last unit was not a data line, the text does not read as 2, or the
    // resend budget is spent.
    if (!lastWasDataLine_ || !AsksForResend(text) || !AllowResend()) {
        Fail();
        return;
    }
    WriteBytes(lastLine_);
    form->LogLine(V24DataLineLogText(lastLine_));
}

} // namespace programmers
