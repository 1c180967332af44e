// kavCMedia/colorspaces/KavCMediaPixelConvertSse41.cpp
// The scalar arithmetic two pixels to a register (see the AVX2 twin): the
// same double operations in the same order, truncation after +0.5, the clamp
// done by the saturating packs. Eight pixels a step; the rest of a row goes
// to the scalar kernel.
#include "kavCMedia/colorspaces/KavCMediaPixelConvert_internal.h"

#include <smmintrin.h>

#include <cstring>

namespace {

struct Coeffs {
    __m128d yScale, crToR, cbToG, crToG, cbToB, half;
    __m128i yOffset;
    explicit Coeffs(const KavCMediaYuvToRgb_t &c)
        : yScale(_mm_set1_pd(c.yScale)), crToR(_mm_set1_pd(c.crToR)), cbToG(_mm_set1_pd(c.cbToG)),
          crToG(_mm_set1_pd(c.crToG)), cbToB(_mm_set1_pd(c.cbToB)), half(_mm_set1_pd(0.5)),
          yOffset(_mm_set1_epi32(static_cast<int>(c.yOffset))) {}
};

// The chroma products of two pixels (already lined up with them).
struct Terms {
    __m128d r, g1, g2, b;
};

// Rounded, not yet clamped, channels of two pixels in the low lanes.
struct Rounded {
    __m128i r, g, b;
};

inline Terms termsOf(const Coeffs &k, __m128i cb, __m128i cr) {
    const __m128d cbp = _mm_cvtepi32_pd(cb), crp = _mm_cvtepi32_pd(cr);
    return {_mm_mul_pd(crp, k.crToR), _mm_mul_pd(cbp, k.cbToG), _mm_mul_pd(crp, k.crToG), _mm_mul_pd(cbp, k.cbToB)};
}

// Products of one chroma sample repeated for a pixel pair: Hi picks lane 1.
template <bool Hi>
inline Terms pairOf(const Terms &t) {
    if constexpr (Hi)
        return {_mm_unpackhi_pd(t.r, t.r), _mm_unpackhi_pd(t.g1, t.g1), _mm_unpackhi_pd(t.g2, t.g2),
                _mm_unpackhi_pd(t.b, t.b)};
    else
        return {_mm_unpacklo_pd(t.r, t.r), _mm_unpacklo_pd(t.g1, t.g1), _mm_unpacklo_pd(t.g2, t.g2),
                _mm_unpacklo_pd(t.b, t.b)};
}

// `y` holds Y - yOffset of two pixels in its low lanes.
inline Rounded twoPixels(const Coeffs &k, __m128i y, const Terms &t) {
    const __m128d yp = _mm_mul_pd(_mm_cvtepi32_pd(y), k.yScale);
    return {_mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(yp, t.r), k.half)),
            _mm_cvttpd_epi32(_mm_add_pd(_mm_sub_pd(_mm_sub_pd(yp, t.g1), t.g2), k.half)),
            _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(yp, t.b), k.half))};
}

// Pixels 0-1 (a) and 2-3 (b) clamped and stored as R, G, B, 255.
inline void store4(const Rounded &a, const Rounded &b, uint8_t *out) {
    const __m128i rg = _mm_packs_epi32(_mm_unpacklo_epi64(a.r, b.r), _mm_unpacklo_epi64(a.g, b.g));
    const __m128i ba = _mm_packs_epi32(_mm_unpacklo_epi64(a.b, b.b), _mm_set1_epi32(255));
    const __m128i planar = _mm_packus_epi16(rg, ba);   // R0-3 G0-3 B0-3 A0-3
    const __m128i order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(planar, order));
}

inline void fourPixels(const Coeffs &k, __m128i y0, __m128i y1, const Terms &t0, const Terms &t1, uint8_t *out) {
    store4(twoPixels(k, y0, t0), twoPixels(k, y1, t1), out);
}

// 8 luma bytes as four pairs of Y - yOffset (pair i in the low lanes).
struct Luma {
    __m128i p[4];
};
inline Luma lumaOf(const Coeffs &k, const uint8_t *y) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(y));
    const __m128i lo = _mm_sub_epi32(_mm_cvtepu8_epi32(bytes), k.yOffset);
    const __m128i hi = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4)), k.yOffset);
    return {{lo, _mm_unpackhi_epi64(lo, lo), hi, _mm_unpackhi_epi64(hi, hi)}};
}

inline __m128i chromaLanes(__m128i bytes) { return _mm_sub_epi32(_mm_cvtepu8_epi32(bytes), _mm_set1_epi32(128)); }

inline __m128i load4(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// One row, or two rows sharing their chroma (Pair).
template <uint32_t Step, bool Pair>
void halvedRows(const KavCMediaYuvToRgb_t *c, const uint8_t *y0, const uint8_t *y1, const uint8_t *cb,
                const uint8_t *cr, uint8_t *out0, uint8_t *out1, uint32_t width) {
    const Coeffs k(*c);
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    uint32_t x = 0;
    for (; width - x >= 8; x += 8) {
        // Four chroma samples of each kind.
        __m128i cbi, cri;
        if constexpr (Step == 1) {
            cbi = chromaLanes(load4(cb + x / 2));
            cri = chromaLanes(load4(cr + x / 2));
        } else {
            const __m128i pairs = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb + x)), split);
            cbi = chromaLanes(pairs);
            cri = chromaLanes(_mm_srli_si128(pairs, 4));
        }
        const Terms lo = termsOf(k, cbi, cri);
        const Terms hi = termsOf(k, _mm_unpackhi_epi64(cbi, cbi), _mm_unpackhi_epi64(cri, cri));
        const Terms a = pairOf<false>(lo), b = pairOf<true>(lo), e = pairOf<false>(hi), f = pairOf<true>(hi);
        uint8_t *o0 = out0 + static_cast<size_t>(x) * 4;
        const Luma l0 = lumaOf(k, y0 + x);
        fourPixels(k, l0.p[0], l0.p[1], a, b, o0);
        fourPixels(k, l0.p[2], l0.p[3], e, f, o0 + 16);
        if constexpr (Pair) {
            uint8_t *o1 = out1 + static_cast<size_t>(x) * 4;
            const Luma l1 = lumaOf(k, y1 + x);
            fourPixels(k, l1.p[0], l1.p[1], a, b, o1);
            fourPixels(k, l1.p[2], l1.p[3], e, f, o1 + 16);
        }
    }
    if (x == width) return;
    const uint8_t *cbRest = cb + static_cast<size_t>(x / 2) * Step, *crRest = cr + static_cast<size_t>(x / 2) * Step;
    kav_yuv_row_halved_scalar(c, y0 + x, cbRest, crRest, Step, out0 + static_cast<size_t>(x) * 4, width - x);
    if (Pair)
        kav_yuv_row_halved_scalar(c, y1 + x, cbRest, crRest, Step, out1 + static_cast<size_t>(x) * 4, width - x);
}

void halvedSse41(const KavCMediaYuvToRgb_t *c, const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint32_t step,
                 uint8_t *out, uint32_t width) {
    if (step == 2)
        halvedRows<2, false>(c, y, nullptr, cb, cr, out, nullptr, width);
    else
        halvedRows<1, false>(c, y, nullptr, cb, cr, out, nullptr, width);
}

void halvedPairSse41(const KavCMediaYuvToRgb_t *c, const uint8_t *y0, const uint8_t *y1, const uint8_t *cb,
                     const uint8_t *cr, uint32_t step, uint8_t *out0, uint8_t *out1, uint32_t width) {
    if (step == 2)
        halvedRows<2, true>(c, y0, y1, cb, cr, out0, out1, width);
    else
        halvedRows<1, true>(c, y0, y1, cb, cr, out0, out1, width);
}

void fullSse41(const KavCMediaYuvToRgb_t *c, const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out,
               uint32_t width) {
    const Coeffs k(*c);
    uint32_t x = 0;
    for (; width - x >= 8; x += 8) {
        const Luma l = lumaOf(k, y + x);
        for (uint32_t h = 0; h < 2; ++h) {
            const __m128i cbi = chromaLanes(load4(cb + x + 4 * h)), cri = chromaLanes(load4(cr + x + 4 * h));
            fourPixels(k, l.p[2 * h], l.p[2 * h + 1], termsOf(k, cbi, cri),
                       termsOf(k, _mm_unpackhi_epi64(cbi, cbi), _mm_unpackhi_epi64(cri, cri)),
                       out + static_cast<size_t>(x) * 4 + 16 * h);
        }
    }
    if (x < width) kav_yuv_row_full_scalar(c, y + x, cb + x, cr + x, out + static_cast<size_t>(x) * 4, width - x);
}

}  // namespace

const KavCMediaYuvRowKernels_t kav_yuv_row_kernels_sse41 = {halvedSse41, halvedPairSse41, fullSse41};
