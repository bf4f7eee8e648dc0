// The form's side of the deadlines on the instrument (rules and texts in InstrumentWait.h).
//
// One timer slot carries the wait that is armed. Every reply of the selected instrument restarts
// it, so a slow but talking instrument is never cut off; silence for the whole deadline ends the
// run with a message that says what did not arrive.
#include "update/CommandLine.h"
#include "update/UpdateMain.h"

#include "core/Timer.h"

namespace update {

void TUpdateForm::AwaitInstrument(TInstrumentWait what, std::uint32_t extraMs) {
    StopAwaitingInstrument();
    if (what == TInstrumentWait::None)
        return;
    awaited_ = what;
    awaitDeadlineMs_ = InstrumentDeadlineMs(what, wait.Dividend(), extraMs);
    awaitSlot_ = TimerStart(awaitDeadlineMs_);
}

void TUpdateForm::StopAwaitingInstrument() {
    if (awaitSlot_ != 0)
        awaitSlot_ = TimerStop(awaitSlot_);
    awaited_ = TInstrumentWait::None;
}

void TUpdateForm::InstrumentHeard() {
    if (awaitSlot_ != 0)
        TimerRestart(awaitSlot_);
}

void TUpdateForm::InstrumentSilent() {
    const TInstrumentWait what = awaited_;
    const std::uint32_t deadline = awaitDeadlineMs_;
    StopAwaitingInstrument();
    if (SearchSlot != 0)
        SearchSlot = TimerStop(SearchSlot);
    // Replies that come after the deadline must not drive the chain on behind the user's back.
    SearchHalted = true;
    SecTimer.SetEnabled(false);
    ReportProgress(0, 0);
    view_.SetVisible("WaitPanel", false);
    view_.MemoAdd(InstrumentSilentText(what, deadline, ProgrammingStarted, Language));
    if (ProgrammingStarted) {
        // The abort text tells how to bring the instrument back; OK repeats the step where it can.
        ProgrammingFailed(InstrumentWaitRule(what).Repeatable ? SignalStepFailed : SignalSensorFailed);
        return;
    }
    view_.SetEnabled("OkBitBtn", true); // OK starts a new search
    EndRun(ExitStopped);
}

} // namespace update
