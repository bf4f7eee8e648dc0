// The update procedure: from the accepted device entry to the programmed instrument.
//
// Once the search has identified the instrument and the entry selection has accepted a firmware,
// the state machine posts the first step of the file's programming method. For TI-TXT files that
// step hands the instrument to one of the two MSP430 loader back-ends; afterwards the instrument
// restarts, reports, gets its clock set, and its "!" leads on to the decision about a second
// firmware (a sensor's, over the same loader). A failed step shows the abort text and arms OK to
// repeat that step without a new search. Steps whose programming method this build does not carry
// say so plainly and end the run as stopped, never as a success.
#include "programmers/TiTxt.h"
#include "update/CommandLine.h"
#include "update/StepPlan.h"
#include "update/UpdateMain.h"
#include "update/UpdateProcedureRules.h"

namespace update {

namespace {

constexpr std::uint32_t ProcessorF54xx = 0x5438;
constexpr int DurationTiTxt = 1;
constexpr int DurationSRecord = 0;

} // namespace

bool TUpdateForm::MainOlder() const {
    return IsOlder(DeviceRecord.DeviceVersion, DeviceRecord.FileVersion, Forced);
}

bool TUpdateForm::SecondOlder() const {
    return IsOlder(DeviceRecord.DeviceSecondVersion, DeviceRecord.FileSecondVersion, Forced);
}

std::string TUpdateForm::LoaderErrorText(std::int32_t code) const {
    return std::string(code == 0 ? InfoBootloaderMissing[Language] : InfoBootloaderError[Language]);
}

void TUpdateForm::ShowDuration(int argument) {
    TDurationInputs inputs;
    inputs.Argument = argument;
    inputs.Older = MainOlder();
    inputs.SecondOlder = SecondOlder();
    inputs.AdditionalFileLength = DeviceRecord.AdditionalFile.size();
    inputs.DeviceSecondVersion = DeviceRecord.DeviceSecondVersion;
    view_.MemoClear();
    view_.MemoAdd(WithNumber(InfoDownloadTime[Language], DownloadMinutes(inputs)));
}

void TUpdateForm::UpdatePhase(int phase) {
    switch (phase) {
    case 2:
        if (DeviceRecord.AdditionalFile.size() < 4) {
            SearchPhase = 4;
            PostStep(SignalExternalLoaderMain);
            return;
        }
        AdditionalFile();
        return;
    case 3:
        PostStep(SignalMainFirmwareMethod0);
        return;
    case 4:
        PostStep(SignalExternalLoaderMain);
        return;
    case 5:
    case 7:
        PostStep(SignalSecondFirmware);
        return;
    case 6:
        PostStep(SignalStartTerminal);
        return;
    default:
        return; // later acknowledgements (the end command's) need nothing more
    }
}

void TUpdateForm::PostStep(std::int32_t step) {
    steps_.Expect(step);
    PostSignal(Queue, step);
}

bool TUpdateForm::TakeStep(const TEventRecord& event) {
    if (steps_.Take(event.Code))
        return true;
    // A step nobody posted from the state that leads to it: a repeated reply or a leftover.
    LogLine("[step " + std::to_string(event.Code) + " not expected now: ignored]\r\n");
    return false;
}

bool TUpdateForm::IgnoredWhileBackEndRuns(const TEventRecord& event) {
    // The back-end sees the line's events first and takes its own; what reaches the form while it
    // runs was queued before it started or is a reply the back-end did not ask for. Neither may
    // start a step: a second session on the same line would program the instrument twice.
    if (!BackEndOwnsLine || event.Code == SignalPortData)
        return false;
    if (event.Code >= SignalStepFailed && event.Code <= SignalMainFirmwareMethod4)
        steps_.Take(event.Code);
    LogLine("[" + std::to_string(event.Code) + " while the loader owns the line: ignored]\r\n");
    return true;
}

bool TUpdateForm::UpdateStep(const TEventRecord& event) {
    switch (event.Code) {
    case SignalStepFailed:
    case SignalSensorFailed:
        ProgrammingFailed(event.Code);
        return true;
    case SignalMainFirmwareMethod0:
        MainFirmwareMethod0();
        return true;
    case SignalExternalLoaderDone:
        ExternalLoaderDone();
        return true;
    case SignalMainFirmwareMethod1:
        MainFirmwareMethod1();
        return true;
    case SignalRepeatMsp430:
        RepeatMsp430();
        return true;
    case SignalSecondFirmware:
        SecondFirmware();
        return true;
    case SignalMainFirmwareMethod2:
        MainFirmwareMethod2();
        return true;
    case SignalMainFirmwareMethod4:
        MainFirmwareMethod4();
        return true;
    case SignalExternalLoaderMain:
        ExternalLoaderMain();
        return true;
    case SignalMainFirmwareMethod3:
        MainFirmwareMethod3();
        return true;
    case SignalStartTerminal:
        StartTerminal();
        return true;
    case SignalExternalLoaderDefault:
    case SignalLabMsp430:
        return true; // only a running menu path expects these (MenuPathHandler)
    default:
        return false;
    }
}

void TUpdateForm::StopBeforeProgramming(const std::function<void()>& tellWhy) {
    SecTimer.SetEnabled(false);
    ReportProgress(0, 0);
    tellWhy();
    view_.SetEnabled("OkBitBtn", true);
    EndRun(ExitStopped);
}

void TUpdateForm::StepNotAvailable(std::int32_t step) {
    StopBeforeProgramming([&] {
        ShowMessageText("Diese Programmiermethode ist in dieser Version noch nicht verfügbar (Schritt " +
                            std::to_string(step) + ").\r\nDas Gerät wurde nicht programmiert.\r\n",
                        "This programming method is not yet available in this version (step " +
                            std::to_string(step) + ").\r\nThe device has not been programmed.\r\n");
    });
}

bool TUpdateForm::StartFirstStep() {
    TStepPlanInputs plan;
    plan.ProgMethod = ProgMethod;
    plan.MainOlder = MainOlder();
    plan.SecondRoute = ChooseSecondFirmwareRoute(SecondFirmwareInputs());
    if (std::optional<std::int32_t> missing = FirstMissingStep(plan)) {
        StepNotAvailable(*missing);
        return false;
    }
    if (!Msp430FilesSound(plan))
        return false;
    PostStep(FirstStepFor(ProgMethod));
    return true;
}

bool TUpdateForm::Msp430FilesSound(const TStepPlanInputs& plan) {
    struct File {
        std::string Name;
        bool F54xx;
    };
    std::vector<File> files;
    if (plan.ProgMethod == 1 && plan.MainOlder)
        files.push_back({DeviceRecord.MainProgramFile,
                         static_cast<std::uint32_t>(DeviceRecord.ProzTyp) == ProcessorF54xx});
    if (plan.SecondRoute == TSecondFirmwareRoute::SensorLoader)
        files.push_back({DeviceRecord.SecondProgramFile, false});
    for (const File& file : files) {
        std::string text;
        std::string reason;
        if (programmers::ReadFirmwareFile(directory_, file.Name, text, programmers::kImageTextLimit, reason))
            reason = programmers::CheckMsp430Image(text, file.F54xx);
        if (reason.empty())
            continue;
        StopBeforeProgramming([&] {
            ErrorBox(Lang("Die Firmware-Datei " + file.Name + " kann nicht programmiert werden: " + reason,
                          "The firmware file " + file.Name + " cannot be programmed: " + reason));
            view_.MemoAdd(
                Lang("Das Gerät wurde nicht programmiert.\r\n", "The device has not been programmed.\r\n"));
        });
        return false;
    }
    return true;
}

void TUpdateForm::StartProcedure() {
    // A new run: nothing of an earlier one counts any more. The search the user starts with OK
    // calls this, and so does 10023 unless it follows the additional file: that file's success
    // (FirstFileDone) must outlive the steps after it, so that OK after a later failure repeats
    // the external loader.
    ProgrammingSucceeded = false;
    ProgrammingStarted = false;
    RetryOffered = false;
    FirstFileDone = false;
    BasicLoaderSeen = false;
    RemoveListener(Queue, MakeCallback(this, &TUpdateForm::RetryHandler));
}

void TUpdateForm::MainFirmwareMethod0() {
    // Phase 3 comes back here after the additional file: the run goes on, and what it did so far
    // (the file programmed, a retry that starts at the main firmware) still counts.
    const bool afterAdditionalFile = FirstFileDone && SearchPhase == 4;
    if (!afterAdditionalFile)
        StartProcedure();
    SecTimer.SetEnabled(false);
    ReportProgress(0, 0);
    ShowDuration(DurationSRecord);
    if (MainOlder()) {
        // The instrument answers "!" and phase 2 takes the files to it.
        SendCommand(UpdateCommand);
        AwaitInstrument(TInstrumentWait::UpdateModeAck);
        return;
    }
    SearchPhase = 6;
    PostStep(SignalSecondFirmware);
}

void TUpdateForm::ExternalLoaderDone() {
    // Only S-record instruments started with "A.1111" need the clock from here; the others report
    // with reply 30 after their restart and get it then.
    if (ProgMethod != 0 || StartCommandIndex != 0)
        return;
    ShowMessageText(InfoStoreData);
    wait.DelayTime(12000, false);
    SetInstrumentClock(false);
    AwaitInstrument(TInstrumentWait::ClockAck);
}

bool TUpdateForm::RunMsp430Loader(bool f54xx, const std::string& fileName) {
    return RunProgrammer(1, f54xx ? ProcessorF54xx : 0, fileName).value_or(false);
}

void TUpdateForm::MainFirmwareMethod1() {
    SearchPhase = 7;
    ShowDuration(DurationTiTxt);
    if (!MainOlder()) {
        PostStep(SignalSecondFirmware);
        return;
    }
    DeviceRecord.RowIndex = RowIndex;
    DeviceRecord.SyncFirst = 1;
    DeviceRecord.PlainEntry = static_cast<std::uint8_t>(DigitalSensorFlag);
    DeviceRecord.Restore9600 = StartCommandIndex == 2 ? 1 : 0;
    // The instrument restarts into the new firmware and reports with reply 30: the clock follows.
    if (!RunMsp430Loader(static_cast<std::uint32_t>(DeviceRecord.ProzTyp) == ProcessorF54xx,
                         DeviceRecord.MainProgramFile)) {
        PostStep(SignalStepFailed);
        return;
    }
    AwaitInstrument(TInstrumentWait::RestartReport);
}

void TUpdateForm::RepeatMsp430() {
    view_.SetEnabled("OkBitBtn", false);
    DeviceRecord.AlreadyInLoader = 1;
    SearchPhase = 7;
    ShowDuration(DurationTiTxt);
    DeviceRecord.RowIndex = RowIndex;
    DeviceRecord.SyncFirst = 1;
    DeviceRecord.PlainEntry = 0;
    DeviceRecord.Restore9600 = StartCommandIndex == 2 ? 1 : 0;
    // The instrument is still in the loader the first attempt started, so the repeat must speak
    // that loader's protocol: an F54xx loader does not understand the older loader's frames.
    if (!RunMsp430Loader(static_cast<std::uint32_t>(DeviceRecord.ProzTyp) == ProcessorF54xx,
                         DeviceRecord.MainProgramFile)) {
        PostStep(SignalStepFailed);
        return;
    }
    ShowMessageText(InfoStoreData);
    SecTimer.SetEnabled(true);
    ReportProgress(1, 1);
    AwaitInstrument(TInstrumentWait::RestartReport);
}

TSecondFirmwareInputs TUpdateForm::SecondFirmwareInputs() const {
    TSecondFirmwareInputs inputs;
    inputs.DeviceSecondVersion = DeviceRecord.DeviceSecondVersion;
    inputs.FileSecondVersion = DeviceRecord.FileSecondVersion;
    inputs.Forced = Forced;
    inputs.RS232Only = RS232Only;
    inputs.HeadAnswered = HeadAnswered;
    inputs.VersionInvalid = VersionInvalid;
    inputs.SecondFileLength = DeviceRecord.SecondProgramFile.size();
    return inputs;
}

void TUpdateForm::SecondFirmware() {
    StopAwaitingInstrument(); // the answer that led here has come; the route arms its own wait
    switch (ChooseSecondFirmwareRoute(SecondFirmwareInputs())) {
    case TSecondFirmwareRoute::BasicLoader:
        if (!TerminalImageSound()) {
            PostStep(SignalSensorFailed);
            return;
        }
        view_.SetPanelText(2, "19200");
        view_.SetPanelText(3, "Version " + DeviceRecord.FileSecondVersionText);
        wait.DelayTime(2000, true);
        // The next "!" reaches phase 6, which starts the Basic-Loader terminal.
        SendCommand("A.2005\r\n");
        AwaitInstrument(TInstrumentWait::BasicLoaderAck);
        return;
    case TSecondFirmwareRoute::None:
        if (DeviceRecord.DownloadList.empty()) {
            FinishUpdate(false);
        } else {
            StartDownloadList();
            SearchPhase = 8;
        }
        return;
    case TSecondFirmwareRoute::SensorLoader:
        break;
    }

    if (int seconds = SensorStartWaitSeconds(DeviceRecord.PcbNumber, MainOlder()); seconds > 0) {
        // The meter's new firmware needs this long before it can hand the line to the sensor.
        ReportProgress(0, 0);
        ReportProgress(2, 100);
        SecTimer.SetEnabled(true);
        wait.DelayTime(seconds * 1000, true);
        SecTimer.SetEnabled(false);
        ReportProgress(0, 0);
    }
    DeviceRecord.AlreadyInLoader = 0;
    DeviceRecord.AlternativeImage = DeviceRecord.DeviceSecondVersion == 0 && !HeadAnswered ? 1 : 0;
    wait.DelayTime(3000, true);
    DeviceRecord.RowIndex = 1;
    DeviceRecord.SyncFirst = 1;
    DeviceRecord.PlainEntry = BasicLoaderSeen || DeviceRecord.AlternativeImage == 0 ? 1 : 0;
    DeviceRecord.Restore9600 = StartCommandIndex == 2 ? 1 : 0;
    if (!RunMsp430Loader(false, DeviceRecord.SecondProgramFile)) {
        PostStep(SignalSensorFailed);
        return;
    }
    // The sensor restarts and the meter reports with reply 31.
    AwaitInstrument(TInstrumentWait::RestartReport);
}

void TUpdateForm::ProgrammingFailed(std::int32_t code) {
    view_.MemoAdd(SubstitutePlaceholders(Lang(Texts.AbbruchtextD, Texts.AbbruchtextE)));
    view_.SetEnabled("OkBitBtn", true);
    RetryOffered = code == SignalStepFailed;
    if (RetryOffered)
        AddListener(Queue, MakeCallback(this, &TUpdateForm::RetryHandler));
    EndRun(ExitProgrammingFailed);
}

TEventRecord TUpdateForm::RetryHandler(TEventQueue&, TEventRecord event) {
    if (event.Kind != evCommand || event.Code != CommandStartSearch)
        return event;
    RemoveListener(Queue, MakeCallback(this, &TUpdateForm::RetryHandler));
    RetryOffered = false;
    okPressed_ = false;   // this OK repeats a step of the run, it starts none
    SearchHalted = false; // a deadline that passed halted the chain; the repeat resumes it
    Busy = true;
    if (FirstFileDone) {
        PostStep(SignalExternalLoaderMain);
    } else {
        SearchPhase = 2;
        PostStep(RetryStepFor(ProgMethod));
    }
    view_.SetEnabled("OkBitBtn", false);
    view_.MemoClear();
    SecTimer.SetEnabled(false);
    ReportProgress(0, 0);
    return ClearEvent();
}

} // namespace update
