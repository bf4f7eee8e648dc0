/*
 * Tests the byte ring buffer that RingCreate builds over storage the caller owns. Fixed-size
 * records written with RingWrite come back in order through RingRead, which reports how many bytes
 * it copied. A write that would overrun unread bytes is refused whole, and a read on an empty ring
 * succeeds with a count of zero. The fixture covers the whole 800-byte store with 16-byte records,
 * so exactly fifty fit. The parameterised run compares mixed writes and reads of sizes that do not
 * divide the store against a std::deque of the expected bytes.
 */
#include "core/Bufferunit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

// 16-byte records divide the 800-byte store evenly: 800 / 16 = 50 records fill it, and no record
// is split across the end.
constexpr std::uint16_t RecordSize = 16;
constexpr std::int32_t EventStore = 800;

using Record = std::array<std::uint8_t, RecordSize>;

// Byte i of record n is n * 7 + i truncated to eight bits; for example, record 50 starts with 350
// mod 256 = 94. Records written in sequence differ, so a misordered read shows up as a mismatch.
Record MakeRecord(int n) {
    Record record{};
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(n * 7 + static_cast<int>(i));
    return record;
}

// storage is declared before ring, so it is built first and destroyed last; the ring is given a
// pointer into it.
struct EventRing : ::testing::Test {
    std::array<std::uint8_t, EventStore> storage{};
    std::unique_ptr<TRingBuffer> ring = RingCreate(0, EventStore, storage.data());

    // EXPECT rather than ASSERT records a failed read but lets the test carry on with the returned
    // record.
    Record ReadRecord(std::uint16_t& count) {
        Record record{};
        EXPECT_TRUE(RingRead(ring.get(), record.data(), RecordSize, count));
        return record;
    }
};

TEST_F(EventRing, FreshBufferReadsNothingAndKeepsItsReadOffset) {
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->First, 0);
    EXPECT_EQ(ring->End, EventStore);
    for (int i = 0; i < 3; ++i) {
        // count starts at 99 to prove that an empty read writes 0 rather than leaving the value
        // alone.
        std::uint16_t count = 99;
        ReadRecord(count);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(ring->Read, 0);
        EXPECT_EQ(ring->Wrapped, 0);
    }
}

TEST_F(EventRing, FiftyRecordsComeBackInOrderAndTheNextWriteWrapsToTheFront) {
    for (int n = 0; n < 50; ++n)
        ASSERT_TRUE(RingWrite(ring.get(), MakeRecord(n).data(), RecordSize));
    // After fifty writes the write offset stands at End, not at 0; it moves to the front only on
    // the next write.
    EXPECT_EQ(ring->Write, EventStore);
    for (int n = 0; n < 50; ++n) {
        std::uint16_t count = 0;
        EXPECT_EQ(ReadRecord(count), MakeRecord(n)) << "record " << n;
        EXPECT_EQ(count, RecordSize);
    }
    std::uint16_t count = 99;
    ReadRecord(count);
    EXPECT_EQ(count, 0);

    // Writer and reader both stand at the end: the record goes whole to offset 0.
    ASSERT_TRUE(RingWrite(ring.get(), MakeRecord(50).data(), RecordSize));
    // Wrapped set to 1 marks that the writer has started over at the front while the reader is
    // still at the end; the read below clears it.
    EXPECT_EQ(ring->Wrapped, 1);
    EXPECT_EQ(ring->Write, RecordSize);
    EXPECT_EQ(std::memcmp(storage.data(), MakeRecord(50).data(), RecordSize), 0);

    EXPECT_EQ(ReadRecord(count), MakeRecord(50));
    EXPECT_EQ(count, RecordSize);
    EXPECT_EQ(ring->Wrapped, 0);
    EXPECT_EQ(ring->Read, RecordSize);
    ReadRecord(count);
    EXPECT_EQ(count, 0);
}

TEST_F(EventRing, OverrunRefusesTheNewRecordAndKeepsTheQueuedOnesInOrder) {
    for (int n = 0; n < 50; ++n)
        ASSERT_TRUE(RingWrite(ring.get(), MakeRecord(n).data(), RecordSize));
    // Fifty unread records fill all 800 bytes, so the next 16 would overrun unread data and are
    // refused.
    EXPECT_FALSE(RingWrite(ring.get(), MakeRecord(99).data(), RecordSize));

    // Also when the unread records straddle the end of the store.
    std::uint16_t count = 0;
    for (int n = 0; n < 10; ++n)
        ReadRecord(count);
    // Ten reads free 160 bytes at the front, so ten more records fit after wrapping and the
    // eleventh is refused.
    for (int n = 50; n < 60; ++n)
        ASSERT_TRUE(RingWrite(ring.get(), MakeRecord(n).data(), RecordSize));
    EXPECT_FALSE(RingWrite(ring.get(), MakeRecord(99).data(), RecordSize));
    for (int n = 10; n < 60; ++n)
        EXPECT_EQ(ReadRecord(count), MakeRecord(n)) << "record " << n;
    ReadRecord(count);
    EXPECT_EQ(count, 0);
}

TEST(RingBuffer, NullRingIsRefusedAndCopiesNothing) {
    Record record = MakeRecord(1);
    Record untouched = record;
    std::uint16_t count = 99;
    EXPECT_FALSE(RingWrite(nullptr, record.data(), RecordSize));
    EXPECT_FALSE(RingRead(nullptr, record.data(), RecordSize, count));
    // Even a refused read writes a count of 0.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(record, untouched);
}

// Refused cases are null storage, first equal to end (no bytes), and a negative first.
TEST(RingBuffer, CreateRefusesAnEmptyRangeOrMissingStorage) {
    std::array<std::uint8_t, 8> storage{};
    EXPECT_EQ(RingCreate(0, 8, nullptr), nullptr);
    EXPECT_EQ(RingCreate(4, 4, storage.data()), nullptr);
    EXPECT_EQ(RingCreate(-1, 8, storage.data()), nullptr);
}

// Records that do not divide the store split across its end. A seeded run of mixed writes and reads
// is checked byte for byte against a plain queue.
struct SplitCase {
    std::int32_t first;
    std::int32_t end;
    std::uint16_t record;
};

class SplitRecords : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRecords, MatchAPlainQueue) {
    const SplitCase c = GetParam();
    // Filling with 0xEE lets the final loop detect any write below first.
    std::vector<std::uint8_t> storage(static_cast<std::size_t>(c.end), 0xEE);
    auto ring = RingCreate(c.first, c.end, storage.data());
    ASSERT_NE(ring, nullptr);
    std::deque<std::uint8_t> model;
    // For {3, 40, 5} the capacity is 37 bytes, so seven 5-byte records (35 bytes) fit and an
    // eighth is refused.
    const std::size_t capacity = static_cast<std::size_t>(c.end - c.first);
    std::mt19937 random(1234);
    std::uint8_t next = 0;
    for (int step = 0; step < 2000; ++step) {
        if (random() % 2 == 0) {
            std::vector<std::uint8_t> record(c.record);
            for (auto& byte : record)
                byte = next++;
            // For {0, 33, 16}, two records hold 32 bytes. A third would need 48 > 33, so it must
            // be refused even though one byte is free.
            bool fits = model.size() + c.record <= capacity;
            ASSERT_EQ(RingWrite(ring.get(), record.data(), c.record), fits) << "step " << step;
            if (fits)
                model.insert(model.end(), record.begin(), record.end());
            else
                next = static_cast<std::uint8_t>(next - c.record);
        } else {
            std::vector<std::uint8_t> out(c.record, 0);
            std::uint16_t count = 0;
            ASSERT_TRUE(RingRead(ring.get(), out.data(), c.record, count));
            // A read copies at most one record's worth, and less when less is unread: with 5 bytes
            // left and 7-byte records, count must be 5.
            std::size_t expected = std::min<std::size_t>(c.record, model.size());
            ASSERT_EQ(count, expected) << "step " << step;
            for (std::size_t i = 0; i < expected; ++i) {
                ASSERT_EQ(out[i], model.front()) << "step " << step << " byte " << i;
                model.pop_front();
            }
        }
        // This check runs after every step, so a miscount of unread bytes is caught at the step
        // that causes it.
        ASSERT_EQ(RingUnread(*ring), static_cast<std::int32_t>(model.size()));
    }
    // The bytes outside [first, end) are never touched.
    for (std::int32_t i = 0; i < c.first; ++i)
        EXPECT_EQ(storage[static_cast<std::size_t>(i)], 0xEE);
}

// {0, 10, 10} makes one record the whole capacity. {0, 33, 16} and {0, 100, 7} leave records split
// across the end. {3, 40, 5} starts the range above 0.
INSTANTIATE_TEST_SUITE_P(RingBuffer, SplitRecords,
                         ::testing::Values(SplitCase{0, 800, 16}, SplitCase{0, 100, 7}, SplitCase{3, 40, 5},
                                           SplitCase{0, 10, 10}, SplitCase{0, 33, 16}));

} // namespace
