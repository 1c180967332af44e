// kavCMedia/image/png/KavCMediaPngScoreAvx2.cpp
#include "kavCMedia/image/png/KavCMediaPngScore_internal.h"

#include <immintrin.h>

uint64_t kav_png_score_avx2(const uint8_t *row, uint32_t n) {
    // |b| of the signed byte is the score of b (|-128| is 0x80 = 128);
    // the sums of absolute differences against zero add 8 bytes at a time.
    __m256i acc = _mm256_setzero_si256();
    const __m256i zero = _mm256_setzero_si256();
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_abs_epi8(v), zero));
    }
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), acc);
    uint64_t s = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < n; ++i) s += row[i] < 128 ? row[i] : 256u - row[i];
    return s;
}
