#include "kavCGui/widget/switch/KavCGuiSwitch.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavGuiWidgetKit.h"

namespace {

class SwitchTest : public kavtest::WidgetTest {
protected:
    KavCGuiObject_t *make() {
        KavCGuiObject_t *s = kav_switch_create(screen());
        EXPECT_NE(s, nullptr);
        kav_gui_obj_set_pos(s, 100, 100);
        kav_obj_set_style_bg_opa(s, 255, KAV_GUI_PART_INDICATOR);
        kav_obj_set_style_bg_color(s, kav_color_hex(0xFF0000), KAV_GUI_PART_INDICATOR);
        kav_obj_set_style_bg_opa(s, 255, KAV_GUI_PART_KNOB);
        kav_obj_set_style_bg_color(s, kav_color_hex(0x00FF00), KAV_GUI_PART_KNOB);
        kav_gui_obj_update_layout(screen());
        listen(s, [](KavCGuiObject_t *o) { return kav_gui_obj_has_state(o, KAV_STATE_CHECKED) ? 1 : 0; });
        return s;
    }
    // The knob's left edge on the middle row, from the picture.
    int knobLeft(int row = 115, bool whole = true) {
        if (whole) redraw();
        else refresh();
        for (int x = 0; x < width_; ++x)
            if (at(x, row) == 0x00FF00u) return x;
        return -1;
    }
    static int32_t state(KavCGuiObject_t *s) { return reinterpret_cast<KavCGuiSwitch_t *>(s)->anim_state; }
};

TEST_F(SwitchTest, IsACheckableToggle) {
    KavCGuiObject_t *s = make();
    EXPECT_TRUE(kav_gui_obj_has_flag(s, KAV_GUI_OBJ_FLAG_CHECKABLE));
    EXPECT_TRUE(kav_gui_obj_has_flag(s, KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS));
    EXPECT_FALSE(kav_gui_obj_has_flag(s, KAV_GUI_OBJ_FLAG_SCROLLABLE));
    EXPECT_TRUE(kav_gui_obj_is_group_def(s));
    EXPECT_EQ(kav_gui_obj_get_width(s), 52);
    EXPECT_EQ(kav_gui_obj_get_height(s), 30);
    EXPECT_EQ(state(s), -1);
}

// Without an anim time the knob jumps to the end the checked state names;
// right to left mirrors it. The travel is the width minus the height.
TEST_F(SwitchTest, KnobJumpsToItsEndWithoutAnimTime) {
    KavCGuiObject_t *s = make();
    struct Case {
        const char *name;
        bool checked, rtl;
        int left;
    };
    const Case cases[] = {{"off", false, false, 100},
                          {"on", true, false, 122},
                          {"on, right to left", true, true, 100},
                          {"off, right to left", false, true, 122}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kav_obj_set_style_base_dir(s, c.rtl ? 1 : 0, 0);
        if (c.checked) kav_gui_obj_add_state(s, KAV_STATE_CHECKED);
        else kav_gui_obj_clear_state(s, KAV_STATE_CHECKED);
        EXPECT_EQ(knobLeft(), c.left);
    }
    click(110, 115);
    EXPECT_EQ(heard_, (std::vector<int32_t>{1}));
    EXPECT_EQ(state(s), -1);
}

// A click during the animation reverses from the knob's place and takes only
// the remaining share of the anim time.
TEST_F(SwitchTest, ToggleDuringTheAnimationReversesFromTheKnob) {
    KavCGuiObject_t *s = make();
    kav_obj_set_style_anim_time(s, 256, 0);
    // The knob's place when the switch hears the toggle, before it reacts.
    int32_t atToggle = -2;
    kav_gui_obj_add_event_cb(
        s, [](KavCGuiEvent_t *e) { *static_cast<int32_t *>(kav_gui_event_get_user_data(e)) = state(kav_gui_event_get_target(e)); },
        KAV_EVENT_VALUE_CHANGED | KAV_EVENT_PREPROCESS, &atToggle);
    click(110, 115);  // on: the knob starts to move right
    ASSERT_TRUE(kav_gui_obj_has_state(s, KAV_STATE_CHECKED));
    EXPECT_EQ(atToggle, -1);
    runMs(60);
    const int32_t moving = state(s);
    EXPECT_GT(moving, 0);
    EXPECT_LT(moving, 256);
    EXPECT_EQ(knobLeft(), 100 + 22 * moving / 256);
    click(110, 115);  // off again while moving
    const int32_t midway = atToggle;
    EXPECT_GE(midway, moving);
    EXPECT_LT(midway, 256);
    const KavCGuiAnim_t *a = kav_anim_get(s, kav_switch_anim_exec_cb);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->start_value, midway);
    EXPECT_EQ(a->end_value, 0);
    EXPECT_EQ(a->time, midway);  // 256 ms x midway / 256
    runMs(static_cast<uint32_t>(midway) + 40);
    EXPECT_EQ(state(s), -1);
    EXPECT_EQ(knobLeft(), 100);
    EXPECT_EQ(heard_, (std::vector<int32_t>{1, 0}));
    kav_gui_obj_add_state(s, KAV_STATE_CHECKED);
}

// The knob's place for any size, animation state, checked state and
// direction, against a python model.
TEST_F(SwitchTest, KnobPlaceMatchesTheModel) {
    KavCGuiObject_t *s = make();
    auto n = [](const std::string &v) { return std::stoi(v); };
    for (const auto &c : kavtest::oracleCases("gui_switch_knob", 6, 60)) {
        SCOPED_TRACE(c[0] + "x" + c[1] + " state " + c[2] + " checked " + c[3] + " rtl " + c[4]);
        kav_gui_obj_invalidate(s);  // where the last knob was drawn
        kav_gui_obj_set_size(s, static_cast<KavCGuiCoord_t>(n(c[0])), static_cast<KavCGuiCoord_t>(n(c[1])));
        kav_obj_set_style_base_dir(s, static_cast<uint8_t>(n(c[4])), 0);
        if (n(c[3]) != 0) kav_gui_obj_add_state(s, KAV_STATE_CHECKED);
        else kav_gui_obj_clear_state(s, KAV_STATE_CHECKED);
        reinterpret_cast<KavCGuiSwitch_t *>(s)->anim_state = n(c[2]);
        kav_gui_obj_update_layout(screen());
        kav_gui_obj_invalidate(s);
        ASSERT_EQ(knobLeft(100 + n(c[1]) / 2, false), 100 + n(c[5]));
    }
    reinterpret_cast<KavCGuiSwitch_t *>(s)->anim_state = -1;
}

class SwitchThemeTest : public kavtest::WidgetTest {
protected:
    SwitchThemeTest() { keepTheme_ = true; }
};

TEST_F(SwitchThemeTest, CheckedTrackTakesThePrimaryColour) {
    KavCGuiObject_t *s = kav_switch_create(screen());
    EXPECT_EQ(kav_obj_get_style_prop(s, KAV_GUI_PART_MAIN, KAV_STYLE_ANIM_TIME).num, 120);
    EXPECT_EQ(kav_obj_get_style_prop(s, KAV_GUI_PART_KNOB, KAV_STYLE_PAD_LEFT).num, -3);
    kav_gui_obj_add_state(s, KAV_STATE_CHECKED);
    runMs(200);
    EXPECT_EQ(kav_obj_get_style_prop(s, KAV_GUI_PART_INDICATOR, KAV_STYLE_BG_COLOR).color.full,
              kav_theme_default_get()->color_primary.full);
}

}  // namespace
