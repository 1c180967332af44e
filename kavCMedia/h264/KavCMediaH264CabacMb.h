// kavCMedia/h264/KavCMediaH264CabacMb.h
#pragma once
#include "kavCMedia/h264/KavCMediaH264Cabac.h"
#include "kavCMedia/h264/KavCMediaH264CabacResidual.h"
#include "kavCMedia/h264/KavCMediaH264Picture.h"

#include <cstdint>

// The macroblock-level syntax elements of CABAC slices: each reads its bins
// with the contexts chosen from the neighbouring macroblock records (null
// when the neighbour is not available) and returns the syntax value. The
// values are those of the CAVLC macroblock layer, so the two entropy modes
// share the rest of the macroblock walk.
//
// They move the engine's registers only: the reader's pos stays where the
// last KavCMedia_H264Cabac_syncBits (or residual) left it, and is brought up
// to date by that call before anyone reads it (the overrun check after a
// macroblock, the samples of I_PCM).

// mb_skip_flag of P (isB false) and B slices. Inline, as is
// end_of_slice_flag below: each is one bin of every macroblock, and the call
// cost as much as the bin.
KAV_H264_CABAC_INLINE int KavCMedia_H264MbCabac_skipFlag(
    KavCMedia_H264Cabac_t *c, bool isB, const KavCMedia_H264MbInfo_t *mbA,
    const KavCMedia_H264MbInfo_t *mbB) {
  const int inc =
      (mbA != nullptr && !mbA->skip) + (mbB != nullptr && !mbB->skip);
  KavCMedia_H264CabacLite_t e = KavCMedia_H264CabacLite_load(c);
  const int bin = KavCMedia_H264CabacEngine_decision(
      e, c->state + (isB ? CTX_MB_SKIP_B : CTX_MB_SKIP_P) + inc);
  KavCMedia_H264CabacLite_store(e);
  return bin;
}
// mb_type of I slices: 0 (I_NxN), 1..24 (I_16x16), 25 (I_PCM).
int KavCMedia_H264MbCabac_mbTypeI(KavCMedia_H264Cabac_t *c,
                                  const KavCMedia_H264MbInfo_t *mbA,
                                  const KavCMedia_H264MbInfo_t *mbB);
// mb_type of P slices: 0..3, or 5 + the I-slice type of an intra macroblock.
int KavCMedia_H264MbCabac_mbTypeP(KavCMedia_H264Cabac_t *c);
// mb_type of B slices: 0..22, or 23 + the I-slice type of an intra macroblock.
int KavCMedia_H264MbCabac_mbTypeB(KavCMedia_H264Cabac_t *c,
                                  const KavCMedia_H264MbInfo_t *mbA,
                                  const KavCMedia_H264MbInfo_t *mbB);
// sub_mb_type: 0..3 in P slices, 0..12 in B slices.
int KavCMedia_H264MbCabac_subMbTypeP(KavCMedia_H264Cabac_t *c);
int KavCMedia_H264MbCabac_subMbTypeB(KavCMedia_H264Cabac_t *c);
// transform_size_8x8_flag.
int KavCMedia_H264MbCabac_transform8x8(KavCMedia_H264Cabac_t *c,
                                       const KavCMedia_H264MbInfo_t *mbA,
                                       const KavCMedia_H264MbInfo_t *mbB);
// intra_chroma_pred_mode, 0..3.
int KavCMedia_H264MbCabac_chromaPredMode(KavCMedia_H264Cabac_t *c,
                                         const KavCMedia_H264MbInfo_t *mbA,
                                         const KavCMedia_H264MbInfo_t *mbB);
// prev_intra_pred_mode_flag and rem_intra_pred_mode of one 4x4 or 8x8 block,
// resolved against the predicted mode.
int KavCMedia_H264MbCabac_intraMode(KavCMedia_H264Cabac_t *c, int predicted);
// coded_block_pattern (luma in bits 0..3, chroma pattern in bits 4..5). The
// neighbours are those of the whole macroblock (left and above).
uint8_t KavCMedia_H264MbCabac_cbp(KavCMedia_H264Cabac_t *c,
                                  const KavCMedia_H264MbInfo_t *mbA,
                                  const KavCMedia_H264MbInfo_t *mbB,
                                  bool withChroma);
// mb_qp_delta; prevNonZero says whether the previous macroblock in decoding
// order carried a non-zero delta. A run of bins too long for any legal delta
// gives 100, which the caller refuses.
int32_t KavCMedia_H264MbCabac_qpDelta(KavCMedia_H264Cabac_t *c,
                                      bool prevNonZero);
// ref_idx with ctxIdxInc condA + 2 * condB (0..3): the unary value, at most
// 33 (the caller refuses values not below the active count).
int KavCMedia_H264MbCabac_refIdx(KavCMedia_H264Cabac_t *c, int inc);
// Both mvd components of a partition, x then y, into mvd[0] and mvd[1];
// sumX and sumY are the sums of the neighbours' absolute differences of each
// component. A suffix too long for any difference reads as 0.
void KavCMedia_H264MbCabac_mvd(KavCMedia_H264Cabac_t *c, uint32_t sumX,
                               uint32_t sumY, int32_t mvd[2]);
// end_of_slice_flag.
KAV_H264_CABAC_INLINE int
KavCMedia_H264MbCabac_endOfSlice(KavCMedia_H264Cabac_t *c) {
  KavCMedia_H264CabacLite_t e = KavCMedia_H264CabacLite_load(c);
  const int bin = KavCMedia_H264CabacEngine_terminate(e);
  KavCMedia_H264CabacLite_store(e);
  return bin;
}

// Reads the residual of `mb` (whose type, cbp and transform8x8 are set) into
// `coeffs` and records the coded blocks in `mb`: the bridge between the
// macroblock records and the residual reader's narrow records.
kav_c_status_t KavCMedia_H264MbCabac_residual(KavCMedia_H264Cabac_t *c,
                                              KavCMedia_H264MbInfo_t *mb,
                                              const KavCMedia_H264MbInfo_t *mbA,
                                              const KavCMedia_H264MbInfo_t *mbB,
                                              int chromaArrayType, bool mbField,
                                              KavCMedia_H264Coeffs_t *coeffs);

// MBAFF frames, whose left neighbour changes along the macroblock's left
// edge: coded_block_pattern with the left macroblock and its 8x8 block index
// for each 8x8 row, and the residual with the left macroblock and its 4x4 row
// for each luma and chroma 4x4 row (mbA, mbB: the macroblock's neighbours).
uint8_t KavCMedia_H264MbCabac_cbpPairs(KavCMedia_H264Cabac_t *c,
                                       const KavCMedia_H264MbInfo_t *const left[2],
                                       const uint8_t leftB8[2],
                                       const KavCMedia_H264MbInfo_t *mbA,
                                       const KavCMedia_H264MbInfo_t *mbB,
                                       bool withChroma);
kav_c_status_t KavCMedia_H264MbCabac_residualPairs(
    KavCMedia_H264Cabac_t *c, KavCMedia_H264MbInfo_t *mb,
    const KavCMedia_H264MbInfo_t *mbA, const KavCMedia_H264MbInfo_t *mbB,
    const KavCMedia_H264MbInfo_t *const left[4], const uint8_t leftRow[4],
    const KavCMedia_H264MbInfo_t *const leftC[4], const uint8_t leftRowC[4],
    int chromaArrayType, bool mbField, KavCMedia_H264Coeffs_t *coeffs);
