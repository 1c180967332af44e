// kavCGui/font/KavCGuiTxt.h
#pragma once
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdarg>
#include <cstdint>

// Text utilities: UTF-8 letters through replaceable encoding operations,
// letter and byte positions, line breaking and measuring for a font and a
// width, the in-text recolour command, inserting and cutting letters.
// Text is NUL-terminated UTF-8; no walk ever steps past the NUL.

typedef uint8_t KavCGuiTextFlag_t;
enum : uint8_t {
    KAV_TEXT_FLAG_NONE = 0,
    KAV_TEXT_FLAG_RECOLOR = 1,
    KAV_TEXT_FLAG_UNLIMITED = 2,
    KAV_TEXT_FLAG_NO_WRAP = 4,
};

typedef uint8_t KavCGuiTextAlign_t;
enum : uint8_t {
    KAV_TEXT_ALIGN_AUTO = 0,
    KAV_TEXT_ALIGN_LEFT = 1,
    KAV_TEXT_ALIGN_CENTER = 2,
    KAV_TEXT_ALIGN_RIGHT = 3,
};

typedef uint8_t KavCGuiTextDecor_t;
enum : uint8_t {
    KAV_TEXT_DECOR_NONE = 0,
    KAV_TEXT_DECOR_UNDERLINE = 1,
    KAV_TEXT_DECOR_STRIKETHROUGH = 2,
};

typedef uint8_t KavCGuiTxtCmdState_t;
enum : uint8_t {
    KAV_TXT_CMD_NONE = 0,
    KAV_TXT_CMD_PARAM = 1,
    KAV_TXT_CMD_TEXT = 2,
};

#define KAV_TXT_ENC_UTF8 1
#define KAV_TXT_COLOR_CMD "#"
#define KAV_TXT_BREAK_CHARS " ,.;:-_"

uint8_t kav_txt_utf8_size(const char *str);
uint32_t kav_txt_utf8_next(const char *txt, uint32_t *i);
uint32_t kav_txt_utf8_prev(const char *txt, uint32_t *i);
uint32_t kav_txt_utf8_get_byte_id(const char *txt, uint32_t utf8_id);
uint32_t kav_txt_utf8_get_char_id(const char *txt, uint32_t byte_id);
uint32_t kav_txt_utf8_get_length(const char *txt);
// Letters in the first `len` bytes of `txt`, ending early at a NUL; a byte
// that starts no letter counts as one, so the count never stalls.
uint32_t _kav_txt_utf8_count(const char *txt, uint32_t len);
uint32_t kav_txt_unicode_to_utf8(uint32_t letter_uni);
uint32_t kav_txt_utf8_conv_wc(uint32_t c);

extern uint8_t (*const _kav_txt_encoded_size)(const char *);
extern uint32_t (*const _kav_txt_encoded_next)(const char *, uint32_t *);
extern uint32_t (*const _kav_txt_encoded_prev)(const char *, uint32_t *);
extern uint32_t (*const _kav_txt_encoded_get_byte_id)(const char *, uint32_t);
extern uint32_t (*const _kav_txt_encoded_get_char_id)(const char *, uint32_t);
extern uint32_t (*const _kav_txt_get_encoded_length)(const char *);
extern uint32_t (*const _kav_txt_unicode_to_encoded)(uint32_t);
extern uint32_t (*const _kav_txt_encoded_conv_wc)(uint32_t);

// Byte length of the next line for `max_width`; `used_width` (may be null)
// gets its width, -1 when lines are not wrapped.
uint32_t _kav_txt_get_next_line(const char *txt, const KavCGuiFont_t *font, KavCGuiCoord_t letter_space,
                                KavCGuiCoord_t max_width, KavCGuiCoord_t *used_width, KavCGuiTextFlag_t flag);
KavCGuiCoord_t kav_txt_get_width(const char *txt, uint32_t length, const KavCGuiFont_t *font,
                                 KavCGuiCoord_t letter_space, KavCGuiTextFlag_t flag);
void kav_txt_get_size(KavCGuiPoint_t *size_res, const char *text, const KavCGuiFont_t *font,
                      KavCGuiCoord_t letter_space, KavCGuiCoord_t line_space, KavCGuiCoord_t max_width,
                      KavCGuiTextFlag_t flag);
// kav_txt_get_size that also gives the byte where line `want_line` (0 the first)
// starts, or UINT32_MAX when the measuring did not reach that line: a caller
// about to look for a line of the same layout starts there.
void _kav_txt_get_size_line_start(KavCGuiPoint_t *size_res, const char *text, const KavCGuiFont_t *font,
                                  KavCGuiCoord_t letter_space, KavCGuiCoord_t line_space, KavCGuiCoord_t max_width,
                                  KavCGuiTextFlag_t flag, uint32_t want_line, uint32_t *line_start);
bool _kav_txt_is_cmd(KavCGuiTxtCmdState_t *state, uint32_t c);
bool _kav_txt_is_break_char(uint32_t letter);
// The caller has made room for the insert behind the NUL.
void _kav_txt_ins(char *txt_buf, uint32_t pos, const char *ins_txt);
void _kav_txt_cut(char *txt, uint32_t pos, uint32_t len);
char *_kav_txt_set_text_vfmt(const char *fmt, va_list ap);  // kav_mem_alloc'd, null on failure
void _kav_txt_encoded_letter_next_2(const char *txt, uint32_t *letter, uint32_t *letter_next, uint32_t *ofs);
