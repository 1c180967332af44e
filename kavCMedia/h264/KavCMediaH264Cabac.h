// kavCMedia/h264/KavCMediaH264Cabac.h
#pragma once
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"

#include <cstdint>
#include <cstring>

// The binary arithmetic decoder of H.264 CABAC for one slice: 1024 context
// states of one byte each ((pStateIdx << 1) | valMPS), the range and offset
// registers, and the decision, bypass and terminate operations, expanded
// inline at every call site.
//
// The engine never reports an error. Past the end of the slice data it reads
// zero bits and keeps advancing the reader's pos, so pos > sizeBits after a
// macroblock is how the callers learn that the slice ran out early (then the
// macroblock is abandoned and the rest of the slice concealed). A read of
// cached bits happens only at a position inside the data, and takes 8 bytes
// there, so it never touches memory beyond the data and its 8 bytes of zero
// padding.

// The registers in the form the decoding loops work on. The offset sits at
// a fixed place, bits 53 and up of `value`, so a decision compares with
// range << 53, a constant shift. Below it wait the next bits of the data,
// then a single marker bit, then zeros: the bits still cached are those above
// the marker. A renormalisation shifts value and range alike; once fewer than
// 7 bits are left above the marker, 46 more are put below them. The reader's
// pos is `pos` minus the cached bits; bits at or past the end of the data
// read as zero. The offset is kept as high as a bypass allows: it doubles the
// offset before its compare, so 2 * 510 + 1 << 53 must stay under 2^63 for
// the sign of a difference to tell the bin. The higher the offset, the more
// bits a refill brings: one in about 45 bins rather than one in 24.
typedef struct KavCMedia_H264CabacRegs {
    uint64_t value;  // offset << 53 | cached bits | marker bit
    uint32_t range;  // 256..510 between operations
    size_t pos;      // reader position after the cached bits
} KavCMedia_H264CabacRegs_t;

typedef struct KavCMedia_H264Cabac {
    KavCMedia_H264Bits_t *bits;  // not owned; its pos is the bits consumed after every operation
    KavCMedia_H264CabacRegs_t regs;
    uint8_t state[1024];
} KavCMedia_H264Cabac_t;

// First context of each non-residual syntax element.
enum {
    CTX_MB_TYPE_I = 3,
    CTX_MB_SKIP_P = 11,
    CTX_MB_TYPE_P = 14,
    CTX_MB_TYPE_P_INTRA = 17,
    CTX_SUB_MB_TYPE_P = 21,
    CTX_MB_SKIP_B = 24,
    CTX_MB_TYPE_B = 27,
    CTX_MB_TYPE_B_INTRA = 32,
    CTX_SUB_MB_TYPE_B = 36,
    CTX_MVD_X = 40,
    CTX_MVD_Y = 47,
    CTX_REF_IDX = 54,
    CTX_QP_DELTA = 60,
    CTX_CHROMA_PRED = 64,
    CTX_MB_FIELD = 70,
    CTX_PREV_INTRA = 68,
    CTX_REM_INTRA = 69,
    CTX_CBP_LUMA = 73,
    CTX_CBP_CHROMA = 77,
    CTX_TRANSFORM_8X8 = 399,
};

// {m, n} per init type (0 = I slices, 1..3 = cabac_init_idc 0..2) and ctxIdx;
// {0, 0} where the value does not apply.
extern const int8_t kav_h264_cabacInitMN[4][1024][2];
// rangeTabLPS, read at pStateIdx * 4 + ((range >> 6) & 3).
extern const uint8_t kav_h264_cabacRangeLps[64 * 4];
// Next state byte after an MPS / an LPS, indexed by the state byte; the LPS
// table includes the valMPS switch at pStateIdx 0.
extern const uint8_t kav_h264_cabacNextStateMps[128];
extern const uint8_t kav_h264_cabacNextStateLps[128];

// The same tables arranged for a decision without a branch on its outcome.
typedef struct KavCMedia_H264CabacFastTables {
    // rangeTabLPS read at ((range >> 6) & 3) * 128 + state byte, i.e.
    // (range & 0xC0) * 2 + state byte: no shift of the state.
    uint8_t lps[4 * 128];
    // Next state byte at 128 + s after an LPS and at 127 - s (128 + ~s) after
    // an MPS: one table read at 128 + (s ^ mpsMask).
    uint8_t transition[256];
    // The renormalisation shift for a range of 0..511 (0 from 256 up).
    uint8_t renormShift[512];
} KavCMedia_H264CabacFastTables_t;
extern const KavCMedia_H264CabacFastTables_t kav_h264_cabacFast;

// Fills states 0..numContexts-1 (all 1024 by default) from row initType
// (0..3) for the slice QP (clipped to 0..51, so the negative QPs of deep
// pictures count as 0). Pictures other than 4:4:4 read only the first
// KAV_H264_CABAC_CONTEXTS_NOT_444: the rest belong to Cb and Cr coded like luma
// and to the 8x8 coded_block_flag, which only 4:4:4 carries.
enum { KAV_H264_CABAC_CONTEXTS_NOT_444 = 460 };
void KavCMedia_H264Cabac_initContexts(KavCMedia_H264Cabac_t *c, int initType, int sliceQp, int numContexts = 1024);
// Binds the engine to `bits` and reads the first 9 bits at its pos. An
// offset of 510 or 511 cannot start conforming slice data; with it the
// offset would outgrow the range and its register, so the engine starts
// from 0 with the reader put past the end: the slice reads as cut short.
void KavCMedia_H264Cabac_initEngine(KavCMedia_H264Cabac_t *c, KavCMedia_H264Bits_t *bits);

// The engine operations run once per bin, hundreds of millions of times a
// minute of video; a call per bin costs more than the operation itself, and
// the compiler's size heuristics stop inlining them in the larger syntax
// functions, so they are forced inline.
#if defined(__GNUC__) || defined(__clang__)
#define KAV_H264_CABAC_INLINE inline __attribute__((always_inline))
#define KAV_H264_CABAC_LAMBDA_INLINE __attribute__((always_inline))
#else
#define KAV_H264_CABAC_INLINE inline
#define KAV_H264_CABAC_LAMBDA_INLINE
#endif

// Copies of the engine held in locals while a run of bins is read, written
// back once after it. The context states are bytes, and a store through a
// byte pointer may alias any field of the engine record, so with the record
// the compiler reloads the registers after every bin. Their range is 64 bits
// wide, the width the decision works in, so that no bin widens it again.
//
// The residual's copy, for hundreds of bins: the reader's fields too, and
// written back with the reader's pos.
typedef struct KavCMedia_H264CabacEngine {
    uint64_t value;
    uint64_t range;
    size_t pos;
    const uint8_t *data;
    size_t sizeBits;
    uint8_t *state;
} KavCMedia_H264CabacEngine_t;

// The macroblock layer's copy, for a syntax element of a few bins: only
// value and range, and the record, where a refill finds the reader. The
// reader's pos is left behind until KavCMedia_H264Cabac_syncBits.
typedef struct KavCMedia_H264CabacLite {
    uint64_t value;
    uint64_t range;
    KavCMedia_H264Cabac_t *c;
} KavCMedia_H264CabacLite_t;

enum {
    KAV_H264_CABAC_SHIFT = 53,
    // The most bits one operation consumes (a renormalisation after an LPS).
    KAV_H264_CABAC_MIN_CACHED = 7,
    // All that fits below a marker at bit 46 or above; an 8-byte read at any
    // bit of its first byte holds them.
    KAV_H264_CABAC_REFILL_BITS = KAV_H264_CABAC_SHIFT - KAV_H264_CABAC_MIN_CACHED,
};
constexpr uint64_t kav_h264_cabacRefillMask = (uint64_t{1} << (KAV_H264_CABAC_SHIFT - KAV_H264_CABAC_MIN_CACHED)) - 1;

KAV_H264_CABAC_INLINE int KavCMedia_H264CabacEngine_cached(uint64_t value) {
    return KAV_H264_CABAC_SHIFT - 1 - __builtin_ctzll(value);
}

// Called with fewer than KAV_H264_CABAC_MIN_CACHED bits cached, so the marker
// is at bit 46 or above and the new bits fit below it. Once in about 45
// bins; out of line, so that the hundred-odd decisions of the residual stay
// short enough for the instruction cache rather than each carrying a copy.
typedef struct KavCMedia_H264CabacRefilled {
    uint64_t value;
    size_t pos;
} KavCMedia_H264CabacRefilled_t;
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline, cold))
#endif
KavCMedia_H264CabacRefilled_t KavCMedia_H264CabacEngine_refilled(uint64_t value, size_t pos, const uint8_t *data,
                                                                 size_t sizeBits);

KAV_H264_CABAC_INLINE void KavCMedia_H264CabacEngine_refill(KavCMedia_H264CabacEngine_t &e) {
    const KavCMedia_H264CabacRefilled_t r = KavCMedia_H264CabacEngine_refilled(e.value, e.pos, e.data, e.sizeBits);
    e.value = r.value;
    e.pos = r.pos;
}

KAV_H264_CABAC_INLINE void KavCMedia_H264CabacEngine_refill(KavCMedia_H264CabacLite_t &e) {
    const KavCMedia_H264CabacRefilled_t r =
        KavCMedia_H264CabacEngine_refilled(e.value, e.c->regs.pos, e.c->bits->data, e.c->bits->sizeBits);
    e.value = r.value;
    e.c->regs.pos = r.pos;
}

KAV_H264_CABAC_INLINE KavCMedia_H264CabacEngine_t KavCMedia_H264CabacEngine_load(KavCMedia_H264Cabac_t *c) {
    return KavCMedia_H264CabacEngine_t{c->regs.value, c->regs.range, c->regs.pos,
                                       c->bits->data, c->bits->sizeBits, c->state};
}

// Brings the reader's pos to the bits the engine has consumed.
KAV_H264_CABAC_INLINE void KavCMedia_H264Cabac_syncBits(KavCMedia_H264Cabac_t *c) {
    c->bits->pos = c->regs.pos - static_cast<size_t>(KavCMedia_H264CabacEngine_cached(c->regs.value));
}

KAV_H264_CABAC_INLINE void KavCMedia_H264CabacEngine_store(const KavCMedia_H264CabacEngine_t &e,
                                                           KavCMedia_H264Cabac_t *c) {
    c->regs.value = e.value;
    c->regs.range = static_cast<uint32_t>(e.range);
    c->regs.pos = e.pos;
    KavCMedia_H264Cabac_syncBits(c);
}

KAV_H264_CABAC_INLINE KavCMedia_H264CabacLite_t KavCMedia_H264CabacLite_load(KavCMedia_H264Cabac_t *c) {
    return KavCMedia_H264CabacLite_t{c->regs.value, c->regs.range, c};
}

KAV_H264_CABAC_INLINE void KavCMedia_H264CabacLite_store(const KavCMedia_H264CabacLite_t &e) {
    e.c->regs.value = e.value;
    e.c->regs.range = static_cast<uint32_t>(e.range);
}

// The choice between the two subintervals of a decision: offset (at bit
// KAV_H264_CABAC_SHIFT of value) against the MPS range. On an MPS range
// becomes range - lps and value stays; on an LPS range becomes lps and value
// loses the MPS range. Returns all ones after an MPS, zero after an LPS.
// The portable form selects by a mask; on x86-64 a compare, two conditional
// moves and a subtract with borrow do the same in eight instructions where
// the mask takes fourteen (GCC turns any select it can see back into a branch,
// which mispredicts on the near-even bins of the residual).
KAV_H264_CABAC_INLINE uint64_t KavCMedia_H264CabacEngine_choosePortable(uint64_t &value, uint64_t &range,
                                                                         uint64_t lps) {
    const uint64_t rMps = range - lps;
    const uint64_t scaled = rMps << KAV_H264_CABAC_SHIFT;
    const uint64_t diff = value - scaled;
    // Both are far below 2^63: the sign of the difference is the outcome.
    const uint64_t mpsMask = static_cast<uint64_t>(static_cast<int64_t>(diff) >> 63);
    value = diff + (scaled & mpsMask);
    range = lps ^ ((lps ^ rMps) & mpsMask);
    return mpsMask;
}

KAV_H264_CABAC_INLINE uint64_t KavCMedia_H264CabacEngine_choose(uint64_t &value, uint64_t &range, uint64_t lps) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    uint64_t scaled, diff, mpsMask;
    __asm__("sub %[lps], %[range]\n\t"
            "mov %[range], %[scaled]\n\t"
            "shl %[shift], %[scaled]\n\t"
            "mov %[value], %[diff]\n\t"
            "sub %[scaled], %[diff]\n\t"
            "cmovae %[diff], %[value]\n\t"
            "cmovae %[lps], %[range]\n\t"
            "sbb %[mask], %[mask]"
            : [range] "+&r"(range), [value] "+&r"(value), [scaled] "=&r"(scaled), [diff] "=&r"(diff),
              [mask] "=&r"(mpsMask)
            : [lps] "r"(lps), [shift] "i"(KAV_H264_CABAC_SHIFT)
            : "cc");
    return mpsMask;
#else
    return KavCMedia_H264CabacEngine_choosePortable(value, range, lps);
#endif
}

// A bypass bin's choice on a value already doubled: offset against the whole
// range, value losing it on a 1. Returns all ones for a 0, zero for a 1.
KAV_H264_CABAC_INLINE uint64_t KavCMedia_H264CabacEngine_chooseBypassPortable(uint64_t &value, uint64_t range) {
    const uint64_t scaled = range << KAV_H264_CABAC_SHIFT;
    const uint64_t diff = value - scaled;
    const uint64_t zeroMask = static_cast<uint64_t>(static_cast<int64_t>(diff) >> 63);
    value = diff + (scaled & zeroMask);
    return zeroMask;
}

KAV_H264_CABAC_INLINE uint64_t KavCMedia_H264CabacEngine_chooseBypass(uint64_t &value, uint64_t range) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    uint64_t scaled, diff, zeroMask;
    __asm__("mov %[range], %[scaled]\n\t"
            "shl %[shift], %[scaled]\n\t"
            "mov %[value], %[diff]\n\t"
            "sub %[scaled], %[diff]\n\t"
            "cmovae %[diff], %[value]\n\t"
            "sbb %[mask], %[mask]"
            : [value] "+&r"(value), [scaled] "=&r"(scaled), [diff] "=&r"(diff), [mask] "=&r"(zeroMask)
            : [range] "r"(range), [shift] "i"(KAV_H264_CABAC_SHIFT)
            : "cc");
    return zeroMask;
#else
    return KavCMedia_H264CabacEngine_chooseBypassPortable(value, range);
#endif
}

// Neither outcome is a branch: the only branch on the decoded bin is the
// caller's own.
template <typename E>
KAV_H264_CABAC_INLINE int KavCMedia_H264CabacEngine_decision(E &e, uint8_t *st) {
    const uint64_t s = *st;
    const uint64_t lps = kav_h264_cabacFast.lps[(e.range & 0xC0u) * 2 + s];
    uint64_t value = e.value, range = e.range;
    // The state flipped by the mask in 64 bits indexes the transitions
    // without a widening of its own.
    const int64_t t = static_cast<int64_t>(s ^ KavCMedia_H264CabacEngine_choose(value, range, lps));
    *st = kav_h264_cabacFast.transition[128 + t];
    const int n = kav_h264_cabacFast.renormShift[range];
    e.range = range << n;
    e.value = value << n;
    if ((e.value & kav_h264_cabacRefillMask) == 0)
        KavCMedia_H264CabacEngine_refill(e);
    // An MPS flipped valMPS in t's low bit, an LPS kept it: the bin is the
    // other way round.
    return static_cast<int>(~t & 1);
}

// One bypass bin as the choice's mask: all ones for a 0, zero for a 1.
template <typename E>
KAV_H264_CABAC_INLINE uint64_t KavCMedia_H264CabacEngine_bypassMask(E &e) {
    uint64_t value = e.value << 1;
    const uint64_t zeroMask = KavCMedia_H264CabacEngine_chooseBypass(value, e.range);
    e.value = value;
    if ((e.value & kav_h264_cabacRefillMask) == 0)
        KavCMedia_H264CabacEngine_refill(e);
    return zeroMask;
}

template <typename E>
KAV_H264_CABAC_INLINE int KavCMedia_H264CabacEngine_bypass(E &e) {
    return static_cast<int>(KavCMedia_H264CabacEngine_bypassMask(e) + 1);
}

// A bypass bin read as the sign of `level`: level for a 0, -level for a 1,
// from the choice's mask without a select on the bin.
template <typename E>
KAV_H264_CABAC_INLINE int32_t KavCMedia_H264CabacEngine_bypassSign(E &e, int32_t level) {
    const int32_t negMask = static_cast<int32_t>(~KavCMedia_H264CabacEngine_bypassMask(e));
    return (level ^ negMask) - negMask;
}

// The same for a level of 1: -1 is all ones, so the sign is an or.
template <typename E>
KAV_H264_CABAC_INLINE int32_t KavCMedia_H264CabacEngine_bypassSignOfOne(E &e) {
    const int32_t negMask = static_cast<int32_t>(~KavCMedia_H264CabacEngine_bypassMask(e));
    return negMask | 1;
}

// A 1 leaves range and position alone: after it the slice data ends, or the
// samples of an I_PCM macroblock start at the next byte.
template <typename E>
KAV_H264_CABAC_INLINE int KavCMedia_H264CabacEngine_terminate(E &e) {
    e.range -= 2;
    if (e.value >= static_cast<uint64_t>(e.range) << KAV_H264_CABAC_SHIFT) return 1;
    // The range is 254 or more here: at most one bit to shift in, and rarely.
    if (e.range < 256) {
        e.range <<= 1;
        e.value <<= 1;
        if ((e.value & kav_h264_cabacRefillMask) == 0) KavCMedia_H264CabacEngine_refill(e);
    }
    return 0;
}

// Single operations on the record, for callers that read one bin between
// other work; the reader's pos follows each.
template <typename Op>
KAV_H264_CABAC_INLINE int KavCMedia_H264Cabac_single(KavCMedia_H264Cabac_t *c, Op op) {
    KavCMedia_H264CabacLite_t e = KavCMedia_H264CabacLite_load(c);
    const int bin = op(e);
    KavCMedia_H264CabacLite_store(e);
    KavCMedia_H264Cabac_syncBits(c);
    return bin;
}

KAV_H264_CABAC_INLINE int KavCMedia_H264Cabac_decision(KavCMedia_H264Cabac_t *c, int ctx) {
    return KavCMedia_H264Cabac_single(
        c, [c, ctx](KavCMedia_H264CabacLite_t &e) { return KavCMedia_H264CabacEngine_decision(e, c->state + ctx); });
}

KAV_H264_CABAC_INLINE int KavCMedia_H264Cabac_bypass(KavCMedia_H264Cabac_t *c) {
    return KavCMedia_H264Cabac_single(c, [](KavCMedia_H264CabacLite_t &e) { return KavCMedia_H264CabacEngine_bypass(e); });
}

KAV_H264_CABAC_INLINE int KavCMedia_H264Cabac_terminate(KavCMedia_H264Cabac_t *c) {
    return KavCMedia_H264Cabac_single(c,
                                      [](KavCMedia_H264CabacLite_t &e) { return KavCMedia_H264CabacEngine_terminate(e); });
}

// The offset register (9 bits), for tests.
inline uint32_t KavCMedia_H264Cabac_offset(const KavCMedia_H264Cabac_t *c) {
    return static_cast<uint32_t>(c->regs.value >> KAV_H264_CABAC_SHIFT);
}
