// kavCMedia/h264/KavCMediaH264FrameThreads.cpp
#include "kavCMedia/h264/KavCMediaH264FrameThreads.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/platform/KavCEnvironment.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCMedia/h264/KavCMediaH264DeblockThread.h"
#include "kavCMedia/h264/KavCMediaH264Status.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using FT = KavCMedia_H264FrameThreads_t;
using Worker = KavCMedia_H264FrameWorker_t;
using Job = KavCMedia_H264PicJob_t;
using Picture = KavCMedia_H264Picture_t;
using Copy = KavCMedia_H264SliceCopy_t;

using Stats = KavCMedia_H264FrameStats_t;

// The statistics of the calling thread: its worker's, or the decoding
// thread's when it is not a worker.
thread_local Stats *tWorkerStats = nullptr;
// The worker the calling thread runs, if any.
thread_local Worker *tWorker = nullptr;

// Reads of the progress before a row waiter sleeps: a reference usually
// publishes its next row within tens of microseconds, less than a sleep
// and a wake-up cost on a busy machine.
constexpr uint32_t kRowSpins = 2000;

// Hints to an x86 processor that the caller is spinning; elsewhere it does nothing and the loop in
// awaitRows merely tests more often.
void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Both counts must be reached; a need of 0 lets its entry pass at once. The loads acquire, so
// samples written before a count was published with release can be read once it is seen.
bool linesReady(const KavCMedia_H264Progress_t *pr, uint32_t need0, uint32_t need1) {
    return pr->lines[0].load(std::memory_order_acquire) >= need0 && pr->lines[1].load(std::memory_order_acquire) >= need1;
}

// After lines of `pr` were published (null: of any picture): wakes the
// workers sleeping on lines now ready, and the other row waiters. Publisher
// and waiter each step one counter between their write (lines; what is
// waited for) and their read (what is waited for; lines): the later step
// sees the earlier side's write, so either the waiter sees the new lines
// or we see the waiter.
void wakeRowWaiters(FT *ft, const KavCMedia_H264Progress_t *pr) {
    // Must stay between the storing of the lines and the reads of waitOn below, or a worker could
    // sleep through its last wake-up.
    ft->rowSync.fetch_add(1, std::memory_order_acq_rel);
    for (uint32_t i = 0; i < ft->numThreads; ++i) {
        Worker &w = ft->workers[i];
        const KavCMedia_H264Progress_t *on = w.waitOn.load(std::memory_order_relaxed);
        if (on == nullptr || (pr != nullptr && on != pr)) continue;
        // A worker whose lines are not there yet stays asleep; the publication that reaches its
        // need signals it.
        if (!linesReady(on, w.waitLines[0].load(std::memory_order_relaxed), w.waitLines[1].load(std::memory_order_relaxed)))
            continue;
        w.rowsReady->signal(w.rowsReady);
    }
    // Threads without a worker slot sleep on the condition variable. Broadcasting under the lock
    // reaches one that has tested its lines but not yet gone to sleep.
    if (ft->cvRowWaiters.load() > 0) {
        kav::CondVarGuard g(ft->cv);
        ft->cv->broadcast(ft->cv);
    }
}

// Null when no statistics are kept, which makes a WaitTimer skip both clock reads.
Stats *statsOf(FT *ft) {
    if (!ft->keepStats) return nullptr;
    return tWorkerStats != nullptr ? tWorkerStats : &ft->mainStats;
}

// Adds the time from its making to its end to one counter (and one to a
// second), when statistics are kept.
class WaitTimer {
public:
    WaitTimer(Stats *st, std::atomic<uint64_t> Stats::*ns, std::atomic<uint64_t> Stats::*count = nullptr)
        : st_(st), ns_(ns), count_(count) {
        if (st_ != nullptr) t0_ = std::chrono::steady_clock::now();
    }
    ~WaitTimer() {
        if (st_ == nullptr) return;
        const auto d = std::chrono::steady_clock::now() - t0_;
        (st_->*ns_).fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()),
                              std::memory_order_relaxed);
        if (count_ != nullptr) (st_->*count_).fetch_add(1, std::memory_order_relaxed);
    }
    WaitTimer(const WaitTimer &) = delete;
    WaitTimer &operator=(const WaitTimer &) = delete;

private:
    Stats *st_;
    std::atomic<uint64_t> Stats::*ns_;
    std::atomic<uint64_t> Stats::*count_;
    std::chrono::steady_clock::time_point t0_{};
};

// Times are kept in nanoseconds and shown in milliseconds, so 2500000 prints as 2.50. stopAndFree
// calls this after joining the workers, when their counters no longer move.
void printStats(const char *who, const Stats &st) {
    const auto ms = [](const std::atomic<uint64_t> &ns) { return static_cast<double>(ns.load()) / 1e6; };
    std::fprintf(stderr,
                 "h264 frame threads: %-8s rows %9.2f ms /%6llu  idle %9.2f ms /%6llu  feed %9.2f ms  reap %9.2f ms /%6llu\n",
                 who, ms(st.rowWaitNs), static_cast<unsigned long long>(st.rowWaits.load()), ms(st.idleWaitNs),
                 static_cast<unsigned long long>(st.idleWaits.load()), ms(st.feedWaitNs), ms(st.reapWaitNs),
                 static_cast<unsigned long long>(st.reapWaits.load()));
}

// The total that mbsDecoded is compared with. Planes count separately: 120 by 68 macroblocks give
// 8160 with one plane and 24480 with three.
uint32_t pictureMbs(const Picture *pic) { return pic->widthMbs * pic->heightMbs * pic->numMbPlanes; }

// Each frame store once per job, however often the job's slices name it.
void hold(Job *job, Picture *pic) {
    if (pic == nullptr) return;
    // A field is counted on its frame, so both fields of a frame make one entry and one hold.
    Picture *f = pic->frame != nullptr ? pic->frame : pic;
    for (uint32_t i = 0; i < job->numHeld; ++i)
        if (job->held[i] == f) return;
    // More distinct stores than the buffer has slots cannot be named.
    if (job->numHeld >= KAV_H264_JOB_MAX_HELD) return;
    // Each entry stands for one step of holds, which reap takes back by walking the same list.
    // Neither side locks, so starting, feeding, closing and reaping pictures must stay on one
    // thread.
    job->held[job->numHeld++] = f;
    f->holds++;
}

// The deblocker's progress callback. The filtered rows are not yet what others may read, so
// finalLines first takes off the lines that the next row can still change.
void rowsDone(void *user, Picture *pic, uint32_t rows) {
    auto *wk = static_cast<Worker *>(user);
    const uint32_t published = KavCMedia_H264FrameThreads_finalLines(pic, rows);
    KavCMedia_H264Dpb_setLinesDone(pic, published);
    wakeRowWaiters(wk->ft, pic->progress);
}

// Success, out of memory and unsupported pass through unchanged; any other status is logged and
// merged as KAV_ERR.
kav_c_status_t mergeSlice(kav_c_status_t into, kav_c_status_t st, const Copy *c) {
    if (st == KAV_OK || st == KAV_MEM_ERR || st == KAV_UNSUPPORTED) return KavCMedia_H264_worseStatus(into, st);
    KavCLogErr(1, "KavCMedia_H264: slice %u of picture %u could not be fully decoded\n",
            static_cast<uint32_t>(c->ctx.sliceNum), c->frameNum);
    return KavCMedia_H264_worseStatus(into, KAV_ERR);
}

// Decodes one slice copy of the job's picture on the worker.
void runSlice(Worker *wk, Job *job, Copy *c, kav_c_status_t *status) {
    const uint32_t sn = static_cast<uint16_t>(c->ctx.sliceNum);
    if (sn >= wk->paramsCap) {
        // Doubling is raised to fit the slice number: capacity 16 and slice 40 give 32, then 41.
        // An empty table starts at 16 entries.
        uint32_t ncap = wk->paramsCap == 0 ? 16 : wk->paramsCap * 2;
        ncap = std::max(ncap, sn + 1);
        // The deblocker reads this table while it filters and realloc may move it, so it is paused
        // until it has the new address.
        KavCMedia_H264DeblockThread_pauseForParams(wk->deblocker);
        auto *grown = static_cast<KavCMedia_H264SliceParams_t *>(
            kav_mem_realloc(wk->params, sizeof(KavCMedia_H264SliceParams_t) * static_cast<size_t>(ncap)));
        if (grown != nullptr) {
            wk->params = grown;
            wk->paramsCap = ncap;
        }
        // Needed after a failed realloc too: wk->params then still points at the old table, which
        // realloc left intact.
        KavCMedia_H264DeblockThread_resumeWithParams(wk->deblocker, wk->params);
        if (grown == nullptr) {
            *status = KAV_MEM_ERR;
            return;
        }
    }
    // Stored before any macroblock of the slice is decoded, so the deblocker running behind finds
    // the parameters in place.
    wk->params[sn] = c->params;
    Picture *pic = job->pic;
    // One thread finishes a picture the moment it is whole and drops the
    // slices that follow; the job does the same so the pictures agree.
    if (pic->mbsDecoded >= pictureMbs(pic)) {
        KavCLogErr(1, "KavCMedia_H264: slice of picture %u arrived after the picture was finished -- dropped\n",
                c->frameNum);
        return;
    }
    // addSlice left the copy without a deblocker; it now gets this worker's. The slices of a job
    // run one after another on one worker, so no deblocking lock is set and no macroblocks are
    // claimed.
    c->ctx.deblock = wk->deblocker;
    c->ctx.deblockLock = nullptr;
    c->ctx.ft = wk->ft;
    c->ctx.claimMbs = false;
    c->ctx.conflict = false;
    const kav_c_status_t st = wk->ft->decodeSlice(&c->ctx);
    *status = mergeSlice(*status, st, c);
}

// The picture's end on the worker: what the deblocker left, concealment as
// the decoding thread would do it, then the picture is published whole.
void finishJob(Worker *wk, Job *job, kav_c_status_t status) {
    Picture *pic = job->pic;
    // The deblocker stops first and reports how many rows it did; the rest are filtered here. If
    // 60 of 68 rows are done, rows 60 to 67 remain.
    const uint32_t rows = KavCMedia_H264DeblockThread_finish(wk->deblocker);
    KavCMedia_H264Deblock_rows(job->dsp, pic, wk->params, rows, KavCMedia_H264Deblock_rowCount(pic));
    Picture *src = nullptr;
    {
        kav::CondVarGuard g(wk->ft->cv);
        // closePicture stores this under the same lock together with closed, and workerRun comes
        // here only after it has seen closed.
        src = job->concealSrc;
    }
    if (pic->mbsDecoded < pictureMbs(pic)) {
        // The source may still be decoding on another worker, and concealment may need any part of
        // it, so the wait is for the whole picture.
        if (src != nullptr) KavCMedia_H264FrameThreads_awaitIdle(wk->ft, src);
        (void)KavCMedia_H264Dpb_conceal(pic, src, job->frameNum);
    }
    // Releases readers of the lines held back by the filter margin or never decoded. Before
    // concealment this would let them read unfinished samples.
    KavCMedia_H264Dpb_setComplete(pic);
    wakeRowWaiters(wk->ft, pic->progress);
    kav::CondVarGuard g(wk->ft->cv);
    job->status = status;
    // After the lock is dropped, reap may free the job, so nothing may touch it beyond this block.
    // The jobs count falls under the lock too, so awaitIdle cannot test it and then sleep past the
    // broadcast.
    job->done = true;
    pic->progress->jobs.fetch_sub(1, std::memory_order_acq_rel);
    wk->ft->cv->broadcast(wk->ft->cv);
}

// One worker decodes a whole picture. The outer loop takes jobs in the order they were started,
// the inner one takes slices while more may still be added. The lock covers the lists and flags
// and is dropped for decoding and filtering.
void *workerRun(void *arg) {
    auto *wk = static_cast<Worker *>(arg);
    FT *ft = wk->ft;
    KavCCondVar_t *cv = ft->cv;
    tWorker = wk;
    if (ft->keepStats) tWorkerStats = &wk->stats;
    cv->lock(cv);
    for (;;) {
        if (ft->queue == nullptr && !ft->quit) {
            WaitTimer t(statsOf(ft), &Stats::feedWaitNs);
            while (ft->queue == nullptr && !ft->quit) cv->wait(cv);
        }
        Job *job = ft->queue;
        // Reached only with quit set and the queue empty, so jobs queued before the quit are still
        // decoded.
        if (job == nullptr) break;
        ft->queue = job->nextQueued;
        if (ft->queue == nullptr) ft->queueTail = nullptr;
        cv->unlock(cv);
        // Out of memory only stops filtering behind decoding: the end filters it all.
        if (wk->deblocker != nullptr) (void)KavCMedia_H264DeblockThread_start(wk->deblocker, job->pic, wk->params);
        kav_c_status_t status = KAV_OK;
        cv->lock(cv);
        for (;;) {
            if (job->slices == nullptr && !job->closed) {
                WaitTimer t(statsOf(ft), &Stats::feedWaitNs);
                while (job->slices == nullptr && !job->closed) cv->wait(cv);
            }
            Copy *c = job->slices;
            // closed takes effect only when the list is empty, so slices added before closePicture
            // are not lost.
            if (c == nullptr) break;
            job->slices = c->next;
            if (job->slices == nullptr) job->slicesTail = nullptr;
            cv->unlock(cv);
            runSlice(wk, job, c, &status);
            KavCMedia_H264SliceCopy_free(c);
            cv->lock(cv);
        }
        cv->unlock(cv);
        finishJob(wk, job, status);
        cv->lock(cv);
    }
    cv->unlock(cv);
    return nullptr;
}

void freeJob(Job *job) {
    Copy *c = job->slices;
    while (c != nullptr) {
        Copy *next = c->next;
        KavCMedia_H264SliceCopy_free(c);
        c = next;
    }
    kav_mem_free(job);
}

// Stops and joins the workers, then frees the record.
void stopAndFree(FT *ft) {
    if (ft->cv != nullptr) {
        kav::CondVarGuard g(ft->cv);
        ft->quit = true;
        ft->cv->broadcast(ft->cv);
    }
    // numThreads counts only fully made workers, so this also cleans up after a create that failed
    // halfway. Deblocker, event and table go after the join because the worker uses them until it
    // ends.
    for (uint32_t i = 0; i < ft->numThreads; ++i) {
        Worker &wk = ft->workers[i];
        wk.thread->join(wk.thread);
        KavCMedia_H264DeblockThread_destroy(&wk.deblocker);
        wk.rowsReady->destroy(wk.rowsReady);
        kav_mem_free(wk.params);
    }
    if (ft->keepStats) {
        printStats("decoder", ft->mainStats);
        char who[24];
        for (uint32_t i = 0; i < ft->numThreads; ++i) {
            std::snprintf(who, sizeof(who), "worker %u", i);
            printStats(who, ft->workers[i].stats);
        }
    }
    if (ft->cv != nullptr) ft->cv->destroy(ft->cv);
    kav_mem_free(ft);
}

}  // namespace

// Turns filtered rows into lines that no later filtering changes. For a 4:2:0 frame of 1088 lines
// in 68 rows, without adaptive coding, 3 rows make 48 lines, less 6 gives 42. With the last row
// done nothing below can alter the picture, so all lines count.
uint32_t KavCMedia_H264FrameThreads_finalLines(const KavCMedia_H264Picture_t *pic, uint32_t rows) {
    const uint32_t count = KavCMedia_H264Deblock_rowCount(pic);
    const uint32_t lines = 16 * pic->heightMbs;
    if (rows >= count) return lines;
    // The next row's top edge still stores three lines above it in every
    // plane (the chroma kernels too, p2..q2). A 4:2:0 chroma line c is
    // waited for as luma line 2c + 1, and a frame reading a field pair asks
    // each field for one line more than the frame line it reads: six lines.
    // A field macroblock pair of an adaptive frame reaches six chroma lines
    // (twelve luma lines) up.
    uint64_t margin = pic->chromaFormatIdc == 1 ? 6 : 3;
    // Replaces the margin above instead of adding to it: with rows of 32 lines, the first finished
    // row publishes 16.
    if (pic->structure == KAV_H264_PICT_FRAME && pic->coding == KAV_H264_CODED_MBAFF) margin = 16;
    const uint32_t perRow = count == 0 ? 0 : lines / count;
    const uint64_t done = static_cast<uint64_t>(rows) * perRow;
    // Compared before subtracting, since the unsigned difference would otherwise wrap to a huge
    // line count and release every waiter.
    return done > margin ? static_cast<uint32_t>(done - margin) : 0;
}

// Starts up to KAV_H264_MAX_FRAME_THREADS workers. The first failure ends the loop and the pool
// runs with those it has; with fewer than two, they are stopped and the call fails.
kav_c_status_t KavCMedia_H264FrameThreads_create(uint32_t threads, const KavCMedia_H264Dsp_t *dsp,
                                                 KavCMedia_H264DecodeSliceFn decodeSlice,
                                                 KavCMedia_H264FrameThreads_t **out) {
    *out = nullptr;
    auto *ft = static_cast<FT *>(kav_mem_alloc(sizeof(FT)));
    if (ft == nullptr) return KAV_MEM_ERR;
    std::memset(static_cast<void *>(ft), 0, sizeof(*ft));
    ft->decodeSlice = decodeSlice;
    ft->cv = KavCCondVar_create();
    if (ft->cv == nullptr) {
        kav_mem_free(ft);
        return KAV_MEM_ERR;
    }
#if defined(KAV_TEST_HOOKS)
    // Measuring builds only: where each thread waited, printed at the end.
    ft->keepStats = KavCEnvironment_has("KAV_H264_FRAME_STATS");
#endif
    const uint32_t n = std::min(threads, static_cast<uint32_t>(KAV_H264_MAX_FRAME_THREADS));
    for (uint32_t i = 0; i < n; ++i) {
        Worker &wk = ft->workers[i];
        wk.ft = ft;
        wk.rowsReady = KavCEvent_create();
        if (wk.rowsReady == nullptr) break;
        // Not fatal: workerRun does not start a null deblocker, and the picture is filtered at its
        // end.
        if (KavCMedia_H264DeblockThread_create(dsp, 0, rowsDone, &wk, &wk.deblocker) != KAV_OK) wk.deblocker = nullptr;
        wk.thread = KavCThread_create(workerRun, &wk);
        if (wk.thread == nullptr) {
            KavCMedia_H264DeblockThread_destroy(&wk.deblocker);
            wk.rowsReady->destroy(wk.rowsReady);
            wk.rowsReady = nullptr;
            break;
        }
        ft->numThreads++;
    }
    if (ft->numThreads < 2) {
        stopAndFree(ft);
        return KAV_ERR;
    }
    *out = ft;
    return KAV_OK;
}

void KavCMedia_H264FrameThreads_destroy(KavCMedia_H264FrameThreads_t **pft) {
    if (pft == nullptr || *pft == nullptr) return;
    FT *ft = *pft;
    // An open picture would keep its worker waiting for slices and reapAll waiting for that
    // worker, so each job is closed before the reaping.
    for (Job *j = ft->inFlight; j != nullptr; j = j->nextInFlight) {
        kav::CondVarGuard g(ft->cv);
        if (!j->closed) {
            j->closed = true;
            ft->cv->broadcast(ft->cv);
        }
    }
    (void)KavCMedia_H264FrameThreads_reapAll(ft);
    stopAndFree(ft);
    *pft = nullptr;
}

uint32_t KavCMedia_H264FrameThreads_threadCount(const KavCMedia_H264FrameThreads_t *ft) { return ft->numThreads; }

uint32_t KavCMedia_H264FrameThreads_inFlight(const KavCMedia_H264FrameThreads_t *ft) { return ft->numInFlight; }

// One picture more than there are workers: with 4 workers, a fifth can wait in the queue for the
// first one free.
uint32_t KavCMedia_H264FrameThreads_jobLimit(const KavCMedia_H264FrameThreads_t *ft) { return ft->numThreads + 1; }


// The job goes on two lists: inFlight keeps it in decoding order until reap frees it, queue only
// until a worker takes it. The workers never touch inFlight or numInFlight, so these need no lock.
kav_c_status_t KavCMedia_H264FrameThreads_startPicture(KavCMedia_H264FrameThreads_t *ft, KavCMedia_H264Picture_t *pic,
                                                       const KavCMedia_H264Sps_t *sps, const KavCMedia_H264Dsp_t *dsp,
                                                       uint32_t frameNum, KavCMedia_H264PicJob_t **out) {
    *out = nullptr;
    auto *job = static_cast<Job *>(kav_mem_alloc(sizeof(Job)));
    if (job == nullptr) return KAV_MEM_ERR;
    std::memset(static_cast<void *>(job), 0, sizeof(*job));
    job->pic = pic;
    // All slices of the job use this copy, so the caller may replace its own parameter set while
    // the picture is still decoding.
    std::memcpy(static_cast<void *>(&job->sps), sps, sizeof(job->sps));
    job->dsp = dsp;
    job->frameNum = frameNum;
    hold(job, pic);
    // Raised before the job is queued. Otherwise a worker could finish and lower the count first,
    // or awaitIdle could take the unfinished picture for idle.
    pic->progress->jobs.fetch_add(1, std::memory_order_acq_rel);
    if (ft->inFlightTail != nullptr) ft->inFlightTail->nextInFlight = job;
    else ft->inFlight = job;
    ft->inFlightTail = job;
    ft->numInFlight++;
    kav::CondVarGuard g(ft->cv);
    if (ft->queueTail != nullptr) ft->queueTail->nextQueued = job;
    else ft->queue = job;
    ft->queueTail = job;
    ft->cv->broadcast(ft->cv);
    *out = job;
    return KAV_OK;
}

kav_c_status_t KavCMedia_H264FrameThreads_addSlice(KavCMedia_H264FrameThreads_t *ft, KavCMedia_H264PicJob_t *job,
                                                   const KavCMedia_H264SliceCtx_t *s,
                                                   const KavCMedia_H264SliceParams_t *params) {
    // The worker may decode after this call has returned, so it gets a copy. Once linked, the copy
    // is the worker's to free.
    Copy *c = KavCMedia_H264SliceCopy_create(s, params, &job->sps, s->sh->frameNum);
    if (c == nullptr) return KAV_MEM_ERR;
    c->ctx.deblock = nullptr;
    c->next = nullptr;
    // References are held before the worker can see the slice and stay held until the whole job is
    // reaped, not just until the slice is decoded. Missing entries are skipped by hold.
    for (uint32_t l = 0; l < 2; ++l) {
        const uint32_t n = std::min<uint32_t>(s->sh->numRefIdxActive[l], 32);
        for (uint32_t i = 0; i < n; ++i) hold(job, s->refLists[0][l][i]);
    }
    kav::CondVarGuard g(ft->cv);
    if (job->slicesTail != nullptr) job->slicesTail->next = c;
    else job->slices = c;
    job->slicesTail = c;
    ft->cv->broadcast(ft->cv);
    return KAV_OK;
}

void KavCMedia_H264FrameThreads_closePicture(KavCMedia_H264FrameThreads_t *ft, KavCMedia_H264PicJob_t *job,
                                             KavCMedia_H264Picture_t *concealSrc) {
    // The source may be a picture that no slice named, so it needs its own hold; null is allowed.
    // No slice may be added after this call, as the worker may already have left its slice loop.
    hold(job, concealSrc);
    kav::CondVarGuard g(ft->cv);
    job->concealSrc = concealSrc;
    job->closed = true;
    ft->cv->broadcast(ft->cv);
}

// Frees finished pictures from the oldest on and returns their worst status. It stops at the first
// unfinished one: with A and C done and B still decoding, only A goes. waitOldest waits for the
// oldest alone.
kav_c_status_t KavCMedia_H264FrameThreads_reap(KavCMedia_H264FrameThreads_t *ft, bool waitOldest) {
    kav_c_status_t st = KAV_OK;
    if (ft == nullptr || ft->inFlight == nullptr) return st;
    {
        kav::CondVarGuard g(ft->cv);
        if (!ft->inFlight->done) {
            if (!waitOldest) return st;
            WaitTimer t(statsOf(ft), &Stats::reapWaitNs, &Stats::reapWaits);
            while (!ft->inFlight->done) ft->cv->wait(ft->cv);
        }
    }
    for (;;) {
        Job *job = ft->inFlight;
        if (job == nullptr) break;
        kav_c_status_t js = KAV_OK;
        {
            kav::CondVarGuard g(ft->cv);
            if (!job->done) break;
            js = job->status;
        }
        st = KavCMedia_H264_worseStatus(st, js);
        // done was seen under the lock, so the worker has let go of the job and it can be taken
        // apart unlocked.
        for (uint32_t i = 0; i < job->numHeld; ++i) job->held[i]->holds--;
        ft->inFlight = job->nextInFlight;
        if (ft->inFlight == nullptr) ft->inFlightTail = nullptr;
        ft->numInFlight--;
        freeJob(job);
    }
    return st;
}

// Each pass waits for the oldest job and frees at least that one. Every picture must be closed
// beforehand, or the wait never ends.
kav_c_status_t KavCMedia_H264FrameThreads_reapAll(KavCMedia_H264FrameThreads_t *ft) {
    kav_c_status_t st = KAV_OK;
    while (ft != nullptr && ft->inFlight != nullptr) st = KavCMedia_H264_worseStatus(st, KavCMedia_H264FrameThreads_reap(ft, true));
    return st;
}

// Returns once lastRow and the lines above it can be read. Rows outside the picture are clamped to
// its edge, so a reference reaching below the last line waits for that line. It tests, then spins,
// then sleeps.
void KavCMedia_H264FrameThreads_awaitRows(KavCMedia_H264FrameThreads_t *ft, const KavCMedia_H264Picture_t *pic,
                                          int64_t lastRow) {
    const int64_t maxRow = static_cast<int64_t>(16) * pic->heightMbs - 1;
    const int64_t row = std::clamp<int64_t>(lastRow, 0, std::max<int64_t>(maxRow, 0));
    uint32_t need[2] = {0, 0};
    if (pic->structure == KAV_H264_PICT_FRAME) {
        // Even frame lines count for entry 0, odd ones for entry 1. Row 5 needs 3 and 3, row 4
        // needs 3 and 2, row 0 needs 1 and 0.
        need[0] = static_cast<uint32_t>(row / 2 + 1);
        need[1] = static_cast<uint32_t>((row + 1) / 2);
    } else {
        need[pic->structure == KAV_H264_PICT_TOP ? 0 : 1] = static_cast<uint32_t>(row + 1);
    }
    const KavCMedia_H264Progress_t *pr = pic->progress;
    const auto ready = [&] { return linesReady(pr, need[0], need[1]); };
    if (ready()) return;
    WaitTimer t(statsOf(ft), &Stats::rowWaitNs, &Stats::rowWaits);
    for (uint32_t i = 0; i < kRowSpins; ++i) {
        cpuRelax();
        if (ready()) return;
    }
    // wakeRowWaiters scans only the workers of its own pool, so a worker of another pool must
    // sleep on the condition variable like any other thread.
    Worker *me = tWorker != nullptr && tWorker->ft == ft ? tWorker : nullptr;
    if (me == nullptr) {
        ft->cvRowWaiters.fetch_add(1);
        {
            kav::CondVarGuard g(ft->cv);
            while (!ready()) ft->cv->wait(ft->cv);
        }
        ft->cvRowWaiters.fetch_sub(1);
        return;
    }
    // The waiter's half of the pairing in wakeRowWaiters: write what is waited for, step rowSync,
    // then test the lines again before sleeping. The step orders these relaxed stores.
    me->waitLines[0].store(need[0], std::memory_order_relaxed);
    me->waitLines[1].store(need[1], std::memory_order_relaxed);
    me->waitOn.store(pr, std::memory_order_relaxed);
    ft->rowSync.fetch_add(1, std::memory_order_acq_rel);
    // A signal left from an earlier wait only costs one more test.
    while (!ready()) (void)me->rowsReady->waitTimeout(me->rowsReady, KAV_WAIT_INFINITE);
    me->waitOn.store(nullptr, std::memory_order_relaxed);
}

// Waits until no job on this store is unfinished, where awaitRows waits for some lines. finishJob
// lowers the count and broadcasts under the same lock, so the last change is not missed.
void KavCMedia_H264FrameThreads_awaitIdle(KavCMedia_H264FrameThreads_t *ft, const KavCMedia_H264Picture_t *store) {
    const KavCMedia_H264Progress_t *pr = store->progress;
    if (pr->jobs.load(std::memory_order_acquire) == 0) return;
    WaitTimer t(statsOf(ft), &Stats::idleWaitNs, &Stats::idleWaits);
    kav::CondVarGuard g(ft->cv);
    while (pr->jobs.load(std::memory_order_acquire) != 0) ft->cv->wait(ft->cv);
}

// Wakes both kinds of sleeper: null makes wakeRowWaiters test workers waiting on any picture, and
// the broadcast makes everyone on the condition variable test again, even when no row waiter is
// counted there.
void KavCMedia_H264FrameThreads_notify(KavCMedia_H264FrameThreads_t *ft) {
    wakeRowWaiters(ft, nullptr);
    kav::CondVarGuard g(ft->cv);
    ft->cv->broadcast(ft->cv);
}
