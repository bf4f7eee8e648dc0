// A download personality of the simulated instrument's application: the commands through which an
// instrument takes its firmware or files over its own command set (the V24 download and the file
// download). The application offers every command line, and every raw unit at the head of its
// input, to the personality first; what the personality does not take is the meter protocol's.
#pragma once

#include "sim/FaultPlan.h"
#include "sim/LineHost.h"
#include "sim/Profile.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

class DownloadPersonality {
public:
    // What the personality may ask of the application.
    struct Hooks {
        std::function<void(const std::string& name, const std::string& data)> keepFile;
        std::function<void()> restartApplication; // the new firmware starts and reports
    };

    virtual ~DownloadPersonality() = default;

    // A raw unit at the head of the input (bytes that are no text line): nothing when the input
    // does not start with one, 0 while it is incomplete, else the bytes it took.
    virtual std::optional<std::size_t> TakeRaw(std::string_view input) = 0;
    // A command line without its line end; true when the personality answered it.
    virtual bool HandleLine(const std::string& line, const std::string& key, const std::string& argument) = 0;
};

// The personality the profile names, or none.
std::unique_ptr<DownloadPersonality> MakeDownloadPersonality(const Profile& profile, FaultPlan& faults,
                                                             LineHost& host,
                                                             DownloadPersonality::Hooks hooks);

// A decimal number that fills the whole text (at most 19 digits).
bool ReadDecimal(std::string_view text, unsigned long long& value);

// Baud index of the instruments' rate commands (0 = 1200 ... 9 = 256000); 0 when out of range.
unsigned BaudOfIndex(long index);

} // namespace sim
