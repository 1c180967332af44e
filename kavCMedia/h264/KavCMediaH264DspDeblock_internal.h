// kavCMedia/h264/KavCMediaH264DspDeblock_internal.h
// What the deblocking kernels of the SSE4.1 and the AVX2 kernel files share:
// unaligned loads and stores, the byte transposes, the per-line pass test
// and the whole-block walks of deblockLumaMb / deblockChromaMb, the latter
// templated on the lane filter (LaneFilter below). Each file compiles this
// for its own instruction set, so everything here has internal linkage: a
// copy built for AVX2 must never stand in for the SSE4.1 one at link time.
#pragma once
#include "kavCMedia/h264/KavCMediaH264Dsp.h"

#include <smmintrin.h>

#include <cstring>

namespace {

// ---- loads and stores of 4, 8 and 16 bytes, unaligned ------------------

inline __m128i load4(const void *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline __m128i load8(const void *p) { return _mm_loadl_epi64(static_cast<const __m128i *>(p)); }
inline __m128i load16(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void store4(void *p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}
inline void store8(void *p, __m128i v) { _mm_storel_epi64(static_cast<__m128i *>(p), v); }
inline void store16(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// ---- deblocking -------------------------------------------------------------

// The kernels' vector constants, read from memory that the optimiser cannot
// see into (deblockConsts() hides where its pointer points): left to itself
// GCC builds each of them in a general register and spreads it over the
// vector, two or three instructions again wherever it runs short of vector
// registers, where a load folds into the instruction that uses it.
enum DeblockConst {
    kSplat0 = 0,     // kSplat0 + k: every byte k, for k in 0..15
    kSplat7F = 16,   // every byte 0x7F
    kSplat160 = 17,  // every byte 160
    kTcKeep = 18,    // bytes 1..3 and 9..11 of a tc0 table kept
    kTcEnds = 19,    // -1 in bytes 0, 4..8 and 12..15
    kDeblockConstCount = 20
};
alignas(16) const uint32_t kDeblockConsts[kDeblockConstCount][4] = {
#define KAV_SPLAT(b) {0x01010101u * (b), 0x01010101u * (b), 0x01010101u * (b), 0x01010101u * (b)}
    KAV_SPLAT(0u),  KAV_SPLAT(1u),  KAV_SPLAT(2u),  KAV_SPLAT(3u),  KAV_SPLAT(4u),  KAV_SPLAT(5u),  KAV_SPLAT(6u),
    KAV_SPLAT(7u),  KAV_SPLAT(8u),  KAV_SPLAT(9u),  KAV_SPLAT(10u), KAV_SPLAT(11u), KAV_SPLAT(12u), KAV_SPLAT(13u),
    KAV_SPLAT(14u), KAV_SPLAT(15u), KAV_SPLAT(0x7Fu), KAV_SPLAT(160u),
#undef KAV_SPLAT
    {0xFFFFFF00u, 0u, 0xFFFFFF00u, 0u},
    {0x000000FFu, 0xFFFFFFFFu, 0x000000FFu, 0xFFFFFFFFu},
};
__attribute__((always_inline)) inline const __m128i *deblockConsts() {
    const __m128i *p = reinterpret_cast<const __m128i *>(kDeblockConsts);
#if defined(__GNUC__)
    __asm__("" : "+r"(p));
#endif
    return p;
}

// The thresholds of byte lanes 0..7 ([0]) and 8..15 ([1]): the two chroma
// planes of deblockChromaMb, which may differ in QP; one edge of one plane
// gives both halves the same.
// am1 and bm1 hold alpha - 1 and beta - 1 per byte lane (capped at 255) for
// the byte tests, ok -1 in the lanes of a half whose thresholds let a line
// pass at all (both above 0).
struct Thresholds {
    int alpha[2];
    int beta[2];
    __m128i am1, bm1, ok;
};

// The byte fields of Thresholds from its integers.
inline void setByteThresholds(Thresholds &t) {
    auto less = [](int x) { return static_cast<char>((x < 256 ? x : 256) - 1); };
    t.am1 = _mm_unpacklo_epi64(_mm_set1_epi8(less(t.alpha[0])), _mm_set1_epi8(less(t.alpha[1])));
    t.bm1 = _mm_unpacklo_epi64(_mm_set1_epi8(less(t.beta[0])), _mm_set1_epi8(less(t.beta[1])));
    const bool ok0 = t.alpha[0] > 0 && t.beta[0] > 0, ok1 = t.alpha[1] > 0 && t.beta[1] > 0;
    t.ok = _mm_set_epi64x(ok1 ? -1 : 0, ok0 ? -1 : 0);
}

// The byte thresholds of all eight edges of a block description at once:
// alpha - 1 of edge e in byte e, beta - 1 in byte 8 + e (capped at 255), and
// bit e of ok set when both are above 0. An edge then takes its own with one
// shuffle instead of capping and broadcasting two integers.
struct EdgeLimits {
    __m128i ab;
    unsigned ok;
};
inline EdgeLimits limitsOf(const KavCMedia_H264DeblockMb_t *mb) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mb->alpha));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mb->beta));
    const __m128i cap = _mm_set1_epi16(256), one = _mm_set1_epi16(1), z = _mm_setzero_si128();
    const __m128i ab = _mm_packus_epi16(_mm_sub_epi16(_mm_min_epi16(a, cap), one), _mm_sub_epi16(_mm_min_epi16(b, cap), one));
    const __m128i ok = _mm_and_si128(_mm_cmpgt_epi16(a, z), _mm_cmpgt_epi16(b, z));
    return {ab, static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ok, z)))};
}

// A lane filter is a type with
//   template <bool Same>
//   static void filter(__m128i v[8], __m128i tc0, __m128i take, const Thresholds &t, int kind);
//   static void turn16x16(__m128i r[16]);  // transpose16x16 below, in its instruction set
// that filters the lines (byte lanes) of v[0..7] = p3..q3 where `take` is
// -1 (those with a clipping value, byte i of tc0, not negative that pass the alpha and
// beta tests, see linesToFilter) and writes p2..q2 back into v[1..6], exactly
// as the portable kernel does. Same: both halves of t are those of [0].

// The lane filter's arithmetic on 16-bit lanes for one vector width O: a
// type with the vector type V and add, sub, shl, shr (logical), sar, min,
// max, absDiff, less (a < b as -1), band, blend (mask ? b : a), avg
// (unsigned, rounding up), splat and zero. Lines hold one sample position
// per vector (p3, p2, p1, p0, q0, q1, q2, q3 in v[0..7]), one line per lane;
// the lanes where `mask` is -1 take part. vb holds beta, close() gives
// (alpha >> 2) + 2 (asked only by the strong luma filter), maxv the largest
// sample. The strong filter's sums of eight samples stay below 2^16, which
// holds for samples of up to 12 bits (the deeper ones the deblocking filter
// does line by line).
template <class O, class Close>
__attribute__((always_inline)) inline void filterMaskedT(typename O::V v[8], typename O::V mask, typename O::V tc0,
                                                         typename O::V vb, const Close &close, int kind,
                                                         typename O::V maxv) {
    using V = typename O::V;
    const V p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const V dpq = O::absDiff(p0, q0);
    const V ap = O::less(O::absDiff(p2, p0), vb), aq = O::less(O::absDiff(q2, q0), vb);
    const bool chroma = (kind & 2) != 0;
    const V two = O::splat(2), four = O::splat(4);
    V np2 = p2, np1 = p1, np0, nq0, nq1 = q1, nq2 = q2;
    if (kind & 1) {
        // (2p1 + p0 + q1 + 2) >> 2 and its mirror.
        np0 = O::shr(O::add(O::add(O::add(p1, p1), O::add(p0, q1)), two), 2);
        nq0 = O::shr(O::add(O::add(O::add(q1, q1), O::add(q0, p1)), two), 2);
        if (!chroma) {
            const V strongSide = O::less(dpq, close());
            const V pq = O::add(p0, q0);
            // One side (r3, r2, r1 its samples, o1 the other side's p1 / q1):
            // r2 + 2r1 + 2p0 + 2q0 + o1 + 4, r2 + r1 + p0 + q0 + 2 and
            // 2r3 + 3r2 + r1 + p0 + q0 + 4, shifted by 3, 2 and 3, where `on`.
            auto side = [&](V r3, V r2, V r1, V o1, V on, V &n0, V &n1, V &n2) {
                const V r21 = O::add(r2, r1);
                n0 = O::blend(n0, O::shr(O::add(O::add(O::add(r21, r1), O::shl(pq, 1)), O::add(o1, four)), 3), on);
                n1 = O::blend(r1, O::shr(O::add(O::add(r21, pq), two), 2), on);
                n2 = O::blend(r2, O::shr(O::add(O::add(O::shl(O::add(r3, r2), 1), r21), O::add(pq, four)), 3), on);
            };
            side(p3, p2, p1, q1, O::band(ap, strongSide), np0, np1, np2);
            side(q3, q2, q1, p1, O::band(aq, strongSide), nq0, nq1, nq2);
        }
    } else {
        const V z = O::zero();
        const V tc = chroma ? O::add(tc0, O::splat(1)) : O::sub(O::sub(tc0, ap), aq);
        const V ntc = O::sub(z, tc);
        V d = O::add(O::shl(O::sub(q0, p0), 2), O::sub(p1, q1));
        d = O::sar(O::add(d, four), 3);
        d = O::min(O::max(d, ntc), tc);
        np0 = O::min(O::max(O::add(p0, d), z), maxv);
        nq0 = O::min(O::max(O::sub(q0, d), z), maxv);
        if (!chroma) {
            const V ntc0 = O::sub(z, tc0);
            const V mid = O::avg(p0, q0);  // (p0 + q0 + 1) >> 1
            V dp = O::sar(O::sub(O::add(p2, mid), O::add(p1, p1)), 1);
            V dq = O::sar(O::sub(O::add(q2, mid), O::add(q1, q1)), 1);
            dp = O::min(O::max(dp, ntc0), tc0);
            dq = O::min(O::max(dq, ntc0), tc0);
            np1 = O::blend(p1, O::add(p1, dp), ap);
            nq1 = O::blend(q1, O::add(q1, dq), aq);
        }
    }
    v[1] = O::blend(p2, np2, mask);
    v[2] = O::blend(p1, np1, mask);
    v[3] = O::blend(p0, np0, mask);
    v[4] = O::blend(q0, nq0, mask);
    v[5] = O::blend(q1, nq1, mask);
    v[6] = O::blend(q2, nq2, mask);
}

// The luma filter of bS 4 on sixteen lines in byte lanes, where `take` is
// -1. Its sums of four and eight samples come from trees of averages that
// round up (pavgb); each such tree's A lies in {V, V + 1} for the exact
// V = (S + r) >> k, whatever the samples (it depends only on their residues,
// all of which were tried), so V = A - ((A ^ ((S + r) >> k)) & 1) with the
// bit taken from S + r formed in wrapping byte adds:
//   p1' = (p2 + p1 + p0 + q0 + 2) >> 2            A1 = avg(avg(p2, p1), avg(p0, q0))
//   p0' = (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3    avg(A1, avg(avg(p1, q1), avg(p0, q0)))
//   p2' = (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3     avg(avg(p3, p2), p1')
// and the lines of a side that are not smooth enough take
// p0' = (2p1 + p0 + q1 + 2) >> 2 = avg(p1, (p0 + q1) >> 1) alone.
template <bool Same>
__attribute__((always_inline)) inline void filterStrongBytes(__m128i v[8], __m128i take, const Thresholds &t) {
    const __m128i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const __m128i *consts = deblockConsts();
    const __m128i one = _mm_load_si128(consts + kSplat0 + 1), two = _mm_load_si128(consts + kSplat0 + 2);
    const __m128i four = _mm_load_si128(consts + kSplat0 + 4);
    const __m128i z = _mm_setzero_si128();
    auto halfSum = [&](__m128i a, __m128i b) {  // (a + b) >> 1
        return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    };
    auto absd = [](__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); };
    auto below = [&](__m128i d, __m128i limitM1) { return _mm_cmpeq_epi8(_mm_subs_epu8(d, limitM1), z); };
    // Bit k of each byte of `sum` to bit 0: the shift's spill from the byte
    // above lands above bit 0 and is masked off.
    auto exact = [&](__m128i a, __m128i sum, int k) {
        return _mm_sub_epi8(a, _mm_and_si128(_mm_xor_si128(a, _mm_srli_epi16(sum, k)), one));
    };
    // |p0 - q0| < (alpha >> 2) + 2 as a byte test against (alpha >> 2) + 1.
    auto closeM1 = [](int alpha) { return static_cast<char>(alpha >= 1016 ? 255 : (alpha >> 2) + 1); };
    const __m128i cm1 = Same ? _mm_set1_epi8(closeM1(t.alpha[0]))
                             : _mm_unpacklo_epi64(_mm_set1_epi8(closeM1(t.alpha[0])), _mm_set1_epi8(closeM1(t.alpha[1])));
    const __m128i smooth = _mm_and_si128(below(absd(p0, q0), cm1), take);
    const __m128i m = _mm_avg_epu8(p0, q0), pq = _mm_add_epi8(p0, q0);
    const __m128i w = _mm_avg_epu8(_mm_avg_epu8(p1, q1), m);
    const __m128i sw4 = _mm_add_epi8(_mm_add_epi8(pq, _mm_add_epi8(p1, q1)), four);
    // One side: r3..r0 its samples, o1 the other side's p1 / q1.
    auto side = [&](__m128i r3, __m128i r2, __m128i r1, __m128i r0, __m128i o1, __m128i *out) {
        const __m128i on = _mm_and_si128(smooth, below(absd(r2, r0), t.bm1));
        const __m128i s1 = _mm_add_epi8(_mm_add_epi8(r2, r1), pq);
        const __m128i a1 = _mm_avg_epu8(_mm_avg_epu8(r2, r1), m);
        const __m128i n1 = exact(a1, _mm_add_epi8(s1, two), 2);
        const __m128i n0 = exact(_mm_avg_epu8(a1, w), _mm_add_epi8(s1, sw4), 3);
        const __m128i r32 = _mm_add_epi8(r3, r2);
        const __m128i n2 = exact(_mm_avg_epu8(_mm_avg_epu8(r3, r2), n1),
                                 _mm_add_epi8(_mm_add_epi8(r32, r32), _mm_add_epi8(s1, four)), 3);
        const __m128i weak = _mm_blendv_epi8(r0, _mm_avg_epu8(r1, halfSum(r0, o1)), take);
        out[0] = _mm_blendv_epi8(weak, n0, on);
        out[1] = _mm_blendv_epi8(r1, n1, on);
        out[2] = _mm_blendv_epi8(r2, n2, on);
    };
    __m128i np[3], nq[3];
    side(p3, p2, p1, p0, q1, np);
    side(q3, q2, q1, q0, p1, nq);
    v[1] = np[2];
    v[2] = np[1];
    v[3] = np[0];
    v[4] = nq[0];
    v[5] = nq[1];
    v[6] = nq[2];
}

// The filters that need no sums wider than a byte, on sixteen lines at once
// in the byte lanes of v[0..7] = p3..q3 without widening: the luma filter of
// bS < 4 (kind 0) and both chroma filters (kinds 2 and 3), on the lines
// where `take` is -1 (tc0 of those not negative); kind 1, the luma filter of
// bS 4, is filterStrongBytes above. Every form below is exact
// for samples 0..255 and tc0 0..127, by these identities on integers:
//   avg(a, b) = (a + b + 1) >> 1 (pavgb), and (a + b) >> 1 = avg(a, b) - ((a ^ b) & 1);
//   with a = q0 - p0 and b = p1 - q1, (4a + b + 4) >> 3 = (a + 1 + (b >> 2)) >> 1
//   = (a >> 1) + ((r + 1 + (b >> 2)) >> 1), r = a & 1 = (p0 ^ q0) & 1;
//   avg(q0, 255 - p0) = 128 + (a >> 1), avg(p1, 255 - q1) = 128 + (b >> 1);
//   (p2 + avg(p0, q0) - 2p1) >> 1 = ((p2 + avg(p0, q0)) >> 1) - p1, so p1
//   plus its clipped change is that half-sum clipped to p1 -+ tc0;
//   (2p1 + p0 + q1 + 2) >> 2 = avg(p1, (p0 + q1) >> 1).
// The signed change of p0 goes as its two halves max(d, 0) and max(-d, 0),
// each clipped to tc and applied with saturating adds and subtracts, which
// clip to 0..255 as the standard does; a clipping value of 0 leaves a line
// alone, so the lines not taken need no blend.
template <bool Same>
__attribute__((always_inline)) inline void filterBytes(__m128i v[8], __m128i tcRaw, __m128i take,
                                                       const Thresholds &t, int kind) {
    const __m128i p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5];
    if (kind == 1) {
        filterStrongBytes<Same>(v, take, t);
        return;
    }
    const __m128i *consts = deblockConsts();
    const __m128i ones = _mm_set1_epi8(-1), one = _mm_load_si128(consts + kSplat0 + 1);
    auto halfSum = [&](__m128i a, __m128i b) {  // (a + b) >> 1
        return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    };
    if (kind & 1) {  // the chroma filter of bS 4
        v[3] = _mm_blendv_epi8(p0, _mm_avg_epu8(p1, halfSum(p0, q1)), take);
        v[4] = _mm_blendv_epi8(q0, _mm_avg_epu8(q1, halfSum(q0, p1)), take);
        return;
    }
    // d + 160 = avg(q0, ~p0) + avg(avg(p1, ~q1) >> 1, r), split at k = 160 - the latter.
    const __m128i b2 = _mm_avg_epu8(p1, _mm_xor_si128(q1, ones));
    const __m128i b4 = _mm_and_si128(_mm_srli_epi16(b2, 1), _mm_load_si128(consts + kSplat7F));
    const __m128i r = _mm_and_si128(_mm_xor_si128(p0, q0), one);
    const __m128i k = _mm_sub_epi8(_mm_load_si128(consts + kSplat160), _mm_avg_epu8(b4, r));
    const __m128i a2 = _mm_avg_epu8(q0, _mm_xor_si128(p0, ones));
    __m128i up = _mm_subs_epu8(a2, k), down = _mm_subs_epu8(k, a2);
    __m128i tc;
    if (kind & 2) {
        tc = _mm_and_si128(_mm_sub_epi8(tcRaw, ones), take);
    } else {
        const __m128i p2 = v[1], q2 = v[6];
        const __m128i bm1 = t.bm1;
        auto near = [&](__m128i x, __m128i y) {  // |x - y| < beta as -1
            const __m128i d = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
            return _mm_cmpeq_epi8(_mm_subs_epu8(d, bm1), _mm_setzero_si128());
        };
        const __m128i ap = near(p2, p0), aq = near(q2, q0);
        tc = _mm_and_si128(_mm_sub_epi8(_mm_sub_epi8(tcRaw, ap), aq), take);
        const __m128i tcTaken = _mm_and_si128(tcRaw, take);
        const __m128i mid = _mm_avg_epu8(p0, q0);
        auto side = [&](__m128i r2, __m128i r1, __m128i on) {
            const __m128i c = _mm_and_si128(tcTaken, on);
            return _mm_min_epu8(_mm_max_epu8(halfSum(r2, mid), _mm_subs_epu8(r1, c)), _mm_adds_epu8(r1, c));
        };
        v[2] = side(p2, p1, ap);
        v[5] = side(q2, q1, aq);
    }
    up = _mm_min_epu8(up, tc);
    down = _mm_min_epu8(down, tc);
    v[3] = _mm_subs_epu8(_mm_adds_epu8(p0, up), down);
    v[4] = _mm_subs_epu8(_mm_adds_epu8(q0, down), up);
}

// Sixteen lines of eight bytes (in the low halves) to eight vectors, one per
// sample position, lane i from line i.
inline void transpose16x8(const __m128i l[16], __m128i v[8]) {
    __m128i a[8], b[8], c[8];
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) a[k] = _mm_unpacklo_epi8(l[2 * k], l[2 * k + 1]);
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        b[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
        b[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
    }
#pragma GCC unroll 16
    for (int g = 0; g < 2; ++g) {
        const __m128i *bb = b + 4 * g;
        c[4 * g] = _mm_unpacklo_epi32(bb[0], bb[2]);
        c[4 * g + 1] = _mm_unpackhi_epi32(bb[0], bb[2]);
        c[4 * g + 2] = _mm_unpacklo_epi32(bb[1], bb[3]);
        c[4 * g + 3] = _mm_unpackhi_epi32(bb[1], bb[3]);
    }
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        v[2 * k] = _mm_unpacklo_epi64(c[k], c[k + 4]);
        v[2 * k + 1] = _mm_unpackhi_epi64(c[k], c[k + 4]);
    }
}

// The way back: out[i] holds lines 2i (low half) and 2i + 1 (high half).
inline void transpose8x16(const __m128i v[8], __m128i out[8]) {
    __m128i a[8], e[8];
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        a[2 * k] = _mm_unpacklo_epi8(v[2 * k], v[2 * k + 1]);
        a[2 * k + 1] = _mm_unpackhi_epi8(v[2 * k], v[2 * k + 1]);
    }
#pragma GCC unroll 16
    for (int g = 0; g < 2; ++g) {  // g 0: lines 0..7, g 1: lines 8..15
        e[4 * g] = _mm_unpacklo_epi16(a[g], a[g + 2]);
        e[4 * g + 1] = _mm_unpackhi_epi16(a[g], a[g + 2]);
        e[4 * g + 2] = _mm_unpacklo_epi16(a[g + 4], a[g + 6]);
        e[4 * g + 3] = _mm_unpackhi_epi16(a[g + 4], a[g + 6]);
    }
#pragma GCC unroll 16
    for (int g = 0; g < 2; ++g) {
        const __m128i *ee = e + 4 * g;
        out[4 * g] = _mm_unpacklo_epi32(ee[0], ee[2]);
        out[4 * g + 1] = _mm_unpackhi_epi32(ee[0], ee[2]);
        out[4 * g + 2] = _mm_unpacklo_epi32(ee[1], ee[3]);
        out[4 * g + 3] = _mm_unpackhi_epi32(ee[1], ee[3]);
    }
}

// -1 in the byte lanes (lines, sample positions p3..q3 in v[0..7]) that pass
// the alpha and beta tests, made on the bytes before they are widened: the
// lane filters take this mask instead of testing again. The test of a line
// reads only that line, so one mask serves both passes of an edge. Same: both
// halves have the thresholds of [0] (a luma edge, or Cr filtered with Cb's
// QPs), so one broadcast serves the whole vector and no half is masked off.
// The caller has found some half with thresholds above 0 (t.ok); a half
// whose thresholds are not passes no line.
template <bool Same = false>
__attribute__((always_inline)) inline __m128i passingLines(const __m128i v[8], const Thresholds &t) {
    auto absd = [](__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); };
    // x < t as (x saturating-minus (t - 1)) == 0, t capped at 256.
    const __m128i am1 = t.am1, bm1 = t.bm1;
    __m128i over = _mm_or_si128(_mm_subs_epu8(absd(v[3], v[4]), am1), _mm_subs_epu8(absd(v[2], v[3]), bm1));
    over = _mm_or_si128(over, _mm_subs_epu8(absd(v[5], v[4]), bm1));
    const __m128i pass = _mm_cmpeq_epi8(over, _mm_setzero_si128());
    if (Same) return pass;
    return _mm_and_si128(pass, t.ok);
}

// -1 in the lanes of the n lines that take part in the filter: tc0 not
// negative and the tests of passingLines passed. An edge where none does (a
// sharp picture edge, or a flat area whose bS comes from motion alone) keeps
// every sample, so the filter, the way back and the stores are skipped.
__attribute__((always_inline)) inline __m128i linesToFilter(const __m128i v[8], const int8_t *tc0, int n,
                                                            const Thresholds &t) {
    if (_mm_movemask_epi8(t.ok) == 0) return _mm_setzero_si128();
    const __m128i tcOk = _mm_cmpgt_epi8(load16(tc0), _mm_set1_epi8(-1));
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i live = _mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(n)));
    return _mm_and_si128(_mm_and_si128(passingLines(v, t), tcOk), live);
}

// The block's rows as the optimiser sees them after their loads: it cannot
// tell that the stores go to the addresses it has already formed, so it
// forms them again (an add each) instead of keeping sixteen of them alive,
// which spills them all to the stack and back.
__attribute__((always_inline)) inline void hideRows(uint8_t *&p) {
#if defined(__GNUC__)
    __asm__("" : "+r"(p));
#endif
}

// Sixteen vectors of sixteen bytes turned over in place: byte j of vector i
// becomes byte i of vector j. Its own inverse.
__attribute__((always_inline)) inline void transpose16x16(__m128i r[16]) {
    __m128i t[16], u[16];
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
        t[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);      // columns 0..7 of rows 2k, 2k + 1
        t[k + 8] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);  // columns 8..15
    }
    // u[4g + j]: columns 4g..4g + 3 of rows 4j..4j + 3, one column per dword.
#pragma GCC unroll 16
    for (int h = 0; h < 2; ++h)
#pragma GCC unroll 16
        for (int j = 0; j < 4; ++j) {
            const __m128i a = t[8 * h + 2 * j], b = t[8 * h + 2 * j + 1];
            u[8 * h + j] = _mm_unpacklo_epi16(a, b);
            u[8 * h + 4 + j] = _mm_unpackhi_epi16(a, b);
        }
#pragma GCC unroll 16
    for (int g = 0; g < 4; ++g) {
        const __m128i *ug = u + 4 * g;
        const __m128i w0 = _mm_unpacklo_epi32(ug[0], ug[1]), w1 = _mm_unpackhi_epi32(ug[0], ug[1]);
        const __m128i w2 = _mm_unpacklo_epi32(ug[2], ug[3]), w3 = _mm_unpackhi_epi32(ug[2], ug[3]);
        r[4 * g] = _mm_unpacklo_epi64(w0, w2);
        r[4 * g + 1] = _mm_unpackhi_epi64(w0, w2);
        r[4 * g + 2] = _mm_unpacklo_epi64(w1, w3);
        r[4 * g + 3] = _mm_unpackhi_epi64(w1, w3);
    }
}

// Four blocks of four dwords turned over: dword j of x[i] becomes dword i of
// x[j]. Its own inverse.
inline void transpose4x4d(__m128i x[4]) {
    const __m128i a0 = _mm_unpacklo_epi32(x[0], x[1]), a1 = _mm_unpackhi_epi32(x[0], x[1]);
    const __m128i a2 = _mm_unpacklo_epi32(x[2], x[3]), a3 = _mm_unpackhi_epi32(x[2], x[3]);
    x[0] = _mm_unpacklo_epi64(a0, a2);
    x[1] = _mm_unpackhi_epi64(a0, a2);
    x[2] = _mm_unpacklo_epi64(a1, a3);
    x[3] = _mm_unpackhi_epi64(a1, a3);
}

// Four columns of sixteen lines as four column vectors (lane i from line i)
// and back: per four lines the 4x4 bytes are turned inside a vector, then
// the four vectors' dwords across them. row(i) is where line i's four bytes
// start.
inline __m128i turn4x4() { return _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15); }
template <class Row>
__attribute__((always_inline)) inline void loadColumns(const Row &row, __m128i c[4]) {
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        uint32_t w[4];
#pragma GCC unroll 16
        for (int i = 0; i < 4; ++i) std::memcpy(&w[i], row(4 * k + i), 4);
        c[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w)), turn4x4());
    }
    transpose4x4d(c);
}
template <class Row>
__attribute__((always_inline)) inline void storeColumns(const Row &row, const __m128i c[4]) {
    __m128i x[4] = {c[0], c[1], c[2], c[3]};
    transpose4x4d(x);
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        uint32_t w[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm_shuffle_epi8(x[k], turn4x4()));
#pragma GCC unroll 16
        for (int i = 0; i < 4; ++i) std::memcpy(row(4 * k + i), &w[i], 4);
    }
}
inline void loadLeftColumns(const uint8_t *p, ptrdiff_t stride, __m128i c[4]) {
    loadColumns([&](int i) { return p + i * stride; }, c);
}
inline void storeLeftColumns(uint8_t *p, ptrdiff_t stride, const __m128i c[4]) {
    storeColumns([&](int i) { return p + i * stride; }, c);
}

// One edge of a block for deblockLumaMb / deblockChromaMb on sixteen lanes
// (v[0..7] = p3..q3), lanes 0..7 described by edge e of lo, lanes 8..15 by
// that of hi (the same block for luma; Cb and Cr for chroma): its clipping
// values per line for both passes from the four bS values, then the passes
// that have a line to filter. Whether any sample changed. Same: hi is lo, so
// its values are read once and no lane looks up a table of its own half.
template <class F, bool Same = false>
__attribute__((always_inline)) inline bool mbEdge(__m128i v[8], const KavCMedia_H264DeblockMb_t *lo,
                                                  const KavCMedia_H264DeblockMb_t *hi, const EdgeLimits lim[2], int e,
                                                  int chroma) {
    const bool ok0 = ((lim[0].ok >> e) & 1) != 0, ok1 = Same ? ok0 : ((lim[1].ok >> e) & 1) != 0;
    if (!ok0 && !ok1) return false;  // no line passes
    // bS capped at 4, spread over the lines of each segment: lo's four in
    // bytes 0..3, hi's in 4..7 (lo's alone when Same).
    const __m128i spread =
        chroma != 0 ? (Same ? _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3)
                            : _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7))
                    : (Same ? _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3)
                            : _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 6, 6, 6, 6, 7, 7, 7, 7));
    const __m128i *consts = deblockConsts();
    const __m128i four = _mm_load_si128(consts + kSplat0 + 4);
    const __m128i bsBytes = Same ? load4(lo->bS[e]) : _mm_unpacklo_epi32(load4(lo->bS[e]), load4(hi->bS[e]));
    const __m128i bs = _mm_min_epu8(_mm_shuffle_epi8(bsBytes, spread), four);
    // Tables of the normal pass by bS, lo's in bytes 0..4 and hi's in 8..12:
    // -1, tc0[0..2], -1 (lo's alone when Same).
    const __m128i loTc = _mm_slli_si128(load4(lo->tc0[e]), 1);
    const __m128i tcs = Same ? loTc : _mm_unpacklo_epi64(loTc, _mm_slli_si128(load4(hi->tc0[e]), 1));
    const __m128i table = _mm_or_si128(_mm_and_si128(tcs, _mm_load_si128(consts + kTcKeep)),
                                       _mm_load_si128(consts + kTcEnds));
    const __m128i half = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8);
    // tc0 of the normal pass per line (-1 where bS is 0 or 4), and -1 on the
    // lines of the strong one, kept in registers for the filters.
    const __m128i tcLines = _mm_shuffle_epi8(table, Same ? bs : _mm_add_epi8(bs, half));
    const __m128i strongLines = _mm_cmpeq_epi8(bs, four);
    const __m128i pickA = _mm_load_si128(consts + kSplat0 + e), pickB = _mm_load_si128(consts + kSplat0 + 8 + e);
    Thresholds t;
    t.alpha[0] = lo->alpha[e];
    t.alpha[1] = hi->alpha[e];
    t.beta[0] = lo->beta[e];
    t.beta[1] = hi->beta[e];
    if (Same) {
        t.am1 = _mm_shuffle_epi8(lim[0].ab, pickA);
        t.bm1 = _mm_shuffle_epi8(lim[0].ab, pickB);
        t.ok = _mm_set1_epi8(-1);
    } else {
        t.am1 = _mm_unpacklo_epi64(_mm_shuffle_epi8(lim[0].ab, pickA), _mm_shuffle_epi8(lim[1].ab, pickA));
        t.bm1 = _mm_unpacklo_epi64(_mm_shuffle_epi8(lim[0].ab, pickB), _mm_shuffle_epi8(lim[1].ab, pickB));
        t.ok = _mm_set_epi64x(ok1 ? -1 : 0, ok0 ? -1 : 0);
    }
    const __m128i pass = passingLines<Same>(v, t);
    bool changed = false;
    const __m128i normal = _mm_and_si128(pass, _mm_cmpgt_epi8(tcLines, _mm_set1_epi8(-1)));
    if (_mm_movemask_epi8(normal) != 0) {
        F::template filter<Same>(v, tcLines, normal, t, chroma);
        changed = true;
    }
    const __m128i strong = _mm_and_si128(pass, strongLines);
    if (_mm_movemask_epi8(strong) != 0) {
        F::template filter<Same>(v, tcLines, strong, t, chroma | 1);
        changed = true;
    }
    return changed;
}

// The block's vertical edges 0 .. count - 1 that have a strength (bsw[e],
// the four values as a word), on its columns turned over. Whether any sample
// changed; *leftChanged whether the left edge (the neighbour's columns) did.
template <class F, bool Same>
__attribute__((always_inline)) inline bool verticalEdges(__m128i *a, const KavCMedia_H264DeblockMb_t *lo,
                                                         const KavCMedia_H264DeblockMb_t *hi, const EdgeLimits lim[2],
                                                         const uint32_t *bsw, int count, int chroma,
                                                         bool *leftChanged) {
    bool changed = false;
    *leftChanged = false;
#pragma GCC unroll 16
    for (int e = 0; e < count; ++e) {
        if (bsw[e] == 0) continue;
        const bool c = mbEdge<F, Same>(a + 4 * e, lo, hi, lim, e, chroma);
        changed = changed || c;
        if (e == 0) *leftChanged = c;
    }
    return changed;
}

// Eight bytes of each of two rows as one vector, and back.
inline __m128i load8x2(const uint8_t *lo, const uint8_t *hi) { return _mm_unpacklo_epi64(load8(lo), load8(hi)); }
inline void store8x2(uint8_t *lo, uint8_t *hi, __m128i v) {
    store8(lo, v);
    store8(hi, _mm_unpackhi_epi64(v, v));
}

// A block whose only edges to filter are the macroblock's left and / or top
// ones (left, top: their four values as a word): a macroblock of flat motion
// and no residual beside one that moves otherwise, most of the blocks of a
// picture of little motion. The left edge reads and writes its eight
// columns -4..3 alone, turned over as sixteen lines of eight bytes, the top
// one its rows -4..3 as they lie, so the block's other columns and rows are
// neither turned over nor loaded. The top edge's rows 0..3 are loaded before
// the left edge's stores and take its columns 0..3 in registers: a load of a
// whole row that spans one of those narrower stores would wait for it.
template <class F>
__attribute__((always_inline)) inline void deblockLumaMbEdges(uint8_t *q, ptrdiff_t stride,
                                                             const KavCMedia_H264DeblockMb_t *mb,
                                                             const EdgeLimits lim[2], uint32_t left, uint32_t top) {
    __m128i rows[8];  // rows -4..3; zeros keep the compiler from seeing them read unset without a top edge
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) rows[k] = top != 0 ? load16(q + (k - 4) * stride) : _mm_setzero_si128();
    if (left != 0) {
        __m128i l[16], v[8];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) l[i] = load8(q + i * stride - 4);
        transpose16x8(l, v);
        if (mbEdge<F, true>(v, mb, mb, lim, 0, KAV_H264_DEBLOCK_LUMA)) {
            __m128i out[8];  // out[k]: lines 2k and 2k + 1, columns -4..3 each
            transpose8x16(v, out);
            hideRows(q);
#pragma GCC unroll 16
            for (int k = 0; k < 8; ++k) store8x2(q + 2 * k * stride - 4, q + (2 * k + 1) * stride - 4, out[k]);
            if (top != 0) {
                // Columns 0..3 of rows 0..3: bytes 4..7 of lines 0..3.
                rows[4] = _mm_blend_epi16(rows[4], _mm_srli_si128(out[0], 4), 0x03);
                rows[5] = _mm_blend_epi16(rows[5], _mm_srli_si128(out[0], 12), 0x03);
                rows[6] = _mm_blend_epi16(rows[6], _mm_srli_si128(out[1], 4), 0x03);
                rows[7] = _mm_blend_epi16(rows[7], _mm_srli_si128(out[1], 12), 0x03);
            }
        }
    }
    if (top != 0 && mbEdge<F, true>(rows, mb, mb, lim, 4, KAV_H264_DEBLOCK_LUMA)) {
        hideRows(q);
#pragma GCC unroll 16
        for (int k = 1; k < 7; ++k) store16(q + (k - 4) * stride, rows[k]);
    }
}

// The block's sixteen rows stay in registers throughout; the vertical edges
// are filtered on them turned over once (instead of turning eight bytes of
// every line over and back per edge), the horizontal ones straight after.
// a[0..3] hold the four columns left of / rows above the block, a[4..19]
// the block's columns or rows, so that edge k's p3..q3 are a[4k..4k + 7].
template <class F>
void deblockLumaMbT(uint8_t *q, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mb) {
    // The blocks with no value and those with the macroblock edges' alone
    // (most of the rest) are told apart by a test each of the values as two
    // vectors, not of eight words gathered on the stack.
    const __m128i vertical = load16(mb->bS[0]), horizontal = load16(mb->bS[4]);
    const __m128i any = _mm_or_si128(vertical, horizontal);
    if (_mm_testz_si128(any, any)) return;
    EdgeLimits lim[2];
    lim[0] = lim[1] = limitsOf(mb);
    if (_mm_testz_si128(any, _mm_setr_epi32(0, -1, -1, -1))) {
        deblockLumaMbEdges<F>(q, stride, mb, lim, static_cast<uint32_t>(_mm_cvtsi128_si32(vertical)),
                              static_cast<uint32_t>(_mm_cvtsi128_si32(horizontal)));
        return;
    }
    uint32_t bsw[8];
    std::memcpy(bsw, mb->bS, sizeof bsw);
    // a[0..3] are loaded only for the edges that read them; zeros keep the
    // compiler from seeing them read unset on the paths that never do.
    __m128i a[20];
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) a[k] = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) a[4 + i] = load16(q + i * stride);
    hideRows(q);
    bool changed = false;
    if ((bsw[0] | bsw[1] | bsw[2] | bsw[3]) != 0) {
        F::turn16x16(a + 4);
        if (bsw[0] != 0) loadLeftColumns(q - 4, stride, a);
        bool leftChanged = false;
        changed = verticalEdges<F, true>(a, mb, mb, lim, bsw, 4, KAV_H264_DEBLOCK_LUMA, &leftChanged);
        F::turn16x16(a + 4);
        if (leftChanged) storeLeftColumns(q - 4, stride, a);
    }
    bool topChanged = false;
    if (bsw[4] != 0) {
#pragma GCC unroll 16
        for (int k = 0; k < 4; ++k) a[k] = load16(q + (k - 4) * stride);
        topChanged = mbEdge<F, true>(a, mb, mb, lim, 4, KAV_H264_DEBLOCK_LUMA);
    }
#pragma GCC unroll 16
    for (int e = 5; e < 8; ++e)
        if (bsw[e] != 0) changed = mbEdge<F, true>(a + 4 * (e - 4), mb, mb, lim, e, KAV_H264_DEBLOCK_LUMA) || changed;
    if (topChanged) {
        changed = true;
#pragma GCC unroll 16
        for (int k = 1; k < 4; ++k) store16(q + (k - 4) * stride, a[k]);
    }
    if (changed)
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) store16(q + i * stride, a[4 + i]);
}

// Both chroma planes' blocks whose only edges are the macroblock's left and /
// or top ones (left, top: their values as words): a chroma edge reads p1..q1
// and writes p0 and q0 alone, so the left edge loads and stores columns
// -2..1 of the block's lines and the top edge rows -2..1, and nothing else
// of the block is touched. The top edge's rows 0 and 1 are loaded before the
// left edge's stores and take its column 0 in registers: a load of a whole
// row that spans one of those narrower stores would wait for it.
template <class F, bool Same>
__attribute__((always_inline)) inline void deblockChromaEdges(uint8_t *cb, uint8_t *cr, ptrdiff_t stride,
                                                              const KavCMedia_H264DeblockMb_t *mbCb,
                                                              const KavCMedia_H264DeblockMb_t *mbCr,
                                                              const EdgeLimits lim[2], uint32_t left, uint32_t top) {
    // h[2..5]: rows -2..1 of both planes, Cb in lanes 0..7 and Cr in 8..15;
    // the outer two of each side stand for p3, p2, q2, q3, which no chroma
    // filter reads.
    __m128i h[8];
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k)
        h[2 + k] = top != 0 ? load8x2(cb + (k - 2) * stride, cr + (k - 2) * stride) : _mm_setzero_si128();
    h[0] = h[1] = h[2];
    h[6] = h[7] = h[5];
    if (left != 0) {
        uint8_t *const plane[2] = {cb, cr};
        const auto line = [&](int i) { return plane[i >> 3] + (i & 7) * stride - 2; };
        __m128i v[8];  // lane 8p + i from row i of plane p
        loadColumns(line, v + 2);
        v[0] = v[1] = v[2];
        v[6] = v[7] = v[5];
        if (mbEdge<F, Same>(v, mbCb, mbCr, lim, 0, KAV_H264_DEBLOCK_CHROMA)) {
            storeColumns(line, v + 2);
            if (top != 0) {
                // q0 of rows 0 and 1 of both planes into bytes 0 and 8.
                const __m128i at = _mm_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0);
                const __m128i row0 = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8);
                const __m128i row1 = _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9);
                h[4] = _mm_blendv_epi8(h[4], _mm_shuffle_epi8(v[4], row0), at);
                h[5] = _mm_blendv_epi8(h[5], _mm_shuffle_epi8(v[4], row1), at);
            }
        }
    }
    if (top != 0 && mbEdge<F, Same>(h, mbCb, mbCr, lim, 4, KAV_H264_DEBLOCK_CHROMA)) {
        store8x2(cb - stride, cr - stride, h[3]);
        store8x2(cb, cr, h[4]);
    }
}

// The 8x8 blocks of both chroma planes at once, Cb in lanes 0..7 and Cr in
// lanes 8..15 of every vector: a chroma edge has eight lines, so one plane
// alone would leave half of each vector idle. A chroma edge reads p1..q1 and
// writes p0 and q0 only, so for the vertical edges each line's columns -2..5
// (zeros left of the block when vertical edge 0 is absent) are turned over
// into one column per vector, the unread p3, p2, q2, q3 of the outer edges
// falling on zero vectors; for the horizontal ones a vector holds row k of
// both planes.
// Same: mbCr is mbCb (Cr filters with Cb's QPs, the usual case).
template <class F, bool Same>
__attribute__((always_inline)) inline void deblockChromaPlanes(uint8_t *cb, uint8_t *cr, ptrdiff_t stride,
                                                               const KavCMedia_H264DeblockMb_t *mbCb,
                                                               const KavCMedia_H264DeblockMb_t *mbCr) {
    // The four values of each edge as a word, of both planes (one when Same);
    // only edges 0, 1, 4 and 5 are read.
    uint32_t bsw[8] = {};
#pragma GCC unroll 8
    for (int e = 0; e < 8; ++e) {
        if ((e & 2) != 0) continue;
        std::memcpy(&bsw[e], mbCb->bS[e], 4);
        if (!Same) {
            uint32_t other;
            std::memcpy(&other, mbCr->bS[e], 4);
            bsw[e] |= other;
        }
    }
    if ((bsw[0] | bsw[1] | bsw[4] | bsw[5]) == 0) return;
    EdgeLimits lim[2];
    lim[0] = limitsOf(mbCb);
    lim[1] = Same ? lim[0] : limitsOf(mbCr);
    if ((bsw[1] | bsw[5]) == 0) {
        deblockChromaEdges<F, Same>(cb, cr, stride, mbCb, mbCr, lim, bsw[0], bsw[4]);
        return;
    }
    __m128i a[12];  // a[0..3] rows -4..-1, a[4..11] rows 0..7 of both planes
    // a[0..3] are loaded only for the edge that reads them; zeros keep the
    // compiler from seeing them read unset on the paths that never do.
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) a[k] = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) a[4 + i] = load8x2(cb + i * stride, cr + i * stride);
    hideRows(cb);
    hideRows(cr);
    uint8_t *const plane[2] = {cb, cr};
    bool changed = false;
    if (bsw[0] != 0 && bsw[1] == 0) {
        // The left edge alone reads columns -2..1 and writes -1 and 0: only
        // those four are turned over (lane 8p + i from row i of plane p).
        __m128i v[8];
        loadColumns([&](int i) { return plane[i >> 3] + (i & 7) * stride - 2; }, v + 2);
        v[0] = v[1] = v[2];  // never read by a chroma filter
        v[6] = v[7] = v[5];
        if (mbEdge<F, Same>(v, mbCb, mbCr, lim, 0, KAV_H264_DEBLOCK_CHROMA)) {
            alignas(16) uint8_t p0[16];
            _mm_store_si128(reinterpret_cast<__m128i *>(p0), v[3]);
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i) plane[i >> 3][(i & 7) * stride - 1] = p0[i];
            // q0 of row i of both planes into bytes 0 and 8 of a[4 + i].
            const __m128i at = _mm_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0);
            __m128i pick = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8);
#pragma GCC unroll 16
            for (int i = 0; i < 8; ++i) {
                a[4 + i] = _mm_blendv_epi8(a[4 + i], _mm_shuffle_epi8(v[4], pick), at);
                pick = _mm_add_epi8(pick, _mm_set1_epi8(1));
            }
            changed = true;
        }
    } else if ((bsw[0] | bsw[1]) != 0) {
        const bool left = bsw[0] != 0;
        __m128i l[16];  // l[8p + i]: columns -2..5 of row i of plane p
#pragma GCC unroll 16
        for (int p = 0; p < 2; ++p)
#pragma GCC unroll 16
            for (int i = 0; i < 8; ++i) {
                const __m128i row = p == 0 ? a[4 + i] : _mm_unpackhi_epi64(a[4 + i], a[4 + i]);
                l[8 * p + i] = left ? load8(plane[p] + i * stride - 2) : _mm_slli_epi64(row, 16);
            }
        __m128i c[12];  // c[2 + j]: column j - 2, lane 8p + i from row i of plane p
        c[0] = c[1] = c[10] = c[11] = _mm_setzero_si128();
        transpose16x8(l, c + 2);
        bool leftChanged = false;
        changed = verticalEdges<F, Same>(c, mbCb, mbCr, lim, bsw, 2, KAV_H264_DEBLOCK_CHROMA, &leftChanged);
        if (changed || leftChanged) {
            __m128i out[8];  // out[k]: lines 2k and 2k + 1, columns -2..5 each
            transpose8x16(c + 2, out);
            if (leftChanged)
#pragma GCC unroll 16
                for (int k = 0; k < 8; ++k) {
                    uint8_t *row = plane[k >> 2] + (2 * (k & 3)) * stride - 2;
                    const uint16_t even = static_cast<uint16_t>(_mm_extract_epi16(out[k], 0));
                    const uint16_t odd = static_cast<uint16_t>(_mm_extract_epi16(out[k], 4));
                    std::memcpy(row, &even, 2);
                    std::memcpy(row + stride, &odd, 2);
                }
            if (changed) {
                // Columns 0..5 from the lines, 6 and 7 as loaded.
                const __m128i keep = _mm_set_epi64x(static_cast<int64_t>(0xFFFF000000000000u),
                                                    static_cast<int64_t>(0xFFFF000000000000u));
#pragma GCC unroll 16
                for (int k = 0; k < 4; ++k) {
                    const __m128i even = _mm_srli_epi64(_mm_unpacklo_epi64(out[k], out[4 + k]), 16);
                    const __m128i odd = _mm_srli_epi64(_mm_unpackhi_epi64(out[k], out[4 + k]), 16);
                    a[4 + 2 * k] = _mm_or_si128(even, _mm_and_si128(a[4 + 2 * k], keep));
                    a[5 + 2 * k] = _mm_or_si128(odd, _mm_and_si128(a[5 + 2 * k], keep));
                }
            }
        }
    }
    bool topChanged = false;
    if (bsw[4] != 0) {
#pragma GCC unroll 16
        for (int k = 0; k < 4; ++k) a[k] = load8x2(cb + (k - 4) * stride, cr + (k - 4) * stride);
        topChanged = mbEdge<F, Same>(a, mbCb, mbCr, lim, 4, KAV_H264_DEBLOCK_CHROMA);
    }
    if (bsw[5] != 0) changed = mbEdge<F, Same>(a + 4, mbCb, mbCr, lim, 5, KAV_H264_DEBLOCK_CHROMA) || changed;
    if (topChanged) {
        changed = true;
#pragma GCC unroll 16
        for (int k = 1; k < 4; ++k) store8x2(cb + (k - 4) * stride, cr + (k - 4) * stride, a[k]);
    }
    if (changed)
#pragma GCC unroll 16
        for (int i = 0; i < 8; ++i) store8x2(cb + i * stride, cr + i * stride, a[4 + i]);
}

template <class F>
void deblockChromaMbT(uint8_t *cb, uint8_t *cr, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mbCb,
                      const KavCMedia_H264DeblockMb_t *mbCr) {
    if (mbCb == mbCr) deblockChromaPlanes<F, true>(cb, cr, stride, mbCb, mbCr);
    else deblockChromaPlanes<F, false>(cb, cr, stride, mbCb, mbCr);
}

}  // namespace
