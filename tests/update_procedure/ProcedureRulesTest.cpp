// The rules of the update procedure: which firmware counts as older, the retry step, the duration
// message, the clock and pressure commands, the download-list announcement and the route of the
// second firmware.
#include "core/Events.h"
#include "update/UpdateProcedureRules.h"

#include <gtest/gtest.h>

namespace update {
namespace {

// Builds a broken-down time by hand: the year is stored as an offset from 1900 and the month
// counts from zero, so 2003-01-01 becomes tm_year 103, tm_mon 0; the fields left unset stay zero.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(ProcedureRules, FirstStepByMethod) {
    const std::int32_t steps[] = {SignalMainFirmwareMethod0, SignalMainFirmwareMethod1,
                                  SignalMainFirmwareMethod2, SignalMainFirmwareMethod3,
                                  SignalMainFirmwareMethod4};
    // Each method from 0 to 4 has its own first step, taken from the table in method order.
    for (int method = 0; method < 5; ++method)
        EXPECT_EQ(FirstStepFor(method), steps[method]) << "method " << method;
    // A method outside 0 to 4 falls back to the step of method 0.
    EXPECT_EQ(FirstStepFor(7), SignalMainFirmwareMethod0);
}

TEST(ProcedureRules, OlderAndRetryStep) {
    // The third argument forces an equal version to count as older, as in 1200 against 1200, but
    // never makes a newer device version older, as in 1300 against 1200.
    EXPECT_TRUE(IsOlder(1100, 1200, false));
    EXPECT_FALSE(IsOlder(1200, 1200, false));
    EXPECT_TRUE(IsOlder(1200, 1200, true));
    EXPECT_FALSE(IsOlder(1300, 1200, true));

    struct Case {
        int ProgMethod;
        std::int32_t Step;
    };
    // Methods 0 and 3 retry through the external loader, method 1 through the MSP430 repeat, and
    // methods 2 and 4 repeat their own main-firmware step.
    for (const Case& c : {Case{0, SignalExternalLoaderDefault}, Case{1, SignalRepeatMsp430},
                          Case{2, SignalMainFirmwareMethod2}, Case{3, SignalExternalLoaderDefault},
                          Case{4, SignalMainFirmwareMethod4}})
        EXPECT_EQ(RetryStepFor(c.ProgMethod), c.Step) << "method " << c.ProgMethod;
}

TEST(ProcedureRules, DownloadMinutes) {
    struct Case {
        TDurationInputs Inputs;
        int Minutes;
    };
    const Case cases[] = {
        {{1, false, false, 0, 0}, 0},
        {{1, true, false, 0, 0}, 2},
        {{0, true, true, 0, 0}, 3},
        {{2, true, false, 0, 0}, 15}, // program files take long whatever the versions
        {{4, false, false, 0, 0}, 6},
        {{1, true, false, 4, 0}, 4},    // an additional file of more than three
                                        // characters
        {{1, true, false, 3, 0}, 2},    // ... "add" is not one
        {{1, true, true, 0, 2001}, 38}, // a Basic-Loader second firmware
        {{1, true, false, 0, 2001}, 2}, // ... only when it is older
        {{4, true, true, 8, 2500}, 44},
    };
    // The streamed fields name the failing case, since the table itself carries no labels.
    for (const Case& c : cases)
        EXPECT_EQ(DownloadMinutes(c.Inputs), c.Minutes)
            << "argument " << c.Inputs.Argument << " older " << c.Inputs.Older << " second "
            << c.Inputs.SecondOlder << " additional " << c.Inputs.AdditionalFileLength;
    // The X in the text is replaced by the decimal number.
    EXPECT_EQ(WithNumber("Der Download kann bis zu X Minuten dauern!\r\n\r\n", 17),
              "Der Download kann bis zu 17 Minuten dauern!\r\n\r\n");
    // A text without an X comes back unchanged.
    EXPECT_EQ(WithNumber("no number", 3), "no number");
}

TEST(ProcedureRules, ClockCommands) {
    struct Case {
        std::tm Now;
        const char* Seconds;
        const char* DateValue;
    };
    // The seconds count from 2002-12-31 00:00, so one day and one second later gives 86401. The
    // date value is a day count plus the fraction of the day: 12:00 adds .500000, 06:00 adds
    // .250000, and one second adds 1/86400, which prints as .000012 with six places.
    const Case cases[] = {
        {LocalTime(2002, 12, 31, 0, 0, 0), "A.1600#0\r\n", "A.1600#37621.000000\r\n"},
        {LocalTime(2003, 1, 1, 0, 0, 1), "A.1600#86401\r\n", "A.1600#37622.000012\r\n"},
        // 2004 is a leap year: 366 + 365 days from 2003-01-01 to 2005-01-01.
        {LocalTime(2005, 1, 1, 12, 0, 0), "A.1600#63288000\r\n", "A.1600#38353.500000\r\n"},
        {LocalTime(2024, 3, 1, 6, 0, 0), "A.1600#667980000\r\n", "A.1600#45352.250000\r\n"},
        // A clock set before the instruments' epoch sends 0, never a wrapped-around number.
        {LocalTime(2001, 6, 1, 0, 0, 0), "A.1600#0\r\n", "A.1600#37043.000000\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClockCommandSeconds(c.Now), c.Seconds);
        EXPECT_EQ(ClockCommandDateValue(c.Now), c.DateValue);
    }
}

TEST(ProcedureRules, PressureAndDownloadCommands) {
    // A value of -10 gives the same text as 500, while 0 gives its own row value.
    EXPECT_EQ(PressureCommand(-10), "A.6162#947.0\r\n");
    EXPECT_EQ(PressureCommand(0), "A.6162#961.7\r\n");
    EXPECT_EQ(PressureCommand(500), "A.6162#947.0\r\n"); // not a row: the default pressure
    // The announced path is lowercased, and its backslash is kept as it is.
    EXPECT_EQ(DownloadAnnouncement("SUB\\FILE.DAT"), "A.12000#sub\\file.dat\r\n");
}

TEST(ProcedureRules, SecondFirmwareRoute) {
    struct Case {
        TSecondFirmwareInputs Inputs;
        TSecondFirmwareRoute Route;
        const char* What;
    };
    using R = TSecondFirmwareRoute;
    // The inputs are positional: the device and file versions, a force flag, the RS232-only,
    // measuring-head and invalid-version vetoes, and a last number at which 4 means no second
    // file. Forcing reaches the Basic-Loader part only; any veto routes to None.
    const Case cases[] = {
        {{2100, 2200, false, false, false, false, 10}, R::BasicLoader, "older Basic-Loader part"},
        {{2100, 2100, true, false, false, false, 10}, R::BasicLoader, "forced Basic-Loader part"},
        {{100, 120, false, false, false, false, 10}, R::SensorLoader, "older sensor"},
        {{120, 120, true, false, false, false, 10}, R::None, "equal sensor is never forced"},
        {{100, 120, false, true, false, false, 10}, R::None, "RS232 only"},
        {{100, 120, false, false, true, false, 10}, R::None, "measuring head"},
        {{100, 120, false, false, false, true, 10}, R::None, "invalid version text"},
        {{100, 120, false, false, false, false, 4}, R::None, "no second file"},
        {{0, 0, false, false, false, false, 0}, R::None, "no second firmware at all"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseSecondFirmwareRoute(c.Inputs), c.Route) << c.What;

    // A PCB text that contains 22075 waits 32 seconds, and 22074 waits 7. A false second argument
    // gives 0, and so does any other number.
    EXPECT_EQ(SensorStartWaitSeconds("PCB 22075-3", true), 32);
    EXPECT_EQ(SensorStartWaitSeconds("22074", true), 7);
    EXPECT_EQ(SensorStartWaitSeconds("22075", false), 0);
    EXPECT_EQ(SensorStartWaitSeconds("23774", true), 0);
}

} // namespace
} // namespace update
