// Which steps the update of an accepted entry will need, and whether this build carries them.
//
// The chain of an update is known once the entry is chosen: the programming method gives the first
// step, the versions say whether the main firmware is loaded (and over which loader) and where the
// second firmware goes. Checking that plan before the first command goes out means a method this
// build does not carry stops the run while the instrument is still untouched, instead of after
// "A.1200" has switched it into update mode.
//
// How a new step uses it: when the step is built, add its code to BuiltSteps in StepPlan.cpp, and
// if it opens a new road of the chain, add that road to PlannedSteps.
#pragma once

#include "update/UpdateProcedureRules.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace update {

// True when this build runs the step (10021 to 10052).
bool StepIsBuilt(std::int32_t step);

struct TStepPlanInputs {
    int ProgMethod = 0;
    bool MainOlder = false;
    TSecondFirmwareRoute SecondRoute = TSecondFirmwareRoute::None;
};

// The steps the chain will reach, in order (the failure steps not counted).
std::vector<std::int32_t> PlannedSteps(const TStepPlanInputs& inputs);
// The first planned step this build does not carry; none when the whole chain can run.
std::optional<std::int32_t> FirstMissingStep(const TStepPlanInputs& inputs);

} // namespace update
