// kavCGui/widget/textview/KavCGuiTextView.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/widget/textview/KavCGuiTextBuffer.h"

#include <cstdint>

// The multi-line text editor widget: a text buffer shown as rows of glyphs,
// optionally wrapped at the view's width, with a line-number gutter, a
// blinking cursor, a selection, an optional current-line highlight and the
// buffer's character styles. It edits only through its buffer, whose
// listener keeps rows, cursor and anchor in step; several views may share
// one buffer.
//
// The view's self size is capped at 8191 pixels a side: a document scrolls
// through its first 8191 px only. Edits, cursor moves, undo and find beyond
// that stay correct. GUI thread only.

#define KAV_TEXTVIEW_FIND_CASE KAV_TEXTBUFFER_FIND_CASE
#define KAV_TEXTVIEW_FIND_WORD KAV_TEXTBUFFER_FIND_WORD
#define KAV_TEXTVIEW_FIND_BACK KAV_TEXTBUFFER_FIND_BACK
#define KAV_TEXTVIEW_FIND_WRAP KAV_TEXTBUFFER_FIND_WRAP

typedef struct KavCGuiTextRow_t {
    uint32_t start;  // byte offset of the row's first letter
    int32_t width;   // pixels
} KavCGuiTextRow_t;

typedef struct KavCGuiTextView_t {
    KavCGuiObject_t obj;
    KavCGuiTextBuffer_t *buffer;
    KavCGuiTextRow_t *rows;
    uint32_t row_count;
    uint32_t row_cap;
    int32_t widest_row;
    int32_t wrap_width;
    const KavCGuiFont_t *layout_font;
    int32_t layout_letter_space;
    int32_t layout_tab_advance;
    int32_t gutter_width;
    uint32_t cursor;
    uint32_t anchor;
    int32_t preferred_x;
    uint32_t last_click_time;
    uint32_t last_click_pos;
    uint8_t click_count;
    uint8_t tab_width;
    uint8_t flags;       // KAV_TEXTVIEW_F_*
    uint8_t drag_flags;  // bit 0 dragging a selection, bit 1 scrollable before the drag, bit 2 rows cut short
} KavCGuiTextView_t;

enum : uint8_t {
    KAV_TEXTVIEW_F_OWNS_BUFFER = 0x01,
    KAV_TEXTVIEW_F_WRAP = 0x02,
    KAV_TEXTVIEW_F_LINE_NUMBERS = 0x04,
    KAV_TEXTVIEW_F_READ_ONLY = 0x08,
    KAV_TEXTVIEW_F_AUTO_INDENT = 0x10,
    KAV_TEXTVIEW_F_INSERT_SPACES = 0x20,
    KAV_TEXTVIEW_F_HIGHLIGHT = 0x40,
    KAV_TEXTVIEW_F_CURSOR_SHOWN = 0x80,
};

extern const KavCGuiObjClass_t kav_textview_class;

KavCGuiObject_t *kav_textview_create(KavCGuiObject_t *parent);  // null without memory
void kav_textview_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_textview_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_textview_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);
// The custom event sent after every change of cursor or selection.
KavCGuiEventCode_t kav_textview_event_cursor(void);

KavCGuiTextBuffer_t *kav_textview_get_buffer(const KavCGuiObject_t *obj);
// Null makes a fresh buffer of the view's own; a given buffer stays the caller's.
void kav_textview_set_buffer(KavCGuiObject_t *obj, KavCGuiTextBuffer_t *buffer);
bool kav_textview_set_text(KavCGuiObject_t *obj, const char *text, uint32_t len);
const char *kav_textview_get_text(const KavCGuiObject_t *obj);
uint32_t kav_textview_get_cursor(const KavCGuiObject_t *obj);
void kav_textview_get_cursor_line_col(const KavCGuiObject_t *obj, uint32_t *line, uint32_t *col);
bool kav_textview_get_selection(const KavCGuiObject_t *obj, uint32_t *start, uint32_t *end);
char *kav_textview_get_selected_text(const KavCGuiObject_t *obj);  // kav_mem_free; null when none
void kav_textview_scroll_to_cursor(KavCGuiObject_t *obj);
void kav_textview_goto_line(KavCGuiObject_t *obj, uint32_t line);
void kav_textview_set_wrap(KavCGuiObject_t *obj, bool on);
bool kav_textview_get_wrap(const KavCGuiObject_t *obj);
void kav_textview_set_line_numbers(KavCGuiObject_t *obj, bool on);
bool kav_textview_get_line_numbers(const KavCGuiObject_t *obj);
void kav_textview_set_read_only(KavCGuiObject_t *obj, bool on);
bool kav_textview_get_read_only(const KavCGuiObject_t *obj);
void kav_textview_set_auto_indent(KavCGuiObject_t *obj, bool on);
void kav_textview_set_tab_width(KavCGuiObject_t *obj, uint8_t width);  // 1..16
void kav_textview_set_insert_spaces(KavCGuiObject_t *obj, bool on);
void kav_textview_set_highlight_line(KavCGuiObject_t *obj, bool on);
uint32_t kav_textview_get_row_count(const KavCGuiObject_t *obj);
int32_t kav_textview_get_row_height(KavCGuiObject_t *obj);
// The offset under an absolute point, and the pixel column of an offset in
// its row (both as hit testing and drawing measure them).
uint32_t kav_textview_pos_at_point(KavCGuiObject_t *obj, const KavCGuiPoint_t *point);
int32_t kav_textview_x_of(KavCGuiObject_t *obj, uint32_t pos);

// Cursor, selection and editing.
void kav_textview_set_cursor(KavCGuiObject_t *obj, uint32_t pos, bool extend);
void kav_textview_set_selection(KavCGuiObject_t *obj, uint32_t start, uint32_t end);
void kav_textview_clear_selection(KavCGuiObject_t *obj);
void kav_textview_select_all(KavCGuiObject_t *obj);
void kav_textview_insert_text(KavCGuiObject_t *obj, const char *text);
void kav_textview_delete_selection(KavCGuiObject_t *obj);
bool kav_textview_undo(KavCGuiObject_t *obj);
bool kav_textview_redo(KavCGuiObject_t *obj);
void kav_textview_copy(KavCGuiObject_t *obj);
void kav_textview_cut(KavCGuiObject_t *obj);
void kav_textview_paste(KavCGuiObject_t *obj);
bool kav_textview_find(KavCGuiObject_t *obj, const char *needle, uint32_t flags);
bool kav_textview_replace(KavCGuiObject_t *obj, const char *needle, const char *text, uint32_t flags);
uint32_t kav_textview_replace_all(KavCGuiObject_t *obj, const char *needle, const char *text, uint32_t flags);
