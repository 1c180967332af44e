/*
 * Tests the blocking pointer queue in its growable form and as a fixed ring that either makes
 * pushers wait or drops its oldest item. Items are small integers cast to pointers, so their order
 * and identity can be checked without allocating anything. Single-threaded tests compare results
 * with a reference model. The threaded ones first wait until the expected callers stand on the
 * queue's wait lists, which fixes the order of events without relying on sleeps; the time-out race
 * and the stress test instead let threads collide freely. Dropped and left-over ring items are
 * collected by a release callback.
 */
#include "kavCCoreLib/queue/KavCSyncBufferQueue.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "KavTestSupport.h"

namespace {

// The value 0 would become a null pointer, which the queue refuses as an item, so the tests number
// their items from 1.
void *item(uintptr_t v) { return reinterpret_cast<void *>(v); }
uintptr_t num(void *p) { return reinterpret_cast<uintptr_t>(p); }

// Records what a ring releases, in order. The queue gets func as its release function and this
// object as user data. The mutex is needed because in the stress test producers cause releases
// while consumers call size().
struct Released {
    std::mutex m;
    std::vector<uintptr_t> items;
    static void func(void *it, void *ud) {
        auto *r = static_cast<Released *>(ud);
        std::lock_guard<std::mutex> g(r->m);
        r->items.push_back(num(it));
    }
    size_t size() {
        std::lock_guard<std::mutex> g(m);
        return items.size();
    }
};

// Waiters are counted through the record, under the queue's own lock.
size_t waitingPoppers(KavCSyncBufferQueue_t *q) {
    kav::MutexGuard lock(q->mutex);
    size_t n = 0;
    for (PopWaitInfo_t *p = q->popWaitHead; p; p = p->next) ++n;
    return n;
}
// A pusher is on this list only while it is blocked on a full ring, so the count tells a test that
// the thread has really begun to wait.
size_t waitingPushers(KavCSyncBufferQueue_t *q) {
    kav::MutexGuard lock(q->mutex);
    size_t n = 0;
    for (PushWaitInfo_t *p = q->pushWaitHead; p; p = p->next) ++n;
    return n;
}

template <class F>
void waitUntil(F f) {
    // ASSERT macros return from the enclosing function, so this helper has to return void, and a
    // time-out here ends only the helper, not the test that called it.
    ASSERT_TRUE(kavtest::waitFor(f));
}

TEST(KavCSyncBufferQueue, CreationArguments) {
    Released r;
    EXPECT_EQ(KavCSyncBufferQueue_createFixedCircular(0, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE, nullptr, nullptr),
              nullptr);
    // A drop-oldest ring discards items by itself, so it cannot be created without a function to
    // release them.
    EXPECT_EQ(KavCSyncBufferQueue_createFixedCircular(2, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_DROP_OLDEST, nullptr, nullptr),
              nullptr);
    KavCSyncBufferQueue_t *q =
        KavCSyncBufferQueue_createFixedCircular(2, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_DROP_OLDEST, Released::func, &r);
    ASSERT_NE(q, nullptr);
    KavCSyncBufferQueue_destroy(&q);
    EXPECT_EQ(q, nullptr);
    // The first destroy set the handle to null, so a second call with it does nothing.
    KavCSyncBufferQueue_destroy(&q);
    KavCSyncBufferQueue_destroy(nullptr);

    void *out = item(5);
    EXPECT_EQ(KavCSyncBufferQueue_tryPush(nullptr, item(1)), KAV_PARAM_ERR);
    EXPECT_EQ(KavCSyncBufferQueue_tryPop(nullptr, &out), KAV_PARAM_ERR);
    KavCSyncBufferQueue_t *g = KavCSyncBufferQueue_createGrowable();
    EXPECT_EQ(KavCSyncBufferQueue_tryPush(g, nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(KavCSyncBufferQueue_tryPop(g, nullptr), KAV_PARAM_ERR);
    // out held item 5 before the call; a failed pop must overwrite it with null, so a caller
    // cannot mistake an old pointer for a new item.
    EXPECT_EQ(KavCSyncBufferQueue_tryPop(g, &out), KAV_ERR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(KavCSyncBufferQueue_size(nullptr), 0u);
    EXPECT_TRUE(KavCSyncBufferQueue_isEmpty(nullptr));
    EXPECT_FALSE(KavCSyncBufferQueue_isFull(nullptr));
    // A growable queue has no capacity to reach, so it does not count as full, even though it is
    // empty and unbounded at once.
    EXPECT_FALSE(KavCSyncBufferQueue_isFull(g));
    EXPECT_FALSE(KavCSyncBufferQueue_hasWaitingPoppers(nullptr));
    KavCSyncBufferQueue_destroy(&g);
}

// ---- a single-threaded model: every non-blocking call against a reference ----

struct Model {
    KavCSyncBufferQueueStorage_t storage;
    KavCSyncBufferQueueOverflowPolicy_t policy;
    size_t capacity;
    std::deque<uintptr_t> items;
    std::vector<uintptr_t> released;

    // Mirrors the result a push should have without waiting. A growable queue takes either end. A
    // ring refuses front pushes before it looks at the fill level, then stores, fails or drops
    // according to its policy. With capacity 3 and items 1, 2, 3, pushing 4 under drop-oldest
    // releases 1 and leaves 2, 3, 4.
    kav_c_status_t push(uintptr_t v, bool front) {
        if (storage == KAV_SYNC_BUFFER_QUEUE_STORAGE_GROWABLE) {
            if (front) items.push_front(v);
            else items.push_back(v);
            return KAV_OK;
        }
        if (front) return KAV_UNSUPPORTED;
        if (items.size() < capacity) {
            items.push_back(v);
            return KAV_OK;
        }
        if (policy == KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE) return KAV_ERR;
        released.push_back(items.front());
        items.pop_front();
        items.push_back(v);
        return KAV_OK;
    }
    // Leaves the output alone when empty, which is why the caller starts it at 0.
    kav_c_status_t pop(uintptr_t *v) {
        if (items.empty()) return KAV_ERR;
        *v = items.front();
        items.pop_front();
        return KAV_OK;
    }
};

TEST(KavCSyncBufferQueue, RandomisedModelOfTheNonBlockingCalls) {
    struct Config { const char *name; KavCSyncBufferQueueStorage_t storage; KavCSyncBufferQueueOverflowPolicy_t policy; uint32_t capacity; };
    const Config configs[] = {
        {"growable", KAV_SYNC_BUFFER_QUEUE_STORAGE_GROWABLE, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE, 0},
        {"guarantee ring", KAV_SYNC_BUFFER_QUEUE_STORAGE_FIXED_CIRCULAR, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE, 5},
        {"drop-oldest ring", KAV_SYNC_BUFFER_QUEUE_STORAGE_FIXED_CIRCULAR, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_DROP_OLDEST, 3},
        {"ring of one", KAV_SYNC_BUFFER_QUEUE_STORAGE_FIXED_CIRCULAR, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_DROP_OLDEST, 1},
    };
    for (const Config &c : configs) {
        SCOPED_TRACE(c.name);
        Released r;
        KavCSyncBufferQueue_t *q = c.storage == KAV_SYNC_BUFFER_QUEUE_STORAGE_GROWABLE
                                       ? KavCSyncBufferQueue_createGrowable()
                                       : KavCSyncBufferQueue_createFixedCircular(c.capacity, c.policy, Released::func, &r);
        ASSERT_NE(q, nullptr);
        Model m{c.storage, c.policy, c.capacity, {}, {}};
        kavtest::Rng rng(c.capacity + 1000);
        uintptr_t next = 1;
        for (int step = 0; step < 20000; ++step) {
            // Four of the six outcomes push and two pop, so the rings are full much of the time
            // and their overflow paths are exercised often, while the growable queue keeps getting
            // longer.
            switch (rng.below(6)) {
                case 0:
                case 1: {
                    const uintptr_t v = next++;
                    // The number is used up even if the push is refused, so each attempted item is
                    // unique and a wrongly stored one would show up in a later pop.
                    ASSERT_EQ(KavCSyncBufferQueue_tryPush(q, item(v)), m.push(v, false));
                    break;
                }
                case 2: {
                    const uintptr_t v = next++;
                    ASSERT_EQ(KavCSyncBufferQueue_tryPushFront(q, item(v)), m.push(v, true));
                    break;
                }
                case 3: {
                    const uintptr_t v = next++;
                    // A time-out on a push that need not wait changes nothing.
                    ASSERT_EQ(KavCSyncBufferQueue_pushTimeout(q, item(v), m.storage == KAV_SYNC_BUFFER_QUEUE_STORAGE_GROWABLE ||
                                                                                  m.items.size() < m.capacity ||
                                                                                  m.policy == KAV_SYNC_BUFFER_QUEUE_OVERFLOW_DROP_OLDEST
                                                                              ? 1000u
                                                                              : 0u),
                              m.push(v, false));
                    break;
                }
                default: {
                    void *out = nullptr;
                    uintptr_t expected = 0;
                    const kav_c_status_t st = m.pop(&expected);
                    ASSERT_EQ(KavCSyncBufferQueue_tryPop(q, &out), st);
                    // A failed pop must deliver null, which num turns into 0.
                    ASSERT_EQ(num(out), st == KAV_OK ? expected : 0u);
                }
            }
            ASSERT_EQ(KavCSyncBufferQueue_size(q), m.items.size());
            ASSERT_EQ(KavCSyncBufferQueue_isEmpty(q), m.items.empty());
            // The growable configuration has capacity 0; without the first condition an empty
            // growable queue would be expected to be full.
            ASSERT_EQ(KavCSyncBufferQueue_isFull(q), c.capacity > 0 && m.items.size() == c.capacity);
        }
        // Comparing whole vectors checks which items were dropped and in which order. For the
        // growable queue and the guarantee ring both stay empty.
        EXPECT_EQ(r.items, m.released);
        // What is left goes to the release function, in order, at destruction
        // of a ring; a growable queue's owner drains it first.
        const std::vector<uintptr_t> left(m.items.begin(), m.items.end());
        if (c.storage == KAV_SYNC_BUFFER_QUEUE_STORAGE_GROWABLE) {
            void *out;
            while (KavCSyncBufferQueue_tryPop(q, &out) == KAV_OK) {}
        }
        // Releases made during the run are already in the list, so this mark separates them from
        // those made by destroy.
        const size_t before = r.items.size();
        KavCSyncBufferQueue_destroy(&q);
        if (c.storage != KAV_SYNC_BUFFER_QUEUE_STORAGE_GROWABLE) {
            EXPECT_EQ(std::vector<uintptr_t>(r.items.begin() + static_cast<ptrdiff_t>(before), r.items.end()), left);
        }
    }
}

TEST(KavCSyncBufferQueue, PopTimeouts) {
    KavCSyncBufferQueue_t *q = KavCSyncBufferQueue_createGrowable();
    void *out = item(1);
    KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
    EXPECT_EQ(KavCSyncBufferQueue_popTimeout(q, 0, &out), KAV_ERR);
    EXPECT_LT(KavCMonotonicClock_elapsedUs(t0), 2000000);  // does not wait; a loaded machine may still be slow
    t0 = KavCMonotonicClock_now();
    EXPECT_EQ(KavCSyncBufferQueue_popTimeout(q, 50, &out), KAV_ERR);
    const int64_t us = KavCMonotonicClock_elapsedUs(t0);
    // One millisecond below the requested 50 allows for timer rounding; the wide upper limit
    // allows for a loaded machine.
    EXPECT_GE(us, 49000);
    EXPECT_LT(us, 3000000);
    EXPECT_EQ(out, nullptr);
    // A popper that timed out must have taken itself off the wait list, or a later push would hand
    // its item to a caller that has gone.
    EXPECT_FALSE(KavCSyncBufferQueue_hasWaitingPoppers(q));
    KavCSyncBufferQueue_destroy(&q);
}

TEST(KavCSyncBufferQueue, PushHandsItemsToTheLongestWaitingPopper) {
    KavCSyncBufferQueue_t *q = KavCSyncBufferQueue_createGrowable();
    uintptr_t gotA = 0, gotB = 0;
    std::thread a([&] {
        void *out;
        EXPECT_EQ(KavCSyncBufferQueue_pop(q, &out), KAV_OK);
        gotA = num(out);
    });
    // Waiting for the first popper to be listed before starting the second is what makes "longest
    // waiting" well defined.
    waitUntil([&] { return waitingPoppers(q) == 1; });
    std::thread b([&] {
        void *out;
        // One popper waits without limit and the other with a long time-out, so both kinds share
        // one waiting order.
        EXPECT_EQ(KavCSyncBufferQueue_popTimeout(q, 60000, &out), KAV_OK);
        gotB = num(out);
    });
    waitUntil([&] { return waitingPoppers(q) == 2; });
    EXPECT_TRUE(KavCSyncBufferQueue_hasWaitingPoppers(q));
    ASSERT_EQ(KavCSyncBufferQueue_push(q, item(1)), KAV_OK);
    EXPECT_EQ(KavCSyncBufferQueue_size(q), 0u);  // handed over, never stored
    // Joining before the second push shows that the first item went to this thread. The joins also
    // make it legal to read gotA and gotB without a lock.
    a.join();
    ASSERT_EQ(KavCSyncBufferQueue_push(q, item(2)), KAV_OK);
    EXPECT_EQ(KavCSyncBufferQueue_size(q), 0u);
    b.join();
    EXPECT_EQ(gotA, 1u);
    EXPECT_EQ(gotB, 2u);
    KavCSyncBufferQueue_destroy(&q);
}

TEST(KavCSyncBufferQueue, GuaranteeRingBlocksThePusherUntilASlotFrees) {
    KavCSyncBufferQueue_t *q =
        KavCSyncBufferQueue_createFixedCircular(2, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE, nullptr, nullptr);
    ASSERT_EQ(KavCSyncBufferQueue_tryPush(q, item(1)), KAV_OK);
    ASSERT_EQ(KavCSyncBufferQueue_tryPush(q, item(2)), KAV_OK);
    EXPECT_TRUE(KavCSyncBufferQueue_isFull(q));
    EXPECT_EQ(KavCSyncBufferQueue_tryPush(q, item(3)), KAV_ERR);
    // Neither failed attempt may leave item 3 behind: the pops below expect it once, from the
    // blocked pusher.
    EXPECT_EQ(KavCSyncBufferQueue_pushTimeout(q, item(3), 20), KAV_ERR);
    std::thread pusher([&] { EXPECT_EQ(KavCSyncBufferQueue_push(q, item(3)), KAV_OK); });
    // Without this wait the pop could run first, the push would then find a free slot, and the
    // blocking path would go untested.
    waitUntil([&] { return waitingPushers(q) == 1; });
    void *out;
    ASSERT_EQ(KavCSyncBufferQueue_pop(q, &out), KAV_OK);
    EXPECT_EQ(num(out), 1u);
    pusher.join();
    // The pop took 1, and the waiting pusher's item filled the freed slot, so the ring holds 2 and
    // 3 and is full again.
    EXPECT_EQ(KavCSyncBufferQueue_size(q), 2u);
    ASSERT_EQ(KavCSyncBufferQueue_pop(q, &out), KAV_OK);
    EXPECT_EQ(num(out), 2u);
    ASSERT_EQ(KavCSyncBufferQueue_pop(q, &out), KAV_OK);
    EXPECT_EQ(num(out), 3u);  // the pushed item is the newest
    KavCSyncBufferQueue_destroy(&q);
}

TEST(KavCSyncBufferQueue, DropOldestAndFrontPush) {
    Released r;
    KavCSyncBufferQueue_t *q =
        KavCSyncBufferQueue_createFixedCircular(2, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_DROP_OLDEST, Released::func, &r);
    for (uintptr_t v : std::initializer_list<uintptr_t>{1, 2, 3}) ASSERT_EQ(KavCSyncBufferQueue_push(q, item(v)), KAV_OK);
    // Two slots and three pushes: item 1 makes room for item 3.
    EXPECT_EQ(r.items, std::vector<uintptr_t>{1});
    EXPECT_EQ(KavCSyncBufferQueue_pushFront(q, item(9)), KAV_UNSUPPORTED);
    void *out;
    ASSERT_EQ(KavCSyncBufferQueue_pop(q, &out), KAV_OK);
    EXPECT_EQ(num(out), 2u);
    ASSERT_EQ(KavCSyncBufferQueue_pop(q, &out), KAV_OK);
    EXPECT_EQ(num(out), 3u);
    KavCSyncBufferQueue_destroy(&q);

    KavCSyncBufferQueue_t *g = KavCSyncBufferQueue_createGrowable();
    ASSERT_EQ(KavCSyncBufferQueue_push(g, item(1)), KAV_OK);
    ASSERT_EQ(KavCSyncBufferQueue_pushFront(g, item(2)), KAV_OK);
    ASSERT_EQ(KavCSyncBufferQueue_pushFrontTimeout(g, item(3), 5), KAV_OK);
    // Item 1 was pushed at the back, then 2 and 3 each went in front of what was there, giving 3,
    // 2, 1.
    for (uintptr_t expected : std::initializer_list<uintptr_t>{3, 2, 1}) {
        ASSERT_EQ(KavCSyncBufferQueue_tryPop(g, &out), KAV_OK);
        EXPECT_EQ(num(out), expected);
    }
    KavCSyncBufferQueue_destroy(&g);
}

TEST(KavCSyncBufferQueue, ShutdownIsFinalAndDestroyReleasesTheRing) {
    Released r;
    KavCSyncBufferQueue_t *q =
        KavCSyncBufferQueue_createFixedCircular(4, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE, Released::func, &r);
    ASSERT_EQ(KavCSyncBufferQueue_push(q, item(1)), KAV_OK);
    ASSERT_EQ(KavCSyncBufferQueue_push(q, item(2)), KAV_OK);
    KavCSyncBufferQueue_shutdown(q);
    void *out;
    // Shutdown takes precedence over stored items: two are still queued, yet they can no longer be
    // popped.
    EXPECT_EQ(KavCSyncBufferQueue_tryPop(q, &out), KAV_SHUTDOWN);
    EXPECT_EQ(KavCSyncBufferQueue_pop(q, &out), KAV_SHUTDOWN);
    EXPECT_EQ(KavCSyncBufferQueue_push(q, item(3)), KAV_SHUTDOWN);
    EXPECT_EQ(KavCSyncBufferQueue_pushFront(q, item(3)), KAV_UNSUPPORTED);  // checked before the shutdown
    EXPECT_EQ(KavCSyncBufferQueue_size(q), 2u);
    KavCSyncBufferQueue_destroy(&q);
    // The items that shutdown left in the ring reach the release function in queue order when it
    // is destroyed.
    EXPECT_EQ(r.items, (std::vector<uintptr_t>{1, 2}));
}

TEST(KavCSyncBufferQueue, WakeUpAllPoppersReturnsErrAndKeepsTheQueue) {
    KavCSyncBufferQueue_t *q = KavCSyncBufferQueue_createGrowable();
    std::vector<std::thread> poppers;
    std::atomic<int> errs{0};
    for (int i = 0; i < 3; ++i)
        poppers.emplace_back([&] {
            // Starting from a non-null value shows that the wake-up itself sets the output to
            // null.
            void *out = item(7);
            if (KavCSyncBufferQueue_pop(q, &out) == KAV_ERR && out == nullptr) ++errs;
        });
    waitUntil([&] { return waitingPoppers(q) == 3; });
    KavCSyncBufferQueue_wakeUpAllPoppers(q);
    // Woken poppers are off the list at once: this item is stored, not lost.
    ASSERT_EQ(KavCSyncBufferQueue_push(q, item(5)), KAV_OK);
    for (std::thread &t : poppers) t.join();
    EXPECT_EQ(errs.load(), 3);
    void *out;
    ASSERT_EQ(KavCSyncBufferQueue_tryPop(q, &out), KAV_OK);
    EXPECT_EQ(num(out), 5u);
    KavCSyncBufferQueue_destroy(&q);
}

TEST(KavCSyncBufferQueue, DestroyWaitsForBlockedCallers) {
    KavCSyncBufferQueue_t *g = KavCSyncBufferQueue_createGrowable();
    KavCSyncBufferQueue_t *ring =
        KavCSyncBufferQueue_createFixedCircular(1, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE, nullptr, nullptr);
    // The ring's only slot is taken, so each of the three pushers below has to block.
    ASSERT_EQ(KavCSyncBufferQueue_push(ring, item(1)), KAV_OK);
    std::atomic<int> shut{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            void *out;
            if (KavCSyncBufferQueue_pop(g, &out) == KAV_SHUTDOWN) ++shut;
        });
        threads.emplace_back([&] {
            if (KavCSyncBufferQueue_push(ring, item(2)) == KAV_SHUTDOWN) ++shut;
        });
    }
    // All six callers must be inside the queues before destroy runs. A thread arriving later would
    // use a freed queue, or read g or ring, captured by reference, while destroy sets them to
    // null.
    waitUntil([&] { return waitingPoppers(g) == 3 && waitingPushers(ring) == 3; });
    KavCSyncBufferQueue_destroy(&g);  // returns only after the three have left
    KavCSyncBufferQueue_destroy(&ring);
    EXPECT_EQ(g, nullptr);
    for (std::thread &t : threads) t.join();
    // Three poppers and three pushers, each told of the shutdown instead of being left waiting.
    EXPECT_EQ(shut.load(), 6);
}

// A popper whose time-out runs out just as an item is handed to it still
// returns the item: across many near-simultaneous races nothing is lost.
TEST(KavCSyncBufferQueue, NoItemLostWhenTimeOutsRaceHandOffs) {
    KavCSyncBufferQueue_t *q = KavCSyncBufferQueue_createGrowable();
    kavtest::Rng rng(6);
    int received = 0, pushed = 0;
    for (int i = 0; i < 300; ++i) {
        std::atomic<bool> got{false};
        std::thread popper([&] {
            void *out;
            if (KavCSyncBufferQueue_popTimeout(q, 2, &out) == KAV_OK) got = true;
        });
        // The sleep lasts at least 1500 to 2499 microseconds, on either side of the popper's 2 ms
        // time-out, so in some rounds the push comes first and in others the time-out does.
        std::this_thread::sleep_for(std::chrono::microseconds(1500 + rng.below(1000)));
        ASSERT_EQ(KavCSyncBufferQueue_push(q, item(static_cast<uintptr_t>(1 + i))), KAV_OK);
        ++pushed;
        popper.join();
        received += got ? 1 : 0;
        void *out;
        while (KavCSyncBufferQueue_tryPop(q, &out) == KAV_OK) ++received;
        ASSERT_EQ(received, pushed);
    }
    KavCSyncBufferQueue_destroy(&q);
}

// Many producers and consumers on each kind of queue: every item arrives
// exactly once (or is released by a drop-oldest ring), and each consumer
// sees each producer's items in the order they were pushed.
TEST(KavCSyncBufferQueue, MultiProducerMultiConsumerStress) {
    struct Config { const char *name; int kind; };
    const Config configs[] = {{"growable", 0}, {"guarantee ring", 1}, {"drop-oldest ring", 2}};
    constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 3000;
    for (const Config &c : configs) {
        SCOPED_TRACE(c.name);
        Released r;
        KavCSyncBufferQueue_t *q =
            c.kind == 0 ? KavCSyncBufferQueue_createGrowable()
            : c.kind == 1
                ? KavCSyncBufferQueue_createFixedCircular(4, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_GUARANTEE, nullptr, nullptr)
                : KavCSyncBufferQueue_createFixedCircular(8, KAV_SYNC_BUFFER_QUEUE_OVERFLOW_DROP_OLDEST, Released::func, &r);
        std::atomic<int> consumed{0};
        std::vector<std::vector<uintptr_t>> seen(kConsumers);
        std::vector<std::thread> threads;
        for (int p = 0; p < kProducers; ++p)
            threads.emplace_back([&, p] {
                for (int i = 0; i < kPerProducer; ++i) {
                    // The producer sits above bit 20 and a sequence number from 1 to 3000 below
                    // it, so producer 2's first item is 2 * 1048576 + 1 = 2097153. Starting at 1
                    // keeps producer 0's first item from being null.
                    const uintptr_t v = (static_cast<uintptr_t>(p) << 20) | static_cast<uintptr_t>(i + 1);
                    kav_c_status_t st;
                    // A timed push returns KAV_ERR if the ring stays full for its millisecond. The
                    // same value is tried again before moving on, which keeps the producer's items
                    // in order and complete.
                    do {
                        st = (i % 3 == 0) ? KavCSyncBufferQueue_pushTimeout(q, item(v), 1) : KavCSyncBufferQueue_push(q, item(v));
                    } while (st == KAV_ERR);
                    EXPECT_EQ(st, KAV_OK);
                }
            });
        const int total = kProducers * kPerProducer;
        for (int k = 0; k < kConsumers; ++k)
            threads.emplace_back([&, k] {
                kavtest::Rng rng(static_cast<uint64_t>(k) + 77);
                // Dropped items count as finished too, otherwise consumers of the drop-oldest ring
                // would wait for items that can no longer arrive.
                while (consumed.load() + static_cast<int>(r.size()) < total) {
                    void *out;
                    // Time-outs of 0 to 2 ms bring each consumer back to the loop condition. An
                    // unlimited pop could block for good once another consumer had taken the last
                    // item.
                    const kav_c_status_t st = KavCSyncBufferQueue_popTimeout(q, static_cast<uint32_t>(rng.below(3)), &out);
                    if (st == KAV_OK) {
                        // Each consumer writes only its own inner vector, and the outer one is
                        // sized beforehand, so no lock is needed.
                        seen[static_cast<size_t>(k)].push_back(num(out));
                        ++consumed;
                    } else {
                        ASSERT_EQ(st, KAV_ERR);
                    }
                }
            });
        for (std::thread &t : threads) t.join();
        // With the threads joined, the list can be read without its mutex.
        std::vector<uintptr_t> all = r.items;
        for (int k = 0; k < kConsumers; ++k) {
            std::vector<uintptr_t> last(kProducers, 0);
            for (uintptr_t v : seen[static_cast<size_t>(k)]) {
                const size_t p = v >> 20;
                ASSERT_LT(p, static_cast<size_t>(kProducers));
                // Other consumers take some of a producer's items, so gaps are normal; only a
                // number that fails to rise is an error.
                ASSERT_GT(v & 0xFFFFF, last[p]);  // per producer, in order
                last[p] = v & 0xFFFFF;
            }
            all.insert(all.end(), seen[static_cast<size_t>(k)].begin(), seen[static_cast<size_t>(k)].end());
        }
        std::sort(all.begin(), all.end());
        // The right number of items together with no equal neighbours after sorting shows that
        // none was lost and none arrived twice.
        ASSERT_EQ(all.size(), static_cast<size_t>(total));
        EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
        // Only the drop-oldest ring was given this release list, so entries for the other two
        // kinds would be a mistake.
        if (c.kind != 2) {
            EXPECT_TRUE(r.items.empty());
        }
        EXPECT_EQ(KavCSyncBufferQueue_size(q), 0u);
        KavCSyncBufferQueue_destroy(&q);
    }
}

}  // namespace
