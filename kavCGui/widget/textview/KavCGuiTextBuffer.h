// kavCGui/widget/textview/KavCGuiTextBuffer.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/font/KavCFont.h"

#include <cstdint>

// The document model under the text view: UTF-8 text with LF line ends
// only, an index of line starts, an undo and redo history (groups, merged
// single-letter edits, a byte budget), character styles with style ranges,
// search and change listeners. Positions are byte offsets; a null buffer
// is accepted everywhere and changes nothing.
//
// Every text that enters is folded to LF (CR LF and lone CR); the bytes are
// kept as given otherwise, and the letter queries decode malformed bytes
// one at a time as U+FFFD. Listeners run inside the editing call once text,
// line index and ranges agree; a listener that tries to edit the buffer
// from its callback is refused (the edit fails and nothing changes). A
// failed edit changes nothing; a failed allocation of undo data after an
// edit clears the history and the edit stands. GUI thread only.

#define KAV_TEXTBUFFER_NONE 0xFFFFFFFFu
#define KAV_TEXTBUFFER_MAX_STYLES 65534u

// kav_textbuffer_find flags
#define KAV_TEXTBUFFER_FIND_CASE 1u
#define KAV_TEXTBUFFER_FIND_WORD 2u
#define KAV_TEXTBUFFER_FIND_BACK 4u
#define KAV_TEXTBUFFER_FIND_WRAP 8u

typedef struct KavCGuiTextStyle_t {
    KavCGuiColor_t color;
    KavCGuiColor_t bg_color;
    uint8_t use_color;
    uint8_t use_bg;
    uint8_t decor;  // bit 0 underline, bit 1 strike-through
    const KavCGuiFont_t *font;  // null: the view's own font
} KavCGuiTextStyle_t;

typedef struct KavCGuiTextStyleRange_t {
    uint32_t start;
    uint32_t end;  // exclusive
    uint16_t id;
} KavCGuiTextStyleRange_t;

typedef struct KavCGuiTextUndo_t {
    uint32_t pos;
    char *del_text;
    uint32_t del_len;
    char *ins_text;
    uint32_t ins_len;
    uint32_t group;
    uint8_t sealed;
} KavCGuiTextUndo_t;

typedef struct KavCGuiTextChange_t {
    uint32_t pos;
    uint32_t removed;
    uint32_t added;
    uint32_t first_line;
    uint32_t lines_removed;
    uint32_t lines_added;
    uint8_t styles_only;
} KavCGuiTextChange_t;

struct KavCGuiTextBuffer_t;
typedef void (*KavCGuiTextListener_t)(void *user, KavCGuiTextBuffer_t *buf, const KavCGuiTextChange_t *change);

typedef struct KavCGuiTextListenerEntry_t {
    KavCGuiTextListener_t cb;
    void *user;
} KavCGuiTextListenerEntry_t;

typedef struct KavCGuiTextBuffer_t {
    char *text;
    uint32_t length;
    uint32_t text_cap;
    uint32_t *line_starts;
    uint32_t line_count;
    uint32_t line_cap;
    uint32_t eol_mode;  // 0 LF, 1 CRLF, 2 CR
    uint8_t mixed_eol;
    KavCGuiTextStyle_t *styles;
    uint16_t style_count;
    KavCGuiTextStyleRange_t *ranges;
    uint32_t range_count;
    uint32_t range_cap;
    uint32_t longest_range;
    KavCGuiTextUndo_t *undo;
    uint32_t undo_count;
    uint32_t undo_cap;
    uint32_t undo_pos;
    uint64_t undo_bytes;  // 64 bits: one record may pass 4 GiB in deleted plus inserted bytes
    uint32_t undo_limit;
    int64_t saved_pos;
    uint32_t group_depth;
    uint32_t cur_group;
    uint32_t group_counter;
    uint8_t applying;
    KavCGuiTextListenerEntry_t *listeners;
    uint32_t listener_count;
    uint8_t notifying;  // listeners are running: edits are refused
} KavCGuiTextBuffer_t;

KavCGuiTextBuffer_t *kav_textbuffer_create(void);  // null without memory
void kav_textbuffer_destroy(KavCGuiTextBuffer_t *buf);
bool kav_textbuffer_set_text(KavCGuiTextBuffer_t *buf, const char *text, uint32_t len);
const char *kav_textbuffer_get_text(const KavCGuiTextBuffer_t *buf);
uint32_t kav_textbuffer_get_length(const KavCGuiTextBuffer_t *buf);
// New strings (kav_mem_free), null on failure.
char *kav_textbuffer_copy_text_eol(const KavCGuiTextBuffer_t *buf, uint32_t *out_len);
char *kav_textbuffer_copy_range(const KavCGuiTextBuffer_t *buf, uint32_t start, uint32_t end);
uint32_t kav_textbuffer_get_eol(const KavCGuiTextBuffer_t *buf);
void kav_textbuffer_set_eol(KavCGuiTextBuffer_t *buf, uint32_t mode);
bool kav_textbuffer_had_mixed_eol(const KavCGuiTextBuffer_t *buf);

uint32_t kav_textbuffer_get_line_count(const KavCGuiTextBuffer_t *buf);
uint32_t kav_textbuffer_get_line_start(const KavCGuiTextBuffer_t *buf, uint32_t line);
uint32_t kav_textbuffer_get_line_end(const KavCGuiTextBuffer_t *buf, uint32_t line);
uint32_t kav_textbuffer_get_line_of(const KavCGuiTextBuffer_t *buf, uint32_t pos);
uint32_t kav_textbuffer_get_char(const KavCGuiTextBuffer_t *buf, uint32_t pos);
uint32_t kav_textbuffer_next_char(const KavCGuiTextBuffer_t *buf, uint32_t pos);
uint32_t kav_textbuffer_prev_char(const KavCGuiTextBuffer_t *buf, uint32_t pos);
uint32_t kav_textbuffer_get_column(const KavCGuiTextBuffer_t *buf, uint32_t pos);
bool kav_textbuffer_is_word_char(uint32_t cp);
uint32_t kav_textbuffer_word_start(const KavCGuiTextBuffer_t *buf, uint32_t pos);
uint32_t kav_textbuffer_word_end(const KavCGuiTextBuffer_t *buf, uint32_t pos);
// Decodes one letter of p[0..avail): U+FFFD with length 1 for anything
// malformed, overlong, a surrogate or above U+10FFFF.
uint32_t kav_textbuffer_utf8_decode(const uint8_t *p, uint32_t avail, uint32_t *out_len);

// The offset after the inserted text, or KAV_TEXTBUFFER_NONE.
uint32_t kav_textbuffer_replace(KavCGuiTextBuffer_t *buf, uint32_t start, uint32_t end, const char *text, uint32_t len);
uint32_t kav_textbuffer_insert(KavCGuiTextBuffer_t *buf, uint32_t pos, const char *text, uint32_t len);
bool kav_textbuffer_delete(KavCGuiTextBuffer_t *buf, uint32_t start, uint32_t end);

bool kav_textbuffer_can_undo(const KavCGuiTextBuffer_t *buf);
bool kav_textbuffer_can_redo(const KavCGuiTextBuffer_t *buf);
bool kav_textbuffer_undo(KavCGuiTextBuffer_t *buf, uint32_t *out_pos);
bool kav_textbuffer_redo(KavCGuiTextBuffer_t *buf, uint32_t *out_pos);
void kav_textbuffer_seal_undo(KavCGuiTextBuffer_t *buf);
void kav_textbuffer_begin_action(KavCGuiTextBuffer_t *buf);
void kav_textbuffer_end_action(KavCGuiTextBuffer_t *buf);
void kav_textbuffer_clear_undo(KavCGuiTextBuffer_t *buf);
// A non-zero budget evicts records until it holds: redo records first
// (newest first, so what remains redoes onto the text it was made on),
// then the oldest applied ones; 0 clears the history and stops recording.
void kav_textbuffer_set_undo_limit(KavCGuiTextBuffer_t *buf, uint32_t bytes);
bool kav_textbuffer_get_modified(const KavCGuiTextBuffer_t *buf);
void kav_textbuffer_set_modified(KavCGuiTextBuffer_t *buf, bool modified);

uint16_t kav_textbuffer_add_style(KavCGuiTextBuffer_t *buf, const KavCGuiTextStyle_t *style);
bool kav_textbuffer_set_style(KavCGuiTextBuffer_t *buf, uint16_t id, const KavCGuiTextStyle_t *style);
const KavCGuiTextStyle_t *kav_textbuffer_get_style(const KavCGuiTextBuffer_t *buf, uint16_t id);
bool kav_textbuffer_apply_style(KavCGuiTextBuffer_t *buf, uint16_t id, uint32_t start, uint32_t end);
void kav_textbuffer_remove_style(KavCGuiTextBuffer_t *buf, uint16_t id, uint32_t start, uint32_t end);
uint32_t kav_textbuffer_get_style_ranges(const KavCGuiTextBuffer_t *buf, uint32_t start, uint32_t end,
                                         KavCGuiTextStyleRange_t *out, uint32_t max);

// The match's start (out_pos: its end) or KAV_TEXTBUFFER_NONE.
uint32_t kav_textbuffer_find(const KavCGuiTextBuffer_t *buf, const char *needle, uint32_t from, uint32_t flags,
                             uint32_t *out_pos);
bool kav_textbuffer_add_listener(KavCGuiTextBuffer_t *buf, KavCGuiTextListener_t cb, void *user);
void kav_textbuffer_remove_listener(KavCGuiTextBuffer_t *buf, KavCGuiTextListener_t cb, void *user);
