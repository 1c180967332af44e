// kavCMedia/h264/KavCMediaH264SliceThreads.cpp
#include "kavCMedia/h264/KavCMediaH264SliceThreads.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCMedia/h264/KavCMediaH264DeblockThread.h"
#include "kavCMedia/h264/KavCMediaH264Picture.h"
#include "kavCMedia/h264/KavCMediaH264Status.h"
#include "kavCMedia/h264/KavCMediaH264ReconThread.h"

#include <algorithm>
#include <cstring>

namespace {

using Copy = KavCMedia_H264SliceCopy_t;
using Pool = KavCMedia_H264SliceThreads_t;

// Copies the reader's bytes so the engine may reuse its buffer while the
// copy waits; the reader keeps its position.
bool copyBits(const KavCMedia_H264Bits_t *from, KavCMedia_H264Bits_t *to, uint8_t **owned) {
    // Rounds up to whole bytes: 13 bits take 2 bytes.
    const size_t bytes = (from->sizeBits + 7) / 8;
    // The 8 extra bytes, zeroed below, let a reader look a little past the last byte and still
    // stay inside the allocation.
    auto *data = static_cast<uint8_t *>(kav_mem_alloc(bytes + 8));
    if (data == nullptr) return false;
    if (bytes > 0) std::memcpy(data, from->data, bytes);
    std::memset(data + bytes, 0, 8);
    *to = *from;
    // Size and position came over with the struct copy. Only the data pointer has to change to the
    // new buffer, which the caller now owns through *owned.
    to->data = data;
    *owned = data;
    return true;
}

// Folds one slice's result into the picture's. Memory and unsupported errors keep their identity,
// while other failures, such as KAV_FORMAT_ERR, count as a plain KAV_ERR.
kav_c_status_t mergeSliceStatus(kav_c_status_t into, kav_c_status_t st) {
    if (st == KAV_OK || st == KAV_MEM_ERR || st == KAV_UNSUPPORTED) return KavCMedia_H264_worseStatus(into, st);
    return KavCMedia_H264_worseStatus(into, KAV_ERR);
}

void logSliceFailure(const Copy *c, kav_c_status_t st) {
    if (st != KAV_OK && st != KAV_MEM_ERR && st != KAV_UNSUPPORTED)
        KavCLogErr(1, "KavCMedia_H264: slice %u of picture %u could not be fully decoded\n",
                static_cast<uint32_t>(c->ctx.sliceNum), c->frameNum);
}

// Runs without the pool lock. That works because take hands a copy to one thread, and the pool
// fields read here are set before the first worker starts. With claimMbs set, the slice loop
// claims its macroblocks against the other slices and reports an overlap through ctx.conflict.
kav_c_status_t decodeCopy(Pool *t, Copy *c) {
    c->ctx.deblockLock = t->deblockLock;
    c->ctx.claimMbs = true;
    c->ctx.conflict = false;
    const kav_c_status_t st = t->decodeSlice(&c->ctx);
    // A slice stopped by a conflict is decided by the serial redo.
    if (!c->ctx.conflict) logSliceFailure(c, st);
    return st;
}

// Under the lock: the result of one copy.
void finished(Pool *t, const Copy *c, kav_c_status_t st) {
    // Pairs with the increment in take. join treats running at 0 with nothing left to take as the
    // end of the picture's work.
    --t->running;
    t->freshMbs += c->ctx.freshMbs;
    if (!c->ctx.conflict) t->status = mergeSliceStatus(t->status, st);
    // Once raised, the flag stays until endPicture, so later slices without a conflict cannot hide
    // it.
    t->conflict = t->conflict || c->ctx.conflict;
    // Idle workers and a thread waiting in join share this condition variable. Waking just one
    // waiter could pick a worker and leave join asleep.
    t->cv->broadcast(t->cv);
}

// Under the lock: takes the next copy, or null.
Copy *take(Pool *t) {
    Copy *c = t->nextToTake;
    if (c == nullptr) return nullptr;
    // Only the cursor moves. The copy stays linked in the all list, which redoSerially walks and
    // endPicture frees.
    t->nextToTake = c->next;
    ++t->running;
    return c;
}

// Holds the lock except while decoding. The queue is looked at before quit, so copies still
// waiting are decoded before a worker leaves, and it is looked at again after every wake-up, since
// another thread may have taken the copy first.
void *workerRun(void *arg) {
    auto *t = static_cast<Pool *>(arg);
    t->cv->lock(t->cv);
    for (;;) {
        Copy *c = take(t);
        if (c == nullptr) {
            if (t->quit) break;
            t->cv->wait(t->cv);
            continue;
        }
        t->cv->unlock(t->cv);
        const kav_c_status_t st = decodeCopy(t, c);
        t->cv->lock(t->cv);
        finished(t, c, st);
    }
    t->cv->unlock(t->cv);
    return nullptr;
}

// Either condition variable may be null when creation failed half way. No worker may still be
// running, because all of them use both the lock and the pool.
void freePool(Pool *t) {
    if (t->cv != nullptr) t->cv->destroy(t->cv);
    if (t->deblockLock != nullptr) t->deblockLock->destroy(t->deblockLock);
    kav_mem_free(t);
}

// Counts each separately decoded colour plane on its own: 120 x 68 macroblocks in one plane give
// 8160, in three planes 24480.
uint32_t pictureMbs(const KavCMedia_H264Picture_t *pic) { return pic->widthMbs * pic->heightMbs * pic->numMbPlanes; }

}  // namespace

// --- Slice copies ---------------------------------------------------------

KavCMedia_H264SliceCopy_t *KavCMedia_H264SliceCopy_create(const KavCMedia_H264SliceCtx_t *s,
                                                          const KavCMedia_H264SliceParams_t *params,
                                                          const KavCMedia_H264Sps_t *sps, uint32_t frameNum) {
    // Builds a slice that outlives the engine's call. The context is first copied whole, pointers
    // included, and then each pointer to short-lived data is turned to a member or buffer of the
    // copy. A pointer newly added to the context needs the same care here if its target can change
    // or go away while the copy waits.
    auto *c = static_cast<Copy *>(kav_mem_alloc(sizeof(Copy)));
    if (c == nullptr) return nullptr;
    // The error paths below call SliceCopy_free on a half-built copy, so buffers not yet allocated
    // have to be null.
    std::memset(static_cast<void *>(c), 0, sizeof(*c));
    std::memcpy(static_cast<void *>(&c->ctx), s, sizeof(*s));
    c->sh = *s->sh;
    std::memcpy(static_cast<void *>(&c->pps), s->pps, sizeof(c->pps));
    // These two pointers came over with the struct copy but belong to the original PPS. The copy
    // neither uses nor frees them; the slice group map is duplicated separately below.
    c->pps.sliceGroupId = nullptr;
    c->pps.rbsp = nullptr;
    std::memcpy(static_cast<void *>(&c->sps), sps, sizeof(c->sps));
    c->params = *params;
    c->frameNum = frameNum;
    c->ctx.sh = &c->sh;
    c->ctx.pps = &c->pps;
    c->ctx.sps = &c->sps;
    // The current list points into the list sets: the same offset in the copy's.
    if (s->refList != nullptr) c->ctx.refList = &c->ctx.refLists[0][0] + (s->refList - &s->refLists[0][0]);
    c->ctx.deblockLock = nullptr;
    c->ctx.recon = nullptr;
    c->ctx.claimMbs = false;
    c->ctx.conflict = false;
    c->ctx.freshMbs = 0;
    if (!copyBits(s->bits, &c->bits, &c->data)) {
        KavCMedia_H264SliceCopy_free(c);
        return nullptr;
    }
    c->ctx.bits = &c->bits;
    // Decoding moves bits forward, so its first position is kept for a second pass in
    // redoSerially.
    c->start = c->bits;
    // The residual readers of a partitioned slice point at partitions that
    // live only during the engine's call: the copy keeps its own.
    c->ctx.resIntra = c->ctx.resInter = s->partitioned ? nullptr : &c->bits;
    // Index 0 is the intra residual and 1 the inter residual. A partition that did not arrive
    // stays null in the copy too.
    for (uint32_t i = 0; i < 2 && s->partitioned; ++i) {
        const KavCMedia_H264Bits_t *from = i == 0 ? s->resIntra : s->resInter;
        if (from == nullptr) continue;
        if (!copyBits(from, &c->partBits[i], &c->partData[i])) {
            KavCMedia_H264SliceCopy_free(c);
            return nullptr;
        }
        (i == 0 ? c->ctx.resIntra : c->ctx.resInter) = &c->partBits[i];
    }
    if (s->mbSliceGroups != nullptr) {
        // The map covers one plane of macroblocks, so numMbPlanes plays no part in its size.
        const size_t mbs = static_cast<size_t>(s->pic->widthMbs) * s->pic->heightMbs;
        c->sliceGroupMap = static_cast<uint8_t *>(kav_mem_alloc(mbs));
        if (c->sliceGroupMap == nullptr) {
            KavCMedia_H264SliceCopy_free(c);
            return nullptr;
        }
        std::memcpy(c->sliceGroupMap, s->mbSliceGroups, mbs);
        c->ctx.mbSliceGroups = c->sliceGroupMap;
    }
    return c;
}

// Accepts null and half-built copies. Once a copy has been dispatched the pool owns it, and
// endPicture makes this call.
void KavCMedia_H264SliceCopy_free(KavCMedia_H264SliceCopy_t *c) {
    if (c == nullptr) return;
    kav_mem_free(c->data);
    kav_mem_free(c->sliceGroupMap);
    kav_mem_free(c->partData[0]);
    kav_mem_free(c->partData[1]);
    kav_mem_free(c);
}

// --- The pool -------------------------------------------------------------

kav_c_status_t KavCMedia_H264SliceThreads_create(uint32_t threads, KavCMedia_H264DecodeSliceFn decodeSlice,
                                                 KavCMedia_H264SliceThreads_t **out) {
    *out = nullptr;
    auto *t = static_cast<Pool *>(kav_mem_alloc(sizeof(Pool)));
    if (t == nullptr) return KAV_MEM_ERR;
    // Zeroing leaves the queue empty and every flag clear, which the workers rely on as soon as
    // they start.
    std::memset(static_cast<void *>(t), 0, sizeof(*t));
    t->decodeSlice = decodeSlice;
    t->cv = KavCCondVar_create();
    t->deblockLock = KavCCondVar_create();
    if (t->cv == nullptr || t->deblockLock == nullptr) {
        freePool(t);
        return KAV_MEM_ERR;
    }
    // The cap matches the size of the threads array: a request for 32 starts at most 16.
    const uint32_t n = std::min(threads, static_cast<uint32_t>(KAV_H264_MAX_SLICE_THREADS));
    for (uint32_t i = 0; i < n; ++i) {
        KavCThread_t *th = KavCThread_create(workerRun, t);
        // A failed start is tolerated as long as at least one worker runs. The pool then works
        // with fewer threads, and threadCount tells the real number.
        if (th == nullptr) break;
        t->threads[t->numThreads++] = th;
    }
    if (t->numThreads == 0) {
        freePool(t);
        return KAV_ERR;
    }
    *out = t;
    return KAV_OK;
}

// The order matters: finish the picture and free its copies, tell the workers to quit, wait for
// them to end, and only then free the locks and the pool they use.
void KavCMedia_H264SliceThreads_destroy(KavCMedia_H264SliceThreads_t **pt) {
    if (pt == nullptr || *pt == nullptr) return;
    Pool *t = *pt;
    KavCMedia_H264SliceThreads_endPicture(t);
    {
        // The guard's scope ends before the threads are joined, because a worker needs this lock
        // to wake up, see quit and leave.
        kav::CondVarGuard g(t->cv);
        t->quit = true;
        t->cv->broadcast(t->cv);
    }
    for (uint32_t i = 0; i < t->numThreads; ++i) t->threads[i]->join(t->threads[i]);
    freePool(t);
    *pt = nullptr;
}

uint32_t KavCMedia_H264SliceThreads_threadCount(const KavCMedia_H264SliceThreads_t *t) { return t->numThreads; }

// Takes over the copy and appends it, so the list keeps arrival order, on which the serial redo
// depends.
void KavCMedia_H264SliceThreads_dispatch(KavCMedia_H264SliceThreads_t *t, KavCMedia_H264SliceCopy_t *c) {
    kav::CondVarGuard g(t->cv);
    c->next = nullptr;
    if (t->allTail != nullptr) t->allTail->next = c;
    else t->all = c;
    t->allTail = c;
    // A null cursor means all earlier copies are taken, so it restarts at this one. Otherwise the
    // cursor gets here by following next.
    if (t->nextToTake == nullptr) t->nextToTake = c;
    // One new copy needs one worker. If none is waiting, a busy worker finds the copy on its next
    // take, or join decodes it on the calling thread.
    t->cv->signalOne(t->cv);
}

// The caller first helps to empty the queue and then waits for copies still in other hands. Status
// and count are reset for the next call, but the list and the conflict flag remain, so that the
// caller can ask for conflict and run redoSerially before endPicture clears them.
kav_c_status_t KavCMedia_H264SliceThreads_join(KavCMedia_H264SliceThreads_t *t, uint32_t *freshMbs) {
    kav::CondVarGuard g(t->cv);
    for (;;) {
        Copy *c = take(t);
        if (c == nullptr) break;
        // Released by hand inside the guard's scope, so it must be locked again before the loop
        // goes on, or the guard would unlock a lock it does not hold.
        t->cv->unlock(t->cv);
        const kav_c_status_t st = decodeCopy(t, c);
        t->cv->lock(t->cv);
        finished(t, c, st);
    }
    while (t->running > 0) t->cv->wait(t->cv);
    *freshMbs += t->freshMbs;
    const kav_c_status_t st = t->status;
    t->freshMbs = 0;
    t->status = KAV_OK;
    return st;
}

// The answer is final only after join. Before that, a slice still being decoded may yet raise the
// flag.
bool KavCMedia_H264SliceThreads_conflict(KavCMedia_H264SliceThreads_t *t) {
    kav::CondVarGuard g(t->cv);
    return t->conflict;
}

// The lock covers reading the head, not the walk that follows. Walk the list between join and
// endPicture, when no copy is being decoded and none has been freed.
KavCMedia_H264SliceCopy_t *KavCMedia_H264SliceThreads_slices(KavCMedia_H264SliceThreads_t *t) {
    kav::CondVarGuard g(t->cv);
    return t->all;
}

// Joins first, so no worker still uses a copy when it is freed. The results of that join are
// dropped, so a caller that needs them must call join itself beforehand.
void KavCMedia_H264SliceThreads_endPicture(KavCMedia_H264SliceThreads_t *t) {
    uint32_t ignored = 0;
    (void)KavCMedia_H264SliceThreads_join(t, &ignored);
    Copy *list = nullptr;
    {
        kav::CondVarGuard g(t->cv);
        // The list is detached under the lock and freed outside it.
        list = t->all;
        t->all = t->allTail = t->nextToTake = nullptr;
        t->conflict = false;
    }
    while (list != nullptr) {
        Copy *next = list->next;
        KavCMedia_H264SliceCopy_free(list);
        list = next;
    }
}

// Two slices claimed one macroblock: the picture is decoded again on this
// thread, slice by slice in arrival order, exactly as serial decoding would.
kav_c_status_t KavCMedia_H264SliceThreads_redoSerially(KavCMedia_H264SliceThreads_t *t, KavCMedia_H264Picture_t *pic,
                                                      KavCMedia_H264DeblockThread_t *deblock,
                                                      const KavCMedia_H264SliceParams_t *params) {
    // Needs join to have returned, since the copies are reused here without the lock. A deblocker
    // at work on this picture has been fed by the failed attempt, so it is finished and started
    // afresh.
    if (deblock != nullptr && deblock->pic == pic) {
        (void)KavCMedia_H264DeblockThread_finish(deblock);
        (void)KavCMedia_H264DeblockThread_start(deblock, pic, params);
    }
    // Wipes what the parallel attempt recorded. The count must restart at 0 too, as the loop below
    // compares it with the picture's total to know when to stop.
    KavCMedia_H264Dpb_resetMbRecords(pic);
    pic->mbsDecoded = 0;
    kav_c_status_t st = KAV_OK;
    for (Copy *c = KavCMedia_H264SliceThreads_slices(t); c != nullptr; c = c->next) {
        // Serial decoding finishes a picture the moment it is whole and
        // drops the slices that follow.
        if (pic->mbsDecoded >= pictureMbs(pic)) break;
        c->bits = c->start;
        c->ctx.claimMbs = false;
        c->ctx.conflict = false;
        // One thread reports at a time here, so the reports need no lock.
        c->ctx.deblockLock = nullptr;
        c->ctx.deblock = deblock != nullptr && deblock->pic == pic ? deblock : nullptr;
        // Without claiming, the slice loop counts into the picture itself.
        const kav_c_status_t cst = t->decodeSlice(&c->ctx);
        logSliceFailure(c, cst);
        // Starts from KAV_OK, so errors of the parallel attempt do not carry over into the result.
        st = mergeSliceStatus(st, cst);
    }
    // Frees the copies and clears the conflict flag, so list pointers obtained earlier are no
    // longer valid after this function.
    KavCMedia_H264SliceThreads_endPicture(t);
    return st;
}
