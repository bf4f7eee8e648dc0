/*
 * Posting writes whole 16-byte records into the ring over the queue's own storage, and NextEvent
 * reads them back oldest first. DispatchEvent hands each record to shared listener nodes, so a
 * running dispatch outlives their removal. Text and float values sit beside the ring in a deque
 * tagged by handle, trimmed from the front as new ones arrive.
 */
#include "core/Events.h"

#include <algorithm>
#include <cstring>

namespace {

// Payload handles live above every small value a signal carries directly, so a value read as a
// handle is never found.
constexpr std::uint32_t HandleBase = 0x80000000u;
// Payloads of taken events stay readable for this many further payload signals: a listener that
// runs a nested pump before reading its text still finds it.
constexpr std::size_t RetainedTakenPayloads = 50;

} // namespace

TEventQueue::TEventQueue() {
    EventQueueInit(*this);
}

// Flagging the old nodes before clearing makes any dispatch that still holds them skip them. The
// ring is recreated over the zeroed storage, so queued records are dropped, while nextHandle_
// keeps counting.
void EventQueueInit(TEventQueue& queue) {
    for (auto& listener : queue.listeners_)
        listener->Removed = true;
    queue.listeners_.clear();
    queue.storage_.fill(0);
    queue.ring_ = RingCreate(0, TEventQueue::StorageBytes, queue.storage_.data());
    queue.payloads_.clear();
}

bool AddListener(TEventQueue& queue, const TEventCallback& callback) {
    auto same = [&](const auto& listener) { return listener->Callback == callback; };
    // A duplicate registration is ignored but still reports true, so adding twice leaves one node,
    // which one RemoveListener unlinks.
    if (std::none_of(queue.listeners_.begin(), queue.listeners_.end(), same))
        queue.listeners_.push_back(
            std::make_shared<TEventQueue::TEventListener>(TEventQueue::TEventListener{callback}));
    return true;
}

bool RemoveListener(TEventQueue& queue, const TEventCallback& callback) {
    auto it = std::find_if(queue.listeners_.begin(), queue.listeners_.end(),
                           [&](const auto& listener) { return listener->Callback == callback; });
    if (it == queue.listeners_.end())
        return false;
    (*it)->Removed = true;
    queue.listeners_.erase(it);
    return true;
}

int ListenerCount(const TEventQueue& queue) {
    return static_cast<int>(queue.listeners_.size());
}

bool PostEvent(TEventQueue& queue, const TEventRecord& event) {
    return RingWrite(queue.ring_.get(), &event, sizeof(TEventRecord));
}

bool PostCommand(TEventQueue& queue, std::int32_t code) {
    return PostEvent(queue, {evCommand, 0, code, 0});
}

bool PostSignal(TEventQueue& queue, std::int32_t code, std::uint32_t data) {
    if (code == 0)
        return false;
    return PostEvent(queue, {evSignal, 0, code, data});
}

bool PostTimer(TEventQueue& queue, std::int32_t slot) {
    if (slot == 0)
        return false;
    return PostEvent(queue, {evTimer, 0, slot, 0});
}

bool TEventQueue::PostWithPayload(std::int32_t code, std::variant<std::string, float> value) {
    if (code == 0)
        return false;
    // Handles count up from 0x80000000 and keep the top bit set; after 2^31 payloads the counter's
    // own top bit is masked off and they wrap back to 0x80000000.
    std::uint32_t handle = HandleBase | (nextHandle_++ & ~HandleBase);
    // The payload is stored only after the record fits, so a full queue keeps no payload without
    // an event.
    if (!PostEvent(*this, {evSignal, 0, code, handle}))
        return false;
    payloads_.push_back({handle, std::move(value)});
    // At most Capacity payloads belong to unread events, so everything older than the newest
    // Capacity + RetainedTakenPayloads belongs to events taken long ago.
    while (payloads_.size() > Capacity + RetainedTakenPayloads)
        payloads_.pop_front();
    return true;
}

bool PostSignalText(TEventQueue& queue, std::int32_t code, std::string_view text) {
    return queue.PostWithPayload(code, std::string(text));
}

bool PostSignalFloat(TEventQueue& queue, std::int32_t code, float value) {
    return queue.PostWithPayload(code, value);
}

const TEventQueue::Payload* TEventQueue::FindPayload(std::uint32_t handle) const {
    if ((handle & HandleBase) == 0)
        return nullptr;
    auto it = std::find_if(payloads_.begin(), payloads_.end(),
                           [handle](const Payload& payload) { return payload.Handle == handle; });
    return it == payloads_.end() ? nullptr : &*it;
}

const char* EventText(const TEventQueue& queue, const TEventRecord& event) {
    if (event.Kind != evSignal)
        return nullptr;
    const TEventQueue::Payload* payload = queue.FindPayload(event.Data);
    if (payload == nullptr)
        return nullptr;
    // A float payload asked for as text, or a text payload asked for in EventFloat, answers null
    // or empty, as an unknown handle does.
    const auto* text = std::get_if<std::string>(&payload->Value);
    return text != nullptr ? text->c_str() : nullptr;
}

std::optional<float> EventFloat(const TEventQueue& queue, const TEventRecord& event) {
    if (event.Kind != evSignal)
        return std::nullopt;
    const TEventQueue::Payload* payload = queue.FindPayload(event.Data);
    if (payload == nullptr)
        return std::nullopt;
    const auto* value = std::get_if<float>(&payload->Value);
    return value != nullptr ? std::optional<float>(*value) : std::nullopt;
}

TEventRecord NextEvent(TEventQueue& queue) {
    TEventRecord event;
    std::uint16_t count = 0;
    RingRead(queue.ring_.get(), &event, sizeof(TEventRecord), count);
    // Records are posted 16 bytes at a time, so the read yields a whole record or nothing, and
    // nothing becomes ClearEvent().
    return count == sizeof(TEventRecord) ? event : ClearEvent();
}

TEventRecord ClearEvent() {
    return TEventRecord{};
}

TEventRecord DispatchEvent(TEventQueue& queue, TEventQueue& sender, TEventRecord event) {
    // Holding the nodes keeps them alive even when a listener unregisters itself or another one
    // while the chain runs.
    std::vector<std::shared_ptr<TEventQueue::TEventListener>> chain = queue.listeners_;
    // Walking the copy in reverse calls the newest registration first. A consumed event does not
    // stop the loop: later listeners still run and receive the empty record.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->Removed)
            continue;
        TEventCallback callback = (*it)->Callback;
        event = callback(sender, event);
    }
    return event;
}
