#include "kavCGui/widget/slider/KavCGuiSlider.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KavGuiWidgetKit.h"

namespace {

int64_t num(const std::string &s) { return std::strtoll(s.c_str(), nullptr, 10); }
KavCGuiCoord_t crd(const std::string &s) { return static_cast<KavCGuiCoord_t>(num(s)); }

class SliderTest : public kavtest::WidgetTest {
protected:
    KavCGuiObject_t *make(int w = 200, int h = 20) {
        KavCGuiObject_t *s = kav_slider_create(screen());
        EXPECT_NE(s, nullptr);
        kav_gui_obj_set_pos(s, 100, 100);
        kav_gui_obj_set_size(s, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        kav_gui_obj_update_layout(screen());
        listen(s, [](KavCGuiObject_t *o) { return kav_bar_get_value(o); });
        return s;
    }
    // A press held for two readings at (x, y), then its release.
    void dragAt(int x, int y) {
        press(x, y);
        press(x, y);
        release(x, y);
    }
    static KavCGuiSlider_t *fields(KavCGuiObject_t *o) { return reinterpret_cast<KavCGuiSlider_t *>(o); }
};

TEST_F(SliderTest, IsAnEditableBarWithAWideClickArea) {
    KavCGuiObject_t *s = make();
    EXPECT_TRUE(kav_gui_obj_check_type(s, &kav_gui_slider_class));
    EXPECT_TRUE(kav_gui_obj_has_class(s, &kav_gui_bar_class));
    EXPECT_TRUE(kav_gui_obj_is_editable(s));
    EXPECT_TRUE(kav_gui_obj_is_group_def(s));
    EXPECT_FALSE(kav_gui_obj_has_flag_any(s, KAV_GUI_OBJ_FLAG_SCROLLABLE | KAV_GUI_OBJ_FLAG_SCROLL_CHAIN));
    ASSERT_NE(s->spec_attr, nullptr);
    EXPECT_EQ(s->spec_attr->ext_click_pad, 7);  // DPX(8) at dpi 130
    EXPECT_FALSE(kav_slider_is_dragged(s));
}

// A press anywhere on the track maps the pointer onto the range: a python
// model of the rounding, both directions, vertical, paddings that eat the
// track and int32-wide ranges.
TEST_F(SliderTest, DragMappingMatchesTheModel) {
    KavCGuiObject_t *s = make();
    for (const auto &c : kavtest::oracleCases("gui_slider_drag", 12, 400)) {
        SCOPED_TRACE(c[0] + "x" + c[1] + " pads " + c[2] + c[3] + c[4] + c[5] + " rtl " + c[6] + " " + c[7] + ".." +
                     c[8] + " at " + c[9] + "," + c[10]);
        kav_gui_obj_set_size(s, crd(c[0]), crd(c[1]));
        kav_obj_set_style_pad_left(s, crd(c[2]), 0);
        kav_obj_set_style_pad_right(s, crd(c[3]), 0);
        kav_obj_set_style_pad_top(s, crd(c[4]), 0);
        kav_obj_set_style_pad_bottom(s, crd(c[5]), 0);
        kav_obj_set_style_base_dir(s, static_cast<uint8_t>(num(c[6])), 0);
        kav_bar_set_range(s, static_cast<int32_t>(num(c[7])), static_cast<int32_t>(num(c[8])));
        kav_gui_obj_update_layout(screen());
        dragAt(100 + static_cast<int>(num(c[9])), 100 + static_cast<int>(num(c[10])));
        ASSERT_EQ(kav_bar_get_value(s), num(c[11]));
    }
}

TEST_F(SliderTest, ReportsEachChangeOnceWhileDragging) {
    KavCGuiObject_t *s = make();
    press(150, 110);
    EXPECT_TRUE(kav_slider_is_dragged(s));
    press(150, 110);  // no movement, no report
    press(200, 110);
    press(299, 110);
    press(299, 110);  // no change, no report
    release(299, 110);
    EXPECT_FALSE(kav_slider_is_dragged(s));
    EXPECT_EQ(heard_, (std::vector<int32_t>{25, 50, 100}));
    EXPECT_EQ(fields(s)->value_to_set, nullptr);
}

// Only the knobs take presses under the advanced hit test.
TEST_F(SliderTest, AdvancedHitTestTakesOnlyTheKnob) {
    KavCGuiObject_t *s = make();
    kav_gui_obj_add_flag(s, KAV_GUI_OBJ_FLAG_ADV_HITTEST);
    kav_bar_set_value(s, 50, false);
    redraw();  // places the knob: 20 wide around x = 200
    dragAt(280, 110);
    EXPECT_EQ(kav_bar_get_value(s), 50);
    EXPECT_TRUE(heard_.empty());
    press(203, 110);  // on the knob, then dragged along
    press(250, 110);
    release(250, 110);
    EXPECT_EQ(kav_bar_get_value(s), 75);
    EXPECT_EQ(heard_, (std::vector<int32_t>{52, 75}));
}

// Range mode: the press picks the knob (outside them the nearer end, between
// them the nearer centre, the start knob on a tie); a knob stops at the other.
TEST_F(SliderTest, RangeKnobsChooseAndStopAtEachOther) {
    KavCGuiObject_t *s = make();
    kav_bar_set_mode(s, KAV_BAR_MODE_RANGE);
    kav_bar_set_value(s, 60, false);
    kav_bar_set_start_value(s, 20, false);
    redraw();  // knobs centred at x 140 (start) and 220 (value)
    struct Case {
        const char *name;
        int x;
        bool start;
    };
    const Case cases[] = {{"right of the value knob", 250, false}, {"left of the start knob", 120, true},
                          {"nearer the value knob", 200, false},  {"nearer the start knob", 160, true},
                          {"exactly midway", 179, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kav_bar_set_value(s, 60, false);
        kav_bar_set_start_value(s, 20, false);
        redraw();
        press(c.x, 110);
        EXPECT_EQ(fields(s)->value_to_set == &fields(s)->bar.start_value, c.start);
        release(c.x, 110);
    }
    // The start knob dragged past the value stops at it, and the value knob
    // dragged below the start stops there.
    kav_bar_set_value(s, 60, false);
    kav_bar_set_start_value(s, 20, false);
    redraw();
    press(140, 110);
    press(290, 110);
    release(290, 110);
    EXPECT_EQ(kav_bar_get_start_value(s), 60);
    kav_bar_set_start_value(s, 30, false);
    redraw();
    press(222, 110);
    press(101, 110);
    release(101, 110);
    EXPECT_EQ(kav_bar_get_value(s), 30);
    EXPECT_EQ(kav_bar_get_start_value(s), 30);
}

// The knob a press takes in range mode, against a python model: both
// directions, vertical, paddings of the track and the knob, wide ranges.
TEST_F(SliderTest, RangeKnobChoiceMatchesTheModel) {
    KavCGuiObject_t *s = make();
    kav_bar_set_mode(s, KAV_BAR_MODE_RANGE);
    for (const auto &c : kavtest::oracleCases("gui_slider_knobs", 15, 300)) {
        SCOPED_TRACE(c[0] + "x" + c[1] + " pads " + c[2] + c[3] + c[4] + c[5] + " knob pad " + c[6] + " rtl " + c[7] +
                     " " + c[8] + ".." + c[9] + " start " + c[10] + " value " + c[11] + " at " + c[12] + "," + c[13]);
        kav_gui_obj_set_size(s, crd(c[0]), crd(c[1]));
        kav_obj_set_style_pad_left(s, crd(c[2]), 0);
        kav_obj_set_style_pad_right(s, crd(c[3]), 0);
        kav_obj_set_style_pad_top(s, crd(c[4]), 0);
        kav_obj_set_style_pad_bottom(s, crd(c[5]), 0);
        kav_obj_set_style_pad_left(s, crd(c[6]), KAV_GUI_PART_KNOB);
        kav_obj_set_style_pad_right(s, crd(c[6]), KAV_GUI_PART_KNOB);
        kav_obj_set_style_pad_top(s, crd(c[6]), KAV_GUI_PART_KNOB);
        kav_obj_set_style_pad_bottom(s, crd(c[6]), KAV_GUI_PART_KNOB);
        kav_obj_set_style_base_dir(s, static_cast<uint8_t>(num(c[7])), 0);
        const auto v = [&](size_t i) { return static_cast<int32_t>(num(c[i])); };
        kav_bar_set_range(s, v(8), v(9));
        kav_bar_set_start_value(s, v(8), false);
        kav_bar_set_value(s, v(11), false);
        kav_bar_set_start_value(s, v(10), false);
        ASSERT_EQ(kav_bar_get_start_value(s), v(10));
        ASSERT_EQ(kav_bar_get_value(s), v(11));
        kav_gui_obj_invalidate(s);
        refresh();  // places the knobs
        press(100 + v(12), 100 + v(13));
        ASSERT_TRUE(kav_slider_is_dragged(s));
        EXPECT_EQ(fields(s)->value_to_set == &fields(s)->bar.start_value, num(c[14]) == 1);
        release(100 + v(12), 100 + v(13));
    }
}

TEST_F(SliderTest, KeysStepTheFocusedValue) {
    KavCGuiObject_t *s = make();
    focusWith(&keys_, KAV_INDEV_TYPE_KEYPAD, s);
    for (uint32_t k : std::vector<uint32_t>{KAV_KEY_RIGHT, KAV_KEY_UP, KAV_KEY_LEFT, KAV_KEY_RIGHT, 'a'}) key(k);
    EXPECT_EQ(kav_bar_get_value(s), 2);
    EXPECT_EQ(heard_, (std::vector<int32_t>{1, 2, 1, 2}));
    kav_bar_set_range(s, INT32_MAX - 1, INT32_MAX);
    key(KAV_KEY_UP);
    key(KAV_KEY_UP);  // no overflow at the top
    EXPECT_EQ(kav_bar_get_value(s), INT32_MAX);
}

// An encoder in range mode edits the value, then (after a click) the start
// value, then leaves editing.
TEST_F(SliderTest, EncoderEditsBothRangeKnobsInTurn) {
    KavCGuiObject_t *s = make();
    kav_bar_set_mode(s, KAV_BAR_MODE_RANGE);
    kav_bar_set_value(s, 50, false);
    kav_bar_set_start_value(s, 10, false);
    focusWith(&enc_, KAV_INDEV_TYPE_ENCODER, s);
    encoderClick();
    ASSERT_TRUE(kav_gui_group_get_editing(group_));
    turn(3);
    EXPECT_EQ(kav_bar_get_value(s), 53);
    encoderClick();
    EXPECT_TRUE(kav_gui_group_get_editing(group_));
    EXPECT_EQ(fields(s)->left_knob_focus, 1);
    turn(-2);
    EXPECT_EQ(kav_bar_get_start_value(s), 8);
    EXPECT_EQ(kav_bar_get_value(s), 53);
    encoderClick();
    EXPECT_FALSE(kav_gui_group_get_editing(group_));
    EXPECT_EQ(fields(s)->left_knob_focus, 0);
}

TEST_F(SliderTest, DrawsTheKnobOnTheIndicatorsEnd) {
    KavCGuiObject_t *s = make(200, 20);
    kav_obj_set_style_bg_opa(s, 255, KAV_GUI_PART_KNOB);
    kav_obj_set_style_bg_color(s, kav_color_hex(0x00FF00), KAV_GUI_PART_KNOB);
    kav_bar_set_value(s, 30, false);
    redraw();
    // Value 30 ends at x 160; the 20-pixel knob spans 150..169.
    EXPECT_NE(at(149, 110), 0x00FF00u);
    EXPECT_EQ(at(150, 110), 0x00FF00u);
    EXPECT_EQ(at(169, 110), 0x00FF00u);
    EXPECT_NE(at(170, 110), 0x00FF00u);
    // A negative symmetrical value puts it on the far end from zero.
    kav_bar_set_range(s, -50, 50);
    kav_bar_set_mode(s, KAV_BAR_MODE_SYMMETRICAL);
    kav_bar_set_value(s, -30, false);
    redraw();
    EXPECT_EQ(fields(s)->right_knob_area.x1, 100 + 40 - 10);
}

class SliderThemeTest : public kavtest::WidgetTest {
protected:
    SliderThemeTest() { keepTheme_ = true; }
};

TEST_F(SliderThemeTest, KnobGrowsOnPress) {
    KavCGuiObject_t *s = kav_slider_create(screen());
    EXPECT_EQ(kav_obj_get_style_prop(s, KAV_GUI_PART_KNOB, KAV_STYLE_RADIUS).num, 0x7FFF);
    EXPECT_EQ(kav_obj_get_style_prop(s, KAV_GUI_PART_KNOB, KAV_STYLE_PAD_LEFT).num, 5);
    kav_gui_obj_add_state(s, KAV_STATE_PRESSED);
    runMs(200);
    EXPECT_EQ(kav_obj_get_style_prop(s, KAV_GUI_PART_KNOB, KAV_STYLE_TRANSFORM_WIDTH).num, 2);
    kav_gui_obj_update_layout(screen());
    redraw();
    EXPECT_GE(_kav_gui_obj_get_ext_draw_size(s), 13 / 2 + 5 + 2);
}

}  // namespace
