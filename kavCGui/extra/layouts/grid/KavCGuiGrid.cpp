// kavCGui/extra/layouts/grid/KavCGuiGrid.cpp
#include "kavCGui/extra/layouts/grid/KavCGuiGrid.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"

#include <algorithm>

// Lays out a container's visible children in a table described by two track arrays. The setters
// store templates, alignments and cell data as style properties whose ids stay 0 until
// kav_grid_init runs, so it has to come first. When the layout runs, grid_update reads them back,
// has trackSizes measure both axes and kav_grid_align turn sizes into offsets, then hands each
// child to placeItem. Both axes share one scratch buffer that lives for a single pass. Resizing a
// child sends events whose handlers may delete objects, so a failed send ends the pass at once.
KavCGuiStyleProp_t KAV_STYLE_GRID_COLUMN_DSC_ARRAY = 0;
KavCGuiStyleProp_t KAV_STYLE_GRID_ROW_DSC_ARRAY = 0;
KavCGuiStyleProp_t KAV_STYLE_GRID_COLUMN_ALIGN = 0;
KavCGuiStyleProp_t KAV_STYLE_GRID_ROW_ALIGN = 0;
KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_ROW_SPAN = 0;
KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_ROW_POS = 0;
KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_COLUMN_SPAN = 0;
KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_COLUMN_POS = 0;
KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_X_ALIGN = 0;
KavCGuiStyleProp_t KAV_STYLE_GRID_CELL_Y_ALIGN = 0;

namespace {

// Tracks a template may hold; cell positions reach 255 at most.
constexpr uint32_t kMaxTracks = 0x7FFF;

// Yields 0 for an unregistered property, which the callers read as START, position 0 or span 0.
int32_t styleNum(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return p == 0 ? 0 : kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, p).num;
}
KavCGuiCoord_t styleCoord(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, p);
}
const KavCGuiCoord_t *styleArray(const KavCGuiObject_t *obj, KavCGuiStyleProp_t p) {
    return p == 0 ? nullptr : static_cast<const KavCGuiCoord_t *>(kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, p).ptr);
}

// Track sizes and offsets are kept in 16 bits, so wider results saturate instead of wrapping:
// 40000 becomes 32767.
int16_t clamp16(int64_t v) {
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(v);
}

// Percentages are taken of `base` and truncate toward zero: -25% of 50 gives -12. Plain
// coordinates pass through.
int32_t resolvePct(KavCGuiCoord_t v, int32_t base) {
    if (kav_coord_is_pct(v)) return base * kav_coord_get_pct(v) / 100;
    return v;
}

// One of these flags is enough to take a child out of the grid. Track sizing and placement both
// ask here, so an excluded child neither widens a content track nor gets moved.
bool isItem(const KavCGuiObject_t *c) {
    return (c->flags & (KAV_GUI_OBJ_FLAG_HIDDEN | KAV_GUI_OBJ_FLAG_IGNORE_LAYOUT | KAV_GUI_OBJ_FLAG_FLOATING)) == 0;
}

// The fraction codes lie strictly between the content marker and the terminator, so FR(0) to
// FR(99) are usable; FR(100) would equal KAV_GRID_TEMPLATE_LAST and end the template.
bool isFr(KavCGuiCoord_t v) { return v > KAV_GRID_CONTENT && v < KAV_GRID_TEMPLATE_LAST; }
uint32_t frOf(KavCGuiCoord_t v) { return static_cast<uint32_t>(v - KAV_GRID_FR(0)); }

// The array carries no length: counting stops at the terminator, or at kMaxTracks if none turns up
// before it.
uint32_t trackCount(const KavCGuiCoord_t *dsc) {
    uint32_t n = 0;
    while (n < kMaxTracks && dsc[n] != KAV_GRID_TEMPLATE_LAST) ++n;
    return n;
}

// One direction of the table, so that columns and rows can share the same code. It owns nothing:
// `dsc` is the application's array, and `sizes` and `positions` point into the scratch buffer of
// grid_update.
struct Axis {
    bool columns;
    const KavCGuiCoord_t *dsc;
    uint32_t count;
    int16_t *sizes;
    // Offsets from the content origin, not screen coordinates; with mirrored columns they descend
    // as the index grows.
    int16_t *positions;
};

// The sizes of one axis' tracks; fraction tracks share what the fixed and
// content tracks and the gaps leave of the content size.
void trackSizes(KavCGuiObject_t *cont, Axis *ax, int32_t contentSize, int32_t gap) {
    const uint32_t n = ax->count;
    for (uint32_t i = 0; i < n; ++i) ax->sizes[i] = 0;
    // A content track is as large as the largest item placed in it alone.
    const KavCGuiStyleProp_t posP = ax->columns ? KAV_STYLE_GRID_CELL_COLUMN_POS : KAV_STYLE_GRID_CELL_ROW_POS;
    const KavCGuiStyleProp_t spanP = ax->columns ? KAV_STYLE_GRID_CELL_COLUMN_SPAN : KAV_STYLE_GRID_CELL_ROW_SPAN;
    const uint32_t cnt = kav_gui_obj_get_child_cnt(cont);
    for (uint32_t c = 0; c < cnt; ++c) {
        const KavCGuiObject_t *item = kav_gui_obj_get_child(cont, static_cast<int32_t>(c));
        // An item that spans several tracks says nothing about the size of a single one, so it is
        // left out here and may turn out larger than its cell.
        if (!isItem(item) || styleNum(item, spanP) != 1) continue;
        // The cast turns a negative position into a huge one, so the single range test below
        // rejects both ends.
        const auto pos = static_cast<uint32_t>(styleNum(item, posP));
        if (pos >= n || ax->dsc[pos] != KAV_GRID_CONTENT) continue;
        const int32_t s = ax->columns ? kav_area_get_width(&item->coords) : kav_area_get_height(&item->coords);
        ax->sizes[pos] = std::max<int16_t>(ax->sizes[pos], clamp16(s));
    }
    // Fixed and content tracks are settled first because the fractions divide what is left. With a
    // content size of 300, a gap of 10 and tracks 100, FR(1), FR(2), the free space is 300 - 100 -
    // 20 = 180 and the fractions get 60 and 120.
    int64_t used = 0;
    uint64_t frTotal = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const KavCGuiCoord_t v = ax->dsc[i];
        if (isFr(v)) frTotal += frOf(v);
        else if (v != KAV_GRID_CONTENT) ax->sizes[i] = std::max<int16_t>(0, v);
        if (!isFr(v)) used += ax->sizes[i];
    }
    // When the other tracks and gaps already exceed the content size, this stops at 0 and fraction
    // tracks collapse rather than turn negative.
    const int64_t free = std::max<int64_t>(0, contentSize - used - static_cast<int64_t>(n > 0 ? n - 1 : 0) * gap);
    if (frTotal == 0) return;  // no fractions, or all of them FR(0): 0 each
    // Remembers the last fraction track, whose share is rounded up for columns while the others
    // round down. 100 over three FR(1) columns gives 33, 33, 34; three such rows get 33 each.
    uint32_t last = n;
    for (uint32_t i = 0; i < n; ++i)
        if (isFr(ax->dsc[i])) last = i;
    const auto ufree = static_cast<uint64_t>(free);
    for (uint32_t i = 0; i < n; ++i) {
        if (!isFr(ax->dsc[i])) continue;
        const uint64_t fr = frOf(ax->dsc[i]);
        // The last fraction column takes the rest, so the columns fill the width.
        const uint64_t s = (ax->columns && i == last) ? ufree - (frTotal - fr) * ufree / frTotal : fr * ufree / frTotal;
        ax->sizes[i] = clamp16(static_cast<int64_t>(s));
    }
}

// A size style of "content" counts only while no parent layout has imposed the size. A stretched
// container has its w_layout or h_layout flag set by placeItem, and then its real size is free
// space to distribute.
bool sizeFromContent(const KavCGuiObject_t *cont, bool columns) {
    return styleCoord(cont, columns ? KAV_STYLE_WIDTH : KAV_STYLE_HEIGHT) == KAV_SIZE_CONTENT &&
           !(columns ? cont->w_layout : cont->h_layout);
}

// Where a span of tracks starts and how long it is; positions may run
// backwards (mirrored columns), so the span reaches from its leftmost to
// its rightmost track.
void spanOf(const Axis &ax, uint32_t pos, uint32_t span, int32_t *start, int32_t *len) {
    // Needs at least one track and a span of at least 1, as both subtractions are unsigned;
    // placeItem checks this beforehand. With 3 tracks, position 2 and span 4, both ends become
    // track 2.
    const uint32_t first = std::min(pos, ax.count - 1);
    const uint32_t lastT = std::min<uint32_t>(pos + span - 1, ax.count - 1);
    // Comparing both ends makes the direction irrelevant. Two mirrored 50-wide columns with a gap
    // of 10 sit at 60 and 0; a span over both gives start 0 and length 110, gap included.
    const int32_t a1 = ax.positions[first];
    const int32_t a2 = ax.positions[first] + ax.sizes[first];
    const int32_t b1 = ax.positions[lastT];
    const int32_t b2 = ax.positions[lastT] + ax.sizes[lastT];
    *start = std::min(a1, b1);
    *len = std::max(a2, b2) - *start;
}

// Places a child into its cell; false when a handler deleted it.
bool placeItem(KavCGuiObject_t *cont, KavCGuiObject_t *item, const Axis &cols, const Axis &rows, int32_t ox,
               int32_t oy) {
    const auto colSpan = static_cast<uint32_t>(styleNum(item, KAV_STYLE_GRID_CELL_COLUMN_SPAN));
    const auto rowSpan = static_cast<uint32_t>(styleNum(item, KAV_STYLE_GRID_CELL_ROW_SPAN));
    // A child without a span has not been assigned a cell: it keeps its place and size, and the
    // pass carries on with the next child.
    if (colSpan == 0 || rowSpan == 0 || cols.count == 0 || rows.count == 0) return true;
    int32_t cx, cw, cy, ch;
    spanOf(cols, static_cast<uint32_t>(styleNum(item, KAV_STYLE_GRID_CELL_COLUMN_POS)), colSpan, &cx, &cw);
    spanOf(rows, static_cast<uint32_t>(styleNum(item, KAV_STYLE_GRID_CELL_ROW_POS)), rowSpan, &cy, &ch);

    auto xAlign = static_cast<KavCGuiGridAlign_t>(styleNum(item, KAV_STYLE_GRID_CELL_X_ALIGN));
    const auto yAlign = static_cast<KavCGuiGridAlign_t>(styleNum(item, KAV_STYLE_GRID_CELL_Y_ALIGN));
    // The child's own direction decides how it sits in its cell, while the order of the columns
    // follows the container's direction. Only START and END swap, and only horizontally.
    if (styleNum(item, KAV_STYLE_BASE_DIR) == 1) {
        if (xAlign == KAV_GRID_ALIGN_START) xAlign = KAV_GRID_ALIGN_END;
        else if (xAlign == KAV_GRID_ALIGN_END) xAlign = KAV_GRID_ALIGN_START;
    }
    int32_t w = kav_area_get_width(&item->coords);
    int32_t h = kav_area_get_height(&item->coords);
    // Works on one axis and returns the child's offset; STRETCH also overwrites the length. For a
    // cell at 10 of length 100 and a child of 40, END gives 70, CENTER gives 40, and STRETCH gives
    // 10 with length 100. Other values act as START.
    const auto place = [](KavCGuiGridAlign_t a, int32_t cell, int32_t cellLen, int32_t *len, bool *stretch) {
        *stretch = a == KAV_GRID_ALIGN_STRETCH;
        switch (a) {
        case KAV_GRID_ALIGN_END: return cell + cellLen - *len;
        case KAV_GRID_ALIGN_CENTER: return cell + (cellLen - *len) / 2;
        case KAV_GRID_ALIGN_STRETCH: *len = cellLen; return cell;
        default: return cell;
        }
    };
    bool sx = false;
    bool sy = false;
    const int32_t x = place(xAlign, cx, cw, &w, &sx);
    const int32_t y = place(yAlign, cy, ch, &h, &sy);
    // Rewritten on each pass, so a child that is no longer stretched gets its flags cleared. They
    // are set before the events below, so handlers already see them.
    item->w_layout = sx ? 1 : 0;
    item->h_layout = sy ? 1 : 0;
    if (w != kav_area_get_width(&item->coords) || h != kav_area_get_height(&item->coords)) {
        // The previous area is copied because the size event passes it to handlers; it is a local,
        // valid only during that call.
        const KavCGuiArea_t old = item->coords;
        // Invalidated before and after the change, so that both the area left behind and the newly
        // covered one are redrawn.
        kav_gui_obj_invalidate(item);
        // Areas include their last pixel, hence the -1: x1 = 10 with a width of 50 ends at 59.
        item->coords.x2 = kav_coord_add(item->coords.x1 + w, -1);
        item->coords.y2 = kav_coord_add(item->coords.y1 + h, -1);
        kav_gui_obj_invalidate(item);
        // After a failed send neither event target may be touched again, so the function leaves
        // without moving the child.
        if (!kav_gui_event_send(item, KAV_EVENT_SIZE_CHANGED, const_cast<KavCGuiArea_t *>(&old))) return false;
        if (!kav_gui_event_send(cont, KAV_EVENT_CHILD_CHANGED, item)) return false;
    }
    // Percentages refer to the child's size after any stretching, so this has to follow the
    // resize: 50% of a width of 80 shifts it by 40.
    const int32_t tx = resolvePct(styleCoord(item, KAV_STYLE_TRANSLATE_X), kav_area_get_width(&item->coords));
    const int32_t ty = resolvePct(styleCoord(item, KAV_STYLE_TRANSLATE_Y), kav_area_get_height(&item->coords));
    const int32_t tgtX = ox + x + tx;
    const int32_t tgtY = oy + y + ty;
    // A child already in place is left alone, so a repeated pass with unchanged results causes no
    // redraw.
    if (tgtX != item->coords.x1 || tgtY != item->coords.y1) {
        const KavCGuiCoord_t dx = kav_coord_add(tgtX - item->coords.x1, 0);
        const KavCGuiCoord_t dy = kav_coord_add(tgtY - item->coords.y1, 0);
        kav_gui_obj_invalidate(item);
        kav_area_move(&item->coords, dx, dy);
        kav_gui_obj_invalidate(item);
        // Descendants have coordinates of their own and must shift by the same distance, or they
        // would stay behind.
        kav_gui_obj_move_children_by(item, dx, dy, true);
    }
    return true;
}

// Uses the id that kav_grid_init stored in KAV_LAYOUT_GRID, so it depends on that call having
// happened.
void setLayoutLocal(KavCGuiObject_t *obj) {
    kav_obj_set_local_style_prop(obj, KAV_STYLE_LAYOUT, kav_style_value_U16(static_cast<uint16_t>(KAV_LAYOUT_GRID)), 0);
}

// An id of 0 means the property is not registered yet; the value is then dropped silently.
// setStyle does the same for shared styles.
void setLocal(KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t v, KavCGuiStyleSelector_t selector) {
    if (prop != 0) kav_obj_set_local_style_prop(obj, prop, v, selector);
}
void setStyle(KavCGuiStyle_t *style, KavCGuiStyleProp_t prop, KavCGuiStyleValue_t v) {
    if (prop != 0) kav_style_set_prop(style, prop, v);
}
// Only the pointer is stored, not the tracks, so changing the array later also changes what the
// next pass reads.
KavCGuiStyleValue_t ptrValue(const KavCGuiCoord_t *p) {
    KavCGuiStyleValue_t v{};
    v.ptr = p;
    return v;
}

}  // namespace

// Fills the layout id and the property ids that the setters and grid_update read. Values set
// before this call are lost, since the setters skip properties with id 0.
void kav_grid_init(void) {
    KAV_LAYOUT_GRID = kav_gui_layout_register(grid_update, nullptr);
    KAV_STYLE_GRID_COLUMN_DSC_ARRAY = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_GRID_ROW_DSC_ARRAY = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_GRID_COLUMN_ALIGN = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_GRID_ROW_ALIGN = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_GRID_CELL_ROW_SPAN = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_GRID_CELL_ROW_POS = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_GRID_CELL_COLUMN_SPAN = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_GRID_CELL_COLUMN_POS = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_GRID_CELL_X_ALIGN = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
    KAV_STYLE_GRID_CELL_Y_ALIGN = kav_style_register_prop(KAV_STYLE_PROP_FLAG_LAYOUT);
}

// Also selects the grid layout for the object, unlike the single-property setters below. The
// layout goes last, so both templates are in place by the time it is switched on.
void kav_obj_set_grid_dsc_array(KavCGuiObject_t *obj, const KavCGuiCoord_t column_dsc[], const KavCGuiCoord_t row_dsc[]) {
    if (obj == nullptr) return;
    setLocal(obj, KAV_STYLE_GRID_COLUMN_DSC_ARRAY, ptrValue(column_dsc), 0);
    setLocal(obj, KAV_STYLE_GRID_ROW_DSC_ARRAY, ptrValue(row_dsc), 0);
    setLayoutLocal(obj);
}

// Aligns the tracks as a whole within the container; it does not switch the grid layout on.
void kav_obj_set_grid_align(KavCGuiObject_t *obj, KavCGuiGridAlign_t column_align, KavCGuiGridAlign_t row_align) {
    if (obj == nullptr) return;
    setLocal(obj, KAV_STYLE_GRID_COLUMN_ALIGN, kav_style_value_U16(column_align), 0);
    setLocal(obj, KAV_STYLE_GRID_ROW_ALIGN, kav_style_value_U16(row_align), 0);
}

// Called on the child, not on the container. A span of 0 in either direction leaves the child
// unplaced.
void kav_obj_set_grid_cell(KavCGuiObject_t *obj, KavCGuiGridAlign_t x_align, uint8_t column_pos, uint8_t column_span,
                           KavCGuiGridAlign_t y_align, uint8_t row_pos, uint8_t row_span) {
    if (obj == nullptr) return;
    setLocal(obj, KAV_STYLE_GRID_CELL_COLUMN_POS, kav_style_value_U8(column_pos), 0);
    setLocal(obj, KAV_STYLE_GRID_CELL_COLUMN_SPAN, kav_style_value_U8(column_span), 0);
    setLocal(obj, KAV_STYLE_GRID_CELL_ROW_POS, kav_style_value_U8(row_pos), 0);
    setLocal(obj, KAV_STYLE_GRID_CELL_ROW_SPAN, kav_style_value_U8(row_span), 0);
    setLocal(obj, KAV_STYLE_GRID_CELL_X_ALIGN, kav_style_value_U16(x_align), 0);
    setLocal(obj, KAV_STYLE_GRID_CELL_Y_ALIGN, kav_style_value_U16(y_align), 0);
    // The cell values are stored on the child but used by the parent's layout, so it is the parent
    // that must be laid out again.
    KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (parent != nullptr) kav_gui_obj_mark_layout_as_dirty(parent);
}

// This and the following style setters write into a style that objects may share. They do not
// select the grid layout; that has to be set separately.
void kav_style_set_grid_row_dsc_array(KavCGuiStyle_t *style, const KavCGuiCoord_t value[]) {
    setStyle(style, KAV_STYLE_GRID_ROW_DSC_ARRAY, ptrValue(value));
}
void kav_style_set_grid_column_dsc_array(KavCGuiStyle_t *style, const KavCGuiCoord_t value[]) {
    setStyle(style, KAV_STYLE_GRID_COLUMN_DSC_ARRAY, ptrValue(value));
}
void kav_style_set_grid_row_align(KavCGuiStyle_t *style, KavCGuiGridAlign_t value) {
    setStyle(style, KAV_STYLE_GRID_ROW_ALIGN, kav_style_value_U16(value));
}
void kav_style_set_grid_column_align(KavCGuiStyle_t *style, KavCGuiGridAlign_t value) {
    setStyle(style, KAV_STYLE_GRID_COLUMN_ALIGN, kav_style_value_U16(value));
}
void kav_style_set_grid_cell_column_pos(KavCGuiStyle_t *style, uint8_t value) {
    setStyle(style, KAV_STYLE_GRID_CELL_COLUMN_POS, kav_style_value_U8(value));
}
void kav_style_set_grid_cell_column_span(KavCGuiStyle_t *style, uint8_t value) {
    setStyle(style, KAV_STYLE_GRID_CELL_COLUMN_SPAN, kav_style_value_U8(value));
}
void kav_style_set_grid_cell_row_pos(KavCGuiStyle_t *style, uint8_t value) {
    setStyle(style, KAV_STYLE_GRID_CELL_ROW_POS, kav_style_value_U8(value));
}
void kav_style_set_grid_cell_row_span(KavCGuiStyle_t *style, uint8_t value) {
    setStyle(style, KAV_STYLE_GRID_CELL_ROW_SPAN, kav_style_value_U8(value));
}
void kav_style_set_grid_cell_x_align(KavCGuiStyle_t *style, KavCGuiGridAlign_t value) {
    setStyle(style, KAV_STYLE_GRID_CELL_X_ALIGN, kav_style_value_U16(value));
}
void kav_style_set_grid_cell_y_align(KavCGuiStyle_t *style, KavCGuiGridAlign_t value) {
    setStyle(style, KAV_STYLE_GRID_CELL_Y_ALIGN, kav_style_value_U16(value));
}

// The per-object variants take a selector. The layout reads its properties from the main part
// only, so a value set for another part has no effect on it.
void kav_obj_set_style_grid_row_dsc_array(KavCGuiObject_t *obj, const KavCGuiCoord_t value[],
                                          KavCGuiStyleSelector_t selector) {
    setLocal(obj, KAV_STYLE_GRID_ROW_DSC_ARRAY, ptrValue(value), selector);
}
void kav_obj_set_style_grid_column_dsc_array(KavCGuiObject_t *obj, const KavCGuiCoord_t value[],
                                             KavCGuiStyleSelector_t selector) {
    setLocal(obj, KAV_STYLE_GRID_COLUMN_DSC_ARRAY, ptrValue(value), selector);
}
void kav_obj_set_style_grid_row_align(KavCGuiObject_t *obj, KavCGuiGridAlign_t value, KavCGuiStyleSelector_t selector) {
    setLocal(obj, KAV_STYLE_GRID_ROW_ALIGN, kav_style_value_U16(value), selector);
}
void kav_obj_set_style_grid_column_align(KavCGuiObject_t *obj, KavCGuiGridAlign_t value, KavCGuiStyleSelector_t selector) {
    setLocal(obj, KAV_STYLE_GRID_COLUMN_ALIGN, kav_style_value_U16(value), selector);
}
void kav_obj_set_style_grid_cell_column_pos(KavCGuiObject_t *obj, uint8_t value, KavCGuiStyleSelector_t selector) {
    setLocal(obj, KAV_STYLE_GRID_CELL_COLUMN_POS, kav_style_value_U8(value), selector);
}
void kav_obj_set_style_grid_cell_column_span(KavCGuiObject_t *obj, uint8_t value, KavCGuiStyleSelector_t selector) {
    setLocal(obj, KAV_STYLE_GRID_CELL_COLUMN_SPAN, kav_style_value_U8(value), selector);
}
void kav_obj_set_style_grid_cell_row_pos(KavCGuiObject_t *obj, uint8_t value, KavCGuiStyleSelector_t selector) {
    setLocal(obj, KAV_STYLE_GRID_CELL_ROW_POS, kav_style_value_U8(value), selector);
}
void kav_obj_set_style_grid_cell_row_span(KavCGuiObject_t *obj, uint8_t value, KavCGuiStyleSelector_t selector) {
    setLocal(obj, KAV_STYLE_GRID_CELL_ROW_SPAN, kav_style_value_U8(value), selector);
}
void kav_obj_set_style_grid_cell_x_align(KavCGuiObject_t *obj, KavCGuiGridAlign_t value, KavCGuiStyleSelector_t selector) {
    setLocal(obj, KAV_STYLE_GRID_CELL_X_ALIGN, kav_style_value_U16(value), selector);
}
void kav_obj_set_style_grid_cell_y_align(KavCGuiObject_t *obj, KavCGuiGridAlign_t value, KavCGuiStyleSelector_t selector) {
    setLocal(obj, KAV_STYLE_GRID_CELL_Y_ALIGN, kav_style_value_U16(value), selector);
}

// Chooses a starting offset and a gap, walks the tracks once, then mirrors the offsets if asked.
// The returned extent runs from the start of the first track to the end of the last, without the
// offset before the first.
int32_t kav_grid_align(int32_t available, bool auto_size, KavCGuiGridAlign_t align, int32_t gap, uint32_t count,
                       const int16_t sizes[], int16_t positions[], bool reverse) {
    if (count == 0 || sizes == nullptr || positions == nullptr) return 0;
    int64_t first = 0;
    int64_t g = gap;
    // A container sized by its content has no spare space to share out, so alignment is ignored
    // and the tracks are packed from 0 with the plain gap.
    if (!auto_size) {
        const bool spaced = align == KAV_GRID_ALIGN_SPACE_EVENLY || align == KAV_GRID_ALIGN_SPACE_AROUND ||
                            align == KAV_GRID_ALIGN_SPACE_BETWEEN;
        // Spaced tracks take their gaps from the free space alone.
        if (spaced) {
            g = 0;
            // A single track has no neighbour to be spaced from. Centring it also keeps the
            // division by n - 1 below away from zero.
            if (count == 1) align = KAV_GRID_ALIGN_CENTER;
        }
        int64_t total = 0;
        for (uint32_t i = 0; i < count; ++i) total += sizes[i];
        total += static_cast<int64_t>(count - 1) * g;
        // Negative when the tracks overflow. CENTER and END then start before 0: 140 of tracks in
        // 100 centres at -20.
        const int64_t free = available - total;
        const auto n = static_cast<int64_t>(count);
        // For three tracks of 40 in 200 the free space is 80. EVENLY uses a gap of 20 and places
        // them at 20, 80, 140; AROUND uses 26 with half of it in front, giving 13, 79, 145;
        // BETWEEN uses 40, giving 0, 80, 160.
        switch (align) {
        case KAV_GRID_ALIGN_CENTER: first = free / 2; break;
        case KAV_GRID_ALIGN_END: first = free; break;
        case KAV_GRID_ALIGN_SPACE_EVENLY: g = free / (n + 1); first = g; break;
        case KAV_GRID_ALIGN_SPACE_AROUND: g = free / n; first = g / 2; break;
        case KAV_GRID_ALIGN_SPACE_BETWEEN: g = free / (n - 1); break;
        default: break;  // START, and STRETCH like it
        }
    }
    // The running sum stays in 64 bits and is clamped only when stored, so one saturated offset
    // does not distort the sum.
    int64_t pos = first;
    for (uint32_t i = 0; i < count; ++i) {
        positions[i] = clamp16(pos);
        pos += sizes[i] + g;
    }
    // Measured before mirroring, while the first track still has the lowest offset.
    const int64_t total = static_cast<int64_t>(positions[count - 1]) + sizes[count - 1] - positions[0];
    // Each track is reflected within the available length: 40 wide at offset 0 in 200 moves to
    // 160. Thus START alignment puts the first column at the right edge.
    if (reverse)
        for (uint32_t i = 0; i < count; ++i) positions[i] = clamp16(static_cast<int64_t>(available) - sizes[i] - positions[i]);
    return static_cast<int32_t>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
}

// Runs one complete pass: measure, align, place, refresh the container's own size, then notify. It
// gives up early, without the final event, when a template is missing, the buffer cannot be had or
// a handler deletes an object.
void grid_update(KavCGuiObject_t *cont, void *) {
    if (cont == nullptr) return;
    const KavCGuiCoord_t *colDsc = styleArray(cont, KAV_STYLE_GRID_COLUMN_DSC_ARRAY);
    const KavCGuiCoord_t *rowDsc = styleArray(cont, KAV_STYLE_GRID_ROW_DSC_ARRAY);
    if (colDsc == nullptr || rowDsc == nullptr) return;

    const uint32_t cnt = kav_gui_obj_get_child_cnt(cont);
    if (cnt > 0) {
        Axis cols{true, colDsc, trackCount(colDsc), nullptr, nullptr};
        Axis rows{false, rowDsc, trackCount(rowDsc), nullptr, nullptr};
        // Sizes and positions of both axes in one scratch buffer.
        const uint32_t slots = 2 * (cols.count + rows.count);
        // At least one slot is requested, so two empty templates do not ask for a zero-sized
        // buffer.
        auto *buf = static_cast<int16_t *>(kav_mem_buf_get(std::max<uint32_t>(slots, 1) * sizeof(int16_t)));
        if (buf == nullptr) return;
        // The buffer is split in the order column sizes, column positions, row sizes, row
        // positions. With 3 columns and 2 rows these start at slots 0, 3, 6 and 8 of 10.
        cols.sizes = buf;
        cols.positions = buf + cols.count;
        rows.sizes = buf + 2 * cols.count;
        rows.positions = rows.sizes + rows.count;

        const int32_t contentW = kav_gui_obj_get_content_width(cont);
        const int32_t contentH = kav_gui_obj_get_content_height(cont);
        const int32_t colGap = styleCoord(cont, KAV_STYLE_PAD_COLUMN);
        const int32_t rowGap = styleCoord(cont, KAV_STYLE_PAD_ROW);
        const bool rtl = styleNum(cont, KAV_STYLE_BASE_DIR) == 1;
        // Both axes are measured before any child is placed, so content tracks see the children's
        // sizes as they were before this pass stretches them. The alignment calls need the
        // finished sizes.
        trackSizes(cont, &rows, contentH, rowGap);
        trackSizes(cont, &cols, contentW, colGap);
        kav_grid_align(contentW, sizeFromContent(cont, true),
                       static_cast<KavCGuiGridAlign_t>(styleNum(cont, KAV_STYLE_GRID_COLUMN_ALIGN)), colGap, cols.count,
                       cols.sizes, cols.positions, rtl);
        kav_grid_align(contentH, sizeFromContent(cont, false),
                       static_cast<KavCGuiGridAlign_t>(styleNum(cont, KAV_STYLE_GRID_ROW_ALIGN)), rowGap, rows.count,
                       rows.sizes, rows.positions, false);

        const int32_t border = styleCoord(cont, KAV_STYLE_BORDER_WIDTH);
        // Screen position of the content origin, moved back by the scroll offset: x1 = 100, border
        // 2, padding 8 and scroll 30 give 80.
        const int32_t ox = cont->coords.x1 + border + styleCoord(cont, KAV_STYLE_PAD_LEFT) - kav_obj_get_scroll_x(cont);
        const int32_t oy = cont->coords.y1 + border + styleCoord(cont, KAV_STYLE_PAD_TOP) - kav_obj_get_scroll_y(cont);
        // The child count is read again on each round because event handlers run by placeItem may
        // add or remove children.
        for (uint32_t c = 0; c < kav_gui_obj_get_child_cnt(cont); ++c) {
            KavCGuiObject_t *item = kav_gui_obj_get_child(cont, static_cast<int32_t>(c));
            if (!isItem(item)) continue;
            if (!placeItem(cont, item, cols, rows, ox, oy)) {
                // The container itself may be gone here, so only the buffer is released; the size
                // refresh and the event are skipped.
                kav_mem_buf_release(buf);
                return;
            }
        }
        kav_mem_buf_release(buf);
    }
    // A size taken from the content depends on where the children ended up, so it is refreshed
    // only after they are placed.
    if (styleCoord(cont, KAV_STYLE_WIDTH) == KAV_SIZE_CONTENT || styleCoord(cont, KAV_STYLE_HEIGHT) == KAV_SIZE_CONTENT)
        kav_gui_obj_refr_size(cont);
    // Sent last, so handlers see the finished layout. The result can be ignored because the
    // container is not touched afterwards.
    kav_gui_event_send(cont, KAV_EVENT_LAYOUT_CHANGED, nullptr);
}
