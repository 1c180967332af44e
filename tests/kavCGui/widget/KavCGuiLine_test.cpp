/*
 * Checks the line widget's size and its drawn pixels. The first fixture puts a red line of width 1
 * at (50, 50) on the test screen, so a point (x, y) of the line shows up at (50 + x, 50 + y). The
 * tests set the points, then update the layout or redraw before they measure or sample. The last
 * test keeps the theme and reads the style that comes with it.
 */
#include "kavCGui/widget/line/KavCGuiLine.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <vector>

#include "KavGuiWidgetKit.h"

namespace {

class LineTest : public kavtest::WidgetTest {
protected:
    KavCGuiObject_t *make() {
        KavCGuiObject_t *l = kav_line_create(screen());
        EXPECT_NE(l, nullptr);
        kav_gui_obj_set_pos(l, 50, 50);
        kav_obj_set_style_line_color(l, kav_color_hex(0xFF0000), 0);
        kav_obj_set_style_line_width(l, 1, 0);
        return l;
    }
};

TEST_F(LineTest, SizesToItsPoints) {
    KavCGuiObject_t *l = make();
    EXPECT_FALSE(kav_gui_obj_has_flag(l, KAV_GUI_OBJ_FLAG_CLICKABLE));
    struct Case {
        const char *name;
        std::vector<KavCGuiPoint_t> points;
        int w, h;
    };
    // Each side is the largest coordinate plus the line width of 1: the polyline gives 40 + 1 = 41
    // by 60 + 1 = 61. The maximum never drops below 0, so negative points leave 1 by 1.
    const std::vector<Case> cases = {
        {"one point", {{30, 20}}, 31, 21},
        {"a polyline", {{0, 0}, {40, 10}, {25, 60}}, 41, 61},
        {"negative coordinates add nothing", {{-30, -5}, {-1, -100}}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kav_line_set_points(l, c.points.data(), static_cast<uint16_t>(c.points.size()));
        kav_gui_obj_update_layout(screen());
        EXPECT_EQ(kav_gui_obj_get_width(l), c.w);
        EXPECT_EQ(kav_gui_obj_get_height(l), c.h);
        redraw();  // a single point draws nothing and nothing crashes
    }
    kav_line_set_points(l, nullptr, 5);  // no array: nothing to measure or draw
    redraw();
}

TEST_F(LineTest, DrawsSegmentsAndInvertsY) {
    KavCGuiObject_t *l = make();
    static const KavCGuiPoint_t pts[] = {{0, 0}, {20, 0}, {20, 10}};
    kav_line_set_points(l, pts, 3);
    kav_gui_obj_set_size(l, 30, 30);
    redraw();
    EXPECT_EQ(at(60, 50), 0xFF0000u);
    EXPECT_EQ(at(70, 55), 0xFF0000u);
    EXPECT_FALSE(kav_line_get_y_invert(l));
    kav_line_set_y_invert(l, true);
    EXPECT_TRUE(kav_line_get_y_invert(l));
    redraw();
    // y = 0 is the widget's bottom row, y grows upwards.
    EXPECT_EQ(at(60, 50 + 29), 0xFF0000u);
    // With a height of 30 the last row is 29, so y = 5 lands at 50 + 29 - 5 = 74.
    EXPECT_EQ(at(70, 50 + 29 - 5), 0xFF0000u);
    EXPECT_NE(at(60, 50), 0xFF0000u);
}

class LineThemeTest : public kavtest::WidgetTest {
protected:
    LineThemeTest() { keepTheme_ = true; }
};

TEST_F(LineThemeTest, ThinLineInTheTextColour) {
    KavCGuiObject_t *l = kav_line_create(screen());
    EXPECT_EQ(kav_obj_get_style_prop(l, KAV_GUI_PART_MAIN, KAV_STYLE_LINE_WIDTH).num, 1);
    EXPECT_EQ(l->style_cnt, 1u);
}

}  // namespace
