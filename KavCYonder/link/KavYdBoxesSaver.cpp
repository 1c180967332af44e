// KavCYonder/link/KavYdBoxesSaver.cpp
#include "KavCYonder/link/KavYdBoxesSaver.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

constexpr size_t kPathCap = 1024;

std::atomic<bool (*)(const KavYdBoxes *, const char *)> g_write{KavYdBoxes_save};

void ydCopyPath(char *dst, size_t cap, const char *src) {
    if (dst == nullptr || cap == 0) return;
    size_t n = src != nullptr ? strlen(src) : 0;
    if (n > cap - 1) n = cap - 1;
    if (n != 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

struct KavYdBoxesSaver {
    KavCCondVar_t *cv;  // guards everything below; signalled on each change
    KavCThread_t *thread;
    // The newest list handed over and not yet begun.
    KavYdBoxes waiting;
    char waitingPath[kPathCap];
    bool hasWaiting;
    bool writing;  // the thread is writing a list it took
    bool stopping;
    // Written under the lock; read without it by a caller that asks each
    // tick, which takes the lock only when there is something to take.
    std::atomic<uint32_t> failures;
    char failedPath[kPathCap];
};

namespace {

void *ydSaverThread(void *arg) {
    auto *s = static_cast<KavYdBoxesSaver *>(arg);
    // The thread's own copy: the caller may hand over the next list while
    // this one is written.
    auto *boxes = static_cast<KavYdBoxes *>(kav_mem_alloc(sizeof(KavYdBoxes)));
    char path[kPathCap];
    s->cv->lock(s->cv);
    for (;;) {
        while (!s->hasWaiting && !s->stopping) s->cv->wait(s->cv);
        if (!s->hasWaiting) break;  // stopping, and nothing left to write
        if (boxes == nullptr) {
            // No memory for the thread's copy: the list waits no longer.
            s->hasWaiting = false;
            ydCopyPath(s->failedPath, sizeof s->failedPath, s->waitingPath);
            s->failures.fetch_add(1);
            s->cv->broadcast(s->cv);
            continue;
        }
        *boxes = s->waiting;
        memcpy(path, s->waitingPath, sizeof path);
        s->hasWaiting = false;
        s->writing = true;
        s->cv->unlock(s->cv);
        const bool written = g_write.load()(boxes, path);
        s->cv->lock(s->cv);
        s->writing = false;
        if (!written) {
            ydCopyPath(s->failedPath, sizeof s->failedPath, path);
            s->failures.fetch_add(1);
        }
        s->cv->broadcast(s->cv);  // an idle wait or stop may be waiting
    }
    s->cv->unlock(s->cv);
    kav_mem_free(boxes);
    return nullptr;
}

}  // namespace

KavYdBoxesSaver *KavYdBoxesSaver_start(void) {
    void *mem = kav_mem_alloc(sizeof(KavYdBoxesSaver));
    if (mem == nullptr) return nullptr;
    memset(mem, 0, sizeof(KavYdBoxesSaver));
    auto *s = new (mem) KavYdBoxesSaver();
    s->failures.store(0);
    s->cv = KavCCondVar_create();
    s->thread = s->cv != nullptr ? KavCThread_create(ydSaverThread, s) : nullptr;
    if (s->thread == nullptr) {
        if (s->cv != nullptr) s->cv->destroy(s->cv);
        s->~KavYdBoxesSaver();
        kav_mem_free(s);
        return nullptr;
    }
    return s;
}

bool KavYdBoxesSaver_save(KavYdBoxesSaver *saver, const KavYdBoxes *boxes, const char *path) {
    if (saver == nullptr || boxes == nullptr || path == nullptr || path[0] == '\0') return false;
    if (strlen(path) >= kPathCap) return false;
    saver->cv->lock(saver->cv);
    const bool taken = !saver->stopping;
    if (taken) {
        saver->waiting = *boxes;
        ydCopyPath(saver->waitingPath, sizeof saver->waitingPath, path);
        saver->hasWaiting = true;
        saver->cv->broadcast(saver->cv);
    }
    saver->cv->unlock(saver->cv);
    return taken;
}

uint32_t KavYdBoxesSaver_takeFailures(KavYdBoxesSaver *saver, char *path, size_t capacity) {
    if (path != nullptr && capacity != 0) path[0] = '\0';
    if (saver == nullptr || saver->failures.load() == 0) return 0;
    saver->cv->lock(saver->cv);
    const uint32_t n = saver->failures.exchange(0);
    ydCopyPath(path, capacity, saver->failedPath);
    saver->cv->unlock(saver->cv);
    return n;
}

bool KavYdBoxesSaver_waitIdle(KavYdBoxesSaver *saver, uint32_t timeoutMs) {
    if (saver == nullptr) return true;
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    saver->cv->lock(saver->cv);
    bool idle = true;
    while (saver->hasWaiting || saver->writing) {
        const int64_t leftUs = static_cast<int64_t>(timeoutMs) * 1000 - KavCMonotonicClock_elapsedUs(start);
        if (leftUs <= 0) {
            idle = false;
            break;
        }
        saver->cv->waitTimeout(saver->cv, static_cast<uint32_t>((leftUs + 999) / 1000));
    }
    saver->cv->unlock(saver->cv);
    return idle;
}

void KavYdBoxesSaver_stop(KavYdBoxesSaver *saver, uint32_t *failures, char *path, size_t capacity) {
    if (failures != nullptr) *failures = 0;
    if (path != nullptr && capacity != 0) path[0] = '\0';
    if (saver == nullptr) return;
    saver->cv->lock(saver->cv);
    saver->stopping = true;
    saver->cv->broadcast(saver->cv);
    saver->cv->unlock(saver->cv);
    saver->thread->join(saver->thread);  // after the last list waiting was written
    const uint32_t n = KavYdBoxesSaver_takeFailures(saver, path, capacity);
    if (failures != nullptr) *failures = n;
    saver->cv->destroy(saver->cv);
    saver->~KavYdBoxesSaver();
    kav_mem_free(saver);
}

#if defined(KAV_TEST_HOOKS)
void _kav_yd_boxes_saver_setWriter(bool (*write)(const KavYdBoxes *boxes, const char *path)) {
    g_write.store(write != nullptr ? write : KavYdBoxes_save);
}
#endif
