/*
 * Tests TEventQueue: a fixed ring of fifty four-word records (Kind, Param, Code, Data) filled by
 * the Post functions and emptied by NextEvent. It also holds a list of listener callbacks that
 * DispatchEvent calls newest first. Text and float payloads are stored as copies; the record's
 * Data carries a handle that EventText and EventFloat resolve only for the matching kind of
 * payload and only while the handle is kept. Recorder is the listener throughout: it logs
 * Name:Code into a shared vector, runs an optional hook inside the call, and consumes one chosen
 * code by returning ClearEvent(). The parameterised cases change the listener list from inside a
 * running dispatch and check both that dispatch and the next.
 */
#include "core/Events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A listener that records what it saw into a shared log and either consumes events of one code or
// passes everything on. Extra behaviour during a call comes from the hook.
struct Recorder {
    // consumesCode defaults to -1, which no event posted here uses, so by default every event is
    // passed on.
    Recorder(std::string name, std::vector<std::string>* log, std::int32_t consumesCode = -1)
        : Name(std::move(name)), Log(log), ConsumesCode(consumesCode) {}

    std::string Name;
    std::vector<std::string>* Log;
    std::int32_t ConsumesCode = -1;
    std::function<void(TEventQueue&)> Hook;

    // The hook runs after the call is logged and before the result is returned, so any change it
    // makes to the listener list happens mid-dispatch.
    TEventRecord OnEvent(TEventQueue& sender, TEventRecord event) {
        Log->push_back(Name + ":" + std::to_string(event.Code));
        if (Hook)
            Hook(sender);
        return event.Code == ConsumesCode ? ClearEvent() : event;
    }
    // This is the same object with a different method, used to show that callbacks compare by
    // both.
    TEventRecord OnOther(TEventQueue&, TEventRecord event) { return event; }

    TEventCallback Callback() { return MakeCallback(this, &Recorder::OnEvent); }
};

TEventRecord Signal(std::int32_t code) {
    return {evSignal, 0, code, 0};
}

// ClearEvent() is the same all-zero record, so an empty queue and a consumed event look alike.
TEST(EventQueue, EmptyQueueYieldsFourZeroWords) {
    TEventQueue queue;
    TEventRecord event = NextEvent(queue);
    EXPECT_EQ(event.Kind, 0);
    EXPECT_EQ(event.Param, 0);
    EXPECT_EQ(event.Code, 0);
    EXPECT_EQ(event.Data, 0u);
    EXPECT_EQ(ClearEvent(), event);
}

TEST(EventQueue, PostedRecordsComeOutInOrderWithTheirFields) {
    TEventQueue queue;
    EXPECT_TRUE(PostCommand(queue, CommandStartSearch));
    EXPECT_TRUE(PostSignal(queue, SignalPortData, 3));
    // Code 0 is refused for signals and for timers. The final {} in the expected list shows that
    // nothing else was queued.
    EXPECT_FALSE(PostSignal(queue, 0, 7));
    EXPECT_FALSE(PostTimer(queue, 0));
    EXPECT_TRUE(PostTimer(queue, 4));
    // These expectations fix CommandStartSearch as 13 and SignalPortData as 10000.
    const std::vector<TEventRecord> expected = {
        {evCommand, 0, 13, 0}, {evSignal, 0, 10000, 3}, {evTimer, 0, 4, 0}, {}};
    for (const TEventRecord& want : expected)
        EXPECT_EQ(NextEvent(queue), want);
}

TEST(EventQueue, FiftyUnreadEventsFitTheFiftyFirstIsDroppedAndTheRingWraps) {
    TEventQueue queue;
    // Each round ends with a one-slot shift, so the fifty records of the next round lie across the
    // end of the store and wrapping is exercised.
    for (int round = 0; round < 3; ++round) {
        for (int n = 1; n <= TEventQueue::Capacity; ++n)
            ASSERT_TRUE(PostSignal(queue, n, static_cast<std::uint32_t>(round))) << n;
        // The fifty-first unread event is refused; the queue does not overwrite the oldest one.
        EXPECT_FALSE(PostSignal(queue, 999));
        for (int n = 1; n <= TEventQueue::Capacity; ++n)
            ASSERT_EQ(NextEvent(queue), (TEventRecord{evSignal, 0, n, static_cast<std::uint32_t>(round)}));
        EXPECT_EQ(NextEvent(queue), ClearEvent());
        // Shift the ring so the next round straddles the end of the store.
        PostSignal(queue, 1);
        NextEvent(queue);
    }
}

TEST(EventQueue, TextAndFloatPayloadsAreCopiesReadThroughTheQueue) {
    TEventQueue queue;
    std::string reply = "0815";
    ASSERT_TRUE(PostSignalText(queue, 2003, reply));
    ASSERT_TRUE(PostSignalFloat(queue, 77, 1013.25f));
    ASSERT_TRUE(PostSignalText(queue, 20, ""));
    ASSERT_TRUE(PostSignal(queue, SignalPortData, 3));
    // Changing the source string after posting must not change the queued text, which proves that
    // a copy was stored.
    reply = "changed";

    TEventRecord text = NextEvent(queue);
    TEventRecord number = NextEvent(queue);
    TEventRecord empty = NextEvent(queue);
    TEventRecord port = NextEvent(queue);
    ASSERT_NE(EventText(queue, text), nullptr);
    EXPECT_STREQ(EventText(queue, text), "0815");
    EXPECT_EQ(EventFloat(queue, number), 1013.25f);
    // The empty string is a real payload: EventText returns a pointer to "" rather than nullptr.
    ASSERT_NE(EventText(queue, empty), nullptr);
    EXPECT_STREQ(EventText(queue, empty), "");

    // Asking for the wrong kind of payload, or reading a small value as a handle, finds nothing.
    EXPECT_EQ(EventText(queue, number), nullptr);
    EXPECT_EQ(EventFloat(queue, text), std::nullopt);
    // The port event's Data is 3, a plain value, and is not taken for a text handle.
    EXPECT_EQ(EventText(queue, port), nullptr);
    // A text handle read under the timer kind resolves to nothing, so the lookup depends on Kind
    // as well as Data.
    EXPECT_EQ(EventText(queue, TEventRecord{evTimer, 0, 1, text.Data}), nullptr);
}

TEST(EventQueue, PayloadOfATakenEventOutlivesANestedPumpButNotAStaleHandle) {
    TEventQueue queue;
    PostSignalText(queue, 42, "first");
    // The event is taken now but its text is read later, as a listener called from a nested pump
    // would read it.
    TEventRecord first = NextEvent(queue);
    // A nested pump takes fifty more payload events before the listener reads its text.
    for (int n = 0; n < 50; ++n) {
        PostSignalText(queue, 43, "other " + std::to_string(n));
        NextEvent(queue);
    }
    // Fifty later payload events do not retire this handle.
    ASSERT_NE(EventText(queue, first), nullptr);
    EXPECT_STREQ(EventText(queue, first), "first");
    // Far beyond that the handle is retired and reads as nothing rather than another text.
    for (int n = 0; n < 200; ++n) {
        PostSignalText(queue, 44, "later");
        NextEvent(queue);
    }
    // After 250 later payloads the handle is retired and gives nullptr, not another event's text.
    EXPECT_EQ(EventText(queue, first), nullptr);
}

TEST(EventQueue, PayloadOfADroppedEventIsNotKept) {
    TEventQueue queue;
    for (int n = 0; n < TEventQueue::Capacity; ++n)
        PostSignal(queue, 1);
    // With the queue full the text post is refused, and a post with code 0 is refused as well.
    EXPECT_FALSE(PostSignalText(queue, 5, "lost"));
    EXPECT_FALSE(PostSignalText(queue, 0, "no code"));
}

TEST(Listeners, EqualityIsByMethodAndObject) {
    TEventQueue queue;
    std::vector<std::string> log;
    Recorder a{"A", &log};
    Recorder b{"B", &log};
    EXPECT_TRUE(AddListener(queue, a.Callback()));
    // Adding the same object and method again still reports success but does not add a second
    // entry.
    EXPECT_TRUE(AddListener(queue, a.Callback()));
    EXPECT_EQ(ListenerCount(queue), 1);
    AddListener(queue, b.Callback());
    EXPECT_EQ(ListenerCount(queue), 2);
    AddListener(queue, MakeCallback(&a, &Recorder::OnOther));
    EXPECT_EQ(ListenerCount(queue), 3);

    // Removing a pair that was never added returns false and leaves the list alone; removing the
    // same pair twice succeeds only the first time.
    EXPECT_FALSE(RemoveListener(queue, MakeCallback(&b, &Recorder::OnOther)));
    EXPECT_EQ(ListenerCount(queue), 3);
    EXPECT_TRUE(RemoveListener(queue, a.Callback()));
    EXPECT_FALSE(RemoveListener(queue, a.Callback()));
    EXPECT_EQ(ListenerCount(queue), 2);

    TEventQueue empty;
    EXPECT_FALSE(RemoveListener(empty, a.Callback()));
}

TEST(Listeners, NewestListenerSeesAnEventFirstAndMayConsumeIt) {
    TEventQueue queue;
    std::vector<std::string> log;
    Recorder form{"A", &log};
    Recorder programmer{"B", &log, 23};
    AddListener(queue, form.Callback());
    AddListener(queue, programmer.Callback());

    // B, added last, is called first and consumes code 23, so the dispatch returns the empty
    // record.
    EXPECT_EQ(DispatchEvent(queue, queue, Signal(23)), ClearEvent());
    EXPECT_EQ(DispatchEvent(queue, queue, Signal(24)), Signal(24));
    // A consumed event reaches the older listener as the empty record only.
    EXPECT_EQ(log, (std::vector<std::string>{"B:23", "A:0", "B:24", "A:24"}));

    TEventQueue nobody;
    // With no listeners the event comes back unchanged.
    EXPECT_EQ(DispatchEvent(nobody, nobody, Signal(5)), Signal(5));
}

// Changes to the listener list while a dispatch runs. Listeners are registered A, B, C, so they are
// called C, B, A; the hook runs inside B.
struct ChangeCase {
    const char* name;
    // This runs once, inside B, during the first dispatch. The two vectors are the expected logs
    // of the first and the second dispatch.
    std::function<void(TEventQueue&, Recorder&, Recorder&, Recorder&, Recorder&)> duringB;
    std::vector<std::string> firstDispatch;
    std::vector<std::string> secondDispatch;
};

class ListenerChangesDuringDispatch : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ListenerChangesDuringDispatch, TakeEffectSafely) {
    const ChangeCase& c = GetParam();
    TEventQueue queue;
    std::vector<std::string> log;
    Recorder a{"A", &log}, b{"B", &log}, cc{"C", &log}, d{"D", &log};
    bool done = false;
    // The done flag limits the change to the first dispatch; B's call in the second dispatch only
    // logs.
    b.Hook = [&](TEventQueue& q) {
        if (!done)
            c.duringB(q, a, b, cc, d);
        done = true;
    };
    AddListener(queue, a.Callback());
    AddListener(queue, b.Callback());
    AddListener(queue, cc.Callback());

    DispatchEvent(queue, queue, Signal(1));
    EXPECT_EQ(log, c.firstDispatch);
    log.clear();
    DispatchEvent(queue, queue, Signal(2));
    EXPECT_EQ(log, c.secondDispatch);
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, ListenerChangesDuringDispatch,
    ::testing::Values(ChangeCase{"RemovesItself",
                                 [](TEventQueue& q, Recorder&, Recorder& b, Recorder&, Recorder&) {
                                     // B is removed while it runs: A still follows in this
                                     // dispatch, and B is gone from the next.
                                     EXPECT_TRUE(RemoveListener(q, b.Callback()));
                                 },
                                 {"C:1", "B:1", "A:1"},
                                 {"C:2", "A:2"}},
                      ChangeCase{"RemovesAnOlderListener",
                                 [](TEventQueue& q, Recorder& a, Recorder&, Recorder&, Recorder&) {
                                     // A has not been reached yet, so removing it skips it in this
                                     // very dispatch.
                                     EXPECT_TRUE(RemoveListener(q, a.Callback()));
                                 },
                                 {"C:1", "B:1"},
                                 {"C:2", "B:2"}},
                      ChangeCase{"RemovesANewerListenerAlreadyCalled",
                                 [](TEventQueue& q, Recorder&, Recorder&, Recorder& c, Recorder&) {
                                     // C was already called, so only the next dispatch misses it.
                                     EXPECT_TRUE(RemoveListener(q, c.Callback()));
                                 },
                                 {"C:1", "B:1", "A:1"},
                                 {"B:2", "A:2"}},
                      ChangeCase{"AddsAListener",
                                 [](TEventQueue& q, Recorder&, Recorder&, Recorder&, Recorder& d) {
                                     // D, added mid-dispatch, is not called in the running
                                     // dispatch; in the next one it is called first, as the
                                     // newest.
                                     AddListener(q, d.Callback());
                                 },
                                 {"C:1", "B:1", "A:1"},
                                 {"D:2", "C:2", "B:2", "A:2"}},
                      ChangeCase{"RemovesEveryone",
                                 [](TEventQueue& q, Recorder& a, Recorder& b, Recorder& c, Recorder&) {
                                     // A is skipped at once, and the second dispatch finds no
                                     // listeners, so it logs nothing.
                                     RemoveListener(q, a.Callback());
                                     RemoveListener(q, b.Callback());
                                     RemoveListener(q, c.Callback());
                                 },
                                 {"C:1", "B:1"},
                                 {}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A programmer back-end that finishes inside a dispatch unregisters and is destroyed while the chain
// still holds older listeners; nothing may touch it afterwards.
TEST(Listeners, AListenerDestroyedDuringDispatchIsNeverCalledAgain) {
    TEventQueue queue;
    std::vector<std::string> log;
    Recorder form{"A", &log};
    auto backEnd = std::make_unique<Recorder>("B", &log);
    Recorder newest{"C", &log};
    // C, the newest and so called first, removes and destroys B before the dispatch reaches it.
    newest.Hook = [&](TEventQueue& q) {
        if (backEnd) {
            RemoveListener(q, backEnd->Callback());
            backEnd.reset();
        }
    };
    AddListener(queue, form.Callback());
    AddListener(queue, backEnd->Callback());
    AddListener(queue, newest.Callback());
    DispatchEvent(queue, queue, Signal(7));
    // B never logs, and A, which is older than the destroyed listener, still receives the event.
    EXPECT_EQ(log, (std::vector<std::string>{"C:7", "A:7"}));
}

TEST(EventQueue, InitEmptiesTheQueueAndTheListenerList) {
    TEventQueue queue;
    std::vector<std::string> log;
    Recorder a{"A", &log};
    AddListener(queue, a.Callback());
    PostSignalText(queue, 9, "text");
    TEventRecord kept = NextEvent(queue);
    PostCommand(queue, 13);
    // Init drops the listener, the pending command and the kept payload.
    EventQueueInit(queue);
    EXPECT_EQ(ListenerCount(queue), 0);
    EXPECT_EQ(NextEvent(queue), ClearEvent());
    EXPECT_EQ(EventText(queue, kept), nullptr);
}

} // namespace
