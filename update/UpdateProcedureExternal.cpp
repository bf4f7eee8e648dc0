// The steps of the update procedure that hand the instrument to an external loader.
//
// S-record instruments (ProgMethod 0) and PIC32 instruments (ProgMethod 3) are switched into
// update mode by the form; their "!" then leads to the additional file (`ProgFile1`), when the
// entry has one, and to the main firmware, each programmed by the loader the method prescribes.
// After the main firmware the S-record instruments get their clock from here, the others report
// with reply 30 once their new firmware runs.
#include "update/ExternalLoaders.h"
#include "update/UpdateMain.h"

namespace update {

namespace {

constexpr int DurationProgramOrHex = 2;
constexpr const char* UpdateModeCommand = "A.1200\r\n";

} // namespace

void TUpdateForm::AdditionalFile() {
    ShowMessageText(InfoProgramming);
    if (RunExternalLoader(DeviceRecord.AdditionalFile) != LoaderSuccess) {
        PostStep(SignalStepFailed);
        return;
    }
    // The instrument stores the file and acknowledges again: phase 3 switches it into update mode
    // for the main firmware. A failure from here on repeats only the main firmware.
    FirstFileDone = true;
    SecTimer.SetEnabled(true);
    ShowMessageText(InfoStoreData);
    ReportProgress(1, 1);
}

void TUpdateForm::ExternalLoaderMain() {
    SecTimer.SetEnabled(false);
    ReportProgress(0, 0);
    if (RunExternalLoader(DeviceRecord.MainProgramFile) != LoaderSuccess) {
        PostStep(SignalStepFailed);
        return;
    }
    ProgrammingSucceeded = true;
    PostStep(SignalExternalLoaderDone);
}

void TUpdateForm::MainFirmwareMethod3() {
    StartProcedure();
    SecTimer.SetEnabled(false);
    ReportProgress(0, 0);
    ShowDuration(DurationProgramOrHex);
    if (MainOlder()) {
        // The instrument answers "!" and phase 2 hands it to Kaviro.
        SendCommand(UpdateModeCommand);
        return;
    }
    SearchPhase = 6;
    PostStep(SignalSecondFirmware);
}

} // namespace update
