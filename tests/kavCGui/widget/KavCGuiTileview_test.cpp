/*
 * Builds tile views, adds tiles by column and row, and checks where they land, how far the view
 * scrolls to show them and which theme styles they carry. The fixture creates each view and keeps
 * its tiles in one shared list, which the tests then index. Positions are valid only after a
 * layout update. An animated scroll or a released drag also needs simulated time to pass before
 * its offset is compared.
 */
#include "kavCGui/widget/tileview/KavCGuiTileview.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/indev/KavCGuiIndevScroll.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavGuiWidgetProbe.h"
#include "KavGuiTestIndev.h"

namespace {

// Drag positions are summed as int and narrowed here. In the throws below they stay between 5 and
// 190, so the cast loses nothing.
KavCGuiCoord_t c16(int v) { return static_cast<KavCGuiCoord_t>(v); }

class TileviewTest : public kavtest::GuiTest {
protected:
    // The constructor body runs after the base class is built and before GoogleTest calls SetUp,
    // so the flag is already set by then.
    TileviewTest() { keepTheme_ = true; }
    // A view of w x h at the screen's top-left corner with a grid of tiles.
    KavCGuiObject_t *makeView(KavCGuiCoord_t w, KavCGuiCoord_t h, int cols, int rows) {
        KavCGuiObject_t *v = kav_tileview_create(screen());
        kav_gui_obj_set_size(v, w, h);
        // Rows are the outer loop, so the tile at column c and row r is appended at r * cols + c.
        // In a 3 x 2 view tiles_[5] is column 2, row 1. With 0 columns and rows the view stays
        // empty and nothing is appended.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                tiles_.push_back(kav_tileview_add_tile(v, static_cast<uint16_t>(c), static_cast<uint16_t>(r)));
        kav_gui_obj_update_layout(screen());
        return v;
    }
    // Lets 40 steps of 30 ms pass, 1200 ms in all, so that a running scroll has come to rest
    // before its offset is read.
    void settle() {
        for (int k = 0; k < 40; ++k) runMs(30);
    }
    // Grows with each makeView call and is not emptied there. A test that builds a second view
    // must clear it first, or the indices still reach the tiles of the earlier one.
    std::vector<KavCGuiObject_t *> tiles_;
};

TEST_F(TileviewTest, ViewScrollsOneSnappingTileAtATimeAndTilesDoNotChain) {
    KavCGuiObject_t *v = makeView(200, 100, 1, 1);
    EXPECT_TRUE(kav_gui_obj_has_flag(v, KAV_GUI_OBJ_FLAG_SCROLLABLE | KAV_GUI_OBJ_FLAG_SCROLL_MOMENTUM |
                                            KAV_GUI_OBJ_FLAG_SCROLL_ONE));
    EXPECT_FALSE(kav_gui_obj_has_flag(v, KAV_GUI_OBJ_FLAG_SCROLL_ELASTIC));
    EXPECT_EQ(kav_obj_get_scroll_dir(v), KAV_DIR_ALL);
    EXPECT_EQ(kav_obj_get_scroll_snap_x(v), KAV_SCROLL_SNAP_START);
    EXPECT_EQ(kav_obj_get_scroll_snap_y(v), KAV_SCROLL_SNAP_START);
    EXPECT_TRUE(kav_gui_obj_has_flag(tiles_[0], KAV_GUI_OBJ_FLAG_SCROLL_CHAIN));
}

TEST_F(TileviewTest, TilesSitAtTheirGridPlaceAndFillTheView) {
    KavCGuiObject_t *v = makeView(200, 100, 0, 0);
    // Column 2 of a 200-wide view starts at 2 x 200 = 400 and row 1 of a 100-high one at 1 x 100 =
    // 100. No other tile exists, so the place comes from the indices and not from the order of
    // adding.
    KavCGuiObject_t *t = kav_tileview_add_tile(v, 2, 1);
    ASSERT_NE(t, nullptr);
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_x(t) - kav_gui_obj_get_x(v), 400);
    EXPECT_EQ(kav_gui_obj_get_y(t) - kav_gui_obj_get_y(v), 100);
    EXPECT_EQ(kav_gui_obj_get_width(t), 200);
    EXPECT_EQ(kav_gui_obj_get_height(t), 100);
    EXPECT_EQ(kav_tileview_get_tile_col(t), 2);
    EXPECT_EQ(kav_tileview_get_tile_row(t), 1);
    // A non-tile answers 0 and set_tile leaves it alone.
    EXPECT_EQ(kav_tileview_get_tile_col(v), 0);
    EXPECT_EQ(kav_tileview_get_tile_row(nullptr), 0);
    // These two calls have no result to compare; the test only needs them to return.
    kav_tileview_set_tile(v, false);
    kav_tileview_set_tile(nullptr, false);
    EXPECT_EQ(kav_tileview_add_tile(nullptr, 0, 0), nullptr);
}

TEST_F(TileviewTest, FarTilesStopAtTheCoordinateEndInsteadOfWrapping) {
    // The first case holds the largest column and row whose products are still stored as they are:
    // 40 x 200 = 8000 and 81 x 100 = 8100. One step further both products are 8200, and the
    // coordinate maximum is expected instead.
    struct Case {
        uint16_t col, row;
        int x, y;
    };
    // 0xFFFF x 200 wraps to a negative 16-bit number; 41 x 200 = 8200 would
    // read as a percentage.
    const Case cases[] = {{40, 81, 8000, 8100}, {41, 82, KAV_COORD_MAX, KAV_COORD_MAX},
                          {0xFFFF, 0xFFFF, KAV_COORD_MAX, KAV_COORD_MAX}};
    KavCGuiObject_t *v = makeView(200, 100, 0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.col);
        KavCGuiObject_t *t = kav_tileview_add_tile(v, c.col, c.row);
        // Reads the position as stored in the style, so no layout update is needed between adding
        // the tile and checking it.
        EXPECT_EQ(kav_obj_get_style_prop(t, KAV_GUI_PART_MAIN, KAV_STYLE_X).num, c.x);
        EXPECT_EQ(kav_obj_get_style_prop(t, KAV_GUI_PART_MAIN, KAV_STYLE_Y).num, c.y);
        kav_gui_obj_del(t);
    }
}

TEST_F(TileviewTest, SetTileScrollsToTheTilesPlaceWhateverTheScrollAndPadding) {
    for (const bool anim : {false, true}) {
        SCOPED_TRACE(anim ? "animated" : "at once");
        tiles_.clear();
        KavCGuiObject_t *v = makeView(200, 100, 3, 2);
        kav_obj_set_style_pad_left(v, 7, 0);
        kav_obj_set_style_pad_top(v, 5, 0);
        kav_gui_obj_update_layout(screen());
        // Starting from offset 200 shows that the target does not depend on where the view already
        // stands. Tile positions on screen are shifted by the current scroll, so a target taken
        // from them without adding it back would be 200 off.
        kav_obj_scroll_to(v, 200, 0, false);  // scrolled to the second column first
        ASSERT_EQ(kav_obj_get_scroll_x(v), 200);
        // The order mixes directions: offsets (400, 100), then (200, 0), (0, 100) and (0, 0), so
        // both axes move forwards and backwards.
        for (KavCGuiObject_t *t : {tiles_[5], tiles_[1], tiles_[3], tiles_[0]}) {
            kav_tileview_set_tile(t, anim);
            if (anim) settle();
            // The offset is a plain multiple of the view's size. The padding of 7 and 5 shows up
            // only in the tile's position on screen, checked next.
            EXPECT_EQ(kav_obj_get_scroll_x(v), 200 * kav_tileview_get_tile_col(t));
            EXPECT_EQ(kav_obj_get_scroll_y(v), 100 * kav_tileview_get_tile_row(t));
            // The tile's top-left corner is at the start of the view's content.
            EXPECT_EQ(t->coords.x1, v->coords.x1 + 7);
            EXPECT_EQ(t->coords.y1, v->coords.y1 + 5);
        }
        kav_gui_obj_del(v);
    }
}

// Fast drags of 60 pixels a read, released at speed: each moves one tile,
// across the columns and down the rows alike.
TEST_F(TileviewTest, AThrowAcrossSeveralTilesStopsAfterOne) {
    KavCGuiObject_t *v = makeView(200, 100, 5, 5);
    kavtest::TestIndev p(KAV_INDEV_TYPE_POINTER, runMs);
    runMs(30);
    struct Throw {
        int x0, y0, dx, dy;
        int col, row;  // the tile shown afterwards
    };
    // The throws build on each other, since the view is not reset between them. The column goes 0,
    // 1, 2, 1 and then the row goes 1, 0. Dragging left or up shows the next tile, dragging right
    // or down the previous one.
    const Throw throws[] = {{190, 50, -60, 0, 1, 0}, {190, 50, -60, 0, 2, 0}, {10, 50, 60, 0, 1, 0},
                            {100, 95, 0, -30, 1, 1}, {100, 5, 0, 30, 1, 0}};
    for (const Throw &t : throws) {
        SCOPED_TRACE(std::to_string(t.dx) + "," + std::to_string(t.dy));
        // Four reads make three moves: 190, 130, 70, 10 for the first throw. That is 180 pixels,
        // already close to the view's width of 200, before any speed at release is added.
        for (int k = 0; k <= 3; ++k) p.press(c16(t.x0 + k * t.dx), c16(t.y0 + k * t.dy));
        // Checked while the pointer is still down, as the scroll must belong to the view itself
        // and not to a tile under the pointer.
        EXPECT_EQ(kav_indev_get_scroll_obj(p.indev()), v);
        p.release(c16(t.x0 + 3 * t.dx), c16(t.y0 + 3 * t.dy));
        settle();
        EXPECT_EQ(kav_obj_get_scroll_x(v), 200 * t.col);
        EXPECT_EQ(kav_obj_get_scroll_y(v), 100 * t.row);
    }
}

TEST_F(TileviewTest, ThemeGivesTheViewTheScreenLookAndTilesScrollbars) {
    KavCGuiObject_t *v = makeView(200, 100, 1, 1);
    using V = kavtest::ThemeStyleList;
    const KavCGuiStyleSelector_t bar = KAV_GUI_PART_SCROLLBAR;
    // Whole lists are compared, so an extra or missing style fails too. View and tile share the
    // two scrollbar entries; only the view has the {0, 0} entry.
    EXPECT_EQ(kavtest::themeStyles(v), (V{{0, 0}, {1, bar}, {2, bar | KAV_STATE_SCROLLED}}));
    EXPECT_EQ(kavtest::themeStyles(tiles_[0]), (V{{1, bar}, {2, bar | KAV_STATE_SCROLLED}}));
}

}  // namespace
