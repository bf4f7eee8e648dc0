// Identity and behaviour of one simulated instrument: what it answers on the meter command protocol,
// which loader it hands its line to and what that loader holds. Filled from a JSON profile file and
// then from command-line options; every field has the default documented in ProfileHelpText().
#pragma once

#include "sim/Ble113Profile.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

enum class LoaderKind { None, Rom, F54xx, Pic32, Basic, Ble113, Xmodem };
enum class DownloadKind { None, V24, File };

struct Profile {
    // Identification (replies to "A.2003", "A.2000", "A.2001", "A.4001").
    std::string pcbNumber = "22075";
    std::string deviceNumber = "20361";
    std::string softwareVersion = "1.10";
    std::string serialNumber = "A1234567";
    int pcbReplyCode = 23;
    int deviceReplyCode = 20;
    int versionReplyCode = 21;
    int serialReplyCode = 25;

    unsigned baud = 9600; // the rate the application listens at
    bool startInLoader = false;
    bool mute = false; // a line with nobody at the other end

    std::vector<std::string> startCommands{"A.1111", "A.1000"};
    std::vector<std::string> updateModeCommands{"A.1200", "A.1230", "A.1231"};
    std::vector<std::string> endCommands{"A.1111", "A.1121"};

    // Optional replies of the search and the update.
    bool rs232Only = false;           // "I.262" before the acknowledgement of "A.1000"
    std::string reply208;             // "I.208#<c>" before the first identification reply
    std::string storedAckFile;        // once this file of the file commands is stored: one more "!"
    bool reply920 = false;            // "I.920" instead of the acknowledgement of the update-mode command
    int reply1131Ms = -1;             // "I.1131#<ms>" before the acknowledgement of "A.1000"
    bool headNotInUpdateMode = false; // first start command answered "I.1132"
    std::string headFrameText;        // measuring head: answer the start command with an identification frame
    int headFrameLength = 0x30;       // L of that frame: 0x30, 0x31 or 0x2C
    int headByte = -1;                // measuring head: answer the start command with this single byte (with
                       // startInLoader the loader answers it, and the application after its restart
                       // answers as a meter)
    // Reported after each restart of the application, in turn; the last one repeats (30 after the
    // main firmware, 31 after a sensor's, ...). Below 0: that firmware never starts, no report.
    std::vector<int> restartReplies{30};
    int restartDelayMs = 1000;
    // Software version reported after each restart, in turn (the last one repeats); none: unchanged.
    std::vector<std::string> versionsAfterRestart;
    std::map<std::string, std::vector<std::string>> replies; // command key -> reply lines (overrides)

    // Loader.
    LoaderKind loader = LoaderKind::None;
    std::vector<std::string> plainEntryCommands{"A.5577", "A.5555"};
    std::vector<std::string> keyedEntryCommands{"E.8732#LA94", "R.8137#FW56", "T.0138#DO51"};
    unsigned loaderBaud = 9600;
    std::uint16_t chipId = 0xF149;
    std::uint8_t bslVersionMajor = 0x01; // old loader: version bytes 10 and 11 of the identity reply
    std::uint8_t bslVersionMinor = 0x60;
    std::array<std::uint8_t, 4> bsl54xxVersion{0x00, 0x07, 0x36, 0x04};
    std::array<std::uint16_t, 16> vectors;    // 0xFFE0..0xFFFF: the loader password
    bool requireSync = false;                 // old loader: refuse frames not preceded by a SYNC
    bool massEraseOnWrongPassword = true;     // F54xx loader
    std::string flashImage;                   // TI-TXT file with the flash content at start
    std::string xmodemLoaderVersion = "1.05"; // XMODEM image loader: reply 251
    std::string xmodemAccessCode = "5830";    // ... wanted behind 'u', 'c', 'r' from version 1.06 on

    // PIC32 bootloader ("pic32"), entered on the update-mode command.
    std::uint32_t pic32MemSize = 0x80000;
    std::uint8_t pic32VersionMajor = 1;
    std::uint8_t pic32VersionMinor = 2;
    int pic32EraseMs = 300;
    int pic32ImageEndReply = -1; // status word of the image end reply; -1: from the loader's state

    Ble113Profile ble; // the BLE113 module personality ("loader": "ble113")

    // Download over the instrument's own command set.
    DownloadKind download = DownloadKind::None;
    std::string downloadLoaderVersion;      // reported as "I.2011#<v>" before the version reply
    std::string v24LoaderText = "DL V2.10"; // text of reply 264
    std::string v24HeaderKey = "RB39";      // key the closing header must carry
    int downloadRestartMs = 200;            // restart into the download mode until reply 264

    Profile();
};

// Loads a JSON profile over the defaults. Throws std::runtime_error with a readable message.
void LoadProfileFile(const std::string& path, Profile& profile);
void LoadProfileText(const std::string& json, Profile& profile);
std::string ProfileHelpText();
// "none", "rom", "54xx", "pic32", "ble113" or "xmodem". Throws std::runtime_error for any other name.
LoaderKind ParseLoaderKind(const std::string& name);
// "none", "v24" or "file". Throws std::runtime_error for any other name.
DownloadKind ParseDownloadKind(const std::string& name);

} // namespace sim
