// Chooses the loader personality the profile names.
#include "sim/Ble113Module.h"
#include "sim/Bsl54xx.h"
#include "sim/Loader.h"
#include "sim/Pic32Loader.h"
#include "sim/RomBsl.h"
#include "sim/XmodemLoader.h"

namespace sim {

std::unique_ptr<Loader> MakeLoader(const Profile& profile, FaultPlan& faults, FlashModel& flash,
                                   LineHost& host) {
    switch (profile.loader) {
    case LoaderKind::Rom:
        return std::make_unique<RomBsl>(profile, faults, flash, host);
    case LoaderKind::F54xx:
        return std::make_unique<Bsl54xx>(profile, faults, flash, host);
    case LoaderKind::Pic32:
        return std::make_unique<Pic32Loader>(profile, faults, host);
    case LoaderKind::Ble113:
        return std::make_unique<Ble113Module>(profile, host);
    case LoaderKind::Xmodem:
        return std::make_unique<XmodemLoader>(profile, faults, flash, host);
    case LoaderKind::None:
        break;
    }
    return nullptr;
}

} // namespace sim
