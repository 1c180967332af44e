// kavCGui/widget/textview/KavCGuiTextViewEdit.cpp
#include "kavCGui/widget/textview/KavCGuiTextView_internal.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/window/KavCClipboard.h"

#include <algorithm>
#include <cstring>

namespace kav::textview {

namespace {

// Bounds the stack buffer in insertNewLine; deeper indentation is copied only up to this many
// bytes.
constexpr uint32_t kMaxIndentCopy = 256;

// Works from the current cursor position, so a move needs it twice: before the change to erase the
// old cursor and after it to show the new one.
void invalidateCursor(KavCGuiTextView_t *tv) {
    KavCGuiArea_t a = cursorArea(tv, metricsGet(tv));
    kav_gui_obj_invalidate_area(&tv->obj, &a);
}

// The steps after every edit.
void edited(KavCGuiTextView_t *tv) {
    // Scrolling, blinking and redrawing come before the events, because a handler may delete the
    // view. When the first event doesn't return OK, `tv` is not touched again.
    scrollToCursorImpl(tv);
    blinkStart(tv);
    kav_gui_obj_invalidate(&tv->obj);
    if (kav_gui_event_send(&tv->obj, KAV_EVENT_VALUE_CHANGED, nullptr) != KAV_RES_OK) return;
    sendCursor(tv);
}

// Replaces the selection by `len` bytes; false (nothing changed) when the
// buffer refused.
bool replaceSelection(KavCGuiTextView_t *tv, const char *text, uint32_t len) {
    // An empty selection makes this a plain insertion, and len 0 a deletion. The buffer returns
    // the end of the new text, where the cursor lands: replacing 4 to 9 with three bytes leaves it
    // at 7.
    const uint32_t end = kav_textbuffer_replace(tv->buffer, selMin(tv), selMax(tv), text, len);
    if (end == KAV_TEXTBUFFER_NONE) return false;
    tv->cursor = tv->anchor = end;
    // An edit drops the x position that moveVertical remembers.
    tv->preferred_x = -1;
    edited(tv);
    return true;
}

bool deleteRange(KavCGuiTextView_t *tv, uint32_t s, uint32_t e) {
    // An empty range changes nothing and sends no event, as when wordRight is asked at the end of
    // the text and returns the same position.
    if (s >= e || !kav_textbuffer_delete(tv->buffer, s, e)) return false;
    tv->cursor = tv->anchor = s;
    tv->preferred_x = -1;
    edited(tv);
    return true;
}

// Goes past the current word, or past a single other character, and then past the blanks after it:
// in "foo  bar", 0 leads to 5. A line break is a stop of its own, so a jump never crosses more
// than one.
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

// Mirror of wordRight: skips non-word characters backwards and then goes to the start of the word
// found, so in "foo  bar" 5 leads to 0. Directly after a line break it steps over just that break.
uint32_t wordLeft(const KavCGuiTextView_t *tv, uint32_t pos) {
    const KavCGuiTextBuffer_t *b = tv->buffer;
    if (pos == 0) return 0;
    uint32_t p = kav_textbuffer_prev_char(b, pos);
    if (kav_textbuffer_get_char(b, p) == '\n') return p;
    while (!kav_textbuffer_is_word_char(kav_textbuffer_get_char(b, p))) {
        // Only blanks or punctuation stood between the line's start and `pos`, so the jump stops
        // at the line's start: in "a\n  b", 4 leads to 2.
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
    // The x position comes from the first of a run of vertical moves, not from the current row.
    // Starting at x = 120 and passing a row only 40 wide, the cursor still aims for 120 on the
    // next row.
    const int32_t x = tv->preferred_x >= 0 ? tv->preferred_x : xInRow(tv, m, r, tv->cursor);
    const int64_t t = static_cast<int64_t>(r) + rows;
    // A target above the first row becomes the start of the text, and one below the last row its
    // end, so a page jump needs no clamping by the caller.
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
    // On a line's first row, Home alternates between the first non-blank character and the line's
    // start: with four leading spaces, a cursor at 5 goes to 4, then to 0, then to 4 again. On a
    // continuation row it goes to the row's start.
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
        // No line break separates a wrapped row from the next, so the position after its last
        // character is where the next row begins. Stepping back one character keeps the cursor on
        // this row.
        if (rowWraps(tv, r) && target > tv->rows[r].start) target = kav_textbuffer_prev_char(tv->buffer, target);
    }
    moveCursor(tv, target, extend, false);
}

void indentLines(KavCGuiTextView_t *tv, bool indent) {
    KavCGuiTextBuffer_t *b = tv->buffer;
    const uint32_t s = selMin(tv), e = selMax(tv);
    const bool hadSel = s != e;
    // Remembered so that the rebuilt selection keeps its direction, and with it the end that later
    // extending moves.
    const bool cursorFirst = tv->cursor < tv->anchor;
    const uint32_t first = kav_textbuffer_get_line_of(b, s);
    uint32_t last = kav_textbuffer_get_line_of(b, e);
    // A selection that ends right at the start of a line holds none of that line's text, so the
    // line is left alone.
    if (first < last && e == kav_textbuffer_get_line_start(b, last)) --last;
    const bool spaces = (tv->flags & KAV_TEXTVIEW_F_INSERT_SPACES) != 0;
    char unit[17];
    uint32_t unitLen = 1;
    unit[0] = '\t';
    if (spaces) {
        // tab_width must fit `unit`; the buffer in insertTab is one byte smaller and sets the
        // tighter limit of 16.
        unitLen = tv->tab_width;
        std::memset(unit, ' ', unitLen);
    }
    // Groups the changes to all the lines into a single action, and must be closed by
    // kav_textbuffer_end_action on the way out.
    kav_textbuffer_begin_action(b);
    for (uint32_t l = first; l <= last; ++l) {
        // Line bounds are read afresh each time, because the previous line's change has shifted
        // all the text after it. No line break is added or removed, so `last` stays valid.
        const uint32_t ls = kav_textbuffer_get_line_start(b, l);
        const uint32_t le = kav_textbuffer_get_line_end(b, l);
        if (indent) {
            // Empty lines inside a block get no indentation, but a lone empty line does.
            if (le > ls || first == last) kav_textbuffer_insert(b, ls, unit, unitLen);
        } else if (ls < le && b->text[ls] == '\t') {
            kav_textbuffer_delete(b, ls, ls + 1);
        } else {
            // Without a leading tab, up to one tab width of spaces is removed: at width 4, two
            // leading spaces lose both and six lose four.
            uint32_t n = 0;
            while (n < tv->tab_width && ls + n < le && b->text[ls + n] == ' ') ++n;
            if (n != 0) kav_textbuffer_delete(b, ls, ls + n);
        }
    }
    kav_textbuffer_end_action(b);
    // The selection becomes whole lines, from the start of the first to the start of the line
    // after the last, or to the end of the text.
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
    // `n` starts at 1 for the line break, so the loop's `n <= kMaxIndentCopy` makes buf[256] the
    // last byte that can be written.
    char buf[1 + kMaxIndentCopy];
    buf[0] = '\n';
    uint32_t n = 1;
    if (tv->flags & KAV_TEXTVIEW_F_AUTO_INDENT) {
        // Copies the leading blanks of the line where the selection starts, but only those before
        // the selection. With the cursor at column 2 of a four-space indentation, two spaces are
        // copied.
        const uint32_t s = selMin(tv);
        uint32_t p = kav_textbuffer_get_line_start(b, kav_textbuffer_get_line_of(b, s));
        while (p < s && n <= kMaxIndentCopy && (b->text[p] == ' ' || b->text[p] == '\t')) buf[n++] = b->text[p++];
    }
    kav_textbuffer_seal_undo(b);
    replaceSelection(tv, buf, n);
}

void insertTab(KavCGuiTextView_t *tv) {
    KavCGuiTextBuffer_t *b = tv->buffer;
    // A selection across lines is indented as a block, where replacing it would have destroyed the
    // text.
    if (kav_textbuffer_get_line_of(b, selMin(tv)) != kav_textbuffer_get_line_of(b, selMax(tv))) {
        indentLines(tv, true);
        return;
    }
    if (!(tv->flags & KAV_TEXTVIEW_F_INSERT_SPACES)) {
        replaceSelection(tv, "\t", 1);
        return;
    }
    char sp[16];
    // Fills up to the next tab stop: at width 4, column 6 needs 2 spaces and column 8 needs 4. The
    // width must be neither zero nor above the size of `sp`.
    const uint32_t n = tv->tab_width - kav_textbuffer_get_column(b, selMin(tv)) % tv->tab_width;
    std::memset(sp, ' ', sizeof sp);
    replaceSelection(tv, sp, n);
}

// Moves the view but not the cursor, which may scroll out of sight. It stops at 0 upwards, and
// downwards once nothing is left below.
void scrollRow(KavCGuiTextView_t *tv, bool down) {
    KavCGuiObject_t *obj = &tv->obj;
    const int32_t rh = metricsGet(tv).row_height;
    const int32_t sy = kav_obj_get_scroll_y(obj);
    if (!down)
        kav_obj_scroll_to_y(obj, clampCoord(std::max(0, sy - rh)), false);
    else if (kav_obj_get_scroll_bottom(obj) > 0)
        kav_obj_scroll_to_y(obj, clampCoord(static_cast<int64_t>(sy) + rh), false);
}

}  // namespace

void blinkCb(void *var, int32_t v) {
    auto *tv = static_cast<KavCGuiTextView_t *>(var);
    const bool shown = v != 0;
    // Animation steps that don't change the visible state end here, so that only a real change
    // causes a redraw.
    if (((tv->flags & KAV_TEXTVIEW_F_CURSOR_SHOWN) != 0) == shown) return;
    tv->flags = static_cast<uint8_t>(shown ? tv->flags | KAV_TEXTVIEW_F_CURSOR_SHOWN
                                           : tv->flags & ~KAV_TEXTVIEW_F_CURSOR_SHOWN);
    invalidateCursor(tv);
}

void blinkStart(KavCGuiTextView_t *tv) {
    // The cursor is shown at once, so it stays visible during a run of moves or typing whatever
    // phase the blink was in.
    tv->flags |= KAV_TEXTVIEW_F_CURSOR_SHOWN;
    const auto t = static_cast<uint32_t>(kav_obj_get_style_prop(&tv->obj, KAV_GUI_PART_CURSOR, KAV_STYLE_ANIM_TIME).num);
    _kav_anim_blink(tv, blinkCb, t);  // without a blink the cursor just stays shown
}

// False means that the event didn't end with OK; after that the view must not be taken for alive.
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
    // Scrolls only as far as needed to show the whole row. With rows of 20, a view height of 100
    // and no scrolling yet, row 7 spans 140 to 160 and the view moves to 60.
    if (y < sy)
        kav_obj_scroll_to_y(obj, clampCoord(y), false);
    else if (y + m.row_height > sy + ch)
        kav_obj_scroll_to_y(obj, clampCoord(y + m.row_height - ch), false);
    // The gutter takes its share of the content width, so only the rest can show text.
    const int64_t c = static_cast<int64_t>(kav_gui_obj_get_content_width(obj)) - tv->gutter_width;
    if (c <= 0) return;
    const int64_t sx = kav_obj_get_scroll_x(obj);
    // Sideways, a quarter of the text width is kept free beyond the cursor, so that typing doesn't
    // scroll at every letter. With c = 200, sx = 0 and x = 250, the view moves to 250 + 50 - 200 +
    // 2 = 102.
    if (x < sx)
        kav_obj_scroll_to_x(obj, clampCoord(std::max<int64_t>(0, x - c / 4)), false);
    else if (x + 1 >= sx + c)
        kav_obj_scroll_to_x(obj, clampCoord(x + c / 4 - c + 2), false);
}

// Cursor moves from keys, pointer and API calls come through here; edits set the position
// themselves and use edited(). `extend` leaves the anchor in place, and `keepX` preserves the x
// position for vertical moves.
void moveCursor(KavCGuiTextView_t *tv, uint32_t pos, bool extend, bool keepX) {
    const KavCGuiTextBuffer_t *b = tv->buffer;
    const uint32_t len = kav_textbuffer_get_length(b);
    // Clamped first, then moved back off UTF-8 continuation bytes (10xxxxxx), so the cursor never
    // splits a character: for a two-byte letter at 3, position 4 becomes 3.
    pos = std::min(pos, len);
    while (pos > 0 && pos < len && (static_cast<uint8_t>(b->text[pos]) & 0xC0) == 0x80) --pos;
    const uint32_t oldCursor = tv->cursor;
    const uint32_t oldAnchor = tv->anchor;
    const bool hadSel = oldCursor != oldAnchor;
    // Has to happen before tv->cursor changes, as the area is computed from it.
    if (oldCursor != pos) invalidateCursor(tv);
    tv->cursor = pos;
    if (!extend) tv->anchor = pos;
    if (!keepX) tv->preferred_x = -1;
    // Closes the current undo step, so text typed at the new place isn't joined to what was typed
    // at the old one.
    if (tv->cursor != oldCursor) kav_textbuffer_seal_undo(tv->buffer);
    // With cursor and anchor both unchanged there is no redraw, scrolling or event.
    if (tv->cursor == oldCursor && tv->anchor == oldAnchor) return;
    // A selection or line highlight, old or new, covers more than the cursor's own area, so the
    // whole view is redrawn.
    if (hadSel || tv->cursor != tv->anchor || (tv->flags & KAV_TEXTVIEW_F_HIGHLIGHT))
        kav_gui_obj_invalidate(&tv->obj);
    else
        invalidateCursor(tv);
    scrollToCursorImpl(tv);
    blinkStart(tv);
    invalidateCursor(tv);
    // Sent last, since a handler may delete the view. Callers that go on using the object have to
    // check that it is still valid.
    sendCursor(tv);
}

// The first switch handles moves, copying and scrolling, which a read-only view allows too. Cut
// and paste also sit there and test for read-only themselves. Everything after the `ro` check
// changes text.
void onKey(KavCGuiTextView_t *tv, uint32_t k) {
    KavCGuiObject_t *obj = &tv->obj;
    KavCGuiTextBuffer_t *b = tv->buffer;
    const bool ro = readOnly(tv);
    const bool sel = tv->cursor != tv->anchor;
    const uint32_t len = kav_textbuffer_get_length(b);
    int64_t page = 1;
    {
        const int32_t rh = metricsGet(tv).row_height;
        // A page is one row less than fits, so one row stays in view for orientation: a height of
        // 200 with rows of 20 gives 9. Even a tiny view moves by one row.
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
    // With a selection, an unextended step only collapses it to the end on that side; the cursor
    // doesn't go one character further.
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
    // A key above 255 carries a character's bytes with the first in the lowest place: 0xA9C3
    // yields C3 A9, the UTF-8 form of é. The command codes above 255 all have a zero low byte,
    // which keeps them apart from text.
    if (k > 255 && (k & 0xFFu) != 0) {
        char bytes[4];
        uint32_t n = 0;
        for (uint32_t v = k; v != 0 && n < 4; v >>= 8) bytes[n++] = static_cast<char>(v & 0xFFu);
        replaceSelection(tv, bytes, n);
    }
}

}  // namespace kav::textview

using namespace kav::textview;

void kav_textview_set_cursor(KavCGuiObject_t *obj, uint32_t pos, bool extend) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv != nullptr) moveCursor(tv, pos, extend, false);
}

// `start` becomes the anchor and `end` the cursor, so start > end gives a selection with the
// cursor at its front. The first move sends an event, hence the validity check before the second.
void kav_textview_set_selection(KavCGuiObject_t *obj, uint32_t start, uint32_t end) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr) return;
    moveCursor(tv, start, false, false);
    if (kav_gui_obj_is_valid(obj)) moveCursor(tv, end, true, false);
}

void kav_textview_clear_selection(KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = view(obj);
    // Moving to the current position without extending pulls the anchor to the cursor; the
    // remembered x position survives.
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
    // Rejects lengths that the 32-bit buffer call couldn't take, before the cast could cut them
    // short.
    if (n > 0xFFFFFFEFu) return;
    // Sealed before and after, so the inserted text is undone on its own and not along with
    // neighbouring typing. The second seal needs a live view, as handlers have run in between.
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
    // The buffer reports where the change took place; the cursor goes there and no selection is
    // restored.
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
    // The returned text belongs to the caller and has to be freed. Without any, the clipboard
    // keeps its content.
    char *sel = kav_textview_get_selected_text(obj);
    if (sel == nullptr) return;
    kav_clipboard_set_text(sel);
    kav_mem_free(sel);
}

void kav_textview_cut(KavCGuiObject_t *obj) {
    KavCGuiTextView_t *tv = view(obj);
    // In a read-only view nothing happens at all, not even the copy.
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
    // Searching starts at the far side of the selection, so repeated calls walk from match to
    // match: with 10 to 13 selected, a forward search starts at 13.
    const uint32_t from = (flags & KAV_TEXTBUFFER_FIND_BACK) ? selMin(tv) : selMax(tv);
    uint32_t end = 0;
    const uint32_t at = kav_textbuffer_find(tv->buffer, needle, from, flags, &end);
    if (at == KAV_TEXTBUFFER_NONE) return false;
    kav_textview_set_selection(obj, at, end);
    return true;
}

// Replaces the selection only if it already equals the needle, then selects the next match. A
// first call therefore often just finds, and the next one replaces. True means that either of the
// two happened.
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
            // Only A to Z are folded ('Q', 81, becomes 'q', 113); the bytes of other letters must
            // match exactly.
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
    // Always searches forwards. The cursor stands after the new text, so the search doesn't start
    // inside the replacement.
    const bool found = kav_textview_find(obj, needle, flags & ~KAV_TEXTBUFFER_FIND_BACK);
    return replaced || found;
}

uint32_t kav_textview_replace_all(KavCGuiObject_t *obj, const char *needle, const char *text, uint32_t flags) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || readOnly(tv) || needle == nullptr || needle[0] == '\0') return 0;
    if (text == nullptr) text = "";
    const size_t tl = std::strlen(text);
    if (tl > 0xFFFFFFEFu) return 0;
    // Wrapping would lead the search back to text already replaced, and the loop might never end.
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
        // A refused replacement ends the loop; those made before it stay and are counted.
        if (next == KAV_TEXTBUFFER_NONE) break;
        ++count;
        // Goes on behind the inserted text, so replacing "a" with "aa" doesn't match its own
        // result.
        from = next;
    }
    kav_textbuffer_end_action(b);
    // The view is updated and its events sent once for the whole run, after the action is closed,
    // and not at all without a replacement.
    if (count != 0) {
        tv->cursor = tv->anchor = std::min(tv->cursor, kav_textbuffer_get_length(b));
        edited(tv);
    }
    return count;
}
