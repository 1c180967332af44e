// kavCMedia/h264/KavCMediaH264SlotBlocks.cpp
#include "kavCMedia/h264/KavCMediaH264SlotBlocks.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/util/KavCBitUtils.h"
#include "kavCMedia/h264/KavCMediaH264Pages.h"

#include <cstring>
#include <new>

namespace {

// A helper thread writes memory ahead of its first real use, in three stages: a range the caller
// lends, one frame of a pool, and a block allocated here. The first two stages each end with an
// atomic flag and a signal on a shared event, so another thread can wait for just the stage it
// needs. The last has no flag, and its result may be read only after a join. Start builds the
// record and launches the thread, and destroy joins before it frees anything.
constexpr size_t kPage = 4096;

#if defined(KAV_TEST_HOOKS)
std::atomic<uint32_t> gDelayMs{0};
#endif

// Waits on the helper's progress until the flag is set. A signal left from
// the other flag only costs one more test.
void awaitFlag(KavCMedia_H264SlotWarmer_t *w, const std::atomic<bool> &flag) {
    while (!flag.load(std::memory_order_acquire)) (void)w->progress->waitTimeout(w->progress, KAV_WAIT_INFINITE);
}

void *warmRun(void *arg) {
    auto *w = static_cast<KavCMedia_H264SlotWarmer_t *>(arg);
    // Whatever the range held is lost: zeroes are written, so it must not carry data yet.
    if (w->touch != nullptr) std::memset(w->touch, 0, w->touchBytes);
    // The release store pairs with the acquire load in awaitFlag, so a waiter that sees the flag
    // also sees the zeroes. It precedes the signal, or a woken waiter could test too early and
    // sleep again.
    w->touchDone.store(true, std::memory_order_release);
    w->progress->signal(w->progress);
    if (w->pool != nullptr) {
        KavCMedia_ImageFrame_t *frame = nullptr;
        if (KavCMedia_FramePool_acquire(w->pool, &frame) == KAV_OK && frame != nullptr) {
#if defined(KAV_TEST_HOOKS)
            if (const uint32_t ms = gDelayMs.load(std::memory_order_relaxed); ms > 0) kav_sleepms(ms);
#endif
            const uint32_t planes = KavCMedia_ImageFrame_getPlaneCount(frame);
            for (uint32_t c = 0; c < planes; ++c) {
                uint8_t *d = KavCMedia_ImageFrame_getPlaneData(frame, c);
                const size_t n = static_cast<size_t>(KavCMedia_ImageFrame_getPlaneStride(frame, c)) *
                                 KavCMedia_ImageFrame_getPlaneHeight(frame, c);
                if (d != nullptr) std::memset(d, 0, n);
            }
            // The buffer goes back to the pool, written: the first output takes it.
            KavCMedia_ImageFrame_release(&frame);
        }
    }
    // Set on every path, also without a pool or after a failed acquire, so that awaitFrame cannot
    // wait forever.
    w->frameDone.store(true, std::memory_order_release);
    w->progress->signal(w->progress);
    if (w->bytes > 0) {
        // On failure raw stays null and nothing else reports it, so the owner has to test raw
        // after the join.
        w->raw = KavCMedia_H264SlotBlocks_alloc(w->bytes, &w->base);
        if (w->raw != nullptr) std::memset(w->base, 0, w->bytes);
    }
    return nullptr;
}

}  // namespace

uint8_t *KavCMedia_H264SlotBlocks_alloc(size_t bytes, uint8_t **base) {
    const size_t huge = KavCMedia_H264Pages_hugeSize();
    const bool hugePages = huge != 0 && bytes >= huge;
    const size_t align = hugePages ? huge : kPage;
    // Keeps bytes + align from wrapping to a small allocation. The extra align bytes leave room to
    // move the start up: with 10000 bytes and 4096 alignment, a start moved by 4080 ends at 14080
    // of 14096.
    if (bytes > SIZE_MAX - align) return nullptr;
    auto *raw = static_cast<uint8_t *>(kav_mem_alloc(bytes + align));
    if (raw == nullptr) return nullptr;
    *base = reinterpret_cast<uint8_t *>(bitutils_align_up(reinterpret_cast<uintptr_t>(raw), align));
    // Only whole huge pages are named: with 2 MiB pages, a 5 MiB block passes 4 MiB.
    if (hugePages) KavCMedia_H264Pages_preferHuge(*base, bytes & ~(align - 1));
    return raw;
}

#if defined(KAV_TEST_HOOKS)
void _kav_h264_slot_warmer_delay_for_test(uint32_t ms) { gDelayMs.store(ms, std::memory_order_relaxed); }
#endif

kav_c_status_t KavCMedia_H264SlotWarmer_start(uint8_t *touch, size_t touchBytes, KavCMedia_FramePool_t *pool,
                                              size_t bytes, uint32_t slot, KavCMedia_H264SlotWarmer_t **out) {
    *out = nullptr;
    auto *w = static_cast<KavCMedia_H264SlotWarmer_t *>(kav_mem_alloc(sizeof(KavCMedia_H264SlotWarmer_t)));
    if (w == nullptr) return KAV_MEM_ERR;
    // Leaves raw and firstRaw null, so destroy has no stray pointers to free. The atomics are
    // constructed afterwards, over the zeroed bytes.
    std::memset(static_cast<void *>(w), 0, sizeof(*w));
    new (&w->touchDone) std::atomic<bool>(false);
    new (&w->frameDone) std::atomic<bool>(false);
    w->touch = touch;
    w->touchBytes = touch != nullptr ? touchBytes : 0;
    w->pool = pool;
    w->bytes = bytes;
    w->slot = slot;
    w->progress = KavCEvent_create();
    if (w->progress == nullptr) {
        kav_mem_free(w);
        return KAV_MEM_ERR;
    }
    // The thread may run at once, so each field it reads and the event it signals are set before
    // this.
    w->thread = KavCThread_create(warmRun, w);
    if (w->thread == nullptr) {
        w->progress->destroy(w->progress);
        kav_mem_free(w);
        return KAV_ERR;
    }
    *out = w;
    return KAV_OK;
}

void KavCMedia_H264SlotWarmer_awaitTouch(KavCMedia_H264SlotWarmer_t *w) {
    if (w != nullptr) awaitFlag(w, w->touchDone);
}

void KavCMedia_H264SlotWarmer_awaitFrame(KavCMedia_H264SlotWarmer_t *w) {
    if (w != nullptr) awaitFlag(w, w->frameDone);
}

void KavCMedia_H264SlotWarmer_join(KavCMedia_H264SlotWarmer_t *w) {
    if (w == nullptr || w->thread == nullptr) return;
    w->thread->join(w->thread);
    w->thread = nullptr;
}

void KavCMedia_H264SlotWarmer_destroy(KavCMedia_H264SlotWarmer_t **warmer) {
    if (warmer == nullptr || *warmer == nullptr) return;
    KavCMedia_H264SlotWarmer_t *w = *warmer;
    // Until it ends, the helper still uses the record and the event. An owner that took a block
    // must have cleared its raw pointer by now, or the block is freed under it.
    KavCMedia_H264SlotWarmer_join(w);
    w->progress->destroy(w->progress);
    kav_mem_free(w->firstRaw);
    kav_mem_free(w->raw);
    kav_mem_free(w);
    *warmer = nullptr;
}
