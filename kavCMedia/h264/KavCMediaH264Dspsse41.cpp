// kavCMedia/h264/KavCMediaH264Dspsse41.cpp
// The kernel table in 128-bit integer vectors (SSE2, SSSE3, SSE4.1). Every
// kernel writes exactly what its portable twin writes: the same rounding, the
// same clips and the same order of separable passes, so a decoded picture
// never depends on the processor. Shapes the decoder never passes go to the
// portable kernel, which stays the reference for them.
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264DspDeblock_internal.h"
#include "kavCMedia/h264/KavCMediaH264DspAverage_internal.h"
#include "kavCMedia/h264/KavCMediaH264DspIdct_internal.h"
#include "kavCMath/transform/KavCTranspose8x8.h"

#include <smmintrin.h>

#include <cstring>

namespace {

const KavCMedia_H264Dsp_t &portable() {
    static const KavCMedia_H264Dsp_t table = [] {
        KavCMedia_H264Dsp_t t;
        KavCMedia_H264Dsp_initScalar(&t);
        return t;
    }();
    return table;
}

// n (4 or 8) bytes widened to 16-bit lanes.
inline __m128i loadN(const uint8_t *p, int n) { return _mm_cvtepu8_epi16(n == 8 ? load8(p) : load4(p)); }
// n (4 or 8) 16-bit samples.
inline __m128i loadN16(const uint16_t *p, int n) { return n == 8 ? load16(p) : load8(p); }
// The low n (4 or 8) 16-bit lanes packed to bytes with unsigned saturation.
inline void storeN8(uint8_t *p, __m128i v16, int n) {
    const __m128i b = _mm_packus_epi16(v16, v16);
    if (n == 8) store8(p, b);
    else store4(p, b);
}
inline void storeN16(uint16_t *p, __m128i v, int n) {
    if (n == 8) store16(p, v);
    else store8(p, v);
}

// ---- six-tap filters ------------------------------------------------------

// 8-bit samples in 16-bit lanes: 5 * (4 * (G + H) - (F + I)) + E + J fits
// a signed 16-bit lane for any byte input.
inline __m128i tap6w(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j) {
    const __m128i gh = _mm_slli_epi16(_mm_add_epi16(g, h), 2);
    const __m128i five = _mm_mullo_epi16(_mm_sub_epi16(gh, _mm_add_epi16(f, i)), _mm_set1_epi16(5));
    return _mm_add_epi16(five, _mm_add_epi16(e, j));
}

// Samples of up to 15 bits in 16-bit lanes, as 32-bit sums of lane pairs:
// low and high halves of the eight lanes.
inline void tap6d(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j, __m128i &lo, __m128i &hi) {
    const __m128i c01 = _mm_set1_epi32(static_cast<int32_t>(0xFFFB0001u));  // (1, -5)
    const __m128i c23 = _mm_set1_epi32(0x00140014);                          // (20, 20)
    const __m128i c45 = _mm_set1_epi32(0x0001FFFB);                          // (-5, 1)
    lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(e, f), c01),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(g, h), c23)),
                       _mm_madd_epi16(_mm_unpacklo_epi16(i, j), c45));
    hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(e, f), c01),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(g, h), c23)),
                       _mm_madd_epi16(_mm_unpackhi_epi16(i, j), c45));
}

// Six taps over 32-bit lanes, as 5 * (4 * (G + H) - (F + I)) + E + J with
// shifts (a 32-bit multiply costs several adds).
inline __m128i tap6i32(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j) {
    const __m128i t = _mm_sub_epi32(_mm_slli_epi32(_mm_add_epi32(g, h), 2), _mm_add_epi32(f, i));
    return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(t, 2), t), _mm_add_epi32(e, j));
}

// (sum + 16) >> 5 of 32-bit sums, clipped to 0..max.
inline __m128i roundClip16(__m128i lo, __m128i hi, __m128i maxv, int round, int shift) {
    const __m128i r = _mm_set1_epi32(round);
    lo = _mm_srai_epi32(_mm_add_epi32(lo, r), shift);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, r), shift);
    return _mm_min_epu16(_mm_packus_epi32(lo, hi), maxv);
}

// ---- half-sample planes of a w x h block (w 4, 8 or 16) into a 16-wide scratch

// Blocks four samples wide go two rows to a vector: row y in the low four
// lanes, row y + 1 in the high four.
inline __m128i rows2(const uint8_t *p, ptrdiff_t stride) {
    return _mm_cvtepu8_epi16(_mm_unpacklo_epi32(load4(p), load4(p + stride)));
}
inline __m128i rows2_16(const uint16_t *p, ptrdiff_t stride) { return _mm_unpacklo_epi64(load8(p), load8(p + stride)); }
// Two rows of four (16-bit lanes) to the scratch rows at out and out + 16.
inline void store2Rows8(uint8_t *out, __m128i v16) {
    const __m128i b = _mm_packus_epi16(v16, v16);
    store4(out, b);
    store4(out + 16, _mm_srli_si128(b, 4));
}
inline void store2Rows16(uint16_t *out, __m128i v) {
    store8(out, v);
    store8(out + 16, _mm_unpackhi_epi64(v, v));
}

// Horizontal (step 1) or vertical (step stride) half samples of a block four
// wide, two rows at a time; returns the rows done.
int half4Pairs(uint8_t *out, const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, int h) {
    const __m128i r16 = _mm_set1_epi16(16);
    int y = 0;
    for (; y + 1 < h; y += 2) {
        const uint8_t *p = src + y * stride;
        const __m128i v = tap6w(rows2(p - 2 * step, stride), rows2(p - step, stride), rows2(p, stride),
                                rows2(p + step, stride), rows2(p + 2 * step, stride), rows2(p + 3 * step, stride));
        store2Rows8(out + 16 * y, _mm_srai_epi16(_mm_add_epi16(v, r16), 5));
    }
    return y;
}

int half4Pairs16(uint16_t *out, const uint16_t *src, ptrdiff_t stride, ptrdiff_t step, int h, __m128i maxv) {
    int y = 0;
    for (; y + 1 < h; y += 2) {
        const uint16_t *p = src + y * stride;
        __m128i lo, hi;
        tap6d(rows2_16(p - 2 * step, stride), rows2_16(p - step, stride), rows2_16(p, stride),
              rows2_16(p + step, stride), rows2_16(p + 2 * step, stride), rows2_16(p + 3 * step, stride), lo, hi);
        store2Rows16(out + 16 * y, roundClip16(lo, hi, maxv, 16, 5));
    }
    return y;
}

// Six taps along a row of bytes as three byte pairs against weight pairs:
// (E, F) by (1, -5), (G, H) by (20, 20), (I, J) by (-5, 1); no pair sum
// leaves 16 bits, so the products are exact.
inline __m128i tap6Pairs(__m128i ef, __m128i gh, __m128i ij) {
    const __m128i c01 = _mm_set1_epi16(static_cast<int16_t>(0xFB01u));  // bytes 1, -5
    const __m128i c23 = _mm_set1_epi16(0x1414);                          // bytes 20, 20
    const __m128i c45 = _mm_set1_epi16(0x01FB);                          // bytes -5, 1
    return _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(ef, c01), _mm_maddubs_epi16(gh, c23)),
                         _mm_maddubs_epi16(ij, c45));
}

void halfH(uint8_t *out, const uint8_t *src, ptrdiff_t stride, int w, int h) {
    const __m128i r16 = _mm_set1_epi16(16);
    if (w == 16) {
        // Sixteen samples from six loads shifted one byte apart, none
        // reaching past the window's last column (x + 18).
        for (int y = 0; y < h; ++y) {
            const uint8_t *p = src + y * stride;
            const __m128i e = load16(p - 2), f = load16(p - 1), g = load16(p), hh = load16(p + 1);
            const __m128i i = load16(p + 2), j = load16(p + 3);
            const __m128i lo = tap6Pairs(_mm_unpacklo_epi8(e, f), _mm_unpacklo_epi8(g, hh), _mm_unpacklo_epi8(i, j));
            const __m128i hi = tap6Pairs(_mm_unpackhi_epi8(e, f), _mm_unpackhi_epi8(g, hh), _mm_unpackhi_epi8(i, j));
            store16(out + 16 * y, _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, r16), 5),
                                                   _mm_srai_epi16(_mm_add_epi16(hi, r16), 5)));
        }
        return;
    }
    if (w == 8) {
        for (int y = 0; y < h; ++y) {
            const uint8_t *p = src + y * stride;
            const __m128i v = tap6Pairs(_mm_unpacklo_epi8(load8(p - 2), load8(p - 1)),
                                        _mm_unpacklo_epi8(load8(p), load8(p + 1)),
                                        _mm_unpacklo_epi8(load8(p + 2), load8(p + 3)));
            storeN8(out + 16 * y, _mm_srai_epi16(_mm_add_epi16(v, r16), 5), 8);
        }
        return;
    }
    const int n = w == 4 ? 4 : 8;
    for (int y = w == 4 ? half4Pairs(out, src, stride, 1, h) : 0; y < h; ++y) {
        const uint8_t *s = src + y * stride;
        for (int x = 0; x < w; x += n) {
            const uint8_t *p = s + x;
            const __m128i v = tap6w(loadN(p - 2, n), loadN(p - 1, n), loadN(p, n), loadN(p + 1, n), loadN(p + 2, n),
                                    loadN(p + 3, n));
            storeN8(out + 16 * y + x, _mm_srai_epi16(_mm_add_epi16(v, r16), 5), n);
        }
    }
}

void halfV(uint8_t *out, const uint8_t *src, ptrdiff_t stride, int w, int h) {
    const __m128i r16 = _mm_set1_epi16(16);
    if (w == 8 || w == 16) {
        // Down each column of eight, the six rows in registers: one row
        // loaded per row out.
        for (int x = 0; x < w; x += 8) {
            const uint8_t *p = src + x - 2 * stride;
            __m128i r0 = loadN(p, 8), r1 = loadN(p + stride, 8), r2 = loadN(p + 2 * stride, 8);
            __m128i r3 = loadN(p + 3 * stride, 8), r4 = loadN(p + 4 * stride, 8);
            for (int y = 0; y < h; ++y) {
                const __m128i r5 = loadN(p + (y + 5) * stride, 8);
                storeN8(out + 16 * y + x, _mm_srai_epi16(_mm_add_epi16(tap6w(r0, r1, r2, r3, r4, r5), r16), 5), 8);
                r0 = r1;
                r1 = r2;
                r2 = r3;
                r3 = r4;
                r4 = r5;
            }
        }
        return;
    }
    const int n = w == 4 ? 4 : 8;
    for (int y = w == 4 ? half4Pairs(out, src, stride, stride, h) : 0; y < h; ++y) {
        const uint8_t *s = src + y * stride;
        for (int x = 0; x < w; x += n) {
            const uint8_t *p = s + x;
            const __m128i v = tap6w(loadN(p - 2 * stride, n), loadN(p - stride, n), loadN(p, n), loadN(p + stride, n),
                                    loadN(p + 2 * stride, n), loadN(p + 3 * stride, n));
            storeN8(out + 16 * y + x, _mm_srai_epi16(_mm_add_epi16(v, r16), 5), n);
        }
    }
}

// Centre samples of a block four wide, both passes two rows at a time.
void halfHV4(uint8_t *out, const uint8_t *src, ptrdiff_t stride, int h, int16_t (*sums)[16]) {
    int y = 0;
    for (; y + 1 < h + 5; y += 2) {
        const uint8_t *p = src + (y - 2) * stride;
        const __m128i v = tap6w(rows2(p - 2, stride), rows2(p - 1, stride), rows2(p, stride), rows2(p + 1, stride),
                                rows2(p + 2, stride), rows2(p + 3, stride));
        store8(sums[y], v);
        store8(sums[y + 1], _mm_unpackhi_epi64(v, v));
    }
    for (; y < h + 5; ++y) {
        const uint8_t *p = src + (y - 2) * stride;
        store8(sums[y], tap6w(loadN(p - 2, 4), loadN(p - 1, 4), loadN(p, 4), loadN(p + 1, 4), loadN(p + 2, 4),
                              loadN(p + 3, 4)));
    }
    if (h & 1) std::memset(sums[h + 5], 0, 4 * sizeof(int16_t));  // read beside the last row, never used
    const __m128i maxv = _mm_set1_epi16(255);
    auto pair = [&](int row) { return _mm_unpacklo_epi64(load8(sums[row]), load8(sums[row + 1])); };
    for (y = 0; y < h; y += 2) {
        __m128i lo, hi;
        tap6d(pair(y), pair(y + 1), pair(y + 2), pair(y + 3), pair(y + 4), pair(y + 5), lo, hi);
        const __m128i v = roundClip16(lo, hi, maxv, 512, 10);
        if (y + 1 < h) store2Rows8(out + 16 * y, v);
        else storeN8(out + 16 * y, v, 4);
    }
}

// Centre samples: the unrounded horizontal sums of rows -2 .. h+2 in 16-bit
// lanes, then the vertical taps as 32-bit products of lane pairs.
void halfHV(uint8_t *out, const uint8_t *src, ptrdiff_t stride, int w, int h) {
    alignas(16) int16_t sums[21][16];
    if (w == 4) {
        halfHV4(out, src, stride, h, sums);
        return;
    }
    for (int y = 0; y < h + 5; ++y) {
        const uint8_t *p = src + (y - 2) * stride;
        if (w == 16) {
            const __m128i e = load16(p - 2), f = load16(p - 1), g = load16(p), hh = load16(p + 1);
            const __m128i i = load16(p + 2), j = load16(p + 3);
            store16(&sums[y][0], tap6Pairs(_mm_unpacklo_epi8(e, f), _mm_unpacklo_epi8(g, hh), _mm_unpacklo_epi8(i, j)));
            store16(&sums[y][8], tap6Pairs(_mm_unpackhi_epi8(e, f), _mm_unpackhi_epi8(g, hh), _mm_unpackhi_epi8(i, j)));
        } else {
            store16(&sums[y][0], tap6Pairs(_mm_unpacklo_epi8(load8(p - 2), load8(p - 1)),
                                           _mm_unpacklo_epi8(load8(p), load8(p + 1)),
                                           _mm_unpacklo_epi8(load8(p + 2), load8(p + 3))));
        }
    }
    const __m128i maxv = _mm_set1_epi16(255);
    for (int x = 0; x < w; x += 8) {
        // The six rows of sums slide down in registers.
        __m128i s0 = load16(&sums[0][x]), s1 = load16(&sums[1][x]), s2 = load16(&sums[2][x]);
        __m128i s3 = load16(&sums[3][x]), s4 = load16(&sums[4][x]);
        for (int y = 0; y < h; ++y) {
            const __m128i s5 = load16(&sums[y + 5][x]);
            __m128i lo, hi;
            tap6d(s0, s1, s2, s3, s4, s5, lo, hi);
            storeN8(out + 16 * y + x, roundClip16(lo, hi, maxv, 512, 10), 8);
            s0 = s1;
            s1 = s2;
            s2 = s3;
            s3 = s4;
            s4 = s5;
        }
    }
}

void halfH16(uint16_t *out, const uint16_t *src, ptrdiff_t stride, int w, int h, __m128i maxv) {
    const int n = w == 4 ? 4 : 8;
    for (int y = w == 4 ? half4Pairs16(out, src, stride, 1, h, maxv) : 0; y < h; ++y) {
        const uint16_t *s = src + y * stride;
        for (int x = 0; x < w; x += n) {
            const uint16_t *p = s + x;
            __m128i lo, hi;
            tap6d(loadN16(p - 2, n), loadN16(p - 1, n), loadN16(p, n), loadN16(p + 1, n), loadN16(p + 2, n),
                  loadN16(p + 3, n), lo, hi);
            storeN16(out + 16 * y + x, roundClip16(lo, hi, maxv, 16, 5), n);
        }
    }
}

void halfV16(uint16_t *out, const uint16_t *src, ptrdiff_t stride, int w, int h, __m128i maxv) {
    const int n = w == 4 ? 4 : 8;
    for (int y = w == 4 ? half4Pairs16(out, src, stride, stride, h, maxv) : 0; y < h; ++y) {
        const uint16_t *s = src + y * stride;
        for (int x = 0; x < w; x += n) {
            const uint16_t *p = s + x;
            __m128i lo, hi;
            tap6d(loadN16(p - 2 * stride, n), loadN16(p - stride, n), loadN16(p, n), loadN16(p + stride, n),
                  loadN16(p + 2 * stride, n), loadN16(p + 3 * stride, n), lo, hi);
            storeN16(out + 16 * y + x, roundClip16(lo, hi, maxv, 16, 5), n);
        }
    }
}

void halfHV16(uint16_t *out, const uint16_t *src, ptrdiff_t stride, int w, int h, __m128i maxv) {
    const int n = w == 4 ? 4 : 8;
    alignas(16) int32_t sums[21][16];
    for (int y = 0; y < h + 5; ++y) {
        const uint16_t *s = src + (y - 2) * stride;
        for (int x = 0; x < w; x += n) {
            const uint16_t *p = s + x;
            __m128i lo, hi;
            tap6d(loadN16(p - 2, n), loadN16(p - 1, n), loadN16(p, n), loadN16(p + 1, n), loadN16(p + 2, n),
                  loadN16(p + 3, n), lo, hi);
            store16(&sums[y][x], lo);
            if (n == 8) store16(&sums[y][x + 4], hi);
        }
    }
    const __m128i r = _mm_set1_epi32(512);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 4) {
            __m128i v = tap6i32(load16(&sums[y][x]), load16(&sums[y + 1][x]), load16(&sums[y + 2][x]),
                                load16(&sums[y + 3][x]), load16(&sums[y + 4][x]), load16(&sums[y + 5][x]));
            v = _mm_srai_epi32(_mm_add_epi32(v, r), 10);
            store8(out + 16 * y + x, _mm_min_epu16(_mm_packus_epi32(v, v), maxv));
        }
    }
}

// ---- copies and averages ---------------------------------------------------

void copyRows8(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h) {
    for (int y = 0; y < h; ++y, dst += ds, src += ss) {
        if (w == 16) store16(dst, load16(src));
        else if (w == 8) store8(dst, load8(src));
        else store4(dst, load4(src));
    }
}

void copyRows16(uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss, int w, int h) {
    for (int y = 0; y < h; ++y, dst += ds, src += ss) {
        if (w == 4) store8(dst, load8(src));
        else
            for (int x = 0; x < w; x += 8) store16(dst + x, load16(src + x));
    }
}

void avgSse(uint8_t *dst, ptrdiff_t ds, const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs, int w,
            int h) {
    for (int y = 0; y < h; ++y, dst += ds, a += as, b += bs) {
        switch (w) {
        case 16: store16(dst, _mm_avg_epu8(load16(a), load16(b))); break;
        case 8: store8(dst, _mm_avg_epu8(load8(a), load8(b))); break;
        case 4: store4(dst, _mm_avg_epu8(load4(a), load4(b))); break;
        default:
            for (int x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
            break;
        }
    }
}

void avg16Sse(uint16_t *dst, ptrdiff_t ds, const uint16_t *a, ptrdiff_t as, const uint16_t *b, ptrdiff_t bs, int w,
              int h) {
    for (int y = 0; y < h; ++y, dst += ds, a += as, b += bs) {
        if (w == 4) {
            store8(dst, _mm_avg_epu16(load8(a), load8(b)));
        } else if (w == 2) {
            store4(dst, _mm_avg_epu16(load4(a), load4(b)));
        } else if ((w & 7) == 0) {
            for (int x = 0; x < w; x += 8) store16(dst + x, _mm_avg_epu16(load16(a + x), load16(b + x)));
        } else {
            for (int x = 0; x < w; ++x) dst[x] = static_cast<uint16_t>((a[x] + b[x] + 1) >> 1);
        }
    }
}

inline bool lumaShape(int w, int h) { return (w == 4 || w == 8 || w == 16) && h >= 1 && h <= 16; }

// ---- luma interpolation ------------------------------------------------------

void lumaQpelSse(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int xf, int yf) {
    if (!lumaShape(w, h)) {
        portable().lumaQpel(dst, ds, src, ss, w, h, xf, yf);
        return;
    }
    alignas(16) uint8_t a[256], b[256];
    switch (xf + 4 * yf) {
    case 0: copyRows8(dst, ds, src, ss, w, h); break;
    case 1: halfH(a, src, ss, w, h); avgSse(dst, ds, src, ss, a, 16, w, h); break;
    case 2: halfH(a, src, ss, w, h); copyRows8(dst, ds, a, 16, w, h); break;
    case 3: halfH(a, src, ss, w, h); avgSse(dst, ds, src + 1, ss, a, 16, w, h); break;
    case 4: halfV(a, src, ss, w, h); avgSse(dst, ds, src, ss, a, 16, w, h); break;
    case 8: halfV(a, src, ss, w, h); copyRows8(dst, ds, a, 16, w, h); break;
    case 12: halfV(a, src, ss, w, h); avgSse(dst, ds, src + ss, ss, a, 16, w, h); break;
    case 10: halfHV(a, src, ss, w, h); copyRows8(dst, ds, a, 16, w, h); break;
    case 6:
    case 14:
        halfHV(a, src, ss, w, h);
        halfH(b, src + (yf == 3 ? ss : 0), ss, w, h);
        avgSse(dst, ds, a, 16, b, 16, w, h);
        break;
    case 9:
    case 11:
        halfHV(a, src, ss, w, h);
        halfV(b, src + (xf == 3 ? 1 : 0), ss, w, h);
        avgSse(dst, ds, a, 16, b, 16, w, h);
        break;
    default:
        halfH(a, src + (yf == 3 ? ss : 0), ss, w, h);
        halfV(b, src + (xf == 3 ? 1 : 0), ss, w, h);
        avgSse(dst, ds, a, 16, b, 16, w, h);
        break;
    }
}

void lumaQpel16Sse(uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss, int w, int h, int xf, int yf,
                   int max) {
    // Pairs of samples go through signed 16-bit products: 15 bits at most.
    if (!lumaShape(w, h) || max < 0 || max > 32767) {
        portable().lumaQpel16(dst, ds, src, ss, w, h, xf, yf, max);
        return;
    }
    const __m128i m = _mm_set1_epi16(static_cast<int16_t>(max));
    alignas(16) uint16_t a[256], b[256];
    switch (xf + 4 * yf) {
    case 0: copyRows16(dst, ds, src, ss, w, h); break;
    case 1: halfH16(a, src, ss, w, h, m); avg16Sse(dst, ds, src, ss, a, 16, w, h); break;
    case 2: halfH16(a, src, ss, w, h, m); copyRows16(dst, ds, a, 16, w, h); break;
    case 3: halfH16(a, src, ss, w, h, m); avg16Sse(dst, ds, src + 1, ss, a, 16, w, h); break;
    case 4: halfV16(a, src, ss, w, h, m); avg16Sse(dst, ds, src, ss, a, 16, w, h); break;
    case 8: halfV16(a, src, ss, w, h, m); copyRows16(dst, ds, a, 16, w, h); break;
    case 12: halfV16(a, src, ss, w, h, m); avg16Sse(dst, ds, src + ss, ss, a, 16, w, h); break;
    case 10: halfHV16(a, src, ss, w, h, m); copyRows16(dst, ds, a, 16, w, h); break;
    case 6:
    case 14:
        halfHV16(a, src, ss, w, h, m);
        halfH16(b, src + (yf == 3 ? ss : 0), ss, w, h, m);
        avg16Sse(dst, ds, a, 16, b, 16, w, h);
        break;
    case 9:
    case 11:
        halfHV16(a, src, ss, w, h, m);
        halfV16(b, src + (xf == 3 ? 1 : 0), ss, w, h, m);
        avg16Sse(dst, ds, a, 16, b, 16, w, h);
        break;
    default:
        halfH16(a, src + (yf == 3 ? ss : 0), ss, w, h, m);
        halfV16(b, src + (xf == 3 ? 1 : 0), ss, w, h, m);
        avg16Sse(dst, ds, a, 16, b, 16, w, h);
        break;
    }
}

// ---- chroma interpolation --------------------------------------------------

// Two-sample-wide chroma blocks, one sample at a time.
template <typename T>
void chromaNarrow(T *dst, ptrdiff_t ds, const T *src, ptrdiff_t ss, int w, int h, int xf, int yf) {
    const int wA = (8 - xf) * (8 - yf), wB = xf * (8 - yf), wC = (8 - xf) * yf, wD = xf * yf;
    const ptrdiff_t right = xf != 0 ? 1 : 0, below = yf != 0 ? ss : 0;  // as the portable kernel
    for (int y = 0; y < h; ++y, dst += ds, src += ss) {
        const T *s1 = src + below;
        for (int x = 0; x < w; ++x)
            dst[x] = static_cast<T>((wA * src[x] + wB * src[x + right] + wC * s1[x] + wD * s1[x + right] + 32) >> 6);
    }
}

void chromaEpelSse(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int xf, int yf) {
    if (w == 2) {
        chromaNarrow(dst, ds, src, ss, w, h, xf, yf);
        return;
    }
    if ((w != 4 && w != 8) || xf < 0 || xf > 7 || yf < 0 || yf > 7) {
        portable().chromaEpel(dst, ds, src, ss, w, h, xf, yf);
        return;
    }
    // A whole-sample vector (most of a still desktop) weighs one sample by
    // 64, and (64 * A + 32) >> 6 is A: a copy.
    if ((xf | yf) == 0) {
        copyRows8(dst, ds, src, ss, w, h);
        return;
    }
    // Byte pairs (A, B) and (A1, B1) against weight pairs; each weight is
    // at most 64, so the sums fit unsigned 16-bit lanes.
    const int wA = (8 - xf) * (8 - yf), wB = xf * (8 - yf), wC = (8 - xf) * yf, wD = xf * yf;
    const __m128i w01 = _mm_set1_epi16(static_cast<int16_t>(wA | (wB << 8)));
    const __m128i w23 = _mm_set1_epi16(static_cast<int16_t>(wC | (wD << 8)));
    const __m128i r32 = _mm_set1_epi16(32);
    auto load = [w](const uint8_t *p) { return w == 8 ? load8(p) : load4(p); };
    if (yf == 0 || xf == 0) {
        // One direction only: the two weights that are not zero (A and B
        // along a row, A and C down a column) make one pair per sample.
        const ptrdiff_t next = yf == 0 ? 1 : ss;
        const __m128i wPair = _mm_set1_epi16(static_cast<int16_t>(wA | ((yf == 0 ? wB : wC) << 8)));
        for (int y = 0; y < h; ++y, dst += ds) {
            const uint8_t *s0 = src + y * ss;
            const __m128i v = _mm_maddubs_epi16(_mm_unpacklo_epi8(load(s0), load(s0 + next)), wPair);
            storeN8(dst, _mm_srli_epi16(_mm_add_epi16(v, r32), 6), w);
        }
        return;
    }
    // Each row pair is read once: the lower row of one output row is the
    // upper row of the next.
    __m128i r0 = _mm_unpacklo_epi8(load(src), load(src + 1));
    for (int y = 0; y < h; ++y, dst += ds) {
        const uint8_t *s1 = src + (y + 1) * ss;
        const __m128i r1 = _mm_unpacklo_epi8(load(s1), load(s1 + 1));
        __m128i v = _mm_add_epi16(_mm_maddubs_epi16(r0, w01), _mm_maddubs_epi16(r1, w23));
        v = _mm_srli_epi16(_mm_add_epi16(v, r32), 6);
        storeN8(dst, v, w);
        r0 = r1;
    }
}

// Blocks four wide put a row of Cb and the same row of Cr into one vector;
// the others are two single-plane calls.
void chromaEpelPairSse(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb, const uint8_t *srcCr,
                       ptrdiff_t ss, int w, int h, int xf, int yf) {
    if ((xf | yf) == 0 && (w == 4 || w == 8)) {  // a whole-sample vector: copies
        copyRows8(cb, ds, srcCb, ss, w, h);
        copyRows8(cr, ds, srcCr, ss, w, h);
        return;
    }
    if (w != 4 || (xf | yf) == 0 || xf < 0 || xf > 7 || yf < 0 || yf > 7) {
        chromaEpelSse(cb, ds, srcCb, ss, w, h, xf, yf);
        chromaEpelSse(cr, ds, srcCr, ss, w, h, xf, yf);
        return;
    }
    const int wA = (8 - xf) * (8 - yf), wB = xf * (8 - yf), wC = (8 - xf) * yf, wD = xf * yf;
    const __m128i r32 = _mm_set1_epi16(32);
    if (yf == 0 || xf == 0) {
        // One direction: the pair (A, B) along a row or (A, C) down a
        // column, and nothing read across the other direction.
        const ptrdiff_t next = yf == 0 ? 1 : ss;
        const __m128i wPair = _mm_set1_epi16(static_cast<int16_t>(wA | ((yf == 0 ? wB : wC) << 8)));
        for (int y = 0; y < h; ++y, cb += ds, cr += ds) {
            const uint8_t *b = srcCb + y * ss, *r = srcCr + y * ss;
            const __m128i v = _mm_maddubs_epi16(
                _mm_unpacklo_epi64(_mm_unpacklo_epi8(load4(b), load4(b + next)), _mm_unpacklo_epi8(load4(r), load4(r + next))),
                wPair);
            const __m128i p = _mm_srli_epi16(_mm_add_epi16(v, r32), 6);
            const __m128i v8 = _mm_packus_epi16(p, p);
            store4(cb, v8);
            store4(cr, _mm_srli_si128(v8, 4));
        }
        return;
    }
    const __m128i w01 = _mm_set1_epi16(static_cast<int16_t>(wA | (wB << 8)));
    const __m128i w23 = _mm_set1_epi16(static_cast<int16_t>(wC | (wD << 8)));
    // Row y's (A, B) byte pairs: Cb in the low eight bytes, Cr in the high.
    auto pairs = [&](int y) {
        const uint8_t *b = srcCb + y * ss, *r = srcCr + y * ss;
        return _mm_unpacklo_epi64(_mm_unpacklo_epi8(load4(b), load4(b + 1)), _mm_unpacklo_epi8(load4(r), load4(r + 1)));
    };
    __m128i r0 = pairs(0);
    for (int y = 0; y < h; ++y, cb += ds, cr += ds) {
        const __m128i r1 = pairs(y + 1);
        __m128i v = _mm_add_epi16(_mm_maddubs_epi16(r0, w01), _mm_maddubs_epi16(r1, w23));
        v = _mm_srli_epi16(_mm_add_epi16(v, r32), 6);
        v = _mm_packus_epi16(v, v);
        store4(cb, v);
        store4(cr, _mm_srli_si128(v, 4));
        r0 = r1;
    }
}

void chromaEpel16Sse(uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss, int w, int h, int xf,
                     int yf) {
    if (w == 2) {
        chromaNarrow(dst, ds, src, ss, w, h, xf, yf);
        return;
    }
    if ((w != 4 && w != 8) || xf < 0 || xf > 7 || yf < 0 || yf > 7) {
        portable().chromaEpel16(dst, ds, src, ss, w, h, xf, yf);
        return;
    }
    if ((xf | yf) == 0) {
        copyRows16(dst, ds, src, ss, w, h);
        return;
    }
    const int wA = (8 - xf) * (8 - yf), wB = xf * (8 - yf), wC = (8 - xf) * yf, wD = xf * yf;
    const __m128i w01 = _mm_set1_epi32(wA | (wB << 16));
    const __m128i w23 = _mm_set1_epi32(wC | (wD << 16));
    const __m128i r32 = _mm_set1_epi32(32);
    // A weight of 0 lets the sample itself stand in for a column or row
    // outside the footprint, as in the portable kernel.
    const ptrdiff_t right = xf != 0 ? 1 : 0, below = yf != 0 ? ss : 0;
    for (int y = 0; y < h; ++y, dst += ds) {
        const uint16_t *s0 = src + y * ss, *s1 = s0 + below;
        const __m128i a0 = loadN16(s0, w), b0 = loadN16(s0 + right, w);
        const __m128i a1 = loadN16(s1, w), b1 = loadN16(s1 + right, w);
        __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), w01),
                                   _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), w23));
        lo = _mm_srai_epi32(_mm_add_epi32(lo, r32), 6);
        __m128i hi = lo;
        if (w == 8) {
            hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), w01),
                               _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), w23));
            hi = _mm_srai_epi32(_mm_add_epi32(hi, r32), 6);
        }
        storeN16(dst, _mm_packus_epi32(lo, hi), w);
    }
}

// ---- scaling of levels -----------------------------------------------------

// 8-bit blocks, whose results clip to 16 bits (-32768..32767), in 32-bit
// lanes without the portable kernel's 64-bit products. The scales of
// KavCMedia_H264Transform_initLevelScale are list entries (1..255) times the
// normalisation: 10..7395 for 4x4 blocks (exponent -4..4), 18..14790 for 8x8
// (-6..2). A level of 2^17 or more in size clips whatever the scale and
// exponent, and below it the product fits 32 bits; with an exponent >= 0 a
// product beyond 2^15 clips, so it is held there before the shift.
// The sign of the exponent is settled once per block, so that each group of
// four levels costs only its own arithmetic.
template <int kN>
inline void dequantSse(int32_t *coeff, const int32_t *levelScale, int qP, int shift) {
    const int e = qP / 6 - shift;
    const __m128i lim = _mm_set1_epi32(1 << 17), negLim = _mm_set1_epi32(-(1 << 17));
    const __m128i hi = _mm_set1_epi32(32767), lo = _mm_set1_epi32(-32768);
    auto product = [&](int i) {
        const __m128i c = _mm_max_epi32(_mm_min_epi32(load16(coeff + i), lim), negLim);
        return _mm_mullo_epi32(c, load16(levelScale + i));
    };
    if (e >= 0) {
        const __m128i big = _mm_set1_epi32(32768), count = _mm_cvtsi32_si128(e);
#pragma GCC unroll 16
        for (int i = 0; i < kN; i += 4) {
            const __m128i p = _mm_sll_epi32(_mm_max_epi32(_mm_min_epi32(product(i), big), lo), count);
            store16(coeff + i, _mm_max_epi32(_mm_min_epi32(p, hi), lo));
        }
        return;
    }
    const __m128i count = _mm_cvtsi32_si128(-e), round = _mm_set1_epi32(1 << (-e - 1));
#pragma GCC unroll 16
    for (int i = 0; i < kN; i += 4) {
        const __m128i p = _mm_sra_epi32(_mm_add_epi32(product(i), round), count);
        store16(coeff + i, _mm_max_epi32(_mm_min_epi32(p, hi), lo));
    }
}

inline bool dequantFits(int qP, int bitDepth) { return bitDepth == 8 && qP >= 0 && qP <= 51; }

// Deeper samples and out-of-range parameters, kept out of line so that the
// common blocks pay no register saves for the call.
[[gnu::noinline, gnu::cold]] void dequant4x4Portable(int32_t *coeff, const int32_t *levelScale, int qP, bool skipDc,
                                                     int bitDepth) {
    portable().dequant4x4(coeff, levelScale, qP, skipDc, bitDepth);
}
[[gnu::noinline, gnu::cold]] void dequant8x8Portable(int32_t *coeff, const int32_t *levelScale, int qP, int bitDepth) {
    portable().dequant8x8(coeff, levelScale, qP, bitDepth);
}

void dequant4x4Sse(int32_t *coeff, const int32_t *levelScale, int qP, bool skipDc, int bitDepth) {
    if (!dequantFits(qP, bitDepth)) {
        dequant4x4Portable(coeff, levelScale, qP, skipDc, bitDepth);
        return;
    }
    const int32_t dc = coeff[0];
    dequantSse<16>(coeff, levelScale, qP, 4);
    if (skipDc) coeff[0] = dc;
}

void dequant8x8Sse(int32_t *coeff, const int32_t *levelScale, int qP, int bitDepth) {
    if (!dequantFits(qP, bitDepth)) {
        dequant8x8Portable(coeff, levelScale, qP, bitDepth);
        return;
    }
    dequantSse<64>(coeff, levelScale, qP, 6);
}

// ---- weighted prediction ---------------------------------------------------

inline bool fitsI16(int v) { return v >= -32768 && v <= 32767; }
inline int clipTo(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

// Blocks narrower than four samples, one sample at a time.
template <typename T>
void weightNarrow(T *dst, ptrdiff_t ds, const T *src, ptrdiff_t ss, int w, int h, int logWD, int wt, int offset,
                  int max) {
    const int round = logWD >= 1 ? 1 << (logWD - 1) : 0;
    for (int y = 0; y < h; ++y, dst += ds, src += ss)
        for (int x = 0; x < w; ++x) dst[x] = static_cast<T>(clipTo(((src[x] * wt + round) >> logWD) + offset, max));
}

template <typename T>
void biweightNarrow(T *dst, ptrdiff_t ds, const T *p0, const T *p1, ptrdiff_t stride, int w, int h, int logWD,
                    int w0, int w1, int offset, int max) {
    const int round = 1 << logWD;
    for (int y = 0; y < h; ++y, dst += ds, p0 += stride, p1 += stride)
        for (int x = 0; x < w; ++x)
            dst[x] = static_cast<T>(clipTo(((p0[x] * w0 + p1[x] * w1 + round) >> (logWD + 1)) + offset, max));
}

void weightSse(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int logWD, int wt,
               int offset) {
    if (w < 4) {
        weightNarrow(dst, ds, src, ss, w, h, logWD, wt, offset, 255);
        return;
    }
    // p * weight + r in signed 16-bit lanes holds for weights -128..127 and
    // r up to 64.
    if ((w != 4 && w != 8 && w != 16) || !weightInLanes(logWD, wt, offset)) {
        portable().weight(dst, ds, src, ss, w, h, logWD, wt, offset);
        return;
    }
    const __m128i vw = _mm_set1_epi16(static_cast<int16_t>(wt));
    const __m128i vr = _mm_set1_epi16(static_cast<int16_t>(logWD >= 1 ? 1 << (logWD - 1) : 0));
    const __m128i vo = _mm_set1_epi16(static_cast<int16_t>(offset));
    const __m128i sh = _mm_cvtsi32_si128(logWD);
    auto one = [&](__m128i p) {
        const __m128i v = _mm_sra_epi16(_mm_add_epi16(_mm_mullo_epi16(p, vw), vr), sh);
        return _mm_adds_epi16(v, vo);
    };
    for (int y = 0; y < h; ++y, dst += ds, src += ss) {
        if (w == 16) {
            const __m128i p = load16(src);
            const __m128i lo = one(_mm_cvtepu8_epi16(p));
            const __m128i hi = one(_mm_unpackhi_epi8(p, _mm_setzero_si128()));
            store16(dst, _mm_packus_epi16(lo, hi));
        } else {
            storeN8(dst, one(loadN(src, w)), w);
        }
    }
}

void biweightSse(uint8_t *dst, ptrdiff_t ds, const uint8_t *p0, const uint8_t *p1, ptrdiff_t stride, int w, int h,
                 int logWD, int w0, int w1, int offset) {
    if (w < 4) {
        biweightNarrow(dst, ds, p0, p1, stride, w, h, logWD, w0, w1, offset, 255);
        return;
    }
    if ((w != 4 && w != 8 && w != 16) || !biweightInLanes(logWD, w0, w1)) {
        portable().biweight(dst, ds, p0, p1, stride, w, h, logWD, w0, w1, offset);
        return;
    }
    const __m128i wp = _mm_set1_epi32(biweightPair(w0, w1));
    const __m128i vr = _mm_set1_epi32(1 << logWD);
    const __m128i vo = _mm_set1_epi32(offset);
    const __m128i sh = _mm_cvtsi32_si128(logWD + 1);
    auto eight = [&](__m128i a, __m128i b) {  // eight samples in 16-bit lanes each
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), wp);
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), wp);
        lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(lo, vr), sh), vo);
        hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(hi, vr), sh), vo);
        return _mm_packs_epi32(lo, hi);
    };
    for (int y = 0; y < h; ++y, dst += ds, p0 += stride, p1 += stride) {
        if (w == 16) {
            const __m128i a = load16(p0), b = load16(p1), z = _mm_setzero_si128();
            const __m128i lo = eight(_mm_cvtepu8_epi16(a), _mm_cvtepu8_epi16(b));
            const __m128i hi = eight(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
            store16(dst, _mm_packus_epi16(lo, hi));
        } else {
            storeN8(dst, eight(loadN(p0, w), loadN(p1, w)), w);
        }
    }
}

inline bool deepShape(int w) { return w == 4 || (w > 0 && w <= 16 && (w & 7) == 0); }

void weight16Sse(uint16_t *dst, ptrdiff_t ds, const uint16_t *src, ptrdiff_t ss, int w, int h, int logWD, int wt,
                 int offset, int max) {
    if (w < 4) {
        weightNarrow(dst, ds, src, ss, w, h, logWD, wt, offset, max);
        return;
    }
    if (!deepShape(w) || logWD < 0 || logWD > 30 || max < 0 || max > 65535) {
        portable().weight16(dst, ds, src, ss, w, h, logWD, wt, offset, max);
        return;
    }
    const __m128i vw = _mm_set1_epi32(wt);
    const __m128i vr = _mm_set1_epi32(logWD >= 1 ? 1 << (logWD - 1) : 0);
    const __m128i vo = _mm_set1_epi32(offset);
    const __m128i sh = _mm_cvtsi32_si128(logWD);
    const __m128i vm = _mm_set1_epi16(static_cast<int16_t>(max));
    auto four = [&](__m128i p32) {
        return _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_mullo_epi32(p32, vw), vr), sh), vo);
    };
    for (int y = 0; y < h; ++y, dst += ds, src += ss) {
        if (w == 4) {
            const __m128i v = four(_mm_cvtepu16_epi32(load8(src)));
            store8(dst, _mm_min_epu16(_mm_packus_epi32(v, v), vm));
            continue;
        }
        for (int x = 0; x < w; x += 8) {
            const __m128i p = load16(src + x);
            const __m128i lo = four(_mm_cvtepu16_epi32(p));
            const __m128i hi = four(_mm_unpackhi_epi16(p, _mm_setzero_si128()));
            store16(dst + x, _mm_min_epu16(_mm_packus_epi32(lo, hi), vm));
        }
    }
}

void biweight16Sse(uint16_t *dst, ptrdiff_t ds, const uint16_t *p0, const uint16_t *p1, ptrdiff_t stride, int w,
                   int h, int logWD, int w0, int w1, int offset, int max) {
    if (w < 4) {
        biweightNarrow(dst, ds, p0, p1, stride, w, h, logWD, w0, w1, offset, max);
        return;
    }
    // Sample pairs go through signed 16-bit products: 15 bits at most.
    if (!deepShape(w) || logWD < 0 || logWD > 29 || !fitsI16(w0) || !fitsI16(w1) || max < 0 || max > 32767) {
        portable().biweight16(dst, ds, p0, p1, stride, w, h, logWD, w0, w1, offset, max);
        return;
    }
    const __m128i wp = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w0) & 0xFFFFu) |
                                                           (static_cast<uint32_t>(w1) << 16)));
    const __m128i vr = _mm_set1_epi32(1 << logWD);
    const __m128i vo = _mm_set1_epi32(offset);
    const __m128i sh = _mm_cvtsi32_si128(logWD + 1);
    const __m128i vm = _mm_set1_epi16(static_cast<int16_t>(max));
    auto four = [&](__m128i pairs) {
        return _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, wp), vr), sh), vo);
    };
    for (int y = 0; y < h; ++y, dst += ds, p0 += stride, p1 += stride) {
        if (w == 4) {
            const __m128i v = four(_mm_unpacklo_epi16(load8(p0), load8(p1)));
            store8(dst, _mm_min_epu16(_mm_packus_epi32(v, v), vm));
            continue;
        }
        for (int x = 0; x < w; x += 8) {
            const __m128i a = load16(p0 + x), b = load16(p1 + x);
            const __m128i lo = four(_mm_unpacklo_epi16(a, b)), hi = four(_mm_unpackhi_epi16(a, b));
            store16(dst + x, _mm_min_epu16(_mm_packus_epi32(lo, hi), vm));
        }
    }
}

// ---- deblocking ------------------------------------------------------------

// Eight lines held one sample position per vector (p3, p2, p1, p0, q0, q1,
// q2, q3), one line per signed 16-bit lane. The strong filter's sums of eight
// samples stay below 2^16, which holds for samples of up to 12 bits (the
// deeper ones the deblocking filter does line by line). A lane takes part
// when its tc0 is not negative and it passes the alpha and beta tests.
// Eight 16-bit lanes.
struct Sse16 {
    using V = __m128i;
    static V add(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V shl(V a, int n) { return _mm_slli_epi16(a, n); }
    static V shr(V a, int n) { return _mm_srli_epi16(a, n); }
    static V sar(V a, int n) { return _mm_srai_epi16(a, n); }
    static V min(V a, V b) { return _mm_min_epi16(a, b); }
    static V max(V a, V b) { return _mm_max_epi16(a, b); }
    static V absDiff(V a, V b) { return _mm_abs_epi16(_mm_sub_epi16(a, b)); }
    static V less(V a, V b) { return _mm_cmplt_epi16(a, b); }
    static V band(V a, V b) { return _mm_and_si128(a, b); }
    static V blend(V a, V b, V mask) { return _mm_blendv_epi8(a, b, mask); }
    static V avg(V a, V b) { return _mm_avg_epu16(a, b); }
    static V splat(int x) { return _mm_set1_epi16(static_cast<int16_t>(x)); }
    static V zero() { return _mm_setzero_si128(); }
};

// filterLanes16 on the lanes where `mask` is -1, which the caller has found
// to take part.
void filterMasked16(__m128i v[8], __m128i mask, __m128i tc0, int alpha, int beta, int kind, __m128i maxv) {
    filterMaskedT<Sse16>(v, mask, tc0, Sse16::splat(beta), [&] { return Sse16::splat((alpha >> 2) + 2); }, kind, maxv);
}

void filterLanes16(__m128i v[8], __m128i tc0, int alpha, int beta, int kind, __m128i maxv) {
    const __m128i p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5];
    const __m128i va = _mm_set1_epi16(static_cast<int16_t>(alpha)), vb = _mm_set1_epi16(static_cast<int16_t>(beta));
    auto absd = [](__m128i a, __m128i b) { return _mm_abs_epi16(_mm_sub_epi16(a, b)); };
    __m128i mask = _mm_and_si128(_mm_cmplt_epi16(absd(p0, q0), va), _mm_cmplt_epi16(absd(p1, p0), vb));
    mask = _mm_and_si128(mask, _mm_cmplt_epi16(absd(q1, q0), vb));
    mask = _mm_and_si128(mask, _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
    if (_mm_movemask_epi8(mask) == 0) return;
    filterMasked16(v, mask, tc0, alpha, beta, kind, maxv);
}

// tc0 of lines base .. base+7 as 16-bit lanes, lines at or beyond n negative.
inline __m128i tcLanes(__m128i tc, int base, int n) {
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i live = _mm_cmplt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(n - base)));
    return _mm_blendv_epi8(_mm_set1_epi16(-1), tc, live);
}

// Sixteen lines held one sample position per byte vector; every filter of
// 8-bit samples works in their byte lanes.
struct SseLanes {
    static void turn16x16(__m128i r[16]) { transpose16x16(r); }
    template <bool Same = false>
    static void filter(__m128i v[8], __m128i tc0, __m128i take, const Thresholds &t, int kind) {
        filterBytes<Same>(v, tc0, take, t, kind);
    }
};

void deblockEdgeSse(uint8_t *q, ptrdiff_t across, ptrdiff_t along, int n, int alpha, int beta, const int8_t *tc0,
                    int kind) {
    if (n > 16) n = 16;
    if (n <= 0) return;
    if (alpha > 32767 || beta > 32767) {  // thresholds ride in 16-bit lanes
        portable().deblockEdge(q, across, along, n, alpha, beta, tc0, kind);
        return;
    }
    Thresholds t{{alpha, alpha}, {beta, beta}, _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    setByteThresholds(t);
    if (across == 1) {
        // Up to sixteen lines of p3..q3 (absent lines as zeros), turned so
        // that each vector holds one sample position of every line.
        __m128i l[16];
        for (int i = 0; i < 16; ++i) l[i] = i < n ? load8(q + i * along - 4) : _mm_setzero_si128();
        __m128i v[8];
        transpose16x8(l, v);
        const __m128i take = linesToFilter(v, tc0, n, t);
        if (_mm_movemask_epi8(take) == 0) return;
        SseLanes::filter(v, load16(tc0), take, t, kind);
        transpose8x16(v, l);
        for (int i = 0; i < n; ++i) {
            const int64_t line = (i & 1) ? _mm_extract_epi64(l[i >> 1], 1) : _mm_cvtsi128_si64(l[i >> 1]);
            uint8_t bytes[8];
            std::memcpy(bytes, &line, 8);
            std::memcpy(q + i * along - 3, bytes + 1, 6);
        }
        return;
    }
    if (along != 1 || (n != 4 && n != 8 && n != 16)) {
        portable().deblockEdge(q, across, along, n, alpha, beta, tc0, kind);
        return;
    }
    __m128i v[8];
    const uint8_t *row = q - 4 * across;
    for (int k = 0; k < 8; ++k, row += across)
        v[k] = n == 16 ? load16(row) : (n == 8 ? load8(row) : load4(row));
    const __m128i take = linesToFilter(v, tc0, n, t);
    if (_mm_movemask_epi8(take) == 0) return;
    SseLanes::filter(v, load16(tc0), take, t, kind);
    uint8_t *out = q - 3 * across;
    for (int k = 1; k < 7; ++k, out += across) {
        if (n == 16) store16(out, v[k]);
        else if (n == 8) store8(out, v[k]);
        else store4(out, v[k]);
    }
}

void deblockLumaMbSse(uint8_t *q, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mb) {
    deblockLumaMbT<SseLanes>(q, stride, mb);
}
void deblockChromaMbSse(uint8_t *cb, uint8_t *cr, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mbCb,
                        const KavCMedia_H264DeblockMb_t *mbCr) {
    deblockChromaMbT<SseLanes>(cb, cr, stride, mbCb, mbCr);
}

void deblockEdge16Sse(uint16_t *q, ptrdiff_t across, ptrdiff_t along, int n, int alpha, int beta,
                      const int16_t *tc0, int kind, int maxSample) {
    if (n > 16) n = 16;
    if (n <= 0) return;
    if (maxSample < 0 || maxSample > 4095 || alpha > 32767 || beta > 32767 ||
        (across != 1 && (along != 1 || (n != 4 && n != 8 && n != 16)))) {
        portable().deblockEdge16(q, across, along, n, alpha, beta, tc0, kind, maxSample);
        return;
    }
    const __m128i maxv = _mm_set1_epi16(static_cast<int16_t>(maxSample));
    for (int base = 0; base < n; base += 8) {
        const int count = n - base < 8 ? n - base : 8;
        const __m128i tc = tcLanes(count == 4 && across != 1 ? load8(tc0 + base) : load16(tc0 + base), base, n);
        __m128i r[8];
        if (across == 1) {
            for (int i = 0; i < 8; ++i) r[i] = i < count ? load16(q + (base + i) * along - 4) : _mm_setzero_si128();
            KavCTranspose8x8_epi16(r);
            filterLanes16(r, tc, alpha, beta, kind, maxv);
            KavCTranspose8x8_epi16(r);
            for (int i = 0; i < count; ++i) {
                uint16_t line[8];
                store16(line, r[i]);
                std::memcpy(q + (base + i) * along - 3, line + 1, 6 * sizeof(uint16_t));
            }
        } else {
            const uint16_t *row = q + base - 4 * across;
            for (int k = 0; k < 8; ++k, row += across) r[k] = count == 8 ? load16(row) : load8(row);
            filterLanes16(r, tc, alpha, beta, kind, maxv);
            uint16_t *out = q + base - 3 * across;
            for (int k = 1; k < 7; ++k, out += across) {
                if (count == 8) store16(out, r[k]);
                else store8(out, r[k]);
            }
        }
    }
}

// ---- inverse transforms and add ---------------------------------------------

inline void transpose4x4d(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
    const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t2);
    b = _mm_unpackhi_epi64(t0, t2);
    c = _mm_unpacklo_epi64(t1, t3);
    d = _mm_unpackhi_epi64(t1, t3);
}

// The four-point transform of four lanes at once; c[k] holds input k.
inline void idct4Rows(__m128i c[4]) {
    const __m128i e0 = _mm_add_epi32(c[0], c[2]), e1 = _mm_sub_epi32(c[0], c[2]);
    const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(c[1], 1), c[3]), e3 = _mm_add_epi32(c[1], _mm_srai_epi32(c[3], 1));
    c[0] = _mm_add_epi32(e0, e3);
    c[1] = _mm_add_epi32(e1, e2);
    c[2] = _mm_sub_epi32(e1, e2);
    c[3] = _mm_sub_epi32(e0, e3);
}

// 32-bit lanes of 128-bit vectors, for idct8Across.
struct Sse32 {
    using V = __m128i;
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V sar(V a, int n) { return _mm_srai_epi32(a, n); }
};

// The eight-point transform of four lanes at once; d[k] holds input k.
void idct8Rows(__m128i d[8]) { idct8Across<Sse32>(d); }

inline __m128i round6(__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(32)), 6); }

// Four residuals added to four samples, clipped.
inline void addClip8(uint8_t *p, __m128i r) {
    const __m128i v = _mm_add_epi32(_mm_cvtepu8_epi32(load4(p)), r);
    const __m128i w = _mm_packs_epi32(v, v);
    store4(p, _mm_packus_epi16(w, w));
}
inline void addClip16(uint16_t *p, __m128i r, __m128i maxv) {
    const __m128i v = _mm_add_epi32(_mm_cvtepu16_epi32(load8(p)), r);
    store8(p, _mm_min_epu16(_mm_packus_epi32(v, v), maxv));
}

// Rows of the residual of a 4x4 block, row i in r[i].
inline void idct4Block(const int32_t *coeff, __m128i r[4]) {
    for (int i = 0; i < 4; ++i) r[i] = load16(coeff + 4 * i);
    transpose4x4d(r[0], r[1], r[2], r[3]);
    idct4Rows(r);
    transpose4x4d(r[0], r[1], r[2], r[3]);
    idct4Rows(r);
    for (int i = 0; i < 4; ++i) r[i] = round6(r[i]);
}

// Rows of the residual of an 8x8 block, row i in r[i][0] (columns 0..3) and
// r[i][1] (columns 4..7).
void idct8Block(const int32_t *coeff, __m128i r[8][2]) {
    // c[h][k]: input k of rows 4h .. 4h+3.
    __m128i c[2][8];
    for (int g = 0; g < 2; ++g)
        for (int half = 0; half < 2; ++half) {
            __m128i a = load16(coeff + 8 * (4 * g) + 4 * half), b = load16(coeff + 8 * (4 * g + 1) + 4 * half);
            __m128i cc = load16(coeff + 8 * (4 * g + 2) + 4 * half), d = load16(coeff + 8 * (4 * g + 3) + 4 * half);
            transpose4x4d(a, b, cc, d);
            c[g][4 * half] = a;
            c[g][4 * half + 1] = b;
            c[g][4 * half + 2] = cc;
            c[g][4 * half + 3] = d;
        }
    idct8Rows(c[0]);
    idct8Rows(c[1]);
    // Back to rows: col[h][i] holds row i, columns 4h .. 4h+3.
    __m128i col[2][8];
    for (int g = 0; g < 2; ++g)
        for (int half = 0; half < 2; ++half) {
            __m128i a = c[g][4 * half], b = c[g][4 * half + 1], cc = c[g][4 * half + 2], d = c[g][4 * half + 3];
            transpose4x4d(a, b, cc, d);
            col[half][4 * g] = a;
            col[half][4 * g + 1] = b;
            col[half][4 * g + 2] = cc;
            col[half][4 * g + 3] = d;
        }
    idct8Rows(col[0]);
    idct8Rows(col[1]);
    for (int i = 0; i < 8; ++i) {
        r[i][0] = round6(col[0][i]);
        r[i][1] = round6(col[1][i]);
    }
}

void idctAdd4Sse(uint8_t *dst, ptrdiff_t stride, const int32_t *coeff) {
    __m128i r[4];
    idct4Block(coeff, r);
    for (int i = 0; i < 4; ++i) addClip8(dst + i * stride, r[i]);
}

void idctAdd8Sse(uint8_t *dst, ptrdiff_t stride, const int32_t *coeff) {
    __m128i r[8][2];
    idct8Block(coeff, r);
    for (int i = 0; i < 8; ++i) {
        addClip8(dst + i * stride, r[i][0]);
        addClip8(dst + i * stride + 4, r[i][1]);
    }
}

void idctAdd4_16Sse(uint16_t *dst, ptrdiff_t stride, const int32_t *coeff, int max) {
    if (max < 0 || max > 65535) {
        portable().idctAdd4_16(dst, stride, coeff, max);
        return;
    }
    const __m128i maxv = _mm_set1_epi16(static_cast<int16_t>(max));
    __m128i r[4];
    idct4Block(coeff, r);
    for (int i = 0; i < 4; ++i) addClip16(dst + i * stride, r[i], maxv);
}

void idctAdd8_16Sse(uint16_t *dst, ptrdiff_t stride, const int32_t *coeff, int max) {
    if (max < 0 || max > 65535) {
        portable().idctAdd8_16(dst, stride, coeff, max);
        return;
    }
    const __m128i maxv = _mm_set1_epi16(static_cast<int16_t>(max));
    __m128i r[8][2];
    idct8Block(coeff, r);
    for (int i = 0; i < 8; ++i) {
        addClip16(dst + i * stride, r[i][0], maxv);
        addClip16(dst + i * stride + 4, r[i][1], maxv);
    }
}

// ---- predictions averaged into the block -------------------------------------

void lumaQpelAvgSse(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int xf, int yf) {
    averagedInTiles(
        dst, ds, w, h,
        [&](uint8_t *tile, int x, int y, int tw, int th) {
            lumaQpelSse(tile, 16, src + static_cast<ptrdiff_t>(y) * ss + x, ss, tw, th, xf, yf);
        },
        avgSse);
}
void chromaEpelPairAvgSse(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb, const uint8_t *srcCr,
                          ptrdiff_t ss, int w, int h, int xf, int yf) {
    pairAveragedInTiles(
        cb, cr, ds, srcCb, srcCr, ss, w, h,
        [&](uint8_t *tile, const uint8_t *s, int tw, int th) { chromaEpelSse(tile, 16, s, ss, tw, th, xf, yf); },
        avgSse);
}

}  // namespace

void KavCMedia_H264Dsp_initSse41(KavCMedia_H264Dsp_t *dsp) {
    if (dsp == nullptr) return;
    *dsp = KavCMedia_H264Dsp_t{
        lumaQpelSse,   chromaEpelSse,   avgSse,   weightSse,   biweightSse,   deblockEdgeSse,
        idctAdd4Sse,   idctAdd8Sse,     lumaQpel16Sse, chromaEpel16Sse, avg16Sse, weight16Sse,
        biweight16Sse, deblockEdge16Sse, idctAdd4_16Sse, idctAdd8_16Sse, deblockLumaMbSse,
        deblockChromaMbSse, chromaEpelPairSse, dequant4x4Sse, dequant8x8Sse, lumaQpelAvgSse, chromaEpelPairAvgSse,
    };
}
