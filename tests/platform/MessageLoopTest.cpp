/*
 * Exercises the platform message loops through their public calls. Targets registered with a
 * handler receive messages posted from any thread, and a pass of ProcessMessages or WaitAndProcess
 * runs the handlers on the calling thread. The plain loop is checked for the handoff between
 * threads, for dropping messages after a target is unregistered, for passes that end under
 * re-posting and for order inside nested passes. The virtual-clock loop is checked for timers
 * driven by Advance and for waits that jump straight to the next expiry, and Run is checked to
 * return the code given to Quit.
 */
#include "platform/PlainMessageLoop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace platform;

TEST(PlainMessageLoop, PostFromAnotherThreadIsHandledOnTheLoopThread) {
    PlainMessageLoop loop;
    std::vector<std::uint32_t> seen;
    std::thread::id handlerThread;
    TargetHandle target = loop.RegisterTarget([&](const Message& m) {
        seen.push_back(m.Msg);
        handlerThread = std::this_thread::get_id();
    });
    std::thread poster([&] {
        loop.Post(target, {0x87D0, 3, 0});
        loop.Post(target, {0x87E4, 3, 0});
    });
    // Joining first ensures both posts are queued before the single wait, so one pass sees them in
    // posting order.
    poster.join();
    loop.WaitAndProcess(1000);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x87D0, 0x87E4}));
    // The handler ran on the test thread, not on the poster thread.
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST(PlainMessageLoop, UnregisteredTargetDropsQueuedAndRefusesNewPosts) {
    PlainMessageLoop loop;
    int calls = 0;
    TargetHandle target = loop.RegisterTarget([&](const Message&) { ++calls; });
    EXPECT_TRUE(loop.Post(target, {1, 0, 0}));
    // A message queued before unregistering must be discarded, not delivered later.
    loop.UnregisterTarget(target);
    EXPECT_FALSE(loop.Post(target, {2, 0, 0}));
    loop.ProcessMessages();
    EXPECT_EQ(calls, 0);
}

TEST(PlainMessageLoop, APassEndsEvenWhenEveryHandlerPostsAgain) {
    PlainMessageLoop loop;
    int calls = 0;
    TargetHandle target = 0;
    target = loop.RegisterTarget([&](const Message&) {
        ++calls;
        loop.Post(target, {1, 0, 0});
    });
    loop.Post(target, {1, 0, 0});
    // Each handler call queues a new message, yet a pass handles only what was queued when it
    // began, so calls is 1 here and 2 after the next pass. A pass that drained until empty would
    // never return.
    loop.ProcessMessages();
    EXPECT_EQ(calls, 1);
    loop.ProcessMessages();
    EXPECT_EQ(calls, 2);
}

TEST(PlainMessageLoop, NestedPassFromAHandlerKeepsPostingOrder) {
    PlainMessageLoop loop;
    std::vector<int> order;
    TargetHandle target = 0;
    target = loop.RegisterTarget([&](const Message& m) {
        order.push_back(static_cast<int>(m.WParam));
        if (m.WParam == 1) {
            loop.Post(target, {0, 3, 0});
            loop.ProcessMessages(); // nested: runs 2 and 3 inside the handler of 1
        }
    });
    loop.Post(target, {0, 1, 0});
    loop.Post(target, {0, 2, 0});
    loop.ProcessMessages();
    // Message 2 was queued before the handler of 1 posted 3, so the nested pass runs 2 then 3, and
    // the outer pass then finds nothing left.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(VirtualClockMessageLoop, RepeatingTimersFireByVirtualTimeWithoutSleeping) {
    VirtualClockMessageLoop loop;
    int ticks = 0;
    TimerHandle timer = loop.StartTimer(100, [&] { ++ticks; });
    loop.ProcessMessages();
    EXPECT_EQ(ticks, 0);
    loop.Advance(100);
    loop.ProcessMessages();
    EXPECT_EQ(ticks, 1);
    // Waiting jumps to the next expiry instead of sleeping.
    loop.WaitAndProcess(1000);
    // The timer repeats from its last expiry at 100, so the wait moves the clock to 200 and fires
    // once.
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(loop.NowMs(), 200u);
    loop.StopTimer(timer);
    loop.WaitAndProcess(1000);
    EXPECT_EQ(ticks, 2);
    // With no timer left, the wait uses its whole timeout: 200 + 1000 = 1200.
    EXPECT_EQ(loop.NowMs(), 1200u);
}

TEST(PlainMessageLoop, RunEndsWithTheExitCodeOfQuit) {
    PlainMessageLoop loop;
    int ticks = 0;
    loop.StartTimer(5, [&] {
        if (++ticks == 3)
            loop.Quit(7);
    });
    // The third tick calls Quit(7), Run returns that code, and the timer does not tick again.
    EXPECT_EQ(loop.Run(), 7);
    EXPECT_EQ(ticks, 3);
}
