// The instruments' clocks: local date-times as the instruments count them.
//
// The instruments know no time zones. Their clock command and the time stamp of the V24 download
// count whole seconds from 2002-12-31 00:00; instruments that count days take the date-time as
// days since 1899-12-30 with a fraction. Both ends of every difference are readings of the same
// local clock, so a change to or from summer time never shifts a stamp by an hour.
#pragma once

#include <cstdint>
#include <ctime>

namespace programmers {

// Whole seconds of the local date-time since 2002-12-31 00:00 (0 for an earlier date-time).
std::int64_t SecondsSince2002(const std::tm& local);

// Days since 1899-12-30 00:00, the time of day as the fraction.
double DaysSince1899(const std::tm& local);

// The local date-time now.
std::tm LocalNow();

} // namespace programmers
