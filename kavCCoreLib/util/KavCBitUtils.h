// kavCCoreLib/util/KavCBitUtils.h
#pragma once
#include <cstddef>
#include <cstdint>

// Bit counts; each gives the word width (or 0 for the find/popcount family)
// for a zero input instead of being undefined.
uint32_t bitutils_count_leading_zeros32(uint32_t v);
uint32_t bitutils_count_leading_zeros64(uint64_t v);
uint32_t bitutils_count_trailing_zeros32(uint32_t v);
uint32_t bitutils_count_trailing_zeros64(uint64_t v);
uint32_t bitutils_popcount32(uint32_t v);
uint32_t bitutils_popcount64(uint64_t v);
uint32_t bitutils_find_first_set32(uint32_t v);  // 1-based, 0 for 0
uint32_t bitutils_find_first_set64(uint64_t v);
uint32_t bitutils_find_last_set32(uint32_t v);   // 1-based, 0 for 0
uint32_t bitutils_find_last_set64(uint64_t v);

// Alignment takes only a non-zero power of two; any other alignment leaves
// the value unchanged (is_aligned: false).
bool   bitutils_is_power_of_two(size_t v);
size_t bitutils_align_up(size_t value, size_t alignment);  // wraps modulo 2^64
size_t bitutils_align_down(size_t value, size_t alignment);
bool   bitutils_is_aligned(size_t value, size_t alignment);

// Binary search over n ascending elements of `size` bytes; cmp(key, element)
// is negative when the key sorts first. Any one of several equal elements
// may be returned; null when none matches.
typedef int32_t (*kav_c_bsearch_cmp_t)(const void *key, const void *element);
const void *_kav_c_bsearch(const void *key, const void *base, uint32_t n, uint32_t size,
                           kav_c_bsearch_cmp_t cmp);
