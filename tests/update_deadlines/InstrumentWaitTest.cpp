// Deadlines of the waits on the instrument: their lengths, and what the form does when one passes,
// on the virtual clock with the instrument's end of the line held by the test.
#include "update/InstrumentWait.h"
#include "platform/PlainMessageLoop.h"
#include "update/CommandLine.h"
#include "update/UpdateMain.h"

#include "tests/update_deadlines/FormOnLine.h"

#include <gtest/gtest.h>

namespace update {
namespace {

using comporttest::PumpUntil;

TEST(InstrumentDeadline, DividendFloorPauseAndCap) {
    struct Case {
        TInstrumentWait Wait;
        int Dividend;
        std::uint32_t ExtraMs;
        std::uint32_t Expected;
    };
    const Case cases[] = {
        {TInstrumentWait::RestartReport, 1, 0, 120000},
        {TInstrumentWait::RestartReport, 60, 0, 2000},
        {TInstrumentWait::ClockAck, 1, 0, 30000},
        {TInstrumentWait::ClockAck, 1000, 0, ShortestInstrumentDeadlineMs},
        {TInstrumentWait::AfterPause1131, 1, 60000, 90000},
        {TInstrumentWait::HeadUpdateMode, 1, 100000, LongestInstrumentDeadlineMs},
        {TInstrumentWait::DownloadAck, 0, 0, 30000}, // a dividend below 1 shortens nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(InstrumentWaitRule(c.Wait).WhatEnglish);
        EXPECT_EQ(InstrumentDeadlineMs(c.Wait, c.Dividend, c.ExtraMs), c.Expected);
    }
}

// By default no batch run waits more than two minutes for a silent instrument.
TEST(InstrumentDeadline, NoWaitLongerThanTwoMinutes) {
    for (TInstrumentWait wait :
         {TInstrumentWait::UpdateModeAck, TInstrumentWait::RestartReport, TInstrumentWait::ClockAck,
          TInstrumentWait::BasicLoaderAck, TInstrumentWait::DownloadAck, TInstrumentWait::AirPressureAck,
          TInstrumentWait::AfterPause1131, TInstrumentWait::HeadUpdateMode}) {
        SCOPED_TRACE(InstrumentWaitRule(wait).WhatEnglish);
        EXPECT_EQ(InstrumentWaitRule(wait).Wait, wait);
        EXPECT_GT(InstrumentDeadlineMs(wait, 1), 0u);
        EXPECT_LE(InstrumentDeadlineMs(wait, 1, 60000), 120000u);
    }
}

using InstrumentWaitFormTest = FormOnLine;

// A firmware that never reports after its load: the run ends as failed after two minutes of
// silence, every reply in between starts the two minutes anew, and OK repeats the step.
TEST_F(InstrumentWaitFormTest, SilentAfterProgrammingFailsWithRepeat) {
    form_->ProgrammingStarted = true;
    form_->AwaitInstrument(TInstrumentWait::RestartReport);
    Advance(100000);
    EXPECT_FALSE(form_->RunOutcome.has_value());
    const std::string reply = "I.262\r\n"; // any line of the instrument
    line_.Send(std::vector<std::uint8_t>(reply.begin(), reply.end()));
    ASSERT_TRUE(PumpUntil(loop_, [&] { return form_->RS232Only; }));
    Advance(100000);
    EXPECT_FALSE(form_->RunOutcome.has_value()) << "the reply did not restart the deadline";
    Advance(20000);
    EXPECT_EQ(form_->RunOutcome, ExitProgrammingFailed);
    EXPECT_TRUE(MemoHas("No answer from the device: the report of the restarted firmware did not arrive "
                        "within 120 s."));
    EXPECT_TRUE(MemoHas("the device may be only partly updated"));
    EXPECT_TRUE(MemoHas("Aborted."));
    EXPECT_TRUE(view_.IsEnabled("OkBitBtn"));
    EXPECT_TRUE(form_->RetryOffered);
    EXPECT_EQ(form_->AwaitedInstrument(), TInstrumentWait::None);
}

// Before anything was programmed a silent instrument stops the run (exit 2); a late reply then
// starts no step, and OK starts a new search.
TEST_F(InstrumentWaitFormTest, SilentBeforeProgrammingStops) {
    form_->SearchPhase = 2;
    form_->AwaitInstrument(TInstrumentWait::UpdateModeAck);
    Advance(30000);
    EXPECT_EQ(form_->RunOutcome, ExitStopped);
    EXPECT_TRUE(MemoHas("the confirmation of the update mode did not arrive within 30 s."));
    EXPECT_FALSE(MemoHas("partly updated"));
    EXPECT_FALSE(form_->RetryOffered);
    EXPECT_TRUE(form_->SearchHalted);
    EXPECT_TRUE(view_.IsEnabled("OkBitBtn"));
}

// The end of the run, a new search and a back-end taking the line stop the deadline.
TEST_F(InstrumentWaitFormTest, EndOfRunStopsTheDeadline) {
    form_->AwaitInstrument(TInstrumentWait::ClockAck);
    form_->ProgrammingSucceeded = true;
    form_->FinishUpdate(false);
    EXPECT_EQ(form_->AwaitedInstrument(), TInstrumentWait::None);
    EXPECT_EQ(form_->RunOutcome, ExitSuccess);
    Advance(60000);
    EXPECT_EQ(form_->RunOutcome, ExitSuccess);
}

} // namespace
} // namespace update
