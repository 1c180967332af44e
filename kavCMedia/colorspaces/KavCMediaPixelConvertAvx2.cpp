// kavCMedia/colorspaces/KavCMediaPixelConvertAvx2.cpp
// Eight pixels to a register in 32-bit fixed point (20 fraction bits), with
// the double arithmetic of the scalar kernel kept for the pixels where fixed
// point could round otherwise.
//
// Why the fixed-point byte is the scalar byte: the scalar kernel's double sum
// lies within 1e-12 of the exact value (Y - yOffset) * yScale + (C - 128) *
// coefficient(s) + 0.5 of the coefficient record, and it stores the integer
// part of that sum (limited to 0..255). The fixed-point sum rounds each
// coefficient to 20 fraction bits, which moves it by at most kSlack units of
// 2^-20 (255 * 0.5 for luma, 128 * 0.5 per chroma product, 0.5 for the
// constant), and carries a bias of kGuard units. When its fraction is at
// least 2 * kGuard, the exact value lies at least kGuard - kSlack units above
// the integer part of the biased sum and below the next integer, so both
// sums have the same integer part. A group of eight pixels with any channel
// nearer an integer than that (the exact halves of the decimal coefficients,
// about one pixel in three hundred of noise) is converted with the doubles,
// exactly as the scalar kernel does it (a run of equal groups reuses the
// first one's bytes). Rows shorter than a step, and the ends of rows, go to
// the scalar kernel.
#include "kavCMedia/colorspaces/KavCMediaPixelConvert_internal.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int kFraction = 20;
constexpr int64_t kOne = int64_t{1} << kFraction;
constexpr int64_t kSlack = 257;           // 256.5, rounded up past the double sum's own distance
constexpr int64_t kGuard = kSlack + 2;    // the safe fraction starts at 2 * kGuard
static_assert(2 * kGuard < kOne, "the guard band fits in the fraction");

// The coefficient record in fixed point: channel = Y * kY + C * k + c.
struct Fixed {
    __m256i kY, kR, kGb, kGr, kB, cR, cG, cB, fraction, safe, alpha;
    bool usable;  // false when a sum could leave 32 bits (not so for any record of the table)
    explicit Fixed(const KavCMediaYuvToRgb_t &c) {
        auto fix = [](double v) { return static_cast<int64_t>(std::llround(v * static_cast<double>(kOne))); };
        const int64_t y = fix(c.yScale), r = fix(c.crToR), gb = fix(c.cbToG), gr = fix(c.crToG), b = fix(c.cbToB);
        const int64_t base = fix(0.5 - c.yOffset * c.yScale) + kGuard;
        const int64_t rc = base - 128 * r, gc = base + 128 * gb + 128 * gr, bc = base - 128 * b;
        // The largest magnitude a channel's sum takes for samples 0..255.
        const int64_t ay = std::llabs(y);
        const int64_t most = std::max({255 * (ay + std::llabs(r)) + std::llabs(rc),
                                       255 * (ay + std::llabs(gb) + std::llabs(gr)) + std::llabs(gc),
                                       255 * (ay + std::llabs(b)) + std::llabs(bc)});
        usable = std::isfinite(c.yScale) && std::isfinite(c.crToR) && std::isfinite(c.cbToG) &&
                 std::isfinite(c.crToG) && std::isfinite(c.cbToB) && std::isfinite(c.yOffset) &&
                 std::fabs(c.yScale) < 64 && std::fabs(c.crToR) < 64 && std::fabs(c.cbToG) < 64 &&
                 std::fabs(c.crToG) < 64 && std::fabs(c.cbToB) < 64 && std::fabs(c.yOffset) < 1024 &&
                 most < (int64_t{1} << 31) - kOne;
        auto set = [](int64_t v) { return _mm256_set1_epi32(static_cast<int32_t>(v)); };
        kY = set(y);
        kR = set(r);
        kGb = set(gb);
        kGr = set(gr);
        kB = set(b);
        cR = set(rc);
        cG = set(gc);
        cB = set(bc);
        fraction = set(kOne - 1);
        safe = set(2 * kGuard);
        alpha = set(255);
    }
};

// The chroma part of the three channels of eight pixels, in pixel order.
struct FixedTerms {
    __m256i r, g, b;
};

inline FixedTerms fixedTermsOf(const Fixed &f, __m256i cb, __m256i cr) {
    return {_mm256_add_epi32(_mm256_mullo_epi32(cr, f.kR), f.cR),
            _mm256_sub_epi32(_mm256_sub_epi32(f.cG, _mm256_mullo_epi32(cb, f.kGb)), _mm256_mullo_epi32(cr, f.kGr)),
            _mm256_add_epi32(_mm256_mullo_epi32(cb, f.kB), f.cB)};
}

// --- The scalar arithmetic four pixels to a register, for the groups fixed
// point leaves: the same double products, sums and differences in the same
// order, +0.5 then truncation, the clamp done by the saturating packs.

struct Coeffs {
    __m256d yScale, crToR, cbToG, crToG, cbToB, half;
    __m256i yOffset, chromaZero;
    explicit Coeffs(const KavCMediaYuvToRgb_t &c)
        : yScale(_mm256_set1_pd(c.yScale)), crToR(_mm256_set1_pd(c.crToR)), cbToG(_mm256_set1_pd(c.cbToG)),
          crToG(_mm256_set1_pd(c.crToG)), cbToB(_mm256_set1_pd(c.cbToB)), half(_mm256_set1_pd(0.5)),
          yOffset(_mm256_set1_epi32(static_cast<int>(c.yOffset))), chromaZero(_mm256_set1_epi32(128)) {}
};

// Rounded, not yet clamped, channels of four pixels.
struct Rounded {
    __m128i r, g, b;
};

// Y - yOffset, Cb - 128 and Cr - 128 of four pixels.
inline Rounded fourPixels(const Coeffs &k, __m128i y, __m128i cb, __m128i cr) {
    const __m256d cbp = _mm256_cvtepi32_pd(cb), crp = _mm256_cvtepi32_pd(cr);
    const __m256d yp = _mm256_mul_pd(_mm256_cvtepi32_pd(y), k.yScale);
    const __m256d r = _mm256_mul_pd(crp, k.crToR), g1 = _mm256_mul_pd(cbp, k.cbToG), g2 = _mm256_mul_pd(crp, k.crToG),
                  b = _mm256_mul_pd(cbp, k.cbToB);
    return {_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(yp, r), k.half)),
            _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(yp, g1), g2), k.half)),
            _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(yp, b), k.half))};
}

// Eight pixels given as Y, Cb, Cr lanes, the scalar way: their 32 RGBA bytes.
__m256i eightPixelsDouble(const Coeffs &k, __m256i y, __m256i cb, __m256i cr) {
    y = _mm256_sub_epi32(y, k.yOffset);
    cb = _mm256_sub_epi32(cb, k.chromaZero);
    cr = _mm256_sub_epi32(cr, k.chromaZero);
    const Rounded a = fourPixels(k, _mm256_castsi256_si128(y), _mm256_castsi256_si128(cb), _mm256_castsi256_si128(cr));
    const Rounded b = fourPixels(k, _mm256_extracti128_si256(y, 1), _mm256_extracti128_si256(cb, 1),
                                 _mm256_extracti128_si256(cr, 1));
    // Per 128-bit lane the packs leave R0-3 G0-3 B0-3 A0-3 bytes; one
    // shuffle turns each lane into four RGBA pixels.
    const __m256i rg = _mm256_packs_epi32(_mm256_set_m128i(b.r, a.r), _mm256_set_m128i(b.g, a.g));
    const __m256i ba = _mm256_packs_epi32(_mm256_set_m128i(b.b, a.b), _mm256_set1_epi32(255));
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                           0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm256_shuffle_epi8(_mm256_packus_epi16(rg, ba), order);
}

// --- Eight pixels in fixed point.

// Y, Cb, Cr lanes of eight pixels, for the double path.
struct Samples {
    __m256i y, cb, cr;
};

// The last group a row converted with the doubles. A flat area whose colour
// sits on an exact half falls back on every group; equal samples give equal
// bytes, so such a run costs one double conversion, not one a group.
struct LastDouble {
    Samples in{};
    __m256i out{};
    bool valid = false;
};

__m256i doubleGroup(const Coeffs &k, const Samples &s, LastDouble &last) {
    if (last.valid) {
        const __m256i same = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi32(s.y, last.in.y),
                                                               _mm256_cmpeq_epi32(s.cb, last.in.cb)),
                                              _mm256_cmpeq_epi32(s.cr, last.in.cr));
        if (_mm256_movemask_epi8(same) == -1) return last.out;
    }
    last.in = s;
    last.out = eightPixelsDouble(k, s.y, s.cb, s.cr);
    last.valid = true;
    return last.out;
}

// `y` holds the lumas; `chroma(&cb, &cr)` gives the chroma lanes, asked for
// only when the group goes the double way.
template <class Chroma>
inline void eightPixels(const Fixed &f, const Coeffs &k, __m256i y, const FixedTerms &t, const Chroma &chroma,
                        LastDouble &last, uint8_t *out) {
    const __m256i yk = _mm256_mullo_epi32(y, f.kY);
    const __m256i r = _mm256_add_epi32(yk, t.r), g = _mm256_add_epi32(yk, t.g), b = _mm256_add_epi32(yk, t.b);
    const __m256i nearest = _mm256_min_epu32(_mm256_min_epu32(_mm256_and_si256(r, f.fraction),
                                                              _mm256_and_si256(g, f.fraction)),
                                             _mm256_and_si256(b, f.fraction));
    const __m256i unsafe = _mm256_cmpgt_epi32(f.safe, nearest);
    if (!_mm256_testz_si256(unsafe, unsafe)) [[unlikely]] {
        Samples s{y, {}, {}};
        chroma(&s.cb, &s.cr);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), doubleGroup(k, s, last));
        return;
    }
    const __m256i rg = _mm256_packs_epi32(_mm256_srai_epi32(r, kFraction), _mm256_srai_epi32(g, kFraction));
    const __m256i ba = _mm256_packs_epi32(_mm256_srai_epi32(b, kFraction), f.alpha);
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                           0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_shuffle_epi8(_mm256_packus_epi16(rg, ba), order));
}

// Eight samples as 32-bit lanes.
inline __m256i lanesOf(const uint8_t *y) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(y)));
}

// Sixteen pixels of a row sharing eight chroma samples, whose lanes (and
// terms) are ordered c0 c1 c4 c5 | c2 c3 c6 c7: the in-lane unpacks then
// give c0 c0 c1 c1 | c2 c2 c3 c3 for pixels 0-7 and the rest for 8-15.
struct HalvedTerms {
    FixedTerms t;
    __m256i cb, cr;
};

template <bool Hi>
inline __m256i spread(__m256i v) {
    return Hi ? _mm256_unpackhi_epi32(v, v) : _mm256_unpacklo_epi32(v, v);
}

template <bool Hi>
inline void halvedEight(const Fixed &f, const Coeffs &k, const HalvedTerms &h, const uint8_t *y, LastDouble &last,
                        uint8_t *out) {
    const FixedTerms t = {spread<Hi>(h.t.r), spread<Hi>(h.t.g), spread<Hi>(h.t.b)};
    const auto chroma = [&h](__m256i *cb, __m256i *cr) {
        *cb = spread<Hi>(h.cb);
        *cr = spread<Hi>(h.cr);
    };
    eightPixels(f, k, lanesOf(y), t, chroma, last, out);
}

// One row, or two rows sharing their chroma (Pair).
template <uint32_t Step, bool Pair>
void halvedRows(const KavCMediaYuvToRgb_t *c, const uint8_t *y0, const uint8_t *y1, const uint8_t *cb,
                const uint8_t *cr, uint8_t *out0, uint8_t *out1, uint32_t width) {
    const Fixed f(*c);
    const Coeffs k(*c);
    const __m128i cbOrder = Step == 1 ? _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1)
                                      : _mm_setr_epi8(0, 2, 8, 10, 4, 6, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i crOrder = Step == 1 ? cbOrder : _mm_setr_epi8(1, 3, 9, 11, 5, 7, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    LastDouble last;
    uint32_t x = 0;
    for (; f.usable && width - x >= 16; x += 16) {
        __m128i cbBytes, crBytes;
        if constexpr (Step == 1) {
            cbBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb + x / 2));
            crBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr + x / 2));
        } else {
            cbBytes = crBytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cb + x));
        }
        HalvedTerms h;
        h.cb = _mm256_cvtepu8_epi32(_mm_shuffle_epi8(cbBytes, cbOrder));
        h.cr = _mm256_cvtepu8_epi32(_mm_shuffle_epi8(crBytes, crOrder));
        h.t = fixedTermsOf(f, h.cb, h.cr);
        uint8_t *o0 = out0 + static_cast<size_t>(x) * 4;
        halvedEight<false>(f, k, h, y0 + x, last, o0);
        halvedEight<true>(f, k, h, y0 + x + 8, last, o0 + 32);
        if constexpr (Pair) {
            uint8_t *o1 = out1 + static_cast<size_t>(x) * 4;
            halvedEight<false>(f, k, h, y1 + x, last, o1);
            halvedEight<true>(f, k, h, y1 + x + 8, last, o1 + 32);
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
    const Fixed f(*c);
    const Coeffs k(*c);
    LastDouble last;
    uint32_t x = 0;
    for (; f.usable && width - x >= 8; x += 8) {
        const __m256i cbv = lanesOf(cb + x), crv = lanesOf(cr + x);
        const auto chroma = [cbv, crv](__m256i *b, __m256i *r) {
            *b = cbv;
            *r = crv;
        };
        eightPixels(f, k, lanesOf(y + x), fixedTermsOf(f, cbv, crv), chroma, last, out + static_cast<size_t>(x) * 4);
    }
    if (x < width) kav_yuv_row_full_scalar(c, y + x, cb + x, cr + x, out + static_cast<size_t>(x) * 4, width - x);
}

}  // namespace

const KavCMediaYuvRowKernels_t kav_yuv_row_kernels_avx2 = {halvedAvx2, halvedPairAvx2, fullAvx2};
