/*
 * Checks how TDelay spends a wait on a virtual clock. When messages are not processed, it hands
 * the whole wait to a sleep callback. When they are, it pumps the loop's timers and posted
 * messages while the clock runs to the end. A disabled delay returns at once. The requested time
 * is divided by the Dividend first. Each fixture records its sleeps and message count, so the
 * exact clock reading shows which path was taken.
 */
#include "support/Delay.h"

#include "platform/PlainMessageLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A delay on the virtual clock: waits without messages advance the clock instead of sleeping, so
// every figure below is exact.
struct DelayOnVirtualClock : ::testing::Test {
    // The clock starts at 0 and moves only through Advance or the loop's own pumping.
    platform::VirtualClockMessageLoop loop;
    std::vector<std::uint32_t> sleeps;
    // The sleep callback logs each request and advances the clock by it. An empty sleeps vector
    // therefore means the wait pumped the loop instead of sleeping.
    TDelay wait{&loop, [this](std::uint32_t ms) {
                    sleeps.push_back(ms);
                    loop.Advance(ms);
                }};
    int messages = 0;
    // Counts every message delivered to this target, whether it was posted by a test or by a timer
    // handler.
    platform::TargetHandle target = loop.RegisterTarget([this](const platform::Message&) { ++messages; });

    // Enabled, with a dividend of 1, so a wait lasts exactly the requested time unless a test
    // changes this.
    void SetUp() override {
        wait.SetEnable(true);
        wait.SetDividend(1);
    }
};

TEST_F(DelayOnVirtualClock, DisabledReturnsAtOnceWithoutRunningMessages) {
    wait.SetEnable(false);
    loop.Post(target, {1, 0, 0});
    wait.DelayTime(5000, true);
    wait.DelayTime(5000, false);
    EXPECT_EQ(loop.NowMs(), 0u);
    EXPECT_EQ(messages, 0);
    EXPECT_TRUE(sleeps.empty());
}

// A fresh TDelay starts disabled with dividend 1, and any value below 1 is stored as 1.
TEST(Delay, DividendBelowOneIsStoredAsOne) {
    TDelay wait;
    EXPECT_FALSE(wait.Enable());
    EXPECT_EQ(wait.Dividend(), 1);
    for (auto [set, stored] : {std::pair{10, 10}, {1, 1}, {0, 1}, {-7, 1}}) {
        wait.SetDividend(set);
        EXPECT_EQ(wait.Dividend(), stored) << set;
    }
}

// How long a wait lasts on the clock, with the Dividend applied and without a wrap or a spin.
struct DurationCase {
    std::int32_t ms;
    std::int32_t dividend;
    bool processMessages;
    // Examples: 1000 / 10 = 100; 9 / 10 = 0 in whole milliseconds; a negative or zero request
    // takes no time.
    std::uint64_t expectedMs;
};

class DelayDuration : public DelayOnVirtualClock, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(DelayDuration, LastsTheRequestedTimeDividedByDividend) {
    const DurationCase c = GetParam();
    wait.SetDividend(c.dividend);
    // Starting at 1000 rather than 0 shows that the wait is measured from the current time.
    loop.Advance(1000);
    wait.DelayTime(c.ms, c.processMessages);
    EXPECT_EQ(loop.NowMs(), 1000 + c.expectedMs);
}

INSTANTIATE_TEST_SUITE_P(Delay, DelayDuration,
                         ::testing::Values(DurationCase{1000, 10, true, 100},
                                           DurationCase{1000, 10, false, 100},
                                           DurationCase{500, 1, false, 500},
                                           DurationCase{32000, 1, true, 32000}, DurationCase{9, 10, true, 0},
                                           DurationCase{0, 1, false, 0}, DurationCase{-200, 1, true, 0}));

// Only one 500 ms sleep happens: the timer due at 100 and the posted message stay unrun.
TEST_F(DelayOnVirtualClock, WithoutMessagesNothingRunsDuringTheWait) {
    int timerFired = 0;
    auto timer = loop.StartTimer(100, [&] { ++timerFired; });
    loop.Post(target, {1, 0, 0});
    wait.DelayTime(500, false);
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{500}));
    EXPECT_EQ(messages, 0);
    EXPECT_EQ(timerFired, 0);
    loop.StopTimer(timer);
}

// The 100 ms timer fires five times up to 500. The first posted message plus the five posted by
// the handler make at least 5 deliveries, and nothing is slept.
TEST_F(DelayOnVirtualClock, WithMessagesTimersAndPostedMessagesRunDuringTheWait) {
    std::vector<std::uint64_t> timerAt;
    auto timer = loop.StartTimer(100, [&] {
        timerAt.push_back(loop.NowMs());
        // A handler that posts during the wait is served within it too.
        loop.Post(target, {2, 0, 0});
    });
    loop.Post(target, {1, 0, 0});
    wait.DelayTime(500, true);
    EXPECT_EQ(loop.NowMs(), 500u);
    EXPECT_EQ(timerAt, (std::vector<std::uint64_t>{100, 200, 300, 400, 500}));
    EXPECT_GE(messages, 5);
    EXPECT_TRUE(sleeps.empty());
    loop.StopTimer(timer);
}

// A zero wait still pumps once, which delivers the pending message without moving the clock.
TEST_F(DelayOnVirtualClock, AZeroWaitWithMessagesRunsPendingMessagesOnce) {
    loop.Post(target, {1, 0, 0});
    wait.DelayTime(0, true);
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(loop.NowMs(), 0u);
}

// Once the loop has quit, nothing is pumped, so the whole 300 ms becomes one sleep.
TEST_F(DelayOnVirtualClock, AfterQuitTheRestOfTheWaitIsSlept) {
    loop.Quit();
    wait.DelayTime(300, true);
    EXPECT_EQ(loop.NowMs(), 300u);
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{300}));
}

// Only the first firing nests, because nestedEnds is then empty. Its 50 ms wait ends at 100 + 50 =
// 150, and the outer wait still ends at 400.
TEST_F(DelayOnVirtualClock, ANestedWaitInsideAHandlerEndsBeforeTheOuterOne) {
    std::vector<std::uint64_t> nestedEnds;
    auto timer = loop.StartTimer(100, [&] {
        if (nestedEnds.empty()) {
            wait.DelayTime(50, true);
            nestedEnds.push_back(loop.NowMs());
        }
    });
    wait.DelayTime(400, true);
    EXPECT_EQ(nestedEnds, (std::vector<std::uint64_t>{150}));
    EXPECT_EQ(loop.NowMs(), 400u);
    loop.StopTimer(timer);
}

} // namespace
