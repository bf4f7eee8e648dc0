// The run of a back-end that programs an instrument through the instrument's own command set.
//
// The V24 download and the file download both talk to the instrument's application: every
// command is a text line, the instrument acknowledges it with a reply line ending in "!", asks
// for a unit again with a numbered reply, and switches its line to a faster rate on request.
// TCommandDialogue holds what both back-ends share: the run contract (listen on the form's queue,
// keep the line settings for their restore, a watchdog that ends a silent dialogue, pump until
// done, give the line back), the line switch, and the bound on repeated units.
//
// A line switch sends its command and then waits with the window alive before it changes the
// PC's own line, so the instrument's acknowledgement usually arrives during that wait. It is kept
// and acted on once the line has been switched: the step that follows runs exactly once and only
// at the new rate, and the switch itself never runs twice.
#pragma once

#include "core/Events.h"
#include "programmers/ProgrammerUnit.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace programmers {

class TCommandDialogue : public TProgrammerTyp {
public:
    ~TCommandDialogue() override;

    // The name a file is announced under: the name itself.
    virtual std::string DownloadName(const std::string& name);
    // Writes the text to the port and hands it to the form's log; always true.
    virtual bool SendCommand(std::string_view text);

    // A unit the instrument asks for again more often than this ends the run: a line that keeps
    // failing its check will not pass by being sent once more.
    static constexpr int MaxResends = 5;

protected:
    TCommandDialogue(std::int32_t kind, IProgrammerHost* form, int language, TDelay* delay,
                     TProgDeviceRecord* device, comport::TComPort* port, TEventQueue* queue);
    TCommandDialogue(std::int32_t kind, IProgrammerHost* form, int language, TDelay* delay,
                     TProgDeviceRecord* device, IProgrammerPort* port, TEventQueue* queue);

    // The acknowledgement "!" of the instrument: the next step.
    virtual void OnAcknowledge() = 0;
    // A numbered reply of the instrument; true when the back-end took it.
    virtual bool OnReply(std::int32_t code, std::string_view text) = 0;

    // Listens, starts the watchdog, runs start() (the first command), pumps until done, restores
    // the line when a switch is still in force. True exactly when no error occurred.
    bool RunDialogue(std::uint32_t watchdogMs, const std::function<void()>& start);
    // Sends the switch command, waits waitMs with the window alive, then apply() changes the PC's
    // line and names the next step; an acknowledgement that came during the wait runs it then.
    void SwitchLine(std::string_view command, std::int32_t waitMs, const std::function<void()>& apply);
    // The bytes as they are, unlogged (data units; the caller logs what may be shown).
    void WriteBytes(std::span<const std::uint8_t> bytes);
    void WriteBytes(std::string_view bytes);
    void RestartWatchdog();
    void RenewWatchdog(std::uint32_t intervalMs);
    void Fail();
    void Complete();
    bool Finished() const { return done_; }
    bool Failed() const { return error_; }
    // Before anything was sent: the reason in a box, and the run fails.
    void FailBeforeSending(const std::string& name, const std::string& reason);
    // A new unit went out: its resend count starts at 0.
    void UnitSent() { resends_ = 0; }
    // True while another resend of the current unit is allowed (and counts it).
    bool AllowResend();

    bool lineSwitched_ = false;
    int language_ = 0;

private:
    TEventRecord HandleEvent(TEventQueue& sender, TEventRecord event);
    void Acknowledged();

    TEventQueue* queue_ = nullptr;
    bool error_ = false;
    bool done_ = false;
    bool switching_ = false;
    bool ackHeld_ = false;
    std::int32_t timerSlot_ = 0;
    int resends_ = 0;
};

// True when the text of a reply reads as the number 2 (blanks around it allowed): the
// instrument's request to send the last unit again.
bool AsksForResend(std::string_view text);

} // namespace programmers
