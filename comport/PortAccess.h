// Why a serial port cannot be used, and what the user can do about it.
//
// On Linux a port an instrument hangs on may be closed to the user for two reasons: another
// program holds it (a terminal program, a second update tool, a modem manager), or the device
// node belongs to a group the user is not in (usually "dialout"). Both look the same to a program
// that only tries to open the port; a technician needs to know which one it is, which process to
// end, or which group to join. These helpers find the holder of a device and the group that owns
// it, and word the explanation in the form's language.
#pragma once

#include "comport/SerialDevice.h"

#include <optional>
#include <string>

namespace comport {

struct PortHolder {
    int Pid = 0;
    std::string Name; // the process's command name; empty when it cannot be read
};

// The process that holds the device: the owner of a lock on it, else a process with the device
// open. None when neither can be found (another user's processes are hidden from us).
std::optional<PortHolder> FindPortHolder(const std::string& devicePath);

// The process id of the first lock in a /proc/locks text on the file with that device number
// (major, minor of the file system) and inode; waiting lock requests ("->") are no holders.
std::optional<int> LockHolderIn(const std::string& locksText, unsigned major, unsigned minor,
                                unsigned long inode);

// The group that owns the device node ("dialout" on most systems); empty when unknown.
std::string DeviceGroup(const std::string& devicePath);

// The device a port name or link leads to ("/dev/ttyUSB0" for a link "com3"); the path itself
// when it cannot be resolved.
std::string ResolvedDevicePath(const std::string& devicePath);

// Why COM comNumber cannot be used and how to fix it, in the language (0 German, 1 English):
// the holder for a busy port, the group and the log-in hint for a port that is not permitted.
// Empty for a port that can be used.
std::string PortProblemText(int comNumber, const std::string& devicePath, DeviceOpenStatus status,
                            int language);

// The short state of a port for a port list: "usable", "busy: process 4711 (minicom)",
// "not permitted: group dialout", in the language.
std::string PortStateText(const std::string& devicePath, DeviceOpenStatus status, int language);

// The language of console output that has no form behind it: German when the user's locale
// (LC_ALL, LC_MESSAGES, LANG) is German, else English.
int ConsoleLanguage();

} // namespace comport
