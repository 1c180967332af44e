/*
 * Runs GUI tests on a real window with a clock that moves only when a test moves it. SetUp
 * installs the assert hook and the clock before starting the toolkit, then opens the window and
 * registers a display that draws through pixels_; TearDown takes all of it down again. runMs steps
 * the application loop on that clock, while tickAndHandle drives the toolkit's tick and timers
 * directly.
 */
#include "KavGuiTestFixture.h"

#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiVideo.h"

namespace kavtest {

namespace {
int64_t g_fakeNowUs = 0;
int64_t fakeNow() { return g_fakeNowUs; }
// The core's allocation checks assert before they fail; the allocation-failure
// loops need them to take their failure path instead of stopping.
KavCAssertAction_t continueAfterAssert(const char *, const char *, int, const char *, const char *, void *) {
    return KAV_ASSERT_ACTION_CONTINUE;
}
}  // namespace

void GuiTest::SetUp() {
    KavCAssert_setHook(continueAfterAssert, nullptr);
    g_fakeNowUs = 1000000;
    KavCGuiApplication_setClock(fakeNow);
    KavCGuiApplication_reset();
    kav_gui_init();
    kav_video_set_open_size(width_, height_);
    ASSERT_TRUE(kav_video_init());
    pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), KavCGuiColor_t{});
    kav_disp_draw_buf_init(&draw_buf_, pixels_.data(), nullptr, static_cast<uint32_t>(pixels_.size()));
    kav_disp_drv_init(&drv_);
    drv_.hor_res = static_cast<KavCGuiCoord_t>(width_);
    drv_.ver_res = static_cast<KavCGuiCoord_t>(height_);
    drv_.draw_buf = &draw_buf_;
    drv_.flush_cb = kav_video_flush;
    disp_ = kav_disp_drv_register(&drv_);
    ASSERT_NE(disp_, nullptr);
    // Without the theme and its screen styles, tests see only the styles they set themselves.
    if (!keepTheme_) {
        disp_->theme = nullptr;
        kav_obj_remove_style(disp_->act_scr, nullptr, KAV_GUI_SELECTOR_ANY);
    }
    KavCGuiApplication_step(0);  // starts the loop's clock; the first refresh runs
}

void GuiTest::TearDown() {
    // gtest calls TearDown even when SetUp failed fatally, so there may be no display yet.
    if (disp_ != nullptr) kav_disp_remove(disp_);
    disp_ = nullptr;
    kav_deinit();
    KavCGuiApplication_reset();
    KavCGuiApplication_setClock(nullptr);
    kav_video_exit();
    KavCAssert_setHook(nullptr, nullptr);
}

void GuiTest::advanceClockUs(int64_t us) { g_fakeNowUs += us; }

void GuiTest::runMs(uint32_t ms) {
    // Widened before multiplying, as 32 bits would overflow from 4294968 ms.
    advanceClockUs(static_cast<int64_t>(ms) * 1000);
    KavCGuiApplication_step(0);
}

void GuiTest::tickAndHandle(uint32_t ms) {
    kav_tick_inc(ms);
    kav_timer_handler();
}

KavCGuiObject_t *GuiTest::screen() const { return disp_ != nullptr ? disp_->act_scr : nullptr; }

}  // namespace kavtest
