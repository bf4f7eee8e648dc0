// The device search: finds the instrument on one of the open ports, identifies it and hands over.
//
// OK starts a search. At every baud rate of `BaudList` the form wakes all lines, sends the start
// command and waits for an acknowledgement "!"; the first port that answers becomes the selected
// port and is asked for its PCB number, device number, software version and serial number. When no
// rate brings an answer, the lines are set up for the instruments' bootstrap loaders and probed
// twice. Then the entry selection decides, and the update procedure takes over. A failed search is
// repeated once before the program gives up; measuring heads, which answer with a frame or a
// single byte instead of a line, end up in their own programming paths.
#include "update/UpdateMain.h"

#include "core/Timer.h"
#include "programmers/Luftdruckabgleich.h"
#include "update/CommandLine.h"
#include "update/EntrySelection.h"
#include "update/FirmwareFiles.h"
#include "update/MeterCommands.h"
#include "update/UpdateProcedureRules.h"

#include <algorithm>
#include <cstdlib>

namespace update {

namespace {

constexpr std::uint32_t SearchTimerMs = 6000;
// Below this the search timer would not leave an instrument time to answer, whatever the dividend.
constexpr std::uint32_t ShortestSearchTimerMs = 250;
// A wait the instrument asks for with reply 1131 is bounded: a damaged number must not freeze the
// program.
constexpr std::int32_t LongestRequestedWaitMs = 60000;
constexpr int RepliesMissedBeforeTransmitError = 3;

// The question of a measuring head that is not in update mode (the same in both languages).
constexpr const char* HeadNotInUpdateMode =
    "kein Borrit erkannt!!\rim Borrit unter Service->Update-Mode aktivieren.";

bool IsOneOf(std::int32_t code, std::initializer_list<std::int32_t> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

std::uint32_t TUpdateForm::SearchTimeoutMs() const {
    return std::max(SearchTimerMs / static_cast<std::uint32_t>(wait.Dividend()), ShortestSearchTimerMs);
}

int TUpdateForm::StartCommandAtStart() {
    // The start command changes with the chosen entry; every new search starts from the one that
    // ProgDevice.ini gave. Nothing changes it before the first search or selection, so the first
    // call sees the value as read.
    if (!startCommandAtStart_)
        startCommandAtStart_ = StartCommandIndex;
    return *startCommandAtStart_;
}

void TUpdateForm::StartSearch() {
    StartCommandIndex = StartCommandAtStart();
    if (FixedPort)
        PortCount = 1;
    SearchPhase = StartCommandIndex == 1 ? 1 : 0; // "A.1000" as start command: its "!" is phase 0
    UpdateCommand = DefaultUpdateCommand;
    HeadAnswered = false;
    HeadByte = 0;
    SearchHalted = false;
    LineErrorSeen = false;
    RS232Only = false;
    VersionInvalid = false;
    DeviceVersionUnreadable = false;
    DeviceRecord.Clear();
    ReplyTimeoutCount = 0;
    answeredThisSearch_ = false;
    StopAwaitingInstrument(); // the search timer watches the search
    steps_.Clear();           // nothing posted before this search may run in it
    identAwaited_ = -1;
    // A search the user started with OK begins a new run; one that a step started itself (the
    // measuring-head path after its first file) goes on with what that run has done.
    if (okPressed_)
        StartProcedure();
    okPressed_ = false;
    // Every search serves the first line that answers it: the instrument of an earlier search may
    // have fallen silent, and only the selected line's replies reach the state machine.
    SelectedPort = -1;
    if (ProbeState != 0)
        RestoreSearchLineSettings();
    Busy = true;

    view_.SetEnabled("OkBitBtn", false);
    SecTimer.SetEnabled(false);
    ReportProgress(0, 0);
    if (SearchSlot != 0)
        SearchSlot = TimerStop(SearchSlot);
    SearchSlot = TimerStart(SearchTimeoutMs());
    view_.SetVisible("WaitPanel", true);

    IdentStep = 0;
    AirPressureIndex = -1;
    BaudPos = -1;
    SearchStep(true);
}

void TUpdateForm::RestoreSearchLineSettings() {
    // The loader step left even parity and one stop bit on the lines; the applications talk
    // 8 data bits, no parity, 2 stop bits.
    for (int i = 0; i < PortCount && i < MaxPorts; ++i) {
        if (PortTable[i] != nullptr && PortTable[i]->IsOpen())
            PortTable[i]->ChangeV24Parameter(comport::B__4800, comport::S_2, comport::NoParity, true);
    }
}

void TUpdateForm::SearchStep(bool advance) {
    if (advance)
        ++BaudPos;
    const int count = static_cast<int>(BaudList.size());
    if (BaudPos > count) {
        SearchFailed();
        return;
    }
    ReplyParser.Clear();
    if (BaudPos < count) {
        int baud = BaudList[static_cast<std::size_t>(BaudPos)];
        view_.SetPanelText(2, BaudName(baud));
        for (int i = 0; i < PortCount && i < MaxPorts; ++i) {
            if (PortTable[i] != nullptr && PortTable[i]->IsOpen())
                PortTable[i]->ChangeBaudrate(static_cast<comport::BaudTag>(baud));
        }
        wait.DelayTime(500, false);
        SendToAllPorts(WakeUpCommand());
        wait.DelayTime(500, true);
        std::string start = StartCommand(StartCommandIndex);
        SendToAllPorts(start);
        LogLine(start);
        return;
    }
    BootloaderStep();
}

void TUpdateForm::BootloaderStep() {
    // No application answered at any rate: the instrument may be running only its loader.
    comport::V24ParameterTag line{};
    if (PortTable[0] != nullptr)
        line = *PortTable[0]->GetV24Parameter();
    line.StopBits = comport::S_1;
    if (ProgMethod == 1) {
        line.Paritaet = comport::Even;
        line.Baudrate = comport::B__9600;
    } else {
        line.Baudrate = comport::B_38400;
    }
    for (int i = 0; i < PortCount && i < MaxPorts; ++i) {
        if (PortTable[i] == nullptr || !PortTable[i]->IsOpen())
            continue;
        PortTable[i]->InitParameter(&line, false);
        PortTable[i]->ChangeBaudrate(line.Baudrate);
    }
    view_.SetPanelText(2, "BL-Baud");
    wait.DelayTime(200, false);
    SearchSlot = TimerStop(SearchSlot);
    if (ProgMethod == 1 && !HintShown)
        ShowBootloaderHint();
    SearchSlot = TimerStart(SearchTimeoutMs());
    std::vector<std::uint8_t> probe = BootloaderProbe(ProgMethod);
    SendToAllPorts(std::string_view(reinterpret_cast<const char*>(probe.data()), probe.size()));
    ProbeState = 3;
}

void TUpdateForm::ShowBootloaderHint() {
    // The second line of the abort text tells the user how to start the instrument's loader.
    std::string text = SubstitutePlaceholders(Lang(Texts.AbbruchtextD, Texts.AbbruchtextE));
    std::size_t first = text.find("\r\n");
    std::size_t second = first == std::string::npos ? first : text.find("\r\n", first + 2);
    if (second == std::string::npos)
        return;
    std::string hint =
        text.substr(first + 2, second + 2 - (first + 2)) + std::string(InfoConfirmOk[Language]);
    view_.MessageBox(hint, std::string(InfoCaptionInfo[Language]), MsgIcon::Information, MsgButtons::Ok);
    HintShown = true;
}

void TUpdateForm::SearchTimerExpired() {
    if (answeredThisSearch_ && ++ReplyTimeoutCount >= RepliesMissedBeforeTransmitError) {
        TransmitError();
        return;
    }
    if (ProbeState == 3) {
        std::vector<std::uint8_t> probe = BootloaderProbe(ProgMethod + 3);
        SendToAllPorts(std::string_view(reinterpret_cast<const char*>(probe.data()), probe.size()));
        ProbeState = 4;
        return;
    }
    // After a line error only the next line error moves the scan on; a time-out repeats the rate.
    SearchStep(!LineErrorSeen);
}

void TUpdateForm::EndSearch() {
    SearchSlot = TimerStop(SearchSlot);
    IdentStep = 0;
    ReplyTimeoutCount = 0;
    view_.SetEnabled("TGTarnProgramming", true);
    view_.SetVisible("WaitPanel", false);
}

void TUpdateForm::EndRun(int outcome) {
    StopAwaitingInstrument();
    RunOutcome = outcome;
    Busy = false;
}

void TUpdateForm::TransmitError() {
    // The instrument answered and then fell silent three times: the line, not the search, failed.
    EndSearch();
    MsgResult answer =
        view_.MessageBox(SubstitutePlaceholders(std::string(InfoTransmitSearch[Language])),
                         std::string(InfoCaptionError[Language]), MsgIcon::Error, MsgButtons::YesNo);
    ClearDeviceFields();
    if (answer == MsgResult::Yes) {
        FailCount = 0;
        PostCommand(Queue, CommandStartSearch);
        return;
    }
    EndRun(ExitStopped);
    Beenden();
}

void TUpdateForm::SearchFailed() {
    EndSearch();
    HintShown = false;
    std::string caption(InfoCaptionError[Language]);
    if (FailCount == 0) {
        view_.MessageBox(SubstitutePlaceholders(std::string(InfoNoDevice[Language])) + PortProblemsText(),
                         caption, MsgIcon::Error, MsgButtons::Ok);
        PostCommand(Queue, CommandStartSearch);
        FailCount = 1;
        ClearDeviceFields();
        return;
    }
    view_.MessageBox(SubstitutePlaceholders(std::string(InfoNoName[Language])), caption, MsgIcon::Error,
                     MsgButtons::Ok);
    ClearDeviceFields();
    EndRun(ExitStopped);
    Beenden();
}

bool TUpdateForm::HandleSignal(const TEventRecord& event) {
    const std::int32_t code = event.Code;
    if (IgnoredWhileBackEndRuns(event))
        return true;
    const char* text = EventText(Queue, event);
    const std::string argument = text != nullptr ? text : "";
    if (code == SignalPortData) {
        ReceiveFromPort(static_cast<int>(event.Data));
    } else if (code == SignalReplyAcknowledged) {
        Acknowledged();
    } else if (IsOneOf(code, {23, 203, 2013})) {
        PcbNumberReply(code, argument);
    } else if (IsOneOf(code, {20, 200, 2010})) {
        DeviceNumberReply(code, argument);
    } else if (code == 2011 && ProgMethod == 2) {
        // A Basic-Loader instrument reports its loader version under this code.
        DeviceRecord.DeviceLoaderVersion = VersionNumber(argument);
    } else if (IsOneOf(code, {21, 201, 2011})) {
        VersionReply(code, argument);
    } else if (IsOneOf(code, {25, 205})) {
        SerialNumberReply(code, argument);
    } else if (code == 208) {
        DeviceRecord.Reply208 = argument.empty() ? '\0' : argument[0];
        SendCommand("A.1220\r\n");
    } else if (code == 262) {
        RS232Only = true;
    } else if (code == 920) {
        Reply920();
    } else if (code == 1131) {
        SearchSlot = TimerStop(SearchSlot);
        wait.DelayTime(std::clamp(std::atoi(argument.c_str()), 0, LongestRequestedWaitMs), false);
        // The search timer stays stopped: from here only the deadline ends a silence.
        AwaitInstrument(TInstrumentWait::AfterPause1131);
    } else if (code == 1132) {
        HeadNotInUpdateModeReply();
    } else if (code == 30 && StartCommandIndex != 2) {
        ShowMessageText(InfoStoreData);
        wait.DelayTime(1000, false);
        SetInstrumentClock(false);
        AwaitInstrument(TInstrumentWait::ClockAck);
    } else if (code == 30 || code == 31) {
        SearchPhase = 8;
        FinishUpdate(false);
    } else if (code == SignalHeadIdentification) {
        HeadIdentificationReply(argument);
    } else if (code == SignalHeadByte) {
        HeadByteReply(static_cast<std::uint8_t>(event.Data));
    } else if (code >= SignalStepFailed && code <= SignalMainFirmwareMethod4) {
        return TakeStep(event) && UpdateStep(event);
    } else {
        return false;
    }
    return true;
}

void TUpdateForm::Acknowledged() {
    answeredThisSearch_ = true;
    if (labPreparationAwaited_) {
        labPreparationAwaited_ = false;
        return;
    }
    const int phase = SearchPhase;
    if (phase == 0) {
        SendCommand(MeterCommand(1000));
        TimerRestart(SearchSlot);
    } else if (phase == 1) {
        SendIdentification(IdentStep);
        TimerRestart(SearchSlot);
        IdentStep = 1;
    } else if (!SearchHalted) {
        UpdatePhase(phase);
    }
    // UpdatePhase may have set the phase itself; the count goes on from the value it left.
    SearchPhase += 1;
}

void TUpdateForm::SendIdentification(int index) {
    SendCommand(IdentificationCommand(index));
    identAwaited_ = index;
}

bool TUpdateForm::IdentificationAwaited(int index, std::int32_t code) {
    if (identAwaited_ == index)
        return true;
    // A reply repeated on the line, or one nobody asked for: it must not move the identification
    // on, nor select an entry and start the update a second time.
    LogLine("[reply " + std::to_string(code) + " not expected now: ignored]\r\n");
    return false;
}

void TUpdateForm::IdentificationReplied() {
    TimerRestart(SearchSlot);
    ReplyTimeoutCount = 0;
}

void TUpdateForm::PcbNumberReply(std::int32_t code, const std::string& argument) {
    if (!IdentificationAwaited(0, code))
        return;
    IdentificationReplied();
    DeviceRecord.PcbNumber = TruncateToField(argument, PcbNumberSize);
    SendIdentification(IdentStep);
    IdentStep = 2;
}

void TUpdateForm::DeviceNumberReply(std::int32_t code, const std::string& argument) {
    if (!IdentificationAwaited(1, code))
        return;
    IdentificationReplied();
    DeviceRecord.DeviceNumber = TruncateToField(argument, DeviceNumberSize);
    if (NoVersionTest && IdentStep == 2) {
        // Without the version query the device version stays 0: every file counts as newer.
        DeviceRecord.SoftwareVersion = "1.00";
        IdentStep = 3;
    }
    SendIdentification(IdentStep);
    IdentStep = 3;
}

void TUpdateForm::VersionReply(std::int32_t code, const std::string& argument) {
    if (!IdentificationAwaited(2, code))
        return;
    IdentificationReplied();
    DeviceRecord.SoftwareVersion = TruncateToField(argument, SoftwareVersionSize);
    VersionInvalid = argument.find("X.XX") != std::string::npos;
    DeviceVersionUnreadable =
        !VersionInvalid && argument.find("Y.YY") == std::string::npos && !IsReadableVersion(argument);
    DeviceRecord.DeviceVersion = VersionNumber(argument);
    if (std::size_t comma = argument.find(','); comma != std::string::npos)
        DeviceRecord.DeviceSecondVersion = VersionNumber(std::string_view(argument).substr(comma + 1));
    if (DeviceRecord.DeviceVersion > 63 || argument.find("Y.YY") != std::string::npos) {
        SendIdentification(IdentStep);
    } else {
        // Firmware this old has no serial number query.
        identAwaited_ = 3;
        PostSignalText(Queue, 205, " ");
    }
    IdentStep = 4;
}

void TUpdateForm::SerialNumberReply(std::int32_t code, const std::string& argument) {
    if (!IdentificationAwaited(3, code))
        return;
    identAwaited_ = -1;
    DeviceRecord.SerialNumber = TruncateToField(argument, SerialNumberSize);
    AirPressureIndex =
        PressureIndex(DeviceRecord.DeviceNumber, DeviceRecord.SerialNumber, DeviceRecord.DeviceVersion);
    SearchSlot = TimerStop(SearchSlot);
    ReplyTimeoutCount = 0;
    StopAwaitingInstrument(); // identified: the entry selection may ask the user
    for (int i = 0; i < PortCount && i < MaxPorts; ++i) {
        if (i != SelectedPort && PortTable[i] != nullptr)
            PortTable[i]->Close();
    }
    if (SelectEntry() && StartFirstStep())
        return;
    StartCommandIndex = StartCommandAtStart();
    wait.DelayTime(1000, false);
    ClearDeviceFields();
    HaltSearch();
    std::string end = EndCommand(ProgMethod);
    SendCommand(end);
    IdentStep = 0;
}

void TUpdateForm::HaltSearch() {
    SearchHalted = true;
    view_.SetVisible("WaitPanel", false);
    view_.SetEnabled("OkBitBtn", true);
    EndRun(ExitStopped);
}

void TUpdateForm::Reply920() {
    if (DeviceRecord.DeviceNumber.find("20363") != std::string::npos && DeviceRecord.DeviceVersion < 1050) {
        SendCommand("A.1500\r\n");
        return;
    }
    SearchPhase += 1;
    PostStep(SignalMainFirmwareMethod0);
    FailCount = 0;
}

void TUpdateForm::HeadNotInUpdateModeReply() {
    SearchSlot = TimerStop(SearchSlot);
    view_.SetVisible("WaitPanel", false);
    SearchHalted = true;
    view_.SetEnabled("OkBitBtn", true);
    MsgResult answer =
        view_.MessageBox(SubstitutePlaceholders(HeadNotInUpdateMode), std::string(InfoCaptionInfo[Language]),
                         MsgIcon::Question, MsgButtons::YesNo);
    if (answer != MsgResult::Yes) {
        EndRun(ExitStopped);
        return;
    }
    // The user switched the head into update mode: ask again, without the search timer.
    std::string start = StartCommand(StartCommandIndex);
    SendToAllPorts(start);
    LogLine(start);
    SearchPhase = 0;
    SearchHalted = false;
    view_.SetVisible("WaitPanel", true);
    view_.SetEnabled("OkBitBtn", false);
    IdentStep = 0;
    AwaitInstrument(TInstrumentWait::HeadUpdateMode);
}

} // namespace update
