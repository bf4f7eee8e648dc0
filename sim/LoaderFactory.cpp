// Chooses the loader personality the profile names.
#include "sim/BasicLoader.h"
#include "sim/Ble113Module.h"
#include "sim/Bsl54xx.h"
#include "sim/HeadLoader.h"
#include "sim/Loader.h"
#include "sim/Pic32Loader.h"
#include "sim/RomBsl.h"
#include "sim/XmodemLoader.h"

namespace sim {

namespace {

// Maps profile.loader to one personality, and each personality gets only the collaborators it
// takes: the PIC32 loader has no FlashModel, and BasicLoader takes the line alone.
// LoaderKind::None, and any value the switch does not list, falls through to nullptr, which means
// the profile has no loader.
std::unique_ptr<Loader> MakeProtocolLoader(const Profile& profile, FaultPlan& faults, FlashModel& flash,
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
    case LoaderKind::Basic:
        return std::make_unique<BasicLoader>(host);
    case LoaderKind::Xmodem:
        return std::make_unique<XmodemLoader>(profile, faults, flash, host);
    case LoaderKind::None:
        break;
    }
    return nullptr;
}

} // namespace

// The HeadLoader wrapper is used only when all three conditions hold: a protocol loader exists,
// the profile starts in the loader, and headByte is set (>= 0). The wrapper takes ownership of the
// inner loader. In every other case the bare loader, or nullptr, is returned.
std::unique_ptr<Loader> MakeLoader(const Profile& profile, FaultPlan& faults, FlashModel& flash,
                                   LineHost& host) {
    std::unique_ptr<Loader> loader = MakeProtocolLoader(profile, faults, flash, host);
    // A measuring head that starts in its loader answers the search from there.
    if (loader && profile.startInLoader && profile.headByte >= 0)
        return std::make_unique<HeadLoader>(profile, std::move(loader), host);
    return loader;
}

} // namespace sim
