// Command texts, probes and log lines of the meter command protocol.
#include "update/MeterCommands.h"

#include <array>

namespace update {

namespace {

constexpr std::array<int, 6> StartCommandNumbers{1111, 1000, 1111, 1111, 1131, 1111};
constexpr std::array<int, 6> EndCommandNumbers{1111, 1121, 1111, 1111, 1111, 1111};
constexpr std::array<int, 4> IdentificationNumbers{2003, 2000, 2001, 4001};

int TableNumber(std::span<const int> table, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= table.size())
        return table[0];
    return table[static_cast<std::size_t>(index)];
}

} // namespace

std::string MeterCommand(int number) {
    return "A." + std::to_string(number) + "\r\n";
}

std::string MeterCommand(int number, std::string_view argument) {
    return "A." + std::to_string(number) + "#" + std::string(argument) + "\r\n";
}

std::string WakeUpCommand() {
    return "\r\n\r\n";
}

std::string StartCommand(int startCommandIndex) {
    return MeterCommand(TableNumber(StartCommandNumbers, startCommandIndex));
}

std::string EndCommand(int progMethod) {
    return MeterCommand(TableNumber(EndCommandNumbers, progMethod));
}

std::string IdentificationCommand(int identStep) {
    if (identStep < 0 || static_cast<std::size_t>(identStep) >= IdentificationNumbers.size())
        return {};
    return MeterCommand(IdentificationNumbers[static_cast<std::size_t>(identStep)]);
}

std::vector<std::uint8_t> BlockCommand(std::span<const std::uint8_t> data) {
    if (data.empty() || data.size() > MaxBlockLength)
        return {};
    const std::string_view prefix = "A.12010#";
    std::vector<std::uint8_t> command(prefix.begin(), prefix.end());
    command.push_back(static_cast<std::uint8_t>(data.size()));
    command.insert(command.end(), data.begin(), data.end());
    return command;
}

std::vector<std::uint8_t> BootloaderProbe(int entry) {
    switch (entry) {
    case 0:
        // An empty frame in the measuring heads' framing.
        return {0x68, 0x00, 0x00, 0x68, 0x00, 0x00, 0x00, 0x00, 0x16};
    case 1:
        // The bootstrap loader's synchronisation byte.
        return {0x80};
    case 2:
    case 3:
        return {'\r', '\n'};
    case 4:
        return {0x85, 0x01, 0x00, 0x1A};
    default:
        // Entry 5, and the second probes of ProgMethod 3 and 4 (entries 6 and 7): the first probe
        // has already been sent; the time-out that follows ends the search as for ProgMethod 2.
        return {};
    }
}

namespace {

// True when the line carries "I." or "B." with the reply code 80 or 81 followed by "#".
bool IsPasswordReply(std::string_view line) {
    for (std::string_view mark : {"I.80#", "I.81#", "B.80#", "B.81#"}) {
        if (line.find(mark) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

std::string DebugLogLine(std::string_view receivedLine) {
    if (IsPasswordReply(receivedLine)) {
        std::size_t hash = receivedLine.find('#');
        return std::string(receivedLine.substr(0, hash + 1)) + "(password) <-";
    }
    return std::string(receivedLine) + " <-";
}

} // namespace update
