// Faults the simulated instrument injects on request, so tests can see how an update copes with a
// lost reply, a refused command, an instrument that falls silent or a line that is hung up.
// Command keys are the meter commands up to "#" ("A.1600") or loader command codes ("0x12").
#pragma once

#include <map>
#include <set>
#include <string>

namespace sim {

struct FaultPlan {
    std::set<int> dropReplies;         // 1-based numbers of replies that are not sent
    std::set<std::string> refuse;      // meter commands answered "?"
    std::set<std::string> silentAfter; // after answering one of these, nothing more is answered
    std::set<std::string> hangupAfter; // after answering one of these, the line is closed
    std::map<int, int> loaderNak;      // loader command code -> refusals left
    std::map<int, int> loaderCorrupt;  // loader command code -> damaged replies left
    std::map<int, int> loaderSilent;   // loader command code -> unanswered commands left
    std::map<int, int> loaderBadData;  // loader command code -> replies with damaged data left
    bool noBaudSync = false;           // the PIC32 loader never answers a baud probe
    std::map<int, int> badCrc;         // download data unit (from 1) -> failed checks left
    std::set<int> downloadAbort;       // download data units answered with a hard error
    std::map<int, int> xmodemBadCrc;   // XMODEM block (counted from 1) -> refusals left; < 0: always
    bool xmodemWrongChecksum = false;  // the image loader reports a checksum one off

    // Uses up one count of a loader fault; true when the fault applies to this command.
    static bool Take(std::map<int, int>& faults, int code);
    // "0x16:2" -> {0x16, 2}; "0x16" -> {0x16, 1}. False on malformed text.
    static bool ParseCodeCount(const std::string& text, int& code, int& count);
    // A loader command code as a command key: "0x16".
    static std::string LoaderKey(int code);
};

} // namespace sim
