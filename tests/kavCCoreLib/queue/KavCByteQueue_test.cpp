/*
 * Tests the byte queue through its public calls and by reading the record's capacity, head, length
 * and data fields directly. The fixed cases pin down growth, compaction, the size cap, argument
 * errors, wiping and appending from the queue's own memory. A randomised run then compares it with
 * a std::deque. Live bytes start at head and run for length bytes, so consuming moves head forward
 * and a later append may slide them back to 0.
 */
#include "kavCCoreLib/queue/KavCByteQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Ties the queue's lifetime to a scope, so an ASSERT that returns early still destroys it. With
// the default max of 0 the tests append thousands of bytes without meeting a cap.
struct Queue {
    KavCByteQueue_t *q;
    Queue(size_t max = 0, bool wipe = false) : q(KavCByteQueue_create(max, wipe)) {}
    ~Queue() { KavCByteQueue_destroy(&q); }
};

TEST(KavCByteQueue, GrowthAndCompaction) {
    Queue w;
    std::vector<uint8_t> buf(5000, 0xAB);
    ASSERT_EQ(KavCByteQueue_append(w.q, buf.data(), 10), KAV_OK);
    EXPECT_EQ(w.q->capacity, 4096u);
    // 10 + 4990 = 5000 bytes no longer fit in 4096, so the capacity doubles once to 8192.
    ASSERT_EQ(KavCByteQueue_append(w.q, buf.data(), 4990), KAV_OK);
    EXPECT_EQ(w.q->capacity, 8192u);
    EXPECT_EQ(KavCByteQueue_size(w.q), 5000u);

    Queue c;
    ASSERT_EQ(KavCByteQueue_append(c.q, buf.data(), 4096), KAV_OK);
    KavCByteQueue_consume(c.q, 4000);
    // Only 96 bytes are live after the consume, and 96 + 3000 = 3096 fits in 4096. The queue must
    // therefore reuse the space in front of head instead of growing.
    ASSERT_EQ(KavCByteQueue_append(c.q, buf.data(), 3000), KAV_OK);
    EXPECT_EQ(c.q->capacity, 4096u);
    EXPECT_EQ(c.q->head, 0u);
    EXPECT_EQ(KavCByteQueue_size(c.q), 3096u);

    Queue big;
    ASSERT_EQ(KavCByteQueue_append(big.q, buf.data(), 5000), KAV_OK);  // first buffer already larger
    EXPECT_EQ(big.q->capacity, 8192u);
}

TEST(KavCByteQueue, CapArgumentsAndEdges) {
    Queue q(100);
    std::vector<uint8_t> buf(101, 1);
    ASSERT_EQ(KavCByteQueue_append(q.q, buf.data(), 60), KAV_OK);
    // 60 + 41 = 101 is one over the cap. The refusal must be complete, leaving 60 bytes, after
    // which exactly 40 more still fit.
    EXPECT_EQ(KavCByteQueue_append(q.q, buf.data(), 41), KAV_MEM_OVERRUN_ERR);
    EXPECT_EQ(KavCByteQueue_size(q.q), 60u);
    EXPECT_EQ(KavCByteQueue_append(q.q, buf.data(), 40), KAV_OK);
    EXPECT_EQ(KavCByteQueue_append(q.q, nullptr, 0), KAV_OK);
    EXPECT_EQ(KavCByteQueue_append(q.q, nullptr, 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCByteQueue_append(nullptr, buf.data(), 1), KAV_PARAM_ERR);
    EXPECT_EQ(KavCByteQueue_append(q.q, buf.data(), SIZE_MAX), KAV_MEM_OVERRUN_ERR);

    Queue open;
    ASSERT_EQ(KavCByteQueue_append(open.q, buf.data(), 1), KAV_OK);
    // 1 + SIZE_MAX wraps to 0, so the sum itself has to be checked; a plain comparison after
    // adding would see a tiny size.
    EXPECT_EQ(KavCByteQueue_append(open.q, buf.data(), SIZE_MAX), KAV_MEM_OVERRUN_ERR);
    // 1 + (SIZE_MAX - 1) does not wrap, so this request passes the overflow check and fails later,
    // when the capacity is worked out. That is why the error differs from the line above.
    EXPECT_EQ(KavCByteQueue_append(open.q, buf.data(), SIZE_MAX - 1), KAV_MEM_ERR);  // cannot double that far
    EXPECT_EQ(KavCByteQueue_size(open.q), 1u);

    EXPECT_EQ(KavCByteQueue_size(nullptr), 0u);
    EXPECT_EQ(KavCByteQueue_front(nullptr), nullptr);
    Queue empty;
    EXPECT_EQ(KavCByteQueue_front(empty.q), nullptr);
    uint8_t out[4];
    EXPECT_EQ(KavCByteQueue_read(empty.q, out, 4), 0u);
    EXPECT_EQ(KavCByteQueue_read(q.q, nullptr, 4), 0u);
    EXPECT_EQ(KavCByteQueue_read(q.q, out, 0), 0u);
    KavCByteQueue_consume(nullptr, 3);
    KavCByteQueue_clear(nullptr);
    KavCByteQueue_destroy(nullptr);
}

TEST(KavCByteQueue, WipeZeroesWhatLeaves) {
    Queue q(0, true);
    const std::string secret = "top secret key material";
    ASSERT_EQ(KavCByteQueue_append(q.q, secret.data(), secret.size()), KAV_OK);
    char first[4];
    ASSERT_EQ(KavCByteQueue_read(q.q, first, 4), 4u);
    EXPECT_EQ(std::string(first, 4), "top ");
    KavCByteQueue_consume(q.q, 7);
    // Four bytes read and seven consumed make the 11 bytes of "top secret ", which must be zero in
    // place while the rest stays readable.
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(q.q->data[i], 0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(KavCByteQueue_front(q.q)), KavCByteQueue_size(q.q)),
              "key material");
    KavCByteQueue_clear(q.q);
    for (size_t i = 0; i < secret.size(); ++i) EXPECT_EQ(q.q->data[i], 0) << i;
    EXPECT_EQ(q.q->head, 0u);

    // Compaction clears the bytes the live ones left behind.
    std::vector<uint8_t> ones(4096, 0x11);
    ASSERT_EQ(KavCByteQueue_append(q.q, ones.data(), 4096), KAV_OK);
    KavCByteQueue_consume(q.q, 4000);
    const uint8_t two[2] = {0x22, 0x22};
    ASSERT_EQ(KavCByteQueue_append(q.q, two, 2), KAV_OK);
    EXPECT_EQ(q.q->head, 0u);
    // 96 live bytes moved to the front plus the 2 new ones fill indexes 0 to 97, so everything
    // from 98 on must be zero.
    for (size_t i = 98; i < 4096; ++i) ASSERT_EQ(q.q->data[i], 0) << i;
}

TEST(KavCByteQueue, AppendsFromItsOwnBuffer) {
    Queue q;
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(KavCByteQueue_append(q.q, bytes.data(), bytes.size()), KAV_OK);
    // 4000 bytes stay live, and 200 more make 4200, which exceeds 4096 even after compaction. The
    // source pointer then lies in the buffer being replaced.
    KavCByteQueue_consume(q.q, 96);
    // Full buffer and its own bytes as input: must grow without losing them.
    ASSERT_EQ(KavCByteQueue_append(q.q, KavCByteQueue_front(q.q), 200), KAV_OK);
    ASSERT_EQ(KavCByteQueue_size(q.q), 4200u);
    const uint8_t *f = KavCByteQueue_front(q.q);
    for (size_t i = 0; i < 4000; ++i) ASSERT_EQ(f[i], static_cast<uint8_t>(i + 96));
    // The added bytes repeat the first 200 live ones, whose values start at 96.
    for (size_t i = 0; i < 200; ++i) ASSERT_EQ(f[4000 + i], static_cast<uint8_t>(i + 96));
}

TEST(KavCByteQueue, RandomTrafficMatchesADeque) {
    for (bool wipe : {false, true}) {
        Queue q(0, wipe);
        std::deque<uint8_t> model;
        kavtest::Rng rng(wipe ? 2 : 1);
        uint8_t counter = 0;
        for (int step = 0; step < 5000; ++step) {
            if (rng.below(2)) {
                // The size may be 0, so empty appends are part of the traffic; reads below ask for
                // at least one byte.
                std::vector<uint8_t> in(rng.below(3000));
                for (uint8_t &b : in) b = counter++;
                ASSERT_EQ(KavCByteQueue_append(q.q, in.data(), in.size()), KAV_OK);
                model.insert(model.end(), in.begin(), in.end());
            } else {
                std::vector<uint8_t> out(rng.below(3000) + 1);
                const size_t n = KavCByteQueue_read(q.q, out.data(), out.size());
                ASSERT_EQ(n, std::min(out.size(), model.size()));
                for (size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(out[i], model.front());
                    model.pop_front();
                }
            }
            ASSERT_EQ(KavCByteQueue_size(q.q), model.size());
            // The live range must end inside the buffer after every step, whatever mix of growth
            // and compaction led there.
            ASSERT_LE(q.q->head + q.q->length, q.q->capacity);
        }
    }
}

}  // namespace
