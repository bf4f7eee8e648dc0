/*
 * Holds the procedure's decision and text rules, which depend only on their arguments. They
 * compare versions, map a programming method to its first step and its retry step, estimate the
 * download minutes, and build the clock, pressure and download-announcement commands through
 * MeterCommand. ChooseSecondFirmwareRoute and SensorStartWaitSeconds decide what follows the main
 * firmware.
 */
#include "update/UpdateProcedureRules.h"

#include "core/Events.h"
#include "programmers/InstrumentClock.h"
#include "programmers/Luftdruckabgleich.h"
#include "update/MeterCommands.h"

#include <cctype>
#include <cstdio>

namespace update {

namespace {

constexpr int BasicLoaderSecondVersion = 2000; // second versions above this are Basic-Loader parts

} // namespace

// Equal versions count as older only when forced: device 5 and file 5 give true if forced and
// false otherwise.
bool IsOlder(std::int32_t deviceVersion, std::int32_t fileVersion, bool forced) {
    return deviceVersion < fileVersion || (deviceVersion == fileVersion && forced);
}

// Any method outside 1 to 4, negative ones included, falls back to method 0's step.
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

// Method 1 repeats through the MSP430 repeat step, not its first step. Method 3 and every unlisted
// method answer with the external-loader default signal.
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

// Argument 2 or 4 replaces the base before the additions stack. For example, argument 4 with the
// second firmware older at version 2500 and an additional file of 10 bytes gives 6+1+2+35=44.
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

// Only the first 'X' is replaced; a text without one comes back unchanged.
std::string WithNumber(std::string_view text, int number) {
    std::string result(text);
    if (std::size_t x = result.find('X'); x != std::string::npos)
        result.replace(x, 1, std::to_string(number));
    return result;
}

std::string ClockCommandSeconds(const std::tm& localNow) {
    return MeterCommand(1600, std::to_string(programmers::SecondsSince2002(localNow)));
}

std::string ClockCommandDateValue(const std::tm& localNow) {
    char value[48];
    // "%f" keeps six decimals, so the fraction of the day carries the time of day.
    std::snprintf(value, sizeof value, "%f", programmers::DaysSince1899(localNow));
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
    // The Basic-Loader route is decided before any of the exclusions below are checked.
    if (secondOlder && inputs.DeviceSecondVersion > BasicLoaderSecondVersion)
        return TSecondFirmwareRoute::BasicLoader;
    // This compares with plain >=, so forced equal versions still give None here.
    if (inputs.RS232Only || inputs.HeadAnswered || inputs.VersionInvalid ||
        inputs.DeviceSecondVersion >= inputs.FileSecondVersion || inputs.SecondFileLength < 5)
        return TSecondFirmwareRoute::None;
    return TSecondFirmwareRoute::SensorLoader;
}

int SensorStartWaitSeconds(std::string_view pcbNumber, bool mainOlder) {
    if (!mainOlder)
        return 0;
    // The "22075" match is tested first, so a number containing both strings waits 32 seconds.
    if (pcbNumber.find("22075") != std::string_view::npos)
        return 32;
    if (pcbNumber.find("22074") != std::string_view::npos)
        return 7;
    return 0;
}

} // namespace update
