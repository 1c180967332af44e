// kavCMath/transform/KavCDct8x8Sse2.cpp
// The 8x8 transforms eight columns (or rows) at a time: 16-bit lanes, every
// sum of products in 32 bits by paired multiply-adds whose constant pairs
// are the scalar butterflies multiplied out (the same integers, so the same
// results while the inputs fit 16 bits).
#include "kavCMath/transform/KavCDct8x8.h"
#include "kavCMath/transform/KavCTranspose8x8.h"

#include <emmintrin.h>

namespace {

inline __m128i pair(int16_t a, int16_t b) {
    return _mm_set_epi16(b, a, b, a, b, a, b, a);
}

struct Wide {
    __m128i lo, hi;
};

// a * ca + b * cb per lane, in 32 bits.
inline Wide madd(__m128i a, __m128i b, __m128i consts) {
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), consts), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), consts)};
}
inline Wide add(Wide a, Wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Wide sub(Wide a, Wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
template <int N>
inline __m128i descalePack(Wide v, __m128i round) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(v.lo, round), N), _mm_srai_epi32(_mm_add_epi32(v.hi, round), N));
}

// One inverse pass over eight lanes: x[k] in, descaled results in x[k].
template <int SHIFT>
inline void inversePass(__m128i x[8], __m128i round) {
    const Wide t0 = madd(x[0], x[4], pair(8192, 8192));
    const Wide t1 = madd(x[0], x[4], pair(8192, -8192));
    const Wide t2 = madd(x[2], x[6], pair(4433, 4433 - 15137));
    const Wide t3 = madd(x[2], x[6], pair(4433 + 6270, 4433));
    const Wide e10 = add(t0, t3), e13 = sub(t0, t3), e11 = add(t1, t2), e12 = sub(t1, t2);
    // Odd part, from x1, x3 and x5, x7.
    const Wide o3 = add(madd(x[1], x[3], pair(11363, 9633)), madd(x[5], x[7], pair(6437, 2260)));
    const Wide o2 = add(madd(x[1], x[3], pair(9633, -2259)), madd(x[5], x[7], pair(-11362, -6436)));
    const Wide o1 = add(madd(x[1], x[3], pair(6437, -11362)), madd(x[5], x[7], pair(2261, 9633)));
    const Wide o0 = add(madd(x[1], x[3], pair(2260, -6436)), madd(x[5], x[7], pair(9633, -11363)));
    x[0] = descalePack<SHIFT>(add(e10, o3), round);
    x[7] = descalePack<SHIFT>(sub(e10, o3), round);
    x[1] = descalePack<SHIFT>(add(e11, o2), round);
    x[6] = descalePack<SHIFT>(sub(e11, o2), round);
    x[2] = descalePack<SHIFT>(add(e12, o1), round);
    x[5] = descalePack<SHIFT>(sub(e12, o1), round);
    x[3] = descalePack<SHIFT>(add(e13, o0), round);
    x[4] = descalePack<SHIFT>(sub(e13, o0), round);
}

// One forward pass: d[k] in, outputs 0 and 4 unscaled in 16 bits, the
// others descaled by SHIFT.
template <int SHIFT>
inline void forwardOdd(const __m128i d[8], __m128i o[8], __m128i round) {
    const __m128i s07 = _mm_add_epi16(d[0], d[7]), s16 = _mm_add_epi16(d[1], d[6]);
    const __m128i s25 = _mm_add_epi16(d[2], d[5]), s34 = _mm_add_epi16(d[3], d[4]);
    const __m128i a7 = _mm_sub_epi16(d[0], d[7]), a6 = _mm_sub_epi16(d[1], d[6]);
    const __m128i a5 = _mm_sub_epi16(d[2], d[5]), a4 = _mm_sub_epi16(d[3], d[4]);
    const __m128i e10 = _mm_add_epi16(s07, s34), e13 = _mm_sub_epi16(s07, s34);
    const __m128i e11 = _mm_add_epi16(s16, s25), e12 = _mm_sub_epi16(s16, s25);
    o[0] = _mm_add_epi16(e10, e11);
    o[4] = _mm_sub_epi16(e10, e11);
    o[2] = descalePack<SHIFT>(madd(e12, e13, pair(4433, 4433 + 6270)), round);
    o[6] = descalePack<SHIFT>(madd(e12, e13, pair(4433 - 15137, 4433)), round);
    o[7] = descalePack<SHIFT>(add(madd(a4, a5, pair(-11363, 9633)), madd(a6, a7, pair(-6436, 2260))), round);
    o[5] = descalePack<SHIFT>(add(madd(a4, a5, pair(9633, 2261)), madd(a6, a7, pair(-11362, 6437))), round);
    o[3] = descalePack<SHIFT>(add(madd(a4, a5, pair(-6436, -11362)), madd(a6, a7, pair(-2259, 9633))), round);
    o[1] = descalePack<SHIFT>(add(madd(a4, a5, pair(2260, 6437)), madd(a6, a7, pair(9633, 11363))), round);
}

}  // namespace

void KavCDct8x8_inverse_sse2(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride) {
    __m128i x[8];
    for (int k = 0; k < 8; ++k) {
        x[k] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + 8 * k)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(quant + 8 * k)));
    }
    inversePass<11>(x, _mm_set1_epi32(1 << 10));  // columns: lanes are u
    KavCTranspose8x8_epi16(x);
    inversePass<18>(x, _mm_set1_epi32((1 << 17) + (128 << 18)));  // rows: lanes are the row
    KavCTranspose8x8_epi16(x);
    for (int k = 0; k < 8; k += 2) {
        const __m128i b = _mm_packus_epi16(x[k], x[k + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + k * stride), b);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (k + 1) * stride), _mm_srli_si128(b, 8));
    }
}

void KavCDct8x8_forward_sse2(const int16_t *in, int16_t *out) {
    __m128i d[8], o[8];
    for (int k = 0; k < 8; ++k) d[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 8 * k));
    KavCTranspose8x8_epi16(d);  // d[u]: lanes are the row
    forwardOdd<11>(d, o, _mm_set1_epi32(1 << 10));
    o[0] = _mm_slli_epi16(o[0], 2);
    o[4] = _mm_slli_epi16(o[4], 2);
    KavCTranspose8x8_epi16(o);  // o[v]: lanes are the column
    forwardOdd<15>(o, d, _mm_set1_epi32(1 << 14));
    const __m128i two = _mm_set1_epi16(2);
    d[0] = _mm_srai_epi16(_mm_add_epi16(d[0], two), 2);
    d[4] = _mm_srai_epi16(_mm_add_epi16(d[4], two), 2);
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * k), d[k]);
}
