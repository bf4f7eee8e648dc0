// The console of `Update --fleet`: starts the children, follows their status lines, draws the
// table and returns the fleet's exit code (Fleet.h).
#pragma once

#include "update/CommandLine.h"

#include <iosfwd>

namespace update {

int RunFleet(const CommandLine& options, std::ostream& out, std::ostream& err);

} // namespace update
