// Chooses the download personality the profile names (see DownloadPersonality.h).
#include "sim/DownloadPersonality.h"

#include "sim/FileDownloadSim.h"
#include "sim/V24DownloadSim.h"

#include <array>

namespace sim {

std::unique_ptr<DownloadPersonality> MakeDownloadPersonality(const Profile& profile, FaultPlan& faults,
                                                             LineHost& host,
                                                             DownloadPersonality::Hooks hooks) {
    // Picks the personality by profile.download and passes the hooks on by move, so the caller
    // cannot use its hooks object afterwards.
    switch (profile.download) {
    case DownloadKind::V24:
        return std::make_unique<V24DownloadSim>(profile, faults, host, std::move(hooks));
    case DownloadKind::File:
        return std::make_unique<FileDownloadSim>(profile, faults, host, std::move(hooks));
    // DownloadKind::None, like any value the switch does not name, reaches the null return, so a
    // caller must allow for having no personality.
    case DownloadKind::None:
        break;
    }
    return nullptr;
}

bool ReadDecimal(std::string_view text, unsigned long long& value) {
    // Nineteen digits at most keep the result below the unsigned long long limit
    // (9,999,999,999,999,999,999 < 18,446,744,073,709,551,615), so no overflow check is needed. A
    // sign, a space or empty text fails.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            // On a non-digit, value keeps the digits read so far.
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

unsigned BaudOfIndex(long index) {
    static constexpr std::array<unsigned, 10> kRates{1200,  2400,  4800,   9600,   19200,
                                                     38400, 57600, 115200, 128000, 256000};
    // Index 3 gives 9600. A negative index, or one from 10 on, gives 0, which is not a rate.
    if (index < 0 || index >= static_cast<long>(kRates.size())) {
        return 0;
    }
    return kRates[static_cast<std::size_t>(index)];
}

} // namespace sim
