// kavCMedia/h264/KavCMediaH264FrameThreads.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264Picture.h"
#include "kavCMedia/h264/KavCMediaH264SliceThreads.h"

#include <atomic>
#include <cstdint>

// Frame-parallel decoding: every picture is one job that a single worker
// decodes, deblocks and publishes row by row, while the decoding thread
// parses the pictures that follow. A worker that needs rows of a reference
// another worker still decodes waits for them; jobs only ever wait for
// pictures earlier in decoding order, so the waits end.

struct KavCCondVar;
struct KavCEvent;
struct KavCThread;
struct KavCMedia_H264DeblockThread;
struct KavCMedia_H264FrameThreads;

enum : uint32_t { KAV_H264_MAX_FRAME_THREADS = 16, KAV_H264_JOB_MAX_HELD = 34 };

typedef KavCMedia_H264SliceCopy_t KavCMedia_H264SliceJob_t;

// Where the threads spend their time, kept only when the environment
// variable KAV_H264_FRAME_STATS is set at creation (in builds with the test
// hooks only) and printed on standard error when the set is destroyed: a
// tuning aid, not a log.
typedef struct KavCMedia_H264FrameStats {
    std::atomic<uint64_t> rowWaitNs, rowWaits;    // for rows of a reference
    std::atomic<uint64_t> idleWaitNs, idleWaits;  // for a store's worker to end
    std::atomic<uint64_t> feedWaitNs;             // for a job or its slices
    std::atomic<uint64_t> reapWaitNs, reapWaits;  // the decoding thread, for the oldest job
} KavCMedia_H264FrameStats_t;

typedef struct KavCMedia_H264FrameWorker {
    struct KavCMedia_H264FrameThreads *ft;
    struct KavCThread *thread;
    struct KavCMedia_H264DeblockThread *deblocker;  // null when it could not be made
    KavCMedia_H264SliceParams_t *params;             // by slice number, for the deblocker
    uint32_t paramsCap;
    KavCMedia_H264FrameStats_t stats;
    // A worker that sleeps for rows of a reference names the reference's
    // progress record and the lines it needs, and sleeps on its own event:
    // a publisher wakes only the workers whose lines it made ready.
    struct KavCEvent *rowsReady;
    std::atomic<const KavCMedia_H264Progress_t *> waitOn;
    std::atomic<uint32_t> waitLines[2];
} KavCMedia_H264FrameWorker_t;

typedef struct KavCMedia_H264PicJob {
    KavCMedia_H264Picture_t *pic;
    KavCMedia_H264Sps_t sps;
    const KavCMedia_H264Dsp_t *dsp;
    uint32_t frameNum;
    KavCMedia_H264Picture_t *concealSrc;
    KavCMedia_H264SliceJob_t *slices, *slicesTail;
    bool closed;
    bool done;
    kav_c_status_t status;
    struct KavCMedia_H264PicJob *nextQueued;
    struct KavCMedia_H264PicJob *nextInFlight;
    KavCMedia_H264Picture_t *held[KAV_H264_JOB_MAX_HELD];
    uint32_t numHeld;
} KavCMedia_H264PicJob_t;

typedef struct KavCMedia_H264FrameThreads {
    KavCMedia_H264DecodeSliceFn decodeSlice;  // the macroblock layer's
    struct KavCCondVar *cv;
    KavCMedia_H264FrameWorker_t workers[KAV_H264_MAX_FRAME_THREADS];
    uint32_t numThreads;
    KavCMedia_H264PicJob_t *queue, *queueTail;
    bool quit;
    KavCMedia_H264PicJob_t *inFlight, *inFlightTail;
    uint32_t numInFlight;
    std::atomic<uint32_t> rowSync;       // orders row publication against row waiters
    std::atomic<uint32_t> cvRowWaiters;  // threads other than workers waiting for rows on cv
    bool keepStats;
    KavCMedia_H264FrameStats_t mainStats;  // the decoding thread's
} KavCMedia_H264FrameThreads_t;

// KAV_MEM_ERR without memory; KAV_ERR when fewer than two workers run. The
// workers decode each slice with decodeSlice (KavCMedia_H264Mb_decodeSlice).
kav_c_status_t KavCMedia_H264FrameThreads_create(uint32_t threads, const KavCMedia_H264Dsp_t *dsp,
                                                 KavCMedia_H264DecodeSliceFn decodeSlice,
                                                 KavCMedia_H264FrameThreads_t **out);
void KavCMedia_H264FrameThreads_destroy(KavCMedia_H264FrameThreads_t **ft);
uint32_t KavCMedia_H264FrameThreads_threadCount(const KavCMedia_H264FrameThreads_t *ft);
uint32_t KavCMedia_H264FrameThreads_inFlight(const KavCMedia_H264FrameThreads_t *ft);
// Pictures the decoding thread may hand out before it waits for the oldest,
// at most: one more than there are workers, so that a worker that finishes
// finds its next picture queued instead of waiting for the decoding thread
// to wake.
uint32_t KavCMedia_H264FrameThreads_jobLimit(const KavCMedia_H264FrameThreads_t *ft);
kav_c_status_t KavCMedia_H264FrameThreads_startPicture(KavCMedia_H264FrameThreads_t *ft, KavCMedia_H264Picture_t *pic,
                                                       const KavCMedia_H264Sps_t *sps, const KavCMedia_H264Dsp_t *dsp,
                                                       uint32_t frameNum, KavCMedia_H264PicJob_t **job);
kav_c_status_t KavCMedia_H264FrameThreads_addSlice(KavCMedia_H264FrameThreads_t *ft, KavCMedia_H264PicJob_t *job,
                                                   const KavCMedia_H264SliceCtx_t *s,
                                                   const KavCMedia_H264SliceParams_t *params);
void KavCMedia_H264FrameThreads_closePicture(KavCMedia_H264FrameThreads_t *ft, KavCMedia_H264PicJob_t *job,
                                             KavCMedia_H264Picture_t *concealSrc);
kav_c_status_t KavCMedia_H264FrameThreads_reap(KavCMedia_H264FrameThreads_t *ft, bool waitOldest);
kav_c_status_t KavCMedia_H264FrameThreads_reapAll(KavCMedia_H264FrameThreads_t *ft);
// Lines of `pic` (frame lines of a frame, the field's own of a field) that
// no filtering changes any more once its first `rows` filter rows are
// filtered: what a worker publishes then.
uint32_t KavCMedia_H264FrameThreads_finalLines(const KavCMedia_H264Picture_t *pic, uint32_t rows);
// Any thread.
void KavCMedia_H264FrameThreads_awaitRows(KavCMedia_H264FrameThreads_t *ft, const KavCMedia_H264Picture_t *pic,
                                          int64_t lastRow);
void KavCMedia_H264FrameThreads_awaitIdle(KavCMedia_H264FrameThreads_t *ft, const KavCMedia_H264Picture_t *store);
// After lines of any picture were published: wakes every waiter.
void KavCMedia_H264FrameThreads_notify(KavCMedia_H264FrameThreads_t *ft);
