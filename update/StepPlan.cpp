// The plan of steps of an accepted entry (see StepPlan.h).
#include "update/StepPlan.h"

#include "core/Events.h"

#include <algorithm>
#include <iterator>

namespace update {

namespace {

// Steps with code behind them in this build.
constexpr std::int32_t BuiltSteps[] = {
    SignalStepFailed,     SignalExternalLoaderDone,  SignalMainFirmwareMethod0,
    SignalSecondFirmware, SignalExternalLoaderMain,  SignalMainFirmwareMethod1,
    SignalRepeatMsp430,   SignalSensorFailed,        SignalMainFirmwareMethod3,
    SignalStartTerminal,  SignalMainFirmwareMethod2, SignalMainFirmwareMethod4,
};

} // namespace

bool StepIsBuilt(std::int32_t step) {
    return std::ranges::find(BuiltSteps, step) != std::end(BuiltSteps);
}

std::vector<std::int32_t> PlannedSteps(const TStepPlanInputs& inputs) {
    std::vector<std::int32_t> steps{FirstStepFor(inputs.ProgMethod)};
    // S-record and HEX instruments switch into update mode and are loaded by the external loader
    // (phase 2 or 4), which reports with 10022.
    if (inputs.MainOlder && (inputs.ProgMethod == 0 || inputs.ProgMethod == 3)) {
        steps.push_back(SignalExternalLoaderMain);
        steps.push_back(SignalExternalLoaderDone);
    }
    steps.push_back(SignalSecondFirmware);
    if (inputs.SecondRoute == TSecondFirmwareRoute::BasicLoader)
        steps.push_back(SignalStartTerminal);
    return steps;
}

std::optional<std::int32_t> FirstMissingStep(const TStepPlanInputs& inputs) {
    for (std::int32_t step : PlannedSteps(inputs)) {
        if (!StepIsBuilt(step))
            return step;
    }
    return std::nullopt;
}

} // namespace update
