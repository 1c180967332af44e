// kavCMedia/h264/KavCMediaH264DeblockThread.cpp
// Filtering behind decoding: rows are handed to the deblocking filter as soon
// as the row below them is decoded, filtered inline on the reporting thread or
// by workers in a wavefront.
#include "kavCMedia/h264/KavCMediaH264DeblockThread.h"

#include "kavCMedia/h264/KavCMediaH264Picture.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

using Picture = KavCMedia_H264Picture_t;
using Params = KavCMedia_H264SliceParams_t;
using Pipeline = KavCMedia_H264DeblockThread_t;

// Reads of the row above before a worker sleeps on it: the row is usually
// only a span or two ahead.
constexpr uint32_t kSpinReads = 1024;
// A row publishes its progress after each span of at most this many macroblocks, so the row below
// can start while this one is still being filtered.
constexpr uint32_t kSpan = 4;

// The counters are plain integers reached through atomic_ref. The acquire load pairs with the
// exchange in filterRow, so a row that sees a count also sees the samples filtered before it was
// stored.
uint32_t loadProgress(const Pipeline *p, uint32_t row) {
    return std::atomic_ref<uint32_t>(p->progress[row]).load(std::memory_order_acquire);
}

// Waits until row - 1 has filtered `need` macroblocks; the progress seen.
uint32_t awaitAbove(Pipeline *p, uint32_t row, uint32_t need) {
    uint32_t got = loadProgress(p, row - 1);
    for (uint32_t i = 0; got < need && i < kSpinReads; ++i) got = loadProgress(p, row - 1);
    if (got >= need) return got;
    // The count goes up before the progress is read again under the lock. filterRow stores its
    // progress first and reads this count second, and broadcasts only when it is above zero, so
    // the reverse order here could miss the last wake-up.
    p->progressWaiters.fetch_add(1);
    {
        kav::CondVarGuard g(p->progressCv);
        while ((got = loadProgress(p, row - 1)) < need) p->progressCv->wait(p->progressCv);
    }
    p->progressWaiters.fetch_sub(1);
    return got;
}

// Filters one row in spans, each trailing the row above. With W = 10 and 4 macroblocks done above,
// b = 0 needs 2, and the span is cut from 4 to 3. Since awaitAbove returns at least b + 2 or W,
// the cut end above - 1 is still past b and the loop advances.
void filterRow(Pipeline *p, Picture *pic, const Params *params, uint32_t row) {
    const uint32_t W = pic->widthMbs;
    for (uint32_t b = 0; b < W;) {
        uint32_t e = std::min(b + kSpan, W);
        if (row > 0) {
            const uint32_t above = awaitAbove(p, row, std::min(b + 2, W));
            // Never past the macroblock below the last one filtered above:
            // that one's left edge still changes the samples above us.
            if (above < W) e = std::min(e, above - 1);
        }
        KavCMedia_H264Deblock_span(p->dsp, pic, params, row, b, e);
        // Stored after the span is filtered and before the waiters are counted; with either order
        // swapped the row below could read unfinished samples or sleep through the change.
        std::atomic_ref<uint32_t>(p->progress[row]).exchange(e, std::memory_order_seq_cst);
        if (p->progressWaiters.load() > 0) {
            kav::CondVarGuard g(p->progressCv);
            p->progressCv->broadcast(p->progressCv);
        }
        b = e;
    }
}

// Worker loop: p->cv is held except while a row is filtered. Rows are claimed from the top down,
// so the row above a claimed one already belongs to a worker or is finished, and awaitAbove never
// waits for a row nobody has taken.
void *run(void *arg) {
    auto *p = static_cast<Pipeline *>(arg);
    p->cv->lock(p->cv);
    for (;;) {
        while (!p->quit && (p->paused || p->claimed >= p->released)) p->cv->wait(p->cv);
        if (p->quit) break;
        const uint32_t row = p->claimed++;
        ++p->busy;
        Picture *pic = p->pic;
        const Params *params = p->params;
        p->cv->unlock(p->cv);
        filterRow(p, pic, params, row);
        p->cv->lock(p->cv);
        --p->busy;
        // Workers and drainers sleep on the same variable, so a broadcast is needed: a single
        // signal might wake a worker instead of the drainer.
        if (p->drainWaiters > 0) p->cv->broadcast(p->cv);
    }
    p->cv->unlock(p->cv);
    return nullptr;
}

// With the lock held: until no worker filters and every released row is taken.
void drainLocked(Pipeline *p) {
    ++p->drainWaiters;
    while (p->busy > 0 || p->claimed < p->released) p->cv->wait(p->cv);
    --p->drainWaiters;
}

void drain(Pipeline *p) {
    if (p->numThreads == 0) return;
    kav::CondVarGuard g(p->cv);
    drainLocked(p);
}

// Also clears up a pipeline that create built only in part. A worker in the middle of a row
// finishes it before it sees quit, and the condition variables go after the joins because the
// workers still use them.
void stopWorkers(Pipeline *p) {
    if (p->cv != nullptr) {
        kav::CondVarGuard g(p->cv);
        p->quit = true;
        p->cv->broadcast(p->cv);
    }
    for (uint32_t i = 0; i < p->numThreads; ++i) p->threads[i]->join(p->threads[i]);
    p->numThreads = 0;
    if (p->cv != nullptr) p->cv->destroy(p->cv);
    if (p->progressCv != nullptr) p->progressCv->destroy(p->progressCv);
    p->cv = p->progressCv = nullptr;
}

bool growRows(uint32_t **arr, uint32_t *cap, uint32_t rows) {
    if (*cap >= rows) return true;
    auto *grown = static_cast<uint32_t *>(kav_mem_realloc(*arr, sizeof(uint32_t) * static_cast<size_t>(rows)));
    if (grown == nullptr) return false;
    *arr = grown;
    *cap = rows;
    return true;
}

}  // namespace

kav_c_status_t KavCMedia_H264DeblockThread_create(const KavCMedia_H264Dsp_t *dsp, uint32_t workers,
                                                  KavCMedia_H264RowsDone_t onRows, void *user,
                                                  KavCMedia_H264DeblockThread_t **out) {
    *out = nullptr;
    auto *p = static_cast<Pipeline *>(kav_mem_alloc(sizeof(Pipeline)));
    if (p == nullptr) return KAV_MEM_ERR;
    std::memset(static_cast<void *>(p), 0, sizeof(*p));
    p->dsp = dsp;
    p->onRows = onRows;
    p->user = user;
    if (workers > 0) {
        p->cv = KavCCondVar_create();
        p->progressCv = KavCCondVar_create();
        if (p->cv == nullptr || p->progressCv == nullptr) {
            stopWorkers(p);
            kav_mem_free(p);
            return KAV_MEM_ERR;
        }
        const uint32_t n = std::min(workers, static_cast<uint32_t>(KAV_H264_DEBLOCK_MAX_WORKERS));
        for (uint32_t i = 0; i < n; ++i) {
            KavCThread_t *t = KavCThread_create(run, p);
            if (t == nullptr) break;
            p->threads[p->numThreads++] = t;
        }
        if (p->numThreads == 0) {
            stopWorkers(p);
            kav_mem_free(p);
            return KAV_ERR;
        }
    }
    *out = p;
    return KAV_OK;
}

void KavCMedia_H264DeblockThread_destroy(KavCMedia_H264DeblockThread_t **pipeline) {
    if (pipeline == nullptr || *pipeline == nullptr) return;
    Pipeline *p = *pipeline;
    stopWorkers(p);
    kav_mem_free(p->decoded);
    kav_mem_free(p->progress);
    kav_mem_free(p);
    *pipeline = nullptr;
}

kav_c_status_t KavCMedia_H264DeblockThread_start(KavCMedia_H264DeblockThread_t *p, Picture *pic, const Params *params) {
    drain(p);
    // A picture decoded again from its first slice is copied out again.
    pic->earlyLines = 0;
    p->rows = KavCMedia_H264Deblock_rowCount(pic);
    p->stopped = false;
    p->complete = p->handed = 0;
    const uint32_t mbRows = pic->heightMbs;
    // Macroblocks that must be reported before a row counts as decoded. An MBAFF frame 120 wide
    // and 68 high has 34 pair rows, giving 120 * 2 = 240, and three times that with separately
    // coded colour planes.
    p->perRow = p->rows == 0 ? 0 : pic->numMbPlanes * pic->widthMbs * (mbRows / p->rows);
    kav_c_status_t st = KAV_OK;
    if (!growRows(&p->decoded, &p->cap, p->rows) ||
        (p->numThreads > 0 && !growRows(&p->progress, &p->progressCap, p->rows))) {
        p->stopped = true;
        st = KAV_MEM_ERR;
    }
    if (!p->stopped) {
        std::memset(p->decoded, 0, sizeof(uint32_t) * static_cast<size_t>(p->rows));
        if (p->numThreads > 0) std::memset(p->progress, 0, sizeof(uint32_t) * static_cast<size_t>(p->rows));
    }
    if (p->numThreads > 0) p->cv->lock(p->cv);
    p->pic = pic;
    p->params = params;
    p->released = p->claimed = p->done = 0;
    if (p->numThreads > 0) p->cv->unlock(p->cv);
    return st;
}

void KavCMedia_H264DeblockThread_macroblockDone(KavCMedia_H264DeblockThread_t *p, uint32_t row) {
    if (p == nullptr || p->pic == nullptr || p->stopped || row >= p->rows) return;
    if (++p->decoded[row] < p->perRow) return;
    while (p->complete < p->rows && p->decoded[p->complete] >= p->perRow) ++p->complete;
    // A row waits for the row below: its intra prediction reads this row unfiltered.
    const uint32_t ready = p->complete == p->rows ? p->rows : (p->complete == 0 ? 0 : p->complete - 1);
    // With 5 rows, 3 complete leading rows make 2 ready, and all 5 make 5. Rows may complete out
    // of order, but nothing is handed on until the leading run grows.
    if (ready <= p->handed) return;
    const uint32_t added = ready - p->handed;
    if (p->numThreads > 0) {
        p->handed = ready;
        kav::CondVarGuard g(p->cv);
        p->released = ready;
        if (added == 1) p->cv->signalOne(p->cv);
        else p->cv->broadcast(p->cv);
        return;
    }
    KavCMedia_H264Deblock_rows(p->dsp, p->pic, p->params, p->handed, ready);
    // Inline, handing over and filtering are one step, so done equals handed; the lines are copied
    // and reported after they are filtered.
    p->handed = p->done = ready;
    KavCMedia_H264Picture_copyBehindFilter(p->pic, ready);
    if (p->onRows != nullptr) p->onRows(p->user, p->pic, ready);
}

bool KavCMedia_H264DeblockThread_redecode(KavCMedia_H264DeblockThread_t *p, uint32_t row) {
    // Both modes refuse alike: with workers, accepting would leave the rows
    // filtered so far depending on how far the workers had got.
    if (p == nullptr || p->pic == nullptr || p->stopped || p->handed == 0 || p->handed < row) return true;
    // With 2 rows handed over, row 2 is refused because row 1 above it is already out, while row 3
    // is accepted.
    return false;
}

void KavCMedia_H264DeblockThread_pauseForParams(KavCMedia_H264DeblockThread_t *p) {
    if (p == nullptr || p->numThreads == 0) return;
    kav::CondVarGuard g(p->cv);
    // Stops new claims first, so busy can only fall; released rows stay queued. The caller may
    // then replace the parameters and must call resumeWithParams to let the workers go on.
    p->paused = true;
    ++p->drainWaiters;
    while (p->busy > 0) p->cv->wait(p->cv);
    --p->drainWaiters;
}

void KavCMedia_H264DeblockThread_resumeWithParams(KavCMedia_H264DeblockThread_t *p, const Params *params) {
    if (p == nullptr) return;
    if (p->numThreads == 0) {
        p->params = params;
        return;
    }
    kav::CondVarGuard g(p->cv);
    p->params = params;
    p->paused = false;
    p->cv->broadcast(p->cv);
}

uint32_t KavCMedia_H264DeblockThread_finish(KavCMedia_H264DeblockThread_t *p) {
    if (p == nullptr) return 0;
    if (p->numThreads == 0) {
        if (p->pic == nullptr) return 0;
        const uint32_t done = p->done;
        p->pic = nullptr;
        return done;
    }
    kav::CondVarGuard g(p->cv);
    drainLocked(p);
    if (p->pic == nullptr) return 0;
    // After the drain claimed equals released, and both are reset so that no worker takes a row of
    // a detached picture.
    const uint32_t done = p->claimed;
    p->pic = nullptr;
    p->released = p->claimed = 0;
    return done;
}

void KavCMedia_H264DeblockThread_finishAll(KavCMedia_H264DeblockThread_t *p) {
    Picture *pic = p->pic;
    if (pic == nullptr) return;
    const Params *params = p->params;
    if (p->numThreads > 0 && !p->stopped) {
        kav::CondVarGuard g(p->cv);
        // Releases the rest whatever the decoded counts say, so the caller must have finished
        // decoding the picture.
        p->released = p->rows;
        p->cv->broadcast(p->cv);
        drainLocked(p);
        p->pic = nullptr;
        p->released = p->claimed = 0;
        return;
    }
    // Inline, or stopped for lack of memory: finish returns the rows already filtered, 0 when
    // stopped at start, and the rest is filtered here.
    const uint32_t done = KavCMedia_H264DeblockThread_finish(p);
    KavCMedia_H264Deblock_rows(p->dsp, pic, params, done, KavCMedia_H264Deblock_rowCount(pic));
}
