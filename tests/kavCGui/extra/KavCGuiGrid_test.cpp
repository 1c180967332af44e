/*
 * Checks the grid layout at two levels: the function that turns track sizes into positions is
 * called directly with plain arrays, and whole containers are laid out on the test screen and read
 * back. A container gets a column and a row template, children are assigned to cells, and layout()
 * must run before coordinates are read. Children stretched over a cell serve as probes, because
 * their area shows where a track begins and ends. The event counter in the fixture tells whether
 * the layout ran at all.
 */
#include "kavCGui/extra/layouts/grid/KavCGuiGrid.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/font/KavCBiDi.h"

#include <gtest/gtest.h>

#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

// These carry the coordinate type so that they can stand directly in template arrays. LAST ends an
// array, since the setter is given no length.
const KavCGuiCoord_t LAST = KAV_GRID_TEMPLATE_LAST;
const KavCGuiCoord_t CONTENT = KAV_GRID_CONTENT;
constexpr KavCGuiCoord_t FR(int n) { return static_cast<KavCGuiCoord_t>(KAV_GRID_FR(n)); }

TEST_F(GuiTest, GridRegistersItsLayoutAfterFlex) {
    EXPECT_NE(KAV_LAYOUT_GRID, 0u);
    EXPECT_NE(KAV_LAYOUT_GRID, KAV_LAYOUT_FLEX);
    // The order of this list matters: entry i must have id 117 + i, which continues the flex ids
    // that end at 116. An entry added or moved here has to follow the order of registration.
    const KavCGuiStyleProp_t props[] = {
        KAV_STYLE_GRID_COLUMN_DSC_ARRAY, KAV_STYLE_GRID_ROW_DSC_ARRAY,    KAV_STYLE_GRID_COLUMN_ALIGN,
        KAV_STYLE_GRID_ROW_ALIGN,        KAV_STYLE_GRID_CELL_ROW_SPAN,    KAV_STYLE_GRID_CELL_ROW_POS,
        KAV_STYLE_GRID_CELL_COLUMN_SPAN, KAV_STYLE_GRID_CELL_COLUMN_POS,  KAV_STYLE_GRID_CELL_X_ALIGN,
        KAV_STYLE_GRID_CELL_Y_ALIGN};
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(props[i], 117u + i);
        EXPECT_EQ(_kav_style_prop_lookup_flags(props[i]), KAV_STYLE_PROP_FLAG_LAYOUT);
    }
}

// The placement function works on plain arrays, so this test needs neither a screen nor the
// fixture.
TEST(KavCGuiGrid, TrackPlacementTable) {
    struct Case {
        const char *name;
        KavCGuiGridAlign_t align;
        bool autoSize, reverse;
        std::vector<int16_t> sizes;
        // total is the distance from the start of the first track to the end of the last one. It
        // leaves out the space in front and behind, as the centred case shows with 170 of 300.
        int32_t available, gap, total;
        std::vector<int16_t> positions;
    };
    // START, CENTER and END keep the gap: 3 x 50 + 2 x 10 = 170, and the free 130 is put in front
    // whole, by half or not at all. The spaced modes drop the gap and share 150: 75 between two
    // tracks, 150 / 4 = 37 evenly, 150 / 3 = 50 around with 25 in front. Reversed tracks are laid
    // from the far end: 300 - 100 = 200, then 200 - 10 - 50 = 140. Tracks of 400 in 300 are
    // centred at -100 / 2 = -50.
    const std::vector<Case> cases = {
        {"start", KAV_GRID_ALIGN_START, false, false, {50, 50, 50}, 300, 10, 170, {0, 60, 120}},
        {"stretch places like start", KAV_GRID_ALIGN_STRETCH, false, false, {50, 50, 50}, 300, 10, 170, {0, 60, 120}},
        {"centre", KAV_GRID_ALIGN_CENTER, false, false, {50, 50, 50}, 300, 10, 170, {65, 125, 185}},
        {"end", KAV_GRID_ALIGN_END, false, false, {50, 50, 50}, 300, 10, 170, {130, 190, 250}},
        {"space between ignores the gap", KAV_GRID_ALIGN_SPACE_BETWEEN, false, false, {50, 50, 50}, 300, 10, 300,
         {0, 125, 250}},
        {"space evenly", KAV_GRID_ALIGN_SPACE_EVENLY, false, false, {50, 50, 50}, 300, 10, 224, {37, 124, 211}},
        {"space around", KAV_GRID_ALIGN_SPACE_AROUND, false, false, {50, 50, 50}, 300, 10, 250, {25, 125, 225}},
        {"one spaced track is centred", KAV_GRID_ALIGN_SPACE_BETWEEN, false, false, {50}, 300, 10, 50, {125}},
        {"content size starts at 0 with the gap", KAV_GRID_ALIGN_END, true, false, {50, 50}, 300, 10, 110, {0, 60}},
        {"reversed mirrors", KAV_GRID_ALIGN_START, false, true, {100, 50}, 300, 10, 160, {200, 140}},
        {"negative free space", KAV_GRID_ALIGN_CENTER, false, false, {200, 200}, 300, 0, 400, {-50, 150}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -1, so a position the function fails to write shows up in the
        // comparison.
        std::vector<int16_t> pos(c.sizes.size(), -1);
        EXPECT_EQ(kav_grid_align(c.available, c.autoSize, c.align, c.gap, static_cast<uint32_t>(c.sizes.size()),
                                 c.sizes.data(), pos.data(), c.reverse),
                  c.total);
        EXPECT_EQ(pos, c.positions);
    }
    // No tracks: no positions and a total of 0, whatever the alignment.
    int16_t untouched = 7;
    // One variable serves as both the size and the position array; with a count of 0 it must keep
    // its 7. The spaced modes matter most here, because they divide by a number derived from the
    // track count.
    for (KavCGuiGridAlign_t a = 0; a <= KAV_GRID_ALIGN_SPACE_BETWEEN; ++a) {
        EXPECT_EQ(kav_grid_align(300, false, a, 10, 0, &untouched, &untouched, false), 0);
        EXPECT_EQ(untouched, 7);
    }
}

class GridTest : public GuiTest {
protected:
    // A container at (0, 0) without padding, of the given content size.
    KavCGuiObject_t *container(int w, int h, const KavCGuiCoord_t *cols, const KavCGuiCoord_t *rows) {
        KavCGuiObject_t *c = kav_gui_obj_create(screen());
        kav_gui_obj_set_size(c, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        kav_obj_set_grid_dsc_array(c, cols, rows);
        // The counter travels as user data, since a lambda without captures is what converts to a
        // plain callback pointer. It adds up over the containers of a test, so a test resets it
        // before the run it wants to measure.
        kav_gui_obj_add_event_cb(
            c, [](KavCGuiEvent_t *e) { ++*static_cast<int *>(kav_gui_event_get_user_data(e)); },
            KAV_EVENT_LAYOUT_CHANGED, &layouts_);
        return c;
    }
    // A stretched child in one cell: its area is the cell.
    KavCGuiObject_t *cell(KavCGuiObject_t *c, uint8_t col, uint8_t row, uint8_t colSpan = 1, uint8_t rowSpan = 1) {
        // Here the order is column, row and then the spans, while the grid setter takes column
        // with its span and then row with its span. The size of 5 x 5 differs from the tracks
        // used, so a child that was not stretched is recognisable.
        KavCGuiObject_t *o = kav_gui_obj_create(c);
        kav_gui_obj_set_size(o, 5, 5);
        kav_obj_set_grid_cell(o, KAV_GRID_ALIGN_STRETCH, col, colSpan, KAV_GRID_ALIGN_STRETCH, row, rowSpan);
        return o;
    }
    KavCGuiObject_t *item(KavCGuiObject_t *c, int w, int h, KavCGuiGridAlign_t xa, uint8_t col, uint8_t colSpan,
                          KavCGuiGridAlign_t ya, uint8_t row, uint8_t rowSpan) {
        KavCGuiObject_t *o = kav_gui_obj_create(c);
        kav_gui_obj_set_size(o, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        kav_obj_set_grid_cell(o, xa, col, colSpan, ya, row, rowSpan);
        return o;
    }
    void layout() { kav_gui_obj_update_layout(screen()); }
    static std::vector<int> span(const KavCGuiObject_t *o, bool x) {
        // Both ends are inclusive, so a track of 100 at position 0 reads as 0 and 99.
        return x ? std::vector<int>{o->coords.x1, o->coords.x2} : std::vector<int>{o->coords.y1, o->coords.y2};
    }
    int layouts_ = 0;
};

TEST_F(GridTest, FractionsShareTheFreeSpace) {
    static const KavCGuiCoord_t cols[] = {100, FR(1), FR(2), LAST};
    static const KavCGuiCoord_t rows[] = {FR(1), FR(1), FR(1), LAST};
    // 400 - 100 leaves 300 for three fraction parts, which makes the columns 100 and 200. The
    // probes sit on the diagonal, so three children show three columns and three rows.
    KavCGuiObject_t *c = container(400, 100, cols, rows);
    KavCGuiObject_t *a = cell(c, 0, 0);
    KavCGuiObject_t *b = cell(c, 1, 1);
    KavCGuiObject_t *d = cell(c, 2, 2);
    layout();
    EXPECT_EQ(span(a, true), (std::vector<int>{0, 99}));
    EXPECT_EQ(span(b, true), (std::vector<int>{100, 199}));
    EXPECT_EQ(span(d, true), (std::vector<int>{200, 399}));
    // Rows do not give the remainder to the last: 33 each of 100.
    EXPECT_EQ(span(a, false), (std::vector<int>{0, 32}));
    EXPECT_EQ(span(b, false), (std::vector<int>{33, 65}));
    EXPECT_EQ(span(d, false), (std::vector<int>{66, 98}));
    // Free 301: the last fraction column takes the rest.
    kav_gui_obj_set_width(c, 401);
    layout();
    EXPECT_EQ(span(b, true), (std::vector<int>{100, 199}));
    EXPECT_EQ(span(d, true), (std::vector<int>{200, 400}));
    // Fixed tracks and gaps come off the free space first.
    kav_obj_set_style_pad_column(c, 10, 0);
    // Both changes come before the one layout run: with the gap the rounding is tested again,
    // since 310 / 3 is 103 and the last column takes 310 - 103 = 207.
    kav_gui_obj_set_width(c, 430);
    layout();
    // Free 430 - 100 - 2 x 10 = 310: 103 and 207.
    EXPECT_EQ(span(b, true), (std::vector<int>{110, 212}));
    EXPECT_EQ(span(d, true), (std::vector<int>{223, 429}));
}

TEST_F(GridTest, ZeroFractionsAndEmptyTemplates) {
    // The fractions add up to 0, so dividing the free space by their sum has to be avoided.
    static const KavCGuiCoord_t zeros[] = {FR(0), FR(0), LAST};
    static const KavCGuiCoord_t one[] = {50, LAST};
    static const KavCGuiCoord_t none[] = {LAST};
    KavCGuiObject_t *c = container(200, 100, zeros, one);
    KavCGuiObject_t *a = cell(c, 1, 0);
    layout();
    EXPECT_EQ(kav_area_get_width(&a->coords), 0);  // FR(0) of anything is nothing
    // This template has no column but is still a template, so the layout runs and sends its event
    // once. A null template further down is different: it stops the layout before the event.
    kav_obj_set_grid_dsc_array(c, none, one);
    KavCGuiObject_t *fresh = cell(c, 0, 0);
    layouts_ = 0;
    layout();
    EXPECT_EQ(layouts_, 1);
    EXPECT_EQ(kav_area_get_width(&fresh->coords), 5);  // no track to stretch it into
    // Without a template nothing happens, not even the event.
    kav_obj_set_grid_dsc_array(c, nullptr, one);
    layouts_ = 0;
    // Without this mark a count of 0 could simply mean that no layout was pending.
    kav_gui_obj_mark_layout_as_dirty(c);
    layout();
    EXPECT_EQ(layouts_, 0);
}

TEST_F(GridTest, ContentTracksFollowSingleSpanItems) {
    static const KavCGuiCoord_t cols[] = {CONTENT, CONTENT, 40, LAST};
    static const KavCGuiCoord_t rows[] = {CONTENT, CONTENT, LAST};
    KavCGuiObject_t *c = container(400, 300, cols, rows);
    item(c, 70, 20, KAV_GRID_ALIGN_START, 0, 1, KAV_GRID_ALIGN_START, 0, 1);
    // The item covers two columns, so its 150 does not count for the columns, but it lies in a
    // single row and makes row 1 25 high.
    item(c, 150, 25, KAV_GRID_ALIGN_START, 0, 2, KAV_GRID_ALIGN_START, 1, 1);  // spans two: widens nothing
    KavCGuiObject_t *probe = cell(c, 2, 1);
    KavCGuiObject_t *hidden = item(c, 300, 300, KAV_GRID_ALIGN_START, 1, 1, KAV_GRID_ALIGN_START, 0, 1);
    kav_gui_obj_add_flag(hidden, KAV_GUI_OBJ_FLAG_HIDDEN);
    layout();
    // Column 0 is 70, column 1 has no single-span item: 0. Rows: 20 and 25.
    EXPECT_EQ(span(probe, true), (std::vector<int>{70, 109}));
    EXPECT_EQ(span(probe, false), (std::vector<int>{20, 44}));
}

TEST_F(GridTest, CellAlignmentsSpansAndClamping) {
    static const KavCGuiCoord_t cols[] = {120, 80, LAST};
    static const KavCGuiCoord_t rows[] = {60, 40, LAST};
    KavCGuiObject_t *c = container(300, 200, cols, rows);
    // The paddings differ per axis, so mixing up the left and top offsets would show in the
    // expected values.
    kav_obj_set_style_pad_left(c, 5, 0);
    kav_obj_set_style_pad_top(c, 7, 0);
    struct Case {
        const char *name;
        KavCGuiGridAlign_t xa, ya;
        uint8_t col, colSpan, row, rowSpan;
        std::vector<int> x, y;  // x1, x2 and y1, y2
    };
    // Column 0 covers 5 to 124 and row 0 covers 7 to 66. END puts the 30 x 20 item at 5 + 120 - 30
    // = 95 and 7 + 60 - 20 = 47; CENTER at 5 + 45 = 50 and 7 + 20 = 27. A position past the
    // template becomes its last track and the span is cut there: row 5 with span 3 is row 1, 67 to
    // 106.
    const std::vector<Case> cases = {
        {"start", KAV_GRID_ALIGN_START, KAV_GRID_ALIGN_START, 0, 1, 0, 1, {5, 34}, {7, 26}},
        {"end", KAV_GRID_ALIGN_END, KAV_GRID_ALIGN_END, 0, 1, 0, 1, {95, 124}, {47, 66}},
        {"centre", KAV_GRID_ALIGN_CENTER, KAV_GRID_ALIGN_CENTER, 0, 1, 0, 1, {50, 79}, {27, 46}},
        {"stretch", KAV_GRID_ALIGN_STRETCH, KAV_GRID_ALIGN_STRETCH, 0, 1, 1, 1, {5, 124}, {67, 106}},
        {"a span reaches over both", KAV_GRID_ALIGN_STRETCH, KAV_GRID_ALIGN_END, 0, 2, 0, 2, {5, 204}, {87, 106}},
        {"past the template: cut to the last track", KAV_GRID_ALIGN_STRETCH, KAV_GRID_ALIGN_STRETCH, 1, 9, 5, 3,
         {125, 204}, {67, 106}},
        {"unknown alignments act as start", 99, 99, 1, 1, 0, 1, {125, 154}, {7, 26}},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        KavCGuiObject_t *o = item(c, 30, 20, t.xa, t.col, t.colSpan, t.ya, t.row, t.rowSpan);
        layout();
        EXPECT_EQ(span(o, true), t.x);
        EXPECT_EQ(span(o, false), t.y);
        // The item goes before the next case, so one child at a time is in the grid.
        kav_gui_obj_del(o);
    }
    // A span of 0 is not placed at all.
    KavCGuiObject_t *o = item(c, 30, 20, KAV_GRID_ALIGN_STRETCH, 1, 0, KAV_GRID_ALIGN_STRETCH, 1, 1);
    layout();
    EXPECT_EQ(kav_area_get_width(&o->coords), 30);
    EXPECT_EQ(kav_area_get_height(&o->coords), 20);
    // Column 1 starts at 5 + 120 = 125, so any other x shows that the item was not put into its
    // cell.
    EXPECT_NE(o->coords.x1, 125);
}

TEST_F(GridTest, StretchHoldsAcrossTheChildsOwnSizeRefresh) {
    static const KavCGuiCoord_t cols[] = {120, LAST};
    static const KavCGuiCoord_t rows[] = {50, LAST};
    KavCGuiObject_t *c = container(300, 200, cols, rows);
    KavCGuiObject_t *o = item(c, 30, 20, KAV_GRID_ALIGN_STRETCH, 0, 1, KAV_GRID_ALIGN_START, 0, 1);
    layout();
    EXPECT_EQ(kav_area_get_width(&o->coords), 120);
    // The flags are per axis: the layout has taken over the width, which is stretched, but not the
    // height, which is aligned to the start.
    EXPECT_TRUE(o->w_layout);
    EXPECT_FALSE(o->h_layout);
    // The refresh works from the object's own size, 30, and must leave a width alone while the
    // layout holds it.
    kav_gui_obj_refr_size(o);
    EXPECT_EQ(kav_area_get_width(&o->coords), 120);
    // Released: back to its own width.
    kav_obj_set_grid_cell(o, KAV_GRID_ALIGN_START, 0, 1, KAV_GRID_ALIGN_START, 0, 1);
    // The layout has to run after the alignment changes, because that run gives the width back.
    // Refreshing before it would still find the width held at 120.
    layout();
    EXPECT_FALSE(o->w_layout);
    kav_gui_obj_refr_size(o);
    EXPECT_EQ(kav_area_get_width(&o->coords), 30);
}

TEST_F(GridTest, RightToLeftMirrorsTheColumns) {
    static const KavCGuiCoord_t cols[] = {50, 100, 50, LAST};
    static const KavCGuiCoord_t rows[] = {50, LAST};
    KavCGuiObject_t *c = container(300, 100, cols, rows);
    // Columns are laid from the right edge: the first covers 300 - 50 = 250 to 299, the second 150
    // to 249. The direction on the container orders the columns, while a child's own direction
    // decides which side of its cell counts as the start.
    kav_obj_set_style_base_dir(c, KAV_BASE_DIR_RTL, 0);
    KavCGuiObject_t *first = cell(c, 0, 0);
    KavCGuiObject_t *middle = cell(c, 1, 0);
    KavCGuiObject_t *both = cell(c, 0, 0, 2, 1);
    KavCGuiObject_t *startItem = item(c, 10, 10, KAV_GRID_ALIGN_START, 1, 1, KAV_GRID_ALIGN_START, 0, 1);
    kav_obj_set_style_base_dir(startItem, KAV_BASE_DIR_RTL, 0);
    layout();
    EXPECT_EQ(span(first, true), (std::vector<int>{250, 299}));
    EXPECT_EQ(span(middle, true), (std::vector<int>{150, 249}));
    EXPECT_EQ(span(both, true), (std::vector<int>{150, 299}));  // over its mirrored columns
    EXPECT_EQ(span(startItem, true), (std::vector<int>{240, 249}));  // its own RTL: START is the right end
}

TEST_F(GridTest, ContentSizedContainerPlacesTracksFromZero) {
    static const KavCGuiCoord_t cols[] = {50, 50, LAST};
    static const KavCGuiCoord_t rows[] = {30, LAST};
    KavCGuiObject_t *c = container(300, 100, cols, rows);
    kav_gui_obj_set_width(c, KAV_SIZE_CONTENT);
    kav_obj_set_style_pad_column(c, 10, 0);
    // END would move the columns if there were free width, but the width comes from them: 50 + 10
    // + 50 = 110. The height is fixed at 100, so the single row is centred at (100 - 30) / 2 = 35.
    kav_obj_set_grid_align(c, KAV_GRID_ALIGN_END, KAV_GRID_ALIGN_CENTER);
    KavCGuiObject_t *a = cell(c, 0, 0);
    KavCGuiObject_t *b = cell(c, 1, 0);
    layout();
    EXPECT_EQ(span(a, true), (std::vector<int>{0, 49}));
    EXPECT_EQ(span(b, true), (std::vector<int>{60, 109}));
    EXPECT_EQ(span(a, false), (std::vector<int>{35, 64}));  // rows are not content-sized: centred in 100
    EXPECT_EQ(kav_area_get_width(&c->coords), 110);
}

}  // namespace
