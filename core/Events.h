// The event queue that carries all control flow of Update after start-up.
//
// Button clicks, timer expiries, serial receive notifications, parsed instrument replies and the
// state machine's own steps become fixed 16-byte records in the form's queue. The pump takes them
// out one at a time and passes each through the listener chain, newest listener first: a programmer
// back-end that registers for the length of its run sees every event before the form's state
// machine and consumes what it handles by returning the empty record.
//
// A record keeps four 32-bit words. Where a signal carries a text or a float, Data holds a handle
// into a payload store of the queue, which keeps copies of the payloads of the unread events and of
// the most recently taken ones; EventText and EventFloat look a handle up and answer null/empty for
// a handle that is unknown or has been retired, so a stale record can never reach freed memory.
// Small values (port numbers, byte values) travel in Data directly.
#pragma once

#include "core/Bufferunit.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Event kinds.
inline constexpr std::int32_t evNone = 0;
inline constexpr std::int32_t evCommand = 16;
inline constexpr std::int32_t evSignal = 256;
inline constexpr std::int32_t evTimer = 512;

// The command of the OK button and the restart paths: start or restart the automatic device search.
inline constexpr std::int32_t CommandStartSearch = 13;

// Signal codes with a fixed meaning (instrument replies use their own reply numbers as codes).
inline constexpr std::int32_t SignalPortData = 10000;          // Data: COM number with new bytes
inline constexpr std::int32_t SignalReplyAcknowledged = 10010; // a reply line ended in "!"
inline constexpr std::int32_t SignalReplyCommandEcho = 10011;  // a reply line contained "A." or "C."
inline constexpr std::int32_t SignalReplyRejected = 10012;     // a reply line ended in "?"
inline constexpr std::int32_t SignalStepFailed = 10021;
inline constexpr std::int32_t SignalExternalLoaderDone = 10022;
inline constexpr std::int32_t SignalMainFirmwareMethod0 = 10023;
inline constexpr std::int32_t SignalSecondFirmware = 10024;
inline constexpr std::int32_t SignalStartTerminal = 10025;
inline constexpr std::int32_t SignalExternalLoaderMain = 10030;
inline constexpr std::int32_t SignalExternalLoaderDefault = 10040;
inline constexpr std::int32_t SignalHeadIdentification = 10042; // Data: text handle
inline constexpr std::int32_t SignalMainFirmwareMethod1 = 10043;
inline constexpr std::int32_t SignalHeadByte = 10044; // Data: the byte value
inline constexpr std::int32_t SignalLabMsp430 = 10045;
inline constexpr std::int32_t SignalRepeatMsp430 = 10046;
inline constexpr std::int32_t SignalSensorFailed = 10047;
inline constexpr std::int32_t SignalMainFirmwareMethod2 = 10050;
inline constexpr std::int32_t SignalMainFirmwareMethod3 = 10051;
inline constexpr std::int32_t SignalMainFirmwareMethod4 = 10052;

struct TEventRecord {
    std::int32_t Kind = evNone;
    std::int32_t Param = 0; // always 0 in this system; carried along unchanged
    std::int32_t Code = 0;  // command code, signal code or timer slot number
    std::uint32_t Data = 0; // small value, or a payload handle for text and float signals

    friend bool operator==(const TEventRecord&, const TEventRecord&) = default;
};
static_assert(sizeof(TEventRecord) == 16, "event records are 16 bytes");

class TEventQueue;

// A listener: a method of an object taking (sender queue, event) and returning the event, or
// ClearEvent() when it consumed it. Two callbacks are equal when both the method and the object are.
class TEventCallback {
public:
    TEventCallback() = default;

    TEventRecord operator()(TEventQueue& sender, TEventRecord event) const {
        return invoke_ != nullptr ? invoke_(object_, method_, sender, event) : event;
    }
    explicit operator bool() const { return invoke_ != nullptr; }
    const void* Object() const { return object_; }

    friend bool operator==(const TEventCallback&, const TEventCallback&) = default;

    template <class T>
    friend TEventCallback MakeCallback(T* object, TEventRecord (T::*method)(TEventQueue&, TEventRecord));

private:
    // Large enough for a member-function pointer of any class shape on this ABI.
    using MethodBytes = std::array<unsigned char, 2 * sizeof(void*)>;
    using Invoker = TEventRecord (*)(void* object, const MethodBytes& method, TEventQueue& sender,
                                     TEventRecord event);

    void* object_ = nullptr;
    MethodBytes method_{};
    Invoker invoke_ = nullptr; // one per listening class, so methods of different classes never compare equal
};

template <class T>
TEventCallback MakeCallback(T* object, TEventRecord (T::*method)(TEventQueue&, TEventRecord)) {
    using Method = TEventRecord (T::*)(TEventQueue&, TEventRecord);
    static_assert(sizeof(Method) <= sizeof(TEventCallback::MethodBytes));
    TEventCallback callback;
    callback.object_ = object;
    std::memcpy(callback.method_.data(), &method, sizeof(Method));
    callback.invoke_ = [](void* target, const TEventCallback::MethodBytes& bytes, TEventQueue& sender,
                          TEventRecord event) {
        Method m;
        std::memcpy(&m, bytes.data(), sizeof(Method));
        return (static_cast<T*>(target)->*m)(sender, event);
    };
    return callback;
}

// One per owner; the form holds one for its whole life. Neither copied nor moved: the ring points
// into the queue's own storage.
class TEventQueue {
public:
    static constexpr int Capacity = 50; // unread events
    static constexpr int StorageBytes = Capacity * static_cast<int>(sizeof(TEventRecord));

    TEventQueue();
    TEventQueue(const TEventQueue&) = delete;
    TEventQueue& operator=(const TEventQueue&) = delete;

private:
    friend void EventQueueInit(TEventQueue& queue);
    friend bool AddListener(TEventQueue& queue, const TEventCallback& callback);
    friend bool RemoveListener(TEventQueue& queue, const TEventCallback& callback);
    friend bool PostEvent(TEventQueue& queue, const TEventRecord& event);
    friend TEventRecord NextEvent(TEventQueue& queue);
    friend TEventRecord DispatchEvent(TEventQueue& queue, TEventQueue& sender, TEventRecord event);
    friend bool PostSignalText(TEventQueue& queue, std::int32_t code, std::string_view text);
    friend bool PostSignalFloat(TEventQueue& queue, std::int32_t code, float value);
    friend const char* EventText(const TEventQueue& queue, const TEventRecord& event);
    friend std::optional<float> EventFloat(const TEventQueue& queue, const TEventRecord& event);
    friend int ListenerCount(const TEventQueue& queue);

    // One registration: the callback, kept alive while a dispatch still holds it.
    struct TEventListener {
        TEventCallback Callback;
        bool Removed = false; // set when unlinked, so a dispatch that still holds it skips it
    };
    struct Payload {
        std::uint32_t Handle;
        std::variant<std::string, float> Value;
    };

    bool PostWithPayload(std::int32_t code, std::variant<std::string, float> value);
    const Payload* FindPayload(std::uint32_t handle) const;

    std::vector<std::shared_ptr<TEventListener>> listeners_; // oldest registration first
    std::unique_ptr<TRingBuffer> ring_;
    std::array<std::uint8_t, StorageBytes> storage_{};
    std::deque<Payload> payloads_; // oldest first
    std::uint32_t nextHandle_ = 0;
};

// Empty listener list, empty ring over the queue's own storage, no payloads.
void EventQueueInit(TEventQueue& queue);

// Appends at the tail unless an equal listener is registered already; always true.
bool AddListener(TEventQueue& queue, const TEventCallback& callback);
// Unlinks the first equal listener; false when there is none.
bool RemoveListener(TEventQueue& queue, const TEventCallback& callback);
int ListenerCount(const TEventQueue& queue);

// Queues a record as it is; false when the queue is full (the record is dropped).
bool PostEvent(TEventQueue& queue, const TEventRecord& event);
bool PostCommand(TEventQueue& queue, std::int32_t code);
// Code 0 is dropped. data is a small value (a COM number, a byte value) or 0.
bool PostSignal(TEventQueue& queue, std::int32_t code, std::uint32_t data = 0);
// Code 0 is dropped. The text or the float is copied into the queue's payload store.
bool PostSignalText(TEventQueue& queue, std::int32_t code, std::string_view text);
bool PostSignalFloat(TEventQueue& queue, std::int32_t code, float value);
// Slot 0 is dropped.
bool PostTimer(TEventQueue& queue, std::int32_t slot);

// The text of a text signal, valid while its payload is kept (at least until 50 further payload
// signals have been taken); null for a record without a text payload or a retired handle.
const char* EventText(const TEventQueue& queue, const TEventRecord& event);
// The value of a float signal; empty for a record without a float payload or a retired handle.
std::optional<float> EventFloat(const TEventQueue& queue, const TEventRecord& event);

// The oldest queued record, or ClearEvent() when the queue is empty.
TEventRecord NextEvent(TEventQueue& queue);
TEventRecord ClearEvent();

// Runs the listener chain, newest listener first, each getting what the one before returned.
// The set is fixed before the first call; a listener removed during the dispatch is not called any
// more. Returns what the oldest listener returned (the event itself when nobody listens).
TEventRecord DispatchEvent(TEventQueue& queue, TEventQueue& sender, TEventRecord event);
