// The Linux side of a serial port: opening a tty as its one user, putting line settings on it
// and taking them back, modem lines, line-error counters and queue flushes.
//
// This is the only place that talks to the tty driver through ioctl. A pseudo-terminal (the
// simulated instruments' line) silently keeps 8 data bits without parity and has no modem lines
// or error counters; the component keeps what it asked for as its own state either way, and only
// a real UART that refuses a setting counts as a refusal.
#pragma once

#include "comport/TermiosMapping.h"
#include "comport/V24Types.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace comport {

enum class DeviceOpenStatus {
    Opened,       // open, locked and ours alone
    Busy,         // a terminal, but another component or program holds it
    Missing,      // no terminal there: no file, a dangling link, not a tty, or a hung-up line
    NotPermitted, // a device node that this user may not open (permissions of the node)
};

struct DeviceOpenResult {
    DeviceOpenStatus status = DeviceOpenStatus::Missing;
    THandle handle = INVALID_HANDLE_VALUE;
};

// Opens a tty non-blocking for reading and writing, without making it the controlling terminal,
// and locks it (flock, plus TIOCEXCL for programs that do not lock).
DeviceOpenResult OpenPortDevice(const std::string& path);
// Releases the exclusive mode and closes.
void ClosePortDevice(THandle handle);
// Whether a port could be opened now; leaves it as it was found.
DeviceOpenStatus ProbePortDevice(const std::string& path);
// A ttyS node that has a UART behind it (the kernel creates ttyS nodes for absent ones too).
bool HasUartBehind(const std::string& path);

// The line state found on a device, kept to be put back at close.
struct SavedLineState {
    std::array<std::uint8_t, 64> bytes{};
    bool valid = false;
};
bool SaveLineState(THandle handle, SavedLineState& state);
bool RestoreLineState(THandle handle, const SavedLineState& state);

// Puts the settings on the device. False only when a real UART refuses them.
bool ApplyLineTermios(THandle handle, const LineTermios& line);
// What the device holds now (bit rate as a number).
bool ReadLineTermios(THandle handle, LineTermios& line);
// DTR and RTS levels; devices without modem lines are left alone.
void SetModemLines(THandle handle, bool dtr, bool rts);

// Cumulative error counts of a UART driver.
struct LineErrorCounters {
    std::uint32_t frame = 0;
    std::uint32_t overrun = 0;
    std::uint32_t parity = 0;
    std::uint32_t brk = 0;
    std::uint32_t bufferOverrun = 0;
};
// False where the driver keeps no counters (pseudo-terminals, most USB adapters).
bool ReadLineErrorCounters(THandle handle, LineErrorCounters& counters);
// CE_ flags for the counters that grew from before to after.
std::uint32_t LineErrorFlags(const LineErrorCounters& before, const LineErrorCounters& after);

bool IsPseudoTerminal(THandle handle);
void FlushDevice(THandle handle, bool input, bool output);
// Waits until the driver has sent what was written, at most limit (a pseudo-terminal returns at
// once). What flow control still holds back then is dropped, so that closing the device does
// not wait for it either. False when bytes had to be dropped.
bool DrainOutput(THandle handle, std::chrono::milliseconds limit);
// Bytes waiting in the input queue; 0 when unknown.
std::uint32_t BytesInInputQueue(THandle handle);

} // namespace comport
