// Reads an instrument profile from JSON. Numbers may be written as JSON numbers or as text
// ("0xF149", "38400"), so chip identities and vectors read as they are printed on data sheets.
#include "sim/Profile.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace sim {

// `vectors` has no in-class initializer, so every word starts as 0xFFFF. Then word 15, the word at
// 0xFFFE (the reset vector in the help text), is set to its default. A profile can later overwrite
// any of them with "vectors" or "resetVector".
Profile::Profile() {
    vectors.fill(0xFFFF);
    vectors[15] = 0x4A93;
}

namespace {

using nlohmann::json;

// Accepts a JSON integer as it stands, or a string that `std::stoul` reads with base 0. So
// "0xF149" gives 61769, "38400" gives 38400, and a leading "0" means octal. A float such as
// 9600.0, a boolean, or a string with anything left over falls through to the error that names the
// key. "38400 " and "9600baud" fail because `used` stops short of the text's length.
std::uint32_t Number(const json& value, const char* key) {
    if (value.is_number_unsigned() || value.is_number_integer()) {
        return value.get<std::uint32_t>();
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        std::size_t used = 0;
        try {
            unsigned long parsed = std::stoul(text, &used, 0);
            // Only a parse that consumed the whole text counts. A parse that stops part-way, or
            // one where `stoul` throws because nothing was readable or the value is too large,
            // reaches the same "must be a number" error below.
            if (used == text.size()) {
                return static_cast<std::uint32_t>(parsed);
            }
        } catch (const std::exception&) {
        }
    }
    throw std::runtime_error(std::string("profile: \"") + key + "\" must be a number");
}

// A key missing from the object leaves `field` untouched, so a profile overrides only what it
// names and everything else keeps its default or the value of an earlier load. The branch is
// chosen at compile time by the field's type.
template <typename T> void Take(const json& j, const char* key, T& field) {
    if (!j.contains(key)) {
        return;
    }
    const json& value = j.at(key);
    if constexpr (std::is_same_v<T, std::string>) {
        // A string field takes any JSON value: a non-string is stored as its JSON text. So
        // `"pcbNumber": 22075` gives "22075", and `"softwareVersion": 1.10` is parsed as a number
        // and comes out as "1.1".
        field = value.is_string() ? value.get<std::string>() : value.dump();
    } else if constexpr (std::is_same_v<T, bool>) {
        // Booleans are strict: 1, 0 or "true" in quotes are refused with a message naming the key.
        if (!value.is_boolean()) {
            throw std::runtime_error(std::string("profile: \"") + key + "\" must be true or false");
        }
        field = value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        // A list of strings must be a JSON array of strings. Otherwise `get` throws a
        // `json::exception`, which `LoadProfileText` rethrows with the "profile: " prefix.
        field = value.get<std::vector<std::string>>();
    } else {
        // Every other field type goes through `Number` and is then narrowed by `static_cast`. For
        // example, "0x60" for `bslVersionMinor` stores 96.
        field = static_cast<T>(Number(value, key));
    }
}

// A value or a list of values, taken in turn.
template <typename T> void TakeSequence(const json& j, const char* key, std::vector<T>& field) {
    if (!j.contains(key)) {
        return;
    }
    const json& value = j.at(key);
    // A single value is wrapped in a one-element array, so `"restartReply": 31` means the same as
    // `[31]`.
    const json list = value.is_array() ? value : json::array({value});
    // The empty-list check comes before `clear`, so an empty list leaves the field as it was and
    // raises an error naming the key.
    if (list.empty()) {
        throw std::runtime_error(std::string("profile: \"") + key + "\" must not be an empty list");
    }
    // The list replaces the field's contents rather than adding to them. With the default
    // `restartReplies` {30}, the value [30, 31] gives {30, 31}, not {30, 30, 31}.
    field.clear();
    for (const json& item : list) {
        T taken{};
        // Each item is wrapped in a one-key object so that `Take`'s per-type rules and its
        // messages naming the key apply to every element. For example, `[30, "0x1F"]` gives 30 and
        // 31.
        Take(json{{key, item}}, key, taken);
        field.push_back(taken);
    }
}

} // namespace

// Matches are exact and case-sensitive. The message carries no "profile: " prefix;
// `LoadProfileText` adds it when the name comes from a profile.
LoaderKind ParseLoaderKind(const std::string& name) {
    if (name == "none") {
        return LoaderKind::None;
    }
    if (name == "rom") {
        return LoaderKind::Rom;
    }
    if (name == "54xx") {
        return LoaderKind::F54xx;
    }
    if (name == "pic32") {
        return LoaderKind::Pic32;
    }
    if (name == "ble113") {
        return LoaderKind::Ble113;
    }
    if (name == "basic") {
        return LoaderKind::Basic;
    }
    if (name == "xmodem") {
        return LoaderKind::Xmodem;
    }
    throw std::runtime_error(
        "\"loader\" must be \"none\", \"rom\", \"54xx\", \"pic32\", \"basic\", \"ble113\" or \"xmodem\"");
}

// Same contract as `ParseLoaderKind`: exact names only, and any other name throws
// `std::runtime_error`.
DownloadKind ParseDownloadKind(const std::string& name) {
    if (name == "none") {
        return DownloadKind::None;
    }
    if (name == "v24") {
        return DownloadKind::V24;
    }
    if (name == "file") {
        return DownloadKind::File;
    }
    throw std::runtime_error("\"download\" must be \"none\", \"v24\" or \"file\"");
}

// Reads over whatever `p` already holds, key by key, and keys it does not read are ignored. JSON
// syntax errors and nlohmann type errors are turned into `std::runtime_error` prefixed "profile:
// ". If an error is thrown part-way, the fields assigned before it keep their new values.
void LoadProfileText(const std::string& text, Profile& p) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("profile: ") + e.what());
    }
    try {
        Take(j, "pcbNumber", p.pcbNumber);
        Take(j, "deviceNumber", p.deviceNumber);
        Take(j, "softwareVersion", p.softwareVersion);
        Take(j, "serialNumber", p.serialNumber);
        Take(j, "pcbReplyCode", p.pcbReplyCode);
        Take(j, "deviceReplyCode", p.deviceReplyCode);
        Take(j, "versionReplyCode", p.versionReplyCode);
        Take(j, "serialReplyCode", p.serialReplyCode);
        Take(j, "baud", p.baud);
        Take(j, "startInLoader", p.startInLoader);
        Take(j, "startCommands", p.startCommands);
        Take(j, "updateModeCommands", p.updateModeCommands);
        Take(j, "endCommands", p.endCommands);
        Take(j, "rs232Only", p.rs232Only);
        Take(j, "reply208", p.reply208);
        Take(j, "storedAckFile", p.storedAckFile);
        Take(j, "reply920", p.reply920);
        Take(j, "reply1131Ms", p.reply1131Ms);
        Take(j, "headNotInUpdateMode", p.headNotInUpdateMode);
        Take(j, "headFrameText", p.headFrameText);
        Take(j, "headFrameLength", p.headFrameLength);
        Take(j, "headByte", p.headByte);
        // The JSON key "restartReply" is singular but fills the list `restartReplies`, and
        // "versionAfterRestart" likewise fills `versionsAfterRestart`.
        TakeSequence(j, "restartReply", p.restartReplies);
        Take(j, "restartDelayMs", p.restartDelayMs);
        TakeSequence(j, "versionAfterRestart", p.versionsAfterRestart);
        // Entries are merged into the existing map: a command key named here replaces that key's
        // lines, and other keys stay. A lone string is one reply line, and an empty list is stored
        // as an empty vector.
        if (j.contains("replies")) {
            for (const auto& [key, value] : j.at("replies").items()) {
                p.replies[key] = value.is_string() ? std::vector<std::string>{value.get<std::string>()}
                                                   : value.get<std::vector<std::string>>();
            }
        }
        if (j.contains("loader")) {
            try {
                // A non-string "loader" makes `get` throw a `json::exception`. That is not a
                // `std::runtime_error`, so it passes this inner catch and is prefixed by the outer
                // handler instead.
                p.loader = ParseLoaderKind(j.at("loader").get<std::string>());
            } catch (const std::runtime_error& e) {
                throw std::runtime_error(std::string("profile: ") + e.what());
            }
        }
        if (j.contains("ble")) {
            // The "ble" sub-object is serialized back to text and handed to `LoadBle113Profile`,
            // which fills `p.ble`.
            LoadBle113Profile(j.at("ble").dump(), p.ble);
        }
        Take(j, "plainEntryCommands", p.plainEntryCommands);
        Take(j, "keyedEntryCommands", p.keyedEntryCommands);
        Take(j, "loaderBaud", p.loaderBaud);
        Take(j, "chipId", p.chipId);
        Take(j, "bslVersionMajor", p.bslVersionMajor);
        Take(j, "bslVersionMinor", p.bslVersionMinor);
        if (j.contains("bsl54xxVersion")) {
            const json& v = j.at("bsl54xxVersion");
            // All four bytes must be given. Each one goes through `Number` and is cast to a byte.
            if (!v.is_array() || v.size() != 4) {
                throw std::runtime_error("profile: \"bsl54xxVersion\" must be a list of four bytes");
            }
            for (std::size_t i = 0; i < 4; ++i) {
                p.bsl54xxVersion[i] = static_cast<std::uint8_t>(Number(v[i], "bsl54xxVersion"));
            }
        }
        if (j.contains("vectors")) {
            const json& v = j.at("vectors");
            // The password words are set all together or not at all: a list of any length other
            // than 16 is refused before any word is written.
            if (!v.is_array() || v.size() != 16) {
                throw std::runtime_error("profile: \"vectors\" must be a list of 16 words");
            }
            for (std::size_t i = 0; i < 16; ++i) {
                p.vectors[i] = static_cast<std::uint16_t>(Number(v[i], "vectors"));
            }
        }
        // This is read after "vectors", so when both keys are present "resetVector" decides word
        // 15.
        if (j.contains("resetVector")) {
            p.vectors[15] = static_cast<std::uint16_t>(Number(j.at("resetVector"), "resetVector"));
        }
        Take(j, "requireSync", p.requireSync);
        Take(j, "massEraseOnWrongPassword", p.massEraseOnWrongPassword);
        Take(j, "flashImage", p.flashImage);
        Take(j, "pic32MemSize", p.pic32MemSize);
        Take(j, "pic32VersionMajor", p.pic32VersionMajor);
        Take(j, "pic32VersionMinor", p.pic32VersionMinor);
        Take(j, "pic32EraseMs", p.pic32EraseMs);
        Take(j, "pic32ImageEndReply", p.pic32ImageEndReply);
        if (j.contains("download")) {
            try {
                p.download = ParseDownloadKind(j.at("download").get<std::string>());
            } catch (const std::runtime_error& e) {
                throw std::runtime_error(std::string("profile: ") + e.what());
            }
        }
        Take(j, "downloadLoaderVersion", p.downloadLoaderVersion);
        Take(j, "v24LoaderText", p.v24LoaderText);
        Take(j, "v24HeaderKey", p.v24HeaderKey);
        Take(j, "downloadRestartMs", p.downloadRestartMs);
        Take(j, "xmodemLoaderVersion", p.xmodemLoaderVersion);
        Take(j, "xmodemAccessCode", p.xmodemAccessCode);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("profile: ") + e.what());
    }
}

void LoadProfileFile(const std::string& path, Profile& profile) {
    // The file is read whole in binary mode, so the text reaches the parser unchanged. A file that
    // cannot be opened reports its path, and errors in its content come from `LoadProfileText`.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read profile " + path);
    }
    std::stringstream text;
    text << in.rdbuf();
    LoadProfileText(text.str(), profile);
}

// The BLE113 module's own keys are appended after the instrument's keys, so the help shows both.
std::string ProfileHelpText() {
    return R"(JSON profile (every key optional; numbers as JSON numbers or text such as "0xF149"):
  pcbNumber, deviceNumber, softwareVersion, serialNumber   identification texts
      (defaults "22075", "20361", "1.10", "A1234567"; the version may be "a,b")
  pcbReplyCode, deviceReplyCode, versionReplyCode, serialReplyCode   reply codes (23, 20, 21, 25)
  baud                  rate the application listens at (9600)
  startCommands         start commands the instrument answers while it is searched for, with "!"
                        or its head answer (["A.1111", "A.1000"]); "A.1000" is always answered
  endCommands           commands that end an update, always acknowledged (["A.1111", "A.1121"]);
                        any other "A." command outside the vocabulary is answered "?"
  updateModeCommands    commands that switch into update mode (["A.1200", "A.1230", "A.1231"])
  rs232Only             send "I.262" before the acknowledgement of "A.1000" (false)
  reply208              send "I.208#<text>" before the first identification reply ("" = never)
  storedAckFile         name of a file of the file commands after whose end the instrument sends one
                        more "!" line 1.5 s later, once it has stored it (an additional file) ("")
  reply920              answer the update-mode command with "I.920" instead of "!" (false)
  reply1131Ms           send "I.1131#<ms>" before the acknowledgement of "A.1000" (-1 = never)
  headNotInUpdateMode   answer the first start command with "I.1132" (false)
  headFrameText         measuring head: answer start commands with the frame
                        0x68 L L 0x68 <start mark> text <end mark> 0x16 ("" = no)
  headFrameLength       L of that frame: 48 (0x30), 49 (0x31) or 44 (0x2C)
  headByte              measuring head: answer start commands with this byte, 144 (0x90) or 81 ('Q');
                        with startInLoader the loader answers text lines that way until the first
                        loader frame, and the application answers as a meter once it has started
  restartReply          reply sent when the application restarts after a load PC (30); below 0:
                        the firmware never starts and nothing is reported; a list such as [30, 31]
                        is used in turn, one per restart, the last one repeating
  restartDelayMs        delay of that reply (1000)
  versionAfterRestart   software version reported after a restart ("" = unchanged); a list is
                        used in turn like restartReply
  replies               {"A.7000": ["I.7000#x", "!"]}: reply lines for a command key (the command
                        up to "#"), sent in place of the built-in answer; [] makes it silent
  loader                "none", "rom" (old ROM bootstrap loader), "54xx" (F54xx loader), "pic32"
                        (PIC32 serial bootloader, entered on the update-mode command), "basic"
                        (the Basic-Loader of the second processor, entered with "A.2005"),
                        "ble113" (a BLE113 module in place of the instrument, see below) or
                        "xmodem" (XMODEM image loader) ("none")
  startInLoader         start in the loader instead of the application (false)
  plainEntryCommands    per row: answered "I.80#<password text>" (["A.5577", "A.5555"])
  keyedEntryCommands    per row: answered "C.<number>", then the line belongs to the loader
                        (["E.8732#LA94", "R.8137#FW56", "T.0138#DO51"])
  loaderBaud            rate the loader starts at (9600)
  chipId                chip identity (0xF149); stored at 0x0FF0 (rom) or 0x1A04 (54xx)
  bslVersionMajor, bslVersionMinor   old loader version bytes (0x01, 0x60 = 1.60)
  bsl54xxVersion        the four version bytes of the F54xx loader ([0, 7, 0x36, 4])
  vectors               16 words at 0xFFE0..0xFFFF, the loader password (all 0xFFFF but the last)
  resetVector           the word at 0xFFFE (0x4A93)
  requireSync           old loader refuses frames without a preceding SYNC (false)
  massEraseOnWrongPassword   F54xx loader erases the main flash on a wrong password (true)
  flashImage            TI-TXT file loaded into the flash at start ("")
  xmodemLoaderVersion   XMODEM image loader: version text of reply 251 ("1.05")
  xmodemAccessCode      ... the code it wants behind 'u', 'c' and 'r' from version 1.06 on ("5830")
  pic32MemSize          PIC32 program flash in bytes, reported by the version reply (0x80000)
  pic32VersionMajor, pic32VersionMinor   PIC32 bootloader version (1, 2)
  pic32EraseMs          time the PIC32 flash erase takes before it is answered (300)
  pic32ImageEndReply    status word of the image end reply (-1: 0x45 when not erased, 0x47 when
                        nothing was programmed since the erase, else 0)
  download              "none", "v24" (V24 download of a raw image) or "file" (file download by
                        name, stamp and size) ("none")
  downloadLoaderVersion the download loader's version, reported as "I.2011#<v>" before the
                        version reply ("" = not reported); from "1.06" on "A.1205#" is understood
  v24LoaderText         text of reply 264 after "A.9000" ("DL V2.10")
  v24HeaderKey          key the V24 closing header must carry ("RB39")
  downloadRestartMs     time from "A.9000" to reply 264 (200)
)" + Ble113ProfileHelpText();
}

} // namespace sim
