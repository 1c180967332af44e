/*
 * Exercises the bar widget through its setters and getters and through what it draws. The first
 * fixture runs without the theme, so sizes, colours and animation times are set by the tests; the
 * second keeps the theme and checks the styles it gives. Getters are checked straight after a
 * setter, while the indicator rectangle is read from the widget's own record and compared after a
 * redraw, which brings it up to date. Several tests walk one bar through a chain of states, so the
 * order of their calls is part of what they check.
 */
#include "kavCGui/widget/bar/KavCGuiBar.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KavGuiWidgetKit.h"

namespace {

// Parsing in 64 bits keeps both ends of the int32 range intact until i32 narrows them.
int64_t num(const std::string &s) { return std::strtoll(s.c_str(), nullptr, 10); }
int32_t i32(const std::string &s) { return static_cast<int32_t>(num(s)); }

class BarTest : public kavtest::WidgetTest {
protected:
    // At the default width of 200 and the default range 0..100, one unit of value is 2 pixels of
    // indicator, the scale the animation test counts in.
    KavCGuiObject_t *make(int w = 200, int h = 10) {
        KavCGuiObject_t *b = kav_bar_create(screen());
        EXPECT_NE(b, nullptr);
        kav_gui_obj_set_pos(b, 10, 20);
        kav_gui_obj_set_size(b, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        return b;
    }
    // Views the object as a KavCGuiBar_t, so it may be used only on objects from kav_bar_create.
    // The result refers into the widget: a later redraw changes it and deleting the bar ends it.
    static const KavCGuiArea_t &indic(KavCGuiObject_t *b) { return reinterpret_cast<KavCGuiBar_t *>(b)->indic_area; }
};

TEST_F(BarTest, StartsEmptyOverAHundredAndClampsItsValues) {
    KavCGuiObject_t *b = make();
    EXPECT_FALSE(kav_gui_obj_has_flag(b, KAV_GUI_OBJ_FLAG_CHECKABLE));
    EXPECT_FALSE(kav_gui_obj_has_flag(b, KAV_GUI_OBJ_FLAG_SCROLLABLE));
    EXPECT_EQ(kav_bar_get_value(b), 0);
    EXPECT_EQ(kav_bar_get_min_value(b), 0);
    EXPECT_EQ(kav_bar_get_max_value(b), 100);
    EXPECT_EQ(kav_bar_get_mode(b), KAV_BAR_MODE_NORMAL);
    // What the four getters must read after the call. In normal mode the start reads as the
    // minimum, in range mode as the stored start.
    struct Step {
        const char *name;
        std::function<void(KavCGuiObject_t *)> call;
        int32_t value, start, min, max;
    };
    // Each row starts from the state the row before left, so rows can't be moved or dropped alone.
    // For example, start 25 makes the later value 21 come out as 25, and that start of 25 is what
    // the range 0..10 then pulls down to 10. The mode 4 | KAV_BAR_MODE_NORMAL must act as plain
    // normal mode: the start then reads 0, not 10.
    const Step steps[] = {
        {"above the range", [](KavCGuiObject_t *o) { kav_bar_set_value(o, 150, false); }, 100, 0, 0, 100},
        {"below the range", [](KavCGuiObject_t *o) { kav_bar_set_value(o, -5, false); }, 0, 0, 0, 100},
        {"reversed range ignored", [](KavCGuiObject_t *o) { kav_bar_set_range(o, 10, 5); }, 0, 0, 0, 100},
        {"new range pulls the value in", [](KavCGuiObject_t *o) { kav_bar_set_range(o, 20, 40); }, 20, 20, 20, 40},
        {"start ignored outside range mode", [](KavCGuiObject_t *o) { kav_bar_set_start_value(o, 30, false); }, 20,
         20, 20, 40},
        {"range mode", [](KavCGuiObject_t *o) { kav_bar_set_mode(o, KAV_BAR_MODE_RANGE); }, 20, 20, 20, 40},
        {"value 35", [](KavCGuiObject_t *o) { kav_bar_set_value(o, 35, false); }, 35, 20, 20, 40},
        {"start above the value stops at it", [](KavCGuiObject_t *o) { kav_bar_set_start_value(o, 38, false); }, 35,
         35, 20, 40},
        {"start 25", [](KavCGuiObject_t *o) { kav_bar_set_start_value(o, 25, false); }, 35, 25, 20, 40},
        {"value below the start stores the start", [](KavCGuiObject_t *o) { kav_bar_set_value(o, 21, false); }, 25,
         25, 20, 40},
        {"range mode keeps the start", [](KavCGuiObject_t *o) { kav_bar_set_range(o, 0, 30); }, 25, 25, 0, 30},
        {"a range below the start pulls it in", [](KavCGuiObject_t *o) { kav_bar_set_range(o, 0, 10); }, 10, 10, 0,
         10},
        {"and the value stays in the range", [](KavCGuiObject_t *o) { kav_bar_set_value(o, 5, false); }, 10, 10, 0,
         10},
        {"range 0..30 again", [](KavCGuiObject_t *o) { kav_bar_set_range(o, 0, 30); }, 10, 10, 0, 30},
        {"value 25", [](KavCGuiObject_t *o) { kav_bar_set_value(o, 25, false); }, 25, 10, 0, 30},
        {"normal mode reads the minimum", [](KavCGuiObject_t *o) { kav_bar_set_mode(o, 4 | KAV_BAR_MODE_NORMAL); },
         25, 0, 0, 30},
        {"widest range", [](KavCGuiObject_t *o) { kav_bar_set_range(o, INT32_MIN, INT32_MAX); }, 25, INT32_MIN,
         INT32_MIN, INT32_MAX},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.call(b);
        EXPECT_EQ(kav_bar_get_value(b), s.value);
        EXPECT_EQ(kav_bar_get_start_value(b), s.start);
        EXPECT_EQ(kav_bar_get_min_value(b), s.min);
        EXPECT_EQ(kav_bar_get_max_value(b), s.max);
    }
}

// The indicator rectangle against a python model of the same integer
// arithmetic: modes, right to left, vertical, the 4-pixel minimum and ranges
// as wide as int32.
TEST_F(BarTest, IndicatorMatchesTheModel) {
    KavCGuiObject_t *b = make();
    for (const auto &c : kavtest::oracleCases("gui_bar_indicator", 16, 600)) {
        // The 16 columns are width, height, the four pads, mode, base direction, range minimum and
        // maximum, start, value, and the expected x1, y1, x2, y2.
        const std::string line = c[0] + " " + c[1] + " " + c[6] + " " + c[7] + " " + c[8] + " " + c[9] + " " + c[10] +
                                 " " + c[11];
        SCOPED_TRACE(line);
        kav_gui_obj_set_size(b, static_cast<KavCGuiCoord_t>(num(c[0])), static_cast<KavCGuiCoord_t>(num(c[1])));
        kav_obj_set_style_pad_left(b, static_cast<KavCGuiCoord_t>(num(c[2])), 0);
        kav_obj_set_style_pad_right(b, static_cast<KavCGuiCoord_t>(num(c[3])), 0);
        kav_obj_set_style_pad_top(b, static_cast<KavCGuiCoord_t>(num(c[4])), 0);
        kav_obj_set_style_pad_bottom(b, static_cast<KavCGuiCoord_t>(num(c[5])), 0);
        kav_obj_set_style_base_dir(b, static_cast<uint8_t>(num(c[7])), 0);
        // The bar is shared by all cases. Were it still in range mode, the start left by the case
        // before could raise the new value, so the value goes in under normal mode. The start goes
        // in last because it is ignored until range mode is on.
        kav_bar_set_mode(b, KAV_BAR_MODE_NORMAL);
        kav_bar_set_range(b, i32(c[8]), i32(c[9]));
        kav_bar_set_value(b, i32(c[11]), false);
        kav_bar_set_mode(b, static_cast<KavCGuiBarMode_t>(num(c[6])));
        kav_bar_set_start_value(b, i32(c[10]), false);
        // Confirms that no setter clamped the inputs, so a mismatch below points at the rectangle
        // and not at the stored values.
        ASSERT_EQ(kav_bar_get_value(b), i32(c[11]));
        ASSERT_EQ(kav_bar_get_start_value(b), i32(c[10]));
        kav_gui_obj_invalidate(b);
        refresh();
        const KavCGuiArea_t &a = indic(b);
        // Both corners are taken relative to the bar's top left corner, so the model needs no
        // knowledge of where the bar is placed.
        ASSERT_EQ(a.x1 - b->coords.x1, num(c[12]));
        ASSERT_EQ(a.y1 - b->coords.y1, num(c[13]));
        ASSERT_EQ(a.x2 - b->coords.x1, num(c[14]));
        ASSERT_EQ(a.y2 - b->coords.y1, num(c[15]));
    }
}

// The indicator paints its colour exactly over its rectangle inside the
// background, with square corners and no theme.
TEST_F(BarTest, PaintsTheIndicatorWhereTheValueIs) {
    KavCGuiObject_t *b = make(200, 10);
    kav_obj_set_style_bg_opa(b, 255, 0);
    kav_obj_set_style_bg_color(b, kav_color_hex(0x0000FF), 0);
    kav_obj_set_style_bg_opa(b, 255, KAV_GUI_PART_INDICATOR);
    kav_obj_set_style_bg_color(b, kav_color_hex(0xFF0000), KAV_GUI_PART_INDICATOR);
    kav_bar_set_range(b, 0, 10'000'000);
    // 200 x 2,500,000 / 10,000,000 = 50 pixels, from x 10 to x 59; the samples at 59 and 61 sit on
    // either side of the edge.
    kav_bar_set_value(b, 2'500'000, false);  // a quarter: 50 of 200 pixels
    redraw();
    const int y = 25;
    EXPECT_EQ(at(10, y), 0xFF0000u);
    EXPECT_EQ(at(59, y), 0xFF0000u);
    EXPECT_EQ(at(61, y), 0x0000FFu);
    EXPECT_EQ(at(209, y), 0x0000FFu);
    // The span of this range does not fit in an int32. Zero lies half way, about 100 pixels in, so
    // the edge is near x 110 and the samples at 108 and 111 leave room for rounding.
    kav_bar_set_range(b, INT32_MIN, INT32_MAX);
    kav_bar_set_value(b, 0, false);  // the middle
    redraw();
    EXPECT_EQ(at(108, y), 0xFF0000u);
    EXPECT_EQ(at(111, y), 0x0000FFu);
}

TEST_F(BarTest, EmptyRangeDrawsWithoutDividingByZero) {
    KavCGuiObject_t *b = make();
    // Minimum and maximum are equal, so a length worked out as a share of the range would divide
    // by 5 - 5 = 0.
    kav_bar_set_range(b, 5, 5);
    kav_bar_set_value(b, 5, false);
    kav_bar_set_mode(b, KAV_BAR_MODE_SYMMETRICAL);
    redraw();
    EXPECT_EQ(kav_bar_get_value(b), 5);
    EXPECT_EQ(indic(b).x2 - indic(b).x1, 0);
}

// A second animated change starts from the first one's target; readers see
// the target at once and the drawn indicator follows.
TEST_F(BarTest, AnimationsChainFromTheTarget) {
    KavCGuiObject_t *b = make(200, 10);
    kav_obj_set_style_anim_time(b, 300, 0);
    kav_bar_set_value(b, 50, true);
    EXPECT_EQ(kav_bar_get_value(b), 50);
    runMs(150);
    redraw();
    // The full length for 50 is 100 pixels. The bounds are wide because only being under way
    // matters here, not the exact step reached after 150 of 300 ms.
    const int16_t midway = indic(b).x2 - indic(b).x1;
    EXPECT_GT(midway, 10);
    EXPECT_LT(midway, 90);
    kav_bar_set_value(b, 80, true);
    const KavCGuiBar_t *f = reinterpret_cast<const KavCGuiBar_t *>(b);
    // The origin is 50 although the indicator is still drawn short of it: the new run starts from
    // the old target, not from the drawn position.
    EXPECT_EQ(f->value_anim.origin, 50);
    EXPECT_EQ(f->value_anim.target, 80);
    EXPECT_EQ(kav_bar_get_value(b), 80);
    runMs(400);
    // A progress of -1 marks a record with no animation running; 400 ms outlasts the 300 ms set
    // above.
    EXPECT_EQ(f->value_anim.progress, -1);
    redraw();
    EXPECT_EQ(indic(b).x2 - indic(b).x1, 160);
    // The start value animates on its own record and lands in the field.
    kav_bar_set_mode(b, KAV_BAR_MODE_RANGE);
    kav_bar_set_start_value(b, 30, true);
    EXPECT_EQ(kav_bar_get_start_value(b), 30);
    runMs(400);
    // The getter already gave 30 while the animation ran, so the field is read directly to see
    // that the end of the run stored it.
    EXPECT_EQ(f->start_value, 30);
    EXPECT_EQ(f->start_anim.progress, -1);
    // A new range during an animation moves its target into the range.
    kav_bar_set_value(b, 90, true);
    // The target of 90 lies outside 0..40 and must become 40 at once, and the running animation
    // must not write 90 back when it ends.
    kav_bar_set_range(b, 0, 40);
    EXPECT_EQ(kav_bar_get_value(b), 40);
    runMs(400);
    EXPECT_EQ(kav_bar_get_value(b), 40);
    EXPECT_EQ(f->value, 40);
    // Deleting a bar in the middle of an animation leaves nothing running.
    kav_bar_set_value(b, 10, true);
    // Runs past the 300 ms of the animation, since one still registered would write into the
    // deleted bar.
    kav_gui_obj_del(b);
    runMs(400);
}

TEST_F(BarTest, DrawPartEventsNameTheIndicator) {
    KavCGuiObject_t *b = make(200, 10);
    struct Seen {
        int begins = 0, ends = 0, withRect = 0;
    } seen;
    kav_gui_obj_add_event_cb(
        b,
        [](KavCGuiEvent_t *e) {
            auto *pd = static_cast<KavCGuiObjDrawPartDsc_t *>(kav_gui_event_get_draw_part_dsc(e));
            // The callback is registered for every event, so this lets through just the bar's own
            // part of type 0.
            if (!kav_gui_obj_draw_part_check_type(pd, &kav_gui_bar_class, 0)) return;
            auto *s = static_cast<Seen *>(kav_gui_event_get_user_data(e));
            EXPECT_EQ(pd->part, KAV_GUI_PART_INDICATOR);
            if (kav_gui_event_get_code(e) == KAV_EVENT_DRAW_PART_BEGIN) ++s->begins;
            else ++s->ends;
            // Counted at both begin and end, so one draw with a descriptor adds 2.
            if (pd->rect_dsc != nullptr) ++s->withRect;
        },
        KAV_EVENT_ALL, &seen);
    redraw();  // value 0: an empty indicator still reports itself, without a descriptor
    EXPECT_EQ(seen.begins, 1);
    EXPECT_EQ(seen.ends, 1);
    EXPECT_EQ(seen.withRect, 0);
    kav_bar_set_value(b, 40, false);
    redraw();
    EXPECT_EQ(seen.begins, 2);
    EXPECT_EQ(seen.withRect, 2);
}

class BarThemeTest : public kavtest::WidgetTest {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the flag is set by then.
    BarThemeTest() { keepTheme_ = true; }
};

TEST_F(BarThemeTest, ThemeGivesAFaintTrackAndAFullIndicator) {
    KavCGuiObject_t *b = kav_bar_create(screen());
    kav_bar_set_value(b, 50, false);
    const KavCGuiColor_t primary = kav_theme_default_get()->color_primary;
    EXPECT_EQ(kav_obj_get_style_prop(b, KAV_GUI_PART_MAIN, KAV_STYLE_BG_OPA).num, 51);
    EXPECT_EQ(kav_obj_get_style_prop(b, KAV_GUI_PART_INDICATOR, KAV_STYLE_BG_OPA).num, 255);
    EXPECT_EQ(kav_obj_get_style_prop(b, KAV_GUI_PART_INDICATOR, KAV_STYLE_BG_COLOR).color.full, primary.full);
    EXPECT_EQ(kav_obj_get_style_prop(b, KAV_GUI_PART_INDICATOR, KAV_STYLE_RADIUS).num, 0x7FFF);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(b), 260);
    EXPECT_EQ(kav_gui_obj_get_height(b), 13);
    redraw();
    const int y = b->coords.y1 + 6;
    // At value 50 the indicator covers about half of the 260 pixels, so 60 pixels in is on it and
    // clear of the rounded end. The mask drops the top byte, leaving the 24 bits of colour that
    // at() is compared with.
    EXPECT_EQ(at(b->coords.x1 + 60, y), primary.full & 0xFFFFFFu);
}

}  // namespace
