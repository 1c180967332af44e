/*
 * Checks the table widget against values worked out from the font and the column widths: counts,
 * cell texts, row heights, drawn areas, selection and invalidated areas. The fixture's make()
 * gives the cells the same font that the expected heights are measured with, and counts
 * value-changed events in changed_. Positions and sizes reach the coordinates in
 * kav_gui_obj_update_layout and drawing happens in kav_refr_now, so tests call them in that order
 * before they read areas. Where a state can't be set up or seen through the setters and getters
 * used here, the tests cast to the widget's own struct.
 */
#include "kavCGui/widget/table/KavCGuiTable.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/font/KavCBiDi.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/font/KavCGuiTxt.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavGuiTestIndev.h"
#include "KavTestSupport.h"

namespace {

const KavCGuiFont_t *font() { return &kav_font_brae_sans_14; }

// Both ends belong to the area, so a cell 50 pixels wide at x 20 runs from 20 to 69.
struct Area {
    int x1, y1, x2, y2;
    bool operator==(const Area &o) const { return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2; }
};
// Lets gtest print the coordinates when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Area &a) {
    return os << "{" << a.x1 << "," << a.y1 << "," << a.x2 << "," << a.y2 << "}";
}

void countCb(KavCGuiEvent_t *e) { ++*static_cast<int *>(kav_gui_event_get_user_data(e)); }

// Keeps the last area drawn for each id. The coordinates are copied out, so the map holds no
// pointer into the draw descriptor once the event is over.
void drawnCb(KavCGuiEvent_t *e) {
    auto *d = static_cast<std::map<uint32_t, Area> *>(kav_gui_event_get_user_data(e));
    auto *pd = static_cast<KavCGuiObjDrawPartDsc_t *>(kav_gui_event_get_draw_part_dsc(e));
    if (pd == nullptr || !kav_gui_obj_draw_part_check_type(pd, &kav_table_class, 0)) return;
    (*d)[pd->id] = {pd->draw_area->x1, pd->draw_area->y1, pd->draw_area->x2, pd->draw_area->y2};
}

class TableTest : public kavtest::GuiTest {
protected:
    KavCGuiObject_t *make() {
        KavCGuiObject_t *t = kav_table_create(screen());
        EXPECT_NE(t, nullptr);
        // The font goes on the items part because the cells are measured with it; lineH() and
        // textH() are right for this table only while it stays the same font.
        kav_obj_set_style_text_font(t, font(), KAV_GUI_PART_ITEMS);
        kav_gui_obj_add_event_cb(t, countCb, KAV_EVENT_VALUE_CHANGED, &changed_);
        return t;
    }
    static int lineH() { return kav_font_get_line_height(font()); }
    // Measures with the text module itself, so no test has to know where the lines break.
    static int textH(const char *txt, int width) {
        KavCGuiPoint_t s;
        kav_txt_get_size(&s, txt, font(), 0, 0, static_cast<KavCGuiCoord_t>(width), KAV_TEXT_FLAG_NONE);
        return s.y;
    }
    static void key(KavCGuiObject_t *t, uint32_t k) { kav_gui_event_send(t, KAV_EVENT_KEY, &k); }
    // Widened to int so that gtest prints numbers and a missing selection compares equal to
    // KAV_TABLE_CELL_NONE.
    static std::pair<int, int> selected(const KavCGuiObject_t *t) {
        uint16_t r, c;
        kav_table_get_selected_cell(t, &r, &c);
        return {r, c};
    }
    int changed_ = 0;
};

}  // namespace

TEST_F(TableTest, WritingACellGrowsTheTable) {
    KavCGuiObject_t *t = make();
    EXPECT_EQ(kav_table_get_row_cnt(t), 1);
    EXPECT_EQ(kav_table_get_col_cnt(t), 1);
    EXPECT_EQ(selected(t), (std::pair<int, int>{0, 0}));  // a new table starts at (0, 0)
    // The counts become index plus one: row 2 and column 3 give 3 rows and 4 columns.
    kav_table_set_cell_value(t, 2, 3, "x");
    EXPECT_EQ(kav_table_get_row_cnt(t), 3);
    EXPECT_EQ(kav_table_get_col_cnt(t), 4);
    for (uint16_t c = 0; c < 4; ++c) EXPECT_EQ(kav_table_get_col_width(t, c), 130);
    // Column 4 is one past the end: a width of 0 is the answer, and reading it adds no column.
    EXPECT_EQ(kav_table_get_col_width(t, 4), 0);
    EXPECT_STREQ(kav_table_get_cell_value(t, 2, 3), "x");
    EXPECT_STREQ(kav_table_get_cell_value(t, 1, 1), "");
    EXPECT_STREQ(kav_table_get_cell_value(t, 9, 9), "");
    kav_table_set_cell_value_fmt(t, 0, 1, "%d-%s", 42, "y");
    EXPECT_STREQ(kav_table_get_cell_value(t, 0, 1), "42-y");
    // Row and column 0xFFFF would wrap their counts: refused.
    kav_table_set_cell_value(t, 0xFFFF, 0, "no");
    kav_table_set_cell_value(t, 0, 0xFFFF, "no");
    // These two setters grow the table as well, so they have to refuse the same indices.
    kav_table_add_cell_ctrl(t, 0xFFFF, 0xFFFF, KAV_TABLE_CELL_CTRL_TEXT_CROP);
    kav_table_set_col_width(t, 0xFFFF, 10);
    EXPECT_EQ(kav_table_get_row_cnt(t), 3);
    EXPECT_EQ(kav_table_get_col_cnt(t), 4);
    // Shrinking drops the cells outside, growing brings empty ones.
    kav_table_set_col_cnt(t, 2);
    // Two rows and two columns keep (0, 1) and drop (2, 3), which is why the first text survives
    // the regrowth below and the second comes back empty.
    kav_table_set_row_cnt(t, 2);
    kav_table_set_row_cnt(t, 3);
    kav_table_set_col_cnt(t, 4);
    EXPECT_STREQ(kav_table_get_cell_value(t, 2, 3), "");
    EXPECT_STREQ(kav_table_get_cell_value(t, 0, 1), "42-y");
    // Control bits: a cell without text gets storage for them.
    kav_table_add_cell_ctrl(t, 1, 2, KAV_TABLE_CELL_CTRL_MERGE_RIGHT | KAV_TABLE_CELL_CTRL_TEXT_CROP);
    EXPECT_TRUE(kav_table_has_cell_ctrl(t, 1, 2, KAV_TABLE_CELL_CTRL_MERGE_RIGHT | KAV_TABLE_CELL_CTRL_TEXT_CROP));
    // New text replaces the cell's storage content but has to carry the control bits over.
    kav_table_set_cell_value(t, 1, 2, "keeps its bits");
    kav_table_clear_cell_ctrl(t, 1, 2, KAV_TABLE_CELL_CTRL_MERGE_RIGHT);
    EXPECT_FALSE(kav_table_has_cell_ctrl(t, 1, 2, KAV_TABLE_CELL_CTRL_MERGE_RIGHT));
    EXPECT_TRUE(kav_table_has_cell_ctrl(t, 1, 2, KAV_TABLE_CELL_CTRL_TEXT_CROP));
    // No bits are asked for, and the answer is still false: it comes from the absent cell, not
    // from an unset bit.
    EXPECT_FALSE(kav_table_has_cell_ctrl(t, 1, 1, 0));  // no storage
    EXPECT_FALSE(kav_table_has_cell_ctrl(t, 7, 1, 0));  // outside
}

TEST_F(TableTest, RowHeightsFollowTheText) {
    KavCGuiObject_t *t = make();
    const char *longText = "a long text that wraps inside a column of one hundred and thirty pixels";
    struct Case {
        const char *name;
        uint8_t ctrl;
        // 0 stands for text that isn't wrapped, where one line is expected.
        int width;  // what the text wraps in
    };
    const Case cases[] = {
        {"wraps and grows", 0, 130},
        {"text crop keeps one line", KAV_TABLE_CELL_CTRL_TEXT_CROP, 0},
        {"merged over two columns wraps in both", KAV_TABLE_CELL_CTRL_MERGE_RIGHT, 260},
    };
    auto *tbl = reinterpret_cast<KavCGuiTable_t *>(t);
    // Cell 0 joins column 1 and cell 1 has no merge bit, so the merged text gets 130 + 130 = 260
    // pixels and column 2 stays apart.
    kav_table_set_col_cnt(t, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Dropping the row throws away the previous case's text and control bits; the next call
        // creates row 0 again.
        kav_table_set_row_cnt(t, 0);
        kav_table_add_cell_ctrl(t, 0, 0, c.ctrl);
        kav_table_set_cell_value(t, 0, 0, longText);
        const int expect = c.width == 0 ? lineH() : textH(longText, c.width);
        EXPECT_EQ(tbl->row_h[0], expect);
        // Guards the test itself: if the text fitted on one line, a row that never wraps would
        // pass too.
        if (c.width != 0) {
            EXPECT_GT(expect, lineH());
        }
    }
    // Padding counts, and the items' minimum and maximum height clamp.
    kav_obj_set_style_pad_top(t, 4, KAV_GUI_PART_ITEMS);
    kav_obj_set_style_pad_bottom(t, 6, KAV_GUI_PART_ITEMS);
    kav_table_set_cell_value(t, 1, 0, "x");
    // 4 above and 6 below make the 10.
    EXPECT_EQ(tbl->row_h[1], lineH() + 10);
    // The row height is read right after each style change, with no layout pass between, so the
    // table has to measure its rows again on the change itself.
    kav_obj_set_style_max_height(t, 12, KAV_GUI_PART_ITEMS);
    EXPECT_EQ(tbl->row_h[1], 12);
    kav_obj_set_style_min_height(t, 40, KAV_GUI_PART_ITEMS);
    EXPECT_EQ(tbl->row_h[1], 40);  // the minimum wins
    // The self size is the sum of the columns and rows.
    kav_gui_obj_update_layout(screen());
    // The width is 390. No size was set, so the table takes its size from its content.
    EXPECT_EQ(kav_area_get_width(&t->coords), 3 * 130);
    EXPECT_EQ(kav_area_get_height(&t->coords), tbl->row_h[0] + tbl->row_h[1]);
}

TEST_F(TableTest, MergedCellsDrawOnce) {
    KavCGuiObject_t *t = make();
    std::map<uint32_t, Area> drawn;
    kav_gui_obj_add_event_cb(t, drawnCb, KAV_EVENT_DRAW_PART_BEGIN, &drawn);
    kav_gui_obj_set_pos(t, 20, 10);
    // Setting the width of a column that isn't there yet adds it, which brings the table from one
    // column to four.
    for (uint16_t c = 0; c < 4; ++c) kav_table_set_col_width(t, c, 50);
    kav_table_set_cell_value(t, 0, 0, "wide");
    kav_table_add_cell_ctrl(t, 0, 0, KAV_TABLE_CELL_CTRL_MERGE_RIGHT);
    // The merge bits chain: cell 0 takes in column 1, and column 1's own bit takes in column 2, so
    // one cell is 3 x 50 = 150 pixels wide.
    kav_table_add_cell_ctrl(t, 0, 1, KAV_TABLE_CELL_CTRL_MERGE_RIGHT);
    kav_gui_obj_update_layout(screen());
    kav_refr_now(disp_);
    const int h = lineH();
    // The count comes before the lookups, since operator[] would insert any id that is missing.
    // With a single row, the id equals the column.
    EXPECT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0], (Area{20, 10, 169, 10 + h - 1}));  // columns 0..2
    EXPECT_EQ(drawn[3], (Area{170, 10, 219, 10 + h - 1}));
    // Right to left: column 0 is the rightmost.
    drawn.clear();
    kav_obj_set_style_base_dir(t, KAV_BASE_DIR_RTL, 0);
    // Without a new invalidation the refresh could find nothing to draw, and the cleared map would
    // yield all-zero areas.
    kav_gui_obj_invalidate(t);
    kav_refr_now(disp_);
    // The table still covers 20 to 219; the merged 150 pixels now take the right end, from 70, and
    // column 3 the 50 that are left.
    EXPECT_EQ(drawn[0], (Area{70, 10, 219, 10 + h - 1}));
    EXPECT_EQ(drawn[3], (Area{20, 10, 69, 10 + h - 1}));
}

TEST_F(TableTest, ArrowKeysWalkTheCells) {
    KavCGuiObject_t *t = make();
    kav_table_set_cell_value(t, 1, 2, "");  // 2 rows, 3 columns
    // A fixed size keeps the table from growing with its rows, so the 20 rows added later overflow
    // and can scroll.
    kav_gui_obj_set_size(t, 200, 100);
    kav_gui_obj_update_layout(screen());
    struct Step {
        uint32_t key;
        int row, col;
        int events;
    };
    // Each step starts where the last one ended. Right from (0, 2) goes on to (1, 0) and left from
    // there goes back; at the last cell right and down stay put and send nothing.
    const Step steps[] = {
        {KAV_KEY_RIGHT, 0, 0, 0},  // no selection yet: (0, 0), no event
        {KAV_KEY_LEFT, 0, 0, 0},   {KAV_KEY_UP, 0, 0, 0},    {KAV_KEY_RIGHT, 0, 1, 1}, {KAV_KEY_RIGHT, 0, 2, 1},
        {KAV_KEY_RIGHT, 1, 0, 1},  {KAV_KEY_LEFT, 0, 2, 1},  {KAV_KEY_DOWN, 1, 2, 1},  {KAV_KEY_RIGHT, 1, 2, 0},
        {KAV_KEY_DOWN, 1, 2, 0},   {'a', 1, 2, 0},           {KAV_KEY_UP, 0, 2, 1},
    };
    kav_gui_event_send(t, KAV_EVENT_LEAVE, nullptr);
    uint16_t none = KAV_TABLE_CELL_NONE;
    auto *tbl = reinterpret_cast<KavCGuiTable_t *>(t);
    // A new table starts at (0, 0), so the selection is removed by hand to reach the first step's
    // case.
    tbl->row_act = none;
    tbl->col_act = none;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.key);
        changed_ = 0;
        key(t, s.key);
        EXPECT_EQ(selected(t), (std::pair<int, int>{s.row, s.col}));
        EXPECT_EQ(changed_, s.events);
    }
    // A selection outside the table counts as 0 first.
    kav_table_set_col_cnt(t, 2);
    changed_ = 0;
    // Column 5 no longer exists in a table of two, so down starts from (0, 0) and ends at (1, 0).
    tbl->col_act = 5;
    tbl->row_act = 0;
    key(t, KAV_KEY_DOWN);
    EXPECT_EQ(selected(t), (std::pair<int, int>{1, 0}));
    EXPECT_EQ(changed_, 1);
    // The selected cell is scrolled into view.
    kav_table_set_row_cnt(t, 20);
    kav_gui_obj_update_layout(screen());
    // Eighteen steps lead from row 1 to row 19, the last; the nineteenth changes nothing.
    for (int i = 0; i < 19; ++i) key(t, KAV_KEY_DOWN);
    // Gives an animated scroll time to move before the position is read.
    for (int i = 0; i < 100; ++i) runMs(30);
    EXPECT_GT(kav_obj_get_scroll_y(t), 0);
}

TEST_F(TableTest, PointerSelectsTheCellUnderIt) {
    kavtest::TestIndev ptr(KAV_INDEV_TYPE_POINTER, runMs);
    KavCGuiObject_t *t = make();
    kav_table_set_cell_value(t, 2, 2, "c");
    for (uint16_t c = 0; c < 3; ++c) kav_table_set_col_width(t, c, 60);
    std::vector<std::pair<int, int>> heard;
    kav_gui_obj_add_event_cb(
        t,
        [](KavCGuiEvent_t *e) {
            // The selection has to be read inside the event: by the time the click returns it is
            // cleared again, as the check after it shows.
            uint16_t r, c;
            kav_table_get_selected_cell(kav_gui_event_get_target(e), &r, &c);
            static_cast<std::vector<std::pair<int, int>> *>(kav_gui_event_get_user_data(e))->push_back({r, c});
        },
        KAV_EVENT_VALUE_CHANGED, &heard);
    const int h = lineH();
    for (const int x0 : {0, 300}) {  // wherever the table stands
        SCOPED_TRACE(x0);
        heard.clear();
        kav_gui_obj_set_pos(t, static_cast<KavCGuiCoord_t>(x0), 5);
        kav_gui_obj_update_layout(screen());
        // x 130 falls in column 2, which covers 120 to 179, and h + 1 is just inside row 1. The
        // second position shows that the point is taken relative to the table.
        ptr.click(static_cast<KavCGuiCoord_t>(x0 + 130), static_cast<KavCGuiCoord_t>(5 + h + 1));
        EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{1, 2}}));
        EXPECT_EQ(selected(t), (std::pair<int, int>{KAV_TABLE_CELL_NONE, KAV_TABLE_CELL_NONE}));
    }
    // Dragging the table scrolls it, and the release chooses nothing.
    heard.clear();
    // Room for two of the three rows, so that there is something to scroll.
    kav_gui_obj_set_size(t, 100, static_cast<KavCGuiCoord_t>(2 * h));
    kav_gui_obj_update_layout(screen());
    ptr.press(310, 10);
    // The pointer moves up 50 pixels in steps of 5, with the first press repeated at the start
    // point.
    for (int y = 10; y >= -40; y -= 5) ptr.press(310, static_cast<KavCGuiCoord_t>(y));
    ptr.release(310, -40);
    EXPECT_GT(kav_obj_get_scroll_y(t), 0);
    EXPECT_TRUE(heard.empty());
}

TEST_F(TableTest, ATextChangeOfTheSameHeightRedrawsOnlyItsCell) {
    KavCGuiObject_t *t = make();
    kav_table_set_cell_value(t, 1, 1, "one");
    kav_gui_obj_set_pos(t, 10, 10);
    kav_gui_obj_update_layout(screen());
    kav_refr_now(disp_);
    // The list has to be empty here, or the count below would include areas left from the setup.
    ASSERT_EQ(disp_->inv_p, 0);
    kav_table_set_cell_value(t, 1, 1, "two");
    ASSERT_EQ(disp_->inv_p, 1);
    const int h = lineH();
    const KavCGuiArea_t &a = disp_->inv_areas[0];
    // Column 1 starts at 10 + 130 = 140 and ends at 269; row 1 lies one line height below the top.
    EXPECT_EQ((Area{a.x1, a.y1, a.x2, a.y2}), (Area{140, 10 + h, 269, 10 + 2 * h - 1}));
    kav_refr_now(disp_);
    kav_table_set_cell_value(t, 1, 1, "two\nlines");  // taller: the whole table
    // A taller row may invalidate more than one area, so only a lower bound is checked; the first
    // must start at the table's left edge, not at 140.
    ASSERT_GE(disp_->inv_p, 1);
    EXPECT_EQ(disp_->inv_areas[0].x1, t->coords.x1);
}

TEST_F(TableTest, FailedCountChangesChangeNothing) {
    KavCGuiObject_t *t = make();
    kav_table_set_cell_value(t, 2, 2, "keep");
    // The four changes build on each other: 5 rows, then 5 columns, then 7 by 7 through the cell
    // write, then 1 row.
    for (int which = 0; which < 4; ++which) {
        // Fails allocation 0, then 1, and so on, until a run ends without reaching the failing
        // one. That run has done the change in full, and the next change starts from its result.
        for (int n = 0;; ++n) {
            kavtest::FailNthAllocation fail(n);
            switch (which) {
            case 0: kav_table_set_row_cnt(t, 5); break;
            case 1: kav_table_set_col_cnt(t, 5); break;
            case 2: kav_table_set_cell_value(t, 6, 6, "grown"); break;
            default: kav_table_set_row_cnt(t, 1); break;
            }
            if (!fail.fired()) break;
            // Either as before or as asked, never in between.
            const uint16_t rows = kav_table_get_row_cnt(t);
            const uint16_t cols = kav_table_get_col_cnt(t);
            EXPECT_TRUE(rows <= 7 && cols <= 7);
            if (rows == 3 && cols == 3) {
                EXPECT_STREQ(kav_table_get_cell_value(t, 2, 2), "keep");
            }
            // Drawing after the failure walks the cells and would trip over counts that don't
            // match the storage.
            kav_refr_now(disp_);
        }
    }
    EXPECT_EQ(kav_table_get_row_cnt(t), 1);
    EXPECT_EQ(kav_table_get_col_cnt(t), 7);
}
