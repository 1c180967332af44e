/*
 * Checks the bounded frame and packet queues, which share one behaviour behind two sets of
 * functions. A successful push hands the caller's reference to the queue and a pop hands it to the
 * taker; a failed push leaves it with the caller. Blocking cases start a thread, use waiting() to
 * see it parked in the queue, and then push, pop or wake, so the outcome does not depend on thread
 * start-up time. Packets built on Counted show that each reference is released once, up to a
 * stress run with many threads.
 */
#include "kavCMedia/frame/KavCMediaFrameQueue.h"

#include "KavTestSupport.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// A packet whose last release is counted, so tests see every reference go.
struct Counted {
    // Atomic because the last release of a packet can happen on any of the taker threads.
    std::atomic<int> releases{0};
};
void countRelease(void *user) { static_cast<Counted *>(user)->releases++; }

uint8_t g_byte = 0;
// The packets wrap the same static byte, since the tests care about identity, order and release
// rather than payload. The Counted must outlive the packet, as its release callback writes to it.
// If wrapping fails, the test is marked failed and null is returned.
KavCMedia_Packet_t *countedPacket(Counted *c, uint64_t seq) {
    KavCMedia_Packet_t *p = nullptr;
    EXPECT_EQ(KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, &g_byte, 1,
                                    countRelease, c, &p),
              KAV_OK);
    if (p != nullptr) KavCMedia_Packet_setSequenceNumber(p, seq);
    return p;
}

KavCMedia_ImageFrame_t *smallFrame() {
    KavCMedia_ImageFrame_t *f = nullptr;
    EXPECT_EQ(KavCMedia_ImageFrame_createVideo(2, 2, KAV_MEDIA_PIXEL_FORMAT_GRAY8, &f), KAV_OK);
    return f;
}

// A thread's wait that the test ends itself: twice what the test waits for
// it, so that it never runs out first, and a wait that nothing ended shows.
constexpr uint32_t kServedWaitMs =
    2 * static_cast<uint32_t>(std::chrono::milliseconds(kavtest::kGenerousWait).count());

// Until `n` threads wait in the queue, so that what the test does next meets
// them waiting (wine and the sanitizers start threads slowly).
template <class Queue>
bool waiting(Queue *q, uint32_t n) {
    // The branch is picked at compile time because each queue type has its own counting function;
    // the other branch would not compile for the given pointer. The count must equal n exactly,
    // and givers and takers both count as waiting.
    if constexpr (std::is_same_v<Queue, KavCMedia_FrameQueue_t>)
        return kavtest::waitFor([&] { return _KavCMedia_FrameQueue_waiting(q) == n; });
    else
        return kavtest::waitFor([&] { return _KavCMedia_PacketQueue_waiting(q) == n; });
}

bool eventually(const std::atomic<bool> &flag) { return kavtest::waitFor([&] { return flag.load(); }); }

TEST(KavCMediaFrameQueue, ArgumentsAndNullQueues) {
    EXPECT_EQ(KavCMedia_FrameQueue_create(0), nullptr);
    EXPECT_EQ(KavCMedia_PacketQueue_create(0), nullptr);
    KavCMedia_ImageFrame_t *f = nullptr;
    KavCMedia_Packet_t *p = nullptr;
    struct Case { const char *name; kav_c_status_t got; kav_c_status_t want; };
    KavCMedia_FrameQueue_t *fq = KavCMedia_FrameQueue_create(1);
    KavCMedia_PacketQueue_t *pq = KavCMedia_PacketQueue_create(1);
    ASSERT_NE(fq, nullptr);
    ASSERT_NE(pq, nullptr);
    // The calls run here, in the order listed, while the array is being filled; the loop below
    // only compares the stored statuses. Both queues stay empty throughout, so the pops that find
    // nothing give KAV_ERR, with or without a wait, as distinct from KAV_PARAM_ERR for bad
    // arguments.
    const Case cases[] = {
        {"push to null queue", KavCMedia_FrameQueue_tryPush(nullptr, f), KAV_PARAM_ERR},
        {"push null frame", KavCMedia_FrameQueue_tryPush(fq, nullptr), KAV_PARAM_ERR},
        {"pop from null queue", KavCMedia_FrameQueue_tryPop(nullptr, &f), KAV_PARAM_ERR},
        {"pop into null", KavCMedia_FrameQueue_popTimeout(fq, 0, nullptr), KAV_PARAM_ERR},
        {"pop empty, no wait", KavCMedia_FrameQueue_tryPop(fq, &f), KAV_ERR},
        {"pop empty, 10 ms", KavCMedia_FrameQueue_popTimeout(fq, 10, &f), KAV_ERR},
        {"packet push null", KavCMedia_PacketQueue_push(pq, nullptr), KAV_PARAM_ERR},
        {"packet pop null queue", KavCMedia_PacketQueue_pop(nullptr, &p), KAV_PARAM_ERR},
        {"packet pop empty", KavCMedia_PacketQueue_tryPop(pq, &p), KAV_ERR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    // The failed pops must not have written to the output.
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(KavCMedia_FrameQueue_size(nullptr), 0u);
    EXPECT_TRUE(KavCMedia_FrameQueue_isEmpty(nullptr));
    EXPECT_FALSE(KavCMedia_FrameQueue_isFull(nullptr));
    KavCMedia_FrameQueue_wakeAll(nullptr);
    // Two forms of null are covered: no pointer at all here, and a pointer to an already null
    // queue in the second destroy of fq below.
    KavCMedia_FrameQueue_destroy(nullptr);
    KavCMedia_FrameQueue_destroy(&fq);
    EXPECT_EQ(fq, nullptr);
    KavCMedia_FrameQueue_destroy(&fq);
    KavCMedia_PacketQueue_destroy(&pq);
    EXPECT_EQ(pq, nullptr);
}

TEST(KavCMediaFrameQueue, CapacityOneAdmitsTheBlockedGiverOnPop) {
    Counted c;
    KavCMedia_PacketQueue_t *q = KavCMedia_PacketQueue_create(1);
    ASSERT_NE(q, nullptr);
    KavCMedia_Packet_t *a = countedPacket(&c, 1);
    KavCMedia_Packet_t *b = countedPacket(&c, 2);
    EXPECT_EQ(KavCMedia_PacketQueue_tryPush(q, a), KAV_OK);
    EXPECT_TRUE(KavCMedia_PacketQueue_isFull(q));
    EXPECT_EQ(KavCMedia_PacketQueue_tryPush(q, b), KAV_ERR);  // b stays ours
    std::atomic<bool> done{false};
    std::atomic<int> pushed{-1};
    std::thread giver([&] {
        pushed = KavCMedia_PacketQueue_pushTimeout(q, b, kServedWaitMs);
        done = true;
    });
    EXPECT_TRUE(waiting(q, 1));
    // The giver is parked and must stay so while a holds the only place.
    EXPECT_FALSE(done.load());
    KavCMedia_Packet_t *got = nullptr;
    // Taking a out is what lets b in: the pop itself makes room and the waiting giver's element
    // moves into it, with no second push by the test.
    ASSERT_EQ(KavCMedia_PacketQueue_tryPop(q, &got), KAV_OK);
    EXPECT_EQ(got, a);
    EXPECT_TRUE(eventually(done));
    EXPECT_EQ(KavCMedia_PacketQueue_size(q), 1u);  // b took the freed place
    giver.join();
    EXPECT_EQ(pushed.load(), KAV_OK);
    KavCMedia_Packet_release(&got);
    ASSERT_EQ(KavCMedia_PacketQueue_tryPop(q, &got), KAV_OK);
    EXPECT_EQ(got, b);
    KavCMedia_Packet_release(&got);
    KavCMedia_PacketQueue_destroy(&q);
    // One release each for a and b, both through got; the queue was already empty when destroyed.
    EXPECT_EQ(c.releases.load(), 2);
}

TEST(KavCMediaFrameQueue, GiverTimesOutAndKeepsItsReference) {
    Counted c;
    KavCMedia_PacketQueue_t *q = KavCMedia_PacketQueue_create(1);
    KavCMedia_Packet_t *a = countedPacket(&c, 1);
    KavCMedia_Packet_t *b = countedPacket(&c, 2);
    ASSERT_EQ(KavCMedia_PacketQueue_push(q, a), KAV_OK);
    EXPECT_EQ(KavCMedia_PacketQueue_pushTimeout(q, b, 20), KAV_ERR);
    EXPECT_EQ(KavCMedia_PacketQueue_size(q), 1u);
    // The timed-out push neither stored nor released b. The test therefore releases b itself, and
    // destroying the queue releases a, which makes two.
    EXPECT_EQ(c.releases.load(), 0);
    KavCMedia_Packet_release(&b);
    KavCMedia_PacketQueue_destroy(&q);
    EXPECT_EQ(c.releases.load(), 2);
}

TEST(KavCMediaFrameQueue, WaitingTakerGetsTheElementDirectly) {
    KavCMedia_FrameQueue_t *q = KavCMedia_FrameQueue_create(4);
    KavCMedia_ImageFrame_t *f = smallFrame();
    std::atomic<bool> done{false};
    KavCMedia_ImageFrame_t *got = nullptr;
    std::thread taker([&] {
        EXPECT_EQ(KavCMedia_FrameQueue_pop(q, &got), KAV_OK);
        done = true;
    });
    EXPECT_TRUE(waiting(q, 1));
    EXPECT_EQ(KavCMedia_FrameQueue_size(q), 0u);
    ASSERT_EQ(KavCMedia_FrameQueue_push(q, f), KAV_OK);
    EXPECT_EQ(KavCMedia_FrameQueue_size(q), 0u);  // never entered the list
    EXPECT_TRUE(eventually(done));
    taker.join();
    // got is a plain pointer written by the taker, so it may be read only after the join.
    EXPECT_EQ(got, f);
    KavCMedia_ImageFrame_release(&got);
    KavCMedia_FrameQueue_destroy(&q);
}

TEST(KavCMediaFrameQueue, TakersAreServedInArrivalOrder) {
    KavCMedia_FrameQueue_t *q = KavCMedia_FrameQueue_create(4);
    KavCMedia_ImageFrame_t *first = smallFrame();
    KavCMedia_ImageFrame_t *second = smallFrame();
    KavCMedia_ImageFrame_t *got1 = nullptr;
    KavCMedia_ImageFrame_t *got2 = nullptr;
    std::thread t1([&] { EXPECT_EQ(KavCMedia_FrameQueue_popTimeout(q, kServedWaitMs, &got1), KAV_OK); });
    // Waiting for the first taker to be parked before starting the second fixes their arrival
    // order. Without it the threads could queue up either way round and the checks on got1 and
    // got2 would mean nothing.
    EXPECT_TRUE(waiting(q, 1));
    std::thread t2([&] { EXPECT_EQ(KavCMedia_FrameQueue_popTimeout(q, kServedWaitMs, &got2), KAV_OK); });
    EXPECT_TRUE(waiting(q, 2));
    ASSERT_EQ(KavCMedia_FrameQueue_push(q, first), KAV_OK);
    ASSERT_EQ(KavCMedia_FrameQueue_push(q, second), KAV_OK);
    t1.join();
    t2.join();
    EXPECT_EQ(got1, first);
    EXPECT_EQ(got2, second);
    KavCMedia_ImageFrame_release(&got1);
    KavCMedia_ImageFrame_release(&got2);
    KavCMedia_FrameQueue_destroy(&q);
}

TEST(KavCMediaFrameQueue, WakeAllReleasesWaitersWithOne) {
    KavCMedia_FrameQueue_t *q = KavCMedia_FrameQueue_create(1);
    // -1 means the call has not returned yet; the polling below relies on it differing from the
    // returned status.
    std::atomic<int> popped{-1};
    std::thread taker([&] {
        KavCMedia_ImageFrame_t *f = nullptr;
        popped = KavCMedia_FrameQueue_popTimeout(q, kServedWaitMs, &f);
    });
    EXPECT_TRUE(waiting(q, 1));
    KavCMedia_FrameQueue_wakeAll(q);
    // Woken, not timed out: the wait would last twice as long as this.
    EXPECT_TRUE(kavtest::waitFor([&] { return popped.load() != -1; }));
    taker.join();
    EXPECT_EQ(popped.load(), KAV_ERR);

    KavCMedia_ImageFrame_t *a = smallFrame();
    KavCMedia_ImageFrame_t *b = smallFrame();
    // Filling the single place makes the next push wait, so the second half tests a woken giver as
    // the first half tested a woken taker.
    ASSERT_EQ(KavCMedia_FrameQueue_push(q, a), KAV_OK);
    std::atomic<int> pushed{-1};
    std::thread giver([&] { pushed = KavCMedia_FrameQueue_pushTimeout(q, b, kServedWaitMs); });
    EXPECT_TRUE(waiting(q, 1));
    KavCMedia_FrameQueue_wakeAll(q);
    EXPECT_TRUE(kavtest::waitFor([&] { return pushed.load() != -1; }));
    giver.join();
    EXPECT_EQ(pushed.load(), KAV_ERR);
    // Only a is stored: the wake ended the wait without admitting b, so b is still the test's to
    // release.
    EXPECT_EQ(KavCMedia_FrameQueue_size(q), 1u);
    KavCMedia_ImageFrame_release(&b);
    KavCMedia_FrameQueue_destroy(&q);
}

TEST(KavCMediaFrameQueue, DestroyReleasesEachQueuedFrameOnce) {
    KavCMedia_FrameQueue_t *q = KavCMedia_FrameQueue_create(3);
    KavCMedia_ImageFrame_t *frames[3];
    for (auto &f : frames) {
        f = smallFrame();
        // The second reference keeps the frame alive past the queue's destruction, so its count
        // can be read. It goes from 2 to 1 if the queue releases its own reference exactly once.
        KavCMedia_ImageFrame_retain(f);
        ASSERT_EQ(KavCMedia_FrameQueue_tryPush(q, f), KAV_OK);
    }
    EXPECT_TRUE(KavCMedia_FrameQueue_isFull(q));
    KavCMedia_FrameQueue_destroy(&q);
    for (auto &f : frames) {
        EXPECT_EQ(KavCMedia_ImageFrame_getReferenceCount(f), 1);
        KavCMedia_ImageFrame_release(&f);
    }
}

TEST(KavCMediaFrameQueue, AllocationFailuresLeaveTheQueueUnchanged) {
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCMedia_PacketQueue_t *q = KavCMedia_PacketQueue_create(1);
        // If the injected failure was hit, create must have returned null; otherwise the queue is
        // real and has to be destroyed.
        if (fail.disarm()) {
            EXPECT_EQ(q, nullptr);
            return;
        }
        ASSERT_NE(q, nullptr);
        KavCMedia_PacketQueue_destroy(&q);
    });
    Counted c;
    KavCMedia_PacketQueue_t *q = KavCMedia_PacketQueue_create(1);
    // The packet is made before the failure is armed, so that the first allocation to fail is the
    // queue's and not the packet's. The same goes for other below.
    KavCMedia_Packet_t *p = countedPacket(&c, 0);
    {
        kavtest::FailNthAllocation fail(0);
        EXPECT_EQ(KavCMedia_PacketQueue_tryPush(q, p), KAV_MEM_ERR);  // its node
        EXPECT_TRUE(fail.fired());
    }
    KavCMedia_Packet_t *got = nullptr;
    {
        kavtest::FailNthAllocation fail(0);
        // The queue is empty, so this pop has to wait and needs an event; the failed allocation
        // must show as KAV_MEM_ERR and not as a timeout.
        EXPECT_EQ(KavCMedia_PacketQueue_popTimeout(q, 10, &got), KAV_MEM_ERR);  // its event
        EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ(KavCMedia_PacketQueue_size(q), 0u);
    // The same p can be pushed again because the failed push left its reference with the caller.
    // It also fills the queue, which forces the next push to wait.
    ASSERT_EQ(KavCMedia_PacketQueue_tryPush(q, p), KAV_OK);
    KavCMedia_Packet_t *other = countedPacket(&c, 1);
    {
        kavtest::FailNthAllocation fail(0);
        EXPECT_EQ(KavCMedia_PacketQueue_pushTimeout(q, other, 10), KAV_MEM_ERR);  // the giver's event
        EXPECT_TRUE(fail.fired());
    }
    EXPECT_EQ(KavCMedia_PacketQueue_size(q), 1u);
    KavCMedia_Packet_release(&other);
    KavCMedia_PacketQueue_destroy(&q);
    // Destroying the queue released p, and other was released by hand.
    EXPECT_EQ(c.releases.load(), 2);
}

// Four givers and four takers through a small queue: every element arrives
// once, each giver's elements in the order it gave them, and every reference
// is released once.
void stress(uint32_t capacity) {
    constexpr int kGivers = 4, kTakers = 4, kEach = 400;
    Counted c;
    KavCMedia_PacketQueue_t *q = KavCMedia_PacketQueue_create(capacity);
    ASSERT_NE(q, nullptr);
    std::atomic<bool> stop{false};
    // One list per taker, written by that thread alone and read after the joins, so no lock is
    // needed.
    std::vector<std::vector<uint64_t>> seen(kTakers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kTakers; ++t) {
        // t is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            // Finite waits, so a wake that comes early strands nobody.
            while (!stop.load()) {
                KavCMedia_Packet_t *p = nullptr;
                if (KavCMedia_PacketQueue_popTimeout(q, 20, &p) != KAV_OK) continue;
                seen[static_cast<size_t>(t)].push_back(KavCMedia_Packet_getSequenceNumber(p));
                KavCMedia_Packet_release(&p);
            }
        });
    }
    std::vector<std::thread> givers;
    for (int g = 0; g < kGivers; ++g) {
        givers.emplace_back([&, g] {
            for (int i = 0; i < kEach; ++i) {
                // The giver goes in the upper 32 bits and the item in the lower: giver 2, item 5
                // becomes 8589934597, which the checks below split again into 2 and 5.
                KavCMedia_Packet_t *p = countedPacket(&c, static_cast<uint64_t>(g) << 32 | static_cast<uint64_t>(i));
                kav_c_status_t st;
                // A timed-out push leaves the packet with the giver, so the same one is offered
                // again. The next packet is not made until this one is in, which keeps each
                // giver's order. Any status other than KAV_ERR ends the loop and is checked.
                while ((st = KavCMedia_PacketQueue_pushTimeout(q, p, 20)) == KAV_ERR) {
                }
                EXPECT_EQ(st, KAV_OK);
            }
        });
    }
    // The order matters: first the givers finish, then the queue drains, and only then are the
    // takers stopped. Stopping earlier could leave packets in the queue and make the total fall
    // short. A taker that has already popped a packet still records it before it looks at stop
    // again.
    for (auto &t : givers) t.join();
    EXPECT_TRUE(kavtest::waitFor([&] { return KavCMedia_PacketQueue_isEmpty(q); }));
    stop = true;
    // Takers still waiting return now instead of sitting out their 20 ms.
    KavCMedia_PacketQueue_wakeAll(q);
    for (auto &t : threads) t.join();
    std::vector<std::vector<int>> perGiver(kGivers);
    size_t total = 0;
    for (const auto &v : seen) {
        // Starting at -1 lets item 0 pass the strict comparison. Order is checked per taker
        // because separate lists do not show which of two takers popped first.
        std::vector<int> last(kGivers, -1);
        for (uint64_t s : v) {
            const int g = static_cast<int>(s >> 32), i = static_cast<int>(s & 0xFFFFFFFFu);
            EXPECT_GT(i, last[static_cast<size_t>(g)]);  // in order per giver, within one taker
            last[static_cast<size_t>(g)] = i;
            perGiver[static_cast<size_t>(g)].push_back(i);
        }
        total += v.size();
    }
    // 4 givers with 400 packets each make 1600.
    EXPECT_EQ(total, static_cast<size_t>(kGivers * kEach));
    for (auto &v : perGiver) {
        // Merged and sorted, a giver's items must read 0 to 399; a duplicate or a gap would shift
        // a value away from its index.
        std::sort(v.begin(), v.end());
        ASSERT_EQ(v.size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(v[static_cast<size_t>(i)], i);
    }
    KavCMedia_PacketQueue_destroy(&q);
    // The takers released every packet they popped, so the count matches the total only if no
    // reference was lost or dropped twice.
    EXPECT_EQ(c.releases.load(), kGivers * kEach);
}

TEST(KavCMediaFrameQueue, StressFourGiversFourTakersCapacityOne) { stress(1); }
// Eight places are more than there are givers, so the list can hold several packets of one giver
// and its own order is tested too, which a single place cannot do.
TEST(KavCMediaFrameQueue, StressFourGiversFourTakersCapacityEight) { stress(8); }

}  // namespace
