// kavCMedia/h264/KavCMediaH264Mb.h
#pragma once
#include "kavCMedia/h264/KavCMediaH264Records_internal.h"

#include <cstdint>

// The prediction calls of an inter macroblock with every block of one motion
// made one call: the whole macroblock, two halves or whole quadrants where
// their cells agree (direct macroblocks queue sixteen 4x4 calls), the queued
// calls inside the quadrants that mix motions. Every sample is predicted as
// the queued calls would; the count of calls written to out.
uint32_t KavCMedia_H264Mb_mergeMcCalls(const KavCMedia_H264MbInfo_t *m, const KavCMedia_H264McCall_t *queued,
                                       uint32_t numQueued, KavCMedia_H264McCall_t out[16]);

// coded_block_pattern of each me(v) code number: intra and inter
// macroblocks, with chroma (4:2:0, 4:2:2) and without (4:0:0, 4:4:4).
extern const uint8_t kav_h264_cbpIntra[48];
extern const uint8_t kav_h264_cbpInter[48];
extern const uint8_t kav_h264_cbpIntraNoChroma[16];
extern const uint8_t kav_h264_cbpInterNoChroma[16];

// Where a sample beside the current macroblock of an MBAFF frame lies: in
// which pair (the current one, or the pairs left, above, above right and
// above left), in which of its two macroblocks, and in which row of it.
enum : uint8_t {
    KAV_H264_PAIR_NONE = 0,  // not available
    KAV_H264_PAIR_CUR = 1,
    KAV_H264_PAIR_A = 2,
    KAV_H264_PAIR_B = 3,
    KAV_H264_PAIR_C = 4,
    KAV_H264_PAIR_D = 5,
};
typedef struct KavCMedia_H264MbaffNeighbour {
    uint8_t pair;
    uint8_t bottom;  // 1: the bottom macroblock of that pair
    int yW;          // row inside that macroblock
} KavCMedia_H264MbaffNeighbour_t;
// (xN, yN) is relative to the current macroblock's top-left sample in its
// own rows, maxW x maxH the block size (16 x 16 luma, the chroma size for
// chroma). pairField gives pairs A, B, C, D: -1 not available, 0 frame pair,
// 1 field pair.
KavCMedia_H264MbaffNeighbour_t KavCMedia_H264Mb_mbaffNeighbour(bool curField, bool curBottom, const int8_t pairField[4],
                                                               int xN, int yN, int maxW, int maxH);

// Decodes the macroblocks of one CAVLC slice from the reader's position:
// KAV_OK when the slice data ended as it says, KAV_FORMAT_ERR for malformed
// data, KAV_UNSUPPORTED for coding tools this path does not decode yet.
kav_c_status_t KavCMedia_H264Mb_decodeSlice(KavCMedia_H264SliceCtx_t *s);

// Reconstructs one parsed macroblock of slice s (a snapshot of the slice
// context it was parsed with) from its record and coefficients, and reports
// it to the slice's deblocker when it is fresh.
void KavCMedia_H264Mb_reconstruct(KavCMedia_H264SliceCtx_t *s, const KavCMedia_H264MbRecon_t *r,
                                  struct KavCMedia_H264Coeffs *co);

// Temporal direct prediction, for frames. DistScaleFactor of a picture at
// order count curPoc between its list-0 reference (poc0) and list-1
// reference (poc1); both distances are clipped to -128..127.
int32_t KavCMedia_H264Mb_distScaleFactor(int32_t curPoc, int32_t poc0, int32_t poc1);
// The two vectors of a temporally direct block from the co-located vector:
// a long-term list-0 reference, or poc1 equal to poc0, copies mvCol into
// list 0 and leaves list 1 zero.
void KavCMedia_H264Mb_temporalDirectMv(int32_t curPoc, int32_t poc0, int32_t poc1, bool longTerm0,
                                       const int32_t mvCol[2], int32_t mvL0[2], int32_t mvL1[2]);
// The same from a known factor (ignored when copy: the long-term and
// equal-order cases). The decoder keeps copy and the factor per slice and
// reference and calls this per block.
void KavCMedia_H264Mb_scaleTemporalMv(bool copy, int32_t dsf, const int32_t mvCol[2], int32_t mvL0[2],
                                      int32_t mvL1[2]);
// The motion of the co-located block of 4x4 block k (raster inside the 8x8
// block b8) in the co-located macroblock col: reference index (-1 for intra),
// vector and referenced picture's identity, from list 0 when it was used,
// else list 1.
void KavCMedia_H264Mb_colocatedMotion(const KavCMedia_H264MbInfo_t *col, uint32_t b8, uint32_t k, bool inference,
                                      int *ref, int32_t mv[2], int32_t *picId);
