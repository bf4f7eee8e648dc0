// The menu and measuring-head paths: programming an instrument that did not identify itself.
//
// A measuring head answers the search with an identification frame or a single byte instead of a
// line. A frame leads to the meter-family path: the default file goes to the head through the
// external loader program. The byte 0x90 or 'Q' comes from a head that sits in its MSP430 loader (the
// old ROM loader acknowledges with 0x90, the F54xx loader refuses text with 'Q'); it gets the lab
// firmware "LABXXX.TXT" (or its default file) through the matching loader back-end. The menu items
// of UpdateMenu.cpp start the same two paths by hand.
//
// While a path runs, MenuPathHandler stands in front of the state machine: it starts the step it
// expects (and only that one, so a repeated post never programs twice), turns the instrument's
// restart report into a new search, and shows the abort text after a failure. After a successful
// path a new search follows; when the head answers that search in the same way again, it has its
// firmware and the run ends with the success text instead of programming it once more.
#include "update/CommandLine.h"
#include "update/ExternalLoaders.h"
#include "update/UpdateMain.h"

#include "core/Timer.h"

namespace update {

namespace {

constexpr std::uint32_t ProcessorF54xx = 0x5438;
constexpr std::int32_t ReplyRestarted = 30;
constexpr std::int32_t ReplyUpdateModeRefused = 920;
constexpr const char* LabFile = "LABXXX.TXT";

} // namespace

void TUpdateForm::HeadIdentificationReply(const std::string& text) {
    SearchSlot = TimerStop(SearchSlot);
    if (menuStep_ != MenuStep::None || SearchHalted)
        return;               // a path runs already; a second frame must not start another
    StopAwaitingInstrument(); // the head answered (after 1132 it was waited for)
    DeviceRecord.HeadIdentification = TruncateToField(text, HeadIdentSize);
    if (menuPathDone_) {
        FinishHeadPath();
        return;
    }
    TGTarnProgrammingClick(NoSender);
}

void TUpdateForm::HeadByteReply(std::uint8_t byte) {
    SearchSlot = TimerStop(SearchSlot);
    if (menuStep_ != MenuStep::None || SearchHalted)
        return;
    StopAwaitingInstrument();
    HeadByte = byte;
    if (menuPathDone_) {
        FinishHeadPath();
        return;
    }
    LabXXXClick(NoSender);
}

TEventRecord TUpdateForm::MenuPathHandler(TEventQueue&, TEventRecord event) {
    if (event.Kind != evSignal)
        return event;
    switch (event.Code) {
    case SignalExternalLoaderDefault:
        if (menuStep_ == MenuStep::ExternalLoaderDefault)
            ExternalLoaderDefault();
        return ClearEvent();
    case SignalLabMsp430:
        if (menuStep_ == MenuStep::LabMsp430)
            LabMsp430();
        return ClearEvent();
    case ReplyRestarted:
    case SignalReplyAcknowledged:
        // While a step runs it starts the search itself once it is done.
        if (menuStep_ != MenuStep::Running) {
            LeaveMenuPath(true);
            view_.MemoClear();
        }
        return ClearEvent();
    case ReplyUpdateModeRefused:
        return ClearEvent();
    case SignalStepFailed:
    case SignalSensorFailed:
        ProgrammingFailed(event.Code);
        return ClearEvent();
    default:
        return event;
    }
}

void TUpdateForm::LeaveMenuPath(bool startSearch) {
    if (menuStep_ == MenuStep::None)
        return;
    menuStep_ = MenuStep::None;
    RemoveListener(Queue, MakeCallback(this, &TUpdateForm::MenuPathHandler));
    if (startSearch)
        PostCommand(Queue, CommandStartSearch);
}

void TUpdateForm::ExternalLoaderDefault() {
    menuStep_ = MenuStep::Running;
    ShowMessageText(InfoProgramming);
    view_.SetEnabled("OkBitBtn", false);
    if (RunExternalLoader(DeviceRecord.DefaultFile) != LoaderSuccess) {
        // OK repeats this step (RetryHandler posts it again for the methods that use it).
        menuStep_ = MenuStep::ExternalLoaderDefault;
        PostSignal(Queue, SignalStepFailed);
        return;
    }
    ProgrammingSucceeded = true;
    menuPathDone_ = true;
    ShowMessageText(InfoStoreData);
    SecTimer.SetEnabled(true);
    ReportProgress(1, 1);
    wait.DelayTime(9000, true);
    view_.MemoClear();
    FirstFileDone = true;
    LeaveMenuPath(true);
}

void TUpdateForm::LabMsp430() {
    menuStep_ = MenuStep::Running;
    view_.SetEnabled("OkBitBtn", false);
    const bool f54xx = static_cast<std::uint32_t>(DeviceRecord.ProzTyp) == ProcessorF54xx ||
                       (HeadByte == 'Q' && HeadAnswered);
    const std::string file = DeviceRecord.DefaultFile.size() > 4 ? DeviceRecord.DefaultFile : LabFile;
    DeviceRecord.RowIndex = RowIndex;
    DeviceRecord.SyncFirst = 0;
    DeviceRecord.PlainEntry = 0;
    DeviceRecord.Restore9600 = StartCommandIndex == 2 ? 1 : 0;
    if (!RunMsp430Loader(f54xx, file)) {
        LeaveMenuPath(false);
        PostStep(SignalStepFailed); // to the state machine: OK then repeats the method's retry step
        return;
    }
    menuPathDone_ = true;
    ShowMessageText(InfoStoreData);
    ReportProgress(1, 1);
    if (SelectedPort >= 0 && SelectedPort < MaxPorts && PortTable[SelectedPort] != nullptr)
        PortTable[SelectedPort]->ChangeV24Parameter(comport::B__4800, comport::S_2, comport::NoParity, true);
    // The new firmware reports its start meanwhile; a silent one is looked for all the same.
    wait.DelayTime(3000, true);
    LeaveMenuPath(true);
}

void TUpdateForm::FinishHeadPath() {
    // The head answered the search after its path as before: it runs the firmware it was given. It
    // knows no end command, so it only gets its line closed.
    SearchHalted = true;
    view_.SetVisible("WaitPanel", false);
    ShowMessageText(InfoDownloadDone);
    view_.SetEnabled("OkBitBtn", false);
    SecTimer.SetEnabled(false);
    ReportProgress(0, 0);
    ShowProgressText("", -1000);
    CloseSelectedPort();
    EndRun(ProgrammingSucceeded ? ExitSuccess : ExitStopped);
}

} // namespace update
