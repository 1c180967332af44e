// kavCMedia/h264/KavCMediaH264Mb.h
#pragma once
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

#include <atomic>
#include <cstdint>

struct KavCMedia_H264Picture;

// One record per macroblock and colour plane of every picture: what the
// macroblock's neighbours, later pictures, the deblocking filter and
// concealment read of it.
typedef struct KavCMedia_H264MbInfo {
    // -1 while the macroblock is not decoded; slice threads claim
    // macroblocks by compare-and-swap on it.
    std::atomic<int16_t> sliceNum;
    uint8_t type;
    uint8_t isIntra;
    uint8_t fieldMb;
    uint8_t spSi;
    uint8_t transform8x8;
    int8_t qpY;
    uint8_t skip;
    uint8_t directMask;
    uint8_t cbp;
    uint8_t chromaPredMode;
    uint8_t cbfDc;
    uint16_t nzMask;
    uint16_t cbf[3];
    int8_t intraModes[16];
    uint8_t totalCoeff[3][16];
    int8_t refIdx[2][4];
    int32_t refPicId[2][4];
    int16_t mv[2][16][2];
    uint8_t mvdAbs[2][16][2];
} KavCMedia_H264MbInfo_t;

// The three reference list sets of a slice: set 0 for frame and field
// pictures, sets 1 and 2 for the top-field and bottom-field macroblocks of
// an MBAFF frame.
typedef struct KavCMedia_H264SliceCtx {
    const KavCMedia_H264SliceHeader_t *sh;
    struct KavCMedia_H264Picture *refLists[3][2][32];
    struct KavCMedia_H264Picture *(*refList)[32];
} KavCMedia_H264SliceCtx_t;
