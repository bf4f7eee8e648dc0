// The update steps of the download back-ends: program files (.EXE) by file download and raw
// images (.BIN) by V24 download.
//
// Step 10050 copies the program file and the further files of the download list into an
// instrument whose firmware or loader is older than the bundle's; when its loader is current the
// lab start programs are left out of the list. Either way the instrument's clock follows as a date
// value, and its acknowledgement leads to the second-firmware decision and to the download list
// (which the file download has emptied when it sent the files itself). Step 10052 programs a raw
// image through the back-end of the entry's row. Before anything goes to the instrument, every file
// of the download list is checked; a list that cannot be sent ends the run with a clear message.
#include "update/UpdateMain.h"

#include "platform/FileLookup.h"
#include "programmers/ProgrammerFactory.h"
#include "update/UpdateDownloadRules.h"
#include "update/UpdateProcedureRules.h"

#include <optional>

namespace update {

namespace {

constexpr int DurationProgramFile = 2;
constexpr int DurationImage = 4;
constexpr int ImageProgressMax = 120;

} // namespace

std::optional<bool> TUpdateForm::RunProgrammer(int progMethod, std::uint32_t processor,
                                               const std::string& fileName) {
    comport::TComPort* port = SelectedComPort();
    if (port == nullptr)
        return false;
    // The back-end has its own time-outs on every reply; the form's deadline waits for what the
    // instrument does after it.
    TLineOwnership ownership(BackEndOwnsLine);
    if (!ownership.Acquired())
        return false; // never two sessions on one line
    programmers::TProgrammerParts parts;
    parts.Form = this;
    parts.Language = Language;
    parts.ErrorText = [this](std::int32_t code) { return LoaderErrorText(code); };
    parts.Delay = &wait;
    parts.Device = &DeviceRecord;
    parts.Port = port;
    parts.Queue = &Queue;
    parts.Forced = Forced;
    std::unique_ptr<programmers::TProgrammerTyp> programmer =
        programmers::MakeProgrammer({progMethod, DeviceRecord.RowIndex, processor}, parts);
    if (!programmer) {
        StepNotAvailable(FirstStepFor(progMethod));
        return std::nullopt;
    }
    StopAwaitingInstrument();
    ProgrammingStarted = true;
    const bool succeeded = programmer->Program(fileName);
    if (succeeded)
        ProgrammingSucceeded = true;
    return succeeded;
}

bool TUpdateForm::ProgramMainFirmware(std::uint32_t processor) {
    if (comport::TComPort* port = SelectedComPort())
        port->ChangeV24TimeOut(-1, -1, -1, 0); // a write of a whole unit is not cut short
    const std::optional<bool> programmed = RunProgrammer(ProgMethod, processor, DeviceRecord.MainProgramFile);
    if (programmed && !*programmed)
        PostStep(SignalStepFailed);
    return programmed.value_or(false);
}

bool TUpdateForm::DownloadListCanBeSent() {
    const TDownloadListProblem problem =
        FindDownloadListProblem(directory_, DeviceRecord.DownloadList, platform::MaxWholeFileBytes);
    if (problem.Name.empty())
        return true;
    ShowMessageText("Datei " + problem.Name + " der Download-Liste kann nicht verwendet werden: " +
                        problem.Reason + "\r\nDas Gerät wurde nicht programmiert.\r\n",
                    "File " + problem.Name + " of the download list cannot be used: " + problem.Reason +
                        "\r\nThe device has not been programmed.\r\n");
    // Sending it again would fail again: no retry.
    PostStep(SignalSensorFailed);
    return false;
}

void TUpdateForm::MainFirmwareMethod2() {
    StartProcedure();
    SearchPhase = 7;
    ShowDuration(DurationProgramFile);
    BasicLoaderSeen = true;
    if (LoaderIsCurrent(DeviceRecord.DeviceLoaderVersion, DeviceRecord.FileLoaderVersion))
        RemoveLabBlock(DeviceRecord.DownloadList, LabBlockStart, LabBlockEnd);
    if (!DownloadListCanBeSent())
        return;
    if (!MainOlder() && DeviceRecord.DeviceLoaderVersion >= DeviceRecord.FileLoaderVersion) {
        SetInstrumentClock(true);
        AwaitInstrument(TInstrumentWait::ClockAck);
        return;
    }
    DeviceRecord.RowIndex = RowIndex;
    DeviceRecord.Restore9600 = StartCommandIndex == 2 ? 1 : 0;
    if (!ProgramMainFirmware(0))
        return;
    ShowMessageText(InfoStoreData);
    SearchPhase = 7;
    // The file download has sent the further files itself.
    DeviceRecord.DownloadList.clear();
    SetInstrumentClock(true);
    AwaitInstrument(TInstrumentWait::ClockAck);
}

// Step 10052, row 2: the image goes over the instrument's own download commands.
void TUpdateForm::ProgramImageByV24Download() {
    if (!DownloadListCanBeSent())
        return;
    if (!ProgramMainFirmware(static_cast<std::uint32_t>(DeviceRecord.ProzTyp)))
        return;
    // The instrument writes the image and restarts; its report (reply 30) brings the clock.
    ShowMessageText(InfoStoreData);
    SecTimer.SetEnabled(true);
    ReportProgress(0, 0);
    ReportProgress(2, ImageProgressMax);
    AwaitInstrument(TInstrumentWait::RestartReport);
}

} // namespace update
