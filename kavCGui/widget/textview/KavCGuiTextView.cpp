// kavCGui/widget/textview/KavCGuiTextView.cpp
#include "kavCGui/widget/textview/KavCGuiTextView.h"
#include "kavCGui/widget/textview/KavCGuiTextView_internal.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/util/KavCGuiAnim.h"

#include <algorithm>
#include <cstring>

// The class, its event handler and its settings. Row layout, editing, the
// pointer and drawing live in the files beside this one
// (KavCGuiTextView_internal.h).

namespace {

// Ties the text editor widget into the toolkit's class system and holds its settings. Events pass
// through the base class first and then fan out to helpers for keys, pointer, layout and drawing.
// Text lives in a buffer that the view either owns or borrows, and rowsChanged, registered as its
// listener, links edits back to the rows. Settings that alter row geometry must therefore run a
// full layout before they scroll, while the remaining ones just flip a bit in the shared flags
// byte.
constexpr int32_t kMaxSelfSize = 8191;
// Zero means not registered yet. The id is shared by all views, so read it through
// kav_textview_event_cursor, which fills it on first use.
KavCGuiEventCode_t cursor_event_id = 0;

}  // namespace

using namespace kav::textview;

// The base object is embedded in KavCGuiTextView_t, so instance_size has to cover the whole view
// and not just the base part.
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

// Fields get their start values before the buffer is attached, because kav_textview_set_buffer
// reads the old buffer pointer and the ownership flag and then lays out with the tab width and
// wrap flag set here.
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
    // No real offset has this value, so the first press cannot match an earlier click.
    tv->last_click_pos = 0xFFFFFFFFu;
    tv->click_count = 0;
    tv->tab_width = 4;
    tv->flags = KAV_TEXTVIEW_F_WRAP | KAV_TEXTVIEW_F_AUTO_INDENT | KAV_TEXTVIEW_F_CURSOR_SHOWN;
    tv->drag_flags = 0;
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_REDRAW);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_TAB_KEYS);
    // Null asks for a private buffer. If that fails for lack of memory, tv->buffer stays null and
    // the event handler ignores everything after the base class's part.
    kav_textview_set_buffer(obj, nullptr);
}

// The blink animation and the buffer's listener entry both hold a pointer to this view, so both
// are removed before the view goes away. A borrowed buffer lives on and would otherwise call
// rowsChanged on freed memory.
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
    // Any result other than OK ends handling here, before the view is looked up or touched.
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
        // Clearing the shown bit along with the animation keeps the cursor from staying visible if
        // focus leaves during the lit half of a blink.
        tv->flags = static_cast<uint8_t>(tv->flags & ~KAV_TEXTVIEW_F_CURSOR_SHOWN);
        kav_gui_obj_invalidate(&tv->obj);
        break;
    case KAV_EVENT_SIZE_CHANGED:
    case KAV_EVENT_STYLE_CHANGED:
        // A new size can change the wrap width, and a new style the font or letter spacing, which
        // the rows were measured with.
        maybeRelayout(tv);
        break;
    case KAV_EVENT_GET_SELF_SIZE: {
        KavCGuiPoint_t *p = kav_gui_event_get_self_size_info(e);
        if (p == nullptr) break;
        // Sums and products are taken in 64 bits before the cap: 1000 rows of 20 px give 20000,
        // reported as 8191. The larger of this and the size already in p wins, so the base class's
        // answer is never reduced.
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
        // The cursor is painted in the later pass so that it lies over what drawMain has drawn.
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

// The new buffer is created and listened to before the old one is let go, so a failure at either
// step leaves the view working on its old buffer. Passing the current buffer does nothing and
// keeps its ownership as it was; passing null replaces even an owned buffer with an empty one. A
// caller's buffer must outlive its use here, since the view still unregisters from it later.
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
    // Offsets into the old text mean nothing in the new one, so they are reset before layout and
    // scrolling use them.
    tv->cursor = tv->anchor = 0;
    tv->preferred_x = -1;
    layoutAll(tv);
    kav_obj_scroll_to(obj, 0, 0, false);
    sendCursor(tv);
}

bool kav_textview_set_text(KavCGuiObject_t *obj, const char *text, uint32_t len) {
    KavCGuiTextView_t *tv = view(obj);
    // The buffer's listener runs inside this call, so the rows already match the new text when the
    // cursor is reset below.
    if (tv == nullptr || !kav_textbuffer_set_text(tv->buffer, text, len)) return false;
    tv->cursor = tv->anchor = 0;
    tv->preferred_x = -1;
    kav_obj_scroll_to(obj, 0, 0, false);
    blinkStart(tv);
    // A handler may have deleted the view, so a result other than OK means tv is not used again.
    // The answer is still true because the text was replaced.
    if (kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr) != KAV_RES_OK) return true;
    sendCursor(tv);
    return true;
}

const char *kav_textview_get_text(const KavCGuiObject_t *obj) { return kav_textbuffer_get_text(kav_textview_get_buffer(obj)); }

uint32_t kav_textview_get_cursor(const KavCGuiObject_t *obj) {
    const KavCGuiTextView_t *tv = view(obj);
    return tv != nullptr ? tv->cursor : 0;
}

// Either output may be null. Without a view the queries run on a null buffer, which the buffer
// functions accept.
void kav_textview_get_cursor_line_col(const KavCGuiObject_t *obj, uint32_t *line, uint32_t *col) {
    const KavCGuiTextView_t *tv = view(obj);
    const uint32_t c = tv != nullptr ? tv->cursor : 0;
    const KavCGuiTextBuffer_t *b = tv != nullptr ? tv->buffer : nullptr;
    if (line != nullptr) *line = kav_textbuffer_get_line_of(b, c);
    if (col != nullptr) *col = kav_textbuffer_get_column(b, c);
}

// With nothing selected both outputs receive the cursor's offset and the result is false; without
// a view they are left unwritten. The ends come out in order even when the cursor lies before the
// anchor.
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
    // Lines count from zero, and a number past the end lands on the last line.
    line = std::min(line, kav_textbuffer_get_line_count(tv->buffer) - 1);
    moveCursor(tv, kav_textbuffer_get_line_start(tv->buffer, line), false, false);
    // Moving the cursor sends the cursor event, whose handlers may delete the view, so obj is
    // checked before tv is read again.
    if (!kav_gui_obj_is_valid(obj)) return;
    const Metrics m = metricsGet(tv);
    // Centres the row, not the line, since wrapping can put many rows before a line. Row 50 at 20
    // px in a 300 px high view gives 1000 - 150 = 850; row 3 gives -90, which is raised to 0.
    const int64_t y = static_cast<int64_t>(rowOf(tv, tv->cursor)) * m.row_height - kav_gui_obj_get_content_height(obj) / 2;
    kav_obj_scroll_to_y(obj, clampCoord(std::max<int64_t>(0, y)), false);
}

void kav_textview_set_wrap(KavCGuiObject_t *obj, bool on) {
    KavCGuiTextView_t *tv = view(obj);
    if (tv == nullptr || ((tv->flags & KAV_TEXTVIEW_F_WRAP) != 0) == on) return;
    tv->flags = static_cast<uint8_t>(on ? tv->flags | KAV_TEXTVIEW_F_WRAP : tv->flags & ~KAV_TEXTVIEW_F_WRAP);
    layoutAll(tv);
    // Wrapped rows fit the view's width, so a sideways offset left from unwrapped text would hide
    // their beginnings.
    if (on) kav_obj_scroll_to_x(obj, 0, false);
    // The new layout can move the cursor to a quite different row, so it is brought back into view
    // last.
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
    // The gutter takes width from the text, so wrapped rows may break elsewhere and the self size
    // changes.
    layoutAll(tv);
}

bool kav_textview_get_line_numbers(const KavCGuiObject_t *obj) {
    const KavCGuiTextView_t *tv = view(obj);
    return tv != nullptr && (tv->flags & KAV_TEXTVIEW_F_LINE_NUMBERS) != 0;
}

namespace {
// Changes the flag and nothing else: no layout, no redraw. A setter whose flag shows on screen has
// to invalidate the view itself, as the line highlight does.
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
    // Clamped before the comparison, so asking for 40 when the width is already 16 costs no
    // layout, and 0 becomes 1.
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
