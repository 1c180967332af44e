// tests/kavCMedia/h264threads/KavCMediaH264FrameThreads_test.cpp
// The frame workers on their own: worker counts, jobs that end without
// slices, row waits at the picture's edges and their wake-ups, the growth of a worker's slice
// parameters, reaping in decoding order and destruction with open jobs; and
// that the decoder really decodes frame-parallel when asked to.
#include "kavCMedia/h264/KavCMediaH264FrameThreads.h"

#include "kavCMedia/frame/KavCMediaPacket.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "kavCMedia/h264/KavCMediaH264Deblock.h"
#include "kavCMedia/h264/KavCMediaH264Engine.h"

#include "../h264/KavH264TestDecode.h"
#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A frame store of w x h macroblocks, 8-bit 4:2:0, as the picture buffer
// makes them: one sample block, records, progress and two field views.
struct TestFrame {
    KavCMedia_H264Picture_t frame{};
    KavCMedia_H264Picture_t views[2]{};
    std::vector<uint8_t> samples;
    std::vector<KavCMedia_H264MbInfo_t> mbs;
    KavCMedia_H264Progress_t progress{};

    // chroma: 1 for 4:2:0, 2 for 4:2:2.
    TestFrame(uint32_t w, uint32_t h, uint8_t fill, uint8_t chroma = 1)
        : samples((chroma == 1 ? 384u : 512u) * w * h, fill), mbs(static_cast<size_t>(w) * h) {
        KavCMedia_H264Picture_t &f = frame;
        f.widthMbs = w;
        f.heightMbs = h;
        f.chromaFormatIdc = chroma;
        f.chromaShiftX = 1;
        f.chromaShiftY = chroma == 1 ? 1 : 0;
        f.numMbPlanes = 1;
        f.mbPlaneStride = w * h;
        f.structure = KAV_H264_PICT_FRAME;
        f.coding = KAV_H264_CODED_FRAME;
        for (uint32_t p = 0; p < 3; ++p) {
            f.bitDepth[p] = 8;
            f.maxSample[p] = 255;
        }
        const size_t luma = 256u * w * h;
        f.planes[0] = samples.data();
        f.planes[1] = samples.data() + luma;
        f.planes[2] = samples.data() + luma + (chroma == 1 ? luma / 4 : luma / 2);
        f.strides[0] = 16 * w;
        f.strides[1] = f.strides[2] = 8 * w;
        f.mbs = mbs.data();
        f.progress = &progress;
        f.frame = &f;
        for (uint32_t p = 0; p < 2; ++p) {
            KavCMedia_H264Picture_t &v = views[p];
            std::memcpy(static_cast<void *>(&v), static_cast<const void *>(&f), sizeof(v));
            v.frame = &f;
            v.fields[0] = v.fields[1] = nullptr;
            v.structure = p == 0 ? KAV_H264_PICT_TOP : KAV_H264_PICT_BOTTOM;
            v.heightMbs = h / 2;
            for (uint32_t c = 0; c < 3; ++c) {
                v.planes[c] = f.planes[c] + (p == 1 ? f.strides[c] : 0);
                v.strides[c] = 2 * f.strides[c];
            }
            v.mbs = f.mbs + (p == 0 ? 0 : f.mbPlaneStride / 2);
            f.fields[p] = &v;
        }
        KavCMedia_H264Dpb_resetMbRecords(&f);
    }
    TestFrame(const TestFrame &) = delete;
    TestFrame &operator=(const TestFrame &) = delete;
    bool allSamples(uint8_t v) const {
        for (uint8_t s : samples)
            if (s != v) return false;
        return true;
    }
    bool complete() const {
        return progress.lines[0].load() == KAV_H264_ROWS_FRAME_DONE &&
               progress.lines[1].load() == KAV_H264_ROWS_FRAME_DONE;
    }
};

struct Fixture {
    KavCMedia_H264Dsp_t dsp;
    KavCMedia_H264Sps_t sps{};
    KavCMedia_H264FrameThreads_t *ft = nullptr;
    explicit Fixture(uint32_t threads) {
        KavCMedia_H264Dsp_init(&dsp);
        sps.widthMbs = 2;
        sps.frameHeightMbs = 2;
        sps.chromaFormatIdc = 1;
        sps.bitDepthLuma = sps.bitDepthChroma = 8;
        sps.frameMbsOnly = true;
        EXPECT_EQ(KavCMedia_H264FrameThreads_create(threads, &dsp, KavCMedia_H264Mb_decodeSlice, &ft), KAV_OK);
    }
    ~Fixture() { KavCMedia_H264FrameThreads_destroy(&ft); }
    KavCMedia_H264PicJob_t *start(TestFrame &f) {
        KavCMedia_H264PicJob_t *job = nullptr;
        EXPECT_EQ(KavCMedia_H264FrameThreads_startPicture(ft, &f.frame, &sps, &dsp, 0, &job), KAV_OK);
        return job;
    }
};

TEST(H264FrameThreads, WorkerCountsAreCheckedAndCapped) {
    KavCMedia_H264Dsp_t dsp;
    KavCMedia_H264Dsp_init(&dsp);
    struct Case {
        uint32_t threads;
        kav_c_status_t status;
        uint32_t workers;
    };
    for (const Case &c : {Case{0, KAV_ERR, 0}, Case{1, KAV_ERR, 0}, Case{2, KAV_OK, 2}, Case{20, KAV_OK, 16}}) {
        KavCMedia_H264FrameThreads_t *ft = nullptr;
        EXPECT_EQ(KavCMedia_H264FrameThreads_create(c.threads, &dsp, KavCMedia_H264Mb_decodeSlice, &ft), c.status)
            << c.threads;
        EXPECT_EQ(ft != nullptr, c.workers > 0) << c.threads;
        if (ft == nullptr) continue;
        EXPECT_EQ(KavCMedia_H264FrameThreads_threadCount(ft), c.workers);
        EXPECT_EQ(KavCMedia_H264FrameThreads_inFlight(ft), 0u);
        KavCMedia_H264FrameThreads_destroy(&ft);
        EXPECT_EQ(ft, nullptr);
    }
    KavCMedia_H264FrameThreads_destroy(nullptr);
}

// No slice ever arrived: without a source the picture is grey, with one it
// is the source's copy; either way it is complete and the holds go back.
TEST(H264FrameThreads, JobClosedWithoutSlicesIsConcealedAndComplete) {
    Fixture fx(2);
    ASSERT_NE(fx.ft, nullptr);
    TestFrame grey(2, 2, 7), copied(2, 2, 9), src(2, 2, 200);
    KavCMedia_H264Dpb_setComplete(&src.frame);
    KavCMedia_H264PicJob_t *a = fx.start(grey);
    KavCMedia_H264PicJob_t *b = fx.start(copied);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(KavCMedia_H264FrameThreads_inFlight(fx.ft), 2u);
    EXPECT_EQ(grey.frame.holds, 1u);
    {
        kavtest::CaptureFd quiet(2);
        KavCMedia_H264FrameThreads_closePicture(fx.ft, a, nullptr);
        KavCMedia_H264FrameThreads_closePicture(fx.ft, b, &src.frame);
        EXPECT_EQ(src.frame.holds, 1u);
        EXPECT_EQ(KavCMedia_H264FrameThreads_reapAll(fx.ft), KAV_OK);
    }
    EXPECT_EQ(KavCMedia_H264FrameThreads_inFlight(fx.ft), 0u);
    EXPECT_TRUE(grey.allSamples(128));
    EXPECT_TRUE(copied.allSamples(200));
    for (const TestFrame *f : {&grey, &copied, &src}) {
        EXPECT_TRUE(f->complete());
        EXPECT_EQ(f->frame.holds, 0u);
        EXPECT_EQ(f->progress.jobs.load(), 0u);
    }
}

// Rows are clamped to the picture: below 0 asks for the first line, beyond
// the end for the last; field views count their own parity's lines.
TEST(H264FrameThreads, RowWaitsAreClampedToThePicture) {
    Fixture fx(2);
    ASSERT_NE(fx.ft, nullptr);
    TestFrame f(2, 4, 0);  // 64 lines
    KavCMedia_H264Dpb_setLinesDone(&f.frame, 1);
    EXPECT_EQ(f.progress.lines[0].load(), 1u);
    EXPECT_EQ(f.progress.lines[1].load(), 0u);
    KavCMedia_H264FrameThreads_awaitRows(fx.ft, &f.frame, -100);
    KavCMedia_H264FrameThreads_awaitRows(fx.ft, &f.frame, 0);
    KavCMedia_H264FrameThreads_awaitRows(fx.ft, f.frame.fields[0], -1);
    KavCMedia_H264Dpb_setLinesDone(&f.frame, 64);
    EXPECT_EQ(f.progress.lines[0].load(), 32u);
    EXPECT_EQ(f.progress.lines[1].load(), 32u);
    KavCMedia_H264FrameThreads_awaitRows(fx.ft, &f.frame, 1 << 30);
    KavCMedia_H264FrameThreads_awaitRows(fx.ft, f.frame.fields[1], 31);
    KavCMedia_H264FrameThreads_awaitRows(fx.ft, f.frame.fields[1], 1000);
    KavCMedia_H264Dpb_setComplete(f.frame.fields[0]);
    EXPECT_EQ(f.progress.lines[0].load(), static_cast<uint32_t>(KAV_H264_ROWS_FIELD_DONE));
    EXPECT_EQ(f.progress.lines[1].load(), 32u);
    KavCMedia_H264FrameThreads_awaitIdle(fx.ft, &f.frame);
}

// A thread that is not a worker waits for rows on the shared condition
// variable: lines published short of its need leave it waiting, lines that
// reach it (a field's own count for a field view) wake it. Several waiters
// on one picture need different lines.
TEST(H264FrameThreads, RowWaitersOutsideTheWorkersWakeWhenTheirLinesArePublished) {
    Fixture fx(2);
    ASSERT_NE(fx.ft, nullptr);
    TestFrame f(2, 4, 0);  // 64 lines, 32 per field
    struct Waiter {
        const KavCMedia_H264Picture_t *pic;
        int64_t lastRow;
        uint32_t enoughLines;  // frame lines published that satisfy it
    };
    const Waiter waiters[] = {{&f.frame, 15, 16}, {&f.frame, 40, 41}, {f.frame.fields[1], 20, 42}, {&f.frame, 63, 64}};
    std::atomic<uint32_t> returned[4] = {};
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            KavCMedia_H264FrameThreads_awaitRows(fx.ft, waiters[i].pic, waiters[i].lastRow);
            returned[i].store(f.progress.lines[0].load() + f.progress.lines[1].load());
        });
    // Publishing starts once all four are past their spin and waiting.
    while (fx.ft->cvRowWaiters.load() < 4) std::this_thread::yield();
    for (uint32_t lines : {8u, 16u, 41u, 42u, 63u, 64u}) {
        KavCMedia_H264Dpb_setLinesDone(&f.frame, lines);
        KavCMedia_H264FrameThreads_notify(fx.ft);
    }
    for (std::thread &t : threads) t.join();
    // Each returned only once the lines it needed were out.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_GE(returned[i].load(), waiters[i].enoughLines) << i;
}

// A job waiting in the queue goes to whichever worker frees first, not
// only to the oldest job's: with two workers, the third picture is decoded
// while the first is still open, and nobody sleeps through the hand-off.
TEST(H264FrameThreads, QueuedJobGoesToTheFirstWorkerThatFrees) {
    Fixture fx(2);
    ASSERT_NE(fx.ft, nullptr);
    EXPECT_EQ(KavCMedia_H264FrameThreads_jobLimit(fx.ft), 3u);
    for (int round = 0; round < 50; ++round) {
        TestFrame oldest(2, 2, 0), middle(2, 2, 0), queued(2, 2, 0);
        KavCMedia_H264PicJob_t *a = fx.start(oldest);
        KavCMedia_H264PicJob_t *b = fx.start(middle);
        KavCMedia_H264PicJob_t *c = fx.start(queued);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(KavCMedia_H264FrameThreads_inFlight(fx.ft), 3u);
        {
            kavtest::CaptureFd quiet(2);
            KavCMedia_H264FrameThreads_closePicture(fx.ft, c, nullptr);
            KavCMedia_H264FrameThreads_closePicture(fx.ft, b, nullptr);
            KavCMedia_H264FrameThreads_awaitIdle(fx.ft, &queued.frame);
        }
        EXPECT_TRUE(queued.complete());
        EXPECT_FALSE(oldest.complete());
        {
            kavtest::CaptureFd quiet(2);
            KavCMedia_H264FrameThreads_closePicture(fx.ft, a, nullptr);
            EXPECT_EQ(KavCMedia_H264FrameThreads_reapAll(fx.ft), KAV_OK);
        }
        EXPECT_EQ(KavCMedia_H264FrameThreads_inFlight(fx.ft), 0u);
        for (const TestFrame *f : {&oldest, &middle, &queued}) EXPECT_EQ(f->frame.holds, 0u);
    }
}

// What a worker publishes after each filter row is never changed by the
// rows filtered after it. Flat macroblocks a step apart, all intra at the
// highest QP, so that every edge is filtered as far as it reaches; after
// each row the rest of the picture is filtered and compared: no published
// luma line moved, nor a chroma line a reader would take as published (a
// frame reader asks a field for one line more than a field reader), in
// 4:2:0 and 4:2:2, whose chroma lines each stand beside a luma line.
TEST(H264FrameThreads, PublishedLinesAreFinal) {
    KavCMedia_H264Dsp_t dsp;
    KavCMedia_H264Dsp_init(&dsp);
    const KavCMedia_H264SliceParams_t params{};
    for (const uint8_t chroma : {uint8_t{1}, uint8_t{2}})
    for (const int view : {-1, 0, 1}) {
        SCOPED_TRACE(chroma == 1 ? "4:2:0" : "4:2:2");
        SCOPED_TRACE(view < 0 ? "frame" : view == 0 ? "top field" : "bottom field");
        const uint32_t sy = chroma == 1 ? 1 : 0;
        TestFrame f(2, 8, 0, chroma);
        KavCMedia_H264Picture_t *pic = view < 0 ? &f.frame : f.frame.fields[view];
        for (KavCMedia_H264MbInfo_t &m : f.mbs) {
            m.sliceNum.store(0);
            m.isIntra = 1;
            m.qpY = 51;
            m.fieldMb = view < 0 ? 0 : 1;
        }
        const uint32_t lines = 16 * pic->heightMbs;
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t shiftX = c == 0 ? 0 : 1, shiftY = c == 0 ? 0 : sy;
            const uint32_t rows = lines >> shiftY, w = 32 >> shiftX;
            for (uint32_t y = 0; y < rows; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    pic->planes[c][y * pic->strides[c] + x] = static_cast<uint8_t>(
                        60 + 20 * ((y << shiftY) / 16) + 10 * ((x << shiftX) / 16) + ((x + y) & 1));
        }
        const uint32_t count = KavCMedia_H264Deblock_rowCount(pic);
        ASSERT_EQ(count, pic->heightMbs);
        const std::vector<uint8_t> before = f.samples;
        for (uint32_t r = 1; r < count; ++r) {
            f.samples = before;
            KavCMedia_H264Deblock_rows(&dsp, pic, &params, 0, r);
            const std::vector<uint8_t> partial = f.samples;
            KavCMedia_H264Deblock_rows(&dsp, pic, &params, r, count);
            const uint32_t published = KavCMedia_H264FrameThreads_finalLines(pic, r);
            EXPECT_LE(published, 16 * r);
            const auto moved = [&](uint32_t c, uint32_t y) {
                const size_t at = static_cast<size_t>(pic->planes[c] - f.samples.data()) + y * pic->strides[c];
                return std::memcmp(f.samples.data() + at, partial.data() + at, 32 >> (c == 0 ? 0 : 1)) != 0;
            };
            EXPECT_TRUE(moved(0, 16 * r - 1)) << r;  // the filter did reach up
            for (uint32_t y = 0; y < published; ++y) EXPECT_FALSE(moved(0, y)) << "row " << r << " luma " << y;
            for (uint32_t c = 1; c < 3; ++c)
                for (uint32_t y = 0; y < (lines >> sy); ++y) {
                    const uint32_t need = (y << sy) + sy + (view < 0 ? 1u : 0u) + (sy == 0 ? 1u : 0u);
                    if (need <= published) {
                        EXPECT_FALSE(moved(c, y)) << "row " << r << " chroma " << y;
                    }
                }
        }
        EXPECT_EQ(KavCMedia_H264FrameThreads_finalLines(pic, count), lines);
    }
}

// A slice whose first macroblock lies past the picture decodes nothing but
// still takes its entry in the worker's parameter array.
TEST(H264FrameThreads, ParameterArrayGrowsToTheSliceNumber) {
    struct Case {
        int16_t sliceNum;
        uint32_t cap;
    };
    for (const Case &c : {Case{40, 41}, Case{3, 16}}) {
        Fixture fx(2);
        ASSERT_NE(fx.ft, nullptr);
        TestFrame f(2, 2, 0);
        KavCMedia_H264PicJob_t *job = fx.start(f);
        ASSERT_NE(job, nullptr);
        KavCMedia_H264SliceHeader_t sh{};
        sh.sliceType = KAV_H264_SLICE_I;
        sh.firstMbInSlice = 4;
        sh.sliceQp = 26;
        KavCMedia_H264Pps_t pps{};
        uint8_t data[8] = {};
        KavCMedia_H264Bits_t bits;
        KavCMedia_H264Bits_init(&bits, data, 0);
        KavCMedia_H264SliceCtx_t s;
        std::memset(static_cast<void *>(&s), 0, sizeof(s));
        s.sh = &sh;
        s.sps = &fx.sps;
        s.pps = &pps;
        s.pic = &f.frame;
        s.bits = &bits;
        s.dsp = &fx.dsp;
        s.sliceNum = c.sliceNum;
        s.refList = s.refLists[0];
        KavCMedia_H264SliceParams_t params{};
        {
            kavtest::CaptureFd quiet(2);
            EXPECT_EQ(KavCMedia_H264FrameThreads_addSlice(fx.ft, job, &s, &params), KAV_OK);
            KavCMedia_H264FrameThreads_closePicture(fx.ft, job, nullptr);
            (void)KavCMedia_H264FrameThreads_reapAll(fx.ft);
        }
        uint32_t caps[2] = {fx.ft->workers[0].paramsCap, fx.ft->workers[1].paramsCap};
        EXPECT_EQ(std::max(caps[0], caps[1]), c.cap) << c.sliceNum;
        EXPECT_EQ(std::min(caps[0], caps[1]), 0u) << c.sliceNum;
        EXPECT_TRUE(f.complete());
    }
}

// Jobs are reaped in decoding order: a finished younger job waits for the
// oldest, and reaping without waiting frees nothing meanwhile.
TEST(H264FrameThreads, ReapingKeepsDecodingOrder) {
    Fixture fx(2);
    ASSERT_NE(fx.ft, nullptr);
    TestFrame older(2, 2, 0), younger(2, 2, 0);
    KavCMedia_H264PicJob_t *a = fx.start(older);
    KavCMedia_H264PicJob_t *b = fx.start(younger);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    {
        kavtest::CaptureFd quiet(2);
        KavCMedia_H264FrameThreads_closePicture(fx.ft, b, nullptr);
        KavCMedia_H264FrameThreads_awaitIdle(fx.ft, &younger.frame);
    }
    EXPECT_TRUE(younger.complete());
    EXPECT_EQ(KavCMedia_H264FrameThreads_reap(fx.ft, false), KAV_OK);
    EXPECT_EQ(KavCMedia_H264FrameThreads_inFlight(fx.ft), 2u);
    EXPECT_EQ(younger.frame.holds, 1u);
    {
        kavtest::CaptureFd quiet(2);
        KavCMedia_H264FrameThreads_closePicture(fx.ft, a, nullptr);
        EXPECT_EQ(KavCMedia_H264FrameThreads_reap(fx.ft, true), KAV_OK);
    }
    EXPECT_EQ(KavCMedia_H264FrameThreads_inFlight(fx.ft), 0u);
    EXPECT_EQ(older.frame.holds + younger.frame.holds, 0u);
}

// Destroying the module closes the open jobs and lets them finish.
TEST(H264FrameThreads, DestroyFinishesOpenJobs) {
    TestFrame f1(2, 2, 0), f2(2, 2, 0), f3(2, 2, 0);
    {
        Fixture fx(2);
        ASSERT_NE(fx.ft, nullptr);
        for (TestFrame *f : {&f1, &f2, &f3}) ASSERT_NE(fx.start(*f), nullptr);
        kavtest::CaptureFd quiet(2);
        KavCMedia_H264FrameThreads_destroy(&fx.ft);
        EXPECT_EQ(fx.ft, nullptr);
    }
    for (TestFrame *f : {&f1, &f2, &f3}) {
        EXPECT_TRUE(f->complete());
        EXPECT_EQ(f->frame.holds, 0u);
        EXPECT_TRUE(f->allSamples(128));
    }
}

// Asked for frame threading, the decoder keeps min(T, 16) frame workers and
// no slice threads; one thread, or frame threading off, keeps none.
TEST(H264FrameThreads, DecoderUsesFrameWorkersWhenAsked) {
    if (!kavtest::sharedDataAvailable()) GTEST_SKIP() << "shared test data absent";
    std::vector<uint8_t> b;
    ASSERT_TRUE(kavtest::readFile(kavtest::sharedDataPath("h264/x264_lowdelay_desktop.264"), &b));
    b.resize(std::min<size_t>(b.size(), 200000));
    struct Case {
        uint32_t threads;
        bool frames;
        uint32_t workers;
    };
    for (const Case &c : {Case{1, true, 0}, Case{2, true, 2}, Case{4, true, 4}, Case{20, true, 16}, Case{4, false, 0}}) {
        uint32_t total = 0;
        KavCMedia_H264Decoder_t *dec = kavh264test::decoderFedOnePacket(b.data(), b.size(), c.threads, c.frames, &total);
        ASSERT_NE(dec, nullptr);
        const KavCMedia_H264Engine_t *e = dec->engine;
        EXPECT_EQ(e->ft != nullptr, c.workers > 0) << c.threads;
        if (e->ft != nullptr) {
            EXPECT_EQ(KavCMedia_H264FrameThreads_threadCount(e->ft), c.workers);
            EXPECT_EQ(e->st, nullptr);
            EXPECT_EQ(e->recon, nullptr);  // workers reconstruct their own pictures
        }
        {
            kavtest::CaptureFd quiet(2);
            KavCMedia_ImageFrame_t **frames = nullptr;
            uint32_t count = 0;
            (void)KavCMedia_H264Decoder_flush(dec, &frames, &count);
            total += count;
            KavCMedia_H264Decoder_freeFrames(&frames, count);
        }
        EXPECT_GT(total, 0u) << c.threads;
        KavCMedia_H264Decoder_destroy(&dec);
    }
}

}  // namespace
