// Deadlines of the waits on the instrument and the message when one passes (see InstrumentWait.h).
#include "update/InstrumentWait.h"

#include <algorithm>
#include <array>

namespace update {

namespace {

// Deadlines in ms before the dividend. A firmware that restarts may first copy itself or format
// its data memory: two minutes. A command the running firmware acknowledges needs seconds; half a
// minute leaves room for a slow USB adapter. The README lists the same table.
constexpr std::array<TInstrumentWaitRule, 9> Rules{{
    {TInstrumentWait::None, 0, "", "", false},
    {TInstrumentWait::UpdateModeAck, 30000, "die Bestätigung des Update-Modus",
     "the confirmation of the update mode", false},
    {TInstrumentWait::RestartReport, 120000, "die Meldung der neu gestarteten Firmware",
     "the report of the restarted firmware", true},
    {TInstrumentWait::ClockAck, 30000, "die Bestätigung der Uhrzeit", "the confirmation of the clock", false},
    {TInstrumentWait::BasicLoaderAck, 30000, "die Bestätigung des Basic-Loader-Updates",
     "the confirmation of the Basic-Loader update", false},
    {TInstrumentWait::DownloadAck, 30000, "die Bestätigung der Dateiübertragung",
     "the confirmation of the file transfer", false},
    {TInstrumentWait::AirPressureAck, 30000, "die Bestätigung des Luftdruckwerts",
     "the confirmation of the air-pressure value", false},
    {TInstrumentWait::AfterPause1131, 30000, "die nächste Antwort nach der erbetenen Pause",
     "the next reply after the pause it asked for", false},
    {TInstrumentWait::HeadUpdateMode, 60000, "die Antwort des Messkopfs im Update-Modus",
     "the answer of the measuring head in update mode", false},
}};

} // namespace

const TInstrumentWaitRule& InstrumentWaitRule(TInstrumentWait wait) {
    for (const TInstrumentWaitRule& rule : Rules) {
        if (rule.Wait == wait)
            return rule;
    }
    return Rules[0];
}

std::uint32_t InstrumentDeadlineMs(TInstrumentWait wait, int dividend, std::uint32_t extraMs) {
    std::uint32_t base =
        InstrumentWaitRule(wait).DeadlineMs / static_cast<std::uint32_t>(std::max(dividend, 1));
    std::uint64_t total = std::uint64_t{std::max(base, ShortestInstrumentDeadlineMs)} + extraMs;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, LongestInstrumentDeadlineMs));
}

std::string InstrumentSilentText(TInstrumentWait wait, std::uint32_t deadlineMs, bool programmingStarted,
                                 int language) {
    const TInstrumentWaitRule& rule = InstrumentWaitRule(wait);
    // Whole seconds, rounded up: a shortened deadline of 300 ms is not "0 s".
    std::string seconds = std::to_string((deadlineMs + 999) / 1000);
    if (language == 1) {
        std::string text = "No answer from the device: " + std::string(rule.WhatEnglish) +
                           " did not arrive within " + seconds + " s.\r\n";
        if (programmingStarted)
            text += "Programming had started: the device may be only partly updated.\r\n";
        return text;
    }
    std::string text = "Keine Antwort vom Gerät: " + std::string(rule.WhatGerman) +
                       " kam nicht innerhalb von " + seconds + " s.\r\n";
    if (programmingStarted)
        text +=
            "Die Programmierung hatte begonnen: das Gerät ist möglicherweise nur teilweise aktualisiert.\r\n";
    return text;
}

} // namespace update
