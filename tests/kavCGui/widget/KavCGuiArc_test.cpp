#include "kavCGui/widget/arc/KavCGuiArc.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/util/KavCGui_Math.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "KavGuiWidgetKit.h"

namespace {

int64_t num(const std::string &s) { return std::strtoll(s.c_str(), nullptr, 10); }

void captureKnob(KavCGuiEvent_t *e) {
    auto *pd = static_cast<KavCGuiObjDrawPartDsc_t *>(kav_gui_event_get_draw_part_dsc(e));
    if (!kav_gui_obj_draw_part_check_type(pd, &kav_arc_class, 2)) return;
    *static_cast<KavCGuiArea_t *>(kav_gui_event_get_user_data(e)) = *pd->draw_area;
}

class ArcTest : public kavtest::WidgetTest {
protected:
    // 200 x 200 at (100, 100): centre (200, 200), radius 100, both arcs 10 wide.
    KavCGuiObject_t *make() {
        KavCGuiObject_t *a = kav_arc_create(screen());
        EXPECT_NE(a, nullptr);
        kav_gui_obj_set_pos(a, 100, 100);
        kav_gui_obj_set_size(a, 200, 200);
        kav_obj_set_style_arc_width(a, 10, 0);
        kav_obj_set_style_arc_width(a, 10, KAV_GUI_PART_INDICATOR);
        kav_gui_obj_update_layout(screen());
        listen(a, [](KavCGuiObject_t *o) { return static_cast<int32_t>(kav_arc_get_value(o)); });
        return a;
    }
    // A pointer reading 95 pixels from the centre at `deg` degrees.
    void toward(int deg, bool pressed = true) {
        const double r = deg * 3.14159265358979 / 180.0;
        pointer(pressed ? KAV_INDEV_STATE_PRESSED : KAV_INDEV_STATE_RELEASED,
                pt(200 + static_cast<int>(std::lround(95 * std::cos(r))),
                   200 + static_cast<int>(std::lround(95 * std::sin(r)))));
    }
    static KavCGuiArc_t *fields(KavCGuiObject_t *o) { return reinterpret_cast<KavCGuiArc_t *>(o); }
};

TEST_F(ArcTest, FreshArcHasNoValueYet) {
    KavCGuiObject_t *a = make();
    EXPECT_EQ(kav_arc_get_value(a), -32768);
    EXPECT_EQ(kav_arc_get_angle_start(a), 135);
    EXPECT_EQ(kav_arc_get_angle_end(a), 270);
    EXPECT_EQ(kav_arc_get_bg_angle_start(a), 135);
    EXPECT_EQ(kav_arc_get_bg_angle_end(a), 45);
    EXPECT_EQ(kav_arc_get_min_value(a), 0);
    EXPECT_EQ(kav_arc_get_max_value(a), 100);
    EXPECT_TRUE(kav_gui_obj_is_editable(a));
    EXPECT_TRUE(kav_gui_obj_has_flag(a, KAV_GUI_OBJ_FLAG_CLICKABLE));
    EXPECT_FALSE(kav_gui_obj_has_flag_any(a, KAV_GUI_OBJ_FLAG_SCROLLABLE | KAV_GUI_OBJ_FLAG_SCROLL_CHAIN));
    EXPECT_EQ(a->spec_attr->ext_click_pad, 13);
    kav_arc_set_value(a, 150);
    EXPECT_EQ(kav_arc_get_value(a), 100);
    EXPECT_EQ(kav_arc_get_angle_end(a), 45);
    kav_arc_set_start_angle(a, 725);  // whole turns are dropped
    EXPECT_EQ(kav_arc_get_angle_start(a), 5);
    kav_arc_set_start_angle(a, 720);
    EXPECT_EQ(kav_arc_get_angle_start(a), 360);
}

// Value to indicator angles and the knob's place, against a python model:
// the three modes, random background angles and ranges.
TEST_F(ArcTest, ValueToAnglesMatchesTheModel) {
    KavCGuiObject_t *a = make();
    size_t n = 0;
    for (const auto &c : kavtest::oracleCases("gui_arc_value", 10, 500)) {
        SCOPED_TRACE("mode " + c[0] + " range " + c[1] + ".." + c[2] + " bg " + c[3] + ".." + c[4] + " value " + c[5]);
        kav_arc_set_range(a, static_cast<int16_t>(num(c[1])), static_cast<int16_t>(num(c[2])));
        kav_arc_set_bg_angles(a, static_cast<uint16_t>(num(c[3])), static_cast<uint16_t>(num(c[4])));
        kav_arc_set_mode(a, static_cast<KavCGuiArcMode_t>(num(c[0])));
        kav_arc_set_value(a, static_cast<int16_t>(num(c[5])));
        ASSERT_EQ(kav_arc_get_angle_start(a), num(c[6]));
        ASSERT_EQ(kav_arc_get_angle_end(a), num(c[7]));
        if (n++ % 4 != 0) continue;  // drawing every case would cost seconds on a loaded builder
        // The knob is drawn 5 pixels either side of its centre.
        KavCGuiArea_t knob{};
        kav_gui_obj_add_event_cb(a, captureKnob, KAV_EVENT_DRAW_PART_BEGIN, &knob);
        kav_gui_obj_invalidate(a);
        refresh();
        kav_gui_obj_remove_event_cb(a, captureKnob);
        const bool seen = knob.x2 != 0;
        ASSERT_TRUE(seen);
        ASSERT_EQ(knob.x1 + 5 - 200, num(c[8]));
        ASSERT_EQ(knob.y1 + 5 - 200, num(c[9]));
    }
}

// Dragging, against a python model of the dead zone between the ends and
// the rate limit: random background angles, rotations, ranges and change
// rates, and walks of readings 30 ms apart, some steps crossing the gap.
TEST_F(ArcTest, DragMatchesTheModel) {
    for (const auto &c : kavtest::oracleCases("gui_arc_drag", 31, 150)) {
        SCOPED_TRACE("rotation " + c[0] + " bg " + c[1] + ".." + c[2] + " range " + c[3] + ".." + c[4] + " rate " +
                     c[5] + " value " + c[6]);
        KavCGuiObject_t *a = make();
        kav_arc_set_rotation(a, static_cast<uint16_t>(num(c[0])));
        kav_arc_set_bg_angles(a, static_cast<uint16_t>(num(c[1])), static_cast<uint16_t>(num(c[2])));
        kav_arc_set_change_rate(a, static_cast<uint16_t>(num(c[5])));
        kav_arc_set_range(a, static_cast<int16_t>(num(c[3])), static_cast<int16_t>(num(c[4])));
        kav_arc_set_value(a, static_cast<int16_t>(num(c[6])));
        ASSERT_EQ(kav_arc_get_value(a), num(c[6]));
        heard_.clear();
        std::vector<int32_t> changes;
        for (size_t i = 0; i < 8; ++i) {
            press(200 + static_cast<int>(num(c[7 + 2 * i])), 200 + static_cast<int>(num(c[8 + 2 * i])));
            const int32_t want = static_cast<int32_t>(num(c[23 + i]));
            ASSERT_EQ(kav_arc_get_value(a), want) << "after reading " << i + 1;
            if (want != (changes.empty() ? num(c[6]) : changes.back())) changes.push_back(want);
        }
        EXPECT_EQ(heard_, changes);  // one report per change
        release(200, 200);
        kav_gui_obj_del(a);
        heard_.clear();
    }
}

// A legal value of -1 keeps its indicator across a mode change.
TEST_F(ArcTest, ModeChangeKeepsAValueOfMinusOne) {
    KavCGuiObject_t *a = make();
    kav_arc_set_range(a, -100, 100);
    kav_arc_set_value(a, -1);
    kav_arc_set_mode(a, KAV_ARC_MODE_SYMMETRICAL);
    EXPECT_EQ(kav_arc_get_value(a), -1);
    EXPECT_EQ(kav_arc_get_angle_start(a), 268);  // 135 + 99 x 135 / 100, just before the middle
    EXPECT_EQ(kav_arc_get_angle_end(a), 270);
    kav_arc_set_mode(a, KAV_ARC_MODE_NORMAL);
    EXPECT_EQ(kav_arc_get_value(a), -1);
    EXPECT_EQ(kav_arc_get_angle_end(a), 268);  // 135 + 99 x 270 / 200
    // Symmetrical 0..100 at 50: a zero-length indicator in the middle.
    kav_arc_set_range(a, 0, 100);
    kav_arc_set_mode(a, KAV_ARC_MODE_SYMMETRICAL);
    kav_arc_set_value(a, 50);
    EXPECT_EQ(kav_arc_get_angle_start(a), 270);
    EXPECT_EQ(kav_arc_get_angle_end(a), 270);
}

// A drag turns the value at most change rate x elapsed per event: from the
// start towards the opposite side, 21 degrees each 30 ms at 720 per second.
TEST_F(ArcTest, DragIsRateLimited) {
    KavCGuiObject_t *a = make();
    kav_arc_set_value(a, 0);
    toward(135);  // the press on the start begins the drag
    ASSERT_TRUE(fields(a)->dragging);
    for (int i = 0; i < 6; ++i) toward(315);
    toward(315, false);
    EXPECT_FALSE(fields(a)->dragging);
    EXPECT_EQ(heard_, (std::vector<int32_t>{8, 15, 22, 30, 38, 45}));
}

// Pushed backwards past the start into the gap, the value stays at the
// minimum instead of jumping to the maximum; from the maximum onwards past
// the end it stays at the maximum.
TEST_F(ArcTest, DraggingIntoTheGapStaysAtTheNearerEnd) {
    KavCGuiObject_t *a = make();
    kav_arc_set_value(a, 0);
    toward(140);
    for (int deg : {130, 110, 95, 80, 95}) toward(deg);
    toward(95, false);
    EXPECT_EQ(kav_arc_get_value(a), 0);
    EXPECT_TRUE(heard_.empty());
    kav_arc_set_value(a, 100);
    toward(40);
    for (int deg : {50, 70, 85, 100}) toward(deg);
    toward(100, false);
    EXPECT_EQ(kav_arc_get_value(a), 100);
    EXPECT_TRUE(heard_.empty());
}

TEST_F(ArcTest, PressNearTheCentreDoesNotTurn) {
    KavCGuiObject_t *a = make();
    kav_arc_set_value(a, 10);
    press(200 + 40, 200);
    press(200 + 40, 200 + 10);
    release(200 + 40, 200 + 10);
    EXPECT_EQ(kav_arc_get_value(a), 10);
    EXPECT_FALSE(fields(a)->dragging);
}

// An empty range has one value: a drag leaves it there and divides nothing.
TEST_F(ArcTest, DragOnAnEmptyRangeKeepsTheMinimum) {
    KavCGuiObject_t *a = make();
    kav_arc_set_range(a, 7, 7);
    EXPECT_EQ(kav_arc_get_value(a), 7);
    toward(135);
    for (int deg : {180, 270, 0}) toward(deg);
    toward(0, false);
    EXPECT_EQ(kav_arc_get_value(a), 7);
    EXPECT_TRUE(heard_.empty());
}

TEST_F(ArcTest, KeysStepAndReport) {
    KavCGuiObject_t *a = make();
    kav_arc_set_range(a, 0, 3);
    kav_arc_set_value(a, 1);
    focusWith(&keys_, KAV_INDEV_TYPE_KEYPAD, a);
    for (uint32_t k : std::vector<uint32_t>{KAV_KEY_UP, KAV_KEY_RIGHT, KAV_KEY_RIGHT, KAV_KEY_DOWN, KAV_KEY_LEFT,
                                            KAV_KEY_LEFT, KAV_KEY_LEFT, 'x'})
        key(k);
    EXPECT_EQ(heard_, (std::vector<int32_t>{2, 3, 2, 1, 0}));
}

// The hit test takes the ring: not the hole, not beyond the rim.
TEST_F(ArcTest, HitTestTakesTheRing) {
    KavCGuiObject_t *a = make();
    kav_gui_obj_add_flag(a, KAV_GUI_OBJ_FLAG_ADV_HITTEST);
    struct Case {
        int dx;
        bool hit;
    };
    // r 100, width 10, extended click 13: the ring runs from 77 to 123.
    for (const Case c : {Case{0, false}, Case{76, false}, Case{77, true}, Case{100, true}, Case{105, true}}) {
        const KavCGuiPoint_t p = pt(200 + c.dx, 200);
        EXPECT_EQ(kav_gui_obj_hit_test(a, &p), c.hit) << c.dx;
    }
}

TEST_F(ArcTest, SpinnerTurnsForEver) {
    KavCGuiObject_t *s = kav_spinner_create(screen(), 1000, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(kav_gui_obj_has_flag(s, KAV_GUI_OBJ_FLAG_CLICKABLE));
    EXPECT_EQ(kav_arc_get_angle_start(s), 0);
    EXPECT_EQ(kav_arc_get_angle_end(s), 1);
    EXPECT_EQ(kav_arc_get_bg_angle_end(s), 360);
    runMs(250);
    const uint16_t quarter = kav_arc_get_rotation(s);
    EXPECT_GT(quarter, 45);
    EXPECT_LT(quarter, 135);
    runMs(1000);
    EXPECT_GT(kav_arc_get_rotation(s), 0);
    redraw();
    KavCGuiObject_t *big = kav_spinner_create(screen(), 0, 1000);
    EXPECT_EQ(kav_arc_get_angle_end(big), 360);
    kav_gui_obj_del(s);
    runMs(100);  // its animation went with it
    EXPECT_EQ(kav_anim_get(s, kav_spinner_anim_exec_cb), nullptr);
}

// The background and the indicator are drawn as arcs of their colours.
TEST_F(ArcTest, DrawsBackgroundAndIndicator) {
    KavCGuiObject_t *a = make();
    kav_obj_set_style_arc_color(a, kav_color_hex(0x0000FF), 0);
    kav_obj_set_style_arc_color(a, kav_color_hex(0xFF0000), KAV_GUI_PART_INDICATOR);
    kav_arc_set_value(a, 50);  // indicator 135..270
    redraw();
    EXPECT_EQ(at(200 - 95, 200), 0xFF0000u);  // 180 degrees: on the indicator
    EXPECT_EQ(at(200 + 95, 200), 0x0000FFu);  // 0 degrees: background only
    EXPECT_NE(at(200, 200 + 95), 0x0000FFu);  // 90 degrees: the gap
}

class ArcThemeTest : public kavtest::WidgetTest {
protected:
    ArcThemeTest() { keepTheme_ = true; }
};

TEST_F(ArcThemeTest, RoundedTrackAndPrimaryIndicator) {
    KavCGuiObject_t *a = kav_arc_create(screen());
    EXPECT_EQ(kav_obj_get_style_prop(a, KAV_GUI_PART_MAIN, KAV_STYLE_ARC_WIDTH).num, 12);
    EXPECT_EQ(kav_obj_get_style_prop(a, KAV_GUI_PART_INDICATOR, KAV_STYLE_ARC_COLOR).color.full,
              kav_theme_default_get()->color_primary.full);
    EXPECT_EQ(kav_obj_get_style_prop(a, KAV_GUI_PART_KNOB, KAV_STYLE_PAD_LEFT).num, 5);
    KavCGuiObject_t *s = kav_spinner_create(screen(), 500, 60);
    EXPECT_EQ(kav_obj_get_style_prop(s, KAV_GUI_PART_KNOB, KAV_STYLE_PAD_LEFT).num, 0);
    redraw();
}

}  // namespace
