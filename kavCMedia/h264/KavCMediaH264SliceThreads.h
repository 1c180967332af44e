// kavCMedia/h264/KavCMediaH264SliceThreads.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264Records_internal.h"

#include <cstdint>

// Slice-parallel decoding: the slices of one picture go to a pool of worker
// threads, each as a self-contained copy of its slice context and data.
// Workers claim every macroblock by compare-and-swap; slices that overlap
// make the engine decode the picture again one slice after another, which
// gives the serial result.

struct KavCCondVar;
struct KavCThread;

typedef struct KavCMedia_H264SliceCopy {
    struct KavCMedia_H264SliceCopy *next;
    KavCMedia_H264SliceCtx_t ctx;
    KavCMedia_H264SliceHeader_t sh;
    KavCMedia_H264Pps_t pps;
    KavCMedia_H264Sps_t sps;
    KavCMedia_H264SliceParams_t params;
    uint8_t *data;          // owned copy of the slice data (8 zero bytes after it)
    uint8_t *sliceGroupMap;  // owned copy of the macroblock-to-slice-group map, or null
    KavCMedia_H264Bits_t bits;
    KavCMedia_H264Bits_t start;  // the reader as it stood, for decoding the slice again
    uint8_t *partData[2];        // owned copies of partitions B and C of a partitioned slice
    KavCMedia_H264Bits_t partBits[2];
    uint32_t frameNum;
} KavCMedia_H264SliceCopy_t;

enum : uint32_t { KAV_H264_MAX_SLICE_THREADS = 16 };

typedef struct KavCMedia_H264SliceThreads {
    KavCMedia_H264DecodeSliceFn decodeSlice;  // the macroblock layer's
    struct KavCCondVar *cv;
    struct KavCCondVar *deblockLock;  // serialises reports of finished macroblocks
    struct KavCThread *threads[KAV_H264_MAX_SLICE_THREADS];
    uint32_t numThreads;
    KavCMedia_H264SliceCopy_t *all, *allTail;
    KavCMedia_H264SliceCopy_t *nextToTake;
    uint32_t running;
    uint32_t freshMbs;
    kav_c_status_t status;
    bool conflict;
    bool quit;
} KavCMedia_H264SliceThreads_t;

// Null when out of memory.
KavCMedia_H264SliceCopy_t *KavCMedia_H264SliceCopy_create(const KavCMedia_H264SliceCtx_t *s,
                                                          const KavCMedia_H264SliceParams_t *params,
                                                          const KavCMedia_H264Sps_t *sps, uint32_t frameNum);
void KavCMedia_H264SliceCopy_free(KavCMedia_H264SliceCopy_t *c);

// KAV_MEM_ERR without memory; KAV_ERR when no worker could be started. The
// workers decode each slice with decodeSlice (KavCMedia_H264Mb_decodeSlice).
kav_c_status_t KavCMedia_H264SliceThreads_create(uint32_t threads, KavCMedia_H264DecodeSliceFn decodeSlice,
                                                 KavCMedia_H264SliceThreads_t **out);
void KavCMedia_H264SliceThreads_destroy(KavCMedia_H264SliceThreads_t **t);
uint32_t KavCMedia_H264SliceThreads_threadCount(const KavCMedia_H264SliceThreads_t *t);
void KavCMedia_H264SliceThreads_dispatch(KavCMedia_H264SliceThreads_t *t, KavCMedia_H264SliceCopy_t *c);
// Decodes untaken copies on the calling thread, then waits for the workers;
// adds the macroblocks decoded for the first time to *freshMbs.
kav_c_status_t KavCMedia_H264SliceThreads_join(KavCMedia_H264SliceThreads_t *t, uint32_t *freshMbs);
bool KavCMedia_H264SliceThreads_conflict(KavCMedia_H264SliceThreads_t *t);
KavCMedia_H264SliceCopy_t *KavCMedia_H264SliceThreads_slices(KavCMedia_H264SliceThreads_t *t);
void KavCMedia_H264SliceThreads_endPicture(KavCMedia_H264SliceThreads_t *t);
// Two slices claimed one macroblock: decodes the picture again on this
// thread, slice by slice in arrival order, exactly as serial decoding would,
// restarting the picture's deblocker first; ends the slice threads' picture.
kav_c_status_t KavCMedia_H264SliceThreads_redoSerially(KavCMedia_H264SliceThreads_t *t,
                                                      struct KavCMedia_H264Picture *pic,
                                                      struct KavCMedia_H264DeblockThread *deblock,
                                                      const KavCMedia_H264SliceParams_t *params);
