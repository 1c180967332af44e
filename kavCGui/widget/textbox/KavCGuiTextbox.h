// kavCGui/widget/textbox/KavCGuiTextbox.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/font/KavCGuiTxt.h"

#include <cstdint>

// The text box: an editable text field built on one inner label, with a
// blinking cursor, an optional placeholder, selection with the pointer or
// the keypad, the clipboard, a list of accepted letters, a maximum length,
// a one-line mode and a password mode that shows bullets. It edits through
// KAV_EVENT_KEY codes; every change is announced by KAV_EVENT_INSERT before
// and KAV_EVENT_VALUE_CHANGED after.
//
// Password mode keeps the real text apart from the label's bullets; every
// buffer that held readable password letters is wiped before it is freed
// or replaced. Only well-formed UTF-8 letters go in, never control codes
// other than tab and line breaks, and no line break in one-line mode. GUI
// thread only.

#define KAV_TEXTBOX_CURSOR_LAST 0x7FFF
#define KAV_TEXTBOX_SEL_NONE 0xFFFFu

typedef struct KavCGuiTextbox_t {
    KavCGuiObject_t obj;
    KavCGuiObject_t *label;
    char *placeholder_text;
    char *password_text;  // the real text in password mode, else null
    char *password_bullet;
    const char *accepted_chars;  // the caller's
    uint32_t max_length;
    uint16_t password_show_time;
    KavCGuiCoord_t cursor_column_x;
    uint32_t cursor_pos;
    KavCGuiArea_t cursor_area;  // relative to the label
    uint32_t cursor_byte_pos;
    uint8_t cursor_show : 1;
    uint8_t cursor_click_pos : 1;
    uint32_t sel_drag_start;
    uint32_t sel_drag_end;
    uint32_t sel_anchor;
    uint8_t selecting : 1;
    uint8_t text_selection : 1;
    uint8_t password_mode : 1;
    uint8_t one_line : 1;
} KavCGuiTextbox_t;

extern const KavCGuiObjClass_t kav_textbox_class;

KavCGuiObject_t *kav_textbox_create(KavCGuiObject_t *parent);  // null without memory
void kav_textbox_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_textbox_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_textbox_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

// The real text in password mode, else the label's text; not a copy.
const char *kav_textbox_get_text(const KavCGuiObject_t *obj);
void kav_textbox_set_text(KavCGuiObject_t *obj, const char *txt);
// One UTF-8 letter, its first byte in the lowest 8 bits.
void kav_textbox_add_char(KavCGuiObject_t *obj, uint32_t c);
void kav_textbox_add_text(KavCGuiObject_t *obj, const char *txt);
void kav_textbox_del_char(KavCGuiObject_t *obj);
void kav_textbox_del_char_forward(KavCGuiObject_t *obj);

// Negative positions count from the end; KAV_TEXTBOX_CURSOR_LAST is the end.
void kav_textbox_set_cursor_pos(KavCGuiObject_t *obj, int32_t pos);
void kav_textbox_cursor_right(KavCGuiObject_t *obj);
void kav_textbox_cursor_left(KavCGuiObject_t *obj);
void kav_textbox_cursor_up(KavCGuiObject_t *obj);
void kav_textbox_cursor_down(KavCGuiObject_t *obj);
uint32_t kav_textbox_get_cursor_pos(const KavCGuiObject_t *obj);
void kav_textbox_set_cursor_click_pos(KavCGuiObject_t *obj, bool en);
bool kav_textbox_get_cursor_click_pos(const KavCGuiObject_t *obj);

void kav_textbox_set_placeholder_text(KavCGuiObject_t *obj, const char *txt);  // "" removes it
const char *kav_textbox_get_placeholder_text(const KavCGuiObject_t *obj);       // "" without one

void kav_textbox_set_password_mode(KavCGuiObject_t *obj, bool en);
bool kav_textbox_get_password_mode(const KavCGuiObject_t *obj);
// Null removes a set bullet. Each hidden letter shows the first letter of
// the bullet text.
void kav_textbox_set_password_bullet(KavCGuiObject_t *obj, const char *bullet);
// The set bullet, else "•" when the font has it, else "*".
const char *kav_textbox_get_password_bullet(const KavCGuiObject_t *obj);
void kav_textbox_set_password_show_time(KavCGuiObject_t *obj, uint16_t time);
uint16_t kav_textbox_get_password_show_time(const KavCGuiObject_t *obj);

void kav_textbox_set_one_line(KavCGuiObject_t *obj, bool en);
bool kav_textbox_get_one_line(const KavCGuiObject_t *obj);
// The list stays the caller's; null or "" accepts every letter.
void kav_textbox_set_accepted_chars(KavCGuiObject_t *obj, const char *list);
const char *kav_textbox_get_accepted_chars(const KavCGuiObject_t *obj);
void kav_textbox_set_max_length(KavCGuiObject_t *obj, uint32_t num);  // 0: no limit
uint32_t kav_textbox_get_max_length(const KavCGuiObject_t *obj);
// From a KAV_EVENT_INSERT handler: "" refuses the change, another text
// goes in instead of it.
void kav_textbox_set_insert_replace(KavCGuiObject_t *obj, const char *txt);

void kav_textbox_set_text_selection(KavCGuiObject_t *obj, bool en);
bool kav_textbox_get_text_selection(const KavCGuiObject_t *obj);
bool kav_textbox_text_is_selected(const KavCGuiObject_t *obj);
void kav_textbox_clear_selection(KavCGuiObject_t *obj);
void kav_textbox_select_all(KavCGuiObject_t *obj);
// A new string (kav_mem_free) or null when nothing is selected.
char *kav_textbox_get_selected_text(const KavCGuiObject_t *obj);
void kav_textbox_del_selection(KavCGuiObject_t *obj);

void kav_textbox_set_align(KavCGuiObject_t *obj, KavCGuiTextAlign_t align);
KavCGuiObject_t *kav_textbox_get_label(const KavCGuiObject_t *obj);
// The letter before the cursor, 0 at the start or beyond the text.
uint32_t kav_textbox_get_current_char(const KavCGuiObject_t *obj);
