// Which Linux device is COM n.
//
// The instruments' tools speak of ports by COM number (COM1 to COM256). On Linux COM n is the
// device that the link "comN" names in the port directory: $COMPORT_DIR when set (tests and the
// demo use it), else $XDG_CONFIG_HOME/comports (~/.config/comports) when that exists. Without a
// port directory the COM numbers follow the serial devices present: UARTs among /dev/ttyS*, then
// /dev/ttyUSB*, /dev/ttyACM*, /dev/rfcomm*, each group in numeric order. Entries that name no
// terminal (dangling links, files, /dev/null) give no port.
#pragma once

#include "comport/SerialDevice.h"

#include <map>
#include <string>
#include <vector>

namespace comport {

// The port directory in force; empty when COM numbers follow the devices present.
std::string PortDirectory();

// COM number -> device path of every candidate, before any probing.
std::map<int, std::string> PortCandidates();

// Device path of a port index (0 = COM1); empty when there is none.
std::string DevicePathOfPort(int portIndex);

struct TPortEntry {
    int ComNumber = 0;
    std::string DevicePath;
    bool Present = false; // a terminal is there
    bool Usable = false;  // and nobody holds it
    // What opening it found: Opened (usable), Busy (held by someone else) or NotPermitted.
    DeviceOpenStatus Status = DeviceOpenStatus::Missing;
};

// Every port present, by ascending COM number, with whether it can be opened now.
// What "Update --list-ports" prints.
std::vector<TPortEntry> ListComPorts();

} // namespace comport
