// kavCMedia/h264/KavCMediaH264Cabac.h
#pragma once
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"

#include <cstdint>

// The binary arithmetic decoder of H.264 CABAC for one slice: 1024 context
// states of one byte each ((pStateIdx << 1) | valMPS), the range and offset
// registers, and the decision, bypass and terminate operations, expanded
// inline at every call site.
//
// The engine never reports an error. Past the end of the slice data it reads
// zero bits and keeps advancing the reader's pos, so pos > sizeBits after a
// macroblock is how the callers learn that the slice ran out early (then the
// macroblock is abandoned and the rest of the slice concealed). Every read
// goes through the bit reader's peek, so it never touches memory beyond the
// data and its 8 bytes of zero padding.

typedef struct KavCMedia_H264Cabac {
    KavCMedia_H264Bits_t *bits;  // not owned
    uint32_t range;              // 256..510 between operations
    uint32_t offset;             // 9 significant bits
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
    // Next state byte at 128 + s after an MPS and at 127 - s (128 + ~s) after
    // an LPS: one table read at 128 + (s ^ lpsMask).
    uint8_t transition[256];
    // The renormalisation shift for a range of 0..511 (0 from 256 up).
    uint8_t renormShift[512];
} KavCMedia_H264CabacFastTables_t;
extern const KavCMedia_H264CabacFastTables_t kav_h264_cabacFast;

// Fills all 1024 states from row initType (0..3) for the slice QP (clipped
// to 0..51, so the negative QPs of deep pictures count as 0).
void KavCMedia_H264Cabac_initContexts(KavCMedia_H264Cabac_t *c, int initType, int sliceQp);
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
#else
#define KAV_H264_CABAC_INLINE inline
#endif

KAV_H264_CABAC_INLINE void KavCMedia_H264Cabac_renorm(KavCMedia_H264Cabac_t *c) {
    if (c->range >= 256) return;
    // range is 2..255 here, so n is 1..7.
    const unsigned n = kav_h264_cabacFast.renormShift[c->range];
    c->range <<= n;
    c->offset = (c->offset << n) | (KavCMedia_H264Bits_peek32(c->bits) >> (32 - n));
    c->bits->pos += n;
}

// Both outcomes are computed and the right one selected by a mask; only the
// renormalisation, needed after every LPS and few MPSs, is a branch.
KAV_H264_CABAC_INLINE int KavCMedia_H264Cabac_decision(KavCMedia_H264Cabac_t *c, int ctx) {
    const uint32_t s = c->state[ctx];
    const uint32_t lps = kav_h264_cabacFast.lps[(c->range & 0xC0u) * 2 + s];
    const uint32_t rMps = c->range - lps;
    const uint32_t lpsMask = 0u - static_cast<uint32_t>(c->offset >= rMps);  // all ones for an LPS
    c->offset -= rMps & lpsMask;
    c->range = rMps ^ ((rMps ^ lps) & lpsMask);
    const uint32_t t = s ^ lpsMask;
    c->state[ctx] = kav_h264_cabacFast.transition[128 + static_cast<int32_t>(t)];
    KavCMedia_H264Cabac_renorm(c);
    return static_cast<int>(t & 1u);
}

KAV_H264_CABAC_INLINE int KavCMedia_H264Cabac_bypass(KavCMedia_H264Cabac_t *c) {
    c->offset = (c->offset << 1) | KavCMedia_H264Bits_readBit(c->bits);
    if (c->offset >= c->range) {
        c->offset -= c->range;
        return 1;
    }
    return 0;
}

KAV_H264_CABAC_INLINE int KavCMedia_H264Cabac_terminate(KavCMedia_H264Cabac_t *c) {
    c->range -= 2;
    if (c->offset >= c->range) return 1;
    KavCMedia_H264Cabac_renorm(c);
    return 0;
}
