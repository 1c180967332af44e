// The shared byte buffer: its growth rule, the sticky failure bit, the limit
// and the size checks that keep a length from wrapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "KavTestSupport.h"
#include "kavCCoreLib/memory/KavCByteBuffer_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

TEST(KavCByteBuffer, GrowthRule) {
    struct Case { const char *name; size_t capacity, need, limit, expected; };
    const Case kCases[] = {
        {"first growth gets the minimum", 0, 1, SIZE_MAX, 64},
        {"a large first request gets what it needs", 0, 1000, SIZE_MAX, 1000},
        {"doubles", 64, 65, SIZE_MAX, 128},
        {"need beyond the double", 64, 300, SIZE_MAX, 300},
        {"the limit cuts the double", 600, 700, 1000, 1000},
        {"the limit cuts the minimum", 0, 10, 32, 32},
        {"need above the limit", 600, 1001, 1000, 0},
        {"doubling would wrap", SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 2, SIZE_MAX, SIZE_MAX},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kav_bytebuf_grown_capacity(c.capacity, c.need, c.limit), c.expected);
    }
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
    EXPECT_LE(b.capacity, 2 * b.len);  // doubling never overshoots more than twice
    size_t len = 0;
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
            kavtest::FailNthAllocation fail(c.failMemory ? 0 : -1);
            EXPECT_FALSE(kav_bytebuf_reserve(&b, c.second));
        }
        EXPECT_TRUE(b.failed);
        EXPECT_EQ(b.len, c.first);  // the bytes already in are kept until freed
        EXPECT_FALSE(kav_bytebuf_push(&b, 'y'));
        EXPECT_FALSE(kav_bytebuf_append(&b, "z", 1));
        EXPECT_FALSE(kav_bytebuf_append(&b, nullptr, 0));
        size_t len = 99;
        EXPECT_EQ(kav_bytebuf_take(&b, &len), nullptr);
        EXPECT_EQ(len, 0u);
        EXPECT_FALSE(b.failed);  // taken: empty and usable again
        EXPECT_TRUE(kav_bytebuf_push(&b, 'q'));
        kav_bytebuf_free_secure(&b);
    }
}
