// The commands the update form sends to an instrument, as bytes.
//
// Commands are "A." (once "U.") with a decimal number and CR LF, optionally with a "#" argument
// before the CR LF. The search adds a wake-up of two empty lines, the start command that makes the
// instrument answer "!", the identification queries, the end command that leaves update mode, and
// raw bootloader probes for instruments that run only their loader. The debug log shows every
// command as sent and every received line marked " <-". All of this is pure text building, so the
// state machine only decides what to send next.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace update {

constexpr std::size_t MaxBlockLength = 255;

// "A.<number>\r\n".
std::string MeterCommand(int number);
// "A.<number>#<argument>\r\n".
std::string MeterCommand(int number, std::string_view argument);

// Sent to every port before each search step.
std::string WakeUpCommand();

// The start command of `StartCommandIndex` 0 to 5; an index outside the table sends that of 0.
std::string StartCommand(int startCommandIndex);
// The end command by `ProgMethod` 0 to 5; other values send that of 0.
std::string EndCommand(int progMethod);
// Identification query of `IdentStep` 0 to 3 ("A.2003", "A.2000", "A.2001", "A.4001"); empty
// for other steps.
std::string IdentificationCommand(int identStep);

// Download-list block: "A.12010#", one byte with the length, the data, no CR LF. Empty when the
// data is empty or longer than MaxBlockLength.
std::vector<std::uint8_t> BlockCommand(std::span<const std::uint8_t> data);

// Bootloader probe of a table entry: the first probe is entry `ProgMethod`, the second entry
// `ProgMethod` + 3. Entries without bytes (5, and every entry beyond the table) send nothing.
std::vector<std::uint8_t> BootloaderProbe(int entry);

// A received line as the debug log shows it. The instrument's password replies (codes 80 and 81,
// which hand the loader password to the programmer) keep their argument out of the log.
std::string DebugLogLine(std::string_view receivedLine);

} // namespace update
