// kavCMedia/h264/KavCMediaH264Deblock.h
#pragma once
#include "kavCMedia/h264/KavCMediaH264Dsp.h"

#include <cstddef>
#include <cstdint>

// Building blocks of the H.264 deblocking filter: the threshold and clipping
// tables, the boundary strength of one edge segment, and the filtering of one
// edge through the pixel kernel table. The walk over a picture's macroblocks
// (which edges, which neighbours, which QPs) belongs to the macroblock layer
// and the deblocking pipeline, which call these.

// Indexed by indexA / indexB (0..51); tc0 by indexA and bS - 1; chroma QP by qPI.
extern const uint8_t kav_h264_alpha[52];
extern const uint8_t kav_h264_beta[52];
extern const uint8_t kav_h264_tc0[52][3];
extern const uint8_t kav_h264_chromaQp[52];

// What the boundary strength reads of a macroblock.
typedef struct KavCMedia_H264BsMb {
    bool intra;
    bool spSi;      // in an SP or SI slice
    bool fieldMb;   // a field macroblock of an MBAFF frame, or any macroblock of a field picture
    uint16_t nzMask;  // bit r: 4x4 block r (raster) has coefficients
} KavCMedia_H264BsMb_t;

// The motion of one 4x4 block: the referenced pictures (any id that is equal
// for the same picture; -1 for a list not used) and the vectors in quarter
// samples (vertical in field lines for field macroblocks).
typedef struct KavCMedia_H264BsMotion {
    int32_t refPicId[2];
    int16_t mv[2][2];  // [list][x, y]
} KavCMedia_H264BsMotion_t;

enum {
    KAV_H264_BS_MB_EDGE = 1,   // the edge is a macroblock edge
    KAV_H264_BS_VERTICAL = 2,  // a vertical edge (p left of q)
    KAV_H264_BS_MIXED = 4,     // joins a field and a frame macroblock
};

// bS (0..4) between block pBlk of p and block qBlk of q (raster 4x4 indices).
int KavCMedia_H264Deblock_boundaryStrength(const KavCMedia_H264BsMb_t *p, int pBlk, const KavCMedia_H264BsMotion_t *pm,
                                           const KavCMedia_H264BsMb_t *q, int qBlk, const KavCMedia_H264BsMotion_t *qm,
                                           int flags);

// One edge of up to 16 lines. `q0` is the first q0 sample (uint8_t for 8-bit
// planes, uint16_t otherwise), `stride` the plane's row pitch in samples; a
// vertical edge runs down the rows, a horizontal one along a row. bS[k]
// applies to lines k << log2LinesPerBs ..; qPav is the averaged QP of the
// two sides, offsetA / offsetB the slice's FilterOffsetA / B.
typedef struct KavCMedia_H264EdgeParams {
    bool vertical;
    bool chroma;        // the chroma-style filter (4:2:0 and 4:2:2 chroma)
    int lines;          // 1..16
    uint8_t bS[4];
    int log2LinesPerBs;
    int qPav;
    int offsetA, offsetB;
    int bitDepth;       // 8..14
} KavCMedia_H264EdgeParams_t;

void KavCMedia_H264Deblock_filterEdge(const KavCMedia_H264Dsp_t *dsp, void *q0, ptrdiff_t stride,
                                      const KavCMedia_H264EdgeParams_t *e);
