// kavCMedia/h264/KavCMediaH264Engine.h
#pragma once
#include "kavCMedia/frame/KavCMediaFramePool.h"
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"
#include "kavCMedia/h264/KavCMediaH264Dsp.h"
#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264Mb.h"
#include "kavCMedia/h264/KavCMediaH264Picture.h"
#include "kavCMedia/h264/KavCMediaH264Status.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

// The decoder proper: dispatches the NAL units of one packet, keeps the
// parameter sets, finds where pictures begin and end (data partitions
// included) and drives the decoded picture buffer. One thread at a time.

struct KavCMedia_H264NalUnit;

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

kav_c_status_t KavCMedia_H264Engine_create(KavCMedia_H264Engine_t **out_engine);
void KavCMedia_H264Engine_destroy(KavCMedia_H264Engine_t **engine);
void KavCMedia_H264Engine_setThreadCount(KavCMedia_H264Engine_t *engine, uint32_t threads);
void KavCMedia_H264Engine_setFrameThreading(KavCMedia_H264Engine_t *engine, bool enable);
void KavCMedia_H264Engine_setPacketStamp(KavCMedia_H264Engine_t *engine, const KavCMedia_SmpteTimeCode_t *tc,
                                         uint64_t sequenceNumber);
kav_c_status_t KavCMedia_H264Engine_decode(KavCMedia_H264Engine_t *engine, const uint8_t *data, size_t size);
kav_c_status_t KavCMedia_H264Engine_flush(KavCMedia_H264Engine_t *engine);
void KavCMedia_H264Engine_takeOutput(KavCMedia_H264Engine_t *engine, KavCMedia_ImageFrame_t ***out_frames,
                                     uint32_t *out_count);
// Waits for the slice threads of a parallel picture (decoding it again one
// slice after another when two slices overlapped); endPicture ends their
// part in the picture.
kav_c_status_t KavCMedia_H264Engine_joinSlices(KavCMedia_H264Engine_t *engine, bool endPicture);
// Appends a finished frame to the output list, stamped with the packet of
// the picture it shows; the list takes the caller's reference.
kav_c_status_t KavCMedia_H264Engine_pushOutput(KavCMedia_H264Engine_t *engine, KavCMedia_ImageFrame_t *frame,
                                               const KavCMedia_SmpteTimeCode_t *tc, uint64_t sequenceNumber);

// Worker threads. Called at every picture start: makes, remakes or drops the
// deblocking workers and the slice threads for the thread count.
void KavCMedia_H264Engine_chooseThreads(KavCMedia_H264Engine_t *engine);
// Hands the engine's prepared slice to the slice threads.
kav_c_status_t KavCMedia_H264Engine_dispatchSlice(KavCMedia_H264Engine_t *engine);
// Frame workers for the thread count, made or remade at a picture start;
// false when the engine is not in frame-parallel mode.
bool KavCMedia_H264Engine_chooseFrameThreads(KavCMedia_H264Engine_t *engine);
