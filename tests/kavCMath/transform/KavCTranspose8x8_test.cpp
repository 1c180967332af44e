/*
 * Checks the in-place transpose of eight rows of 16-bit lanes by loading a block, transposing it
 * and comparing each stored lane with its mirror.
 */
#include "kavCMath/transform/KavCTranspose8x8.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Every lane lands on its mirror place, including the extremes of 16 bits.
TEST(KavCTranspose8x8, LaneJOfRowIBecomesLaneIOfRowJ) {
    int16_t in[64], out[64];
    // The 64 values are distinct, so a misplaced lane cannot match by chance.
    for (int i = 0; i < 64; ++i) in[i] = static_cast<int16_t>(i == 0 ? -32768 : i == 63 ? 32767 : i * 517 - 9000);
    __m128i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 8 * i));
    KavCTranspose8x8_epi16(r);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * i), r[i]);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) EXPECT_EQ(out[8 * j + i], in[8 * i + j]) << i << "," << j;
}

}  // namespace
