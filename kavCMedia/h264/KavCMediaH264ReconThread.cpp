// kavCMedia/h264/KavCMediaH264ReconThread.cpp
#include "kavCMedia/h264/KavCMediaH264ReconThread.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCMedia/h264/KavCMediaH264Syntax.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

// A slice as reconstruction sees it; its context points at its own header
// and picture parameter set.
struct SliceSnap {
    KavCMedia_H264SliceCtx_t ctx;
    KavCMedia_H264SliceHeader_t sh;
    KavCMedia_H264Pps_t pps;
    uint64_t end;  // first record not of this slice; all ones while it is current
};

struct Record {
    KavCMedia_H264Coeffs_t co;
    SliceSnap *snap;
    KavCMedia_H264MbRecon_t r;
};

}  // namespace

struct KavCMedia_H264ReconThread {
    KavCThread_t *thread;
    KavCMedia_H264ReconstructFn reconstruct;
    KavCCondVar_t *cv;
    Record *records;
    SliceSnap *snaps;
    // The two counters sit on cache lines of their own: each side writes
    // one once per macroblock and polls the other.
    char padBefore[64];
    std::atomic<uint64_t> head;  // records pushed (the producer's)
    char padBetween[64];
    std::atomic<uint64_t> tail;  // records reconstructed (the consumer's)
    char padAfter[64];
    // Each side publishes its counter, then reads the other's flag; a waiter
    // sets its flag under the lock before it tests the counter again. Either
    // the waiter sees the new count or the publisher sees the flag and wakes it.
    std::atomic<bool> consumerWaiting;
    std::atomic<bool> producerWaiting;
    bool quit;  // under the lock
    uint32_t curSnap;
    bool haveSnap;
};

namespace {

using Thread = KavCMedia_H264ReconThread_t;

// A macroblock is parsed or reconstructed in microseconds, so the awaited
// counter usually moves within a short spin; sleeping and waking on the
// condition variable once per macroblock would cost more than the work.
constexpr uint32_t kSpins = 4000;

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

template <typename Ready>
bool spinUntil(Ready ready) {
    for (uint32_t i = 0; i < kSpins; ++i) {
        if (ready()) return true;
        cpuRelax();
    }
    return false;
}

void wake(Thread *t) {
    kav::CondVarGuard g(t->cv);
    t->cv->broadcast(t->cv);
}

void waitForTail(Thread *t, uint64_t n) {
    if (spinUntil([&] { return t->tail.load(std::memory_order_acquire) >= n; })) return;
    kav::CondVarGuard g(t->cv);
    t->producerWaiting.exchange(true);
    while (t->tail.load() < n) t->cv->wait(t->cv);
    t->producerWaiting.exchange(false);
}

// Slot n may be written once the consumer is done with record n - 512.
KavCMedia_H264Coeffs_t *freeSlot(Thread *t, uint64_t n) {
    if (n >= KAV_H264_RECON_RING) waitForTail(t, n - (KAV_H264_RECON_RING - 1));
    return &t->records[n % KAV_H264_RECON_RING].co;
}

void *run(void *arg) {
    auto *t = static_cast<Thread *>(arg);
    uint64_t tail = t->tail.load();
    for (;;) {
        if (!spinUntil([&] { return t->head.load(std::memory_order_acquire) != tail; })) {
            kav::CondVarGuard g(t->cv);
            t->consumerWaiting.exchange(true);
            while (t->head.load() == tail && !t->quit) t->cv->wait(t->cv);
            t->consumerWaiting.exchange(false);
            if (t->head.load() == tail) return nullptr;  // quit with nothing left
            continue;
        }
        Record &rec = t->records[tail % KAV_H264_RECON_RING];
        t->reconstruct(&rec.snap->ctx, &rec.r, &rec.co);
        // Reconstruction scales the levels in place; the next macroblock of
        // this slot starts from zeros.
        if (rec.r.coeffsDirty) std::memset(&rec.co, 0, sizeof(rec.co));
        ++tail;
        t->tail.exchange(tail);
        if (t->producerWaiting.load()) wake(t);
    }
}

void freeThread(Thread *t) {
    if (t->cv != nullptr) t->cv->destroy(t->cv);
    kav_mem_free(t->records);
    kav_mem_free(t->snaps);
    t->~Thread();
    kav_mem_free(t);
}

}  // namespace

kav_c_status_t KavCMedia_H264ReconThread_create(KavCMedia_H264ReconstructFn reconstruct,
                                                KavCMedia_H264ReconThread_t **out) {
    *out = nullptr;
    void *mem = kav_mem_alloc(sizeof(Thread));
    if (mem == nullptr) return KAV_MEM_ERR;
    Thread *t = new (mem) Thread();
    t->reconstruct = reconstruct;
    t->records = static_cast<Record *>(kav_mem_alloc(sizeof(Record) * KAV_H264_RECON_RING));
    t->snaps = static_cast<SliceSnap *>(kav_mem_alloc(sizeof(SliceSnap) * KAV_H264_RECON_SNAPS));
    t->cv = KavCCondVar_create();
    if (t->records == nullptr || t->snaps == nullptr || t->cv == nullptr) {
        freeThread(t);
        return KAV_MEM_ERR;
    }
    std::memset(static_cast<void *>(t->records), 0, sizeof(Record) * KAV_H264_RECON_RING);
    std::memset(static_cast<void *>(t->snaps), 0, sizeof(SliceSnap) * KAV_H264_RECON_SNAPS);
    t->thread = KavCThread_create(run, t);
    if (t->thread == nullptr) {
        freeThread(t);
        return KAV_ERR;
    }
    *out = t;
    return KAV_OK;
}

void KavCMedia_H264ReconThread_destroy(KavCMedia_H264ReconThread_t **pt) {
    if (pt == nullptr || *pt == nullptr) return;
    Thread *t = *pt;
    KavCMedia_H264ReconThread_drain(t);
    {
        kav::CondVarGuard g(t->cv);
        t->quit = true;
        t->cv->broadcast(t->cv);
    }
    t->thread->join(t->thread);
    freeThread(t);
    *pt = nullptr;
}

KavCMedia_H264Coeffs_t *KavCMedia_H264ReconThread_startSlice(KavCMedia_H264ReconThread_t *t,
                                                             const KavCMedia_H264SliceCtx_t *s) {
    if (t->haveSnap) {
        t->snaps[t->curSnap].end = t->head.load();
        t->curSnap = (t->curSnap + 1) % KAV_H264_RECON_SNAPS;
    }
    SliceSnap &snap = t->snaps[t->curSnap];
    waitForTail(t, snap.end);
    std::memcpy(static_cast<void *>(&snap.ctx), s, sizeof(snap.ctx));
    std::memcpy(static_cast<void *>(&snap.sh), s->sh, sizeof(snap.sh));
    std::memcpy(static_cast<void *>(&snap.pps), s->pps, sizeof(snap.pps));
    snap.ctx.sh = &snap.sh;
    snap.ctx.pps = &snap.pps;
    snap.ctx.refList = &snap.ctx.refLists[0][0] + (s->refList - &s->refLists[0][0]);
    // Parsing state lives only as long as the slice call.
    snap.ctx.bits = snap.ctx.resIntra = snap.ctx.resInter = nullptr;
    snap.ctx.recon = nullptr;
    snap.end = ~uint64_t{0};
    t->haveSnap = true;
    return freeSlot(t, t->head.load());
}

KavCMedia_H264MbRecon_t *KavCMedia_H264ReconThread_record(KavCMedia_H264ReconThread_t *t) {
    return &t->records[t->head.load(std::memory_order_relaxed) % KAV_H264_RECON_RING].r;
}

KavCMedia_H264Coeffs_t *KavCMedia_H264ReconThread_push(KavCMedia_H264ReconThread_t *t) {
    const uint64_t n = t->head.load(std::memory_order_relaxed);
    t->records[n % KAV_H264_RECON_RING].snap = &t->snaps[t->curSnap];
    t->head.exchange(n + 1);
    if (t->consumerWaiting.load()) wake(t);
    return freeSlot(t, n + 1);
}

void KavCMedia_H264ReconThread_drain(KavCMedia_H264ReconThread_t *t) {
    if (t == nullptr) return;
    waitForTail(t, t->head.load(std::memory_order_relaxed));
}
