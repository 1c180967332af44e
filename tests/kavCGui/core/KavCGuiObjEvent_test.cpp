/*
 * Sends events straight to base-class objects and checks what their default handling leaves
 * behind: states, scroll offsets, layout marks, cover answers and draw parts. Input devices are
 * bypassed, so each test must pass the parameter its event's handler reads, such as a pointer to
 * the key or to the old area. The callbacks are plain functions that record into file-level
 * variables, which the tests reset just before the step they measure. Draw parts come from a real
 * refresh of the display, not from a sent event.
 */
#include "kavCGui/core/KavCGuiObjEvent.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/window/KavCGuiVideo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

// The handler answers by writing into info through the event parameter. res starts at COVER, so an
// object with no objection can leave it as it is.
KavCGuiCoverRes_t coverOf(KavCGuiObject_t *o, const KavCGuiArea_t &a) {
    KavCGuiCoverCheckInfo_t info{KAV_COVER_RES_COVER, &a};
    kav_gui_event_send(o, KAV_EVENT_COVER_CHECK, &info);
    return info.res;
}

TEST_F(GuiTest, CoverCheckTable) {
    struct Row {
        const char *name;
        void (*style)(KavCGuiObject_t *);
        KavCGuiCoverRes_t inside, corner;
    };
    // The object spans 100 to 199 on both axes. The inside area, 120 to 180, stays clear of a
    // corner of radius 20. The corner area, 100 to 105, lies where that radius cuts the shape
    // away, so the radius row gives two different answers.
    const std::vector<Row> rows = {
        {"opaque", [](KavCGuiObject_t *) {}, KAV_COVER_RES_COVER, KAV_COVER_RES_COVER},
        {"radius", [](KavCGuiObject_t *o) { kav_obj_set_style_radius(o, 20, 0); }, KAV_COVER_RES_COVER,
         KAV_COVER_RES_NOT_COVER},
        {"bg opa 252", [](KavCGuiObject_t *o) { kav_obj_set_style_bg_opa(o, 252, 0); }, KAV_COVER_RES_NOT_COVER,
         KAV_COVER_RES_NOT_COVER},
        {"additive", [](KavCGuiObject_t *o) { kav_obj_set_style_blend_mode(o, 1, 0); }, KAV_COVER_RES_NOT_COVER,
         KAV_COVER_RES_NOT_COVER},
        {"opa 252", [](KavCGuiObject_t *o) { kav_obj_set_style_opa(o, 252, 0); }, KAV_COVER_RES_NOT_COVER,
         KAV_COVER_RES_NOT_COVER},
        {"clip corner", [](KavCGuiObject_t *o) { kav_obj_set_style_clip_corner(o, 1, 0); }, KAV_COVER_RES_MASKED,
         KAV_COVER_RES_MASKED},
        // Grown by its transform, the drawing covers more than its area.
        {"transform", [](KavCGuiObject_t *o) { kav_obj_set_style_transform_width(o, 10, 0); }, KAV_COVER_RES_COVER,
         KAV_COVER_RES_COVER},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KavCGuiObject_t *o = kav_gui_obj_create(screen());
        kav_gui_obj_set_pos(o, 100, 100);
        kav_gui_obj_set_size(o, 100, 100);
        // Set before r.style runs, so that a row can override it. The "bg opa 252" row writes the
        // same property with the same selector.
        kav_obj_set_style_bg_opa(o, 255, 0);
        r.style(o);
        kav_gui_obj_update_layout(screen());
        EXPECT_EQ(coverOf(o, KavCGuiArea_t{120, 120, 180, 180}), r.inside);
        EXPECT_EQ(coverOf(o, KavCGuiArea_t{100, 100, 105, 105}), r.corner);
        kav_gui_obj_del(o);
    }
    // A masked answer stays.
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    const KavCGuiArea_t a{0, 0, 1, 1};
    // coverOf cannot be used here because it starts from COVER; this check has to enter with
    // MASKED already in place.
    KavCGuiCoverCheckInfo_t info{KAV_COVER_RES_MASKED, &a};
    kav_gui_event_send(o, KAV_EVENT_COVER_CHECK, &info);
    EXPECT_EQ(info.res, KAV_COVER_RES_MASKED);
}

int g_changed = 0;
void countChanged(KavCGuiEvent_t *) { ++g_changed; }

TEST_F(GuiTest, CheckableObjectsFollowKeysAndReleases) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_gui_obj_add_flag(o, KAV_GUI_OBJ_FLAG_CHECKABLE);
    kav_gui_obj_add_event_cb(o, countChanged, KAV_EVENT_VALUE_CHANGED, nullptr);
    struct Row {
        uint32_t key;
        bool checked;
        int changes;
    };
    // The order of the rows matters, since the checked state carries over from one to the next.
    // Key 65 finds the object checked and leaves it so, yet still reports a change, while ENTER
    // reports none. The last row leaves the object unchecked, and the release test below starts
    // from that.
    const std::vector<Row> rows = {
        {KAV_KEY_UP, true, 1}, {KAV_KEY_DOWN, false, 1}, {KAV_KEY_RIGHT, true, 1}, {65, true, 1},
        {KAV_KEY_ENTER, true, 0}, {KAV_KEY_LEFT, false, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        g_changed = 0;
        uint32_t key = r.key;
        kav_gui_event_send(o, KAV_EVENT_KEY, &key);
        EXPECT_EQ(kav_gui_obj_has_state(o, KAV_STATE_CHECKED), r.checked);
        EXPECT_EQ(g_changed, r.changes);
    }
    // Counts over the press and the release together: the one change belongs to the pair, and it
    // turns the unchecked object into a checked one.
    g_changed = 0;
    kav_gui_event_send(o, KAV_EVENT_PRESSED, nullptr);
    EXPECT_TRUE(kav_gui_obj_has_state(o, KAV_STATE_PRESSED));
    kav_gui_event_send(o, KAV_EVENT_RELEASED, nullptr);
    EXPECT_FALSE(kav_gui_obj_has_state(o, KAV_STATE_PRESSED));
    EXPECT_TRUE(kav_gui_obj_has_state(o, KAV_STATE_CHECKED));
    EXPECT_EQ(g_changed, 1);
    kav_gui_event_send(o, KAV_EVENT_SCROLL_BEGIN, nullptr);
    EXPECT_TRUE(kav_gui_obj_has_state(o, KAV_STATE_SCROLLED));
    kav_gui_event_send(o, KAV_EVENT_SCROLL_END, nullptr);
    EXPECT_FALSE(kav_gui_obj_has_state(o, KAV_STATE_SCROLLED));
    // Focus without a keypad: only FOCUSED; defocusing clears all three.
    kav_gui_event_send(o, KAV_EVENT_FOCUSED, nullptr);
    EXPECT_TRUE(kav_gui_obj_has_state(o, KAV_STATE_FOCUSED));
    EXPECT_FALSE(kav_gui_obj_has_state(o, KAV_STATE_FOCUS_KEY));
    // Added by hand so that defocusing has an EDITED state to clear.
    kav_gui_obj_add_state(o, KAV_STATE_EDITED);
    kav_gui_event_send(o, KAV_EVENT_DEFOCUSED, nullptr);
    EXPECT_FALSE(kav_gui_obj_has_state(o, KAV_STATE_FOCUSED | KAV_STATE_FOCUS_KEY | KAV_STATE_EDITED));
}

TEST_F(GuiTest, ArrowKeysScrollByAQuarter) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    // A quarter of the height of 100 is 25, so the offset goes 0, 25, 50 and back to 25. The child
    // of 400 leaves 300 to scroll, which keeps these steps away from the end. Its width of 50
    // fits, so there is nothing to scroll sideways.
    kav_gui_obj_set_size(o, 100, 100);
    KavCGuiObject_t *tall = kav_gui_obj_create(o);
    kav_gui_obj_set_size(tall, 50, 400);
    kav_gui_obj_update_layout(screen());
    uint32_t key = KAV_KEY_RIGHT;  // no horizontal content: like down
    kav_gui_event_send(o, KAV_EVENT_KEY, &key);
    EXPECT_EQ(kav_obj_get_scroll_y(o), 25);
    key = KAV_KEY_DOWN;
    kav_gui_event_send(o, KAV_EVENT_KEY, &key);
    EXPECT_EQ(kav_obj_get_scroll_y(o), 50);
    key = KAV_KEY_UP;
    kav_gui_event_send(o, KAV_EVENT_KEY, &key);
    EXPECT_EQ(kav_obj_get_scroll_y(o), 25);
    key = 65;
    kav_gui_event_send(o, KAV_EVENT_KEY, &key);
    EXPECT_EQ(kav_obj_get_scroll_y(o), 25);
}

// The draw parts the base class sends, with the rectangle descriptor each carried.
struct PartLog {
    std::vector<uint32_t> types;
    std::vector<KavCGuiDrawRectDsc_t> dscs;
};
PartLog g_parts;
// Parts sent by other classes are dropped, so the log holds the base class's sequence alone. The
// descriptor is copied because the test reads it after the drawing is over. Both vectors grow
// together, so one index serves for both.
void logParts(KavCGuiEvent_t *e) {
    auto *pd = static_cast<KavCGuiObjDrawPartDsc_t *>(kav_gui_event_get_draw_part_dsc(e));
    if (pd == nullptr || pd->class_p != &kav_gui_obj_class) return;
    g_parts.types.push_back(pd->type);
    g_parts.dscs.push_back(*pd->rect_dsc);
}

TEST_F(GuiTest, BorderPostDrawsAfterTheChildrenAndScrollbarOpacityScales) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(o, 100, 100);
    kav_obj_set_style_bg_opa(o, 255, 0);
    kav_obj_set_style_border_width(o, 3, 0);
    kav_obj_set_style_border_opa(o, 255, 0);
    kav_obj_set_style_border_post(o, 1, 0);
    KavCGuiObject_t *tall = kav_gui_obj_create(o);
    kav_gui_obj_set_size(tall, 50, 400);
    const uint32_t sb = KAV_GUI_PART_SCROLLBAR;
    kav_obj_set_style_width(o, 5, sb);
    kav_obj_set_style_bg_opa(o, 255, sb);
    kav_obj_set_style_border_opa(o, 200, sb);
    kav_obj_set_style_border_width(o, 1, sb);
    kav_obj_set_style_opa(o, 128, sb);
    kav_obj_set_scrollbar_mode(o, KAV_SCROLLBAR_MODE_ON);
    kav_gui_obj_add_event_cb(o, logParts, KAV_EVENT_DRAW_PART_BEGIN, nullptr);
    kav_refr_now(disp_);
    // Drops what the first refresh logged. With nothing else pending, the next refresh logs a
    // single drawing of the object.
    g_parts = PartLog{};
    kav_gui_obj_invalidate(o);
    kav_refr_now(disp_);
    // Main rectangle, both scrollbars (always shown), then the border.
    ASSERT_EQ(g_parts.types, (std::vector<uint32_t>{0, 2, 2, 1}));
    EXPECT_EQ(g_parts.dscs[0].border_post, 1u);
    // The part's opacity of 128 scales both values by 128/256: 255 becomes 127.5, cut to 127, and
    // 200 becomes 100. Dividing by 255 instead would give 128 for the first.
    EXPECT_EQ(g_parts.dscs[1].bg_opa, 127);
    EXPECT_EQ(g_parts.dscs[1].border_opa, 100);
    // The late border pass carries no background, which would otherwise paint over the children
    // drawn before it.
    EXPECT_EQ(g_parts.dscs[3].bg_opa, 0);
    EXPECT_EQ(g_parts.dscs[3].border_width, 3);
}

TEST_F(GuiTest, LayoutMarksFromSizeChildAndStyleChanges) {
    KavCGuiObject_t *p = kav_gui_obj_create(screen());
    KavCGuiObject_t *c = kav_gui_obj_create(p);
    kav_gui_obj_update_layout(screen());
    kav_gui_obj_set_width(p, KAV_SIZE_CONTENT);
    kav_gui_obj_update_layout(screen());
    // Cleared by hand, here and below, so that a set mark can only come from the event sent next.
    p->layout_inv = 0;
    kav_gui_event_send(p, KAV_EVENT_CHILD_CHANGED, c);
    EXPECT_TRUE(p->layout_inv);  // sized to content
    c->layout_inv = 0;
    kav_gui_event_send(p, KAV_EVENT_STYLE_CHANGED, nullptr);
    EXPECT_TRUE(c->layout_inv);
    c->layout_inv = 0;
    const KavCGuiArea_t old = p->coords;
    // The parameter is the area before the change. Here it equals the current one, and the child
    // is still marked.
    kav_gui_event_send(p, KAV_EVENT_SIZE_CHANGED, const_cast<KavCGuiArea_t *>(&old));
    EXPECT_TRUE(c->layout_inv);
    kav_gui_obj_update_layout(screen());
}

TEST_F(GuiTest, ExtDrawSizeCoversTheShadow) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_obj_set_style_shadow_width(o, 20, 0);
    kav_obj_set_style_shadow_opa(o, 255, 0);
    kav_gui_obj_refresh_ext_draw_size(o);
    // Compares the stored size with a fresh calculation, so no exact figure is fixed here. The
    // check for more than 0 keeps two zeros from passing.
    EXPECT_EQ(_kav_gui_obj_get_ext_draw_size(o), kav_gui_obj_calculate_ext_draw_size(o, KAV_GUI_PART_MAIN));
    EXPECT_GT(_kav_gui_obj_get_ext_draw_size(o), 0);
}

}  // namespace
