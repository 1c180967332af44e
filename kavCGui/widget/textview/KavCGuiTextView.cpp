// kavCGui/widget/textview/KavCGuiTextView.cpp
#include "kavCGui/widget/textview/KavCGuiTextView.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/window/KavCClipboard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kMaxSelfSize = 8191;
constexpr uint32_t kDoubleClickMs = 449;
constexpr uint32_t kMaxIndentCopy = 256;
// Drag-flags bit: the last full layout ran out of memory part way.
constexpr uint8_t kRowsPartial = 0x04;
KavCGuiEventCode_t cursor_event_id = 0;

KavCGuiTextView_t *asTv(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiTextView_t *>(obj); }
const KavCGuiTextView_t *asTv(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiTextView_t *>(obj); }
KavCGuiTextView_t *view(KavCGuiObject_t *obj) {
    return obj != nullptr && obj->class_p == &kav_textview_class ? asTv(obj) : nullptr;
}
const KavCGuiTextView_t *view(const KavCGuiObject_t *obj) {
    return obj != nullptr && obj->class_p == &kav_textview_class ? asTv(obj) : nullptr;
}

KavCGuiCoord_t clampCoord(int64_t v) {
    return static_cast<KavCGuiCoord_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

struct Metrics {
    const KavCGuiFont_t *font;
    int32_t letter_space;
    int32_t line_height;
    int32_t row_height;
    int32_t space_adv;
    int32_t tab_adv;
};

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

// Advance of the letter at pos whose left edge lies x pixels from its row's
// start; *next receives the offset after it.
int32_t advance(const KavCGuiTextBuffer_t *b, const Metrics &m, uint32_t pos, int32_t x, uint32_t *next) {
    const uint32_t cp = kav_textbuffer_get_char(b, pos);
    const uint32_t n = kav_textbuffer_next_char(b, pos);
    if (next != nullptr) *next = n;
    if (cp == '\n' || cp == 0) return 0;
    if (cp == '\t') return m.tab_adv - (x % m.tab_adv);
    if (m.font == nullptr) return 0;
    const uint32_t g = kav_font_get_glyph_width(m.font, cp, kav_textbuffer_get_char(b, n));
    return g == 0 ? 0 : static_cast<int32_t>(g) + m.letter_space;
}

struct RowVec {
    KavCGuiTextRow_t *rows = nullptr;
    uint32_t count = 0;
    uint32_t cap = 0;
};

bool rowsReserve(RowVec *v, uint64_t need) {
    if (need <= v->cap) return true;
    if (need > 0x7FFFFFFFu) return false;
    uint64_t c = v->cap != 0 ? v->cap : 64;
    while (c < need) c *= 2;
    auto *p = static_cast<KavCGuiTextRow_t *>(kav_mem_realloc(v->rows, static_cast<size_t>(c) * sizeof(KavCGuiTextRow_t)));
    if (p == nullptr) return false;
    v->rows = p;
    v->cap = static_cast<uint32_t>(c);
    return true;
}

bool rowsPush(RowVec *v, uint32_t start, int32_t width) {
    if (!rowsReserve(v, static_cast<uint64_t>(v->count) + 1)) return false;
    v->rows[v->count++] = KavCGuiTextRow_t{start, width};
    return true;
}

bool isBreakAfter(uint32_t cp) { return cp == ' ' || cp == '-' || cp == '/' || cp == '\t'; }

// One buffer line as rows; W = 0 lays it out unwrapped.
bool layoutLine(const KavCGuiTextBuffer_t *b, const Metrics &m, uint32_t line, int32_t W, RowVec *out) {
    const uint32_t ls = kav_textbuffer_get_line_start(b, line);
    const uint32_t le = kav_textbuffer_get_line_end(b, line);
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
        if (W > 0 && right > W && p != rowStart) {
            const uint32_t end = brk > rowStart ? brk : p;
            if (!rowsPush(out, rowStart, brk > rowStart ? brkX : x)) return false;
            rowStart = p = end;
            x = 0;
            brk = 0;
            continue;
        }
        x = right;
        if (isBreakAfter(kav_textbuffer_get_char(b, p))) {
            brk = n;
            brkX = x;
        }
        p = n;
    }
    return rowsPush(out, rowStart, x);
}

uint32_t rowEnd(const KavCGuiTextView_t *tv, uint32_t r) {
    const KavCGuiTextBuffer_t *b = tv->buffer;
    if (r + 1 >= tv->row_count) return kav_textbuffer_get_length(b);
    const uint32_t ns = tv->rows[r + 1].start;
    return ns > 0 && b->text[ns - 1] == '\n' ? ns - 1 : ns;
}

// Whether row r continues in the next row without a line break.
bool rowWraps(const KavCGuiTextView_t *tv, uint32_t r) {
    if (r + 1 >= tv->row_count) return false;
    const uint32_t ns = tv->rows[r + 1].start;
    return !(ns > 0 && tv->buffer->text[ns - 1] == '\n');
}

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

// The offset at pixel column x of row r (the hit rule).
uint32_t posInRow(const KavCGuiTextView_t *tv, const Metrics &m, uint32_t r, int32_t x) {
    const uint32_t end = rowEnd(tv, r);
    int32_t cx = 0;
    for (uint32_t p = tv->rows[r].start; p < end;) {
        uint32_t n = 0;
        const int32_t adv = advance(tv->buffer, m, p, cx, &n);
        if (cx + adv / 2 > x) return p;
        cx += adv;
        p = n;
    }
    if (rowWraps(tv, r) && end > tv->rows[r].start) return kav_textbuffer_prev_char(tv->buffer, end);
    return end;
}

int32_t contentDigits(uint32_t n) {
    int32_t d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

int32_t digitAdvance(const Metrics &m) {
    return (m.font != nullptr ? kav_font_get_glyph_width(m.font, '0', 0) : 0) + m.letter_space;
}

int32_t gutterPad(KavCGuiObject_t *obj, KavCGuiStyleProp_t prop, const Metrics &m) {
    const int32_t v = kav_obj_get_style_coord(obj, KAV_GUI_PART_CUSTOM_FIRST, prop);
    return v > 0 ? v : m.space_adv;
}

bool gutterUpdate(KavCGuiTextView_t *tv, const Metrics &m) {
    int32_t w = 0;
    if (tv->flags & KAV_TEXTVIEW_F_LINE_NUMBERS) {
        const int32_t digits = std::max(2, contentDigits(kav_textbuffer_get_line_count(tv->buffer)));
        w = gutterPad(&tv->obj, KAV_STYLE_PAD_LEFT, m) + digits * digitAdvance(m) +
            gutterPad(&tv->obj, KAV_STYLE_PAD_RIGHT, m);
    }
    const bool changed = w != tv->gutter_width;
    tv->gutter_width = w;
    return changed;
}

int32_t wrapWidthNow(KavCGuiTextView_t *tv) {
    return std::max(0, kav_gui_obj_get_content_width(&tv->obj) - tv->gutter_width - 2);
}

void widestUpdate(KavCGuiTextView_t *tv) {
    int32_t w = 0;
    for (uint32_t i = 0; i < tv->row_count; ++i) w = std::max(w, tv->rows[i].width);
    tv->widest_row = w;
}

void layoutAll(KavCGuiTextView_t *tv) {
    if (tv->buffer == nullptr) return;
    const Metrics m = metricsGet(tv);
    gutterUpdate(tv, m);
    tv->wrap_width = wrapWidthNow(tv);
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
    tv->layout_font = m.font;
    tv->layout_letter_space = m.letter_space;
    tv->layout_tab_advance = m.tab_adv;
    widestUpdate(tv);
    kav_gui_obj_refresh_self_size(&tv->obj);
    kav_gui_obj_invalidate(&tv->obj);
}

uint32_t followEdit(uint32_t off, const KavCGuiTextChange_t *c) {
    if (off >= c->pos + c->removed) return off - c->removed + c->added;
    if (off > c->pos) return c->pos;
    return off;
}

// The buffer's listener: only the rows of the lines the edit touched are
// laid out again; the others move.
void rowsChanged(void *user, KavCGuiTextBuffer_t *b, const KavCGuiTextChange_t *c) {
    auto *tv = static_cast<KavCGuiTextView_t *>(user);
    if (c->styles_only) {
        kav_gui_obj_invalidate(&tv->obj);
        return;
    }
    tv->cursor = followEdit(tv->cursor, c);
    tv->anchor = followEdit(tv->anchor, c);
    const Metrics m = metricsGet(tv);
    if (gutterUpdate(tv, m) || tv->row_count == 0 || (tv->drag_flags & kRowsPartial)) {
        layoutAll(tv);
        return;
    }
    const uint32_t lineCount = kav_textbuffer_get_line_count(b);
    const uint32_t i = rowOf(tv, kav_textbuffer_get_line_start(b, c->first_line));
    const uint64_t L = static_cast<uint64_t>(c->first_line) + c->lines_added + 1;
    uint32_t lo = tv->row_count;
    if (L < lineCount) {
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
        tv->rows = all.rows;
        tv->row_cap = all.cap;
        layoutAll(tv);
        return;
    }
    tv->rows = all.rows;
    tv->row_cap = all.cap;
    const uint32_t tail = tv->row_count - lo;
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

KavCGuiArea_t contentArea(const KavCGuiTextView_t *tv) {
    KavCGuiArea_t a{};
    kav_gui_obj_get_content_coords(&tv->obj, &a);
    return a;
}

KavCGuiArea_t cursorArea(KavCGuiTextView_t *tv, const Metrics &m) {
    const KavCGuiArea_t ca = contentArea(tv);
    const uint32_t r = rowOf(tv, tv->cursor);
    const int64_t x = ca.x1 + tv->gutter_width + xInRow(tv, m, r, tv->cursor) - kav_obj_get_scroll_x(&tv->obj);
    const int64_t y1 = ca.y1 + static_cast<int64_t>(r) * m.row_height - kav_obj_get_scroll_y(&tv->obj);
    const uint32_t cp = kav_textbuffer_get_char(tv->buffer, tv->cursor);
    int32_t w = m.space_adv;
    if (cp != '\t' && cp != '\n' && cp != 0) w = advance(tv->buffer, m, tv->cursor, 0, nullptr);
    w = std::max(2, w);
    KavCGuiArea_t a;
    a.x1 = clampCoord(x - 2);
    a.x2 = clampCoord(x + w - 1);
    a.y1 = clampCoord(y1);
    a.y2 = clampCoord(y1 + m.line_height - 1);
    return a;
}

void invalidateCursor(KavCGuiTextView_t *tv) {
    KavCGuiArea_t a = cursorArea(tv, metricsGet(tv));
    kav_gui_obj_invalidate_area(&tv->obj, &a);
}

void blinkCb(void *var, int32_t v) {
    auto *tv = static_cast<KavCGuiTextView_t *>(var);
    const bool shown = v != 0;
    if (((tv->flags & KAV_TEXTVIEW_F_CURSOR_SHOWN) != 0) == shown) return;
    tv->flags = static_cast<uint8_t>(shown ? tv->flags | KAV_TEXTVIEW_F_CURSOR_SHOWN
                                           : tv->flags & ~KAV_TEXTVIEW_F_CURSOR_SHOWN);
    invalidateCursor(tv);
}

void blinkStart(KavCGuiTextView_t *tv) {
    tv->flags |= KAV_TEXTVIEW_F_CURSOR_SHOWN;
    const auto t = static_cast<uint32_t>(kav_obj_get_style_prop(&tv->obj, KAV_GUI_PART_CURSOR, KAV_STYLE_ANIM_TIME).num);
    _kav_anim_blink(tv, blinkCb, t);  // without a blink the cursor just stays shown
}

// Sends the cursor event; false when the view did not survive it.
bool sendCursor(KavCGuiTextView_t *tv) {
    return kav_gui_event_send(&tv->obj, kav_textview_event_cursor(), nullptr) == KAV_RES_OK;
}

void scrollToCursorImpl(KavCGuiTextView_t *tv) {
    if (tv->row_count == 0) return;
    const Metrics m = metricsGet(tv);
    KavCGuiObject_t *obj = &tv->obj;
    const uint32_t r = rowOf(tv, tv->cursor);
    const int64_t y = static_cast<int64_t>(r) * m.row_height;
    const int64_t x = xInRow(tv, m, r, tv->cursor);
    const int64_t sy = kav_obj_get_scroll_y(obj);
    const int64_t ch = kav_gui_obj_get_content_height(obj);
    if (y < sy)
        kav_obj_scroll_to_y(obj, clampCoord(y), false);
    else if (y + m.row_height > sy + ch)
        kav_obj_scroll_to_y(obj, clampCoord(y + m.row_height - ch), false);
    const int64_t c = static_cast<int64_t>(kav_gui_obj_get_content_width(obj)) - tv->gutter_width;
    if (c <= 0) return;
    const int64_t sx = kav_obj_get_scroll_x(obj);
    if (x < sx)
        kav_obj_scroll_to_x(obj, clampCoord(std::max<int64_t>(0, x - c / 4)), false);
    else if (x + 1 >= sx + c)
        kav_obj_scroll_to_x(obj, clampCoord(x + c / 4 - c + 2), false);
}

void moveCursor(KavCGuiTextView_t *tv, uint32_t pos, bool extend, bool keepX) {
    const KavCGuiTextBuffer_t *b = tv->buffer;
    const uint32_t len = kav_textbuffer_get_length(b);
    pos = std::min(pos, len);
    while (pos > 0 && pos < len && (static_cast<uint8_t>(b->text[pos]) & 0xC0) == 0x80) --pos;
    const uint32_t oldCursor = tv->cursor;
    const uint32_t oldAnchor = tv->anchor;
    const bool hadSel = oldCursor != oldAnchor;
    if (oldCursor != pos) invalidateCursor(tv);
    tv->cursor = pos;
    if (!extend) tv->anchor = pos;
    if (!keepX) tv->preferred_x = -1;
    if (tv->cursor != oldCursor) kav_textbuffer_seal_undo(tv->buffer);
    if (tv->cursor == oldCursor && tv->anchor == oldAnchor) return;
    if (hadSel || tv->cursor != tv->anchor || (tv->flags & KAV_TEXTVIEW_F_HIGHLIGHT))
        kav_gui_obj_invalidate(&tv->obj);
    else
        invalidateCursor(tv);
    scrollToCursorImpl(tv);
    blinkStart(tv);
    invalidateCursor(tv);
    sendCursor(tv);
}

// The steps after every edit.
void edited(KavCGuiTextView_t *tv) {
    scrollToCursorImpl(tv);
    blinkStart(tv);
    kav_gui_obj_invalidate(&tv->obj);
    if (kav_gui_event_send(&tv->obj, KAV_EVENT_VALUE_CHANGED, nullptr) != KAV_RES_OK) return;
    sendCursor(tv);
}

uint32_t selMin(const KavCGuiTextView_t *tv) { return std::min(tv->cursor, tv->anchor); }
uint32_t selMax(const KavCGuiTextView_t *tv) { return std::max(tv->cursor, tv->anchor); }
bool readOnly(const KavCGuiTextView_t *tv) { return (tv->flags & KAV_TEXTVIEW_F_READ_ONLY) != 0; }

// Replaces the selection by `len` bytes; false (nothing changed) when the
// buffer refused.
bool replaceSelection(KavCGuiTextView_t *tv, const char *text, uint32_t len) {
    const uint32_t end = kav_textbuffer_replace(tv->buffer, selMin(tv), selMax(tv), text, len);
    if (end == KAV_TEXTBUFFER_NONE) return false;
    tv->cursor = tv->anchor = end;
    tv->preferred_x = -1;
    edited(tv);
    return true;
}

bool deleteRange(KavCGuiTextView_t *tv, uint32_t s, uint32_t e) {
    if (s >= e || !kav_textbuffer_delete(tv->buffer, s, e)) return false;
    tv->cursor = tv->anchor = s;
    tv->preferred_x = -1;
    edited(tv);
    return true;
}

uint32_t wordRight(const KavCGuiTextView_t *tv, uint32_t pos) {
    const KavCGuiTextBuffer_t *b = tv->buffer;
    const uint32_t len = kav_textbuffer_get_length(b);
    if (pos >= len) return len;
    const uint32_t cp = kav_textbuffer_get_char(b, pos);
    if (cp == '\n') return pos + 1;
    if (kav_textbuffer_is_word_char(cp))
        pos = kav_textbuffer_word_end(b, pos);
    else
        pos = kav_textbuffer_next_char(b, pos);
    while (pos < len && (b->text[pos] == ' ' || b->text[pos] == '\t')) ++pos;
    return pos;
}

uint32_t wordLeft(const KavCGuiTextView_t *tv, uint32_t pos) {
    const KavCGuiTextBuffer_t *b = tv->buffer;
    if (pos == 0) return 0;
    uint32_t p = kav_textbuffer_prev_char(b, pos);
    if (kav_textbuffer_get_char(b, p) == '\n') return p;
    while (!kav_textbuffer_is_word_char(kav_textbuffer_get_char(b, p))) {
        if (kav_textbuffer_get_char(b, p) == '\n') return p + 1;
        if (p == 0) return 0;
        p = kav_textbuffer_prev_char(b, p);
    }
    return kav_textbuffer_word_start(b, p);
}

void moveVertical(KavCGuiTextView_t *tv, int64_t rows, bool extend) {
    if (tv->row_count == 0) return;
    const Metrics m = metricsGet(tv);
    const uint32_t r = rowOf(tv, tv->cursor);
    const int32_t x = tv->preferred_x >= 0 ? tv->preferred_x : xInRow(tv, m, r, tv->cursor);
    const int64_t t = static_cast<int64_t>(r) + rows;
    uint32_t pos;
    if (t < 0)
        pos = 0;
    else if (t >= tv->row_count)
        pos = kav_textbuffer_get_length(tv->buffer);
    else
        pos = posInRow(tv, m, static_cast<uint32_t>(t), x);
    moveCursor(tv, pos, extend, true);
    tv->preferred_x = x;
}

void moveHome(KavCGuiTextView_t *tv, bool extend) {
    if (tv->row_count == 0) return;
    const KavCGuiTextBuffer_t *b = tv->buffer;
    const uint32_t s = tv->rows[rowOf(tv, tv->cursor)].start;
    const uint32_t line = kav_textbuffer_get_line_of(b, tv->cursor);
    uint32_t target = s;
    if (s == kav_textbuffer_get_line_start(b, line)) {
        const uint32_t le = kav_textbuffer_get_line_end(b, line);
        uint32_t p = s;
        while (p < le && (b->text[p] == ' ' || b->text[p] == '\t')) ++p;
        target = tv->cursor == p ? s : p;
    }
    moveCursor(tv, target, extend, false);
}

void moveEnd(KavCGuiTextView_t *tv, bool extend) {
    uint32_t target = kav_textbuffer_get_length(tv->buffer);
    if (tv->row_count != 0) {
        const uint32_t r = rowOf(tv, tv->cursor);
        target = rowEnd(tv, r);
        if (rowWraps(tv, r) && target > tv->rows[r].start) target = kav_textbuffer_prev_char(tv->buffer, target);
    }
    moveCursor(tv, target, extend, false);
}

void indentLines(KavCGuiTextView_t *tv, bool indent) {
    KavCGuiTextBuffer_t *b = tv->buffer;
    const uint32_t s = selMin(tv), e = selMax(tv);
    const bool hadSel = s != e;
    const bool cursorFirst = tv->cursor < tv->anchor;
    const uint32_t first = kav_textbuffer_get_line_of(b, s);
    uint32_t last = kav_textbuffer_get_line_of(b, e);
    if (first < last && e == kav_textbuffer_get_line_start(b, last)) --last;
    const bool spaces = (tv->flags & KAV_TEXTVIEW_F_INSERT_SPACES) != 0;
    char unit[17];
    uint32_t unitLen = 1;
    unit[0] = '\t';
    if (spaces) {
        unitLen = tv->tab_width;
        std::memset(unit, ' ', unitLen);
    }
    kav_textbuffer_begin_action(b);
    for (uint32_t l = first; l <= last; ++l) {
        const uint32_t ls = kav_textbuffer_get_line_start(b, l);
        const uint32_t le = kav_textbuffer_get_line_end(b, l);
        if (indent) {
            if (le > ls || first == last) kav_textbuffer_insert(b, ls, unit, unitLen);
        } else if (ls < le && b->text[ls] == '\t') {
            kav_textbuffer_delete(b, ls, ls + 1);
        } else {
            uint32_t n = 0;
            while (n < tv->tab_width && ls + n < le && b->text[ls + n] == ' ') ++n;
            if (n != 0) kav_textbuffer_delete(b, ls, ls + n);
        }
    }
    kav_textbuffer_end_action(b);
    if (hadSel || first != last) {
        const uint32_t a = kav_textbuffer_get_line_start(b, first);
        const uint32_t z = last + 1 < kav_textbuffer_get_line_count(b) ? kav_textbuffer_get_line_start(b, last + 1)
                                                                        : kav_textbuffer_get_length(b);
        tv->anchor = cursorFirst ? z : a;
        tv->cursor = cursorFirst ? a : z;
    }
    tv->preferred_x = -1;
    edited(tv);
}

void insertNewLine(KavCGuiTextView_t *tv) {
    KavCGuiTextBuffer_t *b = tv->buffer;
    char buf[1 + kMaxIndentCopy];
    buf[0] = '\n';
    uint32_t n = 1;
    if (tv->flags & KAV_TEXTVIEW_F_AUTO_INDENT) {
        const uint32_t s = selMin(tv);
        uint32_t p = kav_textbuffer_get_line_start(b, kav_textbuffer_get_line_of(b, s));
        while (p < s && n <= kMaxIndentCopy && (b->text[p] == ' ' || b->text[p] == '\t')) buf[n++] = b->text[p++];
    }
    kav_textbuffer_seal_undo(b);
    replaceSelection(tv, buf, n);
}

void insertTab(KavCGuiTextView_t *tv) {
    KavCGuiTextBuffer_t *b = tv->buffer;
    if (kav_textbuffer_get_line_of(b, selMin(tv)) != kav_textbuffer_get_line_of(b, selMax(tv))) {
        indentLines(tv, true);
        return;
    }
    if (!(tv->flags & KAV_TEXTVIEW_F_INSERT_SPACES)) {
        replaceSelection(tv, "\t", 1);
        return;
    }
    char sp[16];
    const uint32_t n = tv->tab_width - kav_textbuffer_get_column(b, selMin(tv)) % tv->tab_width;
    std::memset(sp, ' ', sizeof sp);
    replaceSelection(tv, sp, n);
}

void scrollRow(KavCGuiTextView_t *tv, bool down) {
    KavCGuiObject_t *obj = &tv->obj;
    const int32_t rh = metricsGet(tv).row_height;
    const int32_t sy = kav_obj_get_scroll_y(obj);
    if (!down)
        kav_obj_scroll_to_y(obj, clampCoord(std::max(0, sy - rh)), false);
    else if (kav_obj_get_scroll_bottom(obj) > 0)
        kav_obj_scroll_to_y(obj, clampCoord(static_cast<int64_t>(sy) + rh), false);
}

void onKey(KavCGuiTextView_t *tv, uint32_t k) {
    KavCGuiObject_t *obj = &tv->obj;
    KavCGuiTextBuffer_t *b = tv->buffer;
    const bool ro = readOnly(tv);
    const bool sel = tv->cursor != tv->anchor;
    const uint32_t len = kav_textbuffer_get_length(b);
    int64_t page = 1;
    {
        const int32_t rh = metricsGet(tv).row_height;
        page = std::max<int64_t>(1, kav_gui_obj_get_content_height(obj) / rh - 1);
    }
    switch (k) {
    case 1: kav_textview_copy(obj); return;
    case 2: moveHome(tv, false); return;
    case 14: moveHome(tv, true); return;
    case 3: moveEnd(tv, false); return;
    case 15: moveEnd(tv, true); return;
    case 4: kav_textview_cut(obj); return;
    case 5: kav_textview_paste(obj); return;
    case 6: kav_textview_select_all(obj); return;
    case 17: moveVertical(tv, -1, false); return;
    case 30: moveVertical(tv, -1, true); return;
    case 18: moveVertical(tv, 1, false); return;
    case 31: moveVertical(tv, 1, true); return;
    case 19: moveCursor(tv, sel ? selMax(tv) : kav_textbuffer_next_char(b, tv->cursor), false, false); return;
    case 29: moveCursor(tv, kav_textbuffer_next_char(b, tv->cursor), true, false); return;
    case 20: moveCursor(tv, sel ? selMin(tv) : kav_textbuffer_prev_char(b, tv->cursor), false, false); return;
    case 28: moveCursor(tv, kav_textbuffer_prev_char(b, tv->cursor), true, false); return;
    case 0x100: moveVertical(tv, -page, false); return;
    case 0x300: moveVertical(tv, -page, true); return;
    case 0x200: moveVertical(tv, page, false); return;
    case 0x400: moveVertical(tv, page, true); return;
    case 0x500: moveCursor(tv, wordLeft(tv, tv->cursor), false, false); return;
    case 0x700: moveCursor(tv, wordLeft(tv, tv->cursor), true, false); return;
    case 0x600: moveCursor(tv, wordRight(tv, tv->cursor), false, false); return;
    case 0x800: moveCursor(tv, wordRight(tv, tv->cursor), true, false); return;
    case 0x900: moveCursor(tv, 0, false, false); return;
    case 0xB00: moveCursor(tv, 0, true, false); return;
    case 0xA00: moveCursor(tv, len, false, false); return;
    case 0xC00: moveCursor(tv, len, true, false); return;
    case 0x1200: scrollRow(tv, false); return;
    case 0x1300: scrollRow(tv, true); return;
    default: break;
    }
    if (ro) return;
    switch (k) {
    case 8:
        if (sel)
            replaceSelection(tv, nullptr, 0);
        else if (tv->cursor > 0)
            deleteRange(tv, kav_textbuffer_prev_char(b, tv->cursor), tv->cursor);
        return;
    case 127:
        if (sel)
            replaceSelection(tv, nullptr, 0);
        else
            deleteRange(tv, tv->cursor, kav_textbuffer_next_char(b, tv->cursor));
        return;
    case 9: insertTab(tv); return;
    case 10: insertNewLine(tv); return;
    case 11: indentLines(tv, false); return;
    case 0xD00: kav_textview_undo(obj); return;
    case 0xE00: kav_textview_redo(obj); return;
    case 0xF00:
    case 0x1000:
        kav_textbuffer_seal_undo(b);
        if (sel)
            replaceSelection(tv, nullptr, 0);
        else if (k == 0xF00 && tv->cursor > 0)
            deleteRange(tv, wordLeft(tv, tv->cursor), tv->cursor);
        else if (k == 0x1000)
            deleteRange(tv, tv->cursor, wordRight(tv, tv->cursor));
        kav_textbuffer_seal_undo(b);
        return;
    default: break;
    }
    if (k >= 32 && k <= 255) {
        const char c = static_cast<char>(k);
        replaceSelection(tv, &c, 1);
        return;
    }
    if (k > 255 && (k & 0xFFu) != 0) {
        char bytes[4];
        uint32_t n = 0;
        for (uint32_t v = k; v != 0 && n < 4; v >>= 8) bytes[n++] = static_cast<char>(v & 0xFFu);
        replaceSelection(tv, bytes, n);
    }
}

void onPointer(KavCGuiTextView_t *tv, KavCGuiEventCode_t code) {
    KavCGuiIndev_t *indev = kav_indev_get_act();
    if (indev == nullptr) return;
    const KavCGuiIndevType_t type = kav_indev_get_type(indev);
    if (type == KAV_INDEV_TYPE_KEYPAD || type == KAV_INDEV_TYPE_ENCODER) return;
    KavCGuiObject_t *obj = &tv->obj;
    KavCGuiPoint_t p;
    kav_indev_get_point(indev, &p);
    if (code == KAV_EVENT_RELEASED || code == KAV_EVENT_PRESS_LOST) {
        if (tv->drag_flags & 1u) {
            if (tv->drag_flags & 2u) kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
            tv->drag_flags = static_cast<uint8_t>(tv->drag_flags & kRowsPartial);
        }
        return;
    }
    if (p.x < 0 || p.y < 0) return;
    const uint32_t at = kav_textview_pos_at_point(obj, &p);
    if (code == KAV_EVENT_PRESSED) {
        const uint32_t now = kav_tick_get();
        const KavCGuiTextBuffer_t *b = tv->buffer;
        if ((tv->click_count == 1 || tv->click_count == 2) && kav_tick_elaps(tv->last_click_time) <= kDoubleClickMs &&
            at == tv->last_click_pos) {
            ++tv->click_count;
            tv->last_click_time = now;
            uint32_t s, e;
            if (tv->click_count == 2) {
                // A letter outside any word (a space, say) is selected alone.
                s = at;
                e = kav_textbuffer_next_char(b, at);
                if (kav_textbuffer_is_word_char(kav_textbuffer_get_char(b, at))) {
                    s = kav_textbuffer_word_start(b, at);
                    e = kav_textbuffer_word_end(b, at);
                }
            } else {
                const uint32_t line = kav_textbuffer_get_line_of(b, at);
                s = kav_textbuffer_get_line_start(b, line);
                e = line + 1 < kav_textbuffer_get_line_count(b) ? kav_textbuffer_get_line_start(b, line + 1)
                                                                : kav_textbuffer_get_length(b);
            }
            kav_textview_set_selection(obj, s, e);
        } else {
            tv->click_count = 1;
            tv->last_click_time = now;
            tv->last_click_pos = at;
            moveCursor(tv, at, false, false);
        }
        if (!kav_gui_obj_is_valid(obj)) return;
        const bool scrollable = kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
        tv->drag_flags = static_cast<uint8_t>((tv->drag_flags & kRowsPartial) | 1u | (scrollable ? 2u : 0u));
        kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
        return;
    }
    if (code != KAV_EVENT_PRESSING || !(tv->drag_flags & 1u) || tv->click_count != 1) return;
    const KavCGuiArea_t ca = contentArea(tv);
    const int32_t rh = metricsGet(tv).row_height;
    if (p.y < ca.y1 && kav_obj_get_scroll_y(obj) > 0)
        kav_obj_scroll_to_y(obj, clampCoord(std::max(0, kav_obj_get_scroll_y(obj) - rh)), false);
    else if (p.y > ca.y2 && kav_obj_get_scroll_bottom(obj) > 0)
        kav_obj_scroll_to_y(obj, clampCoord(static_cast<int64_t>(kav_obj_get_scroll_y(obj)) + rh), false);
    const uint32_t now = kav_textview_pos_at_point(obj, &p);
    if (now != tv->cursor) moveCursor(tv, now, true, false);
}

void fillRect(KavCGuiDrawCtx_t *ctx, const KavCGuiArea_t &a, KavCGuiColor_t c, KavCGuiOpa_t opa) {
    KavCGuiDrawRectDsc_t d;
    kav_draw_rect_dsc_init(&d);
    d.bg_color = c;
    d.bg_opa = opa;
    kav_draw_rect(ctx, &d, &a);
}

KavCGuiArea_t rowArea(int64_t x1, int64_t x2, int64_t y1, int64_t y2) {
    KavCGuiArea_t a;
    a.x1 = clampCoord(x1);
    a.x2 = clampCoord(x2);
    a.y1 = clampCoord(y1);
    a.y2 = clampCoord(y2);
    return a;
}

// A style lookup as if the view had exactly `state`.
KavCGuiStyleValue_t propInState(KavCGuiObject_t *obj, KavCGuiPart_t part, KavCGuiState_t state, KavCGuiStyleProp_t p) {
    const KavCGuiState_t was = obj->state;
    obj->state = state;
    const KavCGuiStyleValue_t v = kav_obj_get_style_prop(obj, part, p);
    obj->state = was;
    return v;
}

void drawRowGlyphs(KavCGuiTextView_t *tv, KavCGuiDrawCtx_t *ctx, const Metrics &m, uint32_t r, int64_t ox, int64_t top,
                   const KavCGuiArea_t &textClip, const KavCGuiDrawLabelDsc_t &base, KavCGuiColor_t selColor) {
    const KavCGuiTextBuffer_t *b = tv->buffer;
    const uint32_t rs = tv->rows[r].start, re = rowEnd(tv, r);
    KavCGuiTextStyleRange_t ranges[32];
    const uint32_t nr = kav_textbuffer_get_style_ranges(b, rs, std::max(re, rs + 1), ranges, 32);
    const uint32_t s0 = selMin(tv), s1 = selMax(tv);
    int32_t x = 0;
    for (uint32_t p = rs; p < re;) {
        uint32_t n = 0;
        const int32_t adv = advance(b, m, p, x, &n);
        const int64_t left = ox + x;
        if (left > textClip.x2) break;
        const uint32_t cp = kav_textbuffer_get_char(b, p);
        if (cp != ' ' && cp != '\t' && left + adv - 1 >= textClip.x1) {
            KavCGuiDrawLabelDsc_t d = base;
            uint16_t idColor = 0, idFont = 0, idDecor = 0, idBg = 0;
            const KavCGuiTextStyle_t *bgStyle = nullptr;
            uint8_t decor = 0;
            for (uint32_t i = 0; i < nr; ++i) {
                if (ranges[i].start > p || ranges[i].end <= p) continue;
                const KavCGuiTextStyle_t *st = kav_textbuffer_get_style(b, ranges[i].id);
                if (st == nullptr) continue;
                const uint16_t id = ranges[i].id;
                if (st->use_color && id >= idColor) {
                    idColor = id;
                    d.color = st->color;
                }
                if (st->font != nullptr && id >= idFont) {
                    idFont = id;
                    d.font = st->font;
                }
                if (st->decor != 0 && id >= idDecor) {
                    idDecor = id;
                    decor = st->decor;
                }
                if (st->use_bg && id >= idBg) {
                    idBg = id;
                    bgStyle = st;
                }
            }
            const bool selected = p >= s0 && p < s1;
            if (selected)
                d.color = selColor;
            else if (bgStyle != nullptr && adv > 0)
                fillRect(ctx, rowArea(left, left + adv - 1, top, top + m.row_height - 1), bgStyle->bg_color, 255);
            KavCGuiPoint_t pos{clampCoord(left), clampCoord(top)};
            kav_draw_letter(ctx, &d, &pos, cp);
            if (decor != 0 && adv > 0) {
                const int32_t th = std::max<int32_t>(1, m.font->underline_thickness);
                if (decor & 1u) {
                    const int64_t y = top + m.line_height - m.font->base_line - m.font->underline_position;
                    fillRect(ctx, rowArea(left, left + adv - 1, y, y + th - 1), d.color, 255);
                }
                if (decor & 2u) {
                    const int64_t y = top + m.line_height / 2;
                    fillRect(ctx, rowArea(left, left + adv - 1, y, y + th - 1), d.color, 255);
                }
            }
        }
        x += adv;
        p = n;
    }
}

void drawMain(KavCGuiTextView_t *tv, KavCGuiEvent_t *e) {
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (ctx == nullptr || tv->row_count == 0) return;
    KavCGuiObject_t *obj = &tv->obj;
    const KavCGuiArea_t ca = contentArea(tv);
    KavCGuiArea_t clip;
    if (!_kav_area_intersect(&clip, ctx->clip_area, &ca)) return;
    const Metrics m = metricsGet(tv);
    if (m.font == nullptr) return;
    const int64_t ox = static_cast<int64_t>(ca.x1) + tv->gutter_width - kav_obj_get_scroll_x(obj);
    const int64_t oy = static_cast<int64_t>(ca.y1) - kav_obj_get_scroll_y(obj);
    const int64_t firstRow = std::max<int64_t>(0, (clip.y1 - oy) / m.row_height);
    const int64_t lastRow =
        std::min<int64_t>(static_cast<int64_t>(tv->row_count) - 1, std::max<int64_t>(0, (clip.y2 - oy) / m.row_height));
    KavCGuiArea_t textClip = clip;
    textClip.x1 = clampCoord(std::max<int64_t>(clip.x1, static_cast<int64_t>(ca.x1) + tv->gutter_width));
    const KavCGuiArea_t *savedClip = ctx->clip_area;
    if (textClip.x1 <= textClip.x2) {
        ctx->clip_area = &textClip;
        if ((tv->flags & KAV_TEXTVIEW_F_HIGHLIGHT) && kav_gui_obj_has_state(obj, KAV_STATE_FOCUSED)) {
            const auto opa = static_cast<KavCGuiOpa_t>(
                propInState(obj, KAV_GUI_PART_CUSTOM_FIRST, KAV_STATE_CHECKED, KAV_STYLE_BG_OPA).num);
            if (opa > 2) {
                const KavCGuiTextBuffer_t *b = tv->buffer;
                const uint32_t line = kav_textbuffer_get_line_of(b, tv->cursor);
                const uint32_t r0 = rowOf(tv, kav_textbuffer_get_line_start(b, line));
                const uint32_t r1 = rowOf(tv, kav_textbuffer_get_line_end(b, line));
                const KavCGuiColor_t c =
                    propInState(obj, KAV_GUI_PART_CUSTOM_FIRST, KAV_STATE_CHECKED, KAV_STYLE_BG_COLOR).color;
                fillRect(ctx,
                         rowArea(textClip.x1, clip.x2, oy + static_cast<int64_t>(r0) * m.row_height,
                                 oy + (static_cast<int64_t>(r1) + 1) * m.row_height - 1),
                         c, opa);
            }
        }
        KavCGuiDrawLabelDsc_t base;
        kav_draw_label_dsc_init(&base);
        kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_MAIN, &base);
        base.font = m.font;
        const KavCGuiColor_t selBg = kav_obj_get_style_prop(obj, KAV_GUI_PART_SELECTED, KAV_STYLE_BG_COLOR).color;
        const KavCGuiColor_t selText = kav_obj_get_style_prop(obj, KAV_GUI_PART_SELECTED, KAV_STYLE_TEXT_COLOR).color;
        const uint32_t s0 = selMin(tv), s1 = selMax(tv);
        for (int64_t r = firstRow; r <= lastRow; ++r) {
            const auto ri = static_cast<uint32_t>(r);
            const int64_t top = oy + r * m.row_height;
            const uint32_t rs = tv->rows[ri].start, re = rowEnd(tv, ri);
            if (s0 != s1 && s0 <= re && s1 > rs) {
                const int64_t a = xInRow(tv, m, ri, std::max(rs, s0));
                int64_t z = xInRow(tv, m, ri, std::min(re, s1));
                const bool lineBreakAfter = ri + 1 < tv->row_count;
                if (s1 > re && lineBreakAfter) z += m.space_adv;
                if (z > a) fillRect(ctx, rowArea(ox + a, ox + z - 1, top, top + m.row_height - 1), selBg, 255);
            }
            drawRowGlyphs(tv, ctx, m, ri, ox, top, textClip, base, selText);
        }
    }
    ctx->clip_area = &clip;
    if (tv->gutter_width > 0) {
        const auto opa =
            static_cast<KavCGuiOpa_t>(kav_obj_get_style_prop(obj, KAV_GUI_PART_CUSTOM_FIRST, KAV_STYLE_BG_OPA).num);
        if (opa > 2)
            fillRect(ctx, rowArea(ca.x1, static_cast<int64_t>(ca.x1) + tv->gutter_width - 1, clip.y1, clip.y2),
                     kav_obj_get_style_prop(obj, KAV_GUI_PART_CUSTOM_FIRST, KAV_STYLE_BG_COLOR).color, opa);
        KavCGuiDrawLabelDsc_t g;
        kav_draw_label_dsc_init(&g);
        kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_CUSTOM_FIRST, &g);
        g.font = m.font;
        const int32_t dadv = digitAdvance(m);
        const int64_t right = static_cast<int64_t>(ca.x1) + tv->gutter_width - gutterPad(obj, KAV_STYLE_PAD_RIGHT, m);
        const KavCGuiTextBuffer_t *b = tv->buffer;
        for (int64_t r = firstRow; r <= lastRow; ++r) {
            const uint32_t rs = tv->rows[r].start;
            const uint32_t line = kav_textbuffer_get_line_of(b, rs);
            if (kav_textbuffer_get_line_start(b, line) != rs) continue;
            char num[12];
            const int len = std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(line + 1));
            int64_t x = right - static_cast<int64_t>(len) * dadv;
            for (int i = 0; i < len; ++i, x += dadv) {
                KavCGuiPoint_t pos{clampCoord(x), clampCoord(oy + r * m.row_height)};
                kav_draw_letter(ctx, &g, &pos, static_cast<uint32_t>(num[i]));
            }
        }
    }
    ctx->clip_area = savedClip;
}

void drawCursor(KavCGuiTextView_t *tv, KavCGuiEvent_t *e) {
    KavCGuiObject_t *obj = &tv->obj;
    if (!(tv->flags & KAV_TEXTVIEW_F_CURSOR_SHOWN) || !kav_gui_obj_has_state(obj, KAV_STATE_FOCUSED)) return;
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (ctx == nullptr || tv->row_count == 0) return;
    KavCGuiArea_t ca = contentArea(tv);
    ca.x1 = clampCoord(static_cast<int64_t>(ca.x1) + tv->gutter_width);
    KavCGuiArea_t clip;
    if (!_kav_area_intersect(&clip, ctx->clip_area, &ca)) return;
    const Metrics m = metricsGet(tv);
    KavCGuiArea_t a = cursorArea(tv, m);
    a.x1 = clampCoord(static_cast<int64_t>(a.x1) + 2);
    KavCGuiDrawRectDsc_t d;
    kav_draw_rect_dsc_init(&d);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_CURSOR, &d);
    if (d.border_width == 0 && d.bg_opa <= 2) {
        a.x2 = clampCoord(static_cast<int64_t>(a.x1) + 1);
        kav_draw_rect_dsc_init(&d);
        d.bg_color = kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_COLOR).color;
        d.bg_opa = 255;
    }
    const int32_t pad = kav_obj_get_style_coord(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_PAD_LEFT);
    a.x1 = clampCoord(static_cast<int64_t>(a.x1) + pad);
    const KavCGuiArea_t *saved = ctx->clip_area;
    ctx->clip_area = &clip;
    kav_draw_rect(ctx, &d, &a);
    ctx->clip_area = saved;
}

void maybeRelayout(KavCGuiTextView_t *tv) {
    const Metrics m = metricsGet(tv);
    const bool wrapChanged = (tv->flags & KAV_TEXTVIEW_F_WRAP) && wrapWidthNow(tv) != tv->wrap_width;
    if (wrapChanged || m.font != tv->layout_font || m.letter_space != tv->layout_letter_space ||
        m.tab_adv != tv->layout_tab_advance)
        layoutAll(tv);
}

}  // namespace

const KavCGuiObjClass_t kav_textview_class = {
    &kav_gui_obj_class,          // base_class
    nullptr,                     // core_class_p
    kav_textview_constructor,    // gui_constructor_cb
    kav_textview_destructor,     // gui_destructor_cb
    kav_textview_event,          // gui_event_cb
    390,                         // width_def
    260,                         // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,   // editable
    KAV_GUI_OBJ_CLASS_TRUE,      // group_def
    sizeof(KavCGuiTextView_t),   // instance_size
};

KavCGuiObject_t *kav_textview_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_textview_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

KavCGuiEventCode_t kav_textview_event_cursor(void) {
    if (cursor_event_id == 0) cursor_event_id = kav_gui_event_register_id();
    return cursor_event_id;
}

void kav_textview_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = asTv(obj);
    tv->buffer = nullptr;
    tv->rows = nullptr;
    tv->row_count = tv->row_cap = 0;
    tv->widest_row = tv->wrap_width = tv->gutter_width = 0;
    tv->layout_font = nullptr;
    tv->layout_letter_space = tv->layout_tab_advance = 0;
    tv->cursor = tv->anchor = 0;
    tv->preferred_x = -1;
    tv->last_click_time = 0;
    tv->last_click_pos = 0xFFFFFFFFu;
    tv->click_count = 0;
    tv->tab_width = 4;
    tv->flags = KAV_TEXTVIEW_F_WRAP | KAV_TEXTVIEW_F_AUTO_INDENT | KAV_TEXTVIEW_F_CURSOR_SHOWN;
    tv->drag_flags = 0;
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_REDRAW);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_TAB_KEYS);
    kav_textview_set_buffer(obj, nullptr);
}

void kav_textview_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = asTv(obj);
    kav_anim_del(tv, blinkCb);
    if (tv->buffer != nullptr) {
        kav_textbuffer_remove_listener(tv->buffer, rowsChanged, tv);
        if (tv->flags & KAV_TEXTVIEW_F_OWNS_BUFFER) kav_textbuffer_destroy(tv->buffer);
        tv->buffer = nullptr;
    }
    kav_mem_free(tv->rows);
    tv->rows = nullptr;
    tv->row_count = tv->row_cap = 0;
}

void kav_textview_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    if (kav_gui_obj_event_base(&kav_textview_class, e) != KAV_RES_OK) return;
    KavCGuiTextView_t *tv = view(kav_gui_event_get_current_target(e));
    if (tv == nullptr || tv->buffer == nullptr) return;
    const KavCGuiEventCode_t code = kav_gui_event_get_code(e);
    switch (code) {
    case KAV_EVENT_FOCUSED:
        blinkStart(tv);
        kav_gui_obj_invalidate(&tv->obj);
        break;
    case KAV_EVENT_DEFOCUSED:
        kav_anim_del(tv, blinkCb);
        tv->flags = static_cast<uint8_t>(tv->flags & ~KAV_TEXTVIEW_F_CURSOR_SHOWN);
        kav_gui_obj_invalidate(&tv->obj);
        break;
    case KAV_EVENT_SIZE_CHANGED:
    case KAV_EVENT_STYLE_CHANGED:
        maybeRelayout(tv);
        break;
    case KAV_EVENT_GET_SELF_SIZE: {
        KavCGuiPoint_t *p = kav_gui_event_get_self_size_info(e);
        if (p == nullptr) break;
        const int64_t w = std::min<int64_t>(kMaxSelfSize, static_cast<int64_t>(tv->gutter_width) + tv->widest_row + 2);
        const int64_t h = std::min<int64_t>(kMaxSelfSize, static_cast<int64_t>(tv->row_count) * metricsGet(tv).row_height);
        p->x = clampCoord(std::max<int64_t>(p->x, w));
        p->y = clampCoord(std::max<int64_t>(p->y, h));
        break;
    }
    case KAV_EVENT_KEY: {
        const auto *k = static_cast<const uint32_t *>(kav_gui_event_get_param(e));
        if (k != nullptr) onKey(tv, *k);
        break;
    }
    case KAV_EVENT_PRESSED:
    case KAV_EVENT_PRESSING:
    case KAV_EVENT_RELEASED:
    case KAV_EVENT_PRESS_LOST:
        onPointer(tv, code);
        break;
    case KAV_EVENT_DRAW_MAIN:
        drawMain(tv, e);
        break;
    case KAV_EVENT_DRAW_POST:
        drawCursor(tv, e);
        break;
    default:
        break;
    }
}

KavCGuiTextBuffer_t *kav_textview_get_buffer(const KavCGuiObject_t *obj) {
    const KavCGuiTextView_t *tv = view(obj);
    return tv != nullptr ? tv->buffer : nullptr;
}

void kav_textview_set_buffer(KavCGuiObject_t *obj, KavCGuiTextBuffer_t *buffer) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr) return;
    if (buffer != nullptr && buffer == tv->buffer) return;
    bool owns = false;
    if (buffer != nullptr) {
        if (!kav_textbuffer_add_listener(buffer, rowsChanged, tv)) return;
    } else {
        buffer = kav_textbuffer_create();
        if (buffer == nullptr) return;
        if (!kav_textbuffer_add_listener(buffer, rowsChanged, tv)) {
            kav_textbuffer_destroy(buffer);
            return;
        }
        owns = true;
    }
    if (tv->buffer != nullptr) {
        kav_textbuffer_remove_listener(tv->buffer, rowsChanged, tv);
        if (tv->flags & KAV_TEXTVIEW_F_OWNS_BUFFER) kav_textbuffer_destroy(tv->buffer);
    }
    tv->buffer = buffer;
    tv->flags = static_cast<uint8_t>(owns ? tv->flags | KAV_TEXTVIEW_F_OWNS_BUFFER
                                          : tv->flags & ~KAV_TEXTVIEW_F_OWNS_BUFFER);
    tv->cursor = tv->anchor = 0;
    tv->preferred_x = -1;
    layoutAll(tv);
    kav_obj_scroll_to(obj, 0, 0, false);
    sendCursor(tv);
}

bool kav_textview_set_text(KavCGuiObject_t *obj, const char *text, uint32_t len) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || !kav_textbuffer_set_text(tv->buffer, text, len)) return false;
    tv->cursor = tv->anchor = 0;
    tv->preferred_x = -1;
    kav_obj_scroll_to(obj, 0, 0, false);
    blinkStart(tv);
    if (kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr) != KAV_RES_OK) return true;
    sendCursor(tv);
    return true;
}

const char *kav_textview_get_text(const KavCGuiObject_t *obj) { return kav_textbuffer_get_text(kav_textview_get_buffer(obj)); }

uint32_t kav_textview_get_cursor(const KavCGuiObject_t *obj) {
    const KavCGuiTextView_t *tv = view(obj);
    return tv != nullptr ? tv->cursor : 0;
}

void kav_textview_get_cursor_line_col(const KavCGuiObject_t *obj, uint32_t *line, uint32_t *col) {
    const KavCGuiTextView_t *tv = view(obj);
    const uint32_t c = tv != nullptr ? tv->cursor : 0;
    const KavCGuiTextBuffer_t *b = tv != nullptr ? tv->buffer : nullptr;
    if (line != nullptr) *line = kav_textbuffer_get_line_of(b, c);
    if (col != nullptr) *col = kav_textbuffer_get_column(b, c);
}

bool kav_textview_get_selection(const KavCGuiObject_t *obj, uint32_t *start, uint32_t *end) {
    const KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr) return false;
    if (start != nullptr) *start = selMin(tv);
    if (end != nullptr) *end = selMax(tv);
    return tv->cursor != tv->anchor;
}

char *kav_textview_get_selected_text(const KavCGuiObject_t *obj) {
    const KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || tv->cursor == tv->anchor) return nullptr;
    return kav_textbuffer_copy_range(tv->buffer, selMin(tv), selMax(tv));
}

void kav_textview_scroll_to_cursor(KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv != nullptr) scrollToCursorImpl(tv);
}

void kav_textview_goto_line(KavCGuiObject_t *obj, uint32_t line) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr) return;
    line = std::min(line, kav_textbuffer_get_line_count(tv->buffer) - 1);
    moveCursor(tv, kav_textbuffer_get_line_start(tv->buffer, line), false, false);
    if (!kav_gui_obj_is_valid(obj)) return;
    const Metrics m = metricsGet(tv);
    const int64_t y = static_cast<int64_t>(rowOf(tv, tv->cursor)) * m.row_height - kav_gui_obj_get_content_height(obj) / 2;
    kav_obj_scroll_to_y(obj, clampCoord(std::max<int64_t>(0, y)), false);
}

void kav_textview_set_wrap(KavCGuiObject_t *obj, bool on) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || ((tv->flags & KAV_TEXTVIEW_F_WRAP) != 0) == on) return;
    tv->flags = static_cast<uint8_t>(on ? tv->flags | KAV_TEXTVIEW_F_WRAP : tv->flags & ~KAV_TEXTVIEW_F_WRAP);
    layoutAll(tv);
    if (on) kav_obj_scroll_to_x(obj, 0, false);
    scrollToCursorImpl(tv);
}

bool kav_textview_get_wrap(const KavCGuiObject_t *obj) {
    const KavCGuiTextView_t *tv = view(obj);
    return tv != nullptr && (tv->flags & KAV_TEXTVIEW_F_WRAP) != 0;
}

void kav_textview_set_line_numbers(KavCGuiObject_t *obj, bool on) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || ((tv->flags & KAV_TEXTVIEW_F_LINE_NUMBERS) != 0) == on) return;
    tv->flags = static_cast<uint8_t>(on ? tv->flags | KAV_TEXTVIEW_F_LINE_NUMBERS
                                        : tv->flags & ~KAV_TEXTVIEW_F_LINE_NUMBERS);
    layoutAll(tv);
}

bool kav_textview_get_line_numbers(const KavCGuiObject_t *obj) {
    const KavCGuiTextView_t *tv = view(obj);
    return tv != nullptr && (tv->flags & KAV_TEXTVIEW_F_LINE_NUMBERS) != 0;
}

namespace {
void setBit(KavCGuiObject_t *obj, uint8_t bit, bool on) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv != nullptr) tv->flags = static_cast<uint8_t>(on ? tv->flags | bit : tv->flags & ~bit);
}
}  // namespace

void kav_textview_set_read_only(KavCGuiObject_t *obj, bool on) { setBit(obj, KAV_TEXTVIEW_F_READ_ONLY, on); }
bool kav_textview_get_read_only(const KavCGuiObject_t *obj) {
    const KavCGuiTextView_t *tv = view(obj);
    return tv != nullptr && readOnly(tv);
}
void kav_textview_set_auto_indent(KavCGuiObject_t *obj, bool on) { setBit(obj, KAV_TEXTVIEW_F_AUTO_INDENT, on); }
void kav_textview_set_insert_spaces(KavCGuiObject_t *obj, bool on) { setBit(obj, KAV_TEXTVIEW_F_INSERT_SPACES, on); }
void kav_textview_set_highlight_line(KavCGuiObject_t *obj, bool on) {
    setBit(obj, KAV_TEXTVIEW_F_HIGHLIGHT, on);
    if (view(obj) != nullptr) kav_gui_obj_invalidate(obj);
}

void kav_textview_set_tab_width(KavCGuiObject_t *obj, uint8_t width) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr) return;
    width = std::clamp<uint8_t>(width, 1, 16);
    if (width == tv->tab_width) return;
    tv->tab_width = width;
    layoutAll(tv);
}

uint32_t kav_textview_get_row_count(const KavCGuiObject_t *obj) {
    const KavCGuiTextView_t *tv = view(obj);
    return tv != nullptr ? tv->row_count : 0;
}

int32_t kav_textview_get_row_height(KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = view(obj);
    return tv != nullptr ? metricsGet(tv).row_height : 0;
}

uint32_t kav_textview_pos_at_point(KavCGuiObject_t *obj, const KavCGuiPoint_t *point) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || point == nullptr || tv->row_count == 0) return 0;
    const Metrics m = metricsGet(tv);
    const KavCGuiArea_t ca = contentArea(tv);
    const int64_t ry = (static_cast<int64_t>(point->y) + kav_obj_get_scroll_y(obj) - ca.y1) / m.row_height;
    const int64_t row = std::max<int64_t>(0, ry);
    if (row >= tv->row_count) return kav_textbuffer_get_length(tv->buffer);
    const int64_t x =
        std::max<int64_t>(0, static_cast<int64_t>(point->x) + kav_obj_get_scroll_x(obj) - ca.x1 - tv->gutter_width);
    return posInRow(tv, m, static_cast<uint32_t>(row), static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX)));
}

int32_t kav_textview_x_of(KavCGuiObject_t *obj, uint32_t pos) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr) return 0;
    return xInRow(tv, metricsGet(tv), rowOf(tv, pos), pos);
}

void kav_textview_set_cursor(KavCGuiObject_t *obj, uint32_t pos, bool extend) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv != nullptr) moveCursor(tv, pos, extend, false);
}

void kav_textview_set_selection(KavCGuiObject_t *obj, uint32_t start, uint32_t end) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr) return;
    moveCursor(tv, start, false, false);
    if (kav_gui_obj_is_valid(obj)) moveCursor(tv, end, true, false);
}

void kav_textview_clear_selection(KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv != nullptr) moveCursor(tv, tv->cursor, false, true);
}

void kav_textview_select_all(KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr) return;
    kav_textview_set_selection(obj, 0, kav_textbuffer_get_length(tv->buffer));
}

void kav_textview_insert_text(KavCGuiObject_t *obj, const char *text) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || readOnly(tv) || text == nullptr) return;
    const size_t n = std::strlen(text);
    if (n > 0xFFFFFFEFu) return;
    kav_textbuffer_seal_undo(tv->buffer);
    replaceSelection(tv, text, static_cast<uint32_t>(n));
    if (kav_gui_obj_is_valid(obj)) kav_textbuffer_seal_undo(tv->buffer);
}

void kav_textview_delete_selection(KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || readOnly(tv) || tv->cursor == tv->anchor) return;
    kav_textbuffer_seal_undo(tv->buffer);
    deleteRange(tv, selMin(tv), selMax(tv));
    if (kav_gui_obj_is_valid(obj)) kav_textbuffer_seal_undo(tv->buffer);
}

bool kav_textview_undo(KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = view(obj);
    uint32_t out = 0;
    if (tv == nullptr || readOnly(tv) || !kav_textbuffer_undo(tv->buffer, &out)) return false;
    tv->cursor = tv->anchor = std::min(out, kav_textbuffer_get_length(tv->buffer));
    tv->preferred_x = -1;
    edited(tv);
    return true;
}

bool kav_textview_redo(KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = view(obj);
    uint32_t out = 0;
    if (tv == nullptr || readOnly(tv) || !kav_textbuffer_redo(tv->buffer, &out)) return false;
    tv->cursor = tv->anchor = std::min(out, kav_textbuffer_get_length(tv->buffer));
    tv->preferred_x = -1;
    edited(tv);
    return true;
}

void kav_textview_copy(KavCGuiObject_t *obj) {
    char *sel = kav_textview_get_selected_text(obj);
    if (sel == nullptr) return;
    kav_clipboard_set_text(sel);
    kav_mem_free(sel);
}

void kav_textview_cut(KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || readOnly(tv)) return;
    kav_textview_copy(obj);
    kav_textview_delete_selection(obj);
}

void kav_textview_paste(KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || readOnly(tv)) return;
    char *clip = kav_clipboard_get_text();
    if (clip == nullptr) return;
    kav_textview_insert_text(obj, clip);
    kav_mem_free(clip);
}

bool kav_textview_find(KavCGuiObject_t *obj, const char *needle, uint32_t flags) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr) return false;
    const uint32_t from = (flags & KAV_TEXTBUFFER_FIND_BACK) ? selMin(tv) : selMax(tv);
    uint32_t end = 0;
    const uint32_t at = kav_textbuffer_find(tv->buffer, needle, from, flags, &end);
    if (at == KAV_TEXTBUFFER_NONE) return false;
    kav_textview_set_selection(obj, at, end);
    return true;
}

bool kav_textview_replace(KavCGuiObject_t *obj, const char *needle, const char *text, uint32_t flags) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || readOnly(tv) || needle == nullptr || needle[0] == '\0') return false;
    const size_t n = std::strlen(needle);
    bool replaced = false;
    if (selMax(tv) - selMin(tv) == n) {
        const char *t = kav_textbuffer_get_text(tv->buffer) + selMin(tv);
        bool same = true;
        for (size_t i = 0; i < n && same; ++i) {
            auto a = static_cast<uint8_t>(t[i]), c = static_cast<uint8_t>(needle[i]);
            if (!(flags & KAV_TEXTBUFFER_FIND_CASE)) {
                if (a >= 'A' && a <= 'Z') a = static_cast<uint8_t>(a + 32);
                if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
            }
            same = a == c;
        }
        if (same) {
            const char *rep = text != nullptr ? text : "";
            const size_t rl = std::strlen(rep);
            if (rl > 0xFFFFFFEFu) return false;
            kav_textbuffer_seal_undo(tv->buffer);
            replaced = replaceSelection(tv, rep, static_cast<uint32_t>(rl));
            if (!kav_gui_obj_is_valid(obj)) return replaced;
            kav_textbuffer_seal_undo(tv->buffer);
        }
    }
    const bool found = kav_textview_find(obj, needle, flags & ~KAV_TEXTBUFFER_FIND_BACK);
    return replaced || found;
}

uint32_t kav_textview_replace_all(KavCGuiObject_t *obj, const char *needle, const char *text, uint32_t flags) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || readOnly(tv) || needle == nullptr || needle[0] == '\0') return 0;
    if (text == nullptr) text = "";
    const size_t tl = std::strlen(text);
    if (tl > 0xFFFFFFEFu) return 0;
    const uint32_t f = flags & ~(KAV_TEXTBUFFER_FIND_BACK | KAV_TEXTBUFFER_FIND_WRAP);
    KavCGuiTextBuffer_t *b = tv->buffer;
    uint32_t count = 0;
    uint32_t from = 0;
    kav_textbuffer_begin_action(b);
    for (;;) {
        uint32_t end = 0;
        const uint32_t at = kav_textbuffer_find(b, needle, from, f, &end);
        if (at == KAV_TEXTBUFFER_NONE) break;
        const uint32_t next = kav_textbuffer_replace(b, at, end, text, static_cast<uint32_t>(tl));
        if (next == KAV_TEXTBUFFER_NONE) break;
        ++count;
        from = next;
    }
    kav_textbuffer_end_action(b);
    if (count != 0) {
        tv->cursor = tv->anchor = std::min(tv->cursor, kav_textbuffer_get_length(b));
        edited(tv);
    }
    return count;
}
