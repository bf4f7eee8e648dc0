// The decisions and texts of the update procedure, without the form.
//
// Once an instrument is identified and its firmware chosen, the form walks a chain of steps: the
// main firmware, the clock, a second firmware, further files, the air-pressure value. Which step
// follows, how long the user is told to wait, and the exact command texts the instrument expects
// are small rules that depend only on the instrument's record and the form's switches; they live
// here so the chain in the form only decides when to apply them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace update {

// A firmware counts as older when the instrument's version is below the file's, or equal and the
// user forced the update.
bool IsOlder(std::int32_t deviceVersion, std::int32_t fileVersion, bool forced);

// The first update step of an accepted entry, by `ProgMethod`.
std::int32_t FirstStepFor(int progMethod);

// The step that OK repeats after a failed programming step, by `ProgMethod`. Raw images (4) have
// no step of their own in the retry table; they repeat their first step.
std::int32_t RetryStepFor(int progMethod);

// What the user is told the download may take, in minutes.
struct TDurationInputs {
    int Argument = 0; // 0 S-record, 1 TI-TXT, 2 program and HEX files, 4 raw image
    bool Older = false;
    bool SecondOlder = false;
    std::size_t AdditionalFileLength = 0;
    std::int32_t DeviceSecondVersion = 0;
};
int DownloadMinutes(const TDurationInputs& inputs);
// The message text with its first "X" replaced by the number.
std::string WithNumber(std::string_view text, int number);

// The clock command: "A.1600#" and whole seconds since 2002-12-31 00:00, both read as local time.
std::string ClockCommandSeconds(const std::tm& localNow);
// The clock command for instruments that count days: "A.1600#" and the local date-time as days
// since 1899-12-30, six decimals.
std::string ClockCommandDateValue(const std::tm& localNow);

// "A.6162#" and the reference pressure of an air-pressure index with one decimal.
std::string PressureCommand(std::int32_t airPressureIndex);

// "A.12000#" and the file name in lower case: the announcement of one file of the download list.
std::string DownloadAnnouncement(std::string_view name);

// Where the second firmware goes after the main one.
enum class TSecondFirmwareRoute {
    BasicLoader, // over the Basic-Loader terminal at 19200 baud ("A.2005")
    None,        // no second firmware: the download list or the end
    SensorLoader // the sensor's firmware over the MSP430 loader
};
struct TSecondFirmwareInputs {
    std::int32_t DeviceSecondVersion = 0;
    std::int32_t FileSecondVersion = 0;
    bool Forced = false;
    bool RS232Only = false;
    bool HeadAnswered = false;
    bool VersionInvalid = false;
    std::size_t SecondFileLength = 0;
};
TSecondFirmwareRoute ChooseSecondFirmwareRoute(const TSecondFirmwareInputs& inputs);

// Seconds the user waits before a sensor update while the meter's new firmware starts; 0 when
// the meter needs no such wait.
int SensorStartWaitSeconds(std::string_view pcbNumber, bool mainOlder);

} // namespace update
