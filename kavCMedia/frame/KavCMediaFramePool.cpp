// kavCMedia/frame/KavCMediaFramePool.cpp
#include "kavCMedia/frame/KavCMediaFramePool.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

namespace {

// Ties one lent buffer to the pool it came from. Acquire allocates a record per frame and hands it
// to the frame as callback data; poolReturnCallback uses it to send the buffer back and then frees
// it. The pool pointer is raw, so the shell has to outlive each lent frame, even past destroy.
struct PoolReturnInfo_t {
    KavCMedia_FramePool_t *pool;
    uint8_t *buffer;
};

// Frees the shell but no pixel or sample buffers, so call it only when none are left, and with the
// mutex unlocked. The null test lets allocPoolShell use it on a half-built shell.
void freeShell(KavCMedia_FramePool_t *pool) {
    if (pool->mutex != nullptr) pool->mutex->destroy(pool->mutex);
    kav_mem_free(pool->freeList);
    kav_mem_free(pool);
}

KavCMedia_FramePool_t *allocPoolShell(uint32_t capacity) {
    auto *pool = static_cast<KavCMedia_FramePool_t *>(kav_mem_alloc(sizeof(KavCMedia_FramePool_t)));
    if (pool == nullptr) return nullptr;
    std::memset(static_cast<void *>(pool), 0, sizeof(*pool));
    pool->capacity = capacity;
    // One slot per permitted buffer is reserved up front, so giving a buffer back never needs an
    // allocation.
    pool->freeList = static_cast<uint8_t **>(kav_mem_alloc(sizeof(uint8_t *) * static_cast<size_t>(capacity)));
    pool->mutex = KavCMutex_create();
    if (pool->freeList == nullptr || pool->mutex == nullptr) {
        freeShell(pool);
        return nullptr;
    }
    return pool;
}

// Before destroy, a returned buffer goes on the free list and totalAllocated stays the same, since
// it counts idle and lent buffers alike. After destroy, the buffer is freed and the last return
// also frees the shell.
void returnBufferToPool(KavCMedia_FramePool_t *pool, uint8_t *buffer) {
    pool->mutex->lock(pool->mutex);
    if (!pool->destroyed) {
        if (pool->freeCount < pool->capacity) {
            pool->freeList[pool->freeCount++] = buffer;
            pool->mutex->unlock(pool->mutex);
            return;
        }
        pool->totalAllocated--;
        pool->mutex->unlock(pool->mutex);
        kav_mem_free(buffer);
        return;
    }
    // The count is copied under the lock because another thread's return may free the pool once
    // the lock is released. Only the return that reaches 0 frees the shell.
    const uint32_t left = --pool->totalAllocated;
    pool->mutex->unlock(pool->mutex);
    kav_mem_free(buffer);
    if (left == 0) freeShell(pool);
}

void poolReturnCallback(void *userData) {
    auto *info = static_cast<PoolReturnInfo_t *>(userData);
    returnBufferToPool(info->pool, info->buffer);
    kav_mem_free(info);
}

}  // namespace

kav_c_status_t KavCMedia_FramePool_createVideo(uint32_t width, uint32_t height, KavCMedia_PixelFormat_t pixelFormat,
                                               uint32_t capacity, KavCMedia_FramePool_t **out_pool) {
    KAV_CHECK_PARAM(out_pool != NULL);
    KAV_CHECK_PARAM(capacity > 0);
    uint32_t count = 0, ph[3] = {0, 0, 0}, ps[3] = {0, 0, 0};
    size_t total = 0;
    kav_c_status_t st = KavCMedia_PixelFormat_computeLayout(pixelFormat, width, height, &count, nullptr, ph, ps, &total);
    if (st != KAV_OK) return st;
    // The frames it hands out must pass the frame limits; refuse a pool whose
    // every acquire would fail after allocating a buffer.
    if (width > KAV_MEDIA_MAX_SIDE || height > KAV_MEDIA_MAX_SIDE ||
        static_cast<uint64_t>(width) * height > KAV_MEDIA_MAX_PIXELS)
        return KAV_MEM_ERR;
    KavCMedia_FramePool_t *pool = allocPoolShell(capacity);
    if (pool == nullptr) return KAV_MEM_ERR;
    pool->kind = KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO;
    pool->width = width;
    pool->height = height;
    pool->pixelFormat = pixelFormat;
    pool->planeCount = count;
    uint64_t off = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Planes lie back to back in one buffer: strides 64, 32, 32 with plane heights 48, 24, 24
        // give offsets 0, 3072 and 3840.
        pool->planeOffset[i] = static_cast<uint32_t>(off);
        pool->planeStride[i] = ps[i];
        off += static_cast<uint64_t>(ps[i]) * ph[i];
    }
    pool->bufferSize = total;
    *out_pool = pool;
    return KAV_OK;
}

kav_c_status_t KavCMedia_FramePool_createAudio(KavCMedia_AudioSampleFormat_t sampleFormat, uint32_t sampleRate,
                                               uint32_t channelCount, uint32_t sampleCount, uint32_t capacity,
                                               KavCMedia_FramePool_t **out_pool) {
    KAV_CHECK_PARAM(out_pool != NULL);
    KAV_CHECK_PARAM(capacity > 0);
    KAV_CHECK_PARAM(sampleRate > 0 && channelCount > 0 && sampleCount > 0);
    const uint32_t bps = KavCMedia_AudioSampleFormat_getBytesPerSample(sampleFormat);
    if (bps == 0) return KAV_PARAM_ERR;
    // The cast widens the product before the limit test; in 32 bits, 65536 channels of 65536
    // samples would wrap to 0 and pass.
    const uint64_t bytes = static_cast<uint64_t>(channelCount) * sampleCount * bps;
    if (bytes > 1073741824u) return KAV_MEM_ERR;  // the frame's own limit
    KavCMedia_FramePool_t *pool = allocPoolShell(capacity);
    if (pool == nullptr) return KAV_MEM_ERR;
    pool->kind = KAV_MEDIA_IMAGE_FRAME_KIND_AUDIO;
    pool->sampleFormat = sampleFormat;
    pool->sampleRate = sampleRate;
    pool->channelCount = channelCount;
    pool->sampleCount = sampleCount;
    pool->bufferSize = static_cast<size_t>(bytes);
    *out_pool = pool;
    return KAV_OK;
}

kav_c_status_t KavCMedia_FramePool_acquire(KavCMedia_FramePool_t *pool, KavCMedia_ImageFrame_t **out_frame) {
    KAV_CHECK_PARAM(pool != NULL);
    KAV_CHECK_PARAM(out_frame != NULL);
    uint8_t *buffer = nullptr;
    pool->mutex->lock(pool->mutex);
    if (pool->freeCount > 0) {
        // The most recently returned buffer is reused first, and its old contents are not cleared
        // here.
        buffer = pool->freeList[--pool->freeCount];
        pool->mutex->unlock(pool->mutex);
    } else {
        if (pool->totalAllocated >= pool->capacity) {
            pool->mutex->unlock(pool->mutex);
            return KAV_MEM_ERR;
        }
        // The slot is claimed before unlocking so that the allocation can run outside the lock.
        // With capacity 2 and one buffer allocated, the first of two racing callers raises the
        // count to 2 and the second is refused.
        pool->totalAllocated++;
        pool->mutex->unlock(pool->mutex);
        buffer = static_cast<uint8_t *>(kav_mem_alloc(pool->bufferSize));
        if (buffer == nullptr) {
            pool->mutex->lock(pool->mutex);
            // Gives the claimed slot back; otherwise each failed allocation would shrink the pool
            // for good.
            pool->totalAllocated--;
            pool->mutex->unlock(pool->mutex);
            return KAV_MEM_ERR;
        }
    }
    auto *info = static_cast<PoolReturnInfo_t *>(kav_mem_alloc(sizeof(PoolReturnInfo_t)));
    if (info == nullptr) {
        returnBufferToPool(pool, buffer);
        return KAV_MEM_ERR;
    }
    info->pool = pool;
    info->buffer = buffer;
    kav_c_status_t st;
    if (pool->kind == KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO) {
        uint8_t *planes[3] = {nullptr, nullptr, nullptr};
        for (uint32_t i = 0; i < pool->planeCount; ++i) planes[i] = buffer + pool->planeOffset[i];
        st = KavCMedia_ImageFrame_wrapVideo(pool->width, pool->height, pool->pixelFormat, planes, pool->planeStride,
                                            poolReturnCallback, info, out_frame);
    } else {
        st = KavCMedia_ImageFrame_wrapAudio(pool->sampleFormat, pool->sampleRate, pool->channelCount,
                                            pool->sampleCount, buffer, poolReturnCallback, info, out_frame);
    }
    // Record and buffer are released here, which relies on a failed wrap not having run the
    // callback.
    if (st != KAV_OK) {
        kav_mem_free(info);
        returnBufferToPool(pool, buffer);
    }
    return st;
}

void KavCMedia_FramePool_destroy(KavCMedia_FramePool_t **poolp) {
    if (poolp == nullptr || *poolp == nullptr) return;
    KavCMedia_FramePool_t *pool = *poolp;
    *poolp = nullptr;
    pool->mutex->lock(pool->mutex);
    for (uint32_t i = 0; i < pool->freeCount; ++i) kav_mem_free(pool->freeList[i]);
    // Lent buffers stay counted: with 5 allocated and 3 idle, 2 remain, and the second later
    // return frees the shell.
    pool->totalAllocated -= pool->freeCount;
    pool->freeCount = 0;
    // Set in the same locked section that empties the list, so a concurrent return either lands in
    // the list before it is emptied or sees the flag and frees its own buffer.
    pool->destroyed = true;
    const uint32_t left = pool->totalAllocated;
    pool->mutex->unlock(pool->mutex);
    if (left == 0) freeShell(pool);
}

uint32_t KavCMedia_FramePool_getFreeCount(KavCMedia_FramePool_t *pool) {
    if (pool == nullptr) return 0;
    pool->mutex->lock(pool->mutex);
    const uint32_t n = pool->freeCount;
    pool->mutex->unlock(pool->mutex);
    return n;
}

// Counts idle and lent buffers together, as a snapshot that may be stale once the lock is
// released.
uint32_t KavCMedia_FramePool_getTotalCount(KavCMedia_FramePool_t *pool) {
    if (pool == nullptr) return 0;
    pool->mutex->lock(pool->mutex);
    const uint32_t n = pool->totalAllocated;
    pool->mutex->unlock(pool->mutex);
    return n;
}

// Needs no lock, as capacity is written only while the shell is being built.
uint32_t KavCMedia_FramePool_getCapacity(const KavCMedia_FramePool_t *pool) { return pool == nullptr ? 0 : pool->capacity; }
