// kavCMedia/colorspaces/KavCMediaPixelConvertAvx2.cpp
// The scalar arithmetic four pixels to a register: the same double products,
// sums and differences in the same order, +0.5 then truncation
// (cvttpd2dq), and the clamp done by the saturating packs, so every byte
// equals the scalar kernel's. Sixteen pixels a step; the rest of a row goes to
// the scalar kernel.
#include "kavCMedia/colorspaces/KavCMediaPixelConvert_internal.h"

#include <immintrin.h>

namespace {

struct Coeffs {
    __m256d yScale, crToR, cbToG, crToG, cbToB, half;
    __m256i yOffset;
    explicit Coeffs(const KavCMediaYuvToRgb_t &c)
        : yScale(_mm256_set1_pd(c.yScale)), crToR(_mm256_set1_pd(c.crToR)), cbToG(_mm256_set1_pd(c.cbToG)),
          crToG(_mm256_set1_pd(c.crToG)), cbToB(_mm256_set1_pd(c.cbToB)), half(_mm256_set1_pd(0.5)),
          yOffset(_mm256_set1_epi32(static_cast<int>(c.yOffset))) {}
};

// The chroma products of four pixels (already lined up with them).
struct Terms {
    __m256d r, g1, g2, b;
};

// Rounded, not yet clamped, channels of four pixels.
struct Rounded {
    __m128i r, g, b;
};

// `y` holds Y - yOffset of four pixels.
inline Rounded fourPixels(const Coeffs &k, __m128i y, const Terms &t) {
    const __m256d yp = _mm256_mul_pd(_mm256_cvtepi32_pd(y), k.yScale);
    return {_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(yp, t.r), k.half)),
            _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(yp, t.g1), t.g2), k.half)),
            _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(yp, t.b), k.half))};
}

// Pixels 0-3 (a) and 4-7 (b) clamped and stored as R, G, B, 255.
inline void store8(const Rounded &a, const Rounded &b, uint8_t *out) {
    // Per 128-bit lane the packs leave R0-3 G0-3 B0-3 A0-3 bytes; one
    // shuffle turns each lane into four RGBA pixels.
    const __m256i rg = _mm256_packs_epi32(_mm256_set_m128i(b.r, a.r), _mm256_set_m128i(b.g, a.g));
    const __m256i ba = _mm256_packs_epi32(_mm256_set_m128i(b.b, a.b), _mm256_set1_epi32(255));
    const __m256i planar = _mm256_packus_epi16(rg, ba);
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                           0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_shuffle_epi8(planar, order));
}

inline Terms termsOf(const Coeffs &k, __m128i cb, __m128i cr) {
    const __m256d cbp = _mm256_cvtepi32_pd(cb), crp = _mm256_cvtepi32_pd(cr);
    return {_mm256_mul_pd(crp, k.crToR), _mm256_mul_pd(cbp, k.cbToG), _mm256_mul_pd(crp, k.crToG),
            _mm256_mul_pd(cbp, k.cbToB)};
}

// The products of chroma lanes ordered c0 c2 | c1 c3 (see chromaOf), each
// repeated for its pixel pair: Hi = false gives c0 c0 | c1 c1, true c2 c2 | c3 c3.
template <bool Hi>
inline Terms pairsOf(const Terms &t) {
    if constexpr (Hi)
        return {_mm256_unpackhi_pd(t.r, t.r), _mm256_unpackhi_pd(t.g1, t.g1), _mm256_unpackhi_pd(t.g2, t.g2),
                _mm256_unpackhi_pd(t.b, t.b)};
    else
        return {_mm256_unpacklo_pd(t.r, t.r), _mm256_unpacklo_pd(t.g1, t.g1), _mm256_unpacklo_pd(t.g2, t.g2),
                _mm256_unpacklo_pd(t.b, t.b)};
}

// Eight chroma samples as 32-bit lanes minus 128, in the order c0 c2 c1 c3
// c4 c6 c5 c7: converted four at a time they land as c0 c2 | c1 c3, which the
// in-lane unpacks above spread over pixels 0-3 without a lane crossing.
inline __m256i chromaLanes(__m128i bytes) {
    return _mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), _mm256_set1_epi32(128));
}
inline __m256i chromaOf(__m128i bytes, __m128i order) { return chromaLanes(_mm_shuffle_epi8(bytes, order)); }

// 16 luma bytes as four groups of Y - yOffset.
struct Luma {
    __m128i g[4];
};
inline Luma lumaOf(const Coeffs &k, const uint8_t *y) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
    const __m256i lo = _mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), k.yOffset);
    const __m256i hi = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)), k.yOffset);
    return {{_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1), _mm256_castsi256_si128(hi),
             _mm256_extracti128_si256(hi, 1)}};
}

// The chroma products of 16 pixels sharing eight samples: lo serves pixels
// 0-7, hi pixels 8-15. Planar samples are reordered in place; interleaved
// pairs (Step 2) are split by the same shuffle.
template <uint32_t Step>
struct HalvedChroma {
    __m128i cbOrder, crOrder;
    HalvedChroma()
        : cbOrder(Step == 1 ? _mm_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1)
                            : _mm_setr_epi8(0, 4, 2, 6, 8, 12, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1)),
          crOrder(Step == 1 ? cbOrder : _mm_setr_epi8(1, 5, 3, 7, 9, 13, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1)) {}
    void load(const Coeffs &k, const uint8_t *cb, const uint8_t *cr, uint32_t x, Terms *lo, Terms *hi) const {
        __m256i cbi, cri;
        if constexpr (Step == 1) {
            cbi = chromaOf(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb + x / 2)), cbOrder);
            cri = chromaOf(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr + x / 2)), crOrder);
        } else {
            const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cb + x));
            cbi = chromaOf(pairs, cbOrder);
            cri = chromaOf(pairs, crOrder);
        }
        *lo = termsOf(k, _mm256_castsi256_si128(cbi), _mm256_castsi256_si128(cri));
        *hi = termsOf(k, _mm256_extracti128_si256(cbi, 1), _mm256_extracti128_si256(cri, 1));
    }
};

// Eight pixels of a row from their luma groups and chroma products.
inline void eightPixels(const Coeffs &k, __m128i y0, __m128i y1, const Terms &t0, const Terms &t1, uint8_t *out) {
    store8(fourPixels(k, y0, t0), fourPixels(k, y1, t1), out);
}

// One row, or two rows sharing their chroma (Pair).
template <uint32_t Step, bool Pair>
void halvedRows(const KavCMediaYuvToRgb_t *c, const uint8_t *y0, const uint8_t *y1, const uint8_t *cb,
                const uint8_t *cr, uint8_t *out0, uint8_t *out1, uint32_t width) {
    const Coeffs k(*c);
    const HalvedChroma<Step> chroma;
    uint32_t x = 0;
    for (; width - x >= 16; x += 16) {
        Terms lo, hi;
        chroma.load(k, cb, cr, x, &lo, &hi);
        uint8_t *o0 = out0 + static_cast<size_t>(x) * 4;
        const Luma l0 = lumaOf(k, y0 + x);
        const Terms a = pairsOf<false>(lo), b = pairsOf<true>(lo), e = pairsOf<false>(hi), f = pairsOf<true>(hi);
        eightPixels(k, l0.g[0], l0.g[1], a, b, o0);
        eightPixels(k, l0.g[2], l0.g[3], e, f, o0 + 32);
        if constexpr (Pair) {
            uint8_t *o1 = out1 + static_cast<size_t>(x) * 4;
            const Luma l1 = lumaOf(k, y1 + x);
            eightPixels(k, l1.g[0], l1.g[1], a, b, o1);
            eightPixels(k, l1.g[2], l1.g[3], e, f, o1 + 32);
        }
    }
    if (x == width) return;
    const uint8_t *cbRest = cb + static_cast<size_t>(x / 2) * Step, *crRest = cr + static_cast<size_t>(x / 2) * Step;
    kav_yuv_row_halved_scalar(c, y0 + x, cbRest, crRest, Step, out0 + static_cast<size_t>(x) * 4, width - x);
    if (Pair)
        kav_yuv_row_halved_scalar(c, y1 + x, cbRest, crRest, Step, out1 + static_cast<size_t>(x) * 4, width - x);
}

void halvedAvx2(const KavCMediaYuvToRgb_t *c, const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint32_t step,
                uint8_t *out, uint32_t width) {
    if (step == 2)
        halvedRows<2, false>(c, y, nullptr, cb, cr, out, nullptr, width);
    else
        halvedRows<1, false>(c, y, nullptr, cb, cr, out, nullptr, width);
}

void halvedPairAvx2(const KavCMediaYuvToRgb_t *c, const uint8_t *y0, const uint8_t *y1, const uint8_t *cb,
                    const uint8_t *cr, uint32_t step, uint8_t *out0, uint8_t *out1, uint32_t width) {
    if (step == 2)
        halvedRows<2, true>(c, y0, y1, cb, cr, out0, out1, width);
    else
        halvedRows<1, true>(c, y0, y1, cb, cr, out0, out1, width);
}

void fullAvx2(const KavCMediaYuvToRgb_t *c, const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out,
              uint32_t width) {
    const Coeffs k(*c);
    uint32_t x = 0;
    for (; width - x >= 16; x += 16) {
        const Luma l = lumaOf(k, y + x);
        const __m128i cbBytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cb + x));
        const __m128i crBytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cr + x));
        for (int h = 0; h < 2; ++h) {
            const __m256i cbi = chromaLanes(h == 0 ? cbBytes : _mm_srli_si128(cbBytes, 8));
            const __m256i cri = chromaLanes(h == 0 ? crBytes : _mm_srli_si128(crBytes, 8));
            eightPixels(k, l.g[2 * h], l.g[2 * h + 1],
                        termsOf(k, _mm256_castsi256_si128(cbi), _mm256_castsi256_si128(cri)),
                        termsOf(k, _mm256_extracti128_si256(cbi, 1), _mm256_extracti128_si256(cri, 1)),
                        out + static_cast<size_t>(x) * 4 + 32 * h);
        }
    }
    if (x < width) kav_yuv_row_full_scalar(c, y + x, cb + x, cr + x, out + static_cast<size_t>(x) * 4, width - x);
}

}  // namespace

const KavCMediaYuvRowKernels_t kav_yuv_row_kernels_avx2 = {halvedAvx2, halvedPairAvx2, fullAvx2};
