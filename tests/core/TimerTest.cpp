/*
 * Tests platform::TTimer against a virtual-clock message loop, together with the slot table that
 * hands out five tagged timers by number. A TTimer runs only while it is enabled with a non-zero
 * interval, and it calls OnTimer once per interval. The slot functions start, stop and restart
 * timers by slot number. Each expiry goes through TimerIntervall, which posts an evTimer event
 * carrying the timer's tag to the queue. TimerSlotsInit fills the table before use and is called
 * with an empty list afterwards, and a listener matches an expiry against the slot it holds.
 */
#include "core/Timer.h"

#include "core/EventPump.h"
#include "platform/PlainMessageLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using platform::TTimer;

// Lets virtual time pass in steps of 1 ms, running what falls due on the way.
void Elapse(platform::VirtualClockMessageLoop& loop, std::uint64_t ms) {
    // Advancing one millisecond at a time and processing after each step makes every expiry run at
    // its exact due time, so recorded times are multiples of the interval.
    for (std::uint64_t i = 0; i < ms; ++i) {
        loop.Advance(1);
        loop.ProcessMessages();
    }
}

struct TimerComponent : ::testing::Test {
    platform::VirtualClockMessageLoop loop;
    // loop is declared first, so it already exists when the timer is given its address.
    TTimer timer{&loop};
    std::vector<std::uint64_t> firedAt;

    void SetUp() override {
        // Recording the loop time of each call lets the tests compare expiry times.
        timer.OnTimer = [this](TTimer&) { firedAt.push_back(loop.NowMs()); };
    }
};

TEST_F(TimerComponent, ADisabledTimerHoldsNoLoopTimerAndNeverFires) {
    timer.SetInterval(10);
    EXPECT_FALSE(timer.Running());
    Elapse(loop, 50);
    EXPECT_TRUE(firedAt.empty());

    timer.SetEnabled(true);
    // A timer that is enabled but has interval 0 is not running either.
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Running());
    Elapse(loop, 50);
    EXPECT_TRUE(firedAt.empty());
}

TEST_F(TimerComponent, AnEnabledTimerRepeatsUntilDisabled) {
    timer.SetInterval(10);
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Running());
    // Disabling at 35 ms drops the expiry that was due at 40.
    Elapse(loop, 35);
    timer.SetEnabled(false);
    Elapse(loop, 50);
    EXPECT_EQ(firedAt, (std::vector<std::uint64_t>{10, 20, 30}));
}

TEST_F(TimerComponent, ANewIntervalCountsFromTheChange) {
    timer.SetInterval(10);
    timer.SetEnabled(true);
    Elapse(loop, 8);
    // Changed to 20 at 8 ms, the next expiry is 8 + 20 = 28, not 10 or 20.
    timer.SetInterval(20);
    Elapse(loop, 50);
    EXPECT_EQ(firedAt, (std::vector<std::uint64_t>{28, 48}));
}

TEST_F(TimerComponent, AHandlerMayDestroyItsTimer) {
    auto own = std::make_unique<TTimer>(&loop);
    int calls = 0;
    own->OnTimer = [&](TTimer&) {
        ++calls;
        // The handler destroys the timer it was called for; the single call shows that no later
        // expiry reaches it.
        own.reset();
    };
    own->SetInterval(5);
    own->SetEnabled(true);
    Elapse(loop, 30);
    EXPECT_EQ(calls, 1);
}

// Five timers registered as the form does, each tagged with its slot number and wired to the
// shared handler.
struct TimerSlots : ::testing::Test {
    platform::VirtualClockMessageLoop loop;
    std::array<std::unique_ptr<TTimer>, 5> timers;
    TEventQueue queue;

    void SetUp() override {
        for (int i = 0; i < 5; ++i) {
            timers[i] = std::make_unique<TTimer>(&loop);
            // Tags 1 to 5 are the slot numbers, and they become the Code of the posted events.
            timers[i]->SetTag(i + 1);
            timers[i]->OnTimer = [this](TTimer& sender) { TimerIntervall(queue, sender); };
        }
        TimerSlotsInit({timers[0].get(), timers[1].get(), timers[2].get(), timers[3].get(), timers[4].get()});
    }
    // Clearing the table before the fixture's timers are destroyed leaves it holding no pointers
    // to them for the next test.
    void TearDown() override { TimerSlotsInit({}); }

    std::vector<std::int32_t> TakeTimerEvents() {
        std::vector<std::int32_t> slots;
        // Drains the queue up to the empty record and expects only timer events on the way.
        for (TEventRecord e = NextEvent(queue); e.Kind != evNone; e = NextEvent(queue)) {
            EXPECT_EQ(e.Kind, evTimer);
            slots.push_back(e.Code);
        }
        return slots;
    }
};

TEST_F(TimerSlots, SlotsAreHandedOutInOrderAndTheLastOneEvenWhenBusy) {
    EXPECT_EQ(TimerSlotCount(), 5);
    for (int slot = 1; slot <= 5; ++slot) {
        // Each start takes the lowest free slot: 1 to 5 in turn, with intervals 100 to 500.
        EXPECT_EQ(TimerStart(100u * static_cast<std::uint32_t>(slot)), slot);
        EXPECT_TRUE(timers[slot - 1]->Enabled());
        EXPECT_EQ(timers[slot - 1]->Interval(), 100u * static_cast<std::uint32_t>(slot));
    }
    // Every slot busy: slot 5 is taken again, re-armed with the new interval.
    EXPECT_EQ(TimerStart(40), 5);
    EXPECT_EQ(timers[4]->Interval(), 40u);
    // A freed slot below the last is found again.
    EXPECT_EQ(TimerStop(2), 0);
    EXPECT_FALSE(timers[1]->Enabled());
    EXPECT_FALSE(TimerSlotBusy(2));
    // Slot 1 is still busy, so the freed slot 2 is the lowest free one.
    EXPECT_EQ(TimerStart(70), 2);
}

TEST_F(TimerSlots, StopAndRestartIgnoreSlotsOutsideTheTable) {
    int slot = TimerStart(50);
    for (int bad : {0, -1, 6, 21}) {
        // Slots 0, -1, 6 and 21 lie outside the five-entry table and are ignored.
        EXPECT_EQ(TimerStop(bad), 0);
        TimerRestart(bad);
    }
    EXPECT_TRUE(TimerSlotBusy(slot));
    TimerRestart(3); // free slot: stays off
    EXPECT_FALSE(timers[2]->Enabled());
    // Slot 1 is busy from the first start and slot 2 never was, so 2 comes next.
    EXPECT_EQ(TimerStart(10), 2);
}

TEST_F(TimerSlots, ARunningSlotPostsItsNumberEveryIntervalAndRestartStartsAnew) {
    int slot = TimerStart(100);
    Elapse(loop, 250);
    // An interval of 100 over 250 ms gives expiries at 100 and 200.
    EXPECT_EQ(TakeTimerEvents(), (std::vector<std::int32_t>{slot, slot}));
    Elapse(loop, 30); // 280: 20 ms before the next expiry
    // Restarting drops the pending expiry and counts a full interval from now, so the next one
    // falls at 380.
    TimerRestart(slot);
    // At 370 nothing is due yet.
    Elapse(loop, 90);
    EXPECT_TRUE(TakeTimerEvents().empty());
    Elapse(loop, 10);
    EXPECT_EQ(TakeTimerEvents(), (std::vector<std::int32_t>{slot}));
    EXPECT_EQ(TimerStop(slot), 0);
    Elapse(loop, 500);
    EXPECT_TRUE(TakeTimerEvents().empty());
}

TEST_F(TimerSlots, OnlyAnEnabledTimerPostsAnEvent) {
    timers[2]->SetEnabled(true);
    // TimerIntervall posts and returns true only for an enabled timer; the one queued event
    // carries tag 3.
    EXPECT_TRUE(TimerIntervall(queue, *timers[2]));
    timers[2]->SetEnabled(false);
    EXPECT_FALSE(TimerIntervall(queue, *timers[2]));
    EXPECT_EQ(TakeTimerEvents(), (std::vector<std::int32_t>{3}));
}

// A listener that holds a slot and consumes only its own expiries.
struct SlotOwner {
    int Slot = 0;
    int Timeouts = 0;
    TEventRecord OnEvent(TEventQueue&, TEventRecord event) {
        if (event.Kind == evTimer && event.Code == Slot) {
            ++Timeouts;
            return ClearEvent();
        }
        return event;
    }
};

TEST_F(TimerSlots, AnExpiryTakenAfterItsSlotWasStoppedPassesThroughUnconsumed) {
    SlotOwner owner;
    AddListener(queue, MakeCallback(&owner, &SlotOwner::OnEvent));
    owner.Slot = TimerStart(100);
    Elapse(loop, 100); // the expiry is queued, not yet pumped
    // Stopping sets Slot to 0, so the queued expiry for slot 1 no longer matches the owner.
    owner.Slot = TimerStop(owner.Slot);

    TEventRecord stale = NextEvent(queue);
    ASSERT_EQ(stale.Kind, evTimer);
    EXPECT_EQ(DispatchEvent(queue, queue, stale), stale);
    EXPECT_EQ(owner.Timeouts, 0);

    // Slot 1 is free again and is handed back, so this expiry matches and is consumed.
    owner.Slot = TimerStart(100);
    Elapse(loop, 100);
    EXPECT_EQ(DispatchEvent(queue, queue, NextEvent(queue)), ClearEvent());
    EXPECT_EQ(owner.Timeouts, 1);
}

TEST(TimerSlotTable, WithoutTimersNothingStarts) {
    // With an empty table, start gives 0, and stop and restart do nothing.
    TimerSlotsInit({});
    EXPECT_EQ(TimerSlotCount(), 0);
    EXPECT_EQ(TimerStart(100), 0);
    EXPECT_EQ(TimerStop(1), 0);
    TimerRestart(1);
}

} // namespace
