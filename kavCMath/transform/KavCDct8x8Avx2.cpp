// kavCMath/transform/KavCDct8x8Avx2.cpp
// The SSE2 inverse with each pass's 32-bit sums eight lanes to a register:
// the same paired multiply-adds on the same integers, the same saturating
// packs between the passes, so the same bytes for every input.
#include "kavCMath/transform/KavCDct8x8.h"
#include "kavCMath/transform/KavCTranspose8x8.h"

#include <immintrin.h>

namespace {

inline __m256i pair(int16_t a, int16_t b) {
    return _mm256_set_epi16(b, a, b, a, b, a, b, a, b, a, b, a, b, a, b, a);
}

// Lanes 0..7 of a and b interleaved in sixteen 16-bit lanes, in order.
inline __m256i interleave(__m128i a, __m128i b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b), 1);
}

template <int N>
inline __m128i descalePack(__m256i v, __m256i round) {
    const __m256i d = _mm256_srai_epi32(_mm256_add_epi32(v, round), N);
    return _mm_packs_epi32(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
}

// One inverse pass over eight lanes: x[k] in, descaled results in x[k].
template <int SHIFT>
inline void inversePass(__m128i x[8], __m256i round) {
    const __m256i x04 = interleave(x[0], x[4]), x26 = interleave(x[2], x[6]);
    const __m256i x13 = interleave(x[1], x[3]), x57 = interleave(x[5], x[7]);
    const __m256i t0 = _mm256_madd_epi16(x04, pair(8192, 8192));
    const __m256i t1 = _mm256_madd_epi16(x04, pair(8192, -8192));
    const __m256i t2 = _mm256_madd_epi16(x26, pair(4433, 4433 - 15137));
    const __m256i t3 = _mm256_madd_epi16(x26, pair(4433 + 6270, 4433));
    const __m256i e10 = _mm256_add_epi32(t0, t3), e13 = _mm256_sub_epi32(t0, t3);
    const __m256i e11 = _mm256_add_epi32(t1, t2), e12 = _mm256_sub_epi32(t1, t2);
    const __m256i o3 =
        _mm256_add_epi32(_mm256_madd_epi16(x13, pair(11363, 9633)), _mm256_madd_epi16(x57, pair(6437, 2260)));
    const __m256i o2 =
        _mm256_add_epi32(_mm256_madd_epi16(x13, pair(9633, -2259)), _mm256_madd_epi16(x57, pair(-11362, -6436)));
    const __m256i o1 =
        _mm256_add_epi32(_mm256_madd_epi16(x13, pair(6437, -11362)), _mm256_madd_epi16(x57, pair(2261, 9633)));
    const __m256i o0 =
        _mm256_add_epi32(_mm256_madd_epi16(x13, pair(2260, -6436)), _mm256_madd_epi16(x57, pair(9633, -11363)));
    x[0] = descalePack<SHIFT>(_mm256_add_epi32(e10, o3), round);
    x[7] = descalePack<SHIFT>(_mm256_sub_epi32(e10, o3), round);
    x[1] = descalePack<SHIFT>(_mm256_add_epi32(e11, o2), round);
    x[6] = descalePack<SHIFT>(_mm256_sub_epi32(e11, o2), round);
    x[2] = descalePack<SHIFT>(_mm256_add_epi32(e12, o1), round);
    x[5] = descalePack<SHIFT>(_mm256_sub_epi32(e12, o1), round);
    x[3] = descalePack<SHIFT>(_mm256_add_epi32(e13, o0), round);
    x[4] = descalePack<SHIFT>(_mm256_sub_epi32(e13, o0), round);
}

}  // namespace

void KavCDct8x8_inverse_avx2(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride) {
    __m128i x[8];
    for (int k = 0; k < 8; ++k) {
        x[k] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + 8 * k)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(quant + 8 * k)));
    }
    inversePass<11>(x, _mm256_set1_epi32(1 << 10));  // columns: lanes are u
    KavCTranspose8x8_epi16(x);
    inversePass<18>(x, _mm256_set1_epi32((1 << 17) + (128 << 18)));  // rows: lanes are the row
    KavCTranspose8x8_epi16(x);
    for (int k = 0; k < 8; k += 2) {
        const __m128i b = _mm_packus_epi16(x[k], x[k + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + k * stride), b);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (k + 1) * stride), _mm_srli_si128(b, 8));
    }
}
