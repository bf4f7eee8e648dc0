// Date arithmetic of the instruments' clocks; see InstrumentClock.h.
#include "programmers/InstrumentClock.h"

namespace programmers {

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Seconds of a local date-time counted from 1970-01-01 00:00 of the same local clock.
std::int64_t LocalSeconds(const std::tm& local) {
    const std::int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                            static_cast<unsigned>(local.tm_mday));
    return days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

} // namespace

std::int64_t SecondsSince2002(const std::tm& local) {
    const std::int64_t seconds = LocalSeconds(local) - DaysFromCivil(2002, 12, 31) * 86400;
    return seconds < 0 ? 0 : seconds;
}

double DaysSince1899(const std::tm& local) {
    const std::int64_t seconds = LocalSeconds(local) - DaysFromCivil(1899, 12, 30) * 86400;
    return static_cast<double>(seconds) / 86400.0;
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

} // namespace programmers
