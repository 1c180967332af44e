// kavCGui/widget/table/KavCGuiTable.cpp
#include "kavCGui/widget/table/KavCGuiTable.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiIndev.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps a grid of text cells, lays it out, draws it and tracks one selected cell. The shared state
// is cell_data, with row_cnt * col_cnt pointers stored row by row, plus the row heights and column
// widths; a resize swaps arrays and count together. A cell is null or an owned block with a
// control byte first and zero-ended text after it. Heights are stored results of a measuring pass,
// and drawing, hit testing and the self size all read them. Text and size setters therefore change
// the arrays first, then measure, then ask for a new size and a redraw.
constexpr KavCGuiCoord_t kNewColWidth = 130;
constexpr uint16_t kNone = KAV_TABLE_CELL_NONE;

KavCGuiTable_t *asTable(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiTable_t *>(obj); }
const KavCGuiTable_t *asTable(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiTable_t *>(obj); }

// Layout sums are made in wider integers and cut here, so 40000 becomes 32767 and does not wrap to
// a negative coordinate.
KavCGuiCoord_t clampCoord(int64_t v) {
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return static_cast<KavCGuiCoord_t>(v);
}

int32_t mainCoord(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, p);
}
int32_t itemsCoord(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_coord(obj, KAV_GUI_PART_ITEMS, p);
}

bool rtl(const KavCGuiObject_t *obj) { return kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BASE_DIR).num == 1; }

// An array of n elements, or null for n = 0; false when it cannot be had.
template <class T>
bool allocArray(size_t n, T **out) {
    *out = nullptr;
    if (n == 0) return true;
    // Dividing instead of multiplying keeps the check itself from overflowing; a wrapped product
    // would yield a block far too small for n elements.
    if (n > SIZE_MAX / sizeof(T)) return false;
    *out = static_cast<T *>(kav_mem_alloc(n * sizeof(T)));
    return *out != nullptr;
}

// A null cell reads as having no flags, so callers need no check of their own.
uint8_t ctrlOf(const char *cell) { return cell != nullptr ? static_cast<uint8_t>(cell[0]) : 0; }

// Resizes the rows; the counts and arrays stay as they were when memory runs out.
bool setRows(KavCGuiTable_t *t, uint16_t rows) {
    const size_t cols = t->col_cnt;
    char **cells = nullptr;
    KavCGuiCoord_t *heights = nullptr;
    // Both new arrays are obtained before the old ones are touched, which is what lets a failure
    // leave the table intact. If the second one fails, the first is given back.
    if (!allocArray(static_cast<size_t>(rows) * cols, &cells) || !allocArray(rows, &heights)) {
        kav_mem_free(cells);
        return false;
    }
    // Cells lie row by row, so the kept rows are a plain prefix: going from 3 to 2 rows of 4
    // columns keeps cells 0 to 7 and frees 8 to 11.
    const size_t keepCells = static_cast<size_t>(std::min(rows, t->row_cnt)) * cols;
    // The text blocks change owner by pointer and are not copied, so only the old pointer array is
    // freed further down.
    for (size_t i = 0; i < static_cast<size_t>(rows) * cols; ++i) cells[i] = i < keepCells ? t->cell_data[i] : nullptr;
    for (size_t i = keepCells; i < static_cast<size_t>(t->row_cnt) * cols; ++i) kav_mem_free(t->cell_data[i]);
    // New rows have height 0 until the caller measures them.
    for (uint32_t r = 0; r < rows; ++r) heights[r] = r < t->row_cnt ? t->row_h[r] : 0;
    kav_mem_free(t->cell_data);
    kav_mem_free(t->row_h);
    t->cell_data = cells;
    t->row_h = heights;
    t->row_cnt = rows;
    return true;
}

bool setCols(KavCGuiTable_t *t, uint16_t cols) {
    const size_t rows = t->row_cnt;
    char **cells = nullptr;
    KavCGuiCoord_t *widths = nullptr;
    if (!allocArray(rows * cols, &cells) || !allocArray(cols, &widths)) {
        kav_mem_free(cells);
        return false;
    }
    const uint32_t keep = std::min(cols, t->col_cnt);
    // A new column count moves cells to other indexes: the first cell of row 1 sits at 2 with two
    // columns and at 3 with three. Both strides are needed here, so t->col_cnt must keep its old
    // value until the loop is over.
    for (size_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) cells[r * cols + c] = c < keep ? t->cell_data[r * t->col_cnt + c] : nullptr;
        for (uint32_t c = keep; c < t->col_cnt; ++c) kav_mem_free(t->cell_data[r * t->col_cnt + c]);
    }
    for (uint32_t c = 0; c < cols; ++c) widths[c] = c < t->col_cnt ? t->col_w[c] : kNewColWidth;
    kav_mem_free(t->cell_data);
    kav_mem_free(t->col_w);
    t->cell_data = cells;
    t->col_w = widths;
    t->col_cnt = cols;
    return true;
}

// Grows the table to hold (row, col); false when it cannot.
bool holdCell(KavCGuiTable_t *t, uint16_t row, uint16_t col) {
    // The count needed is the index plus one, which for 0xFFFF would wrap to 0 in 16 bits and
    // empty the table.
    if (row == 0xFFFF || col == 0xFFFF) return false;
    if (col >= t->col_cnt && !setCols(t, static_cast<uint16_t>(col + 1))) return false;
    if (row >= t->row_cnt && !setRows(t, static_cast<uint16_t>(row + 1))) return false;
    return true;
}

// Columns reached by the cell at `first` of `row`: 1 + the merged ones.
uint32_t mergedCols(const KavCGuiTable_t *t, uint32_t row, uint32_t col, int32_t *width) {
    const size_t base = static_cast<size_t>(row) * t->col_cnt;
    int32_t w = t->col_w[col];
    uint32_t n = 1;
    while (col + n < t->col_cnt) {
        // The flag is looked up on the last column reached, so merges chain: if columns 0 and 1
        // both carry it, column 0 spans three columns, 390 wide at 130 each. A null cell ends the
        // chain.
        const char *cell = t->cell_data[base + col + n - 1];
        if (cell == nullptr || (ctrlOf(cell) & KAV_TABLE_CELL_CTRL_MERGE_RIGHT) == 0) break;
        w += t->col_w[col + n];
        ++n;
    }
    *width = w;
    return n;
}

struct ItemText {
    const KavCGuiFont_t *font;
    int32_t letterSpace, lineSpace, lineHeight;
    int32_t pl, pr, pt, pb;
};

// Collects the item styles once, so that a pass over many cells does not look them up again for
// each one. Without a font the line height is 0.
ItemText itemText(const KavCGuiObject_t *obj) {
    ItemText it{};
    it.font = static_cast<const KavCGuiFont_t *>(kav_obj_get_style_prop(obj, KAV_GUI_PART_ITEMS, KAV_STYLE_TEXT_FONT).ptr);
    it.letterSpace = itemsCoord(obj, KAV_STYLE_TEXT_LETTER_SPACE);
    it.lineSpace = itemsCoord(obj, KAV_STYLE_TEXT_LINE_SPACE);
    it.lineHeight = it.font != nullptr ? kav_font_get_line_height(it.font) : 0;
    it.pl = itemsCoord(obj, KAV_STYLE_PAD_LEFT);
    it.pr = itemsCoord(obj, KAV_STYLE_PAD_RIGHT);
    it.pt = itemsCoord(obj, KAV_STYLE_PAD_TOP);
    it.pb = itemsCoord(obj, KAV_STYLE_PAD_BOTTOM);
    return it;
}

KavCGuiCoord_t rowHeight(const KavCGuiTable_t *t, uint32_t row, const ItemText &it, int32_t minH, int32_t maxH) {
    // One line of text is the starting height, so a row of null cells still gets room for a line
    // before the limits apply.
    int32_t h = it.pt + it.lineHeight + it.pb;
    const size_t base = static_cast<size_t>(row) * t->col_cnt;
    for (uint32_t c = 0; c < t->col_cnt; ++c) {
        const char *cell = t->cell_data[base + c];
        if (cell == nullptr) continue;
        int32_t w = 0;
        const uint32_t merged = mergedCols(t, row, c, &w);
        // Cropped text is not wrapped, so one line is enough for it whatever its length.
        if ((ctrlOf(cell) & KAV_TABLE_CELL_CTRL_TEXT_CROP) != 0) {
            h = std::max(h, it.pt + it.lineHeight + it.pb);
        } else {
            KavCGuiPoint_t size = {0, 0};
            // Text wraps at the merged width less the side padding: 130 with 10 on both sides
            // leaves 110.
            if (it.font != nullptr)
                kav_txt_get_size(&size, cell + 1, it.font, clampCoord(it.letterSpace), clampCoord(it.lineSpace),
                                 clampCoord(w - it.pl - it.pr), KAV_TEXT_FLAG_NONE);
            h = std::max(h, it.pt + size.y + it.pb);
            // Columns covered by the merge are not drawn, so their text must not raise the row.
            // The loop's own increment adds the last step.
            c += merged - 1;
        }
    }
    // The minimum is applied last and wins over a smaller maximum: with h 45, maximum 40 and
    // minimum 50 the row gets 50.
    return clampCoord(std::max(minH, std::min(maxH, h)));
}

// Measures the rows from `from` up to but not including `to`, and stops at the row count.
void measureRows(KavCGuiTable_t *t, uint32_t from, uint32_t to) {
    const ItemText it = itemText(&t->obj);
    const int32_t minH = itemsCoord(&t->obj, KAV_STYLE_MIN_HEIGHT);
    const int32_t maxH = itemsCoord(&t->obj, KAV_STYLE_MAX_HEIGHT);
    for (uint32_t r = from; r < to && r < t->row_cnt; ++r) t->row_h[r] = rowHeight(t, r, it, minH, maxH);
}

void refrSizeFormRow(KavCGuiTable_t *t) {
    // Heights come first, because the self size is answered from their sum.
    measureRows(t, 0, t->row_cnt);
    kav_gui_obj_refresh_self_size(&t->obj);
    kav_gui_obj_invalidate(&t->obj);
}

// With n as a column index this is the distance from the content's start to that column; with the
// column count it is the full width.
int64_t sumWidths(const KavCGuiTable_t *t, uint32_t n) {
    int64_t s = 0;
    for (uint32_t c = 0; c < n && c < t->col_cnt; ++c) s += t->col_w[c];
    return s;
}
int64_t sumHeights(const KavCGuiTable_t *t, uint32_t n) {
    int64_t s = 0;
    for (uint32_t r = 0; r < n && r < t->row_cnt; ++r) s += t->row_h[r];
    return s;
}

// The cell's area relative to the table, as scrolled.
void cellArea(const KavCGuiTable_t *t, uint32_t row, uint32_t col, KavCGuiArea_t *a) {
    const KavCGuiObject_t *obj = &t->obj;
    const int64_t before = sumWidths(t, col);
    const int64_t w = col < t->col_cnt ? t->col_w[col] : 0;
    const int64_t sx = kav_obj_get_scroll_x(obj);
    if (rtl(obj)) {
        a->x2 = clampCoord(kav_gui_obj_get_width(obj) - mainCoord(obj, KAV_STYLE_PAD_RIGHT) - (before + sx));
        a->x1 = clampCoord(a->x2 - w);
    } else {
        a->x1 = clampCoord(before - sx + mainCoord(obj, KAV_STYLE_PAD_LEFT));
        a->x2 = clampCoord(a->x1 + w - 1);
    }
    a->y1 = clampCoord(sumHeights(t, row) + mainCoord(obj, KAV_STYLE_PAD_TOP) - kav_obj_get_scroll_y(obj));
    a->y2 = clampCoord(a->y1 + (row < t->row_cnt ? t->row_h[row] : 0) - 1);
}

void refrCellSize(KavCGuiTable_t *t, uint16_t row, uint16_t col) {
    const KavCGuiCoord_t old = t->row_h[row];
    measureRows(t, row, row + 1u);
    // A changed height shifts the rows below it, so the whole table is redrawn; otherwise the area
    // of the one cell is enough.
    if (t->row_h[row] != old) {
        kav_gui_obj_refresh_self_size(&t->obj);
        kav_gui_obj_invalidate(&t->obj);
        return;
    }
    KavCGuiArea_t a;
    cellArea(t, row, col, &a);
    // cellArea counts from the table's corner, while invalidation works in the coordinates of
    // obj->coords.
    kav_area_move(&a, t->obj.coords.x1, t->obj.coords.y1);
    kav_gui_obj_invalidate_area(&t->obj, &a);
}

void scrollToSelected(KavCGuiTable_t *t) {
    KavCGuiObject_t *obj = &t->obj;
    KavCGuiArea_t a;
    cellArea(t, t->row_act, t->col_act, &a);
    const int32_t w = kav_gui_obj_get_width(obj);
    const int32_t h = kav_gui_obj_get_height(obj);
    // The scroll amount is how far the cell sticks out: x2 of 320 in a width of 300 gives -20. The
    // near edge is tested first, so a cell larger than the view shows its start.
    if (a.x1 < 0) kav_obj_scroll_by_bounded(obj, clampCoord(-a.x1), 0, true);
    else if (a.x2 > w) kav_obj_scroll_by_bounded(obj, clampCoord(w - a.x2), 0, true);
    if (a.y1 < 0) kav_obj_scroll_by_bounded(obj, 0, clampCoord(-a.y1), true);
    else if (a.y2 > h) kav_obj_scroll_by_bounded(obj, 0, clampCoord(h - a.y2), true);
}

// Stores the cell's text, keeping its control byte; a cell whose storage
// cannot be had keeps its control byte and reads empty.
void writeCell(KavCGuiTable_t *t, uint16_t row, uint16_t col, const char *txt, size_t len) {
    // A reference to the slot, so the new block lands in the array. The caller must have made sure
    // that row and col exist.
    char *&cell = t->cell_data[static_cast<size_t>(row) * t->col_cnt + col];
    const char ctrl = cell != nullptr ? cell[0] : 0;
    // Two bytes more than the text, for the control byte and the final zero: "ab" takes 4.
    auto *fresh = static_cast<char *>(len <= SIZE_MAX - 2 ? kav_mem_alloc(len + 2) : nullptr);
    if (fresh == nullptr) {
        // Even the smallest cell block has 2 bytes, so this write stays inside it.
        if (cell != nullptr) cell[1] = '\0';
        return;
    }
    fresh[0] = ctrl;
    std::memcpy(fresh + 1, txt, len);
    fresh[len + 1] = '\0';
    // The old block is freed after the copy, so txt may point into this very cell, as it does when
    // it came from kav_table_get_cell_value.
    kav_mem_free(cell);
    cell = fresh;
}

// A cell with storage for its control byte; null when it cannot be had.
char *cellWithStorage(KavCGuiTable_t *t, uint16_t row, uint16_t col) {
    if (!holdCell(t, row, col)) return nullptr;
    // The slot is looked up after holdCell, which may have replaced the whole array.
    char *&cell = t->cell_data[static_cast<size_t>(row) * t->col_cnt + col];
    if (cell == nullptr) {
        // Two zero bytes form a cell with no flags and empty text, so flags can be set before
        // there is text.
        cell = static_cast<char *>(kav_mem_alloc(2));
        if (cell != nullptr) cell[0] = cell[1] = 0;
    }
    return cell;
}

void onPress(KavCGuiTable_t *t) {
    KavCGuiObject_t *obj = &t->obj;
    KavCGuiIndev_t *indev = kav_indev_get_act();
    const KavCGuiIndevType_t type = kav_indev_get_type(indev);
    // Only these device types select by position; the others move the selection by keys.
    if (type != KAV_INDEV_TYPE_POINTER && type != KAV_INDEV_TYPE_BUTTON) return;
    KavCGuiPoint_t p;
    kav_indev_get_point(indev, &p);
    int64_t x;
    if (rtl(obj))
        x = static_cast<int64_t>(obj->coords.x2) - mainCoord(obj, KAV_STYLE_PAD_RIGHT) - p.x - kav_obj_get_scroll_x(obj);
    else
        x = static_cast<int64_t>(p.x) + kav_obj_get_scroll_x(obj) - obj->coords.x1 - mainCoord(obj, KAV_STYLE_PAD_LEFT);
    // Adding the scroll offset turns the screen point into a place in the content, where widths
    // and heights are summed from 0.
    const int64_t y =
        static_cast<int64_t>(p.y) - mainCoord(obj, KAV_STYLE_PAD_TOP) - obj->coords.y1 + kav_obj_get_scroll_y(obj);
    // Finds the first column whose far edge lies beyond x: with two columns of 130, an x of 170
    // passes 130 and stops at 260, column 1. A point beyond the last column leaves col equal to
    // col_cnt, which names no cell, and the row search below does likewise.
    uint32_t col = 0;
    for (int64_t s = 0; col < t->col_cnt; ++col) {
        s += t->col_w[col];
        if (s > x) break;
    }
    uint32_t row = 0;
    for (int64_t s = 0; row < t->row_cnt; ++row) {
        s += t->row_h[row];
        if (s > y) break;
    }
    // This runs again and again while the press lasts, so a redraw is asked for only when another
    // cell is hit.
    if (col != t->col_act || row != t->row_act) {
        t->col_act = static_cast<uint16_t>(col);
        t->row_act = static_cast<uint16_t>(row);
        kav_gui_obj_invalidate(obj);
    }
}

void onReleased(KavCGuiTable_t *t) {
    KavCGuiObject_t *obj = &t->obj;
    kav_gui_obj_invalidate(obj);
    KavCGuiIndev_t *indev = kav_indev_get_act();
    // A press that became a scroll is not a choice of a cell, so nothing is reported for it.
    if (t->col_act != kNone && t->row_act != kNone && kav_indev_get_scroll_obj(indev) == nullptr) {
        // The selection is still set during the event, so handlers can read which cell was chosen.
        // A handler may also delete the table; on any result but OK, t is not touched again.
        if (kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr) != KAV_RES_OK) return;
    }
    const KavCGuiIndevType_t type = kav_indev_get_type(indev);
    // A selection made by pointer lasts as long as the press, while one made by keys stays for the
    // next key.
    if (type == KAV_INDEV_TYPE_POINTER || type == KAV_INDEV_TYPE_BUTTON) {
        t->col_act = kNone;
        t->row_act = kNone;
    }
}

void onKey(KavCGuiTable_t *t, uint32_t key) {
    KavCGuiObject_t *obj = &t->obj;
    // With nothing selected, the first key of any kind selects the top left cell and reports no
    // change.
    if (t->col_act == kNone || t->row_act == kNone) {
        t->col_act = 0;
        t->row_act = 0;
        scrollToSelected(t);
        kav_gui_obj_invalidate(obj);
        return;
    }
    // The stored index can lie past the end after a shrink or a press beyond the last cell; such
    // an index restarts at 0.
    int32_t col = t->col_act >= t->col_cnt ? 0 : t->col_act;
    int32_t row = t->row_act >= t->row_cnt ? 0 : t->row_act;
    const int32_t cols = t->col_cnt;
    const int32_t rows = t->row_cnt;
    if (key == KAV_KEY_LEFT) {
        // Left from the first column goes to the last column of the row above: with 3 columns, row
        // 1 column 0 leads to row 0 column 2. The very first cell stays put, and the right key
        // mirrors this at the other end.
        if (--col < 0) {
            if (row > 0) {
                col = cols - 1;
                --row;
            } else {
                col = 0;
            }
        }
    } else if (key == KAV_KEY_RIGHT) {
        if (++col >= cols) {
            if (row < rows - 1) {
                col = 0;
                ++row;
            } else {
                col = cols - 1;
            }
        }
    } else if (key == KAV_KEY_UP) {
        row = std::max(0, row - 1);
    } else if (key == KAV_KEY_DOWN) {
        // The inner max keeps the row at 0 when the table has no rows.
        row = std::min(std::max(rows - 1, 0), row + 1);
    } else {
        return;
    }
    // With no columns the right key computes -1, which would turn into 65535 in the stored index.
    col = std::max(col, 0);
    if (col == t->col_act && row == t->row_act) return;
    t->col_act = static_cast<uint16_t>(col);
    t->row_act = static_cast<uint16_t>(row);
    kav_gui_obj_invalidate(obj);
    // The new indexes must be stored by now, as the scroll reads them from the table.
    scrollToSelected(t);
    // Sent last, because a handler may delete the table and nothing after it may touch t.
    kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
}

struct CellDscs {
    KavCGuiDrawRectDsc_t rect;
    KavCGuiDrawLabelDsc_t label;
};

void itemDscs(KavCGuiObject_t *obj, KavCGuiState_t state, CellDscs *d) {
    const KavCGuiState_t saved = obj->state;
    // Style lookup depends on the object's state, so the wanted state is set just for the lookups
    // and then put back. Writing the field directly announces no state change, and skip_trans
    // keeps the lookups clear of running transitions.
    obj->state = state;
    obj->skip_trans = 1;
    kav_draw_rect_dsc_init(&d->rect);
    kav_draw_label_dsc_init(&d->label);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_ITEMS, &d->rect);
    kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_ITEMS, &d->label);
    obj->skip_trans = 0;
    obj->state = saved;
}

// The look of the selected cell, from the object's own state.
KavCGuiState_t selectedState(const KavCGuiObject_t *obj) {
    const KavCGuiState_t s = obj->state;
    // Scrolling cancels the pressed look, so a focused, pressed and scrolled table shows its cell
    // as focused only.
    const KavCGuiState_t pressed =
        ((s & KAV_STATE_PRESSED) != 0 && (s & KAV_STATE_SCROLLED) == 0) ? KAV_STATE_PRESSED : KAV_STATE_DEFAULT;
    const KavCGuiState_t keyEdit = s & (KAV_STATE_FOCUS_KEY | KAV_STATE_EDITED);
    // Focus ranks above key focus, and key focus above edit mode; the lower ones are added as
    // extra bits. If none is set, the result is the pressed or the default state.
    if ((s & KAV_STATE_FOCUSED) != 0) return static_cast<KavCGuiState_t>(KAV_STATE_FOCUSED | pressed | keyEdit);
    if ((s & KAV_STATE_FOCUS_KEY) != 0)
        return static_cast<KavCGuiState_t>(KAV_STATE_FOCUS_KEY | pressed | (s & KAV_STATE_EDITED));
    if ((s & KAV_STATE_EDITED) != 0) return static_cast<KavCGuiState_t>(KAV_STATE_EDITED | pressed);
    return pressed;
}

void drawMain(KavCGuiTable_t *t, KavCGuiEvent_t *e) {
    KavCGuiObject_t *obj = &t->obj;
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (ctx == nullptr || ctx->clip_area == nullptr) return;
    KavCGuiArea_t clip;
    if (!_kav_area_intersect(&clip, ctx->clip_area, &obj->coords)) return;
    const KavCGuiArea_t *clipOld = ctx->clip_area;
    ctx->clip_area = &clip;

    CellDscs def;
    itemDscs(obj, KAV_STATE_DEFAULT, &def);
    const ItemText it = itemText(obj);
    const int32_t bw = mainCoord(obj, KAV_STYLE_BORDER_WIDTH);
    const int32_t pl = mainCoord(obj, KAV_STYLE_PAD_LEFT);
    const int32_t pr = mainCoord(obj, KAV_STYLE_PAD_RIGHT);
    const int32_t pt = mainCoord(obj, KAV_STYLE_PAD_TOP);
    const int32_t sx = kav_obj_get_scroll_x(obj);
    const bool isRtl = rtl(obj);
    const int32_t b = def.rect.border_width;
    const uint8_t sides = def.rect.border_side;
    const KavCGuiState_t selState = selectedState(obj);
    // Both looks are prepared once per draw and copied per cell. In the default state the selected
    // cell simply shares the common look.
    CellDscs sel = def;
    if (selState != KAV_STATE_DEFAULT) itemDscs(obj, selState, &sel);

    int64_t rowTop = static_cast<int64_t>(obj->coords.y1) + bw + pt - kav_obj_get_scroll_y(obj);
    // The step to the next row stands in the loop header, so rows skipped by continue still move
    // rowTop on.
    for (uint32_t row = 0; row < t->row_cnt; rowTop += t->row_h[row], ++row) {
        // Rows run downwards, so the first one below the clip ends the work; rows above it are
        // merely skipped.
        if (rowTop > clip.y2) break;
        const int64_t rowBottom = rowTop + t->row_h[row] - 1;
        if (rowBottom < clip.y1) continue;
        int64_t before = 0;
        // The header has no increment, since the body moves on by the number of merged columns.
        for (uint32_t col = 0; col < t->col_cnt;) {
            const size_t idx = static_cast<size_t>(row) * t->col_cnt + col;
            const char *cell = t->cell_data[idx];
            int32_t w = 0;
            const uint32_t merged = mergedCols(t, row, col, &w);
            KavCGuiArea_t area;
            if (isRtl) {
                const int64_t x2 = static_cast<int64_t>(obj->coords.x2) - bw - pr - sx - before;
                area.x2 = clampCoord(x2);
                area.x1 = clampCoord(x2 - w + 1);
            } else {
                const int64_t x1 = static_cast<int64_t>(obj->coords.x1) + bw + pl - sx + before;
                area.x1 = clampCoord(x1);
                area.x2 = clampCoord(x1 + w - 1);
            }
            area.y1 = clampCoord(rowTop);
            area.y2 = clampCoord(rowBottom);
            before += w;
            // The leading column is remembered because col already points past the merge, and the
            // selection is compared with the leading one.
            const uint32_t thisCol = col;
            col += merged;

            // Neighbouring borders fall on each other, except on the content edge.
            if ((sides & KAV_BORDER_SIDE_LEFT) != 0 && area.x1 > obj->coords.x1 + pl)
                area.x1 = clampCoord(area.x1 - b / 2);
            if ((sides & KAV_BORDER_SIDE_TOP) != 0 && area.y1 > obj->coords.y1 + pt)
                area.y1 = clampCoord(area.y1 - b / 2);
            // The two halves add up to the full border: with b = 3 a right edge at 99 moves to 101
            // and its neighbour's left edge from 100 to 99, so both borders cover pixels 99 to
            // 101.
            if ((sides & KAV_BORDER_SIDE_RIGHT) != 0 && area.x2 < obj->coords.x2 - pr - 1)
                area.x2 = clampCoord(area.x2 + (b + 1) / 2);
            if ((sides & KAV_BORDER_SIDE_BOTTOM) != 0 && area.y2 < obj->coords.y2 - mainCoord(obj, KAV_STYLE_PAD_BOTTOM) - 1)
                area.y2 = clampCoord(area.y2 + (b + 1) / 2);

            const bool selected = row == t->row_act && thisCol == t->col_act;
            // A copy for this one cell: handlers of the part events get pointers to it and can
            // change its look without affecting the other cells.
            CellDscs d = selected ? sel : def;
            KavCGuiObjDrawPartDsc_t pd;
            kav_gui_obj_draw_dsc_init(&pd, ctx);
            pd.class_p = &kav_table_class;
            pd.type = 0;
            pd.part = KAV_GUI_PART_ITEMS;
            // The id is the flat cell index: row 2, column 1 of a table with 4 columns gives 9,
            // and dividing by the column count gives both back.
            pd.id = static_cast<uint32_t>(idx);
            pd.draw_area = &area;
            pd.rect_dsc = &d.rect;
            pd.label_dsc = &d.label;
            if (kav_gui_event_send(obj, KAV_EVENT_DRAW_PART_BEGIN, &pd) != KAV_RES_OK) return;
            kav_draw_rect(ctx, &d.rect, &area);

            // A null cell gets its background and border but no text.
            if (cell != nullptr && d.label.font != nullptr) {
                KavCGuiArea_t ta;
                ta.x1 = clampCoord(area.x1 + it.pl);
                ta.x2 = clampCoord(area.x2 - it.pr);
                ta.y1 = clampCoord(area.y1 + it.pt);
                ta.y2 = clampCoord(area.y2 - it.pb);
                const bool crop = (ctrlOf(cell) & KAV_TABLE_CELL_CTRL_TEXT_CROP) != 0;
                KavCGuiPoint_t size = {0, 0};
                kav_txt_get_size(&size, cell + 1, d.label.font, d.label.letter_space, d.label.line_space,
                                 kav_area_get_width(&ta), crop ? KAV_TEXT_FLAG_UNLIMITED : KAV_TEXT_FLAG_NONE);
                // Text that is not cropped is centred on the row: top 100, height 40 and text
                // height 20 give a middle of 120 and an area from 110 to 130. rowTop is used since
                // area.y1 may have been moved for the border. Cropped text stays at the top
                // padding.
                if (!crop) {
                    const int64_t mid = rowTop + t->row_h[row] / 2;
                    ta.y1 = clampCoord(mid - size.y / 2);
                    ta.y2 = clampCoord(mid + size.y / 2);
                }
                KavCGuiArea_t textClip;
                if (_kav_area_intersect(&textClip, &clip, &ta)) {
                    ctx->clip_area = &textClip;
                    kav_draw_label(ctx, &d.label, &ta, cell + 1, nullptr);
                    // Back to the table's clip, or the next cell would be cut to this cell's text
                    // area.
                    ctx->clip_area = &clip;
                }
            }
            if (kav_gui_event_send(obj, KAV_EVENT_DRAW_PART_END, &pd) != KAV_RES_OK) return;
        }
    }
    ctx->clip_area = clipOld;
}

}  // namespace

// Both default sizes follow the content, so they rest on the answer to the self size event. The
// instance size must cover the whole table struct, as the constructor writes fields behind the
// base object.
const KavCGuiObjClass_t kav_table_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p
    kav_table_constructor,      // gui_constructor_cb
    kav_table_destructor,       // gui_destructor_cb
    kav_table_event,            // gui_event_cb
    KAV_SIZE_CONTENT,           // width_def
    KAV_SIZE_CONTENT,           // height_def
    KAV_GUI_OBJ_CLASS_TRUE,     // editable
    KAV_GUI_OBJ_CLASS_TRUE,     // group_def
    sizeof(KavCGuiTable_t),     // instance_size
};

KavCGuiObject_t *kav_table_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_table_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_table_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiTable_t *t = asTable(obj);
    // Counts and pointers must be cleared before setCols, which copies from the old arrays and
    // frees them.
    t->col_cnt = 0;
    t->row_cnt = 0;
    t->cell_data = nullptr;
    t->row_h = nullptr;
    t->col_w = nullptr;
    // Without memory the table starts empty: the counts follow the arrays.
    if (setCols(t, 1) && setRows(t, 1)) t->row_h[0] = 130;
}

void kav_table_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiTable_t *t = asTable(obj);
    // The cell count is taken before the counts are cleared. Text blocks go before the array that
    // holds their pointers.
    const size_t n = static_cast<size_t>(t->row_cnt) * t->col_cnt;
    for (size_t i = 0; i < n; ++i) kav_mem_free(t->cell_data[i]);
    kav_mem_free(t->cell_data);
    kav_mem_free(t->row_h);
    kav_mem_free(t->col_w);
    // Leaves an empty but consistent table, so code that still looks at it finds no cells instead
    // of freed arrays.
    t->cell_data = nullptr;
    t->row_h = nullptr;
    t->col_w = nullptr;
    t->row_cnt = 0;
    t->col_cnt = 0;
}

void kav_table_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The base class goes first, and any result but OK ends the handling before the table is read.
    if (kav_gui_obj_event_base(&kav_table_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    KavCGuiTable_t *t = asTable(obj);
    switch (kav_gui_event_get_code(e)) {
    // Both events lead to the same code, so the selection follows a pointer that moves while
    // pressed.
    case KAV_EVENT_PRESSED:
    case KAV_EVENT_PRESSING:
        onPress(t);
        break;
    case KAV_EVENT_FOCUSED:
        kav_gui_obj_invalidate(obj);
        break;
    case KAV_EVENT_RELEASED:
        onReleased(t);
        break;
    case KAV_EVENT_KEY:
        onKey(t, kav_gui_event_get_key(e));
        break;
    case KAV_EVENT_DRAW_MAIN:
        drawMain(t, e);
        break;
    // Font, spacing, padding and height limits all enter the row heights, so each row is measured
    // again.
    case KAV_EVENT_STYLE_CHANGED:
        refrSizeFormRow(t);
        break;
    case KAV_EVENT_GET_SELF_SIZE: {
        KavCGuiPoint_t *p = kav_gui_event_get_self_size_info(e);
        if (p == nullptr) break;
        // The whole of every column and row: one less would cut the last
        // pixel column and row (and their borders) off the object.
        p->x = std::max(p->x, clampCoord(sumWidths(t, t->col_cnt)));
        p->y = std::max(p->y, clampCoord(sumHeights(t, t->row_cnt)));
        break;
    }
    default:
        break;
    }
}

// Remaining cells keep their text and dropped ones are freed. The selection is left alone and may
// then lie past the end, which onKey allows for.
void kav_table_set_row_cnt(KavCGuiObject_t *obj, uint16_t row_cnt) {
    if (obj == nullptr) return;
    KavCGuiTable_t *t = asTable(obj);
    if (row_cnt == t->row_cnt || !setRows(t, row_cnt)) return;
    refrSizeFormRow(t);
}

void kav_table_set_col_cnt(KavCGuiObject_t *obj, uint16_t col_cnt) {
    if (obj == nullptr) return;
    KavCGuiTable_t *t = asTable(obj);
    if (col_cnt == t->col_cnt || !setCols(t, col_cnt)) return;
    refrSizeFormRow(t);
}

void kav_table_set_cell_value(KavCGuiObject_t *obj, uint16_t row, uint16_t col, const char *txt) {
    if (obj == nullptr || txt == nullptr) return;
    KavCGuiTable_t *t = asTable(obj);
    // The counts are noted before the table may grow. If it grew, new rows still have height 0 and
    // a full measuring pass is needed; otherwise one row is enough.
    const uint16_t rows = t->row_cnt;
    const uint16_t cols = t->col_cnt;
    if (!holdCell(t, row, col)) return;
    writeCell(t, row, col, txt, std::strlen(txt));
    if (rows != t->row_cnt || cols != t->col_cnt) refrSizeFormRow(t);
    else refrCellSize(t, row, col);
}

void kav_table_set_cell_value_fmt(KavCGuiObject_t *obj, uint16_t row, uint16_t col, const char *fmt, ...) {
    if (obj == nullptr || fmt == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    // Formatting takes two passes, one to learn the length and one to write, and a va_list can be
    // walked only once. For "%d" with 42 the length is 2 and the block has 3 bytes.
    va_list measure;
    va_copy(measure, ap);
    const int len = kav_vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    char *text = nullptr;
    if (len >= 0) {
        text = static_cast<char *>(kav_mem_alloc(static_cast<size_t>(len) + 1));
        if (text != nullptr) kav_vsnprintf(text, static_cast<size_t>(len) + 1, fmt, ap);
    }
    va_end(ap);
    // The text is complete before the table is touched, so arguments may point to texts of this
    // table, even that of the cell being replaced.
    KavCGuiTable_t *t = asTable(obj);
    const uint16_t rows = t->row_cnt;
    const uint16_t cols = t->col_cnt;
    if (holdCell(t, row, col)) {
        // Without memory for the text the cell reads empty.
        writeCell(t, row, col, text != nullptr ? text : "", text != nullptr ? static_cast<size_t>(len) : 0);
        if (rows != t->row_cnt || cols != t->col_cnt) refrSizeFormRow(t);
        else refrCellSize(t, row, col);
    }
    // writeCell took its own copy, so the temporary text is freed on every path, including when
    // the cell could not be held.
    kav_mem_free(text);
}

const char *kav_table_get_cell_value(const KavCGuiObject_t *obj, uint16_t row, uint16_t col) {
    if (obj == nullptr) return "";
    const KavCGuiTable_t *t = asTable(obj);
    if (row >= t->row_cnt || col >= t->col_cnt) return "";
    const char *cell = t->cell_data[static_cast<size_t>(row) * t->col_cnt + col];
    // The pointer leads into the table's own block, just past the control byte, and is valid until
    // that cell is written again or removed.
    return cell != nullptr ? cell + 1 : "";
}

void kav_table_set_col_width(KavCGuiObject_t *obj, uint16_t col, KavCGuiCoord_t w) {
    if (obj == nullptr || col == 0xFFFF) return;
    KavCGuiTable_t *t = asTable(obj);
    // Columns created on the way keep the default width: setting column 4 of a one-column table
    // adds columns 1 to 3 at 130.
    if (col >= t->col_cnt && !setCols(t, static_cast<uint16_t>(col + 1))) return;
    t->col_w[col] = w;
    // The width decides where text wraps, so rows can change height and all are measured again.
    refrSizeFormRow(t);
}

void kav_table_add_cell_ctrl(KavCGuiObject_t *obj, uint16_t row, uint16_t col, KavCGuiTableCellCtrl_t ctrl) {
    if (obj == nullptr) return;
    // Creates the cell, and grows the table if needed, so flags can be set ahead of the text.
    // Later writes of text keep them.
    char *cell = cellWithStorage(asTable(obj), row, col);
    if (cell != nullptr) cell[0] = static_cast<char>(static_cast<uint8_t>(cell[0]) | ctrl);
}

void kav_table_clear_cell_ctrl(KavCGuiObject_t *obj, uint16_t row, uint16_t col, KavCGuiTableCellCtrl_t ctrl) {
    if (obj == nullptr) return;
    char *cell = cellWithStorage(asTable(obj), row, col);
    // The inner cast cuts the inverted mask back to one byte, so only the given bits are cleared.
    if (cell != nullptr) cell[0] = static_cast<char>(static_cast<uint8_t>(cell[0]) & static_cast<uint8_t>(~ctrl));
}

bool kav_table_has_cell_ctrl(const KavCGuiObject_t *obj, uint16_t row, uint16_t col, KavCGuiTableCellCtrl_t ctrl) {
    if (obj == nullptr) return false;
    const KavCGuiTable_t *t = asTable(obj);
    if (row >= t->row_cnt || col >= t->col_cnt) return false;
    const char *cell = t->cell_data[static_cast<size_t>(row) * t->col_cnt + col];
    // All the bits asked for must be set: asking for two flags when the cell has one gives false.
    return cell != nullptr && (ctrlOf(cell) & ctrl) == ctrl;
}

uint16_t kav_table_get_row_cnt(const KavCGuiObject_t *obj) { return obj != nullptr ? asTable(obj)->row_cnt : 0; }
uint16_t kav_table_get_col_cnt(const KavCGuiObject_t *obj) { return obj != nullptr ? asTable(obj)->col_cnt : 0; }

KavCGuiCoord_t kav_table_get_col_width(const KavCGuiObject_t *obj, uint16_t col) {
    if (obj == nullptr || col >= asTable(obj)->col_cnt) return 0;
    return asTable(obj)->col_w[col];
}

// Either output may be null if it is not wanted. For pointer input the useful moment is the
// value-changed event, as the release clears the selection right after it.
void kav_table_get_selected_cell(const KavCGuiObject_t *obj, uint16_t *row, uint16_t *col) {
    if (row != nullptr) *row = obj != nullptr ? asTable(obj)->row_act : kNone;
    if (col != nullptr) *col = obj != nullptr ? asTable(obj)->col_act : kNone;
}
