// The XMODEM image loader; see EMF_LoadUnit.h.
#include "programmers/EMF_LoadUnit.h"

#include "core/Timer.h"
#include "programmers/Infotext.h"
#include "support/Delay.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace programmers {

namespace {

// Both limits run as separate timer slots, and HandleEvent fails the run when either one expires.
// Any received bytes restart the watchdog. The progress timer restarts only in EnterStep, on a
// block's first sending, or on EOT, so a loader that keeps asking for the same block still runs
// out after 30 s.
constexpr std::uint32_t kWatchdogMs = 10000; // silence on the line
constexpr std::uint32_t kProgressMs = 30000; // no step forward, however much the line talks
// This is a loader version as XmodemLoaderVersionNumber reads it: "1.06" gives 1060, the first
// version that wants the access code.
constexpr std::int32_t kVersionCodeFrom = 1060;
// These are event codes that the form's reply parser posts for the loader version and checksum
// replies. HandleEvent matches them directly as cases in its switch.
constexpr std::int32_t kLoaderVersionReply = 251;
constexpr std::int32_t kChecksumReply = 1205;
// This is the largest read per OnTransferData call; receive_ holds 1001 bytes, so a single read
// stays well inside it.
constexpr std::size_t kReadChunk = 250;

// XmodemRowCommand indexes this after clamping. OnAcknowledged may move row 1 to row 2, and
// OnRowEcho answers row 2 by sending row 0.
constexpr std::array<std::string_view, 3> kRowCommands{"A.1250#", "A.1255#", "A.1256#"};

// Shown instead of the loader error when the firmware file cannot be used; nothing has been sent
// to the instrument then.
constexpr TInfoText kFileErrorText{
    200, "Die Firmware-Datei kann nicht verwendet werden:", "The firmware file cannot be used:"};
// Used when the loader secrets cannot be read; the message names only what was unreadable, never
// the access code itself.
constexpr TInfoText kSettingsErrorText{
    200, "Die Einstellungsdatei kann nicht verwendet werden:", "The settings file cannot be used:"};
// Details behind the loader error text.
constexpr TInfoText kChecksumDiffers{
    200,
    "Die Prüfsumme im Bootloader stimmt nicht mit der des Images überein; die neue Firmware wurde "
    "nicht gestartet.",
    "The loader's checksum differs from the image's; the new firmware was not started."};
// These detail texts are appended by Fail after the headline. Each holds a German and an English
// string, picked by language_.
constexpr TInfoText kBlockRefused{200, "Der Bootloader hat einen Block zu oft abgewiesen.",
                                  "The loader refused a block too often."};
constexpr TInfoText kTransferCancelled{200, "Der Bootloader hat die Übertragung abgebrochen.",
                                       "The loader cancelled the transfer."};
constexpr TInfoText kCommandRefused{200, "Das Gerät hat den Befehl abgewiesen.",
                                    "The instrument refused the command."};
// This text pairs with a read count of -10 in OnTransferData.
constexpr TInfoText kLineLost{200, "Die Schnittstelle ist nicht mehr verfügbar.",
                              "The port is no longer available."};

// Formats the CRC for the checksum failure text with at least four upper-case hex digits, so 0x2B
// becomes "002B". The 16-byte buffer also holds eight digits.
std::string Hex4(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

} // namespace

// Rows out of range are clamped, so -1 gives row 0's command and 7 gives row 2's. The view refers
// to a static literal and stays valid.
std::string_view XmodemRowCommand(int row) {
    return kRowCommands[static_cast<std::size_t>(std::clamp(row, 0, 2))];
}

std::string_view XmodemRateSuffix(bool slowLine) {
    return slowLine ? "3\r\n" : "7\r\n";
}

// Only the first character counts: "3\r\n" gives 9600, while "7\r\n", an empty suffix or anything
// else gives 115200.
std::uint32_t XmodemRateOfSuffix(std::string_view suffix) {
    return !suffix.empty() && suffix.front() == '3' ? 9600 : 115200;
}

// The copy gives strtod a terminated string, and strtod stops at the first character that is not
// part of a number, so "1.05,2" reads as 1.05 and gives 1050. The factor 1000.01 keeps a decimal
// that is stored slightly low from truncating one short: "1.06" gives 1060.01…, which is cut to
// 1060. A negative value, text without a number, or a value above 1,000,000 gives 0, which also
// keeps the product inside int32.
std::int32_t XmodemLoaderVersionNumber(std::string_view text) {
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str() || value < 0 || value > 1'000'000)
        return 0;
    return static_cast<std::int32_t>(value * 1000.01);
}

bool XmodemNeedsAccessCode(std::string_view versionText) {
    return XmodemLoaderVersionNumber(versionText) >= kVersionCodeFrom;
}

// Without the access code the command is the single letter. With it, the command is the letter,
// the code, CR LF and a NUL, so a code of n characters gives n + 4 bytes. The NUL is pushed
// explicitly because a std::string's range excludes its terminator.
std::vector<std::uint8_t> XmodemLoaderCommand(char letter, bool withAccessCode, std::string_view accessCode) {
    std::string text(1, letter);
    if (withAccessCode) {
        text += accessCode;
        text += "\r\n";
        text.push_back('\0');
    }
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Surrounding whitespace such as a trailing CR LF is trimmed and one "0x" or "0X" prefix is
// dropped. At most eight hex digits are allowed, so the value fits 32 bits, and from_chars must
// consume every character: " 0x1a2B\r\n" gives 0x1A2B, while "12G4" and "" give nothing.
std::optional<std::uint32_t> ParseXmodemChecksum(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// ---------------------------------------------------------------------------------------------
// Construction and the run contract

T_EMFLoader::T_EMFLoader(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
                         comport::TComPort* port, TEventQueue* queue)
    : T_EMFLoader(form, language, delay, device, static_cast<IProgrammerPort*>(nullptr), queue) {
    // The constructor delegates with no port, then wraps the given port in a link that this object
    // owns; port_ points into ownedPort_. A null port leaves port_ null, and Program then returns
    // false.
    if (port != nullptr) {
        ownedPort_ = MakeComPortLink(*port);
        port_ = ownedPort_.get();
    }
}

// This constructor takes no ownership, so every pointer passed in must outlive the loader.
T_EMFLoader::T_EMFLoader(IProgrammerHost* form, int language, TDelay* delay, TProgDeviceRecord* device,
                         IProgrammerPort* port, TEventQueue* queue)
    : form_(form), language_(language), delay_(delay), device_(device), port_(port), queue_(queue) {}

T_EMFLoader::~T_EMFLoader() {
    // Never a listener or a timer owner beyond the run, even when Program was left by an exception.
    if (queue_ != nullptr)
        RemoveListener(*queue_, MakeCallback(this, &T_EMFLoader::HandleEvent));
    if (watchdogSlot_ != 0)
        watchdogSlot_ = TimerStop(watchdogSlot_);
    if (progressSlot_ != 0)
        progressSlot_ = TimerStop(progressSlot_);
}

// If any collaborator is missing, the call returns false with no message and nothing sent. The
// order of steps matters: the secrets and the image are checked before Listen, so a bad file
// touches neither the line nor the queue. Listen runs before the first command, so no reply is
// missed. The line is given back before StopListening and before the failure box is shown.
bool T_EMFLoader::Program(std::int32_t rowIndex, const std::string& fileName, bool) {
    if (form_ == nullptr || device_ == nullptr || port_ == nullptr || delay_ == nullptr || queue_ == nullptr)
        return false;
    // This is the same clamp that XmodemRowCommand applies, so OnAcknowledged and OnRowEcho only
    // ever see rows 0 to 2.
    rowIndex_ = std::clamp<std::int32_t>(rowIndex, 0, 2);
    // This presets the rate the row command will ask for, and the AlreadyInLoader path switches
    // with it directly. SendRowCommand sets it again from the suffix it actually sends.
    loaderRate_ = XmodemRateOfSuffix(XmodemRateSuffix(device_->SlowLine == 1));
    form_->ReportProgress(0, 0);
    std::string unreadable; // names only: the access code stays out of every message
    secrets_ = LoadLoaderSecrets(form_->ProgramDirectory(), &unreadable);
    if (!unreadable.empty()) {
        failureText_ = std::string(kSettingsErrorText[language_]) + " " + std::string(LoaderSecretsFileName) +
                       ": cannot read " + unreadable;
        form_->ShowMessageBox(failureText_, "Error", TBoxIcon::Error);
        return false;
    }
    if (!PrepareImage(fileName))
        return false;
    form_->ReportProgress(2, static_cast<double>(image_.BlockCount));

    Listen();
    if (device_->AlreadyInLoader == 1) {
        // The loader of an earlier attempt still holds the line: ask it again for its version.
        SwitchToLoaderRate();
        AskLoaderVersion();
    } else {
        SendText("A.1000\r\n", false);
        EnterStep(TStep::WaitAcknowledge);
    }
    WaitUntilDone();

    form_->ShowProgressText("", -1);
    delay_->DelayTime(200, false);
    // After a successful run, a device flagged Restore9600 gets 9600 bit/s with two stop bits and
    // no parity. In every other case the parameters saved last come back; Listen or SendRowCommand
    // saved them, both before the switch to the loader rate.
    if (device_->Restore9600 == 1 && !error_)
        port_->ChangeV24Parameter(9600, TStopBits::Two, TParity::None, true);
    else
        port_->LoadLastV24Parameter();
    delay_->DelayTime(1500, false);
    StopListening();
    // The failure box appears only now, once the line has been given back, and only when a failure
    // text exists.
    if (error_ && !failureText_.empty())
        form_->ShowMessageBox(failureText_, "Error", TBoxIcon::Error);
    return !error_;
}

// The file may hold at most XmodemLargestFile bytes, and the read error names that limit. A read
// error or an empty file fails the run before anything is sent; a usable file becomes image_.
bool T_EMFLoader::PrepareImage(const std::string& fileName) {
    std::string text;
    std::string error;
    const std::size_t largest = XmodemLargestFile();
    if (!ReadFirmwareFile(form_->ProgramDirectory(), fileName, text, largest, error)) {
        FailBeforeSending(fileName,
                          error + " (the loader takes at most " + std::to_string(largest) + " bytes)");
        return false;
    }
    if (text.empty()) {
        FailBeforeSending(fileName, "the file is empty");
        return false;
    }
    image_ = BuildXmodemImage({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return true;
}

// The box is shown right here because Program returns before its closing part, which is where
// failureText_ is otherwise shown.
void T_EMFLoader::FailBeforeSending(const std::string& name, const std::string& reason) {
    error_ = done_ = true;
    failureText_ = std::string(kFileErrorText[language_]) + " " + name + ": " + reason;
    form_->ShowMessageBox(failureText_, "Error", TBoxIcon::Error);
}

// The line parameters are saved before any change so Program can restore them. error_ and done_
// are reset so that a second Program call on the same object starts clean.
void T_EMFLoader::Listen() {
    AddListener(*queue_, MakeCallback(this, &T_EMFLoader::HandleEvent));
    port_->SaveLastV24Parameter();
    watchdogSlot_ = TimerStart(kWatchdogMs);
    progressSlot_ = TimerStart(kProgressMs);
    error_ = done_ = false;
    form_->ShowProgressText("", -1);
}

void T_EMFLoader::WaitUntilDone() {
    while (!done_) {
        form_->ProcessEvents();
        if (done_)
            break;
        if (!form_->WaitForMessages(250)) {
            // The program is ending: give the line back as after any failure.
            error_ = done_ = true;
        }
    }
}

void T_EMFLoader::StopListening() {
    form_->ReportProgress(0, 0);
    RemoveListener(*queue_, MakeCallback(this, &T_EMFLoader::HandleEvent));
    watchdogSlot_ = TimerStop(watchdogSlot_);
    progressSlot_ = TimerStop(progressSlot_);
}

// Clearing heardSinceCommand_ makes HandleEvent ignore replies to the previous command that are
// still arriving. Restarting the progress timer gives each step its own 30 s.
void T_EMFLoader::EnterStep(TStep step) {
    step_ = step;
    heardSinceCommand_ = false;
    TimerRestart(progressSlot_);
}

// Only the first failure's text is kept, so a later timer expiry cannot hide the real reason. With
// step_ set to Done, no reply still arriving can match a wait state.
void T_EMFLoader::Fail(const TInfoText& reason, std::string_view detail) {
    if (step_ == TStep::Transfer) {
        // The loader's receiver would wait for the next block: tell it the transfer is over.
        const std::array<std::uint8_t, 3> cancel{XmodemCan, XmodemCan, XmodemCan};
        port_->Write(cancel);
    }
    error_ = done_ = true;
    step_ = TStep::Done;
    if (failureText_.empty()) {
        failureText_ = std::string(reason[language_]);
        if (!detail.empty())
            failureText_ += "\r\n" + std::string(detail);
    }
}

// ---------------------------------------------------------------------------------------------
// The instrument dialogue

void T_EMFLoader::SendText(std::string_view text, bool logged) {
    port_->Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (logged)
        form_->LogLine(text);
}

// newLoader_, set from the loader version, decides whether the access code follows the letter.
void T_EMFLoader::SendLetter(char letter) {
    port_->Write(XmodemLoaderCommand(letter, newLoader_, secrets_.XmodemAccessCode));
    // The access code never reaches the log.
    form_->LogLine(std::string(1, letter) + (newLoader_ ? " (access code)" : "") + "\r\n");
}

// The command and its suffix go out as two writes but are logged as one line. The parameters saved
// here are still the application's, because OnRowEcho only switches to the loader rate later.
void T_EMFLoader::SendRowCommand() {
    const std::string_view command = XmodemRowCommand(rowIndex_);
    const std::string_view suffix = XmodemRateSuffix(device_->SlowLine == 1);
    SendText(command, false);
    SendText(suffix, false);
    form_->LogLine(std::string(command) + std::string(suffix));
    loaderRate_ = XmodemRateOfSuffix(suffix);
    port_->SaveLastV24Parameter();
    EnterStep(TStep::WaitRowEcho);
}

void T_EMFLoader::SwitchToLoaderRate() {
    port_->ChangeV24Parameter(loaderRate_, TStopBits::Two, TParity::None, false);
    reachedLoader_ = true;
}

void T_EMFLoader::AskLoaderVersion() {
    SendText("A.2051\r\n", true);
    EnterStep(TStep::WaitLoaderVersion);
}

void T_EMFLoader::OnAcknowledged() {
    if (device_->AlternativeImage == 1 && rowIndex_ == 1)
        rowIndex_ = 2;
    SendRowCommand();
}

// Example: AlternativeImage with row 1 sends row 2. Its echo switches the line to 9600, waits 10 s
// with both timers stopped, then sends row 0 with "3\r\n" and waits in WaitRowEcho again. That
// second echo arrives with rowIndex_ 0 and takes the usual path below at 9600, whatever SlowLine
// says.
void T_EMFLoader::OnRowEcho() {
    if (rowIndex_ == 2) {
        // Row 2 starts the instrument's other image at 9600 bit/s; it needs this long before it
        // takes the command of row 0.
        port_->ChangeV24Parameter(9600, TStopBits::Two, TParity::None, false);
        watchdogSlot_ = TimerStop(watchdogSlot_);
        progressSlot_ = TimerStop(progressSlot_);
        delay_->DelayTime(10000, false);
        watchdogSlot_ = TimerStart(kWatchdogMs);
        progressSlot_ = TimerStart(kProgressMs);
        rowIndex_ = 0;
        SendText(XmodemRowCommand(0), false);
        SendText("3\r\n", false);
        form_->LogLine(std::string(XmodemRowCommand(0)) + "3\r\n");
        loaderRate_ = 9600;
        EnterStep(TStep::WaitRowEcho);
        return;
    }
    SwitchToLoaderRate();
    // The instrument restarts into its loader meanwhile; a timer expiry that fell into the wait
    // must not count as silence.
    watchdogSlot_ = TimerStop(watchdogSlot_);
    progressSlot_ = TimerStop(progressSlot_);
    delay_->DelayTime(3000, false);
    watchdogSlot_ = TimerStart(kWatchdogMs);
    progressSlot_ = TimerStart(kProgressMs);
    AskLoaderVersion();
}

// Given "1.06,…", the loader counts as new and loaderVersion_ becomes "1.06". A fresh sender is
// built from the image bytes. Transfer is entered before 'u' is written, so the receiver's first
// bytes already reach OnTransferData.
void T_EMFLoader::OnLoaderVersion(std::string_view text) {
    newLoader_ = XmodemNeedsAccessCode(text);
    loaderVersion_ = std::string(text.substr(0, text.find(',')));
    sender_.emplace(image_.Bytes);
    EnterStep(TStep::Transfer);
    SendLetter('u');
}

// ---------------------------------------------------------------------------------------------
// The transfer and the check

void T_EMFLoader::OnTransferData() {
    const int count = port_->Read({receive_.data(), kReadChunk});
    // A full read may have left bytes behind that bring no notification of their own.
    if (count >= static_cast<int>(kReadChunk))
        PostSignal(*queue_, SignalPortData, 0);
    // A count of -10 fails the run at once with the lost-line detail; any other count of zero or
    // below is treated as no data.
    if (count == -10) {
        Fail(InfoBootloaderError, kLineLost[language_]);
        return;
    }
    if (count <= 0)
        return;
    switch (sender_->OnReceiverBytes({receive_.data(), static_cast<std::size_t>(count)})) {
    case TXmodemAction::None:
        return;
    case TXmodemAction::SendFrame:
        // Retries() of 0 marks the first sending of a block, which advances the progress bar and
        // the progress timer. Resent blocks go out without either, so they count only against the
        // watchdog.
        if (sender_->Retries() == 0) {
            form_->ReportProgress(3, 1);
            TimerRestart(progressSlot_);
        }
        port_->Write(sender_->Frame());
        return;
    case TXmodemAction::SendEot: {
        TimerRestart(progressSlot_);
        const std::array<std::uint8_t, 1> eot{XmodemEot};
        port_->Write(eot);
        return;
    }
    case TXmodemAction::Finished:
        EnterStep(TStep::WaitChecksum);
        SendLetter('c');
        return;
    case TXmodemAction::GiveUp:
        Fail(InfoBootloaderError, kBlockRefused[language_]);
        return;
    case TXmodemAction::Cancelled:
        Fail(InfoBootloaderError, kTransferCancelled[language_]);
        return;
    }
}

// Example: the reply "0x1A2B" or "1a2b" matches an image_.Crc of 0x1A2B. A reply of "0x1A2C", or
// one that is not a number, fails with both values in the detail. On a match, 'r' is sent with
// fixed pauses around it, and done_ ends WaitUntilDone without an error.
void T_EMFLoader::OnChecksum(std::string_view text) {
    const auto checksum = ParseXmodemChecksum(text);
    if (!checksum || *checksum != image_.Crc) {
        // The loader holds something other than the image: its firmware must not be started, and
        // the run is no success.
        Fail(InfoBootloaderError, std::string(kChecksumDiffers[language_]) + " (" + std::string(text) +
                                      " / " + Hex4(image_.Crc) + ")");
        return;
    }
    delay_->DelayTime(300, false);
    SendLetter('r');
    form_->ReportProgress(0, 0);
    delay_->DelayTime(500, false);
    form_->ShowProgressText("", 100);
    step_ = TStep::Done;
    done_ = true;
}

// Events that do not concern this run are returned unchanged, and handled ones return
// ClearEvent(). Once done_ is set, every event passes through untouched.
TEventRecord T_EMFLoader::HandleEvent(TEventQueue& sender, TEventRecord event) {
    if (done_)
        return event;
    if (event.Kind == evCommand) {
        // OK cannot start a search while the instrument is being programmed.
        return event.Code == CommandStartSearch ? ClearEvent() : event;
    }
    if (event.Kind == evTimer) {
        // A timer code of 0 and other owners' timers are left alone. Expiry of either own slot
        // fails the run with InfoBootloaderMissing and no detail.
        if (event.Code == 0 || (event.Code != watchdogSlot_ && event.Code != progressSlot_))
            return event;
        Fail(InfoBootloaderMissing);
        return ClearEvent();
    }
    if (event.Kind != evSignal)
        return event;
    switch (event.Code) {
    case SignalPortData:
        // Any bytes, even unexpected ones, restart the silence watchdog but not the progress
        // timer.
        TimerRestart(watchdogSlot_);
        if (step_ == TStep::Transfer) {
            OnTransferData();
            return ClearEvent();
        }
        // The form's reply parser turns the bytes into the signals below.
        heardSinceCommand_ = true;
        return event;
    case SignalReplyAcknowledged:
        // A reply counts only when it arrived after the command it answers: the line "A.1000!"
        // also posts an echo signal, which must not pass for the row command's echo.
        if (step_ == TStep::WaitAcknowledge && heardSinceCommand_)
            OnAcknowledged();
        return ClearEvent();
    case SignalReplyCommandEcho:
        if (step_ == TStep::WaitRowEcho && heardSinceCommand_)
            OnRowEcho();
        return ClearEvent();
    // A rejection fails the run in every step except Transfer, and only once the current command
    // has been heard from.
    case SignalReplyRejected:
        if (step_ != TStep::Transfer && heardSinceCommand_)
            Fail(InfoBootloaderMissing, kCommandRefused[language_]);
        return ClearEvent();
    // A null text from EventText is read as empty. For the version reply this gives version 0,
    // meaning no access code; for the checksum reply it fails the check.
    case kLoaderVersionReply:
        if (step_ == TStep::WaitLoaderVersion && heardSinceCommand_) {
            const char* text = EventText(sender, event);
            OnLoaderVersion(text != nullptr ? text : "");
        }
        return ClearEvent();
    case kChecksumReply:
        if (step_ == TStep::WaitChecksum && heardSinceCommand_) {
            const char* text = EventText(sender, event);
            OnChecksum(text != nullptr ? text : "");
        }
        return ClearEvent();
    default:
        return event;
    }
}

} // namespace programmers
