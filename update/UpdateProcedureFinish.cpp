// The end of an update: the instrument's clock, the further files of the download list, the
// air-pressure calibration value, and the success text.
//
// After its new firmware has started, the instrument gets the PC's time. Files that the device
// entry lists besides the firmware go over the instrument's own file commands, one "!" at a time.
// Instruments with an air-pressure calibration get their reference pressure back, since the new
// firmware starts without it. Then the instrument leaves update mode, the user is told to
// disconnect it, and the port is closed.
#include "update/CommandLine.h"
#include "update/FirmwareFiles.h"
#include "update/MeterCommands.h"
#include "update/UpdateMain.h"
#include "update/UpdateProcedureRules.h"

#include "platform/FileLookup.h"

#include <algorithm>
#include <ctime>

namespace update {

namespace {

constexpr std::size_t DownloadBlockBytes = 255;

int BlockCount(std::size_t bytes) {
    return static_cast<int>(bytes / DownloadBlockBytes);
}

} // namespace

void TUpdateForm::SetInstrumentClock(bool asDateValue) {
    comport::TComPort* port =
        SelectedPort >= 0 && SelectedPort < MaxPorts ? PortTable[SelectedPort] : nullptr;
    if (port == nullptr)
        return;
    if (StartCommandIndex == 2) {
        // The sensor's loader left the line at 9600 baud; the meter talks at its own settings.
        port->LoadLastV24Parameter();
        wait.DelayTime(500, false);
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    SendCommand(asDateValue ? ClockCommandDateValue(local) : ClockCommandSeconds(local));
}

void TUpdateForm::CloseSelectedPort() {
    if (SelectedPort >= 0 && SelectedPort < MaxPorts && PortTable[SelectedPort] != nullptr)
        PortTable[SelectedPort]->Close();
}

void TUpdateForm::FinishUpdate(bool withU606) {
    StopAwaitingInstrument(); // from here the form only sends; the end needs no answer
    wait.DelayTime(3000, true);
    if (StartCommandIndex == 2 && SelectedPort >= 0 && SelectedPort < MaxPorts &&
        PortTable[SelectedPort] != nullptr)
        PortTable[SelectedPort]->LoadLastV24Parameter();
    if (AirPressureIndex != -1) {
        StartAirPressureSequence();
        return;
    }
    if (DeviceRecord.RowIndex == 2)
        wait.DelayTime(8000, true);
    // The instrument acknowledges the end command as well. A chain that came here straight from a
    // skipped loader still stands at phase 6 or 7, where that "!" would start the second-firmware
    // decision or the terminal step once more, after the success text.
    SearchPhase = 8;
    SendCommand(EndCommand(ProgMethod));
    ShowMessageText(InfoDownloadDone);
    view_.SetCaption("SWStaticText", DeviceRecord.FileVersionText);
    view_.SetEnabled("OkBitBtn", false);
    SecTimer.SetEnabled(false);
    ReportProgress(0, 0);
    ShowProgressText("", -1000);
    wait.DelayTime(1000, true);
    if (withU606) {
        SendCommand("U.606\r\n");
        wait.DelayTime(2000, true);
    }
    CloseSelectedPort();
    // The success text is shown whenever the chain reaches its end; an unattended run reports
    // success only when a back-end actually programmed the instrument.
    EndRun(ProgrammingSucceeded ? ExitSuccess : ExitStopped);
}

// --- Air pressure --------------------------------------------------------------------------------

void TUpdateForm::StartAirPressureSequence() {
    AddListener(Queue, MakeCallback(this, &TUpdateForm::AirPressureHandler));
    SendCommand(MeterCommand(1000));
    AwaitInstrument(TInstrumentWait::AirPressureAck);
}

TEventRecord TUpdateForm::AirPressureHandler(TEventQueue&, TEventRecord event) {
    if (event.Kind != evSignal || event.Code != SignalReplyAcknowledged)
        return event;
    if (AirPressureIndex >= 0 || AirPressureIndex == -10) {
        SendCommand(PressureCommand(AirPressureIndex));
        AirPressureIndex = -2;
        AwaitInstrument(TInstrumentWait::AirPressureAck);
    } else if (AirPressureIndex == -2) {
        SendCommand(EndCommand(ProgMethod));
        AirPressureIndex = -1;
        AwaitInstrument(TInstrumentWait::AirPressureAck);
    } else {
        SendCommand(EndCommand(ProgMethod));
        RemoveListener(Queue, MakeCallback(this, &TUpdateForm::AirPressureHandler));
        FinishUpdate(false);
    }
    return ClearEvent();
}

// --- Download list -------------------------------------------------------------------------------

bool TUpdateForm::OpenDownloadEntry(std::size_t entry) {
    download_ = TDownloadSending{};
    download_.Entry = entry;
    const std::string& name = DeviceRecord.DownloadList[entry];
    std::string error;
    if (!platform::ReadWholeFile(ResolveFirmwarePath(directory_, name), download_.Data, &error)) {
        // Nothing of a file that cannot be read goes to the instrument.
        ShowMessageText("Datei " + name + " kann nicht gelesen werden: " + error + "\r\n",
                        "Cannot read file " + name + ": " + error + "\r\n");
        return false;
    }
    download_.Sending = true;
    return true;
}

void TUpdateForm::StartDownloadList() {
    AddListener(Queue, MakeCallback(this, &TUpdateForm::DownloadListHandler));
    if (!OpenDownloadEntry(0)) {
        RemoveListener(Queue, MakeCallback(this, &TUpdateForm::DownloadListHandler));
        PostStep(SignalSensorFailed);
        return;
    }
    ReportProgress(0, 0);
    ReportProgress(2, BlockCount(download_.Data.size()));
    ProgrammingStarted = true;
    SendCommand(DownloadAnnouncement(DeviceRecord.DownloadList[0]));
    AwaitInstrument(TInstrumentWait::DownloadAck);
}

void TUpdateForm::SendNextDownloadUnit() {
    if (download_.Sending && download_.Sent < download_.Data.size()) {
        std::size_t count = std::min(DownloadBlockBytes, download_.Data.size() - download_.Sent);
        std::vector<std::uint8_t> block =
            BlockCommand(std::span<const std::uint8_t>(download_.Data).subspan(download_.Sent, count));
        download_.Sent += count;
        SendToSelected(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
        LogLine("A.12010#...\r\n");
        ReportProgress(20, 1);
        AwaitInstrument(TInstrumentWait::DownloadAck);
        return;
    }
    if (download_.Sending) {
        ReportProgress(0, 0);
        SendCommand(MeterCommand(12030));
        download_.Sending = false;
        download_.Data.clear();
        AwaitInstrument(TInstrumentWait::DownloadAck);
        return;
    }
    std::size_t next = download_.Entry + 1;
    if (next >= DeviceRecord.DownloadList.size()) {
        ReportProgress(0, 0);
        RemoveListener(Queue, MakeCallback(this, &TUpdateForm::DownloadListHandler));
        FinishUpdate(true);
        return;
    }
    if (!OpenDownloadEntry(next)) {
        RemoveListener(Queue, MakeCallback(this, &TUpdateForm::DownloadListHandler));
        PostStep(SignalSensorFailed);
        return;
    }
    ReportProgress(2, BlockCount(download_.Data.size()) + 1);
    SendCommand(DownloadAnnouncement(DeviceRecord.DownloadList[next]));
    ReportProgress(20, 1);
    AwaitInstrument(TInstrumentWait::DownloadAck);
}

TEventRecord TUpdateForm::DownloadListHandler(TEventQueue&, TEventRecord event) {
    if (event.Kind == evCommand && event.Code == CommandStartSearch)
        return ClearEvent(); // OK has nothing to start while the files go out
    if (event.Kind != evSignal || event.Code != SignalReplyAcknowledged)
        return event;
    SendNextDownloadUnit();
    return ClearEvent();
}

} // namespace update
