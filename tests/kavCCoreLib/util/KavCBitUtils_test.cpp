/*
 * Checks the bit-counting and alignment helpers and the binary search against fixed expected
 * results. The first two tests run tables of rows through the helpers, with a trace that names the
 * failing row. The search tests share cmpInt, which counts its calls in g_calls, so a test that
 * reads the counter has to reset it first.
 */
#include "kavCCoreLib/util/KavCBitUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(KavCBitUtils, CountsOf32And64BitValues) {
    struct Case { uint64_t v; uint32_t clz32, ctz32, pop32, ffs32, fls32, clz64, ctz64, pop64, ffs64, fls64; };
    const Case cases[] = {
        {0, 32, 32, 0, 0, 0, 64, 64, 0, 0, 0},
        {1, 31, 0, 1, 1, 1, 63, 0, 1, 1, 1},
        {0x80000000u, 0, 31, 1, 32, 32, 32, 31, 1, 32, 32},
        {0xffffffffu, 0, 0, 32, 1, 32, 32, 0, 32, 1, 32},
        {0x00f0u, 24, 4, 4, 5, 8, 56, 4, 4, 5, 8},
        {0x8000000000000000ull, 32, 32, 0, 0, 0, 0, 63, 1, 64, 64},
        {0x0000000100000000ull, 32, 32, 0, 0, 0, 31, 32, 1, 33, 33},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v);
        // The cast keeps the low half, so the 32-bit columns describe only that:
        // 0x0000000100000000 becomes 0 and expects 32 leading zeros, while its 64-bit column
        // expects 31.
        const uint32_t v32 = static_cast<uint32_t>(c.v);
        EXPECT_EQ(bitutils_count_leading_zeros32(v32), c.clz32);
        EXPECT_EQ(bitutils_count_trailing_zeros32(v32), c.ctz32);
        EXPECT_EQ(bitutils_popcount32(v32), c.pop32);
        EXPECT_EQ(bitutils_find_first_set32(v32), c.ffs32);
        EXPECT_EQ(bitutils_find_last_set32(v32), c.fls32);
        EXPECT_EQ(bitutils_count_leading_zeros64(c.v), c.clz64);
        EXPECT_EQ(bitutils_count_trailing_zeros64(c.v), c.ctz64);
        EXPECT_EQ(bitutils_popcount64(c.v), c.pop64);
        EXPECT_EQ(bitutils_find_first_set64(c.v), c.ffs64);
        EXPECT_EQ(bitutils_find_last_set64(c.v), c.fls64);
    }
}

TEST(KavCBitUtils, Alignment) {
    struct Case { size_t value, alignment, up, down; bool aligned; };
    // In the last row the next multiple of 16 would be SIZE_MAX + 1, which wraps to 0, while
    // rounding down clears the low four bits and gives SIZE_MAX - 15.
    const Case cases[] = {
        {13, 8, 16, 8, false},
        {16, 8, 16, 16, true},
        {13, 6, 13, 13, false},  // not a power of two: unchanged
        {16, 0, 16, 16, false},
        {0, 1, 0, 0, true},
        {SIZE_MAX, 16, 0, SIZE_MAX - 15, false},  // align_up wraps
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " / " << c.alignment);
        EXPECT_EQ(bitutils_align_up(c.value, c.alignment), c.up);
        EXPECT_EQ(bitutils_align_down(c.value, c.alignment), c.down);
        EXPECT_EQ(bitutils_is_aligned(c.value, c.alignment), c.aligned);
    }
    EXPECT_FALSE(bitutils_is_power_of_two(0));
    EXPECT_TRUE(bitutils_is_power_of_two(1));
    EXPECT_TRUE(bitutils_is_power_of_two(size_t{1} << 63));
    EXPECT_FALSE(bitutils_is_power_of_two(12));
}

namespace {
int g_calls = 0;
int32_t cmpInt(const void *key, const void *elem) {
    ++g_calls;
    int a, b;
    std::memcpy(&a, key, sizeof a);
    std::memcpy(&b, elem, sizeof b);
    // Comparing instead of subtracting keeps the sign right for ints far apart, where a - b could
    // overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}
}  // namespace

TEST(KavCBsearch, FindsEveryElementAndNothingElse) {
    for (int n = 0; n <= 17; ++n) {
        std::vector<int> v;
        for (int i = 0; i < n; ++i) v.push_back(i * 2);
        // The elements are 0, 2, .. 2n - 2, so odd keys fall between them and -1 and 2n fall off
        // the ends: with n = 3 the keys run from -1 to 6 and only 0, 2 and 4 are found.
        for (int k = -1; k <= 2 * n; ++k) {
            const void *hit = _kav_c_bsearch(&k, v.data(), static_cast<uint32_t>(n), sizeof(int), cmpInt);
            if (k >= 0 && k % 2 == 0 && k < 2 * n) {
                ASSERT_NE(hit, nullptr) << n << " " << k;
                EXPECT_EQ(*static_cast<const int *>(hit), k);
            } else {
                EXPECT_EQ(hit, nullptr) << n << " " << k;
            }
        }
    }
}

TEST(KavCBsearch, EmptyArrayNeverCallsTheComparison) {
    g_calls = 0;
    int key = 1;
    EXPECT_EQ(_kav_c_bsearch(&key, nullptr, 0, sizeof(int), cmpInt), nullptr);
    EXPECT_EQ(g_calls, 0);
}
