// kavCMedia/image/jpeg/KavCMediaJpegColorAvx2.cpp
// The SSE2 kernels' arithmetic (the same constant splits, the same 16-bit
// lanes) on sixteen pixels or input samples a step; the ends of rows go to
// the SSE2 colour kernel and the scalar filters.
#include "kavCMedia/image/jpeg/KavCMediaJpegColor_internal.h"

#include "kavCMedia/colorspaces/KavCColorSpaces.h"

#include <immintrin.h>

namespace {

inline __m256i pairs(int16_t a, int16_t b) {
    return _mm256_set_epi16(b, a, b, a, b, a, b, a, b, a, b, a, b, a, b, a);
}

// Sixteen bytes widened to sixteen 16-bit lanes, in order.
inline __m256i widen(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// (a * ca + b * cb + round) >> 16 per lane; the unpacks and the pack work
// within each 128-bit half, so the lanes keep their order.
inline __m256i mulHigh(__m256i a, __m256i b, __m256i consts, __m256i round) {
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), consts);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), consts);
    return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, round), 16),
                              _mm256_srai_epi32(_mm256_add_epi32(hi, round), 16));
}

// (a * c + 32768) >> 16 per lane, for one product: its high half plus the
// top bit of its low half (the rounding's carry), with no widening.
inline __m256i mulRound(__m256i a, __m256i c) {
    return _mm256_add_epi16(_mm256_mulhi_epi16(a, c), _mm256_srli_epi16(_mm256_mullo_epi16(a, c), 15));
}

// Two 16-bit lanes of values at most 255 as the byte pairs (first, second).
inline void storePairs(uint8_t *out, __m256i first, __m256i second) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_or_si256(first, _mm256_slli_epi16(second, 8)));
}

}  // namespace

void kav_jpeg_ycc_row_avx2(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *rgba, uint32_t count) {
    if (y == nullptr || cb == nullptr || cr == nullptr || rgba == nullptr) return;
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i round = _mm256_set1_epi32(32768);
    const __m256i crToR = _mm256_set1_epi16(26345), cbToB = _mm256_set1_epi16(-14942);
    const __m256i alpha = _mm256_set1_epi16(255);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i yy = widen(y + i);
        const __m256i b = _mm256_sub_epi16(widen(cb + i), bias);
        const __m256i r = _mm256_sub_epi16(widen(cr + i), bias);
        const __m256i rr = _mm256_add_epi16(_mm256_add_epi16(yy, r), mulRound(r, crToR));
        const __m256i bb = _mm256_add_epi16(_mm256_add_epi16(yy, _mm256_add_epi16(b, b)), mulRound(b, cbToB));
        const __m256i gg = _mm256_add_epi16(_mm256_sub_epi16(yy, r), mulHigh(b, r, pairs(-22554, 18734), round));
        // Per half: r and b bytes, g and alpha bytes, then the pixels
        // 0-3 and 8-11 (lo) and 4-7 and 12-15 (hi), put in order.
        const __m256i rb = _mm256_packus_epi16(rr, bb), ga = _mm256_packus_epi16(gg, alpha);
        const __m256i rg = _mm256_unpacklo_epi8(rb, ga), ba = _mm256_unpackhi_epi8(rb, ga);
        const __m256i lo = _mm256_unpacklo_epi16(rg, ba), hi = _mm256_unpackhi_epi16(rg, ba);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(rgba + 4 * i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(rgba + 4 * i + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    if (i < count) kav_jpeg_ycc_row_sse2(y + i, cb + i, cr + i, rgba + 4 * i, count - i);
}

void kav_jpeg_h2v2_avx2(const uint8_t *near, const uint8_t *far, uint32_t w, bool upper, uint8_t *out) {
    if (w < 18) {
        kav_jpeg_h2v2_sse2(near, far, w, upper, out);
        return;
    }
    const __m256i eight = _mm256_set1_epi16(8), seven = _mm256_set1_epi16(7);
    auto colsum = [&](uint32_t at) {
        const __m256i n = widen(near + at);
        return _mm256_add_epi16(_mm256_add_epi16(n, _mm256_add_epi16(n, n)), widen(far + at));
    };
    auto step = [&](uint32_t i) {
        const __m256i cur = colsum(i);
        const __m256i cur3 = _mm256_add_epi16(cur, _mm256_add_epi16(cur, cur));
        const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(cur3, colsum(i - 1)), eight), 4);
        const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(cur3, colsum(i + 1)), seven), 4);
        storePairs(out + 2 * i, even, odd);
    };
    uint32_t i = 1;
    for (; i + 16 <= w - 1; i += 16) step(i);
    // The last samples before the end again as one whole step, which
    // rewrites a few outputs with the same bytes.
    if (i < w - 1) step(w - 17);
    KavCMedia_JpegUpsample_h2v2Ends(near, far, w, w - 1, out);
}

void kav_jpeg_h2v1_avx2(const uint8_t *in, uint32_t w, uint8_t *out) {
    if (w < 18) {
        kav_jpeg_h2v1_sse2(in, w, out);
        return;
    }
    const __m256i one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2);
    auto step = [&](uint32_t i) {
        const __m256i cur = widen(in + i);
        const __m256i cur3 = _mm256_add_epi16(cur, _mm256_add_epi16(cur, cur));
        const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(cur3, widen(in + i - 1)), one), 2);
        const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(cur3, widen(in + i + 1)), two), 2);
        storePairs(out + 2 * i, even, odd);
    };
    uint32_t i = 1;
    for (; i + 16 <= w - 1; i += 16) step(i);
    if (i < w - 1) step(w - 17);  // as in the h2v2 filter
    KavCMedia_JpegUpsample_h2v1Ends(in, w, w - 1, out);
}
