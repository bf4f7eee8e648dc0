/*
 * Tests TEventPump, which takes events from a TEventQueue, dispatches them to the queue's
 * listeners and runs a message pass between them. The pass is either a function given to the
 * constructor or, when none is given, the messages of the loop installed with
 * platform::SetCurrentLoop. In every test the listener is a Collector that records the codes it
 * sees, so dispatch order can be compared with posting order. Reentrancy() is 1 while a pass runs
 * under the top-level ProcessEvents and must be back at 0 once that call returns.
 */
#include "core/EventPump.h"

#include "platform/PlainMessageLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Collector {
    std::vector<std::int32_t> Codes;
    // Returning the event unchanged passes it on rather than consuming it.
    TEventRecord OnEvent(TEventQueue&, TEventRecord event) {
        Codes.push_back(event.Code);
        return event;
    }
};

// Top level: events are taken two at a time with one message pass after each pair.
struct TopLevelCase {
    int events;
    int messagePasses;
};

class PumpTopLevel : public ::testing::TestWithParam<TopLevelCase> {};

TEST_P(PumpTopLevel, DispatchesEverythingInOrderWithAPassAfterEachPair) {
    const TopLevelCase c = GetParam();
    TEventQueue queue;
    Collector collector;
    AddListener(queue, MakeCallback(&collector, &Collector::OnEvent));
    int passes = 0;
    TEventPump pump(queue, [&] {
        ++passes;
        // Inside a pass started by the top-level ProcessEvents the counter reads 1.
        EXPECT_EQ(pump.Reentrancy(), 1);
    });
    std::vector<std::int32_t> expected;
    for (int n = 1; n <= c.events; ++n) {
        PostSignal(queue, n);
        expected.push_back(n);
    }
    pump.ProcessEvents();
    EXPECT_EQ(collector.Codes, expected);
    EXPECT_EQ(passes, c.messagePasses);
    EXPECT_EQ(pump.Reentrancy(), 0);
    // The queue is drained, so nothing is left for a later pump.
    EXPECT_EQ(NextEvent(queue), ClearEvent());
}

// The number of passes is events / 2 rounded down. For example, 7 events give passes after the
// 2nd, 4th and 6th, so 3 passes, and the odd last event gets none.
INSTANTIATE_TEST_SUITE_P(EventPump, PumpTopLevel,
                         ::testing::Values(TopLevelCase{0, 0}, TopLevelCase{1, 0}, TopLevelCase{2, 1},
                                           TopLevelCase{3, 1}, TopLevelCase{4, 2}, TopLevelCase{7, 3}));

// A handler running inside the message pass posts events and calls the pump again. The nested pump
// only dispatches until its counter has passed ten; from then on it may pass messages itself.
struct NestedCase {
    int eventsPostedInside;
    int nestedMessagePasses;
};

class PumpNested : public ::testing::TestWithParam<NestedCase> {};

TEST_P(PumpNested, MessagePassesAreBoundedByTheReentrancyCounter) {
    const NestedCase c = GetParam();
    TEventQueue queue;
    Collector collector;
    AddListener(queue, MakeCallback(&collector, &Collector::OnEvent));
    int depth = 0;
    int nestedPasses = 0;
    TEventPump* pumpPtr = nullptr;
    // The first pass (depth 0) posts events and pumps again. Any pass that comes while that nested
    // pump runs is only counted, so recursion stops at one level.
    TEventPump pump(queue, [&] {
        if (depth > 0) {
            ++nestedPasses;
            return;
        }
        ++depth;
        for (int n = 0; n < c.eventsPostedInside; ++n)
            PostSignal(queue, 100 + n);
        pumpPtr->ProcessEvents();
        --depth;
    });
    // The pass function reaches the pump through this pointer, which must be set before
    // ProcessEvents can call the pass.
    pumpPtr = &pump;
    PostSignal(queue, 1);
    PostSignal(queue, 2);
    pump.ProcessEvents();
    EXPECT_EQ(nestedPasses, c.nestedMessagePasses);
    // Every event is dispatched exactly once, whether by the outer pump or the nested one.
    EXPECT_EQ(collector.Codes.size(), static_cast<std::size_t>(2 + c.eventsPostedInside));
    EXPECT_EQ(pump.Reentrancy(), 0);
}

// The table shows that the nested pump runs no pass for the first twenty events posted inside it
// and one pass for each further pair: 22 events give 1 pass, 24 give 2.
INSTANTIATE_TEST_SUITE_P(EventPump, PumpNested,
                         ::testing::Values(NestedCase{2, 0}, NestedCase{20, 0}, NestedCase{22, 1},
                                           NestedCase{24, 2}));

TEST(EventPump, WithoutAPassFunctionTheCurrentLoopRunsItsMessages) {
    platform::VirtualClockMessageLoop loop;
    // The pump without a pass function uses this current loop. It is cleared at the end so that no
    // later test sees a destroyed loop.
    platform::SetCurrentLoop(&loop);
    TEventQueue queue;
    TEventPump pump(queue);
    // A serial notification waiting in the loop becomes an event while the pump runs.
    auto target = loop.RegisterTarget([&](const platform::Message& m) {
        // The handler turns the message's WParam (2 below) into the data of a SignalPortData
        // event.
        PostSignal(queue, SignalPortData, static_cast<std::uint32_t>(m.WParam));
    });
    loop.Post(target, {0x87D0, 2, 0});
    Collector collector;
    AddListener(queue, MakeCallback(&collector, &Collector::OnEvent));
    PostSignal(queue, 1);
    PostSignal(queue, 2);
    pump.ProcessEvents();
    // The loop message only runs in the pass after the first pair, so its event is dispatched
    // after 1 and 2.
    EXPECT_EQ(collector.Codes, (std::vector<std::int32_t>{1, 2, SignalPortData}));
    platform::SetCurrentLoop(nullptr);
}

} // namespace
