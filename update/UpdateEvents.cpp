// Event sources of the update form (OK button, serial notifications), the pump and the state
// machine that the device search and the update procedure hang on.
#include "update/UpdateMain.h"

#include "update/FirmwareFiles.h"

namespace update {

// Disables the language choice, queues the search command and runs the pump at once so that
// StateMachine starts the search.
void TUpdateForm::OkBitBtnClick() {
    view_.SetEnabled("Sprache", false);
    PostCommand(Queue, CommandStartSearch);
    ProcessEvents();
}

void TUpdateForm::ProcessEvents() {
    Pump.ProcessEvents();
}

bool TUpdateForm::WaitForMessages(std::uint32_t timeoutMs) {
    return platform::CurrentLoop().WaitAndProcess(timeoutMs);
}

// An identity with no file in the table gives an empty name.
std::string TUpdateForm::FileForChipIdentity(std::int32_t identity) {
    return update::FileForChipIdentity(DeviceTable, identity).value_or("");
}

void TUpdateForm::PortDataArrived(int comNumber) {
    // The port number travels as the signal's parameter.
    PostSignal(Queue, SignalPortData, static_cast<std::uint32_t>(comNumber));
    ProcessEvents();
}

// Handled events return a cleared event; any other is returned unchanged so the next handler of
// the queue gets it.
TEventRecord TUpdateForm::StateMachine(TEventQueue&, TEventRecord event) {
    switch (event.Kind) {
    case evCommand:
        if (event.Code != CommandStartSearch)
            return event;
        StartSearch();
        return ClearEvent();
    case evTimer:
        // A slot of 0 means no timer is armed, so the code 0 never matches it; the wait for the
        // instrument is checked before the search timer.
        if (awaitSlot_ != 0 && event.Code == awaitSlot_) {
            InstrumentSilent();
            return ClearEvent();
        }
        if (SearchSlot == 0 || event.Code != SearchSlot)
            return event;
        SearchTimerExpired();
        return ClearEvent();
    case evSignal:
        // A signal that HandleSignal does not take stays in the queue for the other handlers.
        return HandleSignal(event) ? ClearEvent() : event;
    default:
        return event;
    }
}

void TUpdateForm::SendClockCommand() {
    SetInstrumentClock(false);
}

} // namespace update
