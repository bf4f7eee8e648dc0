// The event pump that the form owns and every long-running operation calls while it waits.
//
// ProcessEvents takes events out of the queue and runs each through the listener chain; between
// events it lets the GUI process its pending messages (timers, serial notifications, clicks) so the
// window stays alive and new events arrive. Handlers that run inside that message pass post their
// own events and call the pump again; the re-entrancy counter bounds how deep message passes nest:
// a nested pump only dispatches, except that every eleventh nested pass one message pass is allowed.
#pragma once

#include "core/Events.h"

#include <functional>

class TEventPump {
public:
    using MessagePass = std::function<void()>;

    // passMessages: lets the GUI process all pending messages once. Empty means the current
    // message loop's ProcessMessages, looked up at the time of each pass.
    explicit TEventPump(TEventQueue& queue, MessagePass passMessages = {});

    void ProcessEvents();

    int Reentrancy() const { return reentrancy_; }

private:
    void PassMessages();

    TEventQueue& queue_;
    MessagePass passMessages_;
    int reentrancy_ = 0;
};
