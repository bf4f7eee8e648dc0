// instrument-sim: plays one measuring instrument (its application and, if it has one, its bootstrap
// loader) on a pseudo-terminal linked as "comN" in a port directory, for the tests, the benchmarks
// and the demo.
#include "sim/FaultPlan.h"
#include "sim/Profile.h"
#include "sim/Simulator.h"
#include "sim/Transcript.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Printed by --help, followed by sim::ProfileHelpText(). It is only text: ParseArguments below
// decides what is accepted, so any option added or changed there must be described here by hand.
const char* const kUsage = R"(Usage: instrument-sim --port-dir DIR --com N [options]

Plays one instrument on a pseudo-terminal linked as DIR/comN. Prints "ready" on stdout once the link
exists; ends on SIGTERM or SIGINT, writing the transcript, the flash dump and the received files.

Options:
  --port-dir DIR        directory that receives the link comN (required)
  --com N               COM number, 1 to 256 (required)
  --profile FILE.json   identity and behaviour (see below; example in sim/profiles/)
  --mute                a line with nobody at the other end: nothing is answered, all is logged
  --transcript FILE     write the transcript (format below)
  --flash-dump FILE     on exit, write the flash as TI-TXT: every flash byte that is not 0xFF, in
                        "@ADDR" blocks of 16 bytes a line, ending in "q"; unlisted addresses hold 0xFF
  --download-dir DIR    on exit, write the files received (download list, download personalities) into DIR (only
                        the last component of each name the program sent is used)
  --pace                bytes take their line time in both directions (10 bits a byte for the
                        application's 8N1, 11 for the loaders' 8E1)
  --pcb TEXT, --device TEXT, --version TEXT, --serial TEXT
                        identification, overriding the profile ("a,b" for two versions)
  --baud N              rate the application listens at, overriding the profile
  --loader none|rom|54xx|pic32|basic|ble113|xmodem  the instrument's bootstrap loader (or a
                        BLE113 module), overriding the profile
  --download none|v24|file  the instrument's download personality, overriding the profile
  --help                this text

Fault injection (each option may be repeated):
  --drop-reply N        the Nth reply (counted from 1 over the whole run) is not sent
  --refuse CMD          answer "?" to the command CMD (the command up to "#", e.g. A.1600)
  --silent-after CMD    answer CMD, then answer nothing more
  --hangup-after CMD    answer CMD, then close the line (the program sees a hang-up)
                        CMD may also be a loader command code such as 0x1A
  --loader-nak CODE[:N]      refuse the loader command CODE (e.g. 0x16) N times (default 1)
  --loader-corrupt CODE[:N]  damage the checksum of the reply to CODE N times; a command answered
                             by a single acknowledge byte gets a damaged byte instead
  --loader-silent CODE[:N]   leave the loader command CODE unanswered N times
  --loader-wrong-data CODE[:N]  PIC32 loader: damage the data of the reply to CODE (0x01, the
                             read-back) N times, with a checksum that holds
  --no-baud-sync             PIC32 loader: never answer the host's baud probe
  --bad-crc UNIT[:N|:always] the download's data unit UNIT (V24 line or file chunk, counted from 1
                             over the download) fails its check N times (default 1) or every time;
                             the instrument asks for it again
  --download-abort UNIT      answer the download's data unit UNIT with a hard error; the instrument
                             gives up the download and goes back to its application's rate
  --xmodem-bad-crc BLOCK[:N|:always]  XMODEM loader: take block BLOCK (counted from 1 over the
                             transfer, so 257 is the second block numbered 1) as damaged N times
                             (default 1) or every time, and refuse it with NAK
  --xmodem-wrong-checksum    XMODEM loader: report a checksum one above that of the image received
                             CMD of --hangup-after / --silent-after may be "block:N" (after the
                             XMODEM loader acknowledged block N), "A.2051", "u", "c" or "r"

Behaviour: the application answers the meter command protocol: acknowledgements are the command
key followed by "!" ("A.1000!"), refusals a line "?", information replies "I.<code>#<text>"; an
unknown "A." command is refused, other noise is logged and not answered; "A.1220" (the answer to
reply 208) is taken without an answer. Bytes sent at a bit rate other than the one the instrument
listens at are logged as ignored and not answered; a reply due while the program's line is set to
another rate is logged as not heard and not sent, as a UART would only see noise.

Loaders (profile "loader"): the plain entry command of a row is answered "I.80#<password text>"
(the vector words from 0xFFFE down, "0x%04X" each), the keyed entry command "C.<number>"; then the
line belongs to the loader at "loaderBaud" until a load PC into flash restarts the application,
which reports "I.<restartReply>" at the application's rate. A load PC into RAM or ROM (a patch)
keeps the loader. The password is the content of 0xFFE0..0xFFFF; programming only clears bits and
is checked (refused when the cells could not take the bytes); erasing works on the segment that
holds the address (128 bytes in information memory, 512 in main flash).
  rom:  lone 0x80 = SYNC -> 0x90; frames 0x80 CMD L L ... with the inverted-XOR checksum; 0x90
        acknowledge, 0xA0 refusal; commands 0x10 password, 0x12 write, 0x14 read, 0x16 erase
        segment, 0x18 mass erase, 0x1A load PC, 0x1E version (from 1.50 on), 0x20 rate (0 9600,
        1 19200, 2 38400), 0x21 memory offset
  54xx: frames 0x80 NL NH core CRC16-CCITT; a good frame gets 0x00 and then 0x3B <message> or
        0x3A <data>; 0x51..0x56 for damaged frames; messages 4 locked, 5 wrong password (which
        erases the main flash); commands 0x10 write, 0x11 password, 0x12 erase segment, 0x15 mass
        erase, 0x17 load PC, 0x18 read, 0x19 version, 0x1B fast write, 0x52 rate (0x60..0x64, and
        0x04 for 38400)
  xmodem: the row commands "A.1250#<d>" and "A.1255#<d>" (d = 3 for 9600, 7 for 115200 bit/s) are
        echoed "A.1250#<d>", then the loader listens at that rate (8N2); "A.1256#<d>" switches the
        application to 9600 bit/s. The loader answers "A.2051" with "I.251#<xmodemLoaderVersion>";
        'u' starts its XMODEM-CRC receiver (it sends 'C'; blocks with a wrong complement or CRC get
        NAK, a repeated block ACK, a block out of order CAN CAN; EOT gets ACK and the image is kept
        as "xmodem-image.bin" in the download folder); 'c' answers "I.1205#<CRC>" (four hex digits,
        CRC-16/XMODEM over the image's first L bytes, L from its trailer); 'r' starts the
        application again. From version 1.06 on each letter counts only when xmodemAccessCode, CR
        LF and a NUL follow it. Two CAN end a transfer.

Downloads (profile "download"): the V24 download ("A.5004", "A.1301#<baud index>", "A.9000" ->
"I.264#<text>" and the download mode at 9600 bit/s, "A.1000" -> "I.35", "A.1260#", lines
"A.1261#<n>,<crc>,<hex>" checked with CRC-16/XMODEM and asked again with "I.263#2", the keyed
closing header "A.1262#", "A.1263"; the image is kept as "v24-image.bin") and the file download
("A.1300#<baud>", "A.1201#"/"A.1205#<name>,<stamp>,<size>", chunks "D.<n>,<c>#<bytes>" checked with
the adjusted CRC-8 and asked again with "I.261#2", "A.1202", "A.1203"). Rate commands are
acknowledged at the old rate, then the line switches. A hard error ("I.263#1", "I.261#1") ends the
download; received files go to --download-dir.

Transcript: one entry a line, flushed as it is written:
  <ms> RX <bytes>   a unit received (command line with its CR LF, a block, a loader frame, noise)
  <ms> TX <bytes>   a reply, stamped when it starts to leave
  <ms> EV <text>    something the simulator did or saw
<ms> counts from the simulator's start. Printable ASCII stands as itself, a backslash as "\\",
other bytes as "\xNN".

)";

// strtol with base 0 takes decimal, "0x" hex and leading-zero octal, so "0x10" gives 16 and "026"
// gives 22. The long result is narrowed to int with a plain cast.
bool ParseInt(const char* text, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 0);
    // end == text rejects an empty or non-numeric string; *end != '\0' rejects trailing
    // characters, so "12abc" fails instead of giving 12.
    if (end == text || *end != '\0') {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

// Exit status 2 marks a command-line error. main returns 1 for failures while starting and 0 after
// --help.
int Usage(const std::string& message) {
    std::cerr << "instrument-sim: " << message << "\nTry instrument-sim --help\n";
    return 2;
}

// Holds everything the command line gives before the profile exists. The string fields stay empty
// and baud stays 0 when their option is absent, and BuildProfile reads empty or 0 as "keep the
// profile's value". faults and options are filled here directly.
struct Settings {
    sim::Profile profile;
    sim::FaultPlan faults;
    sim::SimOptions options;
    std::string profilePath;
    std::string pcb, device, version, serial, loader, download;
    int baud = 0;
    bool mute = false;
};

// A fault that names a command or a loader code ("0x1a" and "0x1A" are the same code).
void AddCommandFault(std::set<std::string>& faults, std::string text) {
    // code and count are scratch values. Only text that begins with a lowercase "0x" is tried as a
    // loader code, and it is stored as FaultPlan::LoaderKey(code). Anything else, such as
    // "A.2051", "u" or "block:3", and any "0x" text that ParseCodeCount rejects, is stored exactly
    // as typed.
    int code = 0;
    int count = 0;
    if (text.rfind("0x", 0) == 0 && sim::FaultPlan::ParseCodeCount(text, code, count)) {
        text = sim::FaultPlan::LoaderKey(code);
    }
    faults.insert(text);
}

// "BLOCK", "BLOCK:COUNT" or "BLOCK:always" (count -1) of --xmodem-bad-crc.
bool ParseBlockCount(const std::string& text, int& block, int& count) {
    // Without a colon, find gives npos and substr(0, npos) is the whole text, so "5" and "5:2"
    // share this parse. The block must be at least 1.
    const auto colon = text.find(':');
    if (!ParseInt(text.substr(0, colon).c_str(), block) || block < 1) {
        return false;
    }
    count = 1;
    if (colon == std::string::npos) {
        return true;
    }
    const std::string countText = text.substr(colon + 1);
    if (countText == "always") {
        // -1 is the "every time" count for XMODEM blocks; --bad-crc below uses a large count
        // instead.
        count = -1;
        return true;
    }
    // "3:2" gives block 3, count 2; "3:0" and "3:x" fail the whole option.
    return ParseInt(countText.c_str(), count) && count >= 1;
}

// Returns an exit code when the program ends here (help, usage error), else -1.
int ParseArguments(int argc, char** argv, Settings& s) {
    // Arguments are taken in order. A repeated plain option keeps its last value, while most fault
    // options add up. --help returns 0 as soon as it is met, so it works without --port-dir and
    // --com.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::cout << kUsage << sim::ProfileHelpText();
            return 0;
        }
        // Options without a value are matched before the check below, so they may stand last on
        // the command line.
        if (arg == "--no-baud-sync") {
            s.faults.noBaudSync = true;
            continue;
        }
        if (arg == "--pace" || arg == "--mute") {
            (arg == "--pace" ? s.options.pace : s.mute) = true;
            continue;
        }
        if (arg == "--xmodem-wrong-checksum") {
            s.faults.xmodemWrongChecksum = true;
            continue;
        }
        // Every other option needs a following argument. An unknown option that is last on the
        // line is therefore reported with this message rather than "unknown option".
        if (i + 1 >= argc) {
            return Usage("unknown option or missing value: " + arg);
        }
        // ++i consumes the value so the loop skips it. The value is taken as it stands even if it
        // starts with "--", so "--pcb --mute" sets pcb to "--mute".
        const std::string text = argv[++i];
        int number = 0;
        int count = 0;
        // Maps each option that takes a free-form string to the Settings field it fills; the map
        // is rebuilt on each pass. Values are stored unchecked. --loader and --download are parsed
        // later, in BuildProfile.
        std::map<std::string, std::string*> plain{{"--port-dir", &s.options.portDir},
                                                  {"--profile", &s.profilePath},
                                                  {"--transcript", &s.options.transcriptPath},
                                                  {"--flash-dump", &s.options.flashDumpPath},
                                                  {"--download-dir", &s.options.downloadDir},
                                                  {"--pcb", &s.pcb},
                                                  {"--device", &s.device},
                                                  {"--version", &s.version},
                                                  {"--serial", &s.serial},
                                                  {"--loader", &s.loader},
                                                  {"--download", &s.download}};
        if (auto it = plain.find(arg); it != plain.end()) {
            *it->second = text;
        } else if (arg == "--com") {
            // The range check also keeps 0 as the "not given" marker tested after the loop.
            if (!ParseInt(text.c_str(), s.options.com) || s.options.com < 1 || s.options.com > 256) {
                return Usage("--com takes a number from 1 to 256");
            }
        } else if (arg == "--baud") {
            // Must be positive, because 0 means "keep the profile's rate" in BuildProfile.
            if (!ParseInt(text.c_str(), s.baud) || s.baud <= 0) {
                return Usage("--baud takes a positive number");
            }
        } else if (arg == "--drop-reply") {
            if (!ParseInt(text.c_str(), number) || number < 1) {
                return Usage("--drop-reply takes a number from 1 on");
            }
            // Stored in a set, so naming the same reply twice drops it only once.
            s.faults.dropReplies.insert(number);
        } else if (arg == "--bad-crc") {
            // Without a colon the count text defaults to "1". For "3:2", unit 3 fails twice; for
            // "3:always", count stays 0 and the stored value becomes 1000000.
            const std::size_t colon = text.find(':');
            const std::string countText = colon == std::string::npos ? "1" : text.substr(colon + 1);
            if (!ParseInt(text.substr(0, colon).c_str(), number) || number < 1 ||
                (countText != "always" && (!ParseInt(countText.c_str(), count) || count < 1))) {
                return Usage("--bad-crc takes UNIT, UNIT:COUNT or UNIT:always, e.g. 3:2");
            }
            // Plain assignment: a second --bad-crc for the same unit replaces the first count,
            // unlike the loader faults below.
            s.faults.badCrc[number] = countText == "always" ? 1000000 : count;
        } else if (arg == "--download-abort") {
            if (!ParseInt(text.c_str(), number) || number < 1) {
                return Usage("--download-abort takes a unit number from 1 on");
            }
            s.faults.downloadAbort.insert(number);
        } else if (arg == "--refuse") {
            // Stored verbatim, without the code normalisation of AddCommandFault.
            s.faults.refuse.insert(text);
        } else if (arg == "--silent-after" || arg == "--hangup-after") {
            AddCommandFault(arg == "--silent-after" ? s.faults.silentAfter : s.faults.hangupAfter, text);
        } else if (arg == "--xmodem-bad-crc") {
            if (!ParseBlockCount(text, number, count)) {
                return Usage("--xmodem-bad-crc takes BLOCK, BLOCK:COUNT or BLOCK:always, e.g. 3:2");
            }
            // Assignment again, so the last --xmodem-bad-crc for a block wins.
            s.faults.xmodemBadCrc[number] = count;
        } else if (arg == "--loader-nak" || arg == "--loader-corrupt" || arg == "--loader-silent" ||
                   arg == "--loader-wrong-data") {
            if (!sim::FaultPlan::ParseCodeCount(text, number, count)) {
                return Usage(arg + " takes CODE or CODE:COUNT, e.g. 0x16:2");
            }
            // The chain ends in loaderSilent, which is reached only by --loader-silent because the
            // enclosing test admits just these four names.
            auto& target = arg == "--loader-nak"          ? s.faults.loaderNak
                           : arg == "--loader-corrupt"    ? s.faults.loaderCorrupt
                           : arg == "--loader-wrong-data" ? s.faults.loaderBadData
                                                          : s.faults.loaderSilent;
            // Counts add up: operator[] starts an absent code at 0, so "--loader-nak 0x16
            // --loader-nak 0x16:2" refuses 0x16 three times.
            target[number] += count;
        } else {
            return Usage("unknown option " + arg);
        }
    }
    // Checked after the loop, so the required options may appear anywhere. com == 0 can only mean
    // --com was never given, since its parse rejects 0.
    if (s.options.portDir.empty() || s.options.com == 0) {
        return Usage("--port-dir and --com are required");
    }
    // -1 tells main to go on; 0 and 2 are final exit codes.
    return -1;
}

// The profile file first, then the options that override it. Returns false with a message.
bool BuildProfile(Settings& s, std::string& error) {
    // The profile file is read first, and every command-line value is applied after it, so the
    // command line wins. Any std::exception raised while reading the file or parsing the loader or
    // download kind becomes the error text.
    try {
        if (!s.profilePath.empty()) {
            sim::LoadProfileFile(s.profilePath, s.profile);
        }
        if (!s.loader.empty()) {
            s.profile.loader = sim::ParseLoaderKind(s.loader);
        }
        if (!s.download.empty()) {
            s.profile.download = sim::ParseDownloadKind(s.download);
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Pairs each identification option with its profile field by pointer; only options that were
    // given, and so are non-empty, overwrite the profile.
    for (auto [text, field] :
         {std::pair{&s.pcb, &s.profile.pcbNumber}, std::pair{&s.device, &s.profile.deviceNumber},
          std::pair{&s.version, &s.profile.softwareVersion}, std::pair{&s.serial, &s.profile.serialNumber}}) {
        if (!text->empty()) {
            *field = *text;
        }
    }
    if (s.baud > 0) {
        s.profile.baud = static_cast<unsigned>(s.baud);
    }
    // Mute is an OR, so the command line can mute a profile but never unmute one.
    s.profile.mute = s.profile.mute || s.mute;
    return true;
}

// SIGTERM and SIGINT arrive as a readable descriptor, so the event loop ends cleanly.
int StopSignalDescriptor() {
    // The signals are blocked before signalfd is created; otherwise their default action would end
    // the process before the descriptor could report them. While blocked, a SIGTERM or SIGINT
    // stays pending and shows up as readable data on the descriptor.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    // A test that stops reading our stdout must not end us with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // Returns -1 on failure with errno set, which main reports.
    return signalfd(-1, &stopSignals, SFD_CLOEXEC);
}

} // namespace

// Signals are set up before Start, so a stop that arrives while the port is being created stays
// pending and ends Run on its first poll.
int main(int argc, char** argv) {
    Settings settings;
    // Any code of 0 or more ends the program: 0 after --help, 2 after a usage error.
    if (const int code = ParseArguments(argc, argv, settings); code >= 0) {
        return code;
    }
    std::string error;
    // A bad profile file or an unknown loader or download kind exits with 2, like a usage error.
    if (!BuildProfile(settings, error)) {
        std::cerr << "instrument-sim: " << error << '\n';
        return 2;
    }
    // Runs after BuildProfile, so a usage or profile error exits before any signal is blocked.
    const int signalFd = StopSignalDescriptor();
    if (signalFd < 0) {
        std::cerr << "instrument-sim: cannot wait for signals: " << std::strerror(errno) << '\n';
        return 1;
    }
    sim::Simulator simulator(settings.profile, settings.faults, settings.options);
    // Start fails when the transcript, the flash image or the port link cannot be set up; the
    // message it fills is printed and the exit status is 1.
    if (!simulator.Start(error)) {
        std::cerr << "instrument-sim: " << error << '\n';
        return 1;
    }
    // std::endl flushes, so a test reading stdout through a pipe sees "ready" at once. It is
    // printed only after Start has created the link.
    std::cout << "ready" << std::endl;
    // Run returns only after a stop signal or a poll failure, and its return value becomes the
    // exit status. The signal descriptor is closed after Run returns.
    const int code = simulator.Run(signalFd);
    close(signalFd);
    return code;
}
