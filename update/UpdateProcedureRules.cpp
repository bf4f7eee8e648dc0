#include "update/UpdateProcedureRules.h"

#include "core/Events.h"
#include "programmers/Luftdruckabgleich.h"
#include "update/MeterCommands.h"

#include <cctype>
#include <cstdio>

namespace update {

namespace {

constexpr int BasicLoaderSecondVersion = 2000; // second versions above this are Basic-Loader parts

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Seconds of a local date-time counted from 1970-01-01 00:00 of the same local clock. The
// instruments' clocks know no time zones: both ends of every difference are local readings.
std::int64_t LocalSeconds(const std::tm& local) {
    std::int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                      static_cast<unsigned>(local.tm_mday));
    return days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

const std::int64_t InstrumentEpochSeconds = DaysFromCivil(2002, 12, 31) * 86400;
const std::int64_t DateValueEpochDays = DaysFromCivil(1899, 12, 30);

} // namespace

bool IsOlder(std::int32_t deviceVersion, std::int32_t fileVersion, bool forced) {
    return deviceVersion < fileVersion || (deviceVersion == fileVersion && forced);
}

std::int32_t FirstStepFor(int progMethod) {
    switch (progMethod) {
    case 1:
        return SignalMainFirmwareMethod1;
    case 2:
        return SignalMainFirmwareMethod2;
    case 3:
        return SignalMainFirmwareMethod3;
    case 4:
        return SignalMainFirmwareMethod4;
    default:
        return SignalMainFirmwareMethod0;
    }
}

std::int32_t RetryStepFor(int progMethod) {
    switch (progMethod) {
    case 1:
        return SignalRepeatMsp430;
    case 2:
        return SignalMainFirmwareMethod2;
    case 4:
        return SignalMainFirmwareMethod4;
    default:
        return SignalExternalLoaderDefault;
    }
}

int DownloadMinutes(const TDurationInputs& inputs) {
    int minutes = inputs.Older ? 2 : 0;
    if (inputs.Argument == 2)
        minutes = 15;
    if (inputs.Argument == 4)
        minutes = 6;
    if (inputs.SecondOlder)
        minutes += 1;
    if (inputs.AdditionalFileLength > 3)
        minutes += 2;
    if (inputs.SecondOlder && inputs.DeviceSecondVersion > BasicLoaderSecondVersion)
        minutes += 35;
    return minutes;
}

std::string WithNumber(std::string_view text, int number) {
    std::string result(text);
    if (std::size_t x = result.find('X'); x != std::string::npos)
        result.replace(x, 1, std::to_string(number));
    return result;
}

std::string ClockCommandSeconds(const std::tm& localNow) {
    std::int64_t seconds = LocalSeconds(localNow) - InstrumentEpochSeconds;
    return MeterCommand(1600, std::to_string(seconds < 0 ? 0 : seconds));
}

std::string ClockCommandDateValue(const std::tm& localNow) {
    std::int64_t seconds = LocalSeconds(localNow) - DateValueEpochDays * 86400;
    char value[48];
    std::snprintf(value, sizeof value, "%f", static_cast<double>(seconds) / 86400.0);
    return MeterCommand(1600, value);
}

std::string PressureCommand(std::int32_t airPressureIndex) {
    char value[24];
    std::snprintf(value, sizeof value, "%.1f", static_cast<double>(PressureValue(airPressureIndex)));
    return MeterCommand(6162, value);
}

std::string DownloadAnnouncement(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return MeterCommand(12000, lower);
}

TSecondFirmwareRoute ChooseSecondFirmwareRoute(const TSecondFirmwareInputs& inputs) {
    const bool secondOlder = IsOlder(inputs.DeviceSecondVersion, inputs.FileSecondVersion, inputs.Forced);
    if (secondOlder && inputs.DeviceSecondVersion > BasicLoaderSecondVersion)
        return TSecondFirmwareRoute::BasicLoader;
    if (inputs.RS232Only || inputs.HeadAnswered || inputs.VersionInvalid ||
        inputs.DeviceSecondVersion >= inputs.FileSecondVersion || inputs.SecondFileLength < 5)
        return TSecondFirmwareRoute::None;
    return TSecondFirmwareRoute::SensorLoader;
}

int SensorStartWaitSeconds(std::string_view pcbNumber, bool mainOlder) {
    if (!mainOlder)
        return 0;
    if (pcbNumber.find("22075") != std::string_view::npos)
        return 32;
    if (pcbNumber.find("22074") != std::string_view::npos)
        return 7;
    return 0;
}

} // namespace update
