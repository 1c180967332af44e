// kavCCoreLib/util/KavCBitUtils.cpp
#include "kavCCoreLib/util/KavCBitUtils.h"

#include <bit>

uint32_t bitutils_count_leading_zeros32(uint32_t v) { return static_cast<uint32_t>(std::countl_zero(v)); }
uint32_t bitutils_count_leading_zeros64(uint64_t v) { return static_cast<uint32_t>(std::countl_zero(v)); }
uint32_t bitutils_count_trailing_zeros32(uint32_t v) { return static_cast<uint32_t>(std::countr_zero(v)); }
uint32_t bitutils_count_trailing_zeros64(uint64_t v) { return static_cast<uint32_t>(std::countr_zero(v)); }
uint32_t bitutils_popcount32(uint32_t v) { return static_cast<uint32_t>(std::popcount(v)); }
uint32_t bitutils_popcount64(uint64_t v) { return static_cast<uint32_t>(std::popcount(v)); }
// Zero is tested apart because its trailing-zero count is 32, which would give 33. For 8 the count
// is 3 and the result 4.
uint32_t bitutils_find_first_set32(uint32_t v) { return v == 0 ? 0 : bitutils_count_trailing_zeros32(v) + 1; }
uint32_t bitutils_find_first_set64(uint64_t v) { return v == 0 ? 0 : bitutils_count_trailing_zeros64(v) + 1; }
// Zero needs no test here: it has 32 leading zeros, so the result is 0. For 8 there are 28, which
// gives 4.
uint32_t bitutils_find_last_set32(uint32_t v) { return 32 - bitutils_count_leading_zeros32(v); }
uint32_t bitutils_find_last_set64(uint64_t v) { return 64 - bitutils_count_leading_zeros64(v); }

// v & (v - 1) clears the lowest set bit, so nothing is left only when at most one bit was set.
bool bitutils_is_power_of_two(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

size_t bitutils_align_up(size_t value, size_t alignment) {
    if (!bitutils_is_power_of_two(alignment)) return value;
    // 13 aligned to 8 is 20 & ~7 = 16, while 16 gives 23 & ~7 and stays 16.
    return (value + (alignment - 1)) & ~(alignment - 1);
}

size_t bitutils_align_down(size_t value, size_t alignment) {
    if (!bitutils_is_power_of_two(alignment)) return value;
    return value & ~(alignment - 1);
}

bool bitutils_is_aligned(size_t value, size_t alignment) {
    if (!bitutils_is_power_of_two(alignment)) return false;
    return (value & (alignment - 1)) == 0;
}

const void *_kav_c_bsearch(const void *key, const void *base, uint32_t n, uint32_t size,
                           kav_c_bsearch_cmp_t cmp) {
    const unsigned char *b = static_cast<const unsigned char *>(base);
    while (n > 0) {
        const uint32_t half = n / 2;
        // Widened first, so the byte offset is not computed in 32 bits.
        const unsigned char *elem = b + static_cast<size_t>(half) * size;
        const int32_t c = cmp(key, elem);
        if (c == 0) return elem;
        if (c < 0) {
            n = half;
        } else {
            b = elem + size;
            // Drops the lower half and the element just compared: of 5 elements with half at 2,
            // the last 2 remain.
            n = n - half - 1;
        }
    }
    return nullptr;
}
