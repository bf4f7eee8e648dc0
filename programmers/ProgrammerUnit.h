// What every programmer back-end shares: the borrowed objects of one run, the part of the
// instrument record it reads and writes, and the form operations it calls.
//
// A back-end takes over a connected instrument once the update form has identified it and chosen
// a firmware file, runs one complete download and tells the form whether it succeeded. It lives
// for one `Program` call: constructed by the form, `Program` called once, deleted. The form lends
// it the port, the event queue, the delay component and the device record; between the start and
// the end of `Program` it is a listener on the queue and sees the serial and timer events before
// the form does.
//
// The back-ends never include the form: they talk to it through IProgrammerHost, which the update
// form implements (and the tests fake). They talk to the line through IProgrammerPort, which
// TComPortLink implements over the form's TComPort.
#pragma once

#include "core/Events.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TDelay;
struct TInfoText;
namespace comport {
class TComPort;
}

namespace programmers {

// The instrument and its programming options as the back-ends see them: the fields of the form's
// device record that a back-end reads, and the two password fields that the MSP430 back-ends write
// back. The form's record carries these fields under the same names.
struct TProgDeviceRecord {
    std::int32_t ProzTyp = 0; // configured processor type (0xF237, 0x5438, ...)
    std::string PcbNumber;    // "23774" in it selects the second loader password
    std::int32_t DeviceLoaderVersion = 0;
    std::vector<std::string> DownloadList; // further files, in sending order (at most 200)
    char Reply208 = 0;
    std::uint8_t OldHeader = 0;
    std::uint8_t AlreadyInLoader = 0;         // skip the instrument commands, start the loader protocol
    std::uint8_t AlternativeImage = 0;        // reload the image for the chip identity, use row 2
    std::uint8_t SlowLine = 0;                // MSP430 loaders: the information flag of row 0
    std::uint8_t InfoSegmentFlag1 = 0;        // the information flag of rows 1 and 2
    std::array<std::int32_t, 3> FlashErase{}; // erase start of row 0 and of rows 1/2; <= 0: default
    std::int32_t PasswordWord = 0;            // written by the MSP430 back-ends
    std::uint8_t PasswordKnown = 0;           // written by the MSP430 back-ends
    // The whole 16-word password of an F54xx loader, word 0 first, kept with PasswordWord so that a
    // repeated run (instrument already in its loader) can open it again: word 0 alone never does.
    std::array<std::uint16_t, 16> PasswordWords54{};
    std::uint8_t SyncFirst = 0;
    std::uint8_t PlainEntry = 0;
    std::uint8_t Restore9600 = 0; // after success leave the line at 9600 baud, 8N2
    std::int32_t RowIndex = 0;    // 0, 1 or 2: row of the instrument command tables
};

// The form's text for a back-end's failure: code 0 "the bootloader is not available", any other
// code "error in the bootloader", in the form's language.
using ErrorTextCallback = std::function<std::string(std::int32_t code)>;

// Message box icons a back-end asks for.
enum class TBoxIcon { Error, Information };

// The form operations a back-end calls while it runs.
class IProgrammerHost {
public:
    virtual ~IProgrammerHost() = default;

    // The event pump: takes the queued events and runs each through the listener chain.
    virtual void ProcessEvents() = 0;
    // Lets the GUI process its messages, blocking until one arrives or timeoutMs have passed (so a
    // waiting back-end uses no CPU). False when the program is ending: the back-end gives up.
    virtual bool WaitForMessages(std::uint32_t timeoutMs) = 0;

    // Debug log: shown only while the debug switch is on; placeholders are substituted.
    virtual void LogLine(std::string_view text) = 0;
    // A text of the message table in the form's language, always shown in the memo.
    virtual void ShowMessageText(const TInfoText& text) = 0;
    virtual void ShowProgressText(std::string_view text, double percent) = 0;
    // Progress codes of the form: 0/1 position, 2 maximum, 3 position += value and show the
    // percentage, 10 show value as the percentage (-1 clears it).
    virtual void ReportProgress(std::int32_t code, double value) = 0;
    // A modal box with one OK button.
    virtual void ShowMessageBox(std::string_view text, std::string_view caption, TBoxIcon icon) = 0;

    virtual int LanguageIndex() const = 0;
    virtual bool DebugSwitch() const = 0;
    // The firmware file the device table names for a loader chip identity; empty when none.
    virtual std::string FileForChipIdentity(std::int32_t identity) = 0;
    // Where the firmware files, "Patch.TXT" and the loader settings file are.
    virtual std::filesystem::path ProgramDirectory() const = 0;
};

// Line settings the back-ends switch between. Stop bits and parity carry the values of the port
// component's StopBitTag and ParitaetTag; the baud rate is in bit/s.
enum class TStopBits { One = 0, OneAndHalf = 1, Two = 2 };
enum class TParity { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

// The serial port operations a back-end uses.
class IProgrammerPort {
public:
    virtual ~IProgrammerPort() = default;

    // Bytes read (at most buffer.size()), or -10 when the port is not open. Re-arms the data
    // notification.
    virtual int Read(std::span<std::uint8_t> buffer) = 0;
    // Sends the bytes; a byte count or a negative status of the port component.
    virtual int Write(std::span<const std::uint8_t> bytes) = 0;
    virtual void ChangeV24Parameter(std::uint32_t baudRate, TStopBits stopBits, TParity parity,
                                    bool noNull) = 0;
    // Only the bit rate; the other line settings stay.
    virtual void ChangeBaudrate(std::uint32_t baudRate) = 0;
    // The bit rate the line runs at now.
    virtual std::uint32_t BaudRate() const = 0;
    virtual void ChangeHandShakeOff() = 0;
    virtual void SaveLastV24Parameter() = 0;
    virtual void LoadLastV24Parameter() = 0;
};

// IProgrammerPort over the form's TComPort.
std::unique_ptr<IProgrammerPort> MakeComPortLink(comport::TComPort& port);

// The data every back-end holds: borrowed objects of one run, filled by the derived constructor.
class TProgrammerTyp {
public:
    virtual ~TProgrammerTyp() = default;

    // Runs the whole download of the file (and whatever further files the device record lists for
    // this back-end); true on success. Called once per object.
    virtual bool Program(const std::string& fileName) = 0;

    std::int32_t kind = 0; // 216 file download, 217 V24 download, 0 the MSP430 loaders
    TProgDeviceRecord* device = nullptr;
    IProgrammerPort* port = nullptr;
    TDelay* delay = nullptr;
    IProgrammerHost* form = nullptr;

protected:
    TProgrammerTyp() = default;
    // Keeps the adapter when the back-end was given the form's TComPort.
    std::unique_ptr<IProgrammerPort> ownedPort_;

    // Writes the text to the port and hands the same text to the form's log.
    bool SendText(std::string_view text);
};

// Reads a firmware file whole (the name resolved in the program directory, ignoring case, when it
// is not found as given). False with a reason when it cannot be opened or read or is larger than
// maxBytes.
bool ReadFirmwareFile(const std::filesystem::path& programDirectory, const std::string& name,
                      std::string& text, std::size_t maxBytes, std::string& error);

// A name of the download list comes from the bundle's device table and must name a file inside
// the bundle: relative, without a ".." that climbs out, not through a link that leads elsewhere,
// and without control characters (the name goes into a command line). False with a reason
// otherwise.
bool NameStaysInBundle(const std::filesystem::path& programDirectory, const std::string& name,
                       std::string& reason);

} // namespace programmers
