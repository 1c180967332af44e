/*
 * Checks the life of a single GUI object: its first position and flags, the events and
 * constructors that run, states, flags and themes, and what remains when memory runs out. Most
 * tests get a display from GuiTest and read the outcome from the object's fields or from logs that
 * callbacks fill. The class and theme logs are global, so a test clears them before the step it
 * measures. The last test uses no fixture and takes the whole toolkit through start and shutdown
 * twice.
 */
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiTheme.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/util/KavCFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

// Records every event an object's callbacks see, as "name:code".
struct Recorder {
    std::vector<std::string> log;
    // Filled in step with log, so params[i] belongs to log[i]. The pointers are only compared,
    // never followed.
    std::vector<void *> params;
};

std::string nameOf(KavCGuiObject_t *obj) {
    const char *n = static_cast<const char *>(obj->core.user_data);
    return n != nullptr ? n : "?";
}

// Finds its Recorder through the callback's user data, so the recorder must live as long as the
// callback stays registered. Codes are logged as plain numbers.
void recordCb(KavCGuiEvent_t *e) {
    Recorder *r = static_cast<Recorder *>(kav_gui_event_get_user_data(e));
    r->log.push_back(nameOf(kav_gui_event_get_current_target(e)) + ":" + std::to_string(kav_gui_event_get_code(e)));
    r->params.push_back(kav_gui_event_get_param(e));
}

// Passes a failed creation on as null. The name is set after creation, so it is not there yet when
// the parent's events about the child arrive.
KavCGuiObject_t *named(KavCGuiObject_t *parent, const char *name) {
    KavCGuiObject_t *o = kav_gui_obj_create(parent);
    if (o != nullptr) o->core.user_data = const_cast<char *>(name);
    return o;
}

// A four-level class chain whose callbacks log the class they run for and
// the class the object names meanwhile.
std::vector<std::string> g_chainLog;
// Declared ahead because the constructors below compare against these addresses, while the
// definitions in turn need the constructors.
extern const KavCGuiObjClass_t classA, classB, classC;
// Receives the class whose turn it is. "self" means that the object's class pointer names that
// same class during the call, so it moves along the chain and does not stay on the most derived
// class.
void chainCtor(const KavCGuiObjClass_t *c, KavCGuiObject_t *obj) {
    g_chainLog.push_back(std::string("ctor ") + (c == &classA ? "A" : c == &classB ? "B" : "C") +
                         (obj->class_p == c ? " self" : " other"));
}
void chainDtor(const KavCGuiObjClass_t *c, KavCGuiObject_t *obj) {
    g_chainLog.push_back(std::string("dtor ") + (c == &classA ? "A" : c == &classB ? "B" : "C") +
                         (obj->class_p == c ? " self" : " other"));
}
const KavCGuiObjClass_t classA = {&kav_gui_obj_class, nullptr, chainCtor, chainDtor, nullptr, 0, 0, 0, 0, 0};
// The only class of the three that sets the editable entry, which lets the test see C inherit it.
const KavCGuiObjClass_t classB = {&classA, nullptr, chainCtor, chainDtor, nullptr, 0, 0, KAV_GUI_OBJ_CLASS_TRUE, 0,
                                  sizeof(KavCGuiObject_t) + 16};
// Sets only a height, 77. Its other entries are 0, so what the test reads for them has to come
// from further up the chain.
const KavCGuiObjClass_t classC = {&classB, nullptr, chainCtor, chainDtor, nullptr, 0, 77, 0, 0, 0};

TEST_F(GuiTest, NewChildStartsAtTheParentsContentOriginAndScreenCoversDisplay) {
    KavCGuiObject_t *scr = screen();
    EXPECT_EQ(scr->coords.x1, 0);
    EXPECT_EQ(scr->coords.y1, 0);
    EXPECT_EQ(scr->coords.x2, width_ - 1);
    EXPECT_EQ(scr->coords.y2, height_ - 1);
    EXPECT_EQ(scr->flags, 0x1876u);

    KavCGuiObject_t *parent = kav_gui_obj_create(scr);
    kav_obj_set_style_pad_left(parent, 7, 0);
    kav_obj_set_style_pad_top(parent, 11, 0);
    kav_gui_obj_set_pos(parent, 20, 30);
    // Brings the parent's coordinates up to date with the new position and padding, since the
    // child's origin is worked out from them at creation.
    kav_gui_obj_update_layout(parent);
    // The scroll offset lives in spec_attr, which must be allocated before the lines below write
    // to it.
    kav_gui_obj_allocate_spec_attr(parent);
    parent->spec_attr->scroll.x = -5;  // scrolled right by 5 and down by 3
    parent->spec_attr->scroll.y = -3;
    KavCGuiObject_t *child = kav_gui_obj_class_create_obj(&kav_gui_obj_class, parent);
    ASSERT_NE(child, nullptr);
    kav_gui_obj_construct(child);
    // Parent position plus padding plus the negative scroll offset: 20 + 7 - 5 = 22 across and 30
    // + 11 - 3 = 38 down. The size is still zero because the object has been constructed but not
    // initialised.
    EXPECT_EQ(child->coords.x1, 20 + 7 - 5);
    EXPECT_EQ(child->coords.y1, 30 + 11 - 3);
    EXPECT_EQ(kav_area_get_width(&child->coords), 0);
    EXPECT_EQ(kav_area_get_height(&child->coords), 0);
    // Compared with the screen's 0x1876, a child has the same bits plus 0xA300.
    EXPECT_EQ(child->flags, 0xBB76u);
}

// The screen has a recorder too, so a log of exactly two entries shows that the news stops at the
// direct parent. The callbacks are added after parent exists, which keeps parent's own creation
// out of the log.
TEST_F(GuiTest, InitSendsChildChangedThenChildCreatedToTheParentOnly) {
    Recorder r;
    KavCGuiObject_t *parent = named(screen(), "parent");
    kav_gui_obj_add_event_cb(parent, recordCb, KAV_EVENT_ALL, &r);
    kav_gui_obj_add_event_cb(screen(), recordCb, KAV_EVENT_CHILD_CHANGED, &r);
    KavCGuiObject_t *child = named(parent, "child");
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0], "parent:34");
    EXPECT_EQ(r.log[1], "parent:35");
    EXPECT_EQ(r.params[0], child);
    EXPECT_EQ(r.params[1], child);
    // A new screen tells nobody.
    r.log.clear();
    KavCGuiObject_t *scr2 = kav_gui_obj_create(nullptr);
    ASSERT_NE(scr2, nullptr);
    EXPECT_TRUE(r.log.empty());
    // Three screens from the start plus scr2.
    EXPECT_EQ(disp_->screen_cnt, 4u);
    kav_gui_obj_remove_event_cb(screen(), recordCb);  // the recorder dies with the test
    kav_gui_obj_del(parent);
}

TEST_F(GuiTest, ClassChainRunsConstructorsBaseFirstAndDestructorsDerivedFirst) {
    g_chainLog.clear();
    // Created in two steps, since kav_gui_obj_create takes no class. The log is read only after
    // the second step, when the whole chain has been constructed.
    KavCGuiObject_t *o = kav_gui_obj_class_create_obj(&classC, screen());
    ASSERT_NE(o, nullptr);
    kav_gui_obj_class_init_obj(o);
    EXPECT_EQ(g_chainLog, (std::vector<std::string>{"ctor A self", "ctor B self", "ctor C self"}));
    EXPECT_EQ(o->class_p, &classC);
    EXPECT_EQ(o->flags, 0xBB76u);  // the base constructor ran before A's
    // check_type accepts only the exact class, while has_class also accepts any base along the
    // chain.
    EXPECT_TRUE(kav_gui_obj_check_type(o, &classC));
    EXPECT_FALSE(kav_gui_obj_check_type(o, &classA));
    EXPECT_TRUE(kav_gui_obj_has_class(o, &classA));
    EXPECT_TRUE(kav_gui_obj_has_class(o, &kav_gui_obj_class));
    EXPECT_TRUE(kav_gui_obj_is_editable(o));    // B says yes, C inherits
    EXPECT_FALSE(kav_gui_obj_is_group_def(o));  // the base says no
    // Class default size: C's height, the base's width.
    EXPECT_EQ(kav_obj_get_style_coord(o, KAV_GUI_PART_MAIN, KAV_STYLE_HEIGHT), 77);
    // Each dimension is looked up on its own: C, B and A all leave the width at 0, so the search
    // ends at the base class with 130, although C supplied the height.
    EXPECT_EQ(kav_obj_get_style_coord(o, KAV_GUI_PART_MAIN, KAV_STYLE_WIDTH), 130);
    g_chainLog.clear();
    kav_gui_obj_del(o);
    EXPECT_EQ(g_chainLog, (std::vector<std::string>{"dtor C self", "dtor B self", "dtor A self"}));
}

// Repeats the creation with a different allocation failing each time. disarm() reports whether the
// failure was hit: if not, creation has to succeed. If it was, the result is either null with the
// child count unchanged, or a usable object that can be deleted normally. Disarming comes first so
// that the checks and the deletion run with memory available.
TEST_F(GuiTest, CreationFailsCleanlyWhenMemoryRunsOut) {
    KavCGuiObject_t *parent = kav_gui_obj_create(screen());
    const uint32_t before = kav_gui_obj_get_child_cnt(parent);
    const int64_t runs = kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiObject_t *o = kav_gui_obj_create(parent);
        if (!fail.disarm()) {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(kav_gui_obj_get_child_cnt(parent), before + 1);
            kav_gui_obj_del(o);
            return;
        }
        if (o != nullptr) {
            kav_gui_obj_del(o);  // an optional part failed; the object is whole all the same
        } else {
            EXPECT_EQ(kav_gui_obj_get_child_cnt(parent), before);
        }
    });
    // Guards against a loop that never ran and so proved nothing.
    EXPECT_GE(runs, 1);
    // Screens too: nothing half-registered in the screen array.
    const uint32_t screens = disp_->screen_cnt;
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiObject_t *s = kav_gui_obj_create(nullptr);
        const bool failed = fail.disarm();
        if (s == nullptr) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(disp_->screen_cnt, screens);
        } else {
            kav_gui_obj_del(s);
        }
    });
}

TEST_F(GuiTest, ScreenNeedsADefaultDisplay) {
    kav_disp_set_default(nullptr);
    EXPECT_EQ(kav_gui_obj_create(nullptr), nullptr);
    // The default display is global state, so it is put back before the test ends.
    kav_disp_set_default(disp_);
}

TEST_F(GuiTest, StateChangeOnlyWhenBitsChange) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_gui_obj_add_state(o, KAV_STATE_PRESSED | KAV_STATE_CHECKED);
    EXPECT_EQ(kav_gui_obj_get_state(o), KAV_STATE_PRESSED | KAV_STATE_CHECKED);
    // True although DISABLED is not set: one matching bit is enough here, whereas
    // kav_gui_obj_has_flag wants all of them.
    EXPECT_TRUE(kav_gui_obj_has_state(o, KAV_STATE_CHECKED | KAV_STATE_DISABLED));
    kav_gui_obj_clear_state(o, KAV_STATE_PRESSED);
    EXPECT_EQ(kav_gui_obj_get_state(o), KAV_STATE_CHECKED);
    EXPECT_FALSE(kav_gui_obj_has_state(o, KAV_STATE_PRESSED));
}

TEST_F(GuiTest, FlagsAddClearAndHas) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_USER_1 | KAV_GUI_OBJ_FLAG_USER_3);
    EXPECT_TRUE(kav_gui_obj_has_flag(o, KAV_GUI_OBJ_FLAG_USER_1 | KAV_GUI_OBJ_FLAG_USER_3));
    // USER_3 is set but USER_2 is not, so the "all" form fails where the "any" form below succeeds
    // through USER_1.
    EXPECT_FALSE(kav_gui_obj_has_flag(o, KAV_GUI_OBJ_FLAG_USER_1 | KAV_GUI_OBJ_FLAG_USER_2));
    EXPECT_TRUE(kav_gui_obj_has_flag_any(o, KAV_GUI_OBJ_FLAG_USER_1 | KAV_GUI_OBJ_FLAG_USER_2));
    kav_gui_obj_clear_flag(o, KAV_GUI_OBJ_FLAG_USER_1);
    EXPECT_FALSE(kav_gui_obj_has_flag_any(o, KAV_GUI_OBJ_FLAG_USER_1));
}

TEST_F(GuiTest, ValidityFollowsTheScreens) {
    KavCGuiObject_t *a = kav_gui_obj_create(screen());
    KavCGuiObject_t *b = kav_gui_obj_create(a);
    EXPECT_TRUE(kav_gui_obj_is_valid(screen()));
    EXPECT_TRUE(kav_gui_obj_is_valid(b));
    EXPECT_TRUE(kav_gui_obj_is_valid(disp_->sys_layer));
    int local = 0;
    // An int is smaller than an object, so reading fields through this pointer would run past the
    // variable. The answer has to come from looking for the address among the screens' objects.
    EXPECT_FALSE(kav_gui_obj_is_valid(reinterpret_cast<KavCGuiObject_t *>(&local)));
}

TEST_F(GuiTest, ThemeGettersWithoutATheme) {
    EXPECT_EQ(kav_theme_get_from_obj(nullptr), nullptr);
    EXPECT_EQ(kav_theme_get_color_primary(nullptr).full, kav_palette_main(KAV_PALETTE_BLUE_GREY).full);
    EXPECT_EQ(kav_theme_get_color_secondary(nullptr).full, kav_palette_main(KAV_PALETTE_BLUE).full);
    EXPECT_EQ(kav_theme_get_color_primary(nullptr).ch.alpha, 255);
    EXPECT_EQ(kav_theme_get_font_small(screen()), &kav_font_brae_sans_14);
    EXPECT_EQ(kav_theme_get_font_normal(nullptr), &kav_font_brae_sans_14);
    EXPECT_EQ(kav_theme_get_font_large(nullptr), &kav_font_brae_sans_14);
    // With no style setting a font, the property lookup arrives at the same default as the theme
    // getters.
    EXPECT_EQ(kav_obj_get_style_prop(screen(), KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_FONT).ptr, &kav_font_brae_sans_14);
}

// A theme chain applies the parent first, after removing every style.
std::vector<std::string> g_themeLog;
KavCGuiStyle_t g_themeStyle;
void themeParentApply(KavCGuiTheme_t *, KavCGuiObject_t *obj) {
    g_themeLog.push_back("parent");
    kavCGuiObject_addStyle(obj, &g_themeStyle, 0);
}
void themeChildApply(KavCGuiTheme_t *, KavCGuiObject_t *) { g_themeLog.push_back("child"); }

// Only child is set on the display; parent is reached through it. The log is cleared after the
// theme is set, so it holds just the applications made for o. The opacity of 200 shows that the
// parent's style took effect.
TEST_F(GuiTest, ThemeChainAppliesParentFirst) {
    kav_style_init(&g_themeStyle);
    kav_style_set_bg_opa(&g_themeStyle, 200);
    KavCGuiTheme_t parent{};
    KavCGuiTheme_t child{};
    kav_theme_set_apply_cb(&parent, themeParentApply);
    kav_theme_set_apply_cb(&child, themeChildApply);
    kav_theme_set_parent(&child, &parent);
    kav_disp_set_theme(disp_, &child);
    g_themeLog.clear();
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    EXPECT_EQ(g_themeLog, (std::vector<std::string>{"parent", "child"}));
    EXPECT_EQ(kav_obj_get_style_prop(o, KAV_GUI_PART_MAIN, KAV_STYLE_BG_OPA).num, 200);
    kav_theme_apply(o);  // again: the old entries go first, so the style is there once
    // Had the second application not removed the first entry, the count would be 2.
    EXPECT_EQ(o->style_cnt, 1u);
    kav_gui_obj_del(o);
    // Both themes are locals of this test, so the display must let go of child before they go out
    // of scope.
    kav_disp_set_theme(disp_, nullptr);
    kav_style_reset(&g_themeStyle);
}

}  // namespace

namespace {

// Shutting down frees what the toolkit holds and forgets it, so that it can
// start again from nothing (LeakSanitizer checks the freeing).
TEST(KavCGuiLifecycle, DeinitFreesEverythingAndInitStartsAfresh) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kav_gui_init();
        EXPECT_TRUE(kav_gui_is_initialized());
        EXPECT_EQ(kav_disp_get_default(), nullptr);
        // Each round registers one more property further down, so a count carried over would
        // exceed 15.
        EXPECT_EQ(kav_style_get_num_custom_props(), 15u);  // the flex and grid layouts', made afresh
        EXPECT_EQ(kav_anim_count_running(), 0u);
        int timers = 0;
        for (KavCGuiTimer_t *t = kav_timer_get_next(nullptr); t != nullptr; t = kav_timer_get_next(t)) ++timers;
        EXPECT_EQ(timers, 1);  // the animation timer
        EXPECT_NE(kav_fs_get_drv('/'), nullptr);  // the stdio driver registered by the extras
        // Static, so the buffer and driver outlive the registration and drv can still be read
        // after kav_deinit. 32 * 32 pixels cover the whole display.
        static KavCGuiColor_t px[32 * 32];
        static KavCGuiDispDrawBuf_t buf;
        static KavCGuiDispDrv_t drv;
        kav_disp_draw_buf_init(&buf, px, nullptr, 32 * 32);
        kav_disp_drv_init(&drv);
        drv.hor_res = 32;
        drv.ver_res = 32;
        drv.draw_buf = &buf;
        ASSERT_NE(kav_disp_drv_register(&drv), nullptr);
        KavCGuiObject_t *o = kav_gui_obj_create(kav_disp_get_default()->act_scr);
        kav_obj_set_style_bg_opa(o, 9, 0);
        kav_gui_obj_add_event_cb(o, [](KavCGuiEvent_t *) {}, KAV_EVENT_ALL, nullptr);
        // From here on, work is left pending on purpose: a queued deletion, a delayed one on a
        // child, a fade and a timer. No timer handler runs before kav_deinit, so the shutdown has
        // to dispose of all of it.
        kav_gui_obj_del_async(o);
        kav_gui_obj_del_delayed(kav_gui_obj_create(o), 1000);
        kav_obj_fade_in(o, 100, 0);
        kav_timer_create([](KavCGuiTimer_t *) {}, 10, nullptr);
        kav_style_register_prop(0);
        kav_gui_layout_register([](KavCGuiObject_t *, void *) {}, nullptr);
        // Moves the tick off zero, so that reading 0 after the shutdown proves a reset.
        kav_tick_inc(1234);
        kav_deinit();
        EXPECT_FALSE(kav_gui_is_initialized());
        EXPECT_EQ(kav_tick_get(), 0u);
        EXPECT_EQ(kav_timer_handler(), 1u);  // no timers until the next start
        // The driver belongs to the test and is not freed, but the drawing context attached to it
        // has to be gone.
        EXPECT_EQ(drv.draw_ctx, nullptr);
        EXPECT_EQ(kav_fs_get_drv('/'), nullptr);  // the stdio driver is forgotten too
    }
}

}  // namespace
