// kavCMedia/h264/KavCMediaH264CabacMb.cpp
#include "kavCMedia/h264/KavCMediaH264CabacMb.h"

#include <cstring>

namespace {

using MbInfo = KavCMedia_H264MbInfo_t;

using Engine = KavCMedia_H264CabacLite_t;

KAV_H264_CABAC_INLINE int dec(Engine &e, int ctx) {
  return KavCMedia_H264CabacEngine_decision(e, e.c->state + ctx);
}
KAV_H264_CABAC_INLINE int bypass(Engine &e) {
  return KavCMedia_H264CabacEngine_bypass(e);
}

// Each syntax element is read with the engine's registers in locals, loaded
// from the record and written back once; the reader's pos is brought up to
// date by the slice loop, once a macroblock.
template <typename F>
KAV_H264_CABAC_INLINE auto withEngine(KavCMedia_H264Cabac_t *c, F &&f) {
  Engine e = KavCMedia_H264CabacLite_load(c);
  const auto v = f(e);
  KavCMedia_H264CabacLite_store(e);
  return v;
}

bool isIntraNxN(const MbInfo *n) {
  return n->type == KAV_H264_MB_I4X4 || n->type == KAV_H264_MB_I8X8;
}

// The I_16x16 / I_PCM part of an intra mb_type once its first bin said "not
// I_NxN"; the context layout differs between I slices and the intra suffix
// of P and B slices.
KAV_H264_CABAC_INLINE int intraTail(Engine &e, int ctxLuma, int ctxChroma,
              int ctxChroma2, int ctxMode0, int ctxMode1, int ctxMode0NoChroma,
              int ctxMode1NoChroma) {
  if (KavCMedia_H264CabacEngine_terminate(e))
    return 25;
  const int luma = dec(e, ctxLuma);
  int chroma = dec(e, ctxChroma);
  int m0, m1;
  if (chroma != 0) {
    chroma += dec(e, ctxChroma2);
    m0 = ctxMode0;
    m1 = ctxMode1;
  } else {
    m0 = ctxMode0NoChroma;
    m1 = ctxMode1NoChroma;
  }
  int mode = dec(e, m0) << 1;
  mode |= dec(e, m1);
  return 1 + mode + 4 * chroma + 12 * luma;
}

KAV_H264_CABAC_INLINE int intraSuffix(Engine &e, int base) {
  if (dec(e, base) == 0)
    return 0;
  return intraTail(e, base + 1, base + 2, base + 2, base + 3, base + 3,
                   base + 3, base + 3);
}

} // namespace

int KavCMedia_H264MbCabac_mbTypeI(KavCMedia_H264Cabac_t *c, const MbInfo *mbA,
                                  const MbInfo *mbB) {
  return withEngine(c, [&](Engine &e) -> int {
    const int inc = (mbA != nullptr && !isIntraNxN(mbA)) +
                    (mbB != nullptr && !isIntraNxN(mbB));
    if (dec(e, CTX_MB_TYPE_I + inc) == 0)
      return 0;
    return intraTail(e, 6, 7, 8, 9, 10, 9, 10);
  });
}

int KavCMedia_H264MbCabac_mbTypeP(KavCMedia_H264Cabac_t *c) {
  return withEngine(c, [&](Engine &e) -> int {
    if (dec(e, CTX_MB_TYPE_P))
      return 5 + intraSuffix(e, CTX_MB_TYPE_P_INTRA);
    if (dec(e, CTX_MB_TYPE_P + 1) == 0)
      return dec(e, CTX_MB_TYPE_P + 2) ? 3 : 0;
    return dec(e, CTX_MB_TYPE_P + 3) ? 1 : 2;
  });
}

int KavCMedia_H264MbCabac_mbTypeB(KavCMedia_H264Cabac_t *c, const MbInfo *mbA,
                                  const MbInfo *mbB) {
  return withEngine(c, [&](Engine &e) -> int {
    auto cond = [](const MbInfo *n) {
      return n != nullptr && n->type != KAV_H264_MB_BSKIP &&
             n->type != KAV_H264_MB_B_DIRECT16X16;
    };
    const int inc = cond(mbA) + cond(mbB);
    if (dec(e, CTX_MB_TYPE_B + inc) == 0)
      return 0;
    if (dec(e, CTX_MB_TYPE_B + 3) == 0)
      return 1 + dec(e, CTX_MB_TYPE_B + 5);
    int h = dec(e, CTX_MB_TYPE_B + 4) << 3;
    h |= dec(e, CTX_MB_TYPE_B + 5) << 2;
    h |= dec(e, CTX_MB_TYPE_B + 5) << 1;
    h |= dec(e, CTX_MB_TYPE_B + 5);
    if (h < 8)
      return 3 + h;
    if (h == 13)
      return 23 + intraSuffix(e, CTX_MB_TYPE_B_INTRA);
    if (h == 14)
      return 11;
    if (h == 15)
      return 22;
    return 12 + 2 * (h - 8) + dec(e, CTX_MB_TYPE_B + 5);
  });
}

int KavCMedia_H264MbCabac_subMbTypeP(KavCMedia_H264Cabac_t *c) {
  return withEngine(c, [&](Engine &e) -> int {
    if (dec(e, CTX_SUB_MB_TYPE_P))
      return 0;
    if (dec(e, CTX_SUB_MB_TYPE_P + 1) == 0)
      return 1;
    return dec(e, CTX_SUB_MB_TYPE_P + 2) ? 2 : 3;
  });
}

int KavCMedia_H264MbCabac_subMbTypeB(KavCMedia_H264Cabac_t *c) {
  return withEngine(c, [&](Engine &e) -> int {
    if (dec(e, CTX_SUB_MB_TYPE_B) == 0)
      return 0;
    if (dec(e, CTX_SUB_MB_TYPE_B + 1) == 0)
      return 1 + dec(e, CTX_SUB_MB_TYPE_B + 3);
    if (dec(e, CTX_SUB_MB_TYPE_B + 2) == 0) {
      const int hi = dec(e, CTX_SUB_MB_TYPE_B + 3);
      return 3 + 2 * hi + dec(e, CTX_SUB_MB_TYPE_B + 3);
    }
    if (dec(e, CTX_SUB_MB_TYPE_B + 3))
      return 11 + dec(e, CTX_SUB_MB_TYPE_B + 3);
    const int hi = dec(e, CTX_SUB_MB_TYPE_B + 3);
    return 7 + 2 * hi + dec(e, CTX_SUB_MB_TYPE_B + 3);
  });
}

int KavCMedia_H264MbCabac_transform8x8(KavCMedia_H264Cabac_t *c,
                                       const MbInfo *mbA, const MbInfo *mbB) {
  return withEngine(c, [&](Engine &e) -> int {
    const int inc = (mbA != nullptr && mbA->transform8x8) +
                    (mbB != nullptr && mbB->transform8x8);
    return dec(e, CTX_TRANSFORM_8X8 + inc);
  });
}

int KavCMedia_H264MbCabac_chromaPredMode(KavCMedia_H264Cabac_t *c,
                                         const MbInfo *mbA, const MbInfo *mbB) {
  return withEngine(c, [&](Engine &e) -> int {
    auto cond = [](const MbInfo *n) {
      return n != nullptr && n->isIntra && n->type != KAV_H264_MB_IPCM &&
             n->chromaPredMode != 0;
    };
    if (dec(e, CTX_CHROMA_PRED + cond(mbA) + cond(mbB)) == 0)
      return 0;
    if (dec(e, CTX_CHROMA_PRED + 3) == 0)
      return 1;
    return 2 + dec(e, CTX_CHROMA_PRED + 3);
  });
}

int KavCMedia_H264MbCabac_intraMode(KavCMedia_H264Cabac_t *c, int predicted) {
  return withEngine(c, [&](Engine &e) -> int {
    if (dec(e, CTX_PREV_INTRA))
      return predicted;
    int rem = dec(e, CTX_REM_INTRA);
    rem |= dec(e, CTX_REM_INTRA) << 1;
    rem |= dec(e, CTX_REM_INTRA) << 2;
    return rem < predicted ? rem : rem + 1;
  });
}

namespace {

// What coded_block_pattern's contexts ask of a neighbour, in bits: 0..3 its
// 8x8 blocks that count as "not coded" (only in an available, non-PCM
// neighbour; a skipped one has cbp 0), 4 a chroma pattern that counts as at
// least 1, 5 one that counts as 2 (I_PCM counts as 2, a missing or skipped
// neighbour as 0). One pass over the record, then every bin's condition is
// a shift and a mask.
KAV_H264_CABAC_INLINE uint32_t cbpConds(const MbInfo *n) {
  if (n == nullptr)
    return 0;
  if (n->type == KAV_H264_MB_IPCM)
    return 0x30;
  const uint32_t chroma = n->skip ? 0u : static_cast<uint32_t>(n->cbp >> 4);
  return (~static_cast<uint32_t>(n->cbp) & 15u) |
         static_cast<uint32_t>(chroma != 0) << 4 |
         static_cast<uint32_t>(chroma >= 2) << 5;
}

// The bins: condA0 and condA2 are the left conditions of 8x8 rows 0 and 1,
// a and b the whole left and upper neighbours' conditions.
KAV_H264_CABAC_INLINE uint8_t cbpBins(Engine &e, uint32_t condA0,
                                      uint32_t condA2, uint32_t a, uint32_t b,
                                      bool withChroma) {
  // The four bins in a row, each 8x8 block's neighbours named: inside the
  // macroblock a neighbour's condition is its own bin inverted.
  const int b0 = dec(e, CTX_CBP_LUMA + static_cast<int>(condA0 + ((b >> 1) & 2)));
  const int b1 =
      dec(e, CTX_CBP_LUMA + (b0 ^ 1) + static_cast<int>((b >> 2) & 2));
  const int b2 = dec(e, CTX_CBP_LUMA + static_cast<int>(condA2) + 2 * (b0 ^ 1));
  const int b3 = dec(e, CTX_CBP_LUMA + (b2 ^ 1) + 2 * (b1 ^ 1));
  const int luma = b0 | b1 << 1 | b2 << 2 | b3 << 3;
  if (!withChroma)
    return static_cast<uint8_t>(luma);
  int pattern = 0;
  if (dec(e, CTX_CBP_CHROMA + static_cast<int>(((a >> 4) & 1) + ((b >> 3) & 2))))
    pattern = 1 + dec(e, CTX_CBP_CHROMA + 4 +
                             static_cast<int>(((a >> 5) & 1) + ((b >> 4) & 2)));
  return static_cast<uint8_t>(luma | (pattern << 4));
}

} // namespace

uint8_t KavCMedia_H264MbCabac_cbp(KavCMedia_H264Cabac_t *c, const MbInfo *mbA,
                                  const MbInfo *mbB, bool withChroma) {
  // Outside a macroblock pair, both left 8x8 blocks of the neighbour are the
  // ones beside their own rows: its blocks 1 and 3.
  const uint32_t a = cbpConds(mbA), b = cbpConds(mbB);
  return withEngine(c, [&](Engine &e) KAV_H264_CABAC_LAMBDA_INLINE {
    return cbpBins(e, (a >> 1) & 1, (a >> 3) & 1, a, b, withChroma);
  });
}

int32_t KavCMedia_H264MbCabac_qpDelta(KavCMedia_H264Cabac_t *c,
                                      bool prevNonZero) {
  return withEngine(c, [&](Engine &e) -> int32_t {
    if (dec(e, CTX_QP_DELTA + (prevNonZero ? 1 : 0)) == 0)
      return 0;
    if (dec(e, CTX_QP_DELTA + 2) == 0)
      return 1;
    // Streams with adaptive quantisation change the QP in most coded
    // macroblocks, by a few steps: runs of several bins of one context,
    // whose state stays in a register until the run ends rather than
    // going through memory bin by bin.
    uint8_t st = e.c->state[CTX_QP_DELTA + 3];
    int32_t k = 2;
    int32_t v = 0;
    while (KavCMedia_H264CabacEngine_decision(e, &st)) {
      // No legal delta needs this many bins (the widest range is -61..60).
      if (++k > 104) {
        v = 100;
        break;
      }
    }
    e.c->state[CTX_QP_DELTA + 3] = st;
    if (v != 0)
      return v;
    return (k & 1) ? (k + 1) / 2 : -(k / 2);
  });
}

int KavCMedia_H264MbCabac_refIdx(KavCMedia_H264Cabac_t *c, int inc) {
  return withEngine(c, [&](Engine &e) -> int {
    if (dec(e, CTX_REF_IDX + inc) == 0)
      return 0;
    int v = 1;
    int ctx = CTX_REF_IDX + 4;
    while (dec(e, ctx)) {
      ctx = CTX_REF_IDX + 5;
      if (++v > 32)
        return 33;
    }
    return v;
  });
}

namespace {

// One component: a truncated unary prefix of up to 9 bins, then an
// Exp-Golomb (k = 3) suffix in bypass bins, then the sign.
KAV_H264_CABAC_INLINE int32_t mvdComponent(Engine &e, int ctxBase,
                                           uint32_t absSum) {
  const int inc = (absSum > 2) + (absSum > 32);
  if (dec(e, ctxBase + inc) == 0)
    return 0;
  // The prefix's second to fourth bins take increments 3, 4 and 5, the
  // rest 6: a run of up to five bins of one context, whose state stays in
  // a register until the run ends rather than going through memory bin by
  // bin (large differences run the prefix to its end).
  uint8_t *const st = e.c->state + ctxBase;
  int32_t v = 1;
  while (v < 4 && KavCMedia_H264CabacEngine_decision(e, st + 2 + v))
    ++v;
  if (v == 4) {
    uint8_t s6 = st[6];
    while (v < 9 && KavCMedia_H264CabacEngine_decision(e, &s6))
      ++v;
    st[6] = s6;
  }
  if (v == 9) {
    int k = 3;
    int ones = 0;
    while (bypass(e)) {
      v += int32_t{1} << k;
      ++k;
      // Beyond any representable difference: damage, read as zero.
      if (++ones == 22)
        return 0;
    }
    int32_t rest = 0;
    while (k-- > 0)
      rest = (rest << 1) | bypass(e);
    v += rest;
  }
  return bypass(e) ? -v : v;
}

} // namespace

// The two components in one load and store of the engine: a partition's
// call and its register traffic once, not per component.
void KavCMedia_H264MbCabac_mvd(KavCMedia_H264Cabac_t *c, uint32_t sumX,
                               uint32_t sumY, int32_t mvd[2]) {
  Engine e = KavCMedia_H264CabacLite_load(c);
  mvd[0] = mvdComponent(e, CTX_MVD_X, sumX);
  mvd[1] = mvdComponent(e, CTX_MVD_Y, sumY);
  KavCMedia_H264CabacLite_store(e);
}

namespace {

// The residual reads and writes the macroblock records themselves.
using ResidualCtx = KavCMedia_H264CabacResidualMbCtx_t;

void setResidualScan(ResidualCtx *s, KavCMedia_H264Cabac_t *c, int chromaArrayType, bool mbField,
                     KavCMedia_H264Coeffs_t *coeffs, MbInfo *mb) {
  s->cabac = c;
  s->chromaArrayType = chromaArrayType;
  s->numComponents = chromaArrayType == 3 ? 3 : 1;
  s->mbField = mbField;
  s->scan4x4 = mbField ? kav_h264_fieldScan4x4 : kav_h264_zigzag4x4;
  s->scan8x8 = mbField ? kav_h264_fieldScan8x8 : kav_h264_zigzag8x8;
  s->coeffs = coeffs;
  s->mb = mb;
}

} // namespace

kav_c_status_t KavCMedia_H264MbCabac_residual(KavCMedia_H264Cabac_t *c,
                                              MbInfo *mb, const MbInfo *mbA,
                                              const MbInfo *mbB,
                                              int chromaArrayType, bool mbField,
                                              KavCMedia_H264Coeffs_t *coeffs) {
  ResidualCtx s;
  setResidualScan(&s, c, chromaArrayType, mbField, coeffs, mb);
  KavCMedia_H264CabacResidual_setNeighbours(&s, mbA, mbB);
  return KavCMedia_H264CabacResidual_parse(&s, mb->type == KAV_H264_MB_I16X16);
}

uint8_t KavCMedia_H264MbCabac_cbpPairs(KavCMedia_H264Cabac_t *c,
                                       const MbInfo *const left[2],
                                       const uint8_t leftB8[2],
                                       const MbInfo *mbA, const MbInfo *mbB,
                                       bool withChroma) {
  const uint32_t a = cbpConds(mbA), b = cbpConds(mbB);
  // The block index of a missing neighbour is whatever its lookup left
  // (its conditions are 0 whatever the index): kept to 0..3 for the shift.
  const uint32_t condA0 = (cbpConds(left[0]) >> (leftB8[0] & 3u)) & 1;
  const uint32_t condA2 = (cbpConds(left[1]) >> (leftB8[1] & 3u)) & 1;
  return withEngine(c, [&](Engine &e) KAV_H264_CABAC_LAMBDA_INLINE {
    return cbpBins(e, condA0, condA2, a, b, withChroma);
  });
}

kav_c_status_t KavCMedia_H264MbCabac_residualPairs(
    KavCMedia_H264Cabac_t *c, MbInfo *mb, const MbInfo *mbA, const MbInfo *mbB,
    const MbInfo *const left[4], const uint8_t leftRow[4],
    const MbInfo *const leftC[4], const uint8_t leftRowC[4],
    int chromaArrayType, bool mbField, KavCMedia_H264Coeffs_t *coeffs) {
  ResidualCtx s;
  setResidualScan(&s, c, chromaArrayType, mbField, coeffs, mb);
  s.mbA = mbA;
  s.mbB = mbB;
  for (int r = 0; r < 4; ++r) {
    s.left[r] = left[r];
    s.leftRow[r] = leftRow[r];
    s.leftC[r] = leftC[r];
    s.leftRowC[r] = leftRowC[r];
  }
  return KavCMedia_H264CabacResidual_parse(&s, mb->type == KAV_H264_MB_I16X16);
}
