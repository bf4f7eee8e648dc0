// The command-line options that record a run and choose its ports: --report, --history, --serial,
// --com, --port, --fleet, --report-dir and --status-fd.
//
// A service technician points one run at one port (--com 3, or --port /dev/ttyUSB0) so that a
// second run on the next port works beside it; production updates a rack at once with --fleet.
// These helpers keep the option table of CommandLine.cpp small: they know which names are theirs,
// take the values and check the combinations.
#pragma once

#include "update/CommandLine.h"

#include <optional>
#include <string>
#include <vector>

namespace update {

// COM numbers run from 1 to this.
constexpr int HighestComNumber = 256;

bool IsRecordingOption(const std::string& name);
// The options of this group that take no value.
bool IsRecordingFlag(const std::string& name);
// Stores one option; the error text, empty when the value was good.
std::string TakeRecordingOption(CommandLine& options, const std::string& name, const std::string& value);
// Combinations that make no sense (two ports for one run, --serial without --history ...).
std::string CheckRecordingOptions(const CommandLine& options);
std::string RecordingUsageText();

// "3", "1,2,5" or "1-4,7": COM numbers in the order given, each once; nothing when malformed.
std::optional<std::vector<int>> ParseComList(const std::string& text);

// The --report value among arguments that did not parse, so a usage error still leaves its report.
std::optional<std::string> FindReportOption(const std::vector<std::string>& args);

} // namespace update
