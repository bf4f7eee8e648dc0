// The form's side of the meter command protocol: what arrives on the ports and what goes out.
//
// Every open port notifies the form when bytes arrive; the form reads up to 250 bytes, lets the
// reply parser cut them into lines and head answers, and posts one event per reply for the state
// machine or the programmer back-end listening at the time. The first port whose instrument
// acknowledges becomes the selected port, and from then on the other ports are only heard in the
// debug log: a second instrument answering the same start command must not drive the update of
// the first. Commands go to the selected port, or to every open port while the search runs.
#include "update/UpdateMain.h"

#include "comport/V24Types.h"
#include "core/Timer.h"
#include "update/MeterCommands.h"

#include <array>

namespace update {

namespace {

constexpr std::uint32_t ReadChunk = 250; // bytes read per notification

} // namespace

int TUpdateForm::ComNumberOfPort(int portIndex) const {
    if (FixedPort)
        return FixedPortIndex + 1;
    if (portIndex < 0 || portIndex >= static_cast<int>(PortNumbers.size()))
        return 0;
    return PortNumbers[static_cast<std::size_t>(portIndex)];
}

int TUpdateForm::PortIndexOfCom(int comNumber) const {
    for (int i = 0; i < PortCount && i < MaxPorts; ++i) {
        if (PortTable[i] != nullptr && ComNumberOfPort(i) == comNumber)
            return i;
    }
    return -1;
}

void TUpdateForm::ReceiveFromPort(int comNumber) {
    int portIndex = PortIndexOfCom(comNumber);
    if (portIndex < 0)
        return;
    std::array<char, ReadChunk + 1> buffer{}; // Read stores a NUL behind the bytes
    int count = 0;
    try {
        count = PortTable[portIndex]->Read(buffer.data(), ReadChunk);
    } catch (const std::exception&) {
        return; // a failing read loses this notification's bytes, nothing more
    }
    if (count <= 0)
        return;
    ReceiveBytes(portIndex, std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    // The notification came once for bytes that may fill several reads; the rest gets a turn of
    // its own after the events already queued, so a flood never starves them nor is left behind.
    if (PortTable[portIndex] != nullptr && PortTable[portIndex]->BytesWaiting() > 0)
        PostSignal(Queue, SignalPortData, static_cast<std::uint32_t>(comNumber));
}

void TUpdateForm::ReceiveBytes(int portIndex, std::string_view bytes) {
    std::vector<ReplyEvent> events = ReplyParser.Feed(portIndex, bytes);
    std::vector<ReplyEvent> forStateMachine;
    for (const ReplyEvent& event : events) {
        if (event.Kind == ReplyKind::LineReceived) {
            LogLine(DebugLogLine(event.Text));
            continue;
        }
        if (event.Kind == ReplyKind::LineDropped) {
            LogLine(DebugLogLine("[" + event.Text + "]"));
            continue;
        }
        if (event.Kind == ReplyKind::HeadIdentification || event.Kind == ReplyKind::HeadByte)
            HeadAnswered = true;
        if (event.SelectsPort && SelectedPort < 0)
            SelectPort(portIndex);
        if (SelectedPort >= 0 && SelectedPort != portIndex)
            continue; // another instrument on another line: only the selected one is served
        forStateMachine.push_back(event);
    }
    if (!forStateMachine.empty())
        InstrumentHeard(); // a talking instrument is not a silent one: its deadline starts anew
    PostReplyEvents(Queue, forStateMachine);
}

void TUpdateForm::SelectPort(int portIndex) {
    SelectedPort = portIndex;
    SelectedCom = ComNumberOfPort(portIndex) - 1;
    view_.SetPanelText(1, "Com" + std::to_string(SelectedCom + 1));
}

void TUpdateForm::PortLineError(int comNumber) {
    LineErrorSeen = true;
    int portIndex = PortIndexOfCom(comNumber);
    if (portIndex >= 0) {
        std::array<char, ReadChunk + 1> discard{};
        try {
            PortTable[portIndex]->Read(discard.data(), ReadChunk);
        } catch (const std::exception&) {
        }
    }
    if (SearchSlot == 0)
        return;
    // Garbage on a line usually means a wrong bit rate: try the next one at once.
    TimerRestart(SearchSlot);
    wait.DelayTime(500, true);
    SearchStep(true);
}

bool TUpdateForm::SendToSelected(std::string_view bytes) {
    if (SelectedPort < 0 || SelectedPort >= MaxPorts || PortTable[SelectedPort] == nullptr)
        return false;
    try {
        return PortTable[SelectedPort]->Write(bytes.data(), static_cast<int>(bytes.size()), false) >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

void TUpdateForm::SendToAllPorts(std::string_view bytes) {
    if (bytes.empty())
        return;
    for (int i = 0; i < PortCount && i < MaxPorts; ++i) {
        if (PortTable[i] == nullptr || !PortTable[i]->IsOpen())
            continue;
        try {
            PortTable[i]->Write(bytes.data(), static_cast<int>(bytes.size()), false);
        } catch (const std::exception&) {
            // one broken line must not keep the others from being searched
        }
    }
}

void TUpdateForm::SendCommand(const std::string& command) {
    LogLine(command);
    SendToSelected(command);
}

} // namespace update
