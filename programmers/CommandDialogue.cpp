// The shared run of the command-set back-ends; see CommandDialogue.h.
#include "programmers/CommandDialogue.h"

#include "core/Timer.h"
#include "programmers/Infotext.h"
#include "support/Delay.h"

#include <string>

namespace programmers {

namespace {

// Waited after the dialogue ends, before the listener goes and the line settings come back.
constexpr std::int32_t FinalWaitMs = 500;

// Shown instead of the abort when a file cannot be used; nothing has been sent to the instrument.
constexpr TInfoText FileErrorText{200, "Die Datei kann nicht verwendet werden:", "The file cannot be used:"};

} // namespace

bool AsksForResend(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // Only blanks are stripped; rejecting empty text, more than nine characters and any non-digit
    // leaves std::stoul nothing to throw on, so "  02 " gives true and "2a" or "-2" give false.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return std::stoul(std::string(text)) == 2;
}

TCommandDialogue::TCommandDialogue(std::int32_t kind, IProgrammerHost* form, int language, TDelay* delay,
                                   TProgDeviceRecord* device, comport::TComPort* port, TEventQueue* queue)
    : TCommandDialogue(kind, form, language, delay, device, static_cast<IProgrammerPort*>(nullptr), queue) {
    if (port != nullptr) {
        // ownedPort_ keeps the wrapper alive as long as the object, and the base port pointer
        // refers into it.
        ownedPort_ = MakeComPortLink(*port);
        this->port = ownedPort_.get();
    }
}

TCommandDialogue::TCommandDialogue(std::int32_t kind, IProgrammerHost* form, int language, TDelay* delay,
                                   TProgDeviceRecord* device, IProgrammerPort* port, TEventQueue* queue)
    : language_(language == 1 ? 1 : 0), queue_(queue) {
    this->kind = kind;
    this->form = form;
    this->delay = delay;
    this->device = device;
    this->port = port;
}

TCommandDialogue::~TCommandDialogue() {
    // Never a listener or a timer holder beyond the run, even when Program was left by an exception.
    if (queue_ != nullptr)
        RemoveListener(*queue_, MakeCallback(this, &TCommandDialogue::HandleEvent));
    if (timerSlot_ != 0)
        timerSlot_ = TimerStop(timerSlot_);
}

std::string TCommandDialogue::DownloadName(const std::string& name) {
    return name;
}

bool TCommandDialogue::SendCommand(std::string_view text) {
    SendText(text);
    return true;
}

void TCommandDialogue::WriteBytes(std::span<const std::uint8_t> bytes) {
    port->Write(bytes);
}

void TCommandDialogue::WriteBytes(std::string_view bytes) {
    port->Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

bool TCommandDialogue::RunDialogue(std::uint32_t watchdogMs, const std::function<void()>& start) {
    // The listener is in place before start() sends the first command, so the reply to it reaches
    // HandleEvent.
    AddListener(*queue_, MakeCallback(this, &TCommandDialogue::HandleEvent));
    // These saved settings come back at the end only when lineSwitched_ is still true.
    port->SaveLastV24Parameter();
    timerSlot_ = TimerStart(watchdogMs);
    // Resetting the flags lets a second run on the same object start from a clean state.
    error_ = done_ = false;
    lineSwitched_ = false;
    form->ReportProgress(10, -1);
    start();
    // ProcessEvents dispatches queued events into HandleEvent, which may set done_; when
    // WaitForMessages reports false the run ends as a failure.
    while (!done_) {
        form->ProcessEvents();
        if (done_)
            break;
        if (!form->WaitForMessages(250))
            Fail(); // the program is ending: give the line back as after any failure
    }
    // The listener is still attached during the final wait, but done_ makes HandleEvent pass every
    // event through untouched.
    form->ReportProgress(10, -1);
    delay->DelayTime(FinalWaitMs, false);
    form->ReportProgress(1, 0);
    RemoveListener(*queue_, MakeCallback(this, &TCommandDialogue::HandleEvent));
    timerSlot_ = TimerStop(timerSlot_);
    if (lineSwitched_) {
        port->LoadLastV24Parameter();
        lineSwitched_ = false;
    }
    return !error_;
}

void TCommandDialogue::SwitchLine(std::string_view command, std::int32_t waitMs,
                                  const std::function<void()>& apply) {
    // While switching_ is set, HandleEvent holds an acknowledgement instead of running the next
    // step in the middle of the wait.
    switching_ = true;
    ackHeld_ = false;
    SendCommand(command);
    delay->DelayTime(waitMs, true);
    switching_ = false;
    // A watchdog or failure during the wait ends here: apply() does not run and the PC's line
    // stays as it was.
    if (done_)
        return;
    apply();
    // The held acknowledgement runs once, after apply() has changed the line and named the next
    // step.
    if (ackHeld_) {
        ackHeld_ = false;
        Acknowledged();
    }
}

void TCommandDialogue::RestartWatchdog() {
    TimerRestart(timerSlot_);
}

void TCommandDialogue::RenewWatchdog(std::uint32_t intervalMs) {
    // Stops the old slot and starts a new one with the new interval, whereas RestartWatchdog keeps
    // the interval in force.
    TimerStop(timerSlot_);
    timerSlot_ = TimerStart(intervalMs);
}

void TCommandDialogue::Fail() {
    error_ = done_ = true;
}

void TCommandDialogue::Complete() {
    done_ = true;
}

void TCommandDialogue::FailBeforeSending(const std::string& name, const std::string& reason) {
    error_ = done_ = true;
    form->ShowMessageBox(std::string(FileErrorText[form->LanguageIndex()]) + " " + name + ": " + reason,
                         form->LanguageIndex() == 1 ? "Error" : "Fehler", TBoxIcon::Error);
}

bool TCommandDialogue::AllowResend() {
    // Counts before comparing: with MaxResends 5 the first five calls return true and the sixth
    // false.
    return ++resends_ <= MaxResends;
}

void TCommandDialogue::Acknowledged() {
    OnAcknowledge();
    form->ReportProgress(3, 1);
}

TEventRecord TCommandDialogue::HandleEvent(TEventQueue& sender, TEventRecord event) {
    // After the run is over every event goes on to other listeners unchanged.
    if (done_)
        return event;
    if (event.Kind == evTimer) {
        // Only this run's own timer slot fails the run; other timers pass through.
        if (timerSlot_ == 0 || event.Code != timerSlot_)
            return event;
        Fail();
        return ClearEvent();
    }
    if (event.Kind != evSignal)
        return event;
    switch (event.Code) {
    case SignalReplyAcknowledged:
        RestartWatchdog();
        if (switching_)
            ackHeld_ = true; // the switch is still waiting: the next step runs once it is done
        else
            Acknowledged();
        return ClearEvent();
    case SignalReplyRejected:
        return ClearEvent(); // the refusal step is empty: the watchdog decides
    default: {
        const char* text = EventText(sender, event);
        // A missing text becomes empty, and the event is cleared only when the back-end took it.
        return OnReply(event.Code, text != nullptr ? text : "") ? ClearEvent() : event;
    }
    }
}

} // namespace programmers
