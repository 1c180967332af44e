/*
 * Checks how screens are loaded, with and without animation, and how a display keeps its
 * background, theme, inactive time and list of invalid areas. Named screens log their load and
 * unload events to the shared g_ev through screenEvents, and the tests compare that log with the
 * expected order. Animations and refreshes advance by runMs, mostly in steps of 30 ms. Several
 * tests read or set display and driver fields directly to reach a particular state.
 */
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/util/KavCGuiAnim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

// Shared by the tests in this file and not reset between them, so a test has to clear it before
// the load it wants to observe.
std::vector<std::string> g_ev;

// Logs "name:event", taking the name from the screen's user_data, or "?" if that is null. It is
// registered for all events, so codes other than the four load and unload ones are skipped.
void screenEvents(KavCGuiEvent_t *e) {
    const char *n = static_cast<const char *>(kav_gui_event_get_current_target(e)->core.user_data);
    const KavCGuiEventCode_t c = kav_gui_event_get_code(e);
    const char *what = c == KAV_EVENT_SCREEN_UNLOAD_START ? "unload_start"
                     : c == KAV_EVENT_SCREEN_LOAD_START   ? "load_start"
                     : c == KAV_EVENT_SCREEN_LOADED       ? "loaded"
                     : c == KAV_EVENT_SCREEN_UNLOADED     ? "unloaded"
                                                          : nullptr;
    if (what != nullptr) g_ev.push_back(std::string(n != nullptr ? n : "?") + ":" + what);
}

// A null parent makes the new object a screen. The name is stored as a pointer without a copy, so
// it must outlive the screen; string literals do.
KavCGuiObject_t *namedScreen(const char *name) {
    KavCGuiObject_t *s = kav_gui_obj_create(nullptr);
    s->core.user_data = const_cast<char *>(name);
    kav_gui_obj_add_event_cb(s, screenEvents, KAV_EVENT_ALL, nullptr);
    return s;
}

TEST_F(GuiTest, LoadScreenSendsTheFourEventsInOrder) {
    screen()->core.user_data = const_cast<char *>("old");
    kav_gui_obj_add_event_cb(screen(), screenEvents, KAV_EVENT_ALL, nullptr);
    KavCGuiObject_t *n = namedScreen("new");
    g_ev.clear();
    kav_disp_load_scr(n);
    EXPECT_EQ(g_ev, (std::vector<std::string>{"old:unload_start", "new:load_start", "new:loaded", "old:unloaded"}));
    EXPECT_EQ(kav_disp_get_scr_act(nullptr), n);
    // Without an active screen only LOADED is sent.
    disp_->act_scr = nullptr;
    KavCGuiObject_t *third = namedScreen("third");
    g_ev.clear();
    kav_disp_load_scr(third);
    EXPECT_EQ(g_ev, (std::vector<std::string>{"third:loaded"}));
}

TEST_F(GuiTest, MoveLeftAnimationWithAutoDelete) {
    KavCGuiObject_t *old = screen();
    old->core.user_data = const_cast<char *>("old");
    kav_gui_obj_add_event_cb(old, screenEvents, KAV_EVENT_ALL, nullptr);
    KavCGuiObject_t *n = namedScreen("new");
    g_ev.clear();
    kav_scr_load_anim(n, KAV_SCR_LOAD_ANIM_MOVE_LEFT, 300, 0, true);
    // The old screen hears of the unload at once, while the other three events wait for the
    // animation. Until then scr_to_load holds the pending screen.
    EXPECT_EQ(g_ev, (std::vector<std::string>{"old:unload_start"}));
    EXPECT_EQ(disp_->scr_to_load, n);
    runMs(30);
    runMs(30);  // start callback: the new screen is active, the old one previous
    EXPECT_EQ(disp_->act_scr, n);
    EXPECT_EQ(disp_->prev_scr, old);
    // The animation moves the screens, but coords are dependable only after a layout update, so
    // both are laid out before their positions are read.
    kav_gui_obj_update_layout(n);
    kav_gui_obj_update_layout(old);
    EXPECT_GT(n->coords.x1, 0);   // coming in from the right
    EXPECT_LT(old->coords.x1, 0);  // leaving to the left
    // Counted while the old screen still exists, so its automatic deletion must lower the number
    // by exactly one.
    const uint32_t screens = disp_->screen_cnt;
    // Another 12 * 30 = 360 ms, more than the whole 300 ms animation.
    for (int i = 0; i < 12; ++i) runMs(30);
    kav_gui_obj_update_layout(n);
    EXPECT_EQ(n->coords.x1, 0);
    EXPECT_EQ(disp_->prev_scr, nullptr);
    EXPECT_EQ(disp_->scr_to_load, nullptr);
    EXPECT_EQ(disp_->screen_cnt, screens - 1);  // the old screen went
    EXPECT_EQ(g_ev, (std::vector<std::string>{"old:unload_start", "new:load_start", "new:loaded", "old:unloaded"}));
}

TEST_F(GuiTest, SecondLoadFinishesThePendingOneAtOnce) {
    KavCGuiObject_t *a = namedScreen("a");
    KavCGuiObject_t *b = namedScreen("b");
    kav_scr_load_anim(a, KAV_SCR_LOAD_ANIM_OVER_LEFT, 300, 100, false);
    // No time passes between the two calls, so a is still within its 100 ms delay when b is
    // requested.
    kav_scr_load_anim(b, KAV_SCR_LOAD_ANIM_OVER_LEFT, 300, 0, false);
    EXPECT_EQ(disp_->act_scr, a);  // loaded at once, without animation
    EXPECT_EQ(disp_->scr_to_load, b);
    for (int i = 0; i < 15; ++i) runMs(30);
    EXPECT_EQ(disp_->act_scr, b);
}

TEST_F(GuiTest, FadeLoadLeavesNoLocalOpacity) {
    KavCGuiObject_t *n = namedScreen("n");
    kav_scr_load_anim(n, KAV_SCR_LOAD_ANIM_FADE_ON, 100, 0, false);
    runMs(30);
    runMs(30);
    // The fade works through a local opacity property on the new screen. After two steps of 30 ms
    // the 100 ms animation is under way and the property exists; six more steps take it past the
    // end, where the property must be gone.
    KavCGuiStyleValue_t v{};
    EXPECT_TRUE(kav_obj_get_local_style_prop(n, KAV_STYLE_OPA, &v, 0));
    for (int i = 0; i < 6; ++i) runMs(30);
    EXPECT_FALSE(kav_obj_get_local_style_prop(n, KAV_STYLE_OPA, &v, 0));
    EXPECT_EQ(disp_->act_scr, n);
}

TEST_F(GuiTest, BackgroundSettersInvalidateTheWholeDisplay) {
    // A null area empties the list, so the single entry found below comes from the background
    // setter. The display is 800 x 480 and area ends are inclusive, hence 799 and 479.
    _kav_inv_area(disp_, nullptr);
    kav_disp_set_bg_opa(nullptr, 100);
    EXPECT_EQ(disp_->bg_opa, 100);
    ASSERT_EQ(disp_->inv_p, 1u);
    EXPECT_EQ(disp_->inv_areas[0].x2, 799);
    EXPECT_EQ(disp_->inv_areas[0].y2, 479);
    KavCGuiColor_t c;
    c.full = 0xFF123456u;
    kav_disp_set_bg_color(disp_, c);
    EXPECT_EQ(disp_->bg_color.full, c.full);
    static int img;
    kav_disp_set_bg_image(disp_, &img);
    EXPECT_EQ(disp_->bg_img, &img);
}

// Global because apply_cb is a plain function pointer, so its lambda cannot capture a local
// counter.
int g_applied = 0;
TEST_F(GuiTest, ThemeAppliesAtOnceOnlyToAnEmptyDisplay) {
    // Static because the display keeps a pointer to the theme, not a copy.
    static KavCGuiTheme_t th{};
    th.apply_cb = [](KavCGuiTheme_t *, KavCGuiObject_t *) { ++g_applied; };
    g_applied = 0;
    kav_disp_set_theme(disp_, &th);
    // The one call is for the active screen, which has no children yet. The child created below
    // brings the count to 2.
    EXPECT_EQ(g_applied, 1);
    EXPECT_EQ(kav_disp_get_theme(nullptr), &th);
    kav_gui_obj_create(screen());
    EXPECT_EQ(g_applied, 2);  // new objects pick it up
    g_applied = 0;
    kav_disp_set_theme(disp_, &th);
    EXPECT_EQ(g_applied, 0);  // the active screen has a child now
    kav_disp_set_theme(disp_, nullptr);
}

TEST_F(GuiTest, InactiveTimeIsTheSmallestOverDisplays) {
    KavCGuiDispDrv_t drv2;
    KavCGuiDispDrawBuf_t buf2;
    std::vector<KavCGuiColor_t> px(64 * 64);
    kav_disp_draw_buf_init(&buf2, px.data(), nullptr, 64 * 64);
    kav_disp_drv_init(&drv2);
    drv2.hor_res = 64;
    drv2.ver_res = 64;
    drv2.draw_buf = &buf2;
    KavCGuiDisp_t *d2 = kav_disp_drv_register(&drv2);
    ASSERT_NE(d2, nullptr);
    // The first display is last active at 0 ms and the second at 500 ms. Read at 700 ms, they give
    // 700 and 200, and a null display asks for the smaller, 200.
    kav_disp_trig_activity(disp_);
    kav_tick_inc(500);
    kav_disp_trig_activity(d2);
    kav_tick_inc(200);
    EXPECT_EQ(kav_disp_get_inactive_time(disp_), 700u);
    EXPECT_EQ(kav_disp_get_inactive_time(d2), 200u);
    EXPECT_EQ(kav_disp_get_inactive_time(nullptr), 200u);
    // The driver, draw buffer and pixels are locals of this test, so the display using them must
    // go before they do.
    kav_disp_remove(d2);
}

// The invalid-area list.
TEST_F(GuiTest, InvalidAreas) {
    _kav_inv_area(disp_, nullptr);
    EXPECT_EQ(disp_->inv_p, 0u);
    const KavCGuiArea_t big{10, 10, 100, 100};
    const KavCGuiArea_t inside{20, 20, 30, 30};
    _kav_inv_area(nullptr, &big);
    // Paused by hand, so the checks below can tell whether an invalidation resumed the timer.
    kav_timer_pause(disp_->refr_timer);
    _kav_inv_area(nullptr, &inside);
    EXPECT_EQ(disp_->inv_p, 1u);  // inside an area already listed: nothing added
    EXPECT_TRUE(disp_->refr_timer->paused);  // and the refresh not woken
    // Starts at x = 900, beyond the last column 799, so nothing is left after clipping. The next
    // area overlaps the corner and is cut to 790..799 by 470..479.
    const KavCGuiArea_t off{900, 0, 1000, 10};
    _kav_inv_area(nullptr, &off);
    EXPECT_EQ(disp_->inv_p, 1u);
    const KavCGuiArea_t edge{790, 470, 900, 900};
    _kav_inv_area(nullptr, &edge);
    ASSERT_EQ(disp_->inv_p, 2u);
    EXPECT_TRUE(_kav_area_is_equal(&disp_->inv_areas[1], &(const KavCGuiArea_t &)KavCGuiArea_t{790, 470, 799, 479}));
    EXPECT_FALSE(disp_->refr_timer->paused);
    // Thirty single pixels at x = 200, 202 and so on to 258. The gaps keep any of them from lying
    // inside another, so with the two areas already listed the count reaches 32.
    for (int i = 0; i < 30; ++i) {
        const KavCGuiArea_t a{static_cast<KavCGuiCoord_t>(200 + i * 2), 300, static_cast<KavCGuiCoord_t>(200 + i * 2), 300};
        _kav_inv_area(nullptr, &a);
    }
    EXPECT_EQ(disp_->inv_p, 32u);
    const KavCGuiArea_t last{700, 0, 700, 0};
    _kav_inv_area(nullptr, &last);  // the 33rd: everything collapses into the whole screen
    ASSERT_EQ(disp_->inv_p, 1u);
    EXPECT_TRUE(_kav_area_is_equal(&disp_->inv_areas[0], &(const KavCGuiArea_t &)KavCGuiArea_t{0, 0, 799, 479}));
    // While rendering, invalidation is ignored.
    _kav_inv_area(nullptr, nullptr);
    disp_->rendering_in_progress = 1;
    _kav_inv_area(nullptr, &big);
    EXPECT_EQ(disp_->inv_p, 0u);
    disp_->rendering_in_progress = 0;
    // Full refresh: one area, the whole screen.
    drv_.full_refresh = 1;
    _kav_inv_area(nullptr, &inside);
    ASSERT_EQ(disp_->inv_p, 1u);
    EXPECT_EQ(disp_->inv_areas[0].x2, 799);
    drv_.full_refresh = 0;
    // The rounder widens areas first.
    _kav_inv_area(nullptr, nullptr);
    // Stretches an area across the full width, so 20..30 must be stored as 0..799.
    drv_.rounder_cb = [](KavCGuiDispDrv_t *, KavCGuiArea_t *a) { a->x1 = 0; a->x2 = 799; };
    _kav_inv_area(nullptr, &inside);
    EXPECT_EQ(disp_->inv_areas[0].x1, 0);
    EXPECT_EQ(disp_->inv_areas[0].x2, 799);
    drv_.rounder_cb = nullptr;
}

TEST_F(GuiTest, RefreshLaysOutThenPausesAndWithoutAScreenDropsAreas) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(o, 33, 44);
    // Setting the size resumed the refresh timer; the layout itself waits for the refresh.
    EXPECT_FALSE(disp_->refr_timer->paused);
    runMs(30);
    EXPECT_EQ(kav_gui_obj_get_width(o), 33);  // laid out by the refresh
    EXPECT_EQ(_kav_refr_get_disp_refreshing(), nullptr);
    runMs(30);
    EXPECT_TRUE(disp_->refr_timer->paused);  // nothing changed since
    // With no active screen there is nothing to draw, yet a new area still wakes the timer. The
    // refresh must then empty the list instead of keeping the area.
    disp_->act_scr = nullptr;
    _kav_inv_area(disp_, nullptr);  // the areas so far are kept for the drawing to come
    const KavCGuiArea_t a{1, 1, 2, 2};
    _kav_inv_area(disp_, &a);
    EXPECT_FALSE(disp_->refr_timer->paused);
    runMs(30);
    EXPECT_EQ(disp_->inv_p, 0u);
    // Gives the display an active screen again before the fixture is torn down.
    disp_->act_scr = disp_->screens[0];
}

}  // namespace
