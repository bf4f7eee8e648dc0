// The expected steps of the update chain (see StepGate.h).
#include "update/StepGate.h"

#include <algorithm>

namespace update {

bool TStepGate::Take(std::int32_t step) {
    auto found = std::find(expected_.begin(), expected_.end(), step);
    if (found == expected_.end())
        return false;
    expected_.erase(found);
    return true;
}

bool TStepGate::Expects(std::int32_t step) const {
    return std::find(expected_.begin(), expected_.end(), step) != expected_.end();
}

} // namespace update
