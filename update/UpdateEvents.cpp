// Event sources of the update form (OK button, serial notifications), the pump and the state
// machine that the device search and the update procedure hang on.
#include "update/UpdateMain.h"

#include "update/FirmwareFiles.h"
#include "update/MeterCommands.h"

#include <ctime>

namespace update {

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

std::string TUpdateForm::FileForChipIdentity(std::int32_t identity) {
    return update::FileForChipIdentity(DeviceTable, identity).value_or("");
}

void TUpdateForm::PortDataArrived(int comNumber) {
    PostSignal(Queue, SignalPortData, static_cast<std::uint32_t>(comNumber));
    ProcessEvents();
}

TEventRecord TUpdateForm::StateMachine(TEventQueue&, TEventRecord event) {
    switch (event.Kind) {
    case evCommand:
        if (event.Code != CommandStartSearch)
            return event;
        StartSearch();
        return ClearEvent();
    case evTimer:
        if (SearchSlot == 0 || event.Code != SearchSlot)
            return event;
        SearchTimerExpired();
        return ClearEvent();
    case evSignal:
        return HandleSignal(event) ? ClearEvent() : event;
    default:
        return event;
    }
}

void TUpdateForm::SendClockCommand() {
    if (SelectedPort < 0 || SelectedPort >= MaxPorts || PortTable[SelectedPort] == nullptr)
        return;
    // The instruments count their clock in seconds since 2002-12-31 00:00 local time.
    std::tm epoch{};
    epoch.tm_year = 2002 - 1900;
    epoch.tm_mon = 11;
    epoch.tm_mday = 31;
    epoch.tm_isdst = -1;
    auto seconds = static_cast<unsigned long>(std::difftime(std::time(nullptr), std::mktime(&epoch)));
    std::string command = MeterCommand(1600, std::to_string(seconds));
    PortTable[SelectedPort]->Write(command.data(), static_cast<int>(command.size()), false);
    LogLine(command);
}

} // namespace update
