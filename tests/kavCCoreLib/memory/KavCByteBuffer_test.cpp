// The shared byte buffer: its growth rule, the sticky failure bit, the limit
// and the size checks that keep a length from wrapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCByteBuffer_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

TEST(KavCByteBuffer, GrowthRules) {
    // A rule turns the current capacity, the bytes needed and the limit into the next capacity,
    // with 0 meaning refusal. The grown rule takes the largest of twice the capacity, the need and
    // 64, then cuts it to the limit: 600 with a need of 700 doubles to 1200 and is cut to 1000.
    struct Case { const char *name; KavCByteBufferRule_t rule; size_t capacity, need, limit, expected; };
    // The doubled rule starts at 1024 when there is no capacity yet and otherwise doubles until
    // the need fits: from 100 with a need of 1000 it goes 200, 400, 800, 1600. It does not jump
    // straight to the need as the grown rule does.
    const KavCByteBufferRule_t grown = kav_bytebuf_grown_capacity, doubled = kav_bytebuf_doubled_capacity;
    // In the wrap rows, twice SIZE_MAX / 2 + 1 would come out as 0, below the need, so the
    // expected answer is the limit instead.
    const Case kCases[] = {
        {"first growth gets the minimum", grown, 0, 1, SIZE_MAX, 64},
        {"a large first request gets what it needs", grown, 0, 1000, SIZE_MAX, 1000},
        {"doubles", grown, 64, 65, SIZE_MAX, 128},
        {"need beyond the double", grown, 64, 300, SIZE_MAX, 300},
        {"the limit cuts the double", grown, 600, 700, 1000, 1000},
        {"the limit cuts the minimum", grown, 0, 10, 32, 32},
        {"need above the limit", grown, 600, 1001, 1000, 0},
        {"doubling would wrap", grown, SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 2, SIZE_MAX, SIZE_MAX},
        {"doubled: first growth is 1024", doubled, 0, 1, SIZE_MAX, 1024},
        {"doubled: a large first request doubles from 1024", doubled, 0, 5000, SIZE_MAX, 8192},
        {"doubled: doubles", doubled, 1024, 1025, SIZE_MAX, 2048},
        {"doubled: doubles until the need fits", doubled, 100, 1000, SIZE_MAX, 1600},
        {"doubled: the limit cuts the first step", doubled, 0, 10, 600, 600},
        {"doubled: the limit cuts the doubling", doubled, 1024, 3000, 3500, 3500},
        {"doubled: need above the limit", doubled, 0, 11, 10, 0},
        {"doubled: a zero limit allows nothing", doubled, 0, 1, 0, 0},
        {"doubled: doubling would wrap", doubled, SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 2, SIZE_MAX, SIZE_MAX},
        {"doubled: 32-bit limit reached by doubling", doubled, 0x80000000u, 0x80000001u, UINT32_MAX, UINT32_MAX},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rule(c.capacity, c.need, c.limit), c.expected);
    }
}

TEST(KavCByteBuffer, CallersRuleAndBorrowedBlocks) {
    KavCByteBuffer_t b;
    kav_bytebuf_init_rule(&b, 5000, kav_bytebuf_doubled_capacity);
    ASSERT_TRUE(kav_bytebuf_push(&b, 1));
    EXPECT_EQ(b.capacity, 1024u);
    // Reserve counts bytes beyond those already in: 1 + 3000 = 3001, so 1024 doubles to 2048 and
    // then 4096. The next call needs 1 + 5000 = 5001, one more than the limit.
    ASSERT_TRUE(kav_bytebuf_reserve(&b, 3000));
    EXPECT_EQ(b.capacity, 4096u);
    EXPECT_FALSE(kav_bytebuf_reserve(&b, 5000));  // past the limit
    kav_bytebuf_free(&b);
    EXPECT_EQ(b.rule, kav_bytebuf_doubled_capacity);  // freeing keeps the owner's choices
    EXPECT_EQ(b.limit, 5000u);

    KavCByteBuffer_t none;
    // Here a limit of 0 allows no bytes at all, whereas a buffer set up by kav_bytebuf_init with 0
    // still grows, as the tests below rely on.
    kav_bytebuf_init_rule(&none, 0, kav_bytebuf_doubled_capacity);
    EXPECT_FALSE(kav_bytebuf_push(&none, 1));
    kav_bytebuf_free(&none);

    // A record lends its block and takes it back grown; one that claims more
    // bytes than its block holds is refused without touching the block.
    auto *block = static_cast<uint8_t *>(kav_mem_alloc(16));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "0123456789", 10);
    // With null for the rule, needing 20 bytes in a block of 16 leads to 64, as the grown rule
    // gives; the doubled rule would stop at 32. After the append, use lent.data and no longer
    // block, since growth may have replaced it.
    KavCByteBuffer_t lent = kav_bytebuf_borrow(block, 10, 16, SIZE_MAX, nullptr);
    ASSERT_TRUE(kav_bytebuf_append(&lent, "abcdefghij", 10));
    EXPECT_EQ(lent.capacity, 64u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(lent.data), lent.len), "0123456789abcdefghij");
    // This second record shares the block that lent owns, so it is not freed; freeing both would
    // release the block twice.
    KavCByteBuffer_t bad = kav_bytebuf_borrow(lent.data, 65, 64, SIZE_MAX, nullptr);
    EXPECT_FALSE(kav_bytebuf_reserve(&bad, 1));
    EXPECT_EQ(bad.data, lent.data);
    kav_bytebuf_free(&lent);
}

TEST(KavCByteBuffer, MovingGrowthHandsOutTheOldBlock) {
    KavCByteBuffer_t b;
    kav_bytebuf_init(&b, 0);
    // Starts non-null so that the null checks below prove the call writes old even when nothing
    // moves.
    uint8_t *old = reinterpret_cast<uint8_t *>(1);
    ASSERT_TRUE(kav_bytebuf_reserve_moving(&b, 10, &old));
    EXPECT_EQ(old, nullptr);  // nothing to hand out on the first growth
    ASSERT_TRUE(kav_bytebuf_append(&b, "0123456789", 10));
    ASSERT_TRUE(kav_bytebuf_reserve_moving(&b, 10, &old));
    EXPECT_EQ(old, nullptr);  // it fits: no move
    const uint8_t *before = b.data;
    // 10 + 100 = 110 bytes exceed the 64 in place, so the content is copied to a block of 128 and
    // the old block passes to the caller.
    ASSERT_TRUE(kav_bytebuf_reserve_moving(&b, 100, &old));
    ASSERT_EQ(old, before);  // still readable: the caller frees it
    EXPECT_EQ(std::memcmp(old, "0123456789", 10), 0);
    EXPECT_EQ(std::memcmp(b.data, "0123456789", 10), 0);
    EXPECT_EQ(b.capacity, 128u);
    kav_mem_free(old);
    {
        kavtest::FailNthAllocation fail(0);
        EXPECT_FALSE(kav_bytebuf_reserve_moving(&b, 1000, &old));
    }
    // old still held the address freed above. A failed call must reset it to null, or a caller
    // that frees whatever it is handed would free that block twice.
    EXPECT_EQ(old, nullptr);
    EXPECT_TRUE(b.failed);
    EXPECT_EQ(b.len, 10u);
    EXPECT_EQ(std::memcmp(b.data, "0123456789", 10), 0);
    kav_bytebuf_free(&b);
}

TEST(KavCByteBuffer, AppendsTakeAndFreeWithoutLeaks) {
    KavCByteBuffer_t b;
    kav_bytebuf_init(&b, 0);
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        ASSERT_TRUE(kav_bytebuf_append(&b, piece.data(), piece.size()));
        ASSERT_TRUE(kav_bytebuf_push(&b, static_cast<uint8_t>('a' + i % 26)));
        expected += piece;
        expected += static_cast<char>('a' + i % 26);
    }
    EXPECT_TRUE(kav_bytebuf_append(&b, nullptr, 0));
    ASSERT_GE(b.capacity, b.len);
    // The loop writes 4890 bytes, and doubling from 64 ends at 8192, which is below 9780.
    EXPECT_LE(b.capacity, 2 * b.len);  // doubling never overshoots more than twice
    size_t len = 0;
    // Take hands the block to the caller, who must free it, and leaves the buffer empty, so
    // freeing the buffer later does not touch the text.
    uint8_t *text = kav_bytebuf_take(&b, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), len), expected);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
    kav_mem_free(text);
    kav_bytebuf_free(&b);  // on an empty buffer: nothing
}

TEST(KavCByteBuffer, FailureIsStickyAndKeepsNothingHalfMade) {
    struct Case { const char *name; size_t limit; size_t first; size_t second; bool failMemory; };
    // 60 + 50 passes the limit of 100; 10 + (SIZE_MAX - 5) would wrap to 4 and seem to fit; 10 +
    // 5000 needs a larger block, which the hook denies.
    const Case kCases[] = {
        {"the limit", 100, 60, 50, false},
        {"a length that would wrap", 0, 10, SIZE_MAX - 5, false},
        {"memory", 0, 10, 5000, true},
    };
    const std::string filler(6000, 'x');
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        KavCByteBuffer_t b;
        kav_bytebuf_init(&b, c.limit);
        ASSERT_TRUE(kav_bytebuf_append(&b, filler.data(), c.first));
        {
            // -1 leaves the hook disarmed, so the other two rows run through the same scope with
            // working memory.
            kavtest::FailNthAllocation fail(c.failMemory ? 0 : -1);
            EXPECT_FALSE(kav_bytebuf_reserve(&b, c.second));
        }
        EXPECT_TRUE(b.failed);
        EXPECT_EQ(b.len, c.first);  // the bytes already in are kept until freed
        // One more byte would still fit in the 64 allocated, so the refusal comes from the failed
        // bit and not from lack of room. Even the empty append, which succeeds on a healthy
        // buffer, is refused.
        EXPECT_FALSE(kav_bytebuf_push(&b, 'y'));
        EXPECT_FALSE(kav_bytebuf_append(&b, "z", 1));
        EXPECT_FALSE(kav_bytebuf_append(&b, nullptr, 0));
        // Starts at 99 to show that take writes the length on failure too.
        size_t len = 99;
        EXPECT_EQ(kav_bytebuf_take(&b, &len), nullptr);
        EXPECT_EQ(len, 0u);
        EXPECT_FALSE(b.failed);  // taken: empty and usable again
        EXPECT_TRUE(kav_bytebuf_push(&b, 'q'));
        kav_bytebuf_free_secure(&b);
    }
}
