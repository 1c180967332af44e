/*
 * Exercises display registration and removal, the resolution, rotation, offset and scale queries,
 * zoom fitting, the flush handshake with the headless picture, and the generic pixel writers.
 * Apart from the first test, the cases run on a fixture that has already registered an 800 x 480
 * display through drv_ and draw_buf_. They often change those driver fields directly and then
 * query with nullptr, which resolves to that default display. Tests that need a second display own
 * its driver, buffer and pixels in a local struct, and the display has to be removed before that
 * storage goes.
 */
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

// A second headless display of its own size.
struct ExtraDisplay {
    // drv.draw_buf points at buf and buf at the pixels in px, so these members must outlive the
    // registration. A copy of the struct would still point at the buf of the original.
    KavCGuiDispDrv_t drv{};
    KavCGuiDispDrawBuf_t buf{};
    std::vector<KavCGuiColor_t> px;
    // Stays null until a test stores the result of its registration here. A test that removes the
    // display itself must set it back to null, or the destructor removes it a second time.
    KavCGuiDisp_t *disp = nullptr;
    // bufPx counts pixels, not bytes, and may be smaller than w * h. The null second buffer makes
    // this single buffered. Registration is left to the test, which can still change drv first.
    ExtraDisplay(int w, int h, uint32_t bufPx) {
        px.resize(bufPx);
        kav_disp_draw_buf_init(&buf, px.data(), nullptr, bufPx);
        kav_disp_drv_init(&drv);
        drv.hor_res = static_cast<KavCGuiCoord_t>(w);
        drv.ver_res = static_cast<KavCGuiCoord_t>(h);
        drv.draw_buf = &buf;
    }
    // The body runs before the members are destroyed, so the display is unregistered while its
    // driver and pixels still exist.
    ~ExtraDisplay() {
        if (disp != nullptr) kav_disp_remove(disp);
    }
};

// A plain TEST without the fixture, so nullptr finds no default display and each getter must give
// its fallback: zero sizes, 130 dpi, scale 256 (one to one) and the largest 32-bit value as the
// inactive time.
TEST(KavCGuiDispNone, QueriesWithoutAnyDisplay) {
    EXPECT_EQ(kav_disp_get_default(), nullptr);
    EXPECT_EQ(kav_disp_get_hor_res(nullptr), 0);
    EXPECT_EQ(kav_disp_get_ver_res(nullptr), 0);
    EXPECT_EQ(kav_disp_get_physical_hor_res(nullptr), 0);
    EXPECT_EQ(kav_disp_get_offset_x(nullptr), 0);
    EXPECT_EQ(kav_disp_get_dpi(nullptr), 130u);
    EXPECT_EQ(kav_disp_get_scale(nullptr), 256u);
    EXPECT_EQ(kav_disp_get_rotation(nullptr), 0u);
    EXPECT_FALSE(kav_disp_get_antialiasing(nullptr));
    EXPECT_EQ(kav_disp_px(nullptr, 10), 10);
    EXPECT_EQ(kav_disp_get_scr_act(nullptr), nullptr);
    EXPECT_EQ(kav_disp_get_theme(nullptr), nullptr);
    EXPECT_EQ(kav_disp_get_inactive_time(nullptr), 0xFFFFFFFFu);
}

TEST_F(GuiTest, RegistrationMakesScreensLayersTimerAndSoftwareContext) {
    EXPECT_EQ(kav_disp_get_default(), disp_);
    EXPECT_EQ(disp_->screen_cnt, 3u);
    EXPECT_EQ(disp_->screens[0], disp_->act_scr);
    EXPECT_EQ(disp_->screens[1], disp_->top_layer);
    EXPECT_EQ(disp_->screens[2], disp_->sys_layer);
    // The top layer is made like a screen but then set apart from the active one: it takes no
    // clicks and shows no scrollbars.
    EXPECT_FALSE(kav_gui_obj_has_flag(disp_->top_layer, KAV_GUI_OBJ_FLAG_CLICKABLE));
    EXPECT_TRUE(kav_gui_obj_has_flag(disp_->act_scr, KAV_GUI_OBJ_FLAG_CLICKABLE));
    EXPECT_EQ(disp_->top_layer->spec_attr->scrollbar_mode, KAV_SCROLLBAR_MODE_OFF);
    EXPECT_EQ(disp_->bg_color.full, 0xFFFFFFFFu);
    EXPECT_EQ(disp_->bg_opa, 255);
    ASSERT_NE(disp_->refr_timer, nullptr);
    EXPECT_EQ(disp_->refr_timer->period, 30u);
    EXPECT_EQ(disp_->refr_timer->user_data, disp_);
    ASSERT_NE(drv_.draw_ctx, nullptr);
    // The size match is what backs the cast in the next check, which reads the context as the
    // software type.
    EXPECT_EQ(drv_.draw_ctx_size, sizeof(KavCGuiDrawSwCtx_t));
    EXPECT_EQ(reinterpret_cast<KavCGuiDrawSwCtx_t *>(drv_.draw_ctx)->blend, kav_draw_sw_blend_basic);
    EXPECT_EQ(drv_.draw_ctx->draw_img, nullptr);
    EXPECT_EQ(kav_disp_get_draw_buf(nullptr), &draw_buf_);
    EXPECT_EQ(drv_.color_chroma_key.full, 0xFF00FF00u);
}

TEST_F(GuiTest, SecondRegistrationKeepsTheDefaultAndDownsizesFullRefresh) {
    // The buffer holds 2500 pixels, half of the 100 x 50 = 5000 a full refresh needs, so
    // registration has to clear the flag set below.
    ExtraDisplay x(100, 50, 100 * 25);
    x.drv.full_refresh = 1;
    // Capturing descriptor 1 must start before the registration, since the messages checked below
    // are printed during that call.
    kavtest::CaptureFd out(1);
    x.disp = kav_disp_drv_register(&x.drv);
    ASSERT_NE(x.disp, nullptr);
    const std::string text = out.text();
    EXPECT_NE(text.find("kav_disp_drv_register -> full_refresh: 1 and buffer size 2500 and w = 100 and h 50\n"),
              std::string::npos);
    EXPECT_NE(text.find("full_refresh requires at least screen sized draw buffer(s)\n"), std::string::npos);
    EXPECT_EQ(x.drv.full_refresh, 0u);
    EXPECT_EQ(kav_disp_get_default(), disp_);
    EXPECT_EQ(kav_disp_get_next(nullptr), x.disp);  // newest first
    EXPECT_EQ(kav_disp_get_next(x.disp), disp_);
    // Its screens are its own.
    EXPECT_EQ(kav_gui_obj_get_disp(x.disp->act_scr), x.disp);
    // Area coordinates are inclusive, so a width of 100 ends at 99.
    EXPECT_EQ(x.disp->act_scr->coords.x2, 99);
    // Removed by hand so that the list can be checked afterwards; clearing the pointer keeps the
    // destructor from removing it again.
    kav_disp_remove(x.disp);
    x.disp = nullptr;
    EXPECT_EQ(kav_disp_get_next(nullptr), disp_);
}

// Repeats the registration with a different allocation failing in each run. The same driver serves
// all runs, so each run must leave it without a draw context, ready to be registered again.
TEST_F(GuiTest, RegistrationUnwindsOnEveryFailure) {
    ExtraDisplay x(64, 32, 64 * 32);
    const int64_t runs = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiDisp_t *d = kav_disp_drv_register(&x.drv);
        // Disarmed before anything else, so that neither the removal nor an allocation made by the
        // checks can be the one that fails. The result tells whether the failure was reached.
        const bool failed = fail.disarm();
        if (d != nullptr) {
            // Made whole, or only a theme style of a new screen was missing,
            // which a screen takes like any object (it stays unstyled).
            kav_disp_remove(d);
            EXPECT_EQ(x.drv.draw_ctx, nullptr);  // the context it made went with it
            return;
        }
        // A null display is acceptable only when an allocation really failed.
        EXPECT_TRUE(failed);
        EXPECT_EQ(kav_disp_get_default(), disp_);
        EXPECT_EQ(kav_disp_get_next(nullptr), disp_);  // nothing left in the list
        EXPECT_EQ(kav_disp_get_next(disp_), nullptr);
        EXPECT_EQ(x.drv.draw_ctx, nullptr);
        // Only the display's own timers remain: its refresh and the animation timer.
        int timers = 0;
        for (KavCGuiTimer_t *t = kav_timer_get_next(nullptr); t != nullptr; t = kav_timer_get_next(t)) ++timers;
        EXPECT_EQ(timers, 2);
    });
    // A lower bound on the count, so the test cannot pass with the lambda hardly having run.
    EXPECT_GE(runs, 6);
}

TEST_F(GuiTest, ResolutionRotationDpiScale) {
    // Only the physical width is set. The physical height is expected to fall back to the vertical
    // resolution, which is why the table below holds 480 for it.
    drv_.physical_hor_res = 1000;
    drv_.offset_x = 30;
    drv_.offset_y = 7;
    struct Case {
        uint32_t rot;
        int hr, vr, phr, pvr, ox, oy;
    };
    // Odd rotations swap width with height and x with y. Rotations 2 and 3 measure the offsets
    // from the far edge of the physical size: rotation 2 gives 1000 - 30 = 970 and 480 - 7 = 473,
    // and rotation 3 gives the same two numbers swapped.
    const Case cases[] = {
        {0, 800, 480, 1000, 480, 30, 7},
        {1, 480, 800, 480, 1000, 7, 30},
        {2, 800, 480, 1000, 480, 1000 - 30, 480 - 7},
        {3, 480, 800, 480, 1000, 480 - 7, 1000 - 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rot);
        kav_disp_set_rotation(disp_, c.rot);
        EXPECT_EQ(kav_disp_get_rotation(nullptr), c.rot);
        EXPECT_EQ(kav_disp_get_hor_res(nullptr), c.hr);
        EXPECT_EQ(kav_disp_get_ver_res(nullptr), c.vr);
        EXPECT_EQ(kav_disp_get_physical_hor_res(nullptr), c.phr);
        EXPECT_EQ(kav_disp_get_physical_ver_res(nullptr), c.pvr);
        EXPECT_EQ(kav_disp_get_offset_x(nullptr), c.ox);
        EXPECT_EQ(kav_disp_get_offset_y(nullptr), c.oy);
        EXPECT_EQ(screen()->coords.x2, c.hr - 1);  // screens follow the resolution
    }
    kav_disp_set_rotation(disp_, 0);
    EXPECT_EQ(kav_disp_get_dpi(disp_), 130u);
    EXPECT_EQ(kav_disp_get_scale(disp_), 256u);
    // The scale is held within 128 to 1920, and the dpi follows it as 130 * scale / 256: 100
    // becomes 128 and gives 65, 4000 becomes 1920 and gives 975.
    kav_disp_set_scale(disp_, 100);
    EXPECT_EQ(kav_disp_get_scale(disp_), 128u);
    EXPECT_EQ(kav_disp_get_dpi(disp_), 65u);
    kav_disp_set_scale(disp_, 4000);
    EXPECT_EQ(kav_disp_get_scale(disp_), 1920u);
    EXPECT_EQ(kav_disp_get_dpi(disp_), 975u);
    // 384 / 256 is 1.5, so 3 becomes 4.5 and rounds to 5. Negative lengths round away from zero as
    // well, which keeps -3 and 3 symmetric.
    kav_disp_set_scale(disp_, 384);
    EXPECT_EQ(kav_disp_px(disp_, 3), 5);
    EXPECT_EQ(kav_disp_px(disp_, -3), -5);
    EXPECT_EQ(kav_disp_px(disp_, 0), 0);
}

// Global because the callback that counts here is a lambda without captures.
int g_updates = 0;
TEST_F(GuiTest, UpdateResizesScreensDropsAreasAndMarksLayouts) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    // Settles the layout first, so that the mark checked at the end comes from the driver update
    // and not from the creation of the object.
    kav_gui_obj_update_layout(o);
    // Static so that the captureless handler can reach it. The area is copied by value, so the
    // check does not depend on the event's pointer after the handler returns.
    static KavCGuiArea_t oldArea;
    kav_gui_obj_add_event_cb(screen(), [](KavCGuiEvent_t *e) { oldArea = *kav_gui_event_get_old_size(e); },
                             KAV_EVENT_SIZE_CHANGED, nullptr);
    drv_.hor_res = 640;
    drv_.drv_update_cb = [](KavCGuiDispDrv_t *) { ++g_updates; };
    g_updates = 0;
    kav_disp_drv_update(disp_, &drv_);
    EXPECT_EQ(g_updates, 1);
    EXPECT_EQ(oldArea.x2, 799);
    EXPECT_EQ(screen()->coords.x2, 639);
    EXPECT_EQ(disp_->inv_p, 1u);  // dropped, then the active screen invalidated
    EXPECT_EQ(disp_->inv_areas[0].x2, 639);
    EXPECT_TRUE(o->layout_inv);
}

TEST_F(GuiTest, FitZoomAndOpenSize) {
    // The fields are base width, base height, rounding step, smallest and largest zoom. A zero
    // step means no rounding and a zero limit means no limit.
    const KavCGuiFitZoomDsc_t dsc{1000, 500, 32, 0, 0};
    // Without a descriptor, or with a scale of 0 that would be a divisor, the zoom is 256, one to
    // one.
    EXPECT_EQ(kav_disp_fit_zoom(nullptr, 256, 10, 10), 256u);
    EXPECT_EQ(kav_disp_fit_zoom(&dsc, 0, 10, 10), 256u);
    // min(2000 * 65536 / (256 * 1000), 800 * 65536 / (256 * 500)) = min(512, 409) = 409 -> 384
    EXPECT_EQ(kav_disp_fit_zoom(&dsc, 256, 2000, 800), 384u);
    // With no step the 409 from above is not rounded, only cut to the largest zoom of 350. In the
    // 100 x 100 case min(25, 51) = 25 is raised to 300.
    const KavCGuiFitZoomDsc_t capped{1000, 500, 0, 300, 350};
    EXPECT_EQ(kav_disp_fit_zoom(&capped, 256, 2000, 800), 350u);
    EXPECT_EQ(kav_disp_fit_zoom(&capped, 256, 100, 100), 300u);  // below the smallest
    const KavCGuiFitZoomDsc_t huge{1, 1, 0, 0, 0};
    EXPECT_EQ(kav_disp_fit_zoom(&huge, 1, 0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);  // 64-bit, clamped

    uint32_t w = 0, h = 0;
    const KavCGuiSize_t empty{0, 0};
    kav_disp_fit_open_size(&empty, 256, 1600, 900, 80, &w, &h);  // no division by the empty height
    EXPECT_EQ(w, 1600u);
    EXPECT_EQ(h, 900u);
    const KavCGuiSize_t content{1920, 1080};
    kav_disp_fit_open_size(&content, 256, 1600, 900, 100, &w, &h);
    // g = 1080, cap = max(900, 1080) = 1080; 900 < 1080 and 1080 <= 900 fails: H = 1080.
    // w1 = 1920 * 1080 / 1080 = 1920, l = 1920, m = 1920: W = 1920.
    EXPECT_EQ(h, 1080u);
    EXPECT_EQ(w, 1920u);
    // The height pointer may be null when only the width is wanted.
    kav_disp_fit_open_size(&content, 128, 1600, 900, 50, &w, nullptr);
    // g = 540, cap = max(450, 540) = 540; 540 <= 900 but 900 < 540 fails: H = 540.
    // w1 = 1920 * 540 / 1080 = 960, l = 960, m = max(960, 800, 960) = 960: 960 <= 1600 < 960 fails: W = 960.
    EXPECT_EQ(w, 960u);
    // 4000000000 at scale 1920 / 256 = 7.5 is about 30000000000, far beyond 32 bits.
    const KavCGuiSize_t big{4000000000u, 3};
    kav_disp_fit_open_size(&big, 1920, 10, 10, 100, &w, &h);
    EXPECT_EQ(w, 0xFFFFFFFFu);  // products in 64 bits, the answer clamped
}

TEST_F(GuiTest, FlushHandshakeAndHeadlessPicture) {
    EXPECT_FALSE(kav_disp_flush_is_last(&drv_));
    // Set by hand to stand for a last flush in progress; the flush call below must clear both
    // flags.
    draw_buf_.flushing = 1;
    draw_buf_.flushing_last = 1;
    EXPECT_TRUE(kav_disp_flush_is_last(&drv_));
    // The headless flush copies the area into its picture and finishes the flush.
    std::vector<KavCGuiColor_t> px(3 * 2);
    // Numbered 1 to 6 row by row, so a picture value names the source pixel it came from.
    for (size_t i = 0; i < px.size(); ++i) px[i].full = 0xFF000000u | static_cast<uint32_t>(i + 1);
    const KavCGuiArea_t a{798, 10, 800, 11};  // one column off the picture's right edge
    kav_video_flush(&drv_, &a, px.data());
    EXPECT_EQ(draw_buf_.flushing.load(), 0);
    EXPECT_EQ(draw_buf_.flushing_last.load(), 0);
    int32_t w = 0, h = 0;
    const KavCGuiColor_t *pic = kav_video_headless_pixels(&w, &h);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(pic[10 * 800 + 798].full, 0xFF000001u);
    EXPECT_EQ(pic[10 * 800 + 799].full, 0xFF000002u);
    // The second row starts at source pixel 4, not 3: the source stride stays the full area width
    // of 3 even though only two columns are copied.
    EXPECT_EQ(pic[11 * 800 + 798].full, 0xFF000004u);
    // The mover: an area filled from (dx, dy) before it.
    const KavCGuiArea_t dst{799, 12, 799, 13};
    EXPECT_TRUE(kav_video_headless_move(&dst, 0, 2));
    EXPECT_EQ(pic[12 * 800 + 799].full, 0xFF000002u);
    EXPECT_EQ(pic[13 * 800 + 799].full, 0xFF000005u);
    const KavCGuiArea_t off{-50, -50, -10, -10};
    EXPECT_FALSE(kav_video_headless_move(&off, 0, 0));
}

TEST_F(GuiTest, GenericPixelWriters) {
    KavCGuiDispDrv_t d;
    kav_disp_drv_init(&d);
    // These formats have no generic writer, so the callback must be null after the call.
    for (KavCGuiImgCf_t cf : {KAV_IMG_CF_COLOR, KAV_IMG_CF_RAW, KAV_IMG_CF_INDEX_8, KAV_IMG_CF_UNKNOWN}) {
        kav_disp_drv_use_generic_set_px_cb(&d, cf);
        EXPECT_EQ(d.set_px_cb, nullptr);
    }
    // Alpha 8: brightness (3R + 4G + B) / 8, blended below 253.
    kav_disp_drv_use_generic_set_px_cb(&d, KAV_IMG_CF_ALPHA_8);
    ASSERT_NE(d.set_px_cb, nullptr);
    uint8_t a8[4 * 3] = {};
    KavCGuiColor_t c;
    c.full = 0xFF204080u;  // r 0x20, g 0x40, b 0x80
    d.set_px_cb(&d, a8, 4, 1, 2, c, 255);
    // The value is (96 + 256 + 128) / 8 = 60, stored at y * width + x.
    EXPECT_EQ(a8[2 * 4 + 1], (3 * 0x20 + 4 * 0x40 + 0x80) / 8);
    d.set_px_cb(&d, a8, 4, 2, 2, c, 2);  // too faint: nothing
    EXPECT_EQ(a8[2 * 4 + 2], 0);
    a8[0] = 200;
    d.set_px_cb(&d, a8, 4, 0, 0, c, 128);
    // The old value is weighted with 255 - 128 = 127: (200 * 127 + 128 * 60) / 256 = 129.
    EXPECT_EQ(a8[0], (200 * 127 + 128 * ((3 * 0x20 + 4 * 0x40 + 0x80) / 8)) / 256);
    // True colour with alpha.
    kav_disp_drv_use_generic_set_px_cb(&d, KAV_IMG_CF_COLOR_ALPHA);
    KavCGuiColor_t px[2] = {};
    d.set_px_cb(&d, reinterpret_cast<uint8_t *>(px), 2, 0, 0, c, 100);  // over transparent: as it is
    // 0x64 is the opacity of 100, which replaces the colour's own alpha of 0xFF.
    EXPECT_EQ(px[0].full, 0x64204080u);
    px[1].full = 0xFF000000u;
    d.set_px_cb(&d, reinterpret_cast<uint8_t *>(px), 2, 1, 0, c, 128);  // over opaque: a mix, alpha 255
    EXPECT_EQ(px[1].ch.red, (0x20 * 128) / 255);
    EXPECT_EQ(px[1].ch.alpha, 255);
    px[0].full = 0x80FFFFFFu;
    d.set_px_cb(&d, reinterpret_cast<uint8_t *>(px), 2, 0, 0, c, 128);
    // Two half transparent layers add up: 255 - 127 * 127 / 256 = 255 - 63 = 192, where each 127
    // is the transparency left by an alpha of 128.
    EXPECT_EQ(px[0].ch.alpha, 255 - (127 * 127) / 256);
}

}  // namespace
