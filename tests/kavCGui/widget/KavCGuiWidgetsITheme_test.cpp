// The default theme's rules for the button matrix, keyboard, tab view and
// table, at the registration's dpi 130 on an 800-wide (large) display.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"
#include "kavCGui/widget/keyboard/KavCGuiKeyboard.h"
#include "kavCGui/widget/table/KavCGuiTable.h"
#include "kavCGui/widget/tabview/KavCGuiTabview.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <gtest/gtest.h>

#include "KavGuiTestFixture.h"

namespace {

// Reads styles as the theme resolves them for a part and state, without having to bring the widget
// into that state through input.
class WidgetsThemeTest : public kavtest::GuiTest {
protected:
    WidgetsThemeTest() { keepTheme_ = true; }
    // Colours are read through the same num member, so an expected colour has to be cast to
    // int32_t before it is compared.
    static int32_t num(const KavCGuiObject_t *o, uint32_t part, KavCGuiStyleProp_t p) {
        return kav_obj_get_style_prop(o, part, p).num;
    }
    // With the object's state set for the look asked for.
    static int32_t numIn(KavCGuiObject_t *o, KavCGuiState_t st, uint32_t part, KavCGuiStyleProp_t p) {
        // The state field is written directly, so the lookup sees the new state at once and no
        // state-change handling runs. The old value must be put back, or later layout and drawing
        // would use the borrowed state.
        const KavCGuiState_t saved = o->state;
        o->state = st;
        const int32_t v = num(o, part, p);
        o->state = saved;
        return v;
    }
};

// Reads one pixel of the headless display, stored row by row, so its index is y * w + x. Without a
// buffer, or for a point outside it, the result is a zeroed colour instead of a read out of
// bounds.
KavCGuiColor_t pixelAt(int32_t x, int32_t y) {
    int32_t w = 0;
    int32_t h = 0;
    const KavCGuiColor_t *px = kav_video_headless_pixels(&w, &h);
    if (px == nullptr || x < 0 || y < 0 || x >= w || y >= h) return KavCGuiColor_t{};
    return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
}

// DPX(n) at dpi 130.
constexpr int32_t dpx(int32_t n) { return (130 * n + 80) / 160 < 1 ? 1 : (130 * n + 80) / 160; }

}  // namespace

TEST_F(WidgetsThemeTest, ButtonMatrixHasCardAndButtonItems) {
    KavCGuiObject_t *bm = kav_btnmatrix_create(screen());
    // dpx rounds to the nearest pixel: (130 x 24 + 80) / 160 = 20 here, and 2160 / 160 = 13 for
    // the radius of 16 on the next line.
    EXPECT_EQ(num(bm, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_LEFT), dpx(24));                // the card
    EXPECT_EQ(num(bm, KAV_GUI_PART_ITEMS, KAV_STYLE_RADIUS), dpx(16));                 // the buttons
    EXPECT_EQ(numIn(bm, KAV_STATE_DISABLED, KAV_GUI_PART_ITEMS, KAV_STYLE_COLOR_FILTER_OPA), 127);
    EXPECT_EQ(numIn(bm, KAV_STATE_PRESSED, KAV_GUI_PART_ITEMS, KAV_STYLE_COLOR_FILTER_OPA), 35);
    EXPECT_EQ(numIn(bm, KAV_STATE_FOCUS_KEY, KAV_GUI_PART_ITEMS, KAV_STYLE_OUTLINE_WIDTH), dpx(3));
    // A checked button is filled with the primary colour, the others with the grey.
    kav_btnmatrix_set_btn_ctrl(bm, 1, KAV_BTNMATRIX_CTRL_CHECKED);
    kav_gui_obj_update_layout(screen());
    // Draws at once, since the pixel checks below read the finished picture.
    kav_refr_now(disp_);
    // The button's area is relative to the matrix, so the matrix's own corner is added. The sample
    // lies 13 pixels in, equal to the corner radius, and 3 down, which puts it past the rounded
    // corner and inside the fill.
    const auto inside = [&](uint16_t i) {
        KavCGuiArea_t a;
        kav_btnmatrix_get_btn_area(bm, i, &a);
        return pixelAt(bm->coords.x1 + a.x1 + dpx(16), bm->coords.y1 + a.y1 + 3);
    };
    // The mask drops the top byte and leaves the three colour channels to compare.
    EXPECT_EQ(inside(1).full & 0xFFFFFFu, kav_theme_default_get()->color_primary.full & 0xFFFFFFu);
    EXPECT_EQ(inside(0).full & 0xFFFFFFu, kav_palette_lighten(KAV_PALETTE_GREY, 2).full & 0xFFFFFFu);
}

TEST_F(WidgetsThemeTest, KeyboardHasScreenLookAndFlatKeys) {
    KavCGuiObject_t *kb = kav_keyboard_create(screen());
    // This gives (130 x 14 + 80) / 160 = 11 pixels, against 20 for the card padding of a plain
    // button matrix.
    EXPECT_EQ(num(kb, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_LEFT), dpx(14));  // small pad on a large display
    EXPECT_EQ(num(kb, KAV_GUI_PART_MAIN, KAV_STYLE_BORDER_WIDTH), 0);
    EXPECT_EQ(num(kb, KAV_GUI_PART_ITEMS, KAV_STYLE_SHADOW_WIDTH), 0);
    EXPECT_EQ(num(kb, KAV_GUI_PART_ITEMS, KAV_STYLE_RADIUS), dpx(12));
    kav_keyboard_set_mode(kb, KAV_KEYBOARD_MODE_SPECIAL);
    // Nothing is compared after this draw; it has to complete with the special-character keys in
    // place.
    kav_refr_now(disp_);  // drawn with the theme's fonts and icons
}

TEST_F(WidgetsThemeTest, TabViewPartsTakeTheirOwnRules) {
    KavCGuiObject_t *tv = kav_tabview_create(screen(), KAV_DIR_TOP, 40);
    // A page has to exist before its padding and border can be read, and it also gives the button
    // row a button to draw.
    KavCGuiObject_t *page = kav_tabview_add_tab(tv, "A");
    KavCGuiObject_t *btns = kav_tabview_get_tab_btns(tv);
    KavCGuiObject_t *cont = kav_tabview_get_content(tv);
    EXPECT_EQ(num(tv, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_TOP), 0);
    EXPECT_EQ(num(cont, KAV_GUI_PART_MAIN, KAV_STYLE_BG_OPA), 0);        // bare
    EXPECT_EQ(num(page, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_LEFT), dpx(24));  // padded pages
    EXPECT_EQ(num(page, KAV_GUI_PART_MAIN, KAV_STYLE_BORDER_WIDTH), 0);
    EXPECT_EQ(numIn(btns, KAV_STATE_CHECKED, KAV_GUI_PART_ITEMS, KAV_STYLE_BORDER_SIDE), 1);  // underlined
    // Rounding comes before doubling: dpx(2) is 2, so the line is 4 pixels wide, while dpx(4)
    // would give only 3.
    EXPECT_EQ(numIn(btns, KAV_STATE_CHECKED, KAV_GUI_PART_ITEMS, KAV_STYLE_BORDER_WIDTH), 2 * dpx(2));
    EXPECT_EQ(num(btns, KAV_GUI_PART_ITEMS, KAV_STYLE_RADIUS), 0);  // not the buttons of a plain matrix
    kav_refr_now(disp_);
}

TEST_F(WidgetsThemeTest, TableCellsAreRuledAndPadded) {
    KavCGuiObject_t *t = kav_table_create(screen());
    EXPECT_EQ(num(t, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_LEFT), 0);
    EXPECT_EQ(num(t, KAV_GUI_PART_MAIN, KAV_STYLE_RADIUS), 0);
    EXPECT_EQ(num(t, KAV_GUI_PART_ITEMS, KAV_STYLE_BORDER_SIDE), 3);
    EXPECT_EQ(num(t, KAV_GUI_PART_ITEMS, KAV_STYLE_PAD_TOP), dpx(24));
    // The edited state is set only for this lookup, so the table is drawn below in its normal
    // state.
    EXPECT_EQ(numIn(t, KAV_STATE_EDITED, KAV_GUI_PART_ITEMS, KAV_STYLE_BG_COLOR),
              static_cast<int32_t>(kav_theme_default_get()->color_secondary.full));
    // Puts text in a cell so that the final draw covers cell content as well as the empty table.
    kav_table_set_cell_value(t, 1, 1, "cell");
    kav_refr_now(disp_);
}
