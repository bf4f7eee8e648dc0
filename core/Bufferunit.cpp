/*
 * Implements the byte ring over caller storage. RingCreate puts Read and Write at first, RingWrite
 * advances Write and sets Wrapped when it restarts at First, and RingRead advances Read and clears
 * Wrapped when it follows. Both copy routines size their work from RingUnread, which needs only
 * the offsets and Wrapped.
 */
#include "core/Bufferunit.h"

#include <algorithm>
#include <cstring>
#include <new>

std::unique_ptr<TRingBuffer> RingCreate(std::int32_t first, std::int32_t end, std::uint8_t* storage) {
    // A negative first, or an end at or below first, leaves no usable capacity (End - First), so
    // such a range yields null.
    if (storage == nullptr || first < 0 || end <= first)
        return nullptr;
    std::unique_ptr<TRingBuffer> ring(new (std::nothrow) TRingBuffer{});
    if (!ring)
        return nullptr;
    ring->First = first;
    ring->Read = first;
    ring->Write = first;
    ring->End = end;
    ring->Storage = storage;
    return ring;
}

std::int32_t RingUnread(const TRingBuffer& ring) {
    // Example: First 0, End 800, Read 784 and Write 32 after a wrap give (800 - 784) + (32 - 0) =
    // 48 unread bytes.
    if (ring.Wrapped)
        return (ring.End - ring.Read) + (ring.Write - ring.First);
    return std::max(ring.Write - ring.Read, 0);
}

std::int32_t RingFree(const TRingBuffer& ring) {
    return (ring.End - ring.First) - RingUnread(ring);
}

bool RingWrite(TRingBuffer* ring, const void* data, std::uint16_t length) {
    if (ring == nullptr)
        return false;
    if (length > RingFree(*ring))
        return false;
    const auto* source = static_cast<const std::uint8_t*>(data);
    std::int32_t remaining = length;
    if (ring->Write + remaining > ring->End) {
        // The record is split at the end of the store (with 16-byte records in 800 bytes the first
        // part is empty and the whole record goes to the front).
        std::int32_t tail = ring->End - ring->Write;
        std::memcpy(ring->Storage + ring->Write, source, static_cast<std::size_t>(tail));
        source += tail;
        remaining -= tail;
        ring->Write = ring->First;
        ring->Wrapped = 1;
    }
    std::memcpy(ring->Storage + ring->Write, source, static_cast<std::size_t>(remaining));
    ring->Write += remaining;
    return true;
}

bool RingRead(TRingBuffer* ring, void* destination, std::uint16_t length, std::uint16_t& count) {
    count = 0;
    if (ring == nullptr)
        return false;
    // Never hand out bytes that were not written: a short buffer gives what it has.
    std::int32_t wanted = std::min<std::int32_t>(length, RingUnread(*ring));
    if (wanted <= 0)
        return true;
    auto* target = static_cast<std::uint8_t*>(destination);
    std::int32_t pos = ring->Read;
    std::int32_t copied = 0;
    // A read that crosses End copies the tail first and then restarts at First. A read that ends
    // exactly at End leaves Read at End with Wrapped still set, so the next read wraps with an
    // empty tail.
    if (pos + wanted > ring->End) {
        copied = ring->End - pos;
        std::memcpy(target, ring->Storage + pos, static_cast<std::size_t>(copied));
        pos = ring->First;
        ring->Wrapped = 0;
    }
    std::memcpy(target + copied, ring->Storage + pos, static_cast<std::size_t>(wanted - copied));
    ring->Read = pos + (wanted - copied);
    count = static_cast<std::uint16_t>(wanted);
    return true;
}
