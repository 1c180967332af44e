// kavCMedia/h264/KavCMediaH264DspAvx2.cpp
// The deblocking block kernels with their lane filter in 256-bit vectors: an
// edge's sixteen lines, widened to 16-bit lanes, fill one register where the
// SSE4.1 filter works on two halves (Cb and Cr side by side for chroma).
// The arithmetic is the SSE4.1 filter's lane for lane, so the bytes are the
// portable kernel's. Luma interpolation of 8-bit blocks sixteen wide (most
// of the motion in a high-definition picture) fills a register with two rows
// or sixteen 16-bit lanes, chroma interpolation of blocks eight wide a row of
// each plane, averages of packed predictions two rows; the 8x8 inverse
// transform holds a row per register, the 4x4 one two, and a block of a lone
// DC level adds one value; every other slot and shape is the SSE4.1 kernel.
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264DspDeblock_internal.h"
#include "kavCMedia/h264/KavCMediaH264DspIdct_internal.h"

#include <cstring>
#include <immintrin.h>

namespace {

// lo in lanes 0..7, hi in lanes 8..15.
inline __m256i halves(int lo, int hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(static_cast<int16_t>(lo))),
                                   _mm_set1_epi16(static_cast<int16_t>(hi)), 1);
}

// Sixteen 16-bit lanes.
struct Avx2x16 {
    using V = __m256i;
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V shl(V a, int n) { return _mm256_slli_epi16(a, n); }
    static V shr(V a, int n) { return _mm256_srli_epi16(a, n); }
    static V sar(V a, int n) { return _mm256_srai_epi16(a, n); }
    static V min(V a, V b) { return _mm256_min_epi16(a, b); }
    static V max(V a, V b) { return _mm256_max_epi16(a, b); }
    static V absDiff(V a, V b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
    static V less(V a, V b) { return _mm256_cmpgt_epi16(b, a); }
    static V band(V a, V b) { return _mm256_and_si256(a, b); }
    static V blend(V a, V b, V mask) { return _mm256_blendv_epi8(a, b, mask); }
    static V avg(V a, V b) { return _mm256_avg_epu16(a, b); }
    static V splat(int x) { return _mm256_set1_epi16(static_cast<int16_t>(x)); }
    static V zero() { return _mm256_setzero_si256(); }
};

// Sixteen lines, one per 16-bit lane, lanes 0..7 with thresholds [0] and
// 8..15 with [1]; the lanes where `mask` is -1 take part. Inline and of one
// kind each: a call per edge pass that tests the kind inside costs more than
// the chroma filter's arithmetic. Same: one threshold pair for all lanes.
template <int Kind, bool Same>
__attribute__((always_inline)) inline void filterLanes256(__m256i v[8], __m256i mask, __m256i tc0,
                                                          const Thresholds &t) {
    const __m256i vb = Same ? Avx2x16::splat(t.beta[0]) : halves(t.beta[0], t.beta[1]);
    filterMaskedT<Avx2x16>(
        v, mask, tc0, vb,
        [&] {
            return Same ? Avx2x16::splat((t.alpha[0] >> 2) + 2) : halves((t.alpha[0] >> 2) + 2, (t.alpha[1] >> 2) + 2);
        },
        Kind, Avx2x16::splat(255));
}

struct Avx2Lanes {
    // A chroma edge reads p1..q1 and writes p0 and q0 alone: only those are
    // widened and narrowed again.
    template <int Kind, bool Same>
    __attribute__((always_inline)) static void filterKind(__m128i v[8], const int8_t *tc0, __m128i take,
                                                          const Thresholds &t) {
        constexpr bool chroma = (Kind & KAV_H264_DEBLOCK_CHROMA) != 0;
        constexpr int first = chroma ? 2 : 0, last = chroma ? 5 : 7;
        __m256i w[8];
#pragma GCC unroll 8
        for (int k = first; k <= last; ++k) w[k] = _mm256_cvtepu8_epi16(v[k]);
        if (chroma) w[0] = w[1] = w[6] = w[7] = w[2];  // never read by the chroma filter
        filterLanes256<Kind, Same>(w, _mm256_cvtepi8_epi16(take), _mm256_cvtepi8_epi16(load16(tc0)), t);
#pragma GCC unroll 8
        for (int k = first + 1; k < last; ++k)
            v[k] = _mm_packus_epi16(_mm256_castsi256_si128(w[k]), _mm256_extracti128_si256(w[k], 1));
    }
    // transpose16x16 with rows k and k + 8 side by side in a 256-bit
    // register: half the unpacks, and eight registers live instead of sixteen
    // (the 128-bit turn spills). After the three unpack steps a register
    // holds columns 2m and 2m + 1 of rows 0..7 (low half) and 8..15 (high
    // half); a swap of its middle quadwords makes each half one column.
    __attribute__((always_inline)) static void turn16x16(__m128i r[16]) {
        __m256i y[8], t[8], u[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) y[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(r[k]), r[k + 8], 1);
#pragma GCC unroll 8
        for (int k = 0; k < 4; ++k) {
            t[k] = _mm256_unpacklo_epi8(y[2 * k], y[2 * k + 1]);      // columns 0..7 of rows 2k, 2k + 1
            t[k + 4] = _mm256_unpackhi_epi8(y[2 * k], y[2 * k + 1]);  // columns 8..15
        }
#pragma GCC unroll 8
        for (int h = 0; h < 2; ++h) {  // u[4h + ..]: columns 8h + 0..3 / 4..7 of rows 0..3 and 4..7
            u[4 * h] = _mm256_unpacklo_epi16(t[4 * h], t[4 * h + 1]);
            u[4 * h + 1] = _mm256_unpackhi_epi16(t[4 * h], t[4 * h + 1]);
            u[4 * h + 2] = _mm256_unpacklo_epi16(t[4 * h + 2], t[4 * h + 3]);
            u[4 * h + 3] = _mm256_unpackhi_epi16(t[4 * h + 2], t[4 * h + 3]);
        }
#pragma GCC unroll 8
        for (int h = 0; h < 2; ++h)
#pragma GCC unroll 8
            for (int j = 0; j < 2; ++j) {
                const __m256i lo = _mm256_unpacklo_epi32(u[4 * h + j], u[4 * h + 2 + j]);
                const __m256i hi = _mm256_unpackhi_epi32(u[4 * h + j], u[4 * h + 2 + j]);
                const int c = 8 * h + 4 * j;  // lo: columns c, c + 1; hi: c + 2, c + 3
                const __m256i a = _mm256_permute4x64_epi64(lo, 0xD8), b = _mm256_permute4x64_epi64(hi, 0xD8);
                r[c] = _mm256_castsi256_si128(a);
                r[c + 1] = _mm256_extracti128_si256(a, 1);
                r[c + 2] = _mm256_castsi256_si128(b);
                r[c + 3] = _mm256_extracti128_si256(b, 1);
            }
    }
    template <bool Same>
    __attribute__((always_inline)) static void filter(__m128i v[8], const int8_t *tc0, __m128i take,
                                                      const Thresholds &t, int kind) {
        switch (kind) {
        case 0: filterKind<0, Same>(v, tc0, take, t); break;
        case 1: filterKind<1, Same>(v, tc0, take, t); break;
        case 2: filterKind<2, Same>(v, tc0, take, t); break;
        default: filterKind<3, Same>(v, tc0, take, t); break;
        }
    }
};

void deblockLumaMbAvx2(uint8_t *q, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mb) {
    deblockLumaMbT<Avx2Lanes>(q, stride, mb);
}
void deblockChromaMbAvx2(uint8_t *cb, uint8_t *cr, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mbCb,
                         const KavCMedia_H264DeblockMb_t *mbCr) {
    deblockChromaMbT<Avx2Lanes>(cb, cr, stride, mbCb, mbCr);
}

// ---- luma interpolation of 8-bit blocks sixteen wide, even heights ----------

const KavCMedia_H264Dsp_t &sse41() {
    static const KavCMedia_H264Dsp_t table = [] {
        KavCMedia_H264Dsp_t t;
        KavCMedia_H264Dsp_initSse41(&t);
        return t;
    }();
    return table;
}

inline __m256i load32(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
inline int loadInt(const uint8_t *p) {
    int v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeInt(uint8_t *p, int v) { std::memcpy(p, &v, sizeof v); }
inline void store32(void *p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }

// Sixteen bytes of the row at p in the low half, of the row at p + next in
// the high half.
inline __m256i rowPair(const uint8_t *p, ptrdiff_t next) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + next), 1);
}

// The unrounded six-tap sums along rows p and p + next as byte pairs against
// weight pairs, (E, F) by (1, -5), (G, H) by (20, 20), (I, J) by (-5, 1): no
// pair sum leaves 16 bits. lo holds columns 0..7 of both rows, hi 8..15.
inline void rowSums2(const uint8_t *p, ptrdiff_t next, __m256i &lo, __m256i &hi) {
    const __m256i c01 = _mm256_set1_epi16(static_cast<int16_t>(0xFB01u));
    const __m256i c23 = _mm256_set1_epi16(0x1414);
    const __m256i c45 = _mm256_set1_epi16(0x01FB);
    const __m256i e = rowPair(p - 2, next), f = rowPair(p - 1, next), g = rowPair(p, next);
    const __m256i hh = rowPair(p + 1, next), i = rowPair(p + 2, next), j = rowPair(p + 3, next);
    lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(e, f), c01),
                                           _mm256_maddubs_epi16(_mm256_unpacklo_epi8(g, hh), c23)),
                          _mm256_maddubs_epi16(_mm256_unpacklo_epi8(i, j), c45));
    hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(e, f), c01),
                                           _mm256_maddubs_epi16(_mm256_unpackhi_epi8(g, hh), c23)),
                          _mm256_maddubs_epi16(_mm256_unpackhi_epi8(i, j), c45));
}

inline __m256i round5(__m256i v) { return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(16)), 5); }

// Two rows out a step down a window of six rows (row(k) is window row k, the
// output row k - 2) kept in registers; tap gives sixteen 16-bit results.
template <class Row, class Tap>
inline void downColumns(uint8_t *out, int h, Row row, Tap tap) {
    __m256i r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3), r4 = row(4);
    for (int y = 0; y < h; y += 2) {
        const __m256i r5 = row(y + 5), r6 = row(y + 6);
        const __m256i a = tap(r0, r1, r2, r3, r4, r5), b = tap(r1, r2, r3, r4, r5, r6);
        store32(out + 16 * y, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
        r0 = r2;
        r1 = r3;
        r2 = r4;
        r3 = r5;
        r4 = r6;
    }
}

// Scratch rows are 16 bytes apart, so a row pair is one 32-byte store.
void halfH16w(uint8_t *out, const uint8_t *src, ptrdiff_t stride, int h) {
    for (int y = 0; y < h; y += 2) {
        __m256i lo, hi;
        rowSums2(src + y * stride, stride, lo, hi);
        store32(out + 16 * y, _mm256_packus_epi16(round5(lo), round5(hi)));
    }
}

// Sixteen 16-bit lanes a row: 5 * (4 * (G + H) - (F + I)) + E + J fits a
// signed lane for bytes.
void halfV16w(uint8_t *out, const uint8_t *src, ptrdiff_t stride, int h) {
    auto row = [&](int k) { return _mm256_cvtepu8_epi16(load16(src + (k - 2) * stride)); };
    auto tap = [](__m256i e, __m256i f, __m256i g, __m256i hh, __m256i i, __m256i j) {
        const __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(g, hh), 2), _mm256_add_epi16(f, i));
        return round5(_mm256_add_epi16(_mm256_mullo_epi16(t, _mm256_set1_epi16(5)), _mm256_add_epi16(e, j)));
    };
    downColumns(out, h, row, tap);
}

// Centre samples: the unrounded row sums of rows -2 .. h+2, then the column
// taps as 32-bit products of lane pairs, (sum + 512) >> 10. With outH, the
// horizontal half samples of rows down .. down + h - 1 (down 0 or 1) too:
// they are those row sums rounded, which halfH16w would compute again.
void halfHV16w(uint8_t *out, const uint8_t *src, ptrdiff_t stride, int h, uint8_t *outH = nullptr, int down = 0) {
    alignas(32) int16_t sums[21][16];
    int y = 0;
    for (; y + 1 < h + 5; y += 2) {
        __m256i lo, hi;
        rowSums2(src + (y - 2) * stride, stride, lo, hi);
        store32(sums[y], _mm256_permute2x128_si256(lo, hi, 0x20));
        store32(sums[y + 1], _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    for (; y < h + 5; ++y) {  // the odd row left: the same row twice, nothing read past it
        __m256i lo, hi;
        rowSums2(src + (y - 2) * stride, 0, lo, hi);
        store32(sums[y], _mm256_permute2x128_si256(lo, hi, 0x20));
    }
    if (outH != nullptr) {
        for (int r = 0; r < h; r += 2) {
            const __m256i a = round5(load32(sums[r + 2 + down])), b = round5(load32(sums[r + 3 + down]));
            store32(outH + 16 * r, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
        }
    }
    const __m256i c01 = _mm256_set1_epi32(static_cast<int32_t>(0xFFFB0001u));  // (1, -5)
    const __m256i c23 = _mm256_set1_epi32(0x00140014);                          // (20, 20)
    const __m256i c45 = _mm256_set1_epi32(0x0001FFFB);                          // (-5, 1)
    const __m256i r512 = _mm256_set1_epi32(512);
    // Per 128-bit half, unpacklo takes columns 0..3 / 8..11 and unpackhi
    // 4..7 / 12..15, so packing lo with hi puts the columns back in order.
    auto tap = [&](__m256i e, __m256i f, __m256i g, __m256i hh, __m256i i, __m256i j) {
        __m256i lo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(e, f), c01),
                                                       _mm256_madd_epi16(_mm256_unpacklo_epi16(g, hh), c23)),
                                      _mm256_madd_epi16(_mm256_unpacklo_epi16(i, j), c45));
        __m256i hi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(e, f), c01),
                                                       _mm256_madd_epi16(_mm256_unpackhi_epi16(g, hh), c23)),
                                      _mm256_madd_epi16(_mm256_unpackhi_epi16(i, j), c45));
        lo = _mm256_srai_epi32(_mm256_add_epi32(lo, r512), 10);
        hi = _mm256_srai_epi32(_mm256_add_epi32(hi, r512), 10);
        return _mm256_packus_epi32(lo, hi);
    };
    downColumns(out, h, [&](int k) { return load32(sums[k]); }, tap);
}

void avg16w(uint8_t *dst, ptrdiff_t ds, const uint8_t *a, ptrdiff_t as, const uint8_t *b, int h) {
    for (int y = 0; y < h; ++y, dst += ds, a += as) store16(dst, _mm_avg_epu8(load16(a), load16(b + 16 * y)));
}
void copy16w(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int h) {
    for (int y = 0; y < h; ++y, dst += ds, src += ss) store16(dst, load16(src));
}

void lumaQpelAvx2(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int xf, int yf) {
    if (w != 16 || h < 2 || h > 16 || (h & 1) != 0) {
        sse41().lumaQpel(dst, ds, src, ss, w, h, xf, yf);
        return;
    }
    alignas(32) uint8_t a[256], b[256];
    switch (xf + 4 * yf) {
    case 0: copy16w(dst, ds, src, ss, h); break;
    case 1: halfH16w(a, src, ss, h); avg16w(dst, ds, src, ss, a, h); break;
    case 2: halfH16w(a, src, ss, h); copy16w(dst, ds, a, 16, h); break;
    case 3: halfH16w(a, src, ss, h); avg16w(dst, ds, src + 1, ss, a, h); break;
    case 4: halfV16w(a, src, ss, h); avg16w(dst, ds, src, ss, a, h); break;
    case 8: halfV16w(a, src, ss, h); copy16w(dst, ds, a, 16, h); break;
    case 12: halfV16w(a, src, ss, h); avg16w(dst, ds, src + ss, ss, a, h); break;
    case 10: halfHV16w(a, src, ss, h); copy16w(dst, ds, a, 16, h); break;
    case 6:
    case 14:
        halfHV16w(a, src, ss, h, b, yf == 3 ? 1 : 0);
        avg16w(dst, ds, a, 16, b, h);
        break;
    case 9:
    case 11:
        halfHV16w(a, src, ss, h);
        halfV16w(b, src + (xf == 3 ? 1 : 0), ss, h);
        avg16w(dst, ds, a, 16, b, h);
        break;
    default:
        halfH16w(a, src + (yf == 3 ? ss : 0), ss, h);
        halfV16w(b, src + (xf == 3 ? 1 : 0), ss, h);
        avg16w(dst, ds, a, 16, b, h);
        break;
    }
}

// ---- averages of two 8-bit predictions ------------------------------------

// Predictions in scratch blocks whose rows follow each other (16 apart for
// luma sixteen wide, 8 for chroma eight wide) go two rows to a register.
void avgAvx2(uint8_t *dst, ptrdiff_t ds, const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs, int w,
             int h) {
    if ((h & 1) != 0 || as != w || bs != w || (w != 16 && w != 8)) {
        sse41().avg(dst, ds, a, as, b, bs, w, h);
        return;
    }
    if (w == 16) {
        for (int y = 0; y < h; y += 2) {
            const __m256i v = _mm256_avg_epu8(load32(a + 16 * y), load32(b + 16 * y));
            store16(dst + y * ds, _mm256_castsi256_si128(v));
            store16(dst + (y + 1) * ds, _mm256_extracti128_si256(v, 1));
        }
        return;
    }
    for (int y = 0; y < h; y += 2) {
        const __m128i v = _mm_avg_epu8(load16(a + 8 * y), load16(b + 8 * y));
        store8(dst + y * ds, v);
        store8(dst + (y + 1) * ds, _mm_unpackhi_epi64(v, v));
    }
}

// ---- chroma interpolation of both 8-bit planes, blocks eight wide ----------

// A row's eight (A, B) byte pairs of Cb in the low half, of Cr in the high
// half, against one weight pair per half.
void chromaEpelPairAvx2(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb, const uint8_t *srcCr,
                        ptrdiff_t ss, int w, int h, int xf, int yf) {
    if (w == 8 && (xf | yf) == 0) {
        // A whole-sample vector, the most common of all (still and skipped
        // areas): copies, here rather than behind a second table call.
        for (int y = 0; y < h; ++y, cb += ds, cr += ds, srcCb += ss, srcCr += ss) {
            store8(cb, load8(srcCb));
            store8(cr, load8(srcCr));
        }
        return;
    }
    if (w != 8 || xf < 0 || xf > 7 || yf < 0 || yf > 7) {
        sse41().chromaEpelPair(cb, cr, ds, srcCb, srcCr, ss, w, h, xf, yf);
        return;
    }
    const int wA = (8 - xf) * (8 - yf), wB = xf * (8 - yf), wC = (8 - xf) * yf, wD = xf * yf;
    const __m256i r32 = _mm256_set1_epi16(32);
    // Nothing is read across a direction whose fraction is 0: a row's pairs
    // are (A, B), or (A, C) down a column when the horizontal fraction is 0.
    const ptrdiff_t next = xf != 0 ? 1 : ss;
    auto pairs = [&](int y) {
        const uint8_t *b = srcCb + y * ss, *r = srcCr + y * ss;
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(load8(b), load8(b + next))),
                                       _mm_unpacklo_epi8(load8(r), load8(r + next)), 1);
    };
    auto put = [&](__m256i v) {
        v = _mm256_srli_epi16(_mm256_add_epi16(v, r32), 6);
        v = _mm256_packus_epi16(v, v);
        store8(cb, _mm256_castsi256_si128(v));
        store8(cr, _mm256_extracti128_si256(v, 1));
    };
    if (yf == 0 || xf == 0) {
        const __m256i wPair = _mm256_set1_epi16(static_cast<int16_t>(wA | ((yf == 0 ? wB : wC) << 8)));
        for (int y = 0; y < h; ++y, cb += ds, cr += ds) put(_mm256_maddubs_epi16(pairs(y), wPair));
        return;
    }
    const __m256i w01 = _mm256_set1_epi16(static_cast<int16_t>(wA | (wB << 8)));
    const __m256i w23 = _mm256_set1_epi16(static_cast<int16_t>(wC | (wD << 8)));
    __m256i r0 = pairs(0);
    for (int y = 0; y < h; ++y, cb += ds, cr += ds) {
        const __m256i r1 = pairs(y + 1);
        put(_mm256_add_epi16(_mm256_maddubs_epi16(r0, w01), _mm256_maddubs_epi16(r1, w23)));
        r0 = r1;
    }
}

// ---- inverse transforms and add, 8-bit ------------------------------------

// Residual rows against prediction rows in 16-bit lanes: dst + residual
// saturates there and packs to bytes clipped to 0..255. The residual of an
// 8-bit block fits 16 bits before the add, and a saturated sum lies beyond
// the clip on the same side, so the bytes are the portable kernel's.

// Four rows of four samples: the lanes hold rows 0 and 2 (low half) and 1
// and 3 (high half), the order packs_epi32 leaves two row pairs in.
inline void addRows4x4(uint8_t *dst, ptrdiff_t stride, __m256i res) {
    const __m128i pix = _mm_setr_epi32(loadInt(dst), loadInt(dst + 2 * stride), loadInt(dst + stride),
                                       loadInt(dst + 3 * stride));
    const __m256i v = _mm256_adds_epi16(_mm256_cvtepu8_epi16(pix), res);
    const __m128i lo = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    storeInt(dst, _mm_cvtsi128_si32(lo));
    storeInt(dst + 2 * stride, _mm_extract_epi32(lo, 1));
    storeInt(dst + stride, _mm_extract_epi32(lo, 2));
    storeInt(dst + 3 * stride, _mm_extract_epi32(lo, 3));
}

// Two rows of eight samples, row y in the low half of `res`, y + 1 in the high.
inline void addRows8x2(uint8_t *dst, ptrdiff_t stride, __m256i res) {
    const __m128i pix = _mm_unpacklo_epi64(load8(dst), load8(dst + stride));
    const __m256i v = _mm256_adds_epi16(_mm256_cvtepu8_epi16(pix), res);
    const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    store8(dst, b);
    store8(dst + stride, _mm_unpackhi_epi64(b, b));
}

inline int dcResidual(const int32_t *coeff) { return (coeff[0] + 32) >> 6; }

// The four-point transform along each 128-bit half (one row of four
// coefficients each): out = (c0 + c2) + (c1 + (c3 >> 1)), (c0 - c2) +
// ((c1 >> 1) - c3), (c0 - c2) - ((c1 >> 1) - c3), (c0 + c2) - (c1 + (c3 >> 1)),
// each sample of the sums taken with its sign.
inline __m256i idct4Across(__m256i a) {
    const __m256i s0 = _mm256_shuffle_epi32(a, 0x00), s1 = _mm256_shuffle_epi32(a, 0x55);
    const __m256i s2 = _mm256_shuffle_epi32(a, 0xAA), s3 = _mm256_shuffle_epi32(a, 0xFF);
    const __m256i m1 = _mm256_blend_epi32(s1, _mm256_srai_epi32(s1, 1), 0x66);  // c1, c1>>1, c1>>1, c1
    const __m256i m3 = _mm256_blend_epi32(_mm256_srai_epi32(s3, 1), s3, 0x66);  // c3>>1, c3, c3, c3>>1
    const __m256i t = _mm256_add_epi32(s0, _mm256_sign_epi32(s2, _mm256_setr_epi32(1, -1, -1, 1, 1, -1, -1, 1)));
    const __m256i u = _mm256_add_epi32(_mm256_sign_epi32(m1, _mm256_setr_epi32(1, 1, -1, -1, 1, 1, -1, -1)),
                                       _mm256_sign_epi32(m3, _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1)));
    return _mm256_add_epi32(t, u);
}

inline __m256i round6x8(__m256i v) { return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(32)), 6); }

// Rows first (each register two rows), then columns between the registers'
// halves: a = rows 0 | 1, b = rows 2 | 3 of the row pass.
void idctAdd4Avx2(uint8_t *dst, ptrdiff_t stride, const int32_t *coeff) {
    const __m256i a = load32(coeff), b = load32(coeff + 8);
    const __m256i ac = _mm256_or_si256(_mm256_blend_epi32(a, _mm256_setzero_si256(), 0x01), b);
    if (_mm256_testz_si256(ac, ac)) {
        // A lone DC level (most chroma and many luma blocks): every sample
        // of the residual is (dc + 32) >> 6.
        addRows4x4(dst, stride, _mm256_set1_epi16(static_cast<int16_t>(dcResidual(coeff))));
        return;
    }
    const __m256i r01 = idct4Across(a), r23 = idct4Across(b);
    const __m256i minus = _mm256_setr_epi32(1, 1, 1, 1, -1, -1, -1, -1);
    const __m256i e = _mm256_add_epi32(_mm256_permute2x128_si256(r01, r01, 0x00),
                                       _mm256_sign_epi32(_mm256_permute2x128_si256(r23, r23, 0x00), minus));
    const __m256i r1 = _mm256_permute2x128_si256(r01, r01, 0x11), r3 = _mm256_permute2x128_si256(r23, r23, 0x11);
    const __m256i f = _mm256_add_epi32(_mm256_blend_epi32(r1, _mm256_srai_epi32(r1, 1), 0xF0),
                                       _mm256_sign_epi32(_mm256_blend_epi32(_mm256_srai_epi32(r3, 1), r3, 0xF0), minus));
    const __m256i o01 = _mm256_add_epi32(e, f);  // e0 + e3 | e1 + e2
    const __m256i o23 = _mm256_sub_epi32(_mm256_permute2x128_si256(e, e, 0x01), _mm256_permute2x128_si256(f, f, 0x01));
    addRows4x4(dst, stride, _mm256_packs_epi32(round6x8(o01), round6x8(o23)));
}

inline void transpose8x8d(__m256i r[8]) {
    __m256i t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
        u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        r[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
        r[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
    }
}

// 32-bit lanes of 256-bit vectors, for idct8Across.
struct Avx2x32 {
    using V = __m256i;
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V sar(V a, int n) { return _mm256_srai_epi32(a, n); }
};

// One row per register: turned, the rows' transform runs across the
// registers, turned back, the columns'.
void idctAdd8Avx2(uint8_t *dst, ptrdiff_t stride, const int32_t *coeff) {
    __m256i r[8];
    for (int i = 0; i < 8; ++i) r[i] = load32(coeff + 8 * i);
    __m256i ac = _mm256_blend_epi32(r[0], _mm256_setzero_si256(), 0x01);
    for (int i = 1; i < 8; ++i) ac = _mm256_or_si256(ac, r[i]);
    if (_mm256_testz_si256(ac, ac)) {
        const __m256i dc = _mm256_set1_epi16(static_cast<int16_t>(dcResidual(coeff)));
        for (int i = 0; i < 8; i += 2) addRows8x2(dst + i * stride, stride, dc);
        return;
    }
    transpose8x8d(r);
    idct8Across<Avx2x32>(r);
    transpose8x8d(r);
    idct8Across<Avx2x32>(r);
    for (int i = 0; i < 8; i += 2) {
        const __m256i p = _mm256_packs_epi32(round6x8(r[i]), round6x8(r[i + 1]));
        addRows8x2(dst + i * stride, stride, _mm256_permute4x64_epi64(p, 0xD8));
    }
}

}  // namespace

void KavCMedia_H264Dsp_initAvx2(KavCMedia_H264Dsp_t *dsp) {
    if (dsp == nullptr) return;
    KavCMedia_H264Dsp_initSse41(dsp);
    dsp->deblockLumaMb = deblockLumaMbAvx2;
    dsp->deblockChromaMb = deblockChromaMbAvx2;
    dsp->lumaQpel = lumaQpelAvx2;
    dsp->chromaEpelPair = chromaEpelPairAvx2;
    dsp->avg = avgAvx2;
    dsp->idctAdd4 = idctAdd4Avx2;
    dsp->idctAdd8 = idctAdd8Avx2;
}
