// Ring buffer: life cycle codes, full/empty behaviour, wrap-around of bulk
// reads and the newest-first readBack, checked against a plain deque model.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "dsp/circular_buffer.h"

namespace {

// Test fixture that owns one buffer for one test. Construction runs create, init and clear in that
// order. Destruction calls free before destroy, which is the same life cycle that LifeCycleCodes
// checks step by step.
struct Ring {
    circular_buffer_state *cb = nullptr;
    explicit Ring(uint32_t capacity) {
        EXPECT_EQ(circular_buffer_create(&cb), 0);
        EXPECT_EQ(circular_buffer_init(cb, capacity), 0);
        EXPECT_EQ(circular_buffer_clear(cb), 0);
    }
    ~Ring() {
        circular_buffer_free(cb);
        circular_buffer_destroy(&cb);
    }
    // The output is prefilled with -99 and the count is seeded with 12345, so readAll must
    // overwrite both. The vector is then cut to the reported count. The caller's capacity must
    // cover the ring's current size, because readAll writes that many samples into out.
    std::vector<float> all(uint32_t capacity) {
        std::vector<float> out(capacity, -99.0f);
        uint32_t n = 12345;
        EXPECT_EQ(circular_buffer_readAll(cb, out.data(), &n), 0);
        out.resize(n);
        return out;
    }
};

TEST(CircularBuffer, LifeCycleCodes) {
    EXPECT_EQ(circular_buffer_create(nullptr), -1);
    circular_buffer_state *cb = nullptr;
    ASSERT_EQ(circular_buffer_create(&cb), 0);
    ASSERT_NE(cb, nullptr);
    circular_buffer_state *taken = cb;
    // A handle that already points at a state is refused with -1, not replaced.
    EXPECT_EQ(circular_buffer_create(&taken), -1);

    // Without storage everything but create/destroy/init answers 9.
    float f = 0.0f;
    uint32_t n = 0;
    EXPECT_EQ(circular_buffer_free(cb), 9);
    EXPECT_EQ(circular_buffer_clear(cb), 9);
    EXPECT_EQ(circular_buffer_enqueue(cb, 1.0f), 9);
    EXPECT_EQ(circular_buffer_enqueueForce(cb, 1.0f), 9);
    EXPECT_EQ(circular_buffer_dequeue(cb), 9);
    EXPECT_EQ(circular_buffer_dequeue_count(cb, 0), 9);
    EXPECT_EQ(circular_buffer_dequeue_data(cb, &f), 9);
    EXPECT_EQ(circular_buffer_dequeue_data_count(cb, &f, 0), 9);
    EXPECT_EQ(circular_buffer_readFront(cb, &f, 0), 9);
    EXPECT_EQ(circular_buffer_readBack(cb, &f, 0), 9);
    EXPECT_EQ(circular_buffer_readAll(cb, &f, &n), 9);
    EXPECT_EQ(circular_buffer_size(cb), 9);

    // A null state gives -1, which these tests keep apart from 9 (a state that exists but has no
    // storage).
    EXPECT_EQ(circular_buffer_size(nullptr), -1);
    EXPECT_EQ(circular_buffer_enqueue(nullptr, 1.0f), -1);
    EXPECT_EQ(circular_buffer_init(nullptr, 4), -1);
    // A capacity of zero is rejected with -1 and leaves the state without storage, so the
    // following init of 4 still succeeds.
    EXPECT_EQ(circular_buffer_init(cb, 0), -1);
    ASSERT_EQ(circular_buffer_init(cb, 4), 0);
    ASSERT_EQ(circular_buffer_enqueue(cb, 7.0f), 0);
    // A second init keeps the old storage and contents.
    EXPECT_EQ(circular_buffer_init(cb, 8), -1);
    // The 7 enqueued before the refused init is still there, and it dequeues normally.
    EXPECT_EQ(circular_buffer_size(cb), 1);
    EXPECT_EQ(circular_buffer_dequeue_data(cb, &f), 0);
    EXPECT_EQ(f, 7.0f);

    // Freed storage answers 9 again; init may give it storage anew.
    EXPECT_EQ(circular_buffer_free(cb), 0);
    EXPECT_EQ(circular_buffer_size(cb), 9);
    // After free, init accepts a different capacity (2 here) and starts empty.
    EXPECT_EQ(circular_buffer_init(cb, 2), 0);
    EXPECT_EQ(circular_buffer_size(cb), 0);
    EXPECT_EQ(circular_buffer_free(cb), 0);

    EXPECT_EQ(circular_buffer_destroy(nullptr), -1);
    // Destroy nulls the caller's handle, so the second destroy sees null and returns -1.
    ASSERT_EQ(circular_buffer_destroy(&cb), 0);
    EXPECT_EQ(cb, nullptr);
    EXPECT_EQ(circular_buffer_destroy(&cb), -1);
}

TEST(CircularBuffer, FullRingDropsOrOverwrites) {
    Ring r(4);
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) ASSERT_EQ(circular_buffer_enqueue(r.cb, v), 0);
    EXPECT_EQ(circular_buffer_size(r.cb), 4);
    // A plain enqueue on a full ring returns -1 and changes nothing, as the unchanged 1, 2, 3, 4
    // below shows.
    EXPECT_EQ(circular_buffer_enqueue(r.cb, 5.0f), -1);
    EXPECT_EQ(r.all(4), (std::vector<float>{1, 2, 3, 4}));
    // A forced write on a full ring drops the oldest sample (1) and appends 5, so the size stays
    // at capacity. readBack of one sample gives that newest value.
    EXPECT_EQ(circular_buffer_enqueueForce(r.cb, 5.0f), 0);
    EXPECT_EQ(circular_buffer_size(r.cb), 4);
    EXPECT_EQ(r.all(4), (std::vector<float>{2, 3, 4, 5}));
    float newest = 0.0f;
    ASSERT_EQ(circular_buffer_readBack(r.cb, &newest, 1), 0);
    EXPECT_EQ(newest, 5.0f);
}

TEST(CircularBuffer, EmptyRingLeavesOutputsUntouched) {
    Ring r(3);
    float f = 42.0f;
    // A failed read leaves its output alone: f keeps 42.
    EXPECT_EQ(circular_buffer_dequeue_data(r.cb, &f), -1);
    EXPECT_EQ(f, 42.0f);
    EXPECT_EQ(circular_buffer_dequeue(r.cb), -1);
    float two[2] = {42.0f, 43.0f};
    ASSERT_EQ(circular_buffer_enqueue(r.cb, 1.0f), 0);
    // With one sample held, every request for two fails as a whole. Nothing is copied into two and
    // nothing is removed, so the size stays 1.
    EXPECT_EQ(circular_buffer_readFront(r.cb, two, 2), -1);
    EXPECT_EQ(circular_buffer_readBack(r.cb, two, 2), -1);
    EXPECT_EQ(circular_buffer_dequeue_data_count(r.cb, two, 2), -1);
    EXPECT_EQ(circular_buffer_dequeue_count(r.cb, 2), -1);
    EXPECT_EQ(two[0], 42.0f);
    EXPECT_EQ(two[1], 43.0f);
    EXPECT_EQ(circular_buffer_size(r.cb), 1);
    // Zero-count requests succeed, even with a null output pointer, and leave the size unchanged.
    EXPECT_EQ(circular_buffer_dequeue_count(r.cb, 0), 0);
    EXPECT_EQ(circular_buffer_readBack(r.cb, nullptr, 0), 0);
    EXPECT_EQ(circular_buffer_size(r.cb), 1);
}

TEST(CircularBuffer, ReadBackAfterForcedWrap) {
    Ring r(3);
    // Four forced writes into capacity 3 overwrite 1 and leave 2, 3, 4 with the write position
    // wrapped. readBack then lists them newest first: 4, 3, 2.
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) ASSERT_EQ(circular_buffer_enqueueForce(r.cb, v), 0);
    float out[3] = {};
    ASSERT_EQ(circular_buffer_readBack(r.cb, out, 3), 0);
    EXPECT_EQ(out[0], 4.0f);
    EXPECT_EQ(out[1], 3.0f);
    EXPECT_EQ(out[2], 2.0f);
}

TEST(CircularBuffer, BulkReadEndingAtStorageEndRestartsAtZero) {
    Ring r(5);
    // Five samples fill the storage exactly, and dequeuing all five leaves the read position at
    // the end of storage.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(circular_buffer_enqueue(r.cb, float(i)), 0);
    float out[5] = {};
    ASSERT_EQ(circular_buffer_dequeue_data_count(r.cb, out, 5), 0);
    EXPECT_EQ(circular_buffer_size(r.cb), 0);
    // Refill across the seam: the ring now starts over at slot 0, so five
    // new samples fit and come back in order through every reader.
    for (int i = 10; i < 15; ++i) ASSERT_EQ(circular_buffer_enqueue(r.cb, float(i)), 0);
    EXPECT_EQ(r.all(5), (std::vector<float>{10, 11, 12, 13, 14}));
    // Dropping 10, 11 and 12 frees three slots. The next two enqueues go into slots at the start
    // of storage, so a readFront of four crosses the seam and must give 13, 14, 15, 16.
    ASSERT_EQ(circular_buffer_dequeue_count(r.cb, 3), 0);
    ASSERT_EQ(circular_buffer_enqueue(r.cb, 15.0f), 0);
    ASSERT_EQ(circular_buffer_enqueue(r.cb, 16.0f), 0);
    ASSERT_EQ(circular_buffer_readFront(r.cb, out, 4), 0);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{13, 14, 15, 16}));
}

TEST(CircularBuffer, ClearEmptiesAndZeroes) {
    Ring r(4);
    for (float v : {1.0f, 2.0f, 3.0f}) ASSERT_EQ(circular_buffer_enqueue(r.cb, v), 0);
    ASSERT_EQ(circular_buffer_clear(r.cb), 0);
    EXPECT_EQ(circular_buffer_size(r.cb), 0);
    // After clear, four forced writes of 9 must fit without displacing anything. readAll then
    // shows only 9s, with none of the cleared 1, 2, 3 left.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(circular_buffer_enqueueForce(r.cb, 9.0f), 0);
    EXPECT_EQ(r.all(4), (std::vector<float>{9, 9, 9, 9}));
}

// Random operation sequences against a deque model (seeded, replayable).
TEST(CircularBuffer, RandomOperationsMatchModel) {
    // The fixed seed makes a failing step replayable, and SCOPED_TRACE reports the seed and step.
    const uint32_t seed = 20261208;
    std::mt19937 rng(seed);
    const uint32_t capacity = 7;
    Ring r(capacity);
    std::deque<float> model;
    std::vector<float> buf(capacity), all(capacity);
    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
        // Ops 0 to 5 are single calls; op 6 falls to the default readAll. n spans 0 to capacity +
        // 1 (0 to 8 here), so zero-length requests and requests larger than the whole ring both
        // occur.
        const int op = int(rng() % 7);
        const uint32_t n = rng() % (capacity + 2);
        // Using the step number as the value makes every enqueued sample distinct, so misordering
        // shows.
        const float v = float(step);
        switch (op) {
            case 0: {
                const int32_t rc = circular_buffer_enqueue(r.cb, v);
                // The model expects a plain enqueue to fail exactly when it already holds capacity
                // samples.
                ASSERT_EQ(rc, model.size() < capacity ? 0 : -1);
                if (rc == 0) model.push_back(v);
                break;
            }
            case 1:
                ASSERT_EQ(circular_buffer_enqueueForce(r.cb, v), 0);
                // This models a forced write: when full, the oldest sample is dropped before the
                // new one is appended.
                if (model.size() == capacity) model.pop_front();
                model.push_back(v);
                break;
            case 2: {
                const int32_t rc = circular_buffer_dequeue_data_count(r.cb, buf.data(), n);
                // Bulk dequeue is all-or-nothing. If n exceeds the model's size, the call returns
                // -1 and nothing is popped.
                ASSERT_EQ(rc, n <= model.size() ? 0 : -1);
                for (uint32_t i = 0; rc == 0 && i < n; ++i) {
                    ASSERT_EQ(buf[i], model.front());
                    model.pop_front();
                }
                break;
            }
            case 3: {
                const int32_t rc = circular_buffer_readFront(r.cb, buf.data(), n);
                ASSERT_EQ(rc, n <= model.size() ? 0 : -1);
                for (uint32_t i = 0; rc == 0 && i < n; ++i) ASSERT_EQ(buf[i], model[i]);
                break;
            }
            case 4: {
                const int32_t rc = circular_buffer_readBack(r.cb, buf.data(), n);
                ASSERT_EQ(rc, n <= model.size() ? 0 : -1);
                for (uint32_t i = 0; rc == 0 && i < n; ++i)
                    ASSERT_EQ(buf[i], model[model.size() - 1 - i]);
                break;
            }
            case 5: {
                const int32_t rc = circular_buffer_dequeue_count(r.cb, n);
                ASSERT_EQ(rc, n <= model.size() ? 0 : -1);
                // dequeue_count discards n samples from the front without copying them out.
                if (rc == 0) model.erase(model.begin(), model.begin() + n);
                break;
            }
            default: {
                uint32_t count = 0;
                ASSERT_EQ(circular_buffer_readAll(r.cb, all.data(), &count), 0);
                ASSERT_EQ(count, model.size());
                for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(all[i], model[i]);
            }
        }
        // After every operation, the reported size must match the model. The size is compared as
        // int32_t because size shares its return value with the error codes.
        ASSERT_EQ(circular_buffer_size(r.cb), int32_t(model.size()));
    }
}

}  // namespace
