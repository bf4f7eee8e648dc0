// The update step for raw firmware images (.BIN): the instrument's boot loader takes the image
// by XMODEM (T_EMFLoader), or, on row 2 instruments, the instrument's own download commands.
//
// After a successful transfer the instrument starts its new firmware, reports with reply 30 and
// gets its clock from the state machine as after every other loader. A failure shows the abort
// text; OK repeats this step. When the failed run had already moved the instrument into its boot
// loader, the repeat speaks to that loader at once instead of to the application, which no longer
// holds the line.
#include "update/StepGate.h"
#include "update/UpdateMain.h"
#include "update/UpdateProcedureRules.h"

#include "programmers/EMF_LoadUnit.h"

namespace update {

namespace {

constexpr int DurationImage = 4;
constexpr int RowV24Download = 2;

} // namespace

void TUpdateForm::MainFirmwareMethod4() {
    const bool repeat = XmodemLoaderWaiting;
    XmodemLoaderWaiting = false;
    if (!repeat)
        StartProcedure();
    SecTimer.SetEnabled(false);
    ReportProgress(0, 0);
    SearchPhase = 7;
    if (!MainOlder()) {
        PostStep(SignalSecondFirmware);
        return;
    }
    DeviceRecord.RowIndex = RowIndex;
    ShowDuration(DurationImage);
    comport::TComPort* port =
        SelectedPort >= 0 && SelectedPort < MaxPorts ? PortTable[SelectedPort] : nullptr;
    if (port == nullptr) {
        PostStep(SignalStepFailed);
        return;
    }
    if (RowIndex == RowV24Download) {
        ProgramImageByV24Download();
        return;
    }
    bool succeeded = false;
    {
        TLineOwnership ownership(BackEndOwnsLine);
        if (!ownership.Acquired())
            return; // never two sessions on one line
        StopAwaitingInstrument();
        ProgrammingStarted = true;
        // Blocks go out as one write each; the line's per-byte write time-out would cut long ones.
        port->ChangeV24TimeOut(-1, -1, -1, 0);
        DeviceRecord.AlreadyInLoader = repeat ? 1 : 0;
        programmers::T_EMFLoader loader(this, Language, &wait, &DeviceRecord, port, &Queue);
        succeeded = loader.Program(RowIndex, DeviceRecord.MainProgramFile, Forced);
        if (!loader.LoaderVersion().empty())
            view_.SetCaption("SWStaticText",
                             DeviceRecord.SoftwareVersion + "   [BLV: " + loader.LoaderVersion() + "]");
        XmodemLoaderWaiting = !succeeded && loader.ReachedLoader();
    }
    DeviceRecord.AlreadyInLoader = 0;
    if (!succeeded) {
        PostStep(SignalStepFailed);
        return;
    }
    ProgrammingSucceeded = true;
    // The new firmware starts and reports with reply 30: the clock follows.
    AwaitInstrument(TInstrumentWait::RestartReport);
}

} // namespace update
