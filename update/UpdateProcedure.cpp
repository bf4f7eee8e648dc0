// The update procedure: from the accepted device entry to the success text.
//
// Placeholder until the procedure is built: an accepted entry reaches no programming step yet,
// and an unattended run ends as "stopped" rather than pretending success.
#include "update/CommandLine.h"
#include "update/UpdateMain.h"

namespace update {

void TUpdateForm::UpdatePhase(int) {}

bool TUpdateForm::UpdateStep(const TEventRecord&) {
    LogLine(Lang("Update-Ablauf noch nicht verfügbar.\r\n", "Update procedure not yet available.\r\n"));
    RunOutcome = ExitStopped;
    return true;
}

void TUpdateForm::SetInstrumentClock(bool) { SendClockCommand(); }

void TUpdateForm::FinishUpdate(bool) { RunOutcome = ExitStopped; }

} // namespace update
