// kavCMedia/h264/KavCMediaH264DeblockThread.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/h264/KavCMediaH264Deblock.h"

#include <atomic>
#include <cstdint>

// Filtering behind decoding: counts the macroblocks reported per filter row
// and hands every row whose successor row is completely decoded (intra
// prediction of the row below reads the row's unfiltered samples) to
// filtering; the picture's end filters what is left. Without workers the
// reporting thread filters the handed rows itself (inline); with workers
// they filter the handed rows in a wavefront, each row trailing the row
// above by two macroblocks.
typedef void (*KavCMedia_H264RowsDone_t)(void *user, struct KavCMedia_H264Picture *pic, uint32_t rows);

struct KavCCondVar;
struct KavCThread;

enum : uint32_t { KAV_H264_DEBLOCK_MAX_WORKERS = 8 };

typedef struct KavCMedia_H264DeblockThread {
    const KavCMedia_H264Dsp_t *dsp;
    struct KavCThread *threads[KAV_H264_DEBLOCK_MAX_WORKERS];
    uint32_t numThreads;  // workers running; 0 = filtering on the reporting thread
    struct KavCCondVar *cv;  // guards pic, params and the hand-off counters (workers only)
    KavCMedia_H264RowsDone_t onRows;
    void *user;
    struct KavCMedia_H264Picture *pic;  // null between pictures
    const struct KavCMedia_H264SliceParams *params;
    uint32_t released;  // rows the workers may take
    uint32_t claimed;   // rows taken by workers
    uint32_t busy;      // workers filtering a row now
    uint32_t done;      // leading rows filtered (inline)
    uint32_t drainWaiters;
    bool paused;
    bool quit;
    uint32_t *progress;  // per row, macroblocks (pairs) filtered from the left; atomic access
    uint32_t progressCap;
    struct KavCCondVar *progressCv;
    std::atomic<int32_t> progressWaiters;
    uint32_t *decoded;  // per row, macroblocks reported
    uint32_t cap;
    uint32_t rows;
    uint32_t perRow;
    uint32_t complete;  // leading rows completely decoded
    uint32_t handed;    // leading rows handed to filtering
    bool stopped;
} KavCMedia_H264DeblockThread_t;

// KAV_OK; KAV_MEM_ERR without memory; KAV_ERR when workers were asked for
// and none could be started (the caller then filters whole pictures).
kav_c_status_t KavCMedia_H264DeblockThread_create(const KavCMedia_H264Dsp_t *dsp, uint32_t workers,
                                                  KavCMedia_H264RowsDone_t onRows, void *user,
                                                  KavCMedia_H264DeblockThread_t **out);
void KavCMedia_H264DeblockThread_destroy(KavCMedia_H264DeblockThread_t **pipeline);
// KAV_MEM_ERR when the row counters cannot grow: the pipeline then stays
// stopped for the picture and finishAll filters all of it.
kav_c_status_t KavCMedia_H264DeblockThread_start(KavCMedia_H264DeblockThread_t *pipeline, struct KavCMedia_H264Picture *pic,
                                                 const struct KavCMedia_H264SliceParams *params);
void KavCMedia_H264DeblockThread_macroblockDone(KavCMedia_H264DeblockThread_t *pipeline, uint32_t row);
// Whether a macroblock of `row` may be decoded a second time: not once the
// row above is handed to filtering, in either mode, so that the pixels never
// depend on the thread count.
bool KavCMedia_H264DeblockThread_redecode(KavCMedia_H264DeblockThread_t *pipeline, uint32_t row);
void KavCMedia_H264DeblockThread_pauseForParams(KavCMedia_H264DeblockThread_t *pipeline);
void KavCMedia_H264DeblockThread_resumeWithParams(KavCMedia_H264DeblockThread_t *pipeline,
                                                  const struct KavCMedia_H264SliceParams *params);
// Detaches the picture without filtering the rest; the rows already filtered.
uint32_t KavCMedia_H264DeblockThread_finish(KavCMedia_H264DeblockThread_t *pipeline);
// Filters every row that is left, then detaches the picture.
void KavCMedia_H264DeblockThread_finishAll(KavCMedia_H264DeblockThread_t *pipeline);
