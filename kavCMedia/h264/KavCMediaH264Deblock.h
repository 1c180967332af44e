// kavCMedia/h264/KavCMediaH264Deblock.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/h264/KavCMediaH264Dsp.h"

#include <cstddef>
#include <cstdint>

// The H.264 deblocking filter: the threshold and clipping tables, the
// boundary strength of one edge segment, the filtering of one edge through
// the pixel kernel table, and the walk over a picture's macroblocks by filter
// rows (macroblock pair rows in an MBAFF frame), so that filtering can trail
// decoding row by row.

struct KavCMedia_H264Picture;

// The deblocking parameters of one slice of a picture, which the engine keeps
// by slice number for the filter.
typedef struct KavCMedia_H264SliceParams {
    uint8_t disableDeblockingFilterIdc;
    int8_t alphaOffset;
    int8_t betaOffset;
    int8_t chromaQpIndexOffset[2];
} KavCMedia_H264SliceParams_t;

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

struct KavCMedia_H264MbInfo;
// The bS values of a macroblock's own edges: bsV[e][k] for vertical edge e
// (column 4e, e = 0 the left macroblock edge) in row k, bsH[e][k] for
// horizontal edge e in column k. left / top: the macroblocks across the
// macroblock edges, null where those edges are not filtered (their values
// are 0); topMixed: top is of the other frame / field kind. Every inside edge
// is given, those the 8x8 transform leaves alone too. The first takes whole
// rows of blocks at a time; the second asks edge by edge, the reference the
// first is held to; it returns false when it found every value 0 without
// working them out one by one (true: some may not be).
bool KavCMedia_H264Deblock_mbStrengths(const struct KavCMedia_H264MbInfo *q, const struct KavCMedia_H264MbInfo *left,
                                       const struct KavCMedia_H264MbInfo *top, bool topMixed, uint8_t bsV[4][4],
                                       uint8_t bsH[4][4]);
void KavCMedia_H264Deblock_mbStrengthsByEdge(const struct KavCMedia_H264MbInfo *q,
                                             const struct KavCMedia_H264MbInfo *left,
                                             const struct KavCMedia_H264MbInfo *top, bool topMixed,
                                             uint8_t bsV[4][4], uint8_t bsH[4][4]);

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

// Filter rows of a frame or field view: pair rows in an MBAFF frame.
uint32_t KavCMedia_H264Deblock_rowCount(const struct KavCMedia_H264Picture *pic);
// Filters macroblocks (pairs) first .. end - 1 of filter row `row`. The rows
// passed must be decoded, the row below each too (or the picture complete),
// and the row above filtered at least one macroblock further to the right.
// `params` is indexed by the macroblocks' slice numbers.
void KavCMedia_H264Deblock_span(const KavCMedia_H264Dsp_t *dsp, struct KavCMedia_H264Picture *pic,
                                const struct KavCMedia_H264SliceParams *params, uint32_t row, uint32_t first,
                                uint32_t end);
void KavCMedia_H264Deblock_rows(const KavCMedia_H264Dsp_t *dsp, struct KavCMedia_H264Picture *pic,
                                const struct KavCMedia_H264SliceParams *params, uint32_t firstRow, uint32_t endRow);
#if defined(KAV_TEST_HOOKS)
// Tests only: leaves pictures unfiltered, so reconstruction can be compared
// with a stock decoder's unfiltered output on its own.
void _kav_h264_deblock_skip_for_test(bool skip);
#endif
void KavCMedia_H264Deblock_picture(const KavCMedia_H264Dsp_t *dsp, struct KavCMedia_H264Picture *pic,
                                   const struct KavCMedia_H264SliceParams *params);
