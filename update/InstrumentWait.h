// Deadlines of the waits whose end only the instrument can bring.
//
// Between the steps of an update the form often has nothing to do but wait for the instrument: for
// the acknowledgement of a command, for the report of a firmware that restarts, for the next reply
// after the instrument asked for a pause. An instrument that stays silent must not keep the program
// waiting for ever (an unattended run has nobody to end it), so every such wait has a deadline.
//
// How a step uses it (the form's helper is TUpdateForm::AwaitInstrument):
//   - after sending a command whose answer the chain needs, call AwaitInstrument(TInstrumentWait::X);
//     a new wait replaces the one before, every reply of the selected instrument restarts the
//     deadline, and the end of the run, a new search or a back-end taking the line stops it;
//   - a new kind of wait gets a row in InstrumentWaitRules (deadline, what the user is told, whether
//     OK may repeat the step) and a line in the README's table of deadlines.
// When a deadline passes the form says what did not arrive, ends an unattended run with exit 1 when
// programming had started (the instrument may be half updated) or 2 before, and enables OK: it
// repeats the step where the row says so, otherwise it starts a new search.
#pragma once

#include <cstdint>
#include <string>

namespace update {

enum class TInstrumentWait {
    None,
    UpdateModeAck,  // "!" (or 920) to the update-mode command "A.1200"
    RestartReport,  // reply 30/31 of a freshly programmed firmware after its restart
    ClockAck,       // "!" to the clock command "A.1600#"
    BasicLoaderAck, // "!" to "A.2005", the switch to the Basic-Loader update
    DownloadAck,    // "!" to one unit of the download list ("A.12000#", "A.12010#", "A.12030")
    AirPressureAck, // "!" to a command of the air-pressure sequence
    AfterPause1131, // the next reply after the pause the instrument asked for with reply 1131
    HeadUpdateMode, // the answer of a measuring head the user switched into update mode (1132, Yes)
};

struct TInstrumentWaitRule {
    TInstrumentWait Wait;
    std::uint32_t DeadlineMs; // before the wait dividend
    const char* WhatGerman;   // what did not arrive, as the message names it
    const char* WhatEnglish;
    bool Repeatable; // OK repeats the failed step (the retry step of the programming method)
};

// The rule of a wait; None has a deadline of 0.
const TInstrumentWaitRule& InstrumentWaitRule(TInstrumentWait wait);

// No wait is shortened below this by the dividend: an instrument needs some time to answer at all.
constexpr std::uint32_t ShortestInstrumentDeadlineMs = 1000;
// No wait lasts longer than this, whatever an instrument asks for.
constexpr std::uint32_t LongestInstrumentDeadlineMs = 120000;

// The deadline of a wait shortened by the dividend (at least ShortestInstrumentDeadlineMs), with
// extraMs (a pause the instrument asked for, already shortened) on top, at most
// LongestInstrumentDeadlineMs.
std::uint32_t InstrumentDeadlineMs(TInstrumentWait wait, int dividend, std::uint32_t extraMs = 0);

// The message of a passed deadline in the form's language (0 German, 1 English).
std::string InstrumentSilentText(TInstrumentWait wait, std::uint32_t deadlineMs, bool programmingStarted,
                                 int language);

} // namespace update
