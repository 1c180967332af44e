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
struct KavCMedia_H264ReconThread;
struct KavCMedia_H264Coeffs;

// How a parsed macroblock is reconstructed.
enum : uint8_t {
    KAV_H264_RECON_NONE = 0,  // I_PCM: its samples are in the picture already
    KAV_H264_RECON_INTRA_NXN = 1,
    KAV_H264_RECON_INTRA16X16 = 2,
    KAV_H264_RECON_INTER = 3,
    KAV_H264_RECON_SI = 4,
};

// One motion-compensated block of a macroblock, in 4x4 blocks. Its vectors
// and reference indices are read from the macroblock's record, which no
// later parsing changes before the macroblock is reconstructed.
typedef struct KavCMedia_H264McCall {
    uint8_t x4, y4, w4, h4;
} KavCMedia_H264McCall_t;

// The prediction calls of an inter macroblock with every block of one motion
// made one call: the whole macroblock, two halves or whole quadrants where
// their cells agree (direct macroblocks queue sixteen 4x4 calls), the queued
// calls inside the quadrants that mix motions. Every sample is predicted as
// the queued calls would; the count of calls written to out.
uint32_t KavCMedia_H264Mb_mergeMcCalls(const KavCMedia_H264MbInfo_t *m, const KavCMedia_H264McCall_t *queued,
                                       uint32_t numQueued, KavCMedia_H264McCall_t out[16]);

// Everything the reconstruction of one parsed macroblock reads beyond its
// slice, its macroblock record, its coefficients and the picture's samples.
typedef struct KavCMedia_H264MbRecon {
    struct KavCMedia_H264Picture *pic;  // the frame or field view written
    KavCMedia_H264MbInfo_t *mb;
    uint32_t mbX, mbY;
    uint32_t row;  // filter row reported to the deblocker (pair row in MBAFF frames)
    int32_t qp;
    uint8_t mbField;
    uint8_t listSet;
    uint8_t reconKind;
    uint8_t intra16x16Mode;
    uint8_t numMc;
    bool bypass;
    bool fresh;        // reported to the deblocker once reconstructed
    bool coeffsDirty;  // the coefficients were written: cleared after reconstruction
    bool intraAvail[4];  // A, B, C, D
    bool intraAvailLeft[2];
    bool blockCoded[3][16];
    KavCMedia_H264McCall_t mc[16];
} KavCMedia_H264MbRecon_t;

// What one slice's macroblocks are decoded with: the picture, the slice's
// header and parameter sets, its reader and reference lists, and the
// per-slice quantisation tables.
typedef struct KavCMedia_H264SliceCtx {
    const KavCMedia_H264SliceHeader_t *sh;
    struct KavCMedia_H264Picture *refLists[3][2][32];
    struct KavCMedia_H264Picture *(*refList)[32];
    // Whether each entry of refLists was a long-term reference when the
    // lists were built: the marking may change while a frame worker decodes.
    uint8_t refLongTerm[3][2][32];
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
    struct KavCMedia_H264FrameThreads *ft;  // frame-parallel: wait for reference rows; else null
    int32_t levelScale4x4[6][6][16];
    int32_t levelScale8x8[6][6][64];
    // Under data partitioning the residual of intra (inter) macroblocks is
    // read from partition B (C); null when that partition is missing, and
    // the macroblocks then decode without residual.
    bool partitioned;
    KavCMedia_H264Bits_t *resIntra, *resInter;
    // Non-null: parsed macroblocks are reconstructed on this thread.
    struct KavCMedia_H264ReconThread *recon;
} KavCMedia_H264SliceCtx_t;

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
// The motion of the co-located block of 4x4 block k (raster inside the 8x8
// block b8) in the co-located macroblock col: reference index (-1 for intra),
// vector and referenced picture's identity, from list 0 when it was used,
// else list 1.
void KavCMedia_H264Mb_colocatedMotion(const KavCMedia_H264MbInfo_t *col, uint32_t b8, uint32_t k, bool inference,
                                      int *ref, int32_t mv[2], int32_t *picId);
