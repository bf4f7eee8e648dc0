/*
 * Runs the queue's events through the listener chain and interleaves GUI message passes. The pass
 * is the injected function, or else the loop that is current at the moment of the pass.
 */
#include "core/EventPump.h"

#include "platform/MessageLoop.h"

namespace {
constexpr int MaxNestedPassesWithoutMessages = 10;
}

TEventPump::TEventPump(TEventQueue& queue, MessagePass passMessages)
    : queue_(queue), passMessages_(std::move(passMessages)) {}

void TEventPump::PassMessages() {
    if (passMessages_)
        passMessages_();
    else
        platform::CurrentLoop().ProcessMessages();
}

void TEventPump::ProcessEvents() {
    // Each iteration dispatches up to two events, and messages are let through only after the
    // second. A queue that is empty, or empties after the first event, ends the pump without a
    // message pass.
    for (;;) {
        TEventRecord event = NextEvent(queue_);
        if (event.Kind != evNone)
            DispatchEvent(queue_, queue_, event);
        event = NextEvent(queue_);
        if (event.Kind == evNone)
            return;
        DispatchEvent(queue_, queue_, event);
        if (reentrancy_ == 0) {
            reentrancy_ = 1;
            PassMessages();
            reentrancy_ = 0;
        } else if (++reentrancy_ > MaxNestedPassesWithoutMessages) {
            reentrancy_ = 0;
        }
    }
}
