// kavCMedia/h264/KavCMediaH264Records_internal.h
#pragma once
// The records the decoder's stages share beyond the picture record
// (KavCMediaH264Picture.h): what a parsed macroblock's reconstruction reads,
// the slice context the macroblock layer decodes with, and the engine's own
// record. The macroblock layer, the worker threads, the picture buffer and
// the engine include this header; it includes none of them, so that no stage
// reaches another through a record it needs.
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/frame/KavCMediaFramePool.h"
#include "kavCMedia/h264/KavCMediaH264Bitstream.h"
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"
#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264Picture.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

#include <atomic>
#include <cstdint>

struct KavCCondVar;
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

// The macroblock layer as the worker threads run it (KavCMediaH264Mb.h):
// whoever makes a thread hands it the layer's entry point, so that the
// threads include nothing of the layer that calls them.
typedef kav_c_status_t (*KavCMedia_H264DecodeSliceFn)(KavCMedia_H264SliceCtx_t *s);
typedef void (*KavCMedia_H264ReconstructFn)(KavCMedia_H264SliceCtx_t *s, const KavCMedia_H264MbRecon_t *r,
                                            struct KavCMedia_H264Coeffs *co);

typedef struct KavCMedia_H264Partition {
    uint8_t *rbsp;
    size_t cap;
    size_t size;
    size_t dataBit;
    bool present;
} KavCMedia_H264Partition_t;

enum : uint32_t { KAV_H264_MAX_SLICES = 32767 };

typedef struct KavCMedia_H264Engine {
    KavCMedia_H264Sps_t *spsTable[KAV_H264_MAX_SPS];
    uint32_t spsSerial;
    KavCMedia_H264Pps_t *ppsTable[KAV_H264_MAX_PPS];
    KavCMedia_H264Sps_t activeSps;
    bool haveActiveSps;
    KavCMedia_H264Pps_t slicePps;  // without its slice-group id array and RBSP
    uint32_t threadCount;
    bool frameThreading;
    const struct KavCMedia_H264NalUnit *callUnits;
    uint32_t callCount;
    uint32_t callNext;
    uint8_t *firstMbSeen;
    uint32_t firstMbSeenCap;
    uint8_t *rbsp;
    size_t rbspCap;
    uint8_t *mapUnitGroups;
    uint8_t *mbSliceGroups;
    uint32_t sliceGroupCap;
    uint32_t dpbSize;
    uint32_t maxReorder;
    KavCMedia_H264Picture_t *cur;  // the open picture, or null
    KavCMedia_H264Picture_t *frames[KAV_H264_MAX_SLOTS];
    uint32_t numFrames;
    KavCMedia_H264Picture_t *pairFrame;  // a first field waiting for its second
    bool pairIsRef;
    KavCMedia_H264SliceHeader_t sh;
    KavCMedia_H264SliceHeader_t firstSh;
    bool haveFirstSh;
    KavCMedia_H264SliceParams_t *sliceParams;
    uint32_t sliceParamsCap;
    uint32_t numSlices;
    // Order counts and frame numbers in 64 bits: their sums and differences
    // over a long stream pass 32 bits.
    int64_t prevPocMsb, prevPocLsb, prevFrameNumOffset, prevFrameNum, prevRefFrameNum, curPocMsb, curFrameNumOffset;
    int32_t maxLongTermFrameIdx;
    int32_t nextPicId;
    KavCMedia_ImageFrame_t **out;
    uint32_t outCount;
    uint32_t outCap;
    KavCMedia_FramePool_t *outPool;
    uint32_t outPoolWidth;
    uint32_t outPoolHeight;
    KavCMedia_PixelFormat_t outPoolFormat;
    const char *lastUnsupported;
    KavCMedia_H264Partition_t parts[3];
    bool partPending;
    uint32_t partNalRefIdc, partSliceId, partColourPlane;
    bool partSeparatePlanes, partRedundantCnt;
    bool orphanWarned;
    // The scaling lists of the current slice (Intra Y, Cb, Cr, Inter Y, Cb,
    // Cr for 4x4; the SPS order for 8x8), zig-zag order.
    uint8_t scaling4x4[6][16];
    uint8_t scaling8x8[6][64];
    // The lists slice.levelScale4x4 / 8x8 were last built from: the tables
    // are built again only when a slice's lists differ (most streams never
    // change them), not for every slice.
    uint8_t levelScaleFrom4x4[6][16];
    uint8_t levelScaleFrom8x8[6][64];
    bool levelScaleBuilt;
    // The packet being decoded: its stamp goes on the pictures it starts.
    KavCMedia_SmpteTimeCode_t packetTimecode;
    uint64_t packetSequence;
    // An access-unit boundary (the start of a packet, a delimiter, an end of
    // sequence or stream) came after the last accepted slice: a slice that
    // repeats the finished picture's header fields starts a new picture.
    bool auBoundary;
    // The last picture was finished because its every macroblock was
    // decoded, with nothing since that would have ended it otherwise. Frame
    // workers cannot know when a picture is whole, so later slices are judged
    // as if it were still open (a repeated first macroblock starts a picture,
    // any other slice is dropped), and every mode keeps the same slices.
    bool wholeFinished;
    uint32_t wholeMbs;  // that picture's macroblocks, every plane
    uint32_t picturesStarted;
    uint32_t picturesFinished;
    KavCMedia_H264CavlcTables_t cavlc;  // built at the first CAVLC slice
    bool cavlcBuilt;
    KavCMedia_H264Dsp_t dsp;
    KavCMedia_H264SliceCtx_t slice;
    struct KavCMedia_H264DeblockThread *deblock;  // filters rows behind decoding
    uint32_t deblockHelpers;  // its worker threads (0: filters on the reporting thread)
    struct KavCMedia_H264SliceThreads *st;  // slice threads, or null
    struct KavCMedia_H264ReconThread *recon;  // reconstructs the engine's own slices, or null
    uint32_t stThreads;
    bool curParallel;  // the open picture's slices go to the slice threads
    struct KavCMedia_H264FrameThreads *ft;  // frame workers, or null
    uint32_t ftThreads;                     // the worker count they were made for
    struct KavCMedia_H264PicJob *curJob;    // the frame workers' job for the open picture, or null
    kav_c_status_t ftStatus;                // worst status of the frame workers not yet returned
    // The frame workers' worst status collected by the last flush: the verdict
    // on slices that one thread would have reported from a decode call.
    kav_c_status_t flushWorkerStatus;
    // Output frames whose frame workers may still write them, in output
    // order; each holds its frame store.
    KavCMedia_H264Picture_t *pendingOut[KAV_H264_MAX_SLOTS];
    uint32_t numPendingOut;
    uint8_t *peekRbsp;  // look-ahead at the later slices of a call
    size_t peekCap;
    struct KavCMedia_H264SlotWarmer *warmer;  // writes the first pictures' fresh memory, or null
    bool warmed;                              // the warmer was started for the slots' geometry
} KavCMedia_H264Engine_t;
