// kavCMedia/h264/KavCMediaH264Mb.h
#pragma once
#include "kavCMedia/h264/KavCMediaH264Bitstream.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

#include <atomic>
#include <cstdint>

struct KavCMedia_H264Picture;
struct KavCCondVar;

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

enum : uint8_t {
    KAV_H264_MB_I4X4 = 0,
    KAV_H264_MB_I8X8 = 1,
    KAV_H264_MB_I16X16 = 2,
    KAV_H264_MB_IPCM = 3,
    KAV_H264_MB_P16X16 = 4,
    KAV_H264_MB_P16X8 = 5,
    KAV_H264_MB_P8X16 = 6,
    KAV_H264_MB_P8X8 = 7,
    KAV_H264_MB_P8X8REF0 = 8,
    KAV_H264_MB_PSKIP = 9,
    KAV_H264_MB_B_DIRECT16X16 = 10,
    KAV_H264_MB_B16X16 = 11,
    KAV_H264_MB_B16X8 = 12,
    KAV_H264_MB_B8X16 = 13,
    KAV_H264_MB_B8X8 = 14,
    KAV_H264_MB_BSKIP = 15,
};

struct KavCMedia_H264CavlcTables;
struct KavCMedia_H264Dsp;

// What one slice's macroblocks are decoded with: the picture, the slice's
// header and parameter sets, its reader and reference lists, and the
// per-slice quantisation tables.
typedef struct KavCMedia_H264SliceCtx {
    const KavCMedia_H264SliceHeader_t *sh;
    struct KavCMedia_H264Picture *refLists[3][2][32];
    struct KavCMedia_H264Picture *(*refList)[32];
    const KavCMedia_H264Sps_t *sps;
    const KavCMedia_H264Pps_t *pps;
    struct KavCMedia_H264Picture *pic;  // the frame or field view being decoded
    KavCMedia_H264Bits_t *bits;
    const struct KavCMedia_H264CavlcTables *cavlc;
    const struct KavCMedia_H264Dsp *dsp;
    const uint8_t *mbSliceGroups;  // null with one slice group
    int16_t sliceNum;
    uint32_t freshMbs;  // macroblocks this slice decoded
    struct KavCMedia_H264DeblockThread *deblock;  // told of every fresh macroblock, or null
    struct KavCCondVar *deblockLock;  // held around each report when slice threads share the deblocker
    bool claimMbs;  // slice-parallel: claim each macroblock by compare-and-swap, never decode one twice
    bool conflict;  // the slice stopped at a macroblock another slice had claimed
    int32_t levelScale4x4[6][6][16];
    int32_t levelScale8x8[6][6][64];
} KavCMedia_H264SliceCtx_t;

// coded_block_pattern of each me(v) code number: intra and inter
// macroblocks, with chroma (4:2:0, 4:2:2) and without (4:0:0, 4:4:4).
extern const uint8_t kav_h264_cbpIntra[48];
extern const uint8_t kav_h264_cbpInter[48];
extern const uint8_t kav_h264_cbpIntraNoChroma[16];
extern const uint8_t kav_h264_cbpInterNoChroma[16];

// Decodes the macroblocks of one CAVLC slice from the reader's position:
// KAV_OK when the slice data ended as it says, KAV_FORMAT_ERR for malformed
// data, KAV_UNSUPPORTED for coding tools this path does not decode yet.
kav_c_status_t KavCMedia_H264Mb_decodeSlice(KavCMedia_H264SliceCtx_t *s);
