// kavCMedia/frame/KavCMediaFramePool.h
#pragma once
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCMedia/frame/KavCMediaImageFrame.h"

// Recycles the sample buffers of frames of one geometry. Never blocks: a
// request beyond the capacity fails at once (KAV_MEM_ERR). Frames handed out
// give their buffer back on their last release, on any thread; the pool may
// be destroyed first, and the last returning buffer then frees it.
typedef struct KavCMedia_FramePool {
    KavCMedia_ImageFrameKind_t kind;
    uint32_t width;
    uint32_t height;
    KavCMedia_PixelFormat_t pixelFormat;
    uint32_t planeCount;
    uint32_t planeOffset[3];
    uint32_t planeStride[3];
    KavCMedia_AudioSampleFormat_t sampleFormat;
    uint32_t sampleRate;
    uint32_t channelCount;
    uint32_t sampleCount;
    size_t bufferSize;
    uint32_t capacity;
    uint32_t totalAllocated;
    uint32_t freeCount;
    uint8_t **freeList;
    bool destroyed;
    KavCMutex_t *mutex;
} KavCMedia_FramePool_t;

kav_c_status_t KavCMedia_FramePool_createVideo(uint32_t width, uint32_t height, KavCMedia_PixelFormat_t pixelFormat,
                                               uint32_t capacity, KavCMedia_FramePool_t **out_pool);
kav_c_status_t KavCMedia_FramePool_createAudio(KavCMedia_AudioSampleFormat_t sampleFormat, uint32_t sampleRate,
                                               uint32_t channelCount, uint32_t sampleCount, uint32_t capacity,
                                               KavCMedia_FramePool_t **out_pool);
kav_c_status_t KavCMedia_FramePool_acquire(KavCMedia_FramePool_t *pool, KavCMedia_ImageFrame_t **out_frame);
void KavCMedia_FramePool_destroy(KavCMedia_FramePool_t **pool);
uint32_t KavCMedia_FramePool_getFreeCount(KavCMedia_FramePool_t *pool);
uint32_t KavCMedia_FramePool_getTotalCount(KavCMedia_FramePool_t *pool);
uint32_t KavCMedia_FramePool_getCapacity(const KavCMedia_FramePool_t *pool);
