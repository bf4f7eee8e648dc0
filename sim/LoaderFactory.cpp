// Chooses the loader personality the profile names.
#include "sim/Loader.h"

namespace sim {

std::unique_ptr<Loader> MakeLoader(const Profile&, FaultPlan&, FlashModel&, LineHost&) {
    return nullptr;
}

} // namespace sim
