// kavCMedia/h264/KavCMediaH264DspAvx2.cpp
// The deblocking block kernels: every filter works on an edge's sixteen
// lines in byte lanes as the SSE4.1 ones do; the block's turn over takes
// rows k and k + 8 in one 256-bit register. Luma interpolation of 8-bit
// blocks sixteen wide (most of the motion in a high-definition picture)
// fills a register with two rows or sixteen 16-bit lanes, of blocks eight
// wide with four rows or two rows of 16-bit lanes, each block formed in one
// pass; chroma interpolation of blocks eight and four wide in 128 bits (a
// row of a plane, a row of both planes), averages of packed predictions two
// rows, and the second list's prediction of those shapes averaged into the
// first's as it is stored; weighting of blocks sixteen wide two rows a
// register and eight wide four; the 8x8 inverse transform holds a row per
// register, the 4x4 one two, and a block of a lone DC level adds one value;
// 8-bit scaling of levels takes eight a register; every other slot and shape
// is the SSE4.1 kernel.
#include "kavCMath/transform/KavCTranspose8x8.h"
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264DspAverage_internal.h"
#include "kavCMedia/h264/KavCMediaH264DspDeblock_internal.h"
#include "kavCMedia/h264/KavCMediaH264DspIdct_internal.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <cstring>
#include <immintrin.h>

namespace {

struct Avx2Lanes {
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
    __attribute__((always_inline)) static void filter(__m128i v[8], __m128i tc0, __m128i take,
                                                      const Thresholds &t, int kind) {
        filterBytes<Same>(v, tc0, take, t, kind);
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

// The unrounded six-tap sums of each half of r, whose bytes ef picks the
// (E, F) pairs of (the (G, H) and (I, J) pairs two and four bytes on),
// against weight pairs (1, -5), (20, 20), (-5, 1). No pair sum leaves 16
// bits.
inline __m256i tapSums(__m256i r, __m256i ef) {
    const __m256i c01 = _mm256_set1_epi16(static_cast<int16_t>(0xFB01u));
    const __m256i c23 = _mm256_set1_epi16(0x1414);
    const __m256i c45 = _mm256_set1_epi16(0x01FB);
    return _mm256_add_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(r, ef), c01),
                         _mm256_maddubs_epi16(_mm256_shuffle_epi8(r, _mm256_add_epi8(ef, _mm256_set1_epi8(2))), c23)),
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(r, _mm256_add_epi8(ef, _mm256_set1_epi8(4))), c45));
}

// The (E, F) pairs of columns 0..7 from a load of columns -2..13, and of
// columns 8..15 from one of 3..18: the window's exact width, nothing read
// past it.
inline __m256i pairsLeft() { return _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,  //
                                                     0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8); }
inline __m256i pairsRight() { return _mm256_setr_epi8(3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11,  //
                                                      3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11); }

// The unrounded six-tap sums of the sixteen samples of the row at p, in
// order.
inline __m256i rowSums(const uint8_t *p) {
    const __m256i r = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p - 2)), load16(p + 3), 1);
    return tapSums(r, _mm256_permute2x128_si256(pairsLeft(), pairsRight(), 0x30));
}

inline __m256i round5(__m256i v) { return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(16)), 5); }

// The centre sample from six unrounded row sums E..J (each in -2550 ..
// 10710) in 16-bit lanes, unclipped: (a - 5b + 20c + 512) >> 10 with
// a = E + J, b = F + I, c = G + H is ((((a - b) >> 2) - b + c) >> 2) + c + 32
// >> 6, since floor divisions nest and whole terms pass through them. Every
// step fits a lane except the sum with c, which can pass 32767 or -32768
// only where c alone already puts the result past 255 or below 0 (c above
// 21037 or below -4718): saturated there, the sample still clips the same
// way. Half the operations of the 32-bit products.
inline __m256i centreTaps(__m256i e, __m256i f, __m256i g, __m256i hh, __m256i i, __m256i j) {
    const __m256i a = _mm256_add_epi16(e, j), b = _mm256_add_epi16(f, i), c = _mm256_add_epi16(g, hh);
    const __m256i t = _mm256_adds_epi16(_mm256_sub_epi16(_mm256_srai_epi16(_mm256_sub_epi16(a, b), 2), b), c);
    return _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_srai_epi16(t, 2), c), _mm256_set1_epi16(32)), 6);
}

// Rows y and y + 1 of sixteen bytes (y in the low half) to the block.
inline void storeRows2(uint8_t *dst, ptrdiff_t ds, __m256i v) {
    store16(dst, _mm256_castsi256_si128(v));
    store16(dst + ds, _mm256_extracti128_si256(v, 1));
}

// Sixteen 16-bit results of row y (a) and of row y + 1 (b), clipped to
// bytes in storeRows2's order.
inline __m256i packRows(__m256i a, __m256i b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }

// Horizontal half samples of rows p and p + ss in storeRows2's order: the
// left columns of both rows in one register, the right ones in another, so
// that packing the two needs no lane crossing.
inline __m256i halfHRows(const uint8_t *p, ptrdiff_t ss) {
    return _mm256_packus_epi16(round5(tapSums(rowPair(p - 2, ss), pairsLeft())),
                               round5(tapSums(rowPair(p + 3, ss), pairsRight())));
}

// Vertical half samples down sixteen columns, two rows a step, in bytes:
// a row pair (k | k + 1) interleaved with the next (k + 1 | k + 2) gives the
// byte pairs of rows k, k + 1 for output row y and of k + 1, k + 2 for row
// y + 1, weighed by maddubs as the horizontal ones. The pairs of rows y, y + 1
// serve as (G, H) for this step and as (E, F) for the next, so a step forms
// one new pair of rows.
class HalfVRows {
public:
    HalfVRows(const uint8_t *src, ptrdiff_t ss) : p_(src + 2 * ss), ss_(ss) {
        pairs(src - 2 * ss, ef_);
        pairs(src, gh_);
    }
    // The next two rows in storeRows2's order.
    __m256i next() {
        __m256i ij[2];
        pairs(p_, ij);
        p_ += 2 * ss_;
        const __m256i c01 = _mm256_set1_epi16(static_cast<int16_t>(0xFB01u));
        const __m256i c23 = _mm256_set1_epi16(0x1414);
        const __m256i c45 = _mm256_set1_epi16(0x01FB);
        __m256i v[2];
        for (int k = 0; k < 2; ++k) {
            v[k] = round5(_mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(ef_[k], c01),
                                                            _mm256_maddubs_epi16(gh_[k], c23)),
                                           _mm256_maddubs_epi16(ij[k], c45)));
            ef_[k] = gh_[k];
            gh_[k] = ij[k];
        }
        return _mm256_packus_epi16(v[0], v[1]);
    }

private:
    // The byte pairs of rows p, p + ss (low half) and p + ss, p + 2 ss
    // (high half): columns 0..7 in out[0], 8..15 in out[1].
    void pairs(const uint8_t *p, __m256i out[2]) const {
        const __m256i a = rowPair(p, ss_), b = rowPair(p + ss_, ss_);
        out[0] = _mm256_unpacklo_epi8(a, b);
        out[1] = _mm256_unpackhi_epi8(a, b);
    }
    const uint8_t *p_;
    ptrdiff_t ss_;
    __m256i ef_[2], gh_[2];
};

// Centre samples: the unrounded row sums of rows -2 .. h+2 into a small
// buffer, then the column taps in 16-bit lanes (centreTaps), two rows a
// step. The quarter positions beside the centre are averaged in the same
// step: with the horizontal half samples of rows down .. (the row sums
// rounded; Side 1), or with the vertical ones of column right (Side 2).
template <int Side, bool Avg>
void centre16w(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int h, int down, int right) {
    alignas(32) int16_t sums[21][16];
    for (int y = 0; y < h + 5; ++y) store32(sums[y], rowSums(src + (y - 2) * ss));
    HalfVRows side(src + right, ss);
    __m256i s0 = load32(sums[0]), s1 = load32(sums[1]), s2 = load32(sums[2]), s3 = load32(sums[3]);
    __m256i s4 = load32(sums[4]);
    for (int y = 0; y < h; y += 2, dst += 2 * ds) {
        const __m256i s5 = load32(sums[y + 5]), s6 = load32(sums[y + 6]);
        __m256i v = packRows(centreTaps(s0, s1, s2, s3, s4, s5), centreTaps(s1, s2, s3, s4, s5, s6));
        if (Side == 1)
            v = _mm256_avg_epu8(v, packRows(round5(load32(sums[y + 2 + down])), round5(load32(sums[y + 3 + down]))));
        if (Side == 2) v = _mm256_avg_epu8(v, side.next());
        if (Avg) v = _mm256_avg_epu8(v, rowPair(dst, ds));
        storeRows2(dst, ds, v);
        s0 = s2;
        s1 = s3;
        s2 = s4;
        s3 = s5;
        s4 = s6;
    }
}

// Sixteen-wide blocks of even height, two rows a step.
struct Wide16 {
    static constexpr int kRows = 2;
    using HalfV = HalfVRows;
    static void copy(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int h) {
        for (int y = 0; y < h; ++y, dst += ds, src += ss) store16(dst, load16(src));
    }
    static __m256i halfH(const uint8_t *p, ptrdiff_t ss) { return halfHRows(p, ss); }
    static __m256i full(const uint8_t *p, ptrdiff_t ss) { return rowPair(p, ss); }
    static void store(uint8_t *dst, ptrdiff_t ds, __m256i v) { storeRows2(dst, ds, v); }
    template <int Side, bool Avg>
    static void centre(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int h, int down, int right) {
        centre16w<Side, Avg>(dst, ds, src, ss, h, down, right);
    }
};

// ---- luma interpolation of 8-bit blocks eight wide, heights of four -----

// Eight bytes of row p in the low quadword, eight of row q in the high one.
inline __m128i rows8(const uint8_t *p, const uint8_t *q) {
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(load8(p)), reinterpret_cast<const __m64 *>(q)));
}
// Rows y .. y + 3 of eight 16-bit results, v01 holding rows y | y + 1 and
// v23 rows y + 2 | y + 3, clipped to bytes: rows y and y + 2 in the low
// half, y + 1 and y + 3 in the high.
inline __m256i packRows4(__m256i v01, __m256i v23) { return _mm256_packus_epi16(v01, v23); }
inline void storeRows4(uint8_t *dst, ptrdiff_t ds, __m256i v) {
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    store8(dst, lo);
    store8(dst + ds, hi);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(dst + 2 * ds), _mm_castsi128_ps(lo));
    _mm_storeh_pi(reinterpret_cast<__m64 *>(dst + 3 * ds), _mm_castsi128_ps(hi));
}
// Four rows of eight bytes from p in storeRows4's order.
inline __m256i fullRows4(const uint8_t *p, ptrdiff_t ss) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(rows8(p, p + 2 * ss)), rows8(p + ss, p + 3 * ss), 1);
}

// The unrounded six-tap sums of the eight samples of rows p (low half) and
// p + next (high half): per row columns -2..5 and 3..10, the window's exact
// width, shuffled into the byte pairs of each sample.
inline __m256i rowSums8(const uint8_t *p, ptrdiff_t next) {
    const __m256i r = _mm256_inserti128_si256(_mm256_castsi128_si256(rows8(p - 2, p + 3)), rows8(p + next - 2, p + next + 3), 1);
    // Column c sits at byte c + 2 for c <= 5, at byte c + 5 for c >= 6.
    const __m256i ef = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11,  //
                                        0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11);
    const __m256i gh = _mm256_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13,  //
                                        2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13);
    const __m256i ij = _mm256_setr_epi8(4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13, 13, 14, 14, 15,  //
                                        4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13, 13, 14, 14, 15);
    const __m256i c01 = _mm256_set1_epi16(static_cast<int16_t>(0xFB01u));
    const __m256i c23 = _mm256_set1_epi16(0x1414);
    const __m256i c45 = _mm256_set1_epi16(0x01FB);
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(r, ef), c01),
                                             _mm256_maddubs_epi16(_mm256_shuffle_epi8(r, gh), c23)),
                            _mm256_maddubs_epi16(_mm256_shuffle_epi8(r, ij), c45));
}

// Horizontal half samples of rows p .. p + 3 * ss in storeRows4's order.
inline __m256i halfHRows8(const uint8_t *p, ptrdiff_t ss) {
    return packRows4(round5(rowSums8(p, ss)), round5(rowSums8(p + 2 * ss, ss)));
}

// Vertical half samples down eight columns, four rows a step. A register
// holds two neighbouring rows (k | k + 1) in 16-bit lanes, so one tap over
// six of them gives two rows out; the odd windows are the even ones'
// halves recombined.
class HalfVRows8 {
public:
    HalfVRows8(const uint8_t *src, ptrdiff_t ss) : p_(src + 2 * ss), ss_(ss) {
        w0_ = pair(src - 2 * ss);
        w2_ = pair(src);
        w1_ = mid(w0_, w2_);
    }
    __m256i next() {
        // Of the last row pair only its upper row is in the window.
        const __m256i w4 = pair(p_), w6 = pair(p_ + 2 * ss_), w8 = _mm256_cvtepu8_epi16(load8(p_ + 4 * ss_));
        p_ += 4 * ss_;
        const __m256i w3 = mid(w2_, w4), w5 = mid(w4, w6), w7 = mid(w6, w8);
        const __m256i a = tap(w0_, w1_, w2_, w3, w4, w5), b = tap(w2_, w3, w4, w5, w6, w7);
        w0_ = w4;
        w1_ = w5;
        w2_ = w6;
        return packRows4(a, b);
    }

private:
    __m256i pair(const uint8_t *p) const { return _mm256_cvtepu8_epi16(rows8(p, p + ss_)); }
    static __m256i mid(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x21); }
    static __m256i tap(__m256i e, __m256i f, __m256i g, __m256i hh, __m256i i, __m256i j) {
        const __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(g, hh), 2), _mm256_add_epi16(f, i));
        return round5(_mm256_add_epi16(_mm256_mullo_epi16(t, _mm256_set1_epi16(5)), _mm256_add_epi16(e, j)));
    }
    const uint8_t *p_;
    ptrdiff_t ss_;
    __m256i w0_, w1_, w2_;
};

// Centre samples eight wide: the row sums of rows -2 .. h+2 eight 16-bit
// lanes a row, so that a 32-byte load is two neighbouring rows, then the
// column taps as centre16w, four rows a step with the quarter positions
// beside the centre in the same step.
template <int Side, bool Avg>
void centre8w(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int h, int down, int right) {
    alignas(32) int16_t sums[22][8];
    int y = 0;
    for (; y + 1 < h + 5; y += 2) store32(sums[y], rowSums8(src + (y - 2) * ss, ss));
    store32(sums[y], rowSums8(src + (y - 2) * ss, 0));  // the odd row left, twice: nothing read past it
    auto tap = [&](int k) {  // rows k | k + 1 of the centre
        return centreTaps(load32(sums[k]), load32(sums[k + 1]), load32(sums[k + 2]), load32(sums[k + 3]),
                          load32(sums[k + 4]), load32(sums[k + 5]));
    };
    HalfVRows8 side(src + right, ss);
    for (y = 0; y < h; y += 4, dst += 4 * ds) {
        __m256i v = packRows4(tap(y), tap(y + 2));
        if (Side == 1)
            v = _mm256_avg_epu8(v, packRows4(round5(load32(sums[y + 2 + down])), round5(load32(sums[y + 4 + down]))));
        if (Side == 2) v = _mm256_avg_epu8(v, side.next());
        if (Avg) v = _mm256_avg_epu8(v, fullRows4(dst, ds));
        storeRows4(dst, ds, v);
    }
}

// Eight-wide blocks whose height is a multiple of four, four rows a step.
struct Wide8 {
    static constexpr int kRows = 4;
    using HalfV = HalfVRows8;
    static void copy(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int h) {
        for (int y = 0; y < h; ++y, dst += ds, src += ss) store8(dst, load8(src));
    }
    static __m256i halfH(const uint8_t *p, ptrdiff_t ss) { return halfHRows8(p, ss); }
    static __m256i full(const uint8_t *p, ptrdiff_t ss) { return fullRows4(p, ss); }
    static void store(uint8_t *dst, ptrdiff_t ds, __m256i v) { storeRows4(dst, ds, v); }
    template <int Side, bool Avg>
    static void centre(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int h, int down, int right) {
        centre8w<Side, Avg>(dst, ds, src, ss, h, down, right);
    }
};

// An output step of a block; Avg: averaged into the samples there (the
// second list's prediction into the first's).
template <typename Shape, bool Avg>
__attribute__((always_inline)) inline void put(uint8_t *dst, ptrdiff_t ds, __m256i v) {
    if (Avg) v = _mm256_avg_epu8(v, Shape::full(dst, ds));
    Shape::store(dst, ds, v);
}

// A block of one of those shapes, every output step straight to the block:
// the half samples a position needs are formed and averaged in one pass,
// with no scratch block between the passes.
template <typename Shape, bool Avg>
void lumaBlock(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int h, int xf, int yf) {
    constexpr int kRows = Shape::kRows;
    switch (xf + 4 * yf) {
    case 0:
        if (!Avg) {
            Shape::copy(dst, ds, src, ss, h);
            break;
        }
        for (int y = 0; y < h; y += kRows, dst += kRows * ds, src += kRows * ss)
            put<Shape, Avg>(dst, ds, Shape::full(src, ss));
        break;
    case 1:
    case 2:
    case 3:
        for (int y = 0; y < h; y += kRows, dst += kRows * ds, src += kRows * ss) {
            __m256i v = Shape::halfH(src, ss);
            if (xf != 2) v = _mm256_avg_epu8(v, Shape::full(src + (xf == 3 ? 1 : 0), ss));
            put<Shape, Avg>(dst, ds, v);
        }
        break;
    case 4:
    case 8:
    case 12: {
        typename Shape::HalfV half(src, ss);
        const uint8_t *full = src + (yf == 3 ? ss : 0);
        for (int y = 0; y < h; y += kRows, dst += kRows * ds, full += kRows * ss) {
            __m256i v = half.next();
            if (yf != 2) v = _mm256_avg_epu8(v, Shape::full(full, ss));
            put<Shape, Avg>(dst, ds, v);
        }
        break;
    }
    case 10: Shape::template centre<0, Avg>(dst, ds, src, ss, h, 0, 0); break;
    case 6:
    case 14: Shape::template centre<1, Avg>(dst, ds, src, ss, h, yf == 3 ? 1 : 0, 0); break;
    case 9:
    case 11: Shape::template centre<2, Avg>(dst, ds, src, ss, h, 0, xf == 3 ? 1 : 0); break;
    default: {
        // Diagonal quarters: the horizontal half samples of row y or y + 1
        // against the vertical ones of column x or x + 1.
        typename Shape::HalfV half(src + (xf == 3 ? 1 : 0), ss);
        const uint8_t *rows = src + (yf == 3 ? ss : 0);
        for (int y = 0; y < h; y += kRows, dst += kRows * ds, rows += kRows * ss)
            put<Shape, Avg>(dst, ds, _mm256_avg_epu8(Shape::halfH(rows, ss), half.next()));
        break;
    }
    }
}

// Out of line, so that the shapes handled here reach their kernels without
// the register saves a call from the same frame would cost every block.
__attribute__((noinline)) void lumaQpelOther(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w,
                                             int h, int xf, int yf) {
    sse41().lumaQpel(dst, ds, src, ss, w, h, xf, yf);
}

void lumaQpelAvx2(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int xf, int yf) {
    if (xf >= 0 && xf <= 3 && yf >= 0 && yf <= 3 && h >= 2 && h <= 16) {
        if (w == 16 && (h & 1) == 0) {
            lumaBlock<Wide16, false>(dst, ds, src, ss, h, xf, yf);
            return;
        }
        if (w == 8 && (h & 3) == 0) {
            lumaBlock<Wide8, false>(dst, ds, src, ss, h, xf, yf);
            return;
        }
    }
    lumaQpelOther(dst, ds, src, ss, w, h, xf, yf);
}

__attribute__((noinline)) void lumaQpelAvgOther(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w,
                                                int h, int xf, int yf) {
    sse41().lumaQpelAvg(dst, ds, src, ss, w, h, xf, yf);
}

void lumaQpelAvgAvx2(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int xf, int yf) {
    if (xf >= 0 && xf <= 3 && yf >= 0 && yf <= 3 && h >= 2 && h <= 16) {
        if (w == 16 && (h & 1) == 0) {
            lumaBlock<Wide16, true>(dst, ds, src, ss, h, xf, yf);
            return;
        }
        if (w == 8 && (h & 3) == 0) {
            lumaBlock<Wide8, true>(dst, ds, src, ss, h, xf, yf);
            return;
        }
    }
    lumaQpelAvgOther(dst, ds, src, ss, w, h, xf, yf);
}

// ---- weighted 8-bit predictions ---------------------------------------------

// The rows of a block sixteen wide two at a time (storeRows2's order) or
// eight wide four at a time (storeRows4's): form(load) makes a step's output
// from load(p), the step's rows of a source at p whose rows are ss apart.
template <int W, typename F>
__attribute__((always_inline)) inline void weighedRows(uint8_t *dst, ptrdiff_t ds, ptrdiff_t ss, int h, F form) {
    constexpr int kStep = W == 16 ? 2 : 4;
    for (int y = 0; y < h; y += kStep, dst += kStep * ds) {
        const ptrdiff_t at = y * ss;
        auto load = [&](const uint8_t *p) { return W == 16 ? rowPair(p + at, ss) : fullRows4(p + at, ss); };
        const __m256i v = form(load);
        if (W == 16) storeRows2(dst, ds, v);
        else storeRows4(dst, ds, v);
    }
}

// Whether a block is sixteen wide of even height or eight wide with a
// height of four: the shapes the AVX2 weighting handles (the others, the
// chroma blocks four wide above all, go to the SSE4.1 kernel).
inline bool weighedShape(int w, int h) { return (w == 16 && (h & 1) == 0) || (w == 8 && (h & 3) == 0); }

// One list's explicit weighting, as weightSse (its bounds too,
// weightInLanes) with two rows of sixteen or four of eight a register.
void weightAvx2(uint8_t *dst, ptrdiff_t ds, const uint8_t *src, ptrdiff_t ss, int w, int h, int logWD, int wt,
                int offset) {
    if (!weighedShape(w, h) || h <= 0 || !weightInLanes(logWD, wt, offset))
        return sse41().weight(dst, ds, src, ss, w, h, logWD, wt, offset);
    const __m256i vw = _mm256_set1_epi16(static_cast<int16_t>(wt));
    const __m256i vr = _mm256_set1_epi16(static_cast<int16_t>(logWD >= 1 ? 1 << (logWD - 1) : 0));
    const __m256i vo = _mm256_set1_epi16(static_cast<int16_t>(offset));
    const __m128i sh = _mm_cvtsi32_si128(logWD);
    const __m256i z = _mm256_setzero_si256();
    auto one = [&](__m256i p) {
        return _mm256_adds_epi16(_mm256_sra_epi16(_mm256_add_epi16(_mm256_mullo_epi16(p, vw), vr), sh), vo);
    };
    auto form = [&](auto load) {
        const __m256i v = load(src);
        return _mm256_packus_epi16(one(_mm256_unpacklo_epi8(v, z)), one(_mm256_unpackhi_epi8(v, z)));
    };
    if (w == 16) weighedRows<16>(dst, ds, ss, h, form);
    else weighedRows<8>(dst, ds, ss, h, form);
}

// Two lists' weighting (explicit, or the implicit weights other than
// 32/32), as biweightSse: lane pairs of the two predictions against the
// weight pair in 32 bits.
void biweightAvx2(uint8_t *dst, ptrdiff_t ds, const uint8_t *p0, const uint8_t *p1, ptrdiff_t stride, int w, int h,
                  int logWD, int w0, int w1, int offset) {
    if (!weighedShape(w, h) || h <= 0 || !biweightInLanes(logWD, w0, w1))
        return sse41().biweight(dst, ds, p0, p1, stride, w, h, logWD, w0, w1, offset);
    const __m256i wp = _mm256_set1_epi32(biweightPair(w0, w1));
    const __m256i vr = _mm256_set1_epi32(1 << logWD);
    const __m256i vo = _mm256_set1_epi32(offset);
    const __m128i sh = _mm_cvtsi32_si128(logWD + 1);
    const __m256i z = _mm256_setzero_si256();
    // The bytes of the two predictions interleaved, then widened: each 16-bit
    // lane pair is one sample of both, ready for madd.
    auto eight = [&](__m256i ab) {  // eight interleaved samples a half
        const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(ab, z), wp);
        const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(ab, z), wp);
        return _mm256_packs_epi32(_mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(lo, vr), sh), vo),
                                  _mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(hi, vr), sh), vo));
    };
    auto form = [&](auto load) {
        const __m256i a = load(p0), b = load(p1);
        return _mm256_packus_epi16(eight(_mm256_unpacklo_epi8(a, b)), eight(_mm256_unpackhi_epi8(a, b)));
    };
    if (w == 16) weighedRows<16>(dst, ds, stride, h, form);
    else weighedRows<8>(dst, ds, stride, h, form);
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

// Blocks eight wide, a row of a plane a 128-bit register: a row's (A, B)
// byte pairs (or (A, C) down a column when the horizontal fraction is 0)
// come from one 8-byte load at the sample and one at its neighbour,
// interleaved by a shuffle; each row pair is read once. w01 weighs the
// pairs of row y, w23 those of row y + 1 (unused with one fraction 0). Avg:
// averaged into the samples there. 128 bits, not two rows of a plane in 256:
// on processors that split 256-bit operations the lane crossings the wider
// form needs cost more than its halved count of operations saves. Inline in
// the slot's own function: a call between them, with five of its arguments
// on the stack, cost a quarter of an 8x8 pair.
template <bool Avg>
__attribute__((always_inline)) inline void chromaRow8(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb,
                                                      const uint8_t *srcCr, ptrdiff_t ss, int h, int xf, int yf,
                                                      int w01, int w23) {
    const __m128i r32 = _mm_set1_epi16(32);
    const __m128i zip = _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    const ptrdiff_t next = xf != 0 ? 1 : ss;
    auto pairs = [&](const uint8_t *p) { return _mm_shuffle_epi8(rows8(p, p + next), zip); };
    auto put = [&](__m128i vb, __m128i vr) {
        vb = _mm_srli_epi16(_mm_add_epi16(vb, r32), 6);
        vr = _mm_srli_epi16(_mm_add_epi16(vr, r32), 6);
        __m128i v = _mm_packus_epi16(vb, vr);
        if (Avg) v = _mm_avg_epu8(v, rows8(cb, cr));
        store8(cb, v);
        _mm_storeh_pi(reinterpret_cast<__m64 *>(cr), _mm_castsi128_ps(v));
    };
    if (xf == 0 || yf == 0) {
        const __m128i wPair = _mm_set1_epi16(static_cast<int16_t>(xf == 0 ? (w01 & 0xFF) | (w23 << 8) : w01));
        for (int y = 0; y < h; ++y, cb += ds, cr += ds, srcCb += ss, srcCr += ss)
            put(_mm_maddubs_epi16(pairs(srcCb), wPair), _mm_maddubs_epi16(pairs(srcCr), wPair));
        return;
    }
    const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(w01)), wb = _mm_set1_epi16(static_cast<int16_t>(w23));
    __m128i b0 = pairs(srcCb), r0 = pairs(srcCr);
    for (int y = 0; y < h; ++y, cb += ds, cr += ds) {
        srcCb += ss;
        srcCr += ss;
        const __m128i b1 = pairs(srcCb), r1 = pairs(srcCr);
        put(_mm_add_epi16(_mm_maddubs_epi16(b0, wa), _mm_maddubs_epi16(b1, wb)),
            _mm_add_epi16(_mm_maddubs_epi16(r0, wa), _mm_maddubs_epi16(r1, wb)));
        b0 = b1;
        r0 = r1;
    }
}

// Blocks four wide: a row of Cb and the same row of Cr in one 128-bit
// register, a row a step, for the same reason.
template <bool Avg>
__attribute__((always_inline)) inline void chromaRow4(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb,
                                                      const uint8_t *srcCr, ptrdiff_t ss, int h, int xf, int yf,
                                                      int w01, int w23) {
    const __m128i r32 = _mm_set1_epi16(32);
    const ptrdiff_t next = xf != 0 ? 1 : ss;
    // The (A, B) byte pairs (or (A, C) down a column) of the row at `at`:
    // Cb in the low eight bytes, Cr in the high.
    auto pairs = [&](ptrdiff_t at) {
        return _mm_unpacklo_epi64(_mm_unpacklo_epi8(load4(srcCb + at), load4(srcCb + at + next)),
                                  _mm_unpacklo_epi8(load4(srcCr + at), load4(srcCr + at + next)));
    };
    auto put = [&](__m128i v) {
        v = _mm_srli_epi16(_mm_add_epi16(v, r32), 6);
        v = _mm_packus_epi16(v, v);
        if (Avg) v = _mm_avg_epu8(v, _mm_unpacklo_epi32(load4(cb), load4(cr)));
        storeInt(cb, _mm_cvtsi128_si32(v));
        storeInt(cr, _mm_extract_epi32(v, 1));
    };
    if (xf == 0 || yf == 0) {
        const __m128i wPair = _mm_set1_epi16(static_cast<int16_t>(xf == 0 ? (w01 & 0xFF) | (w23 << 8) : w01));
        for (int y = 0; y < h; ++y, cb += ds, cr += ds) put(_mm_maddubs_epi16(pairs(y * ss), wPair));
        return;
    }
    const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(w01)), wb = _mm_set1_epi16(static_cast<int16_t>(w23));
    __m128i p0 = pairs(0);
    for (int y = 0; y < h; ++y, cb += ds, cr += ds) {
        const __m128i p1 = pairs((y + 1) * ss);
        put(_mm_add_epi16(_mm_maddubs_epi16(p0, wa), _mm_maddubs_epi16(p1, wb)));
        p0 = p1;
    }
}

// Every other shape and fraction, out of line as lumaQpelOther; blocks
// eight wide of odd height a row at a time, a row's eight (A, B) byte pairs
// of Cb in the low half, of Cr in the high half, against one weight pair per
// half.
__attribute__((noinline)) void chromaPairOther(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb,
                                               const uint8_t *srcCr, ptrdiff_t ss, int w, int h, int xf, int yf) {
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

void chromaEpelPairAvx2(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb, const uint8_t *srcCr,
                        ptrdiff_t ss, int w, int h, int xf, int yf) {
    if ((w == 8 || w == 4) && (h & 1) == 0 && (xf | yf) != 0 && xf >= 0 && xf <= 7 && yf >= 0 && yf <= 7) {
        const int wA = (8 - xf) * (8 - yf), wB = xf * (8 - yf), wC = (8 - xf) * yf, wD = xf * yf;
        if (w == 8) chromaRow8<false>(cb, cr, ds, srcCb, srcCr, ss, h, xf, yf, wA | (wB << 8), wC | (wD << 8));
        else chromaRow4<false>(cb, cr, ds, srcCb, srcCr, ss, h, xf, yf, wA | (wB << 8), wC | (wD << 8));
        return;
    }
    chromaPairOther(cb, cr, ds, srcCb, srcCr, ss, w, h, xf, yf);
}

// The averaging form's other shapes and fractions: an eight-wide whole
// vector averages the source rows in, the rest are the SSE4.1 kernel's.
__attribute__((noinline)) void chromaPairAvgOther(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb,
                                                  const uint8_t *srcCr, ptrdiff_t ss, int w, int h, int xf, int yf) {
    if (w == 8 && (xf | yf) == 0) {
        for (int y = 0; y < h; ++y, cb += ds, cr += ds, srcCb += ss, srcCr += ss) {
            store8(cb, _mm_avg_epu8(load8(cb), load8(srcCb)));
            store8(cr, _mm_avg_epu8(load8(cr), load8(srcCr)));
        }
        return;
    }
    sse41().chromaEpelPairAvg(cb, cr, ds, srcCb, srcCr, ss, w, h, xf, yf);
}

void chromaEpelPairAvgAvx2(uint8_t *cb, uint8_t *cr, ptrdiff_t ds, const uint8_t *srcCb, const uint8_t *srcCr,
                           ptrdiff_t ss, int w, int h, int xf, int yf) {
    if ((w == 8 || w == 4) && (h & 1) == 0 && (xf | yf) != 0 && xf >= 0 && xf <= 7 && yf >= 0 && yf <= 7) {
        const int wA = (8 - xf) * (8 - yf), wB = xf * (8 - yf), wC = (8 - xf) * yf, wD = xf * yf;
        if (w == 8) chromaRow8<true>(cb, cr, ds, srcCb, srcCr, ss, h, xf, yf, wA | (wB << 8), wC | (wD << 8));
        else chromaRow4<true>(cb, cr, ds, srcCb, srcCr, ss, h, xf, yf, wA | (wB << 8), wC | (wD << 8));
        return;
    }
    chromaPairAvgOther(cb, cr, ds, srcCb, srcCr, ss, w, h, xf, yf);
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
#pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
    }
#pragma GCC unroll 8
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
        u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
    }
#pragma GCC unroll 8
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

// 16-bit lanes of 128-bit vectors, for idct8Across on small coefficients.
struct Sse16 {
    using V = __m128i;
    static V add(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V sar(V a, int n) { return _mm_srai_epi16(a, n); }
};

// While the coefficients' magnitudes add up to at most this, no sum,
// difference or rounded output of either pass of the eight-point transform
// leaves 16 bits, so the narrow lanes give the wide ones' results: none of
// them weighs one coefficient by more than 9/4, and the passes' floored
// halves and quarters with the final rounding add at most 2775/64.
constexpr int32_t kIdct8NarrowSum = 14543;

// The block through 16-bit lanes: each row packed into one register.
void idctAdd8Narrow(uint8_t *dst, ptrdiff_t stride, const __m256i r[8]) {
    __m128i w[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        const __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(r[i], r[i + 1]), 0xD8);
        w[i] = _mm256_castsi256_si128(p);
        w[i + 1] = _mm256_extracti128_si256(p, 1);
    }
    KavCTranspose8x8_epi16(w);
    idct8Across<Sse16>(w);
    KavCTranspose8x8_epi16(w);
    idct8Across<Sse16>(w);
    const __m128i half = _mm_set1_epi16(32);
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        const __m128i lo = _mm_srai_epi16(_mm_add_epi16(w[i], half), 6);
        const __m128i hi = _mm_srai_epi16(_mm_add_epi16(w[i + 1], half), 6);
        addRows8x2(dst + i * stride, stride, _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1));
    }
}

// One row per register: turned, the rows' transform runs across the
// registers, turned back, the columns'.
void idctAdd8Avx2(uint8_t *dst, ptrdiff_t stride, const int32_t *coeff) {
    __m256i r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = load32(coeff + 8 * i);
    __m256i ac = _mm256_blend_epi32(r[0], _mm256_setzero_si256(), 0x01);
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i) ac = _mm256_or_si256(ac, r[i]);
    if (_mm256_testz_si256(ac, ac)) {
        const __m256i dc = _mm256_set1_epi16(static_cast<int16_t>(dcResidual(coeff)));
#pragma GCC unroll 8
        for (int i = 0; i < 8; i += 2) addRows8x2(dst + i * stride, stride, dc);
        return;
    }
    // The dequantiser keeps every coefficient of 8-bit samples within 2^15:
    // the sum of the 64 magnitudes cannot wrap.
    __m256i sum = _mm256_abs_epi32(r[0]);
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i) sum = _mm256_add_epi32(sum, _mm256_abs_epi32(r[i]));
    __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0x4E));
    s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0xB1));
    if (_mm_cvtsi128_si32(s4) <= kIdct8NarrowSum) {
        idctAdd8Narrow(dst, stride, r);
        return;
    }
    transpose8x8d(r);
    idct8Across<Avx2x32>(r);
    transpose8x8d(r);
    idct8Across<Avx2x32>(r);
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        const __m256i p = _mm256_packs_epi32(round6x8(r[i]), round6x8(r[i + 1]));
        addRows8x2(dst + i * stride, stride, _mm256_permute4x64_epi64(p, 0xD8));
    }
}

// ---- scaling of levels, 8-bit ---------------------------------------------

// The SSE4.1 kernel's arithmetic (each level held within 2^17, the product
// in 32 bits, held within 2^15 before a left shift, the result within 16
// bits), eight levels a register. Whole-register stores also let the inverse
// transform, which loads eight levels at a time, take them straight from the
// stores: a load that spans two narrower stores waits for both to reach the
// cache.
template <int kN>
inline void dequantAvx2(int32_t *coeff, const int32_t *levelScale, int qP, int shift) {
    const int e = qP / 6 - shift;
    const __m256i lim = _mm256_set1_epi32(1 << 17), negLim = _mm256_set1_epi32(-(1 << 17));
    const __m256i hi = _mm256_set1_epi32(32767), lo = _mm256_set1_epi32(-32768);
    auto product = [&](int i) {
        const __m256i c = _mm256_max_epi32(_mm256_min_epi32(load32(coeff + i), lim), negLim);
        return _mm256_mullo_epi32(c, load32(levelScale + i));
    };
    if (e >= 0) {
        const __m256i big = _mm256_set1_epi32(32768);
        const __m128i count = _mm_cvtsi32_si128(e);
#pragma GCC unroll 8
        for (int i = 0; i < kN; i += 8) {
            const __m256i p = _mm256_sll_epi32(_mm256_max_epi32(_mm256_min_epi32(product(i), big), lo), count);
            store32(coeff + i, _mm256_max_epi32(_mm256_min_epi32(p, hi), lo));
        }
        return;
    }
    const __m128i count = _mm_cvtsi32_si128(-e);
    const __m256i round = _mm256_set1_epi32(1 << (-e - 1));
#pragma GCC unroll 8
    for (int i = 0; i < kN; i += 8) {
        const __m256i p = _mm256_sra_epi32(_mm256_add_epi32(product(i), round), count);
        store32(coeff + i, _mm256_max_epi32(_mm256_min_epi32(p, hi), lo));
    }
}

inline bool dequantFits(int qP, int bitDepth) { return bitDepth == 8 && qP >= 0 && qP <= 51; }

// Deeper samples and out-of-range parameters: the portable scaling, out of
// line.
[[gnu::noinline, gnu::cold]] void dequant4x4Other(int32_t *coeff, const int32_t *levelScale, int qP, bool skipDc,
                                                  int bitDepth) {
    KavCMedia_H264Transform_dequant4x4(coeff, levelScale, qP, skipDc, bitDepth);
}
[[gnu::noinline, gnu::cold]] void dequant8x8Other(int32_t *coeff, const int32_t *levelScale, int qP, int bitDepth) {
    KavCMedia_H264Transform_dequant8x8(coeff, levelScale, qP, bitDepth);
}

void dequant4x4Avx2(int32_t *coeff, const int32_t *levelScale, int qP, bool skipDc, int bitDepth) {
    if (!dequantFits(qP, bitDepth)) {
        dequant4x4Other(coeff, levelScale, qP, skipDc, bitDepth);
        return;
    }
    const int32_t dc = coeff[0];
    dequantAvx2<16>(coeff, levelScale, qP, 4);
    if (skipDc) coeff[0] = dc;
}

void dequant8x8Avx2(int32_t *coeff, const int32_t *levelScale, int qP, int bitDepth) {
    if (!dequantFits(qP, bitDepth)) {
        dequant8x8Other(coeff, levelScale, qP, bitDepth);
        return;
    }
    dequantAvx2<64>(coeff, levelScale, qP, 6);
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
    dsp->weight = weightAvx2;
    dsp->biweight = biweightAvx2;
    dsp->lumaQpelAvg = lumaQpelAvgAvx2;
    dsp->chromaEpelPairAvg = chromaEpelPairAvgAvx2;
    dsp->idctAdd4 = idctAdd4Avx2;
    dsp->idctAdd8 = idctAdd8Avx2;
    dsp->dequant4x4 = dequant4x4Avx2;
    dsp->dequant8x8 = dequant8x8Avx2;
}
