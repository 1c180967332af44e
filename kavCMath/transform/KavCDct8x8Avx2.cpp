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

namespace {

// Two blocks side by side: lanes 0..7 of each register are block 0's, lanes
// 8..15 block 1's, and every step stays inside its 128-bit half. The pairs
// of a pass's multiply-adds come from in-half unpacks, and the packs that
// end it put each half's columns back in order, so the cross-half moves of
// the one-block kernel are not needed; the products, sums and saturations
// are the same, so the same bytes.
template <int N>
inline __m256i descalePackPair(__m256i lo, __m256i hi, __m256i round) {
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, round), N),
                              _mm256_srai_epi32(_mm256_add_epi32(hi, round), N));
}

struct Half {
    __m256i e10, e11, e12, e13, o0, o1, o2, o3;
};

// The even and odd sums of one pass for the columns the unpacks picked.
inline Half passSums(__m256i x04, __m256i x26, __m256i x13, __m256i x57) {
    const __m256i t0 = _mm256_madd_epi16(x04, pair(8192, 8192));
    const __m256i t1 = _mm256_madd_epi16(x04, pair(8192, -8192));
    const __m256i t2 = _mm256_madd_epi16(x26, pair(4433, 4433 - 15137));
    const __m256i t3 = _mm256_madd_epi16(x26, pair(4433 + 6270, 4433));
    Half h;
    h.e10 = _mm256_add_epi32(t0, t3);
    h.e13 = _mm256_sub_epi32(t0, t3);
    h.e11 = _mm256_add_epi32(t1, t2);
    h.e12 = _mm256_sub_epi32(t1, t2);
    h.o3 = _mm256_add_epi32(_mm256_madd_epi16(x13, pair(11363, 9633)), _mm256_madd_epi16(x57, pair(6437, 2260)));
    h.o2 = _mm256_add_epi32(_mm256_madd_epi16(x13, pair(9633, -2259)), _mm256_madd_epi16(x57, pair(-11362, -6436)));
    h.o1 = _mm256_add_epi32(_mm256_madd_epi16(x13, pair(6437, -11362)), _mm256_madd_epi16(x57, pair(2261, 9633)));
    h.o0 = _mm256_add_epi32(_mm256_madd_epi16(x13, pair(2260, -6436)), _mm256_madd_epi16(x57, pair(9633, -11363)));
    return h;
}

template <int SHIFT>
inline void inversePassPair(__m256i x[8], __m256i round) {
    const Half l = passSums(_mm256_unpacklo_epi16(x[0], x[4]), _mm256_unpacklo_epi16(x[2], x[6]),
                            _mm256_unpacklo_epi16(x[1], x[3]), _mm256_unpacklo_epi16(x[5], x[7]));
    const Half h = passSums(_mm256_unpackhi_epi16(x[0], x[4]), _mm256_unpackhi_epi16(x[2], x[6]),
                            _mm256_unpackhi_epi16(x[1], x[3]), _mm256_unpackhi_epi16(x[5], x[7]));
    x[0] = descalePackPair<SHIFT>(_mm256_add_epi32(l.e10, l.o3), _mm256_add_epi32(h.e10, h.o3), round);
    x[7] = descalePackPair<SHIFT>(_mm256_sub_epi32(l.e10, l.o3), _mm256_sub_epi32(h.e10, h.o3), round);
    x[1] = descalePackPair<SHIFT>(_mm256_add_epi32(l.e11, l.o2), _mm256_add_epi32(h.e11, h.o2), round);
    x[6] = descalePackPair<SHIFT>(_mm256_sub_epi32(l.e11, l.o2), _mm256_sub_epi32(h.e11, h.o2), round);
    x[2] = descalePackPair<SHIFT>(_mm256_add_epi32(l.e12, l.o1), _mm256_add_epi32(h.e12, h.o1), round);
    x[5] = descalePackPair<SHIFT>(_mm256_sub_epi32(l.e12, l.o1), _mm256_sub_epi32(h.e12, h.o1), round);
    x[3] = descalePackPair<SHIFT>(_mm256_add_epi32(l.e13, l.o0), _mm256_add_epi32(h.e13, h.o0), round);
    x[4] = descalePackPair<SHIFT>(_mm256_sub_epi32(l.e13, l.o0), _mm256_sub_epi32(h.e13, h.o0), round);
}

// KavCTranspose8x8_epi16 on each 128-bit half.
struct Unpacks256 {
    static __m256i lo16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
    static __m256i hi16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
    static __m256i lo32(__m256i a, __m256i b) { return _mm256_unpacklo_epi32(a, b); }
    static __m256i hi32(__m256i a, __m256i b) { return _mm256_unpackhi_epi32(a, b); }
    static __m256i lo64(__m256i a, __m256i b) { return _mm256_unpacklo_epi64(a, b); }
    static __m256i hi64(__m256i a, __m256i b) { return _mm256_unpackhi_epi64(a, b); }
};
inline void transposeHalves(__m256i r[8]) { KavCTranspose8x8_parts<__m256i, Unpacks256>(r); }

inline __m256i loadHalves(const void *lo, const void *hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(lo))),
                                   _mm_loadu_si128(static_cast<const __m128i *>(hi)), 1);
}

inline void storeRows(uint8_t *out, ptrdiff_t stride, int k, __m128i rows) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + k * stride), rows);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (k + 1) * stride), _mm_srli_si128(rows, 8));
}

}  // namespace

void KavCDct8x8_inversePair_avx2(const int16_t *const coef[2], const uint16_t *const quant[2], uint8_t *const out[2],
                                 const ptrdiff_t stride[2]) {
    __m256i x[8];
    for (int k = 0; k < 8; ++k) {
        x[k] = _mm256_mullo_epi16(loadHalves(coef[0] + 8 * k, coef[1] + 8 * k),
                                  loadHalves(quant[0] + 8 * k, quant[1] + 8 * k));
    }
    inversePassPair<11>(x, _mm256_set1_epi32(1 << 10));
    transposeHalves(x);
    inversePassPair<18>(x, _mm256_set1_epi32((1 << 17) + (128 << 18)));
    transposeHalves(x);
    for (int k = 0; k < 8; k += 2) {
        const __m256i b = _mm256_packus_epi16(x[k], x[k + 1]);
        storeRows(out[0], stride[0], k, _mm256_castsi256_si128(b));
        storeRows(out[1], stride[1], k, _mm256_extracti128_si256(b, 1));
    }
}
