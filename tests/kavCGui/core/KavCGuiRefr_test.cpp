/*
 * Tests mark areas dirty, run the refresh and compare what a recording flush callback received
 * with what should have been redrawn. The callback assembles a full picture in one shared global,
 * so that log has to be reset and sized before the first refresh of each display. Flat-colour
 * event callbacks do the painting and also answer cover checks, so the same objects exercise
 * drawing and the search for the topmost opaque object. The last tests render seeded random scenes
 * and take the library as its own reference: incremental against full redraw, and rotated against
 * unrotated.
 */
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"
#include "kavCGui/window/KavCGuiVideo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

// Everything the flush callback was handed, and the physical picture it
// builds from it.
struct FlushLog {
    // The area is held by value, so an entry can still be compared after the refresh has moved on
    // to later bands.
    struct Call {
        KavCGuiArea_t area;
        bool last;
    };
    std::vector<Call> calls;
    // Row by row, w * h pixels. It keeps its content between flushes, so after a partial refresh
    // the untouched pixels are still those of earlier ones.
    std::vector<KavCGuiColor_t> picture;
    // Physical size in pixels. While it is zero, recordingFlush drops every pixel instead of
    // writing to an empty picture.
    int32_t w = 0, h = 0;
};
// Shared by all displays that flush through recordingFlush, so only one of them can be observed at
// a time.
FlushLog g_flush;

// The pixels are packed to the width of the area, not of the screen. For an area starting at 10,5
// and 10 pixels wide, the pixel at 12,6 is px[1 * 10 + 2], that is px[12].
void recordingFlush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *px) {
    g_flush.calls.push_back({*area, kav_disp_flush_is_last(drv)});
    const int32_t aw = kav_area_get_width(area);
    for (int32_t y = area->y1; y <= area->y2; ++y)
        for (int32_t x = area->x1; x <= area->x2; ++x)
            if (x >= 0 && y >= 0 && x < g_flush.w && y < g_flush.h)
                g_flush.picture[static_cast<size_t>(y * g_flush.w + x)] =
                    px[static_cast<size_t>((y - area->y1) * aw + (x - area->x1))];
    // Hands the buffer back; until then a refresh with several bands cannot go on to draw the next
    // one.
    kav_disp_flush_ready(drv);
}

// An object that paints its coordinates with one colour and opacity and
// answers the cover check by that opacity.
struct Paint {
    // Callbacks hold a pointer to this struct, so it must outlive the drawing of its object.
    // Changing a field shows only after the object is invalidated.
    KavCGuiColor_t color;
    KavCGuiOpa_t opa;
};

// Registered for all events, so codes other than the two handled here pass through without effect.
void paintCb(KavCGuiEvent_t *e) {
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    auto *p = static_cast<Paint *>(kav_gui_event_get_user_data(e));
    if (kav_gui_event_get_code(e) == KAV_EVENT_COVER_CHECK) {
        auto *info = static_cast<KavCGuiCoverCheckInfo_t *>(kav_gui_event_get_param(e));
        // MASKED from another callback is the stronger answer and is left alone. COVER needs full
        // opacity and the asked area wholly inside the object with square corners, so opacity 254
        // already gives NOT_COVER.
        if (info->res != KAV_COVER_RES_MASKED)
            info->res = p->opa >= 255 && _kav_area_is_in(info->area, &obj->coords, 0) ? KAV_COVER_RES_COVER
                                                                                       : KAV_COVER_RES_NOT_COVER;
    } else if (kav_gui_event_get_code(e) == KAV_EVENT_DRAW_MAIN) {
        KavCGuiDrawSwBlendDsc_t dsc{};
        // The whole object is passed; the draw context's clip area limits what is really written,
        // so a full-screen paint touches only the pixels being refreshed.
        dsc.blend_area = &obj->coords;
        dsc.color = p->color;
        dsc.opa = p->opa;
        dsc.mask_res = KAV_DRAW_MASK_RES_FULL_COVER;
        kav_draw_sw_blend(static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_param(e)), &dsc);
    }
}

// Sets the top byte to opaque so that whole .full values can be compared: 0x204060 becomes
// 0xFF204060.
KavCGuiColor_t rgb(uint32_t v) {
    KavCGuiColor_t c;
    c.full = 0xFF000000u | v;
    return c;
}

class RefrTest : public GuiTest {
protected:
    // The base set-up comes first because it supplies the display and its size. The refresh at the
    // end uses up the initial dirty areas, so a test starts with none pending, an empty call list
    // and a picture already showing the screen's colour.
    void SetUp() override {
        GuiTest::SetUp();
        g_flush = FlushLog{};
        g_flush.w = width_;
        g_flush.h = height_;
        g_flush.picture.assign(static_cast<size_t>(width_ * height_), KavCGuiColor_t{});
        drv_.flush_cb = recordingFlush;
        screenPaint_ = Paint{rgb(0x204060), 255};
        kav_gui_obj_add_event_cb(screen(), paintCb, KAV_EVENT_ALL, &screenPaint_);
        kav_refr_now(disp_);
        g_flush.calls.clear();
    }

    // The position is relative to the parent. With a null p the object neither paints nor answers
    // the cover check, which leaves what lies below it visible.
    KavCGuiObject_t *box(KavCGuiObject_t *parent, int x, int y, int w, int h, Paint *p) {
        KavCGuiObject_t *o = kav_gui_obj_create(parent);
        kav_gui_obj_set_pos(o, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y));
        kav_gui_obj_set_size(o, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        if (p != nullptr) kav_gui_obj_add_event_cb(o, paintCb, KAV_EVENT_ALL, p);
        return o;
    }

    // Goes straight to the display's dirty list without an object. Both corners are inclusive, so
    // 0,0,9,9 is 100 pixels.
    void invalidate(int x1, int y1, int x2, int y2) {
        const KavCGuiArea_t a{static_cast<KavCGuiCoord_t>(x1), static_cast<KavCGuiCoord_t>(y1),
                              static_cast<KavCGuiCoord_t>(x2), static_cast<KavCGuiCoord_t>(y2)};
        _kav_inv_area(disp_, &a);
    }

    Paint screenPaint_{};
};

bool sameArea(const KavCGuiArea_t &a, int x1, int y1, int x2, int y2) {
    return a.x1 == x1 && a.y1 == y1 && a.x2 == x2 && a.y2 == y2;
}

// All rows share one display, so each must leave the dirty list empty for the next.
TEST_F(RefrTest, InvalidationTable) {
    struct Row {
        const char *name;
        std::vector<std::array<int, 4>> areas;  // invalidated in order
        std::vector<std::array<int, 4>> flushed;
    };
    // Two areas are joined only if they share a pixel and the joined rectangle is smaller than
    // their sum. In the merge row 15 x 10 = 150 is less than 100 + 100. The crossing lines share a
    // pixel, but joined they would take 100 x 100 = 10000 pixels instead of 200.
    const std::vector<Row> rows = {
        {"contained area adds nothing", {{10, 10, 50, 50}, {20, 20, 30, 30}}, {{10, 10, 50, 50}}},
        {"clipped to the screen", {{-20, -20, 9, 9}}, {{0, 0, 9, 9}}},
        {"outside the screen", {{900, 10, 950, 20}}, {}},
        {"15 x 10 merge", {{0, 0, 9, 9}, {5, 0, 14, 9}}, {{0, 0, 14, 9}}},
        {"touching without a common pixel stay apart", {{0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 9, 9}, {10, 0, 19, 9}}},
        {"crossing 1 x 100 and 100 x 1 stay apart", {{50, 0, 50, 99}, {0, 50, 99, 50}}, {{50, 0, 50, 99}, {0, 50, 99, 50}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        for (const auto &a : r.areas) invalidate(a[0], a[1], a[2], a[3]);
        g_flush.calls.clear();
        kav_refr_now(disp_);
        // Stops here on a mismatch, since the loop below indexes calls by the expected count.
        ASSERT_EQ(g_flush.calls.size(), r.flushed.size());
        for (size_t i = 0; i < r.flushed.size(); ++i) {
            const auto &f = r.flushed[i];
            EXPECT_TRUE(sameArea(g_flush.calls[i].area, f[0], f[1], f[2], f[3])) << i;
            EXPECT_EQ(g_flush.calls[i].last, i + 1 == r.flushed.size());
        }
        EXPECT_EQ(disp_->inv_p, 0u);
    }
}

TEST_F(RefrTest, TheThirtyThirdAreaBecomesTheWholeScreen) {
    // Each box is 6 pixels wide with a gap of 14, so none merge and each takes its own slot. The
    // last spans x 620 to 625, which must still be on the screen to count.
    for (int i = 0; i < 32; ++i) invalidate(i * 20, 0, i * 20 + 5, 5);
    EXPECT_EQ(disp_->inv_p, 32u);
    // Far enough below the others not to merge, so it needs a slot that is no longer there and the
    // list collapses to one area.
    invalidate(0, 100, 5, 105);
    ASSERT_EQ(disp_->inv_p, 1u);
    EXPECT_TRUE(sameArea(disp_->inv_areas[0], 0, 0, width_ - 1, height_ - 1));
    kav_refr_now(disp_);
    ASSERT_EQ(g_flush.calls.size(), 1u);
}

TEST_F(RefrTest, BandsOfTheBufferWithOnlyTheLastFlushedAsLast) {
    // The size counts pixels, not bytes: room for 100 full rows, so 250 rows are split into 100,
    // 100 and 50.
    draw_buf_.size = static_cast<uint32_t>(width_) * 100;
    invalidate(0, 0, width_ - 1, 249);
    kav_refr_now(disp_);
    ASSERT_EQ(g_flush.calls.size(), 3u);
    EXPECT_TRUE(sameArea(g_flush.calls[0].area, 0, 0, width_ - 1, 99));
    EXPECT_TRUE(sameArea(g_flush.calls[1].area, 0, 100, width_ - 1, 199));
    EXPECT_TRUE(sameArea(g_flush.calls[2].area, 0, 200, width_ - 1, 249));
    EXPECT_FALSE(g_flush.calls[0].last);
    EXPECT_FALSE(g_flush.calls[1].last);
    EXPECT_TRUE(g_flush.calls[2].last);
    // Bands that reach the bottom exactly: the second of two is the last.
    g_flush.calls.clear();
    invalidate(0, 0, width_ - 1, 199);
    kav_refr_now(disp_);
    ASSERT_EQ(g_flush.calls.size(), 2u);
    EXPECT_FALSE(g_flush.calls[0].last);
    EXPECT_TRUE(g_flush.calls[1].last);
}

TEST_F(RefrTest, RounderSizesTheBands) {
    draw_buf_.size = static_cast<uint32_t>(width_) * 100;
    // Rows in whole eights: a band of 100 rows shrinks to 96.
    drv_.rounder_cb = [](KavCGuiDispDrv_t *, KavCGuiArea_t *a) {
        // Rounds the top down and the bottom up to whole eights. Rows 0 to 99 would become 0 to
        // 103, 104 rows in a buffer of 100, so the band has to shrink to 0 to 95. The 200 rows
        // then come out as 96 + 96 + 8.
        a->y1 = static_cast<KavCGuiCoord_t>(a->y1 & ~7);
        a->y2 = static_cast<KavCGuiCoord_t>(a->y2 | 7);
    };
    invalidate(0, 0, width_ - 1, 199);
    kav_refr_now(disp_);
    ASSERT_EQ(g_flush.calls.size(), 3u);
    EXPECT_EQ(kav_area_get_height(&g_flush.calls[0].area), 96);
    EXPECT_EQ(kav_area_get_height(&g_flush.calls[1].area), 96);
    EXPECT_EQ(kav_area_get_height(&g_flush.calls[2].area), 8);
    drv_.rounder_cb = nullptr;
}

TEST_F(RefrTest, AreasNoBandCanHoldAreDroppedWithALogLine) {
    // A rounder that wants more rows than the buffer has: not even one band.
    draw_buf_.size = static_cast<uint32_t>(width_) * 10;
    // The result is 64 rows whatever height is asked for, so shrinking the band never makes it fit
    // the 10 rows of the buffer.
    drv_.rounder_cb = [](KavCGuiDispDrv_t *, KavCGuiArea_t *a) { a->y2 = static_cast<KavCGuiCoord_t>(a->y1 + 63); };
    invalidate(0, 0, width_ - 1, 9);
    // Starts before the refresh, because only output written to standard output from here on is
    // captured.
    kavtest::CaptureFd out(1);
    kav_refr_now(disp_);
    EXPECT_NE(out.text().find("holds no row"), std::string::npos);
    EXPECT_TRUE(g_flush.calls.empty());
    EXPECT_EQ(disp_->inv_p, 0u);
    // Giving up on an area must still finish the refresh: the list is emptied and the in-progress
    // mark is taken back.
    EXPECT_EQ(disp_->rendering_in_progress, 0u);
    drv_.rounder_cb = nullptr;
}

TEST_F(RefrTest, OpaqueFullScreenObjectSkipsTheBackgroundAndTheScreen) {
    Paint top{rgb(0x00FF00), 255};
    KavCGuiObject_t *cover = box(screen(), 0, 0, width_, height_, &top);
    int screenDraws = 0;
    kav_gui_obj_add_event_cb(screen(), [](KavCGuiEvent_t *e) { ++*static_cast<int *>(kav_gui_event_get_user_data(e)); },
                             KAV_EVENT_DRAW_MAIN, &screenDraws);
    // Settles position and size, which the cover search below reads from the objects' coordinates.
    kav_refr_now(disp_);
    EXPECT_EQ(kav_refr_get_top_obj(&screen()->coords, screen()), cover);
    // The buffer may still hold green from the refresh before. Overwriting it means a green pixel
    // afterwards was painted anew.
    std::fill(pixels_.begin(), pixels_.end(), rgb(0x123456));
    screenDraws = 0;
    disp_->bg_color = rgb(0xFF0000);
    kav_gui_obj_invalidate(cover);
    kav_refr_now(disp_);
    EXPECT_EQ(screenDraws, 0);
    EXPECT_EQ(g_flush.picture[0].full, rgb(0x00FF00).full);
    // Half transparent: the screen and the background come back.
    top.opa = 128;
    // The library does not see a change to top, so the object has to be invalidated by hand.
    kav_gui_obj_invalidate(cover);
    kav_refr_now(disp_);
    EXPECT_EQ(screenDraws, 1);
    EXPECT_EQ(kav_refr_get_top_obj(&screen()->coords, screen()), screen());
}

TEST_F(RefrTest, CoverSearchResults) {
    Paint opaque{rgb(0x0000FF), 255};
    KavCGuiObject_t *a = box(screen(), 10, 10, 100, 100, &opaque);
    KavCGuiObject_t *b = box(a, 20, 20, 50, 50, &opaque);
    // In screen coordinates a spans 10 to 109 and b, placed relative to a, spans 30 to 79. This
    // area lies in both, and the search has to return the deeper one.
    const KavCGuiArea_t inB{40, 40, 50, 50};
    const KavCGuiArea_t inAOnly{12, 12, 20, 20};
    const KavCGuiArea_t outside{0, 0, 5, 5};
    // No refresh runs in this test, so the coordinates have to be computed explicitly before the
    // search can use them.
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_refr_get_top_obj(&inB, screen()), b);
    EXPECT_EQ(kav_refr_get_top_obj(&inAOnly, screen()), a);
    EXPECT_EQ(kav_refr_get_top_obj(&outside, screen()), screen());
    kav_gui_obj_add_flag(b, KAV_GUI_OBJ_FLAG_HIDDEN);
    EXPECT_EQ(kav_refr_get_top_obj(&inB, screen()), a);
    kav_gui_obj_clear_flag(b, KAV_GUI_OBJ_FLAG_HIDDEN);
    // A masked answer hides the whole subtree from the search.
    kav_gui_obj_add_event_cb(a, [](KavCGuiEvent_t *e) { kav_gui_event_set_cover_res(e, KAV_COVER_RES_MASKED); },
                             KAV_EVENT_COVER_CHECK, nullptr);
    // Still answering COVER does not help b: its parent is masked, so the search falls back to the
    // screen.
    EXPECT_EQ(kav_refr_get_top_obj(&inB, screen()), screen());
    EXPECT_EQ(kav_refr_get_top_obj(nullptr, screen()), nullptr);
}

TEST_F(RefrTest, WithoutAnActiveScreenTheAreasAreDropped) {
    invalidate(0, 0, 10, 10);
    // Swapped directly in the display, so the screen object lives on and can be put back after the
    // refresh.
    KavCGuiObject_t *scr = disp_->act_scr;
    disp_->act_scr = nullptr;
    kav_refr_now(disp_);
    disp_->act_scr = scr;
    EXPECT_EQ(disp_->inv_p, 0u);
    EXPECT_TRUE(g_flush.calls.empty());
}

TEST_F(RefrTest, InvalidationWhileDrawingIsIgnored) {
    Paint p{rgb(0x808080), 255};
    KavCGuiObject_t *o = box(screen(), 0, 0, 40, 40, &p);
    // Invalidates the object from inside its own drawing. If that were accepted, each refresh
    // would leave a new dirty area, and the timer would never pause.
    kav_gui_obj_add_event_cb(
        o, [](KavCGuiEvent_t *e) { kav_gui_obj_invalidate(kav_gui_event_get_current_target(e)); }, KAV_EVENT_DRAW_MAIN,
        nullptr);
    kav_refr_now(disp_);
    EXPECT_EQ(disp_->inv_p, 0u);
    EXPECT_TRUE(disp_->refr_timer->paused);
}

TEST_F(RefrTest, DrawOrderClipsHiddenAndOverflow) {
    std::vector<std::string> log;
    struct Named {
        const char *name;
        std::vector<std::string> *log;
    };
    // Captures nothing, so it converts to the plain function pointer the library takes; the log is
    // reached through the user data instead.
    auto logCb = [](KavCGuiEvent_t *e) {
        auto *n = static_cast<Named *>(kav_gui_event_get_user_data(e));
        const KavCGuiEventCode_t c = kav_gui_event_get_code(e);
        if (c == KAV_EVENT_DRAW_MAIN || c == KAV_EVENT_DRAW_POST) {
            auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_param(e));
            // The clip area in force for this event, which shows how far the parent and the dirty
            // area cut the object down.
            const KavCGuiArea_t &cl = *ctx->clip_area;
            n->log->push_back(std::string(n->name) + (c == KAV_EVENT_DRAW_MAIN ? " main " : " post ") +
                              std::to_string(cl.x1) + "," + std::to_string(cl.y1) + "," + std::to_string(cl.x2) + "," +
                              std::to_string(cl.y2));
        }
    };
    Named np{"parent", &log}, na{"a", &log}, nb{"b", &log}, nh{"hidden", &log};
    KavCGuiObject_t *parent = box(screen(), 100, 100, 50, 50, nullptr);
    kav_gui_obj_add_event_cb(parent, logCb, KAV_EVENT_ALL, &np);
    KavCGuiObject_t *a = box(parent, 40, 40, 40, 40, nullptr);  // overflows the parent
    kav_gui_obj_add_event_cb(a, logCb, KAV_EVENT_ALL, &na);
    KavCGuiObject_t *h = box(parent, 0, 0, 10, 10, nullptr);
    kav_gui_obj_add_flag(h, KAV_GUI_OBJ_FLAG_HIDDEN);
    kav_gui_obj_add_event_cb(h, logCb, KAV_EVENT_ALL, &nh);
    KavCGuiObject_t *b = box(parent, 5, 5, 10, 10, nullptr);
    kav_gui_obj_add_event_cb(b, logCb, KAV_EVENT_ALL, &nb);
    kav_refr_now(disp_);
    // The first refresh also drew these objects; only the one below is to be compared.
    log.clear();
    invalidate(0, 0, 299, 299);
    kav_refr_now(disp_);
    // The parent spans 100 to 149 and a spans 140 to 179, so a is cut at 149. Children follow in
    // creation order, each finished with its post event before the next, and the parent's post
    // event comes after all of them. The hidden child leaves no entry.
    EXPECT_EQ(log, (std::vector<std::string>{"parent main 100,100,149,149", "a main 140,140,149,149",
                                             "a post 140,140,149,149", "b main 105,105,114,114",
                                             "b post 105,105,114,114", "parent post 100,100,149,149"}));
    // With overflow visible the child is drawn whole.
    kav_gui_obj_add_flag(parent, KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE);
    log.clear();
    invalidate(0, 0, 299, 299);
    kav_refr_now(disp_);
    ASSERT_GE(log.size(), 2u);
    // Entry 0 is the parent's main event. The clip now reaches the child's own edge: 140 + 40 - 1
    // = 179.
    EXPECT_EQ(log[1], "a main 140,140,179,179");
}

TEST_F(RefrTest, MonitorReportsTheRedrawnPixels) {
    // Static because the callback is a plain function pointer and cannot capture a local.
    static uint32_t seenPx;
    seenPx = 0;
    drv_.monitor_cb = [](KavCGuiDispDrv_t *, uint32_t, uint32_t px) { seenPx = px; };
    invalidate(0, 0, 9, 9);
    // Disjoint from the first area, so nothing merges: 10 x 10 + 20 x 10 = 300 pixels.
    invalidate(100, 100, 119, 109);
    kav_refr_now(disp_);
    EXPECT_EQ(seenPx, 300u);
    drv_.monitor_cb = nullptr;
}

TEST_F(RefrTest, SetPxCallbackTakesEveryPixelOfTheRefresh) {
    static int calls;
    calls = 0;
    drv_.set_px_cb = [](KavCGuiDispDrv_t *, uint8_t *, KavCGuiCoord_t, KavCGuiCoord_t, KavCGuiCoord_t, KavCGuiColor_t,
                        KavCGuiOpa_t) { ++calls; };
    // Exactly 100 calls are possible only because the opaque screen makes drawing the background
    // unnecessary; a second layer would add its own calls.
    invalidate(0, 0, 9, 9);
    kav_refr_now(disp_);
    EXPECT_EQ(calls, 100);  // the screen's paint over the 10 x 10 area
    drv_.set_px_cb = nullptr;
    // Outside a refresh nothing is redirected.
    calls = 0;
    invalidate(0, 0, 9, 9);
    kav_refr_now(disp_);
    EXPECT_EQ(calls, 0);
}

TEST_F(RefrTest, WithoutAFlushCallbackTheBufferIsNeverLeftBusy) {
    drv_.flush_cb = nullptr;
    draw_buf_.size = static_cast<uint32_t>(width_) * 10;  // several bands, each waiting for the one before
    invalidate(0, 0, 99, 99);
    kav_refr_now(disp_);
    // The second refresh needs the buffer again, so it also shows that the first one released it
    // although no callback reported the flush as done.
    invalidate(0, 0, 99, 99);
    kav_refr_now(disp_);
    EXPECT_EQ(draw_buf_.flushing.load(), 0);
    EXPECT_EQ(disp_->inv_p, 0u);
    drv_.flush_cb = recordingFlush;
}

TEST_F(RefrTest, TimerRefreshesOnlyAfterInvalidation) {
    // Nothing is dirty after the set-up, so the timer has no work and pauses itself. The 40 ms
    // must cover at least one refresh period, or the later flush would not have happened yet.
    runMs(40);
    EXPECT_TRUE(disp_->refr_timer->paused);
    EXPECT_TRUE(g_flush.calls.empty());
    invalidate(0, 0, 9, 9);
    EXPECT_FALSE(disp_->refr_timer->paused);
    runMs(40);
    EXPECT_EQ(g_flush.calls.size(), 1u);
    EXPECT_TRUE(disp_->refr_timer->paused);
}

// --- Registration mends -------------------------------------------------

struct OwnDisplay {
    // The library is given the addresses of these members, so an OwnDisplay has to stay where it
    // was constructed.
    KavCGuiDispDrv_t drv{};
    KavCGuiDispDrawBuf_t buf{};
    std::vector<KavCGuiColor_t> px, px2;
    KavCGuiDisp_t *disp = nullptr;
    // The width and height are the physical resolution, before any rotation, and bufPx counts
    // pixels. Registration is left to the test, which can set more driver fields first and must
    // store the result in disp.
    OwnDisplay(int w, int h, uint32_t bufPx, bool dbl = false) {
        px.resize(std::max<uint32_t>(bufPx, 1));
        if (dbl) px2.resize(px.size());
        kav_disp_draw_buf_init(&buf, px.data(), dbl ? px2.data() : nullptr, bufPx);
        kav_disp_drv_init(&drv);
        drv.hor_res = static_cast<KavCGuiCoord_t>(w);
        drv.ver_res = static_cast<KavCGuiCoord_t>(h);
        drv.draw_buf = &buf;
        drv.flush_cb = recordingFlush;
    }
    // Runs before the members are destroyed, so the display is gone before its driver and buffers.
    // A refused registration leaves disp null and nothing to remove.
    ~OwnDisplay() {
        if (disp != nullptr) kav_disp_remove(disp);
    }
};

TEST_F(RefrTest, BackgroundImageWithoutABackgroundOperation) {
    KavCGuiImgDsc_t *img = kav_img_buf_alloc(3, 2, KAV_IMG_CF_COLOR);
    ASSERT_NE(img, nullptr);
    // Row by row in an image 3 wide: index 4 is x = 4 % 3 = 1, y = 4 / 3 = 1.
    const uint32_t px[6] = {0x110000, 0x220000, 0x330000, 0x001100, 0x002200, 0x003300};
    for (int i = 0; i < 6; i++)
        kav_img_buf_set_px_color(img, static_cast<KavCGuiCoord_t>(i % 3), static_cast<KavCGuiCoord_t>(i / 3),
                                 kav_color_hex(px[i]));
    // With its opaque paint the screen would cover everything and the background would not be
    // drawn at all.
    kav_gui_obj_remove_event_cb(screen(), paintCb);  // the screen shows the background through
    // Without this operation the refresh has to draw the background image and colour by its other
    // path.
    drv_.draw_ctx->draw_bg = nullptr;
    disp_->bg_img = img;
    disp_->bg_color = rgb(0x405060);
    disp_->bg_opa = 255;
    kav_gui_obj_invalidate(screen());
    kav_refr_now(disp_);
    // Drops the top byte, since the expected values carry only the colour.
    auto at = [&](int x, int y) { return g_flush.picture[static_cast<size_t>(y * width_ + x)].full & 0xFFFFFFu; };
    for (int i = 0; i < 6; i++) EXPECT_EQ(at(i % 3, i / 3), px[i]) << i;
    // Around the image the colour, not the pixels of the frame before.
    EXPECT_EQ(at(3, 0), 0x405060u);
    EXPECT_EQ(at(0, 2), 0x405060u);
    EXPECT_EQ(at(width_ - 1, height_ - 1), 0x405060u);
    // Detached before it is freed, so the display does not keep a pointer to released memory.
    disp_->bg_img = nullptr;
    kav_img_buf_free(img);
}

TEST_F(GuiTest, RegistrationRefusesABufferSmallerThanOneRow) {
    // One pixel short of a row of 100; the second display below has exactly one row and is
    // accepted.
    OwnDisplay x(100, 50, 99);
    kavtest::CaptureFd out(1);
    x.disp = kav_disp_drv_register(&x.drv);
    EXPECT_EQ(x.disp, nullptr);
    EXPECT_NE(out.text().find("at least one row"), std::string::npos);
    // A refused display must not take over as the default.
    EXPECT_EQ(kav_disp_get_default(), disp_);
    OwnDisplay y(100, 50, 100);
    y.disp = kav_disp_drv_register(&y.drv);
    EXPECT_NE(y.disp, nullptr);
}

TEST_F(GuiTest, RotatedFullRefreshIsSwitchedOffAtRegistration) {
    OwnDisplay x(60, 40, 60 * 40);
    x.drv.full_refresh = 1;
    x.drv.sw_rotate = 1;
    x.drv.rotated = 1;
    kavtest::CaptureFd out(1);
    x.disp = kav_disp_drv_register(&x.drv);
    ASSERT_NE(x.disp, nullptr);
    // Registration clears the flag in the caller's own driver and still succeeds, so only the
    // option is lost, not the display.
    EXPECT_EQ(x.drv.full_refresh, 0u);
    EXPECT_NE(out.text().find("full_refresh is not available with software rotation"), std::string::npos);
}

// --- Self-oracle: incremental refreshes equal a full redraw ---------------

struct Scene {
    // objs[i] paints with paints[i]. The callbacks hold pointers into paints, so that vector must
    // not be resized once buildScene has filled it.
    std::vector<KavCGuiObject_t *> objs;
    std::vector<Paint> paints;
};

// Random nested boxes, some half transparent, some hidden, some overflowing.
void buildScene(std::mt19937 &rng, KavCGuiObject_t *scr, Scene *s, int n) {
    // The last paint is the screen's own, opaque.
    s->paints.resize(static_cast<size_t>(n) + 1);
    s->paints.back() = Paint{rgb(0x336699), 255};
    kav_gui_obj_add_event_cb(scr, paintCb, KAV_EVENT_ALL, &s->paints.back());
    // Positions from -20 and sizes from 1 to 120 give boxes that cross the screen edges but never
    // have zero size.
    std::uniform_int_distribution<int> pos(-20, 180), size(1, 120), pick(0, 99);
    for (int i = 0; i < n; ++i) {
        // The first box and about 40 percent of the others go directly on the screen; the rest
        // land in any earlier box, so nesting can grow several levels deep.
        KavCGuiObject_t *parent = s->objs.empty() || pick(rng) < 40 ? scr : s->objs[static_cast<size_t>(pick(rng)) % s->objs.size()];
        // Half the boxes are opaque; the others get 40 to 238, which stays below 255, so they
        // never count as covering.
        s->paints[static_cast<size_t>(i)] = Paint{rgb(static_cast<uint32_t>(rng()) & 0xFFFFFFu),
                                                  static_cast<KavCGuiOpa_t>(pick(rng) < 50 ? 255 : 40 + pick(rng) * 2)};
        KavCGuiObject_t *o = kav_gui_obj_create(parent);
        kav_gui_obj_set_pos(o, static_cast<KavCGuiCoord_t>(pos(rng)), static_cast<KavCGuiCoord_t>(pos(rng)));
        kav_gui_obj_set_size(o, static_cast<KavCGuiCoord_t>(size(rng)), static_cast<KavCGuiCoord_t>(size(rng)));
        kav_gui_obj_add_event_cb(o, paintCb, KAV_EVENT_ALL, &s->paints[static_cast<size_t>(i)]);
        if (pick(rng) < 10) kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_HIDDEN);
        if (pick(rng) < 15) kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE);
        s->objs.push_back(o);
    }
}

// Makes one change and returns it as a number for failure messages: 3017 is kind 3 applied to
// object 17.
int randomChange(std::mt19937 &rng, Scene *s) {
    std::uniform_int_distribution<int> pick(0, 99), pos(-20, 180), size(1, 120);
    KavCGuiObject_t *o = s->objs[static_cast<size_t>(pick(rng)) % s->objs.size()];
    const size_t idx = static_cast<size_t>(std::find(s->objs.begin(), s->objs.end(), o) - s->objs.begin());
    const int kind = pick(rng) % 5;
    switch (kind) {
        case 0: kav_gui_obj_set_pos(o, static_cast<KavCGuiCoord_t>(pos(rng)), static_cast<KavCGuiCoord_t>(pos(rng))); break;
        case 1: kav_gui_obj_set_size(o, static_cast<KavCGuiCoord_t>(size(rng)), static_cast<KavCGuiCoord_t>(size(rng))); break;
        case 2:
            s->paints[idx].color = rgb(static_cast<uint32_t>(rng()) & 0xFFFFFFu);
            s->paints[idx].opa = static_cast<KavCGuiOpa_t>(pick(rng) < 50 ? 255 : 60);
            // Colour and opacity live in the test's Paint, so this change has to be announced by
            // hand; the other kinds go through library calls that do it themselves.
            kav_gui_obj_invalidate(o);
            break;
        case 3:
            if (kav_gui_obj_has_flag(o, KAV_GUI_OBJ_FLAG_HIDDEN)) kav_gui_obj_clear_flag(o, KAV_GUI_OBJ_FLAG_HIDDEN);
            else kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_HIDDEN);
            break;
        // Index 0 is drawn first, so the object moves behind its siblings.
        default: kav_gui_obj_move_to_index(o, 0); break;
    }
    return kind * 1000 + static_cast<int>(idx);
}

bool samePicture(const std::vector<KavCGuiColor_t> &a, const std::vector<KavCGuiColor_t> &b) {
    // The size check comes first because std::equal reads as many elements from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](KavCGuiColor_t x, KavCGuiColor_t y) {
               return x.full == y.full;
           });
}

struct SelfOracleCase {
    const char *name;
    uint32_t bufRows;  // 0: the whole screen
    bool dbl;
    bool fullRefresh = false;
    bool direct = false;
};

class RefrSelfOracle : public GuiTest, public ::testing::WithParamInterface<SelfOracleCase> {};

// After each random change the picture built from partial refreshes must match the one after
// invalidating the whole screen. The full redraw is also the starting point of the next step, so a
// difference belongs to the change just made.
TEST_P(RefrSelfOracle, IncrementalEqualsFullRedraw) {
    const SelfOracleCase &c = GetParam();
    const int w = 200, h = 160;
    OwnDisplay x(w, h, c.bufRows == 0 ? w * h : w * c.bufRows, c.dbl);
    x.drv.full_refresh = c.fullRefresh;
    x.drv.direct_mode = c.direct;
    x.disp = kav_disp_drv_register(&x.drv);
    ASSERT_NE(x.disp, nullptr);
    kav_disp_set_default(x.disp);
    g_flush = FlushLog{};
    g_flush.w = w;
    g_flush.h = h;
    g_flush.picture.assign(static_cast<size_t>(w * h), KavCGuiColor_t{});
    std::mt19937 rng(1234);
    Scene s;
    buildScene(rng, x.disp->act_scr, &s, 40);
    kav_refr_now(x.disp);
    for (int step = 0; step < 60; ++step) {
        const int change = randomChange(rng, &s);
        kav_refr_now(x.disp);
        // A copy, since the full redraw below writes into the same picture.
        const std::vector<KavCGuiColor_t> incremental = g_flush.picture;
        kav_gui_obj_invalidate(x.disp->act_scr);
        kav_refr_now(x.disp);
        // Serves only the failure message. In a picture 200 wide, index 4210 is reported as x 10,
        // y 21.
        size_t firstBad = 0;
        while (firstBad < incremental.size() && incremental[firstBad].full == g_flush.picture[firstBad].full) ++firstBad;
        ASSERT_TRUE(samePicture(incremental, g_flush.picture))
            << c.name << " step " << step << " change " << change << " first difference at x " << firstBad % w << " y " << firstBad / w;
    }
    kav_disp_set_default(disp_);
}

// With 37 rows the 160-row screen takes five bands, four full ones and one of 12, so objects are
// cut at band edges.
INSTANTIATE_TEST_SUITE_P(Buffers, RefrSelfOracle,
                         ::testing::Values(SelfOracleCase{"full", 0, false}, SelfOracleCase{"bands", 37, false},
                                           SelfOracleCase{"double", 0, true}, SelfOracleCase{"double bands", 37, true},
                                           SelfOracleCase{"full refresh", 0, false, true},
                                           SelfOracleCase{"full refresh double", 0, true, true},
                                           SelfOracleCase{"direct", 0, false, false, true}),
                         [](const auto &param) {
                             std::string n = param.param.name;
                             // Test names may hold only letters, digits and underscores, so
                             // "double bands" becomes "double_bands".
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

// Software rotation: the physical picture is the unrotated one turned.
struct RotCase {
    // Number of quarter turns, 0 to 3.
    uint32_t rot;
    int w, h;        // the logical screen
    uint32_t bufRows;
};

class RefrRotation : public GuiTest, public ::testing::WithParamInterface<RotCase> {};

// Renders one seeded scene and returns the physical picture, with its size in pw and ph. If
// registration fails the result is empty and the sizes stay untouched, which the caller's size
// checks catch.
std::vector<KavCGuiColor_t> renderScene(int w, int h, uint32_t rot, uint32_t bufRows, int *pw, int *ph) {
    // The driver takes the physical resolution, so a quarter turn swaps the sides: a logical 200 x
    // 160 is registered as 160 x 200.
    const bool swap = rot == 1 || rot == 3;
    OwnDisplay x(swap ? h : w, swap ? w : h, static_cast<uint32_t>(w) * bufRows);
    x.drv.sw_rotate = 1;
    x.drv.rotated = rot & 3u;
    x.disp = kav_disp_drv_register(&x.drv);
    if (x.disp == nullptr) return {};
    KavCGuiDisp_t *prev = kav_disp_get_default();
    kav_disp_set_default(x.disp);
    g_flush = FlushLog{};
    g_flush.w = x.drv.hor_res;
    g_flush.h = x.drv.ver_res;
    g_flush.picture.assign(static_cast<size_t>(g_flush.w * g_flush.h), KavCGuiColor_t{});
    // The fixed seed gives every call the same boxes and changes, so two pictures differ only by
    // the rotation.
    std::mt19937 rng(99);
    Scene s;
    buildScene(rng, x.disp->act_scr, &s, 30);
    kav_refr_now(x.disp);
    // These refreshes redraw only parts of the screen, so the turning of small areas is checked as
    // well as that of the full picture.
    for (int i = 0; i < 10; ++i) {
        randomChange(rng, &s);
        kav_refr_now(x.disp);
    }
    kav_disp_set_default(prev);
    *pw = g_flush.w;
    *ph = g_flush.h;
    return g_flush.picture;
}

TEST_P(RefrRotation, PictureIsTheUnrotatedOneTurned) {
    const RotCase &c = GetParam();
    int w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    const std::vector<KavCGuiColor_t> plain = renderScene(c.w, c.h, 0, c.bufRows, &w0, &h0);
    const std::vector<KavCGuiColor_t> turned = renderScene(c.w, c.h, c.rot, c.bufRows, &w1, &h1);
    ASSERT_EQ(plain.size(), static_cast<size_t>(c.w * c.h));
    ASSERT_EQ(turned.size(), plain.size());
    size_t bad = 0;
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            // Where the logical pixel must lie on the physical screen. For 200 x 160 the corner
            // 0,0 goes to 0,199 with one turn, to 199,159 with two and to 159,0 with three.
            int px = x, py = y;
            if (c.rot == 1) { px = y; py = c.w - 1 - x; }
            if (c.rot == 2) { px = c.w - 1 - x; py = c.h - 1 - y; }
            if (c.rot == 3) { px = c.h - 1 - y; py = x; }
            // Counted rather than asserted per pixel, so a wrong turn gives one failure instead of
            // thousands.
            if (turned[static_cast<size_t>(py * w1 + px)].full != plain[static_cast<size_t>(y * c.w + x)].full) ++bad;
        }
    }
    EXPECT_EQ(bad, 0u);
}

// Buffers smaller than the screen make the turned areas start away from the origin: 160 rows in
// bands of 23 leave a last one of 22, and 8 rows in bands of 3 leave one of 2.
INSTANTIATE_TEST_SUITE_P(Turns, RefrRotation,
                         ::testing::Values(RotCase{1, 200, 160, 160}, RotCase{2, 200, 160, 160}, RotCase{3, 200, 160, 160},
                                           RotCase{1, 200, 160, 23}, RotCase{3, 120, 200, 7},
                                           // Wider than the stripe scratch: one source row at a time.
                                           RotCase{1, 3000, 8, 8}, RotCase{3, 3000, 8, 3}));

}  // namespace
