// Byte ring buffer over storage that its owner supplies.
//
// The event queue keeps its unread 16-byte event records in one of these, over an 800-byte store
// inside the queue, so up to 50 events from timers, serial notifications and the state machine wait
// here until the pump takes them. The buffer is a plain record with free functions and no locking:
// every producer and consumer runs on the GUI thread.
//
// The unread bytes are [Read, Write) while Wrapped is clear, and [Read, End) followed by
// [First, Write) while it is set. A write that does not fit into the free room is refused whole, so
// a producer that runs far ahead of the consumer loses its newest records, never the order of the
// ones already queued.
#pragma once

#include <cstdint>
#include <memory>

struct TRingBuffer {
    std::int32_t Write = 0;          // offset at which the next byte is stored
    std::int32_t Read = 0;           // offset of the oldest unread byte
    std::int32_t First = 0;          // lowest offset of the store
    std::int32_t End = 0;            // one past the highest offset (the capacity)
    std::uint8_t Wrapped = 0;        // the writer has wrapped to First and the reader has not yet followed
    std::uint8_t* Storage = nullptr; // owned by the caller, never freed by the buffer
};

// A new buffer over [first, end) of storage, or null when the range is empty or allocation fails.
std::unique_ptr<TRingBuffer> RingCreate(std::int32_t first, std::int32_t end, std::uint8_t* storage);

// Appends length bytes. False when ring is null or the bytes do not fit into the free room (then
// nothing is stored).
bool RingWrite(TRingBuffer* ring, const void* data, std::uint16_t length);

// Takes up to length of the oldest unread bytes; count receives how many were copied (0 when the
// buffer is empty). False only when ring is null.
bool RingRead(TRingBuffer* ring, void* destination, std::uint16_t length, std::uint16_t& count);

// Number of unread bytes and of bytes that can still be written.
std::int32_t RingUnread(const TRingBuffer& ring);
std::int32_t RingFree(const TRingBuffer& ring);
