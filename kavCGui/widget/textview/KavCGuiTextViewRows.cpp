// kavCGui/widget/textview/KavCGuiTextViewRows.cpp
#include "kavCGui/widget/textview/KavCGuiTextView_internal.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"

#include <algorithm>
#include <cstring>

namespace kav::textview {

namespace {

// Lays a text buffer out as rows, each a start offset and a pixel width, and answers questions
// about where text stands on screen. layoutAll measures the whole buffer, rowsChanged replaces
// just the rows of edited lines and shifts the later ones, and maybeRelayout starts over when the
// stored metrics no longer hold. The lookups between offsets and pixels go through advance, as
// layout does, so wrapping, hit testing and the cursor agree on widths. Rows must stay sorted by
// start, because rowOf searches them by halving. The view owns the array, but a RowVec may move it
// while growing, so its pointer and capacity are stored back afterwards.
struct RowVec {
    KavCGuiTextRow_t *rows = nullptr;
    uint32_t count = 0;
    uint32_t cap = 0;
};

// Grows by doubling from 64, so need = 65 on a full first block gives 128. On failure it returns
// false with rows and cap as they were, and the rows already pushed stay usable.
bool rowsReserve(RowVec *v, uint64_t need) {
    if (need <= v->cap) return true;
    // Below this limit the doubled capacity still fits the 32-bit cap field.
    if (need > 0x7FFFFFFFu) return false;
    uint64_t c = v->cap != 0 ? v->cap : 64;
    while (c < need) c *= 2;
    auto *p = static_cast<KavCGuiTextRow_t *>(kav_mem_realloc(v->rows, static_cast<size_t>(c) * sizeof(KavCGuiTextRow_t)));
    if (p == nullptr) return false;
    v->rows = p;
    v->cap = static_cast<uint32_t>(c);
    return true;
}

// The count is widened to 64 bits before 1 is added, so the request cannot wrap to 0 and pass as
// already covered.
bool rowsPush(RowVec *v, uint32_t start, int32_t width) {
    if (!rowsReserve(v, static_cast<uint64_t>(v->count) + 1)) return false;
    v->rows[v->count++] = KavCGuiTextRow_t{start, width};
    return true;
}

// The separator stays at the end of the row it closes; the next row starts with the character
// after it.
bool isBreakAfter(uint32_t cp) { return cp == ' ' || cp == '-' || cp == '/' || cp == '\t'; }

// One buffer line as rows; W = 0 lays it out unwrapped.
bool layoutLine(const KavCGuiTextBuffer_t *b, const Metrics &m, uint32_t line, int32_t W, RowVec *out) {
    const uint32_t ls = kav_textbuffer_get_line_start(b, line);
    const uint32_t le = kav_textbuffer_get_line_end(b, line);
    // An empty line still gets a row of width 0, so the cursor has a place to stand and row
    // numbers keep pace with lines.
    if (ls >= le) return rowsPush(out, ls, 0);
    uint32_t rowStart = ls;
    uint32_t p = ls;
    int32_t x = 0;
    uint32_t brk = 0;
    int32_t brkX = 0;
    while (p < le) {
        uint32_t n = 0;
        const int32_t adv = advance(b, m, p, x, &n);
        const int32_t right = x + adv;
        // The p != rowStart test gives each row at least one character. Without it a width
        // narrower than one glyph would loop forever.
        if (W > 0 && right > W && p != rowStart) {
            // With W = 50 and 10-pixel letters, "abc defg" overflows at e: the break after the
            // space is at offset 4 with brkX 40, so the row is "abc " and d is measured again on
            // the next one. "abcdefg" has no break and is cut before f at width 50.
            const uint32_t end = brk > rowStart ? brk : p;
            if (!rowsPush(out, rowStart, brk > rowStart ? brkX : x)) return false;
            // Going back to the break measures the carried letters again from x = 0, which matters
            // for tabs, whose width depends on x.
            rowStart = p = end;
            x = 0;
            brk = 0;
            continue;
        }
        x = right;
        if (isBreakAfter(kav_textbuffer_get_char(b, p))) {
            // The break is the offset after the separator, and brkX includes the separator's
            // width.
            brk = n;
            brkX = x;
        }
        p = n;
    }
    return rowsPush(out, rowStart, x);
}

// Counts decimal digits: 0 gives 1 and 1234 gives 4.
int32_t contentDigits(uint32_t n) {
    int32_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// Returns whether the width changed, since a wider gutter leaves less room for text and makes the
// existing rows wrong. Going from 99 to 100 lines does this.
bool gutterUpdate(KavCGuiTextView_t *tv, const Metrics &m) {
    int32_t w = 0;
    if (tv->flags & KAV_TEXTVIEW_F_LINE_NUMBERS) {
        // Room for two digits is the minimum, so passing from 9 to 10 lines does not force a full
        // layout.
        const int32_t digits = std::max(2, contentDigits(kav_textbuffer_get_line_count(tv->buffer)));
        w = gutterPad(&tv->obj, KAV_STYLE_PAD_LEFT, m) + digits * digitAdvance(m) +
            gutterPad(&tv->obj, KAV_STYLE_PAD_RIGHT, m);
    }
    const bool changed = w != tv->gutter_width;
    tv->gutter_width = w;
    return changed;
}

// Reads the stored gutter width, so gutterUpdate has to run first. A result of 0 makes layoutLine
// leave the lines unwrapped.
int32_t wrapWidthNow(KavCGuiTextView_t *tv) {
    return std::max(0, kav_gui_obj_get_content_width(&tv->obj) - tv->gutter_width - 2);
}

// Scans all rows because an edit may have shortened the one that was widest.
void widestUpdate(KavCGuiTextView_t *tv) {
    int32_t w = 0;
    for (uint32_t i = 0; i < tv->row_count; ++i) w = std::max(w, tv->rows[i].width);
    tv->widest_row = w;
}

// Carries an offset across an edit. With pos 10, removed 4 and added 2, offset 20 becomes 18, 12
// falls back to 10 and 5 stays. On a pure insertion an offset at pos moves behind the new text,
// which is how the cursor follows typing.
uint32_t followEdit(uint32_t off, const KavCGuiTextChange_t *c) {
    if (off >= c->pos + c->removed) return off - c->removed + c->added;
    if (off > c->pos) return c->pos;
    return off;
}

}  // namespace

// Row height and space advance are held at 1 or more because row height is a divisor in hit
// testing and the tab advance one in advance. The latter also needs a tab_width other than 0.
Metrics metricsGet(const KavCGuiTextView_t *tv) {
    Metrics m{};
    const KavCGuiObject_t *obj = &tv->obj;
    m.font = static_cast<const KavCGuiFont_t *>(kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_FONT).ptr);
    m.letter_space = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LETTER_SPACE);
    m.line_height = m.font != nullptr ? kav_font_get_line_height(m.font) : 0;
    m.row_height = std::max<int32_t>(1, m.line_height + kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LINE_SPACE));
    const int32_t sp = m.font != nullptr ? kav_font_get_glyph_width(m.font, ' ', 0) : 0;
    m.space_adv = std::max<int32_t>(1, sp + m.letter_space);
    m.tab_adv = m.space_adv * tv->tab_width;
    return m;
}

int32_t advance(const KavCGuiTextBuffer_t *b, const Metrics &m, uint32_t pos, int32_t x, uint32_t *next) {
    const uint32_t cp = kav_textbuffer_get_char(b, pos);
    const uint32_t n = kav_textbuffer_next_char(b, pos);
    if (next != nullptr) *next = n;
    if (cp == '\n' || cp == 0) return 0;
    // A tab reaches to the next stop: with stops every 40 pixels, x = 50 gives 30, and x = 40
    // gives a full 40.
    if (cp == '\t') return m.tab_adv - (x % m.tab_adv);
    if (m.font == nullptr) return 0;
    const uint32_t g = kav_font_get_glyph_width(m.font, cp, kav_textbuffer_get_char(b, n));
    // A glyph without width gets no letter space either, so it does not push the text along.
    return g == 0 ? 0 : static_cast<int32_t>(g) + m.letter_space;
}

// The line break is left out of the row: when the next row starts right after a newline, the end
// is one less than that start. The last row runs to the end of the buffer.
uint32_t rowEnd(const KavCGuiTextView_t *tv, uint32_t r) {
    const KavCGuiTextBuffer_t *b = tv->buffer;
    if (r + 1 >= tv->row_count) return kav_textbuffer_get_length(b);
    const uint32_t ns = tv->rows[r + 1].start;
    return ns > 0 && b->text[ns - 1] == '\n' ? ns - 1 : ns;
}

bool rowWraps(const KavCGuiTextView_t *tv, uint32_t r) {
    if (r + 1 >= tv->row_count) return false;
    const uint32_t ns = tv->rows[r + 1].start;
    return !(ns > 0 && tv->buffer->text[ns - 1] == '\n');
}

// Finds the first row that starts after pos and steps back one. With starts 0, 12 and 20, both 12
// and 19 give row 1, so an offset at a wrap belongs to the later row.
uint32_t rowOf(const KavCGuiTextView_t *tv, uint32_t pos) {
    if (tv->row_count == 0) return 0;
    const KavCGuiTextRow_t *r = tv->rows;
    const KavCGuiTextRow_t *it = std::upper_bound(r, r + tv->row_count, pos,
                                                  [](uint32_t p, const KavCGuiTextRow_t &x) { return p < x.start; });
    return it == r ? 0 : static_cast<uint32_t>(it - r) - 1;
}

int32_t xInRow(const KavCGuiTextView_t *tv, const Metrics &m, uint32_t r, uint32_t pos) {
    if (tv->row_count == 0) return 0;
    const uint32_t end = std::min(pos, rowEnd(tv, r));
    int32_t x = 0;
    for (uint32_t p = tv->rows[r].start; p < end;) {
        uint32_t n = 0;
        x += advance(tv->buffer, m, p, x, &n);
        p = n;
    }
    return x;
}

uint32_t posInRow(const KavCGuiTextView_t *tv, const Metrics &m, uint32_t r, int32_t x) {
    const uint32_t end = rowEnd(tv, r);
    int32_t cx = 0;
    for (uint32_t p = tv->rows[r].start; p < end;) {
        uint32_t n = 0;
        const int32_t adv = advance(tv->buffer, m, p, cx, &n);
        // The middle of a glyph decides. For a 10-pixel glyph at 20, x = 24 gives its own offset
        // and x = 25 goes on to the next.
        if (cx + adv / 2 > x) return p;
        cx += adv;
        p = n;
    }
    // The end of a wrapped row is also the start of the next, and rowOf would put the cursor
    // there. Returning the row's last character keeps a click on the row it hit.
    if (rowWraps(tv, r) && end > tv->rows[r].start) return kav_textbuffer_prev_char(tv->buffer, end);
    return end;
}

int32_t digitAdvance(const Metrics &m) {
    return (m.font != nullptr ? kav_font_get_glyph_width(m.font, '0', 0) : 0) + m.letter_space;
}

// A padding that is unset or not positive falls back to the width of a space.
int32_t gutterPad(KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, const Metrics &m) {
    const int32_t v = kav_obj_get_style_coord(obj, KAV_GUI_PART_CUSTOM_FIRST, prop);
    return v > 0 ? v : m.space_adv;
}

void layoutAll(KavCGuiTextView_t *tv) {
    if (tv->buffer == nullptr) return;
    const Metrics m = metricsGet(tv);
    // The order matters: the gutter width feeds the wrap width, and the wrap width feeds the rows.
    gutterUpdate(tv, m);
    tv->wrap_width = wrapWidthNow(tv);
    // The old array is reused from count 0, so a layout that fits allocates nothing.
    RowVec v{tv->rows, 0, tv->row_cap};
    const uint32_t lines = kav_textbuffer_get_line_count(tv->buffer);
    const int32_t W = (tv->flags & KAV_TEXTVIEW_F_WRAP) ? tv->wrap_width : 0;
    bool complete = rowsReserve(&v, lines);
    for (uint32_t l = 0; l < lines && complete; ++l) complete = layoutLine(tv->buffer, m, l, W, &v);
    // Rows cut short by a lack of memory are kept, but the next edit lays
    // everything out again rather than splicing into them.
    tv->drag_flags = static_cast<uint8_t>(complete ? tv->drag_flags & ~kRowsPartial : tv->drag_flags | kRowsPartial);
    tv->rows = v.rows;
    tv->row_cap = v.cap;
    tv->row_count = v.count;
    // These three values and wrap_width are what maybeRelayout compares to see whether the rows
    // are out of date.
    tv->layout_font = m.font;
    tv->layout_letter_space = m.letter_space;
    tv->layout_tab_advance = m.tab_adv;
    widestUpdate(tv);
    kav_gui_obj_refresh_self_size(&tv->obj);
    kav_gui_obj_invalidate(&tv->obj);
}

void rowsChanged(void *user, KavCGuiTextBuffer_t *b, const KavCGuiTextChange_t *c) {
    auto *tv = static_cast<KavCGuiTextView_t *>(user);
    if (c->styles_only) {
        kav_gui_obj_invalidate(&tv->obj);
        return;
    }
    tv->cursor = followEdit(tv->cursor, c);
    tv->anchor = followEdit(tv->anchor, c);
    const Metrics m = metricsGet(tv);
    // gutterUpdate stands first so that it runs on each text change and the stored width stays
    // current.
    if (gutterUpdate(tv, m) || tv->row_count == 0 || (tv->drag_flags & kRowsPartial)) {
        layoutAll(tv);
        return;
    }
    const uint32_t lineCount = kav_textbuffer_get_line_count(b);
    // Searches the old rows with an offset from the new text, which works because the edit leaves
    // the start of its first line in place.
    const uint32_t i = rowOf(tv, kav_textbuffer_get_line_start(b, c->first_line));
    const uint64_t L = static_cast<uint64_t>(c->first_line) + c->lines_added + 1;
    uint32_t lo = tv->row_count;
    if (L < lineCount) {
        // Converts the start of the first untouched line back to its old offset: new start 50 with
        // 4 removed and 10 added was 44. From row lo on, the rows are kept.
        const uint32_t oldOff = kav_textbuffer_get_line_start(b, static_cast<uint32_t>(L)) + c->removed - c->added;
        const KavCGuiTextRow_t *r = tv->rows;
        lo = static_cast<uint32_t>(std::lower_bound(r, r + tv->row_count, oldOff,
                                                    [](const KavCGuiTextRow_t &x, uint32_t p) { return x.start < p; }) -
                                   r);
    }
    RowVec fresh;
    const int32_t W = (tv->flags & KAV_TEXTVIEW_F_WRAP) ? tv->wrap_width : 0;
    bool ok = true;
    for (uint64_t l = c->first_line; l < L && l < lineCount && ok; ++l)
        ok = layoutLine(b, m, static_cast<uint32_t>(l), W, &fresh);
    const uint64_t newCount = static_cast<uint64_t>(tv->row_count) - (lo - i) + fresh.count;
    RowVec all{tv->rows, tv->row_count, tv->row_cap};
    if (!ok || lo < i || !rowsReserve(&all, newCount)) {
        kav_mem_free(fresh.rows);
        // The reserve may have moved the array even when another condition failed, so it is handed
        // back before layoutAll uses it.
        tv->rows = all.rows;
        tv->row_cap = all.cap;
        layoutAll(tv);
        return;
    }
    tv->rows = all.rows;
    tv->row_cap = all.cap;
    const uint32_t tail = tv->row_count - lo;
    // The tail moves before the fresh rows are copied in, since they may land on its old place.
    // The ranges can overlap, hence memmove.
    std::memmove(tv->rows + i + fresh.count, tv->rows + lo, static_cast<size_t>(tail) * sizeof(KavCGuiTextRow_t));
    const uint32_t delta = c->added - c->removed;  // applied modulo 2^32
    for (uint32_t k = 0; k < tail; ++k) tv->rows[i + fresh.count + k].start += delta;
    if (fresh.count != 0) std::memcpy(tv->rows + i, fresh.rows, static_cast<size_t>(fresh.count) * sizeof(KavCGuiTextRow_t));
    tv->row_count = static_cast<uint32_t>(newCount);
    kav_mem_free(fresh.rows);
    widestUpdate(tv);
    kav_gui_obj_refresh_self_size(&tv->obj);
    kav_gui_obj_invalidate(&tv->obj);
}

void maybeRelayout(KavCGuiTextView_t *tv) {
    const Metrics m = metricsGet(tv);
    // Without wrapping the width has no influence on the rows, so a resize alone costs no layout.
    const bool wrapChanged = (tv->flags & KAV_TEXTVIEW_F_WRAP) && wrapWidthNow(tv) != tv->wrap_width;
    if (wrapChanged || m.font != tv->layout_font || m.letter_space != tv->layout_letter_space ||
        m.tab_adv != tv->layout_tab_advance)
        layoutAll(tv);
}

KavCGuiArea_t contentArea(const KavCGuiTextView_t *tv) {
    KavCGuiArea_t a{};
    kav_gui_obj_get_content_coords(&tv->obj, &a);
    return a;
}

KavCGuiArea_t cursorArea(KavCGuiTextView_t *tv, const Metrics &m) {
    const KavCGuiArea_t ca = contentArea(tv);
    const uint32_t r = rowOf(tv, tv->cursor);
    const int64_t x = ca.x1 + tv->gutter_width + xInRow(tv, m, r, tv->cursor) - kav_obj_get_scroll_x(&tv->obj);
    // The sum is done in 64 bits and clamped afterwards: row 200000 at 20 pixels lies at 4000000,
    // far outside the 16-bit coordinates.
    const int64_t y1 = ca.y1 + static_cast<int64_t>(r) * m.row_height - kav_obj_get_scroll_y(&tv->obj);
    const uint32_t cp = kav_textbuffer_get_char(tv->buffer, tv->cursor);
    int32_t w = m.space_adv;
    // Tabs, line breaks and the end of the text keep the width of a space; other characters give
    // their own, with at least 2 pixels so the cursor stays visible.
    if (cp != '\t' && cp != '\n' && cp != 0) w = advance(tv->buffer, m, tv->cursor, 0, nullptr);
    w = std::max(2, w);
    KavCGuiArea_t a;
    a.x1 = clampCoord(x - 2);
    a.x2 = clampCoord(x + w - 1);
    a.y1 = clampCoord(y1);
    a.y2 = clampCoord(y1 + m.line_height - 1);
    return a;
}

}  // namespace kav::textview

using namespace kav::textview;

uint32_t kav_textview_pos_at_point(KavCGuiObject_t *obj, const KavCGuiPoint_t *point) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || point == nullptr || tv->row_count == 0) return 0;
    const Metrics m = metricsGet(tv);
    const KavCGuiArea_t ca = contentArea(tv);
    const int64_t ry = (static_cast<int64_t>(point->y) + kav_obj_get_scroll_y(obj) - ca.y1) / m.row_height;
    // A point above the text gives a negative row and is taken as row 0; one below the last row
    // gives the end of the buffer.
    const int64_t row = std::max<int64_t>(0, ry);
    if (row >= tv->row_count) return kav_textbuffer_get_length(tv->buffer);
    const int64_t x =
        std::max<int64_t>(0, static_cast<int64_t>(point->x) + kav_obj_get_scroll_x(obj) - ca.x1 - tv->gutter_width);
    return posInRow(tv, m, static_cast<uint32_t>(row), static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX)));
}

// Measured from the left edge of the row's text, without gutter or scroll position.
int32_t kav_textview_x_of(KavCGuiObject_t *obj, uint32_t pos) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr) return 0;
    return xInRow(tv, metricsGet(tv), rowOf(tv, pos), pos);
}
