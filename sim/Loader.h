// A bootstrap loader personality of the simulated instrument: it takes the line once the application
// hands it over and keeps it until a load PC starts the application again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sim {

class Loader {
public:
    virtual ~Loader() = default;
    virtual void Feed(std::string_view bytes) = 0;
    // The loader is entered afresh: locked, no offset, nothing half received.
    virtual void Reset() = 0;
    // A loader with a flash of its own dumps it here instead of the MSP430 flash model.
    virtual std::optional<std::string> FlashDump() const { return std::nullopt; }
};

} // namespace sim

#include "sim/FaultPlan.h"
#include "sim/FlashModel.h"
#include "sim/LineHost.h"
#include "sim/Profile.h"

#include <memory>

namespace sim {

// The loader the profile names, or none.
std::unique_ptr<Loader> MakeLoader(const Profile& profile, FaultPlan& faults, FlashModel& flash,
                                   LineHost& host);

} // namespace sim
