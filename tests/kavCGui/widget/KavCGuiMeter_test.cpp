/*
 * Checks the meter widget three ways: through its getters, through the draw events it sends and
 * through the pixels it renders. watch() copies what the tick, needle and hub events report into a
 * Seen record, and draw() clears that record before repainting, so the tests read the result of
 * one repaint. redNear() looks at pixels instead and needs the ticks styled red beforehand. Both
 * rely on the geometry set up by make(), because the centre (230, 230) is written out as a
 * constant.
 */
#include "kavCGui/widget/meter/KavCGuiMeter.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "KavGuiWidgetKit.h"

namespace {

// Parses in 64 bits, so expected values are compared before any narrowing; text without a number
// gives 0.
int64_t num(const std::string &s) { return std::strtoll(s.c_str(), nullptr, 10); }

struct Seen {
    int tickBegins = 0, tickEnds = 0;
    KavCGuiPoint_t tip{};
    bool needle = false, hub = false;
    KavCGuiArea_t hubArea{};
};

// Registered for all events, so it filters by draw part: type 0 is the ticks, 1 the needle and 2
// the hub. Needle and hub are recorded at the begin event only.
void watch(KavCGuiEvent_t *e) {
    auto *pd = static_cast<KavCGuiObjDrawPartDsc_t *>(kav_gui_event_get_draw_part_dsc(e));
    auto *s = static_cast<Seen *>(kav_gui_event_get_user_data(e));
    const bool begin = kav_gui_event_get_code(e) == KAV_EVENT_DRAW_PART_BEGIN;
    // A tick event other than the begin one counts as an end, so equal counters mean the two
    // events came in pairs.
    if (kav_gui_obj_draw_part_check_type(pd, &kav_meter_class, 0)) (begin ? s->tickBegins : s->tickEnds)++;
    if (begin && kav_gui_obj_draw_part_check_type(pd, &kav_meter_class, 1)) {
        s->needle = true;
        s->tip = *pd->p2;
        EXPECT_TRUE(pd->line_dsc->round_start && pd->line_dsc->round_end);
    }
    if (begin && kav_gui_obj_draw_part_check_type(pd, &kav_meter_class, 2)) {
        s->hub = true;
        s->hubArea = *pd->draw_area;
    }
}

class MeterTest : public kavtest::WidgetTest {
protected:
    // 260 x 260 at (100, 100) without paddings: radius 130 about (230, 230).
    KavCGuiObject_t *make() {
        KavCGuiObject_t *m = kav_meter_create(screen());
        EXPECT_NE(m, nullptr);
        kav_gui_obj_set_pos(m, 100, 100);
        kav_gui_obj_update_layout(screen());
        // The meter is handed the address of seen_, which is why draw() resets the record in
        // place.
        kav_gui_obj_add_event_cb(m, watch, KAV_EVENT_ALL, &seen_);
        return m;
    }
    void draw(KavCGuiObject_t *m) {
        // Without this reset an earlier needle would still be recorded, and the check that a tiny
        // meter draws none could not work.
        seen_ = Seen{};
        kav_gui_obj_invalidate(m);
        refresh();
    }
    // Red (an antialiased edge counts) within a pixel of the point rho out at deg degrees.
    bool redNear(double rho, int deg) {
        // Screen y grows downwards, so angles run clockwise: rho 126 at 90 degrees is the point
        // (230, 356), straight below the centre.
        const double a = deg * 3.14159265358979 / 180.0;
        const int x = 230 + static_cast<int>(std::lround(rho * std::cos(a)));
        const int y = 230 + static_cast<int>(std::lround(rho * std::sin(a)));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (static_cast<int>(at(x + dx, y + dy) >> 16) - static_cast<int>((at(x + dx, y + dy) >> 8) & 0xFFu) >
                    100)
                    return true;
        return false;
    }
    Seen seen_;
};

TEST_F(MeterTest, StartsWithTwentyOneTicksOver270Degrees) {
    KavCGuiObject_t *m = make();
    EXPECT_EQ(kav_gui_obj_get_width(m), 260);
    EXPECT_FALSE(kav_gui_obj_has_flag_any(
        m, KAV_GUI_OBJ_FLAG_CLICKABLE | KAV_GUI_OBJ_FLAG_SCROLLABLE | KAV_GUI_OBJ_FLAG_SCROLL_CHAIN));
    EXPECT_EQ(kav_meter_get_tick_count(m), 21);
    EXPECT_EQ(kav_meter_get_tick_major_nth(m), 5);
    EXPECT_EQ(kav_meter_get_rotation(m), 135);
    EXPECT_EQ(kav_meter_get_angle_range(m), 270);
    kav_obj_set_style_line_color(m, kav_color_hex(0xFF0000), KAV_GUI_PART_TICKS);
    kav_obj_set_style_line_width(m, 2, KAV_GUI_PART_TICKS);
    redraw();
    // Ticks 0, 5, 10, 15 and 20 reach 16 pixels in, the others 8.
    for (int i = 0; i < 21; ++i) {
        SCOPED_TRACE(i);
        // Multiplying before dividing keeps the error to half a degree: tick 1 is at 148 instead
        // of 148.5, and tick 20 at 405, which is 45 degrees.
        const int deg = 135 + i * 270 / 20;
        EXPECT_TRUE(redNear(126, deg));
        // 118 is 12 pixels in from the rim at 130, past the end of an 8-pixel tick but still on a
        // 16-pixel one.
        EXPECT_EQ(redNear(118, deg), i % 5 == 0);
    }
    EXPECT_FALSE(redNear(126, 90));  // nothing in the gap
}

// The needle's tip and the tick angles against a python model, ranges as
// wide as int32 included.
TEST_F(MeterTest, NeedleMatchesTheModel) {
    KavCGuiObject_t *m = make();
    for (const auto &c : kavtest::oracleCases("gui_meter", 10, 150)) {
        SCOPED_TRACE(c[0] + ".." + c[1] + " value " + c[2] + " rotation " + c[3] + " range " + c[4]);
        kav_meter_set_range(m, static_cast<int32_t>(num(c[0])), static_cast<int32_t>(num(c[1])));
        // The value follows the range because the setter clamps it to the range in force.
        kav_meter_set_value(m, static_cast<int32_t>(num(c[2])));
        // The setter takes the angle range before the rotation, the reverse of the column order.
        kav_meter_set_scale_angle(m, static_cast<uint16_t>(num(c[4])), static_cast<uint16_t>(num(c[3])));
        kav_meter_set_scale_ticks(m, static_cast<uint16_t>(num(c[5])), 5, 8, static_cast<int16_t>(num(c[6])));
        draw(m);
        ASSERT_TRUE(seen_.needle);
        ASSERT_EQ(seen_.tip.x - 230, num(c[7]));
        ASSERT_EQ(seen_.tip.y - 230, num(c[8]));
        // With fewer than two ticks no tick event is expected at all.
        ASSERT_EQ(seen_.tickBegins, num(c[5]) > 1 ? 1 : 0);
        ASSERT_EQ(seen_.tickEnds, seen_.tickBegins);
        ASSERT_TRUE(seen_.hub);
    }
}

TEST_F(MeterTest, SettersClampAndKeepMajorNthAboveZero) {
    KavCGuiObject_t *m = make();
    kav_meter_set_value(m, 150);
    EXPECT_EQ(kav_meter_get_value(m), 100);
    // A new range clamps the stored value again: 100 rises to 200 here, and 200 falls to 50 below.
    kav_meter_set_range(m, 200, 300);
    EXPECT_EQ(kav_meter_get_value(m), 200);
    kav_meter_set_range(m, 0, 50);
    EXPECT_EQ(kav_meter_get_value(m), 50);
    kav_meter_set_scale_ticks(m, 10, 0, 8, 500);  // every tick major, longer than the radius
    EXPECT_EQ(kav_meter_get_tick_major_nth(m), 1);
    kav_obj_set_style_line_color(m, kav_color_hex(0xFF0000), KAV_GUI_PART_TICKS);
    kav_obj_set_style_line_width(m, 2, KAV_GUI_PART_TICKS);
    redraw();
    EXPECT_TRUE(redNear(5, 135));  // a tick longer than the radius reaches the centre
    kav_obj_set_style_line_width(m, 4, KAV_GUI_PART_INDICATOR);
    draw(m);
    EXPECT_EQ(seen_.hubArea.x1, 230 - 4);
    EXPECT_EQ(seen_.hubArea.x2, 230 + 4);
    // A meter too small for a radius draws nothing.
    kav_gui_obj_set_size(m, 1, 1);
    kav_gui_obj_update_layout(screen());
    draw(m);
    EXPECT_FALSE(seen_.needle);
}

class MeterThemeTest : public kavtest::WidgetTest {
protected:
    // googletest constructs the fixture before it calls SetUp(), so the flag is already set by
    // then.
    MeterThemeTest() { keepTheme_ = true; }
};

TEST_F(MeterThemeTest, RoundPanelWithTicksAndHub) {
    KavCGuiObject_t *m = kav_meter_create(screen());
    EXPECT_EQ(kav_obj_get_style_prop(m, KAV_GUI_PART_MAIN, KAV_STYLE_RADIUS).num, 0x7FFF);
    EXPECT_EQ(kav_obj_get_style_prop(m, KAV_GUI_PART_TICKS, KAV_STYLE_LINE_WIDTH).num, 4);
    EXPECT_EQ(kav_obj_get_style_prop(m, KAV_GUI_PART_INDICATOR, KAV_STYLE_RADIUS).num, 0x7FFF);
    kav_meter_set_value(m, 70);
    redraw();
}

}  // namespace
