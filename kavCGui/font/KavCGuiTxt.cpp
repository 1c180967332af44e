// kavCGui/font/KavCGuiTxt.cpp
#include "kavCGui/font/KavCGuiTxt.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

#include <cstring>

uint8_t (*const _kav_txt_encoded_size)(const char *) = kav_txt_utf8_size;
uint32_t (*const _kav_txt_encoded_next)(const char *, uint32_t *) = kav_txt_utf8_next;
uint32_t (*const _kav_txt_encoded_prev)(const char *, uint32_t *) = kav_txt_utf8_prev;
uint32_t (*const _kav_txt_encoded_get_byte_id)(const char *, uint32_t) = kav_txt_utf8_get_byte_id;
uint32_t (*const _kav_txt_encoded_get_char_id)(const char *, uint32_t) = kav_txt_utf8_get_char_id;
uint32_t (*const _kav_txt_get_encoded_length)(const char *) = kav_txt_utf8_get_length;
uint32_t (*const _kav_txt_unicode_to_encoded)(uint32_t) = kav_txt_unicode_to_utf8;
uint32_t (*const _kav_txt_encoded_conv_wc)(uint32_t) = kav_txt_utf8_conv_wc;

namespace {
uint8_t byteAt(const char *t, uint32_t i) { return static_cast<uint8_t>(t[i]); }
bool isCont(uint8_t b) { return (b & 0xC0u) == 0x80u; }
}  // namespace

uint8_t kav_txt_utf8_size(const char *str) {
    const uint8_t b = static_cast<uint8_t>(str[0]);
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

uint32_t kav_txt_utf8_next(const char *txt, uint32_t *i) {
    uint32_t local = 0;
    uint32_t &at = i != nullptr ? *i : local;
    const uint8_t b0 = byteAt(txt, at);
    at++;
    if (b0 < 0x80) return b0;
    const uint32_t size = kav_txt_utf8_size(reinterpret_cast<const char *>(&b0));
    if (size < 2) return 0;
    uint32_t letter = b0 & (size == 2 ? 0x1Fu : size == 3 ? 0x0Fu : 0x07u);
    for (uint32_t k = 1; k < size; k++) {
        // A missing continuation (the NUL included) ends the letter as 0 with
        // the index just after the last byte looked at: never past the NUL.
        const uint8_t b = byteAt(txt, at);
        if (!isCont(b)) return 0;
        at++;
        letter = (letter << 6) | (b & 0x3Fu);
    }
    return letter;
}

uint32_t kav_txt_utf8_prev(const char *txt, uint32_t *i) {
    if (txt == nullptr || i == nullptr) return 0;
    for (int tries = 0; tries < 4; tries++) {
        if (*i == 0) return 0;
        (*i)--;
        if (kav_txt_utf8_size(txt + *i) != 0) {
            uint32_t at = *i;
            return kav_txt_utf8_next(txt, &at);
        }
    }
    return 0;
}

uint32_t kav_txt_utf8_get_byte_id(const char *txt, uint32_t utf8_id) {
    if (txt == nullptr) return 0;
    uint32_t i = 0;
    // Each letter is stepped over as decoding does: a lead byte whose
    // continuation bytes are missing moves only past what is there.
    for (uint32_t n = 0; n < utf8_id && txt[i] != '\0'; n++) kav_txt_utf8_next(txt, &i);
    return i;
}

uint32_t kav_txt_utf8_get_char_id(const char *txt, uint32_t byte_id) {
    if (txt == nullptr) return 0;
    uint32_t i = 0, n = 0;
    while (i < byte_id && txt[i] != '\0') {
        kav_txt_utf8_next(txt, &i);
        n++;
    }
    return n;
}

uint32_t kav_txt_utf8_get_length(const char *txt) {
    if (txt == nullptr) return 0;
    uint32_t i = 0, n = 0;
    while (txt[i] != '\0') {
        kav_txt_utf8_next(txt, &i);
        n++;
    }
    return n;
}

uint32_t _kav_txt_utf8_count(const char *txt, uint32_t len) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < len && txt[i] != '\0'; n++) {
        const uint32_t before = i;
        kav_txt_utf8_next(txt, &i);
        if (i == before) i++;
    }
    return n;
}

uint32_t kav_txt_unicode_to_utf8(uint32_t u) {
    if (u < 0x80) return u;
    // The bytes in order from the lowest, the unused ones zero.
    uint8_t b[4] = {0, 0, 0, 0};
    if (u < 0x800) {
        b[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
        b[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        return kav_load_le32(b);
    }
    if (u < 0x10000) {
        b[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
        b[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
        b[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        return kav_load_le32(b);
    }
    if (u <= 0x10FFFF) {
        b[0] = static_cast<uint8_t>(0xF0 | (u >> 18));
        b[1] = static_cast<uint8_t>(0x80 | ((u >> 12) & 0x3F));
        b[2] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
        b[3] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        return kav_load_le32(b);
    }
    return 0;
}

uint32_t kav_txt_utf8_conv_wc(uint32_t c) {
    if ((c & 0x80u) == 0) return c;
    // The bytes of c from the lowest, read with the lowest as the most significant.
    uint8_t bytes[4];
    kav_store_le32(bytes, c);
    uint32_t r = kav_load_be32(bytes);
    for (int k = 0; k < 4 && r != 0 && (r & 0xFFu) == 0; k++) r >>= 8;
    return r;
}

bool _kav_txt_is_break_char(uint32_t letter) {
    if (letter >= 0x4E00 && letter <= 0x9FA5) return true;
    if (letter == '\n' || letter == '\r') return true;
    for (const char *b = KAV_TXT_BREAK_CHARS; *b != '\0'; b++)
        if (letter == static_cast<uint32_t>(*b)) return true;
    return false;
}

bool _kav_txt_is_cmd(KavCGuiTxtCmdState_t *state, uint32_t c) {
    if (state == nullptr) return false;
    if (c == '#') {
        switch (*state) {
        case KAV_TXT_CMD_NONE: *state = KAV_TXT_CMD_PARAM; return true;
        case KAV_TXT_CMD_PARAM: *state = KAV_TXT_CMD_NONE; return false;
        default: *state = KAV_TXT_CMD_NONE; return true;
        }
    }
    if (*state == KAV_TXT_CMD_PARAM) {
        if (c == ' ') *state = KAV_TXT_CMD_TEXT;
        return true;
    }
    return false;
}

void _kav_txt_encoded_letter_next_2(const char *txt, uint32_t *letter, uint32_t *letter_next, uint32_t *ofs) {
    *letter = kav_txt_utf8_next(txt, ofs);
    if (*letter == 0) {
        *letter_next = 0;
        return;
    }
    uint32_t peek = *ofs;
    *letter_next = txt[peek] == '\0' ? 0 : kav_txt_utf8_next(txt, &peek);
}

namespace {

int32_t letterWidth(const KavCGuiFont_t *font, uint32_t letter, uint32_t next, int32_t letterSpace) {
    const int32_t w = kav_font_get_glyph_width(font, letter, next);
    return w > 0 ? w + letterSpace : 0;
}

// One word from `start`: its bytes, the width of what fits, and the offset
// (from start) of the first letter that overflows `maxWidth`, -1 if none.
uint32_t readWord(const char *txt, uint32_t start, const KavCGuiFont_t *font, int32_t letterSpace, int32_t maxWidth,
                  KavCGuiTextFlag_t flag, KavCGuiTxtCmdState_t *cmd, int32_t *wordW, int32_t *breakAt) {
    uint32_t i = start;
    int32_t cur = 0;
    *wordW = 0;
    *breakAt = -1;
    for (;;) {
        if (txt[i] == '\0') return i - start;
        const uint32_t letterStart = i;
        const KavCGuiTxtCmdState_t before = *cmd;
        uint32_t letter, next;
        _kav_txt_encoded_letter_next_2(txt, &letter, &next, &i);
        if ((flag & KAV_TEXT_FLAG_RECOLOR) != 0 && _kav_txt_is_cmd(cmd, letter)) continue;
        cur += letterWidth(font, letter, next, letterSpace);
        if (*breakAt < 0 && cur - letterSpace > maxWidth) *breakAt = static_cast<int32_t>(letterStart - start);
        if (_kav_txt_is_break_char(letter)) {
            if (letterStart != start) {
                // The break letter opens the next word: it was measured (and
                // took part in the overflow test) but is not this word's.
                *cmd = before;
                return letterStart - start;
            }
            if (*breakAt < 0) *wordW = cur;
            if (letter == '\r' && txt[i] == '\n') i++;  // CR LF is one break
            return i - start;
        }
        if (*breakAt < 0) *wordW = cur;
    }
}

}  // namespace

namespace {

// The next line of a text to wrap: its bytes; the width of its words (the
// last letter's letter space included); the bytes at its start whose
// letters were measured in order, the rest being the line breaks it ends
// with; the recolour state after them; and whether the line is the first
// letter alone (for a line narrower than one letter).
struct Line {
    uint32_t bytes = 0;
    int32_t width = 0;
    uint32_t measured = 0;
    KavCGuiTxtCmdState_t cmd = KAV_TXT_CMD_NONE;
    bool firstAlone = false;
};

Line wrapLine(const char *txt, const KavCGuiFont_t *font, KavCGuiCoord_t letter_space, KavCGuiCoord_t max_width,
              KavCGuiTextFlag_t flag) {
    Line line;
    auto firstLetterAlone = [&]() {
        uint32_t i = 0, letter, next;
        _kav_txt_encoded_letter_next_2(txt, &letter, &next, &i);
        line.bytes = line.measured = i;
        line.width = kav_font_get_glyph_width(font, letter, next);
        line.firstAlone = true;
        return line;
    };
    if (max_width <= 0) return firstLetterAlone();

    KavCGuiTxtCmdState_t cmd = KAV_TXT_CMD_NONE;
    int32_t remaining = max_width, lineW = 0;
    uint32_t i = 0, measured = 0;
    for (;;) {
        int32_t wordW = 0, breakAt = -1;
        const KavCGuiTxtCmdState_t cmdBefore = cmd;
        const uint32_t bytes = readWord(txt, i, font, letter_space, remaining, flag, &cmd, &wordW, &breakAt);
        if (breakAt >= 0) {
            if (i > 0) {
                cmd = cmdBefore;
                break;
            }
            // A word longer than the whole line is cut at the last letter that fits.
            if (breakAt == 0) return firstLetterAlone();
            i = measured = static_cast<uint32_t>(breakAt);
            lineW += wordW;
            break;
        }
        const bool firstIsBreak = i == 0 && (txt[0] == '\n' || txt[0] == '\r');
        lineW += wordW;
        remaining -= wordW;
        i += bytes;
        // A CR LF read as one break letter measured only the CR.
        measured = firstIsBreak && bytes == 2 ? 1 : i;
        if (bytes == 0 || firstIsBreak || txt[i] == '\0') break;
        if (txt[i] == '\n' || txt[i] == '\r') {
            const bool cr = txt[i] == '\r';
            i++;
            if (cr && txt[i] == '\n') i++;
            break;
        }
        if (remaining <= 0) break;
    }
    line.bytes = i;
    line.width = lineW;
    line.measured = measured;
    line.cmd = cmd;
    return line;
}

}  // namespace

uint32_t _kav_txt_get_next_line(const char *txt, const KavCGuiFont_t *font, KavCGuiCoord_t letter_space,
                                KavCGuiCoord_t max_width, KavCGuiCoord_t *used_width, KavCGuiTextFlag_t flag) {
    if (used_width != nullptr) *used_width = 0;
    if (txt == nullptr || txt[0] == '\0' || font == nullptr) return 0;
    if ((flag & (KAV_TEXT_FLAG_UNLIMITED | KAV_TEXT_FLAG_NO_WRAP)) != 0) {
        uint32_t i = 0;
        while (txt[i] != '\0' && txt[i] != '\n' && txt[i] != '\r') i++;
        if (txt[i] != '\0') i++;
        if (used_width != nullptr) *used_width = -1;
        return i;
    }
    const Line line = wrapLine(txt, font, letter_space, max_width, flag);
    if (used_width != nullptr) *used_width = static_cast<KavCGuiCoord_t>(line.width);
    return line.bytes;
}

namespace {

// The width of bytes `from` .. `length` of a line whose letters before
// `from` measured `width` and left the recolour state `cmd`, as
// kav_txt_get_width measures a line: without the last letter space.
KavCGuiCoord_t lineWidthFrom(const char *txt, uint32_t from, uint32_t length, int32_t width, KavCGuiTxtCmdState_t cmd,
                             const KavCGuiFont_t *font, KavCGuiCoord_t letter_space, KavCGuiTextFlag_t flag) {
    uint32_t i = from;
    while (i < length && txt[i] != '\0') {
        uint32_t letter, next;
        _kav_txt_encoded_letter_next_2(txt, &letter, &next, &i);
        if ((flag & KAV_TEXT_FLAG_RECOLOR) != 0 && _kav_txt_is_cmd(&cmd, letter)) continue;
        width += letterWidth(font, letter, next, letter_space);
    }
    if (width > 0) width -= letter_space;
    return static_cast<KavCGuiCoord_t>(width);
}

}  // namespace

KavCGuiCoord_t kav_txt_get_width(const char *txt, uint32_t length, const KavCGuiFont_t *font,
                                 KavCGuiCoord_t letter_space, KavCGuiTextFlag_t flag) {
    if (txt == nullptr || font == nullptr || txt[0] == '\0' || length == 0) return 0;
    return lineWidthFrom(txt, 0, length, 0, KAV_TXT_CMD_NONE, font, letter_space, flag);
}

void kav_txt_get_size(KavCGuiPoint_t *size_res, const char *text, const KavCGuiFont_t *font,
                      KavCGuiCoord_t letter_space, KavCGuiCoord_t line_space, KavCGuiCoord_t max_width,
                      KavCGuiTextFlag_t flag) {
    _kav_txt_get_size_line_start(size_res, text, font, letter_space, line_space, max_width, flag, UINT32_MAX, nullptr);
}

void _kav_txt_get_size_line_start(KavCGuiPoint_t *size_res, const char *text, const KavCGuiFont_t *font,
                                  KavCGuiCoord_t letter_space, KavCGuiCoord_t line_space, KavCGuiCoord_t max_width,
                                  KavCGuiTextFlag_t flag, uint32_t want_line, uint32_t *line_start) {
    if (line_start != nullptr) *line_start = UINT32_MAX;
    if (size_res == nullptr) return;
    size_res->x = 0;
    size_res->y = 0;
    if (text == nullptr || font == nullptr) return;
    if ((flag & KAV_TEXT_FLAG_UNLIMITED) != 0) max_width = KAV_COORD_MAX;
    const int32_t lineH = font->line_height;
    if (text[0] == '\0') {
        size_res->y = static_cast<KavCGuiCoord_t>(lineH);
        return;
    }
    const bool wraps = (flag & (KAV_TEXT_FLAG_UNLIMITED | KAV_TEXT_FLAG_NO_WRAP)) == 0;
    int32_t height = 0, width = 0;
    uint32_t start = 0, lines = 0;
    while (text[start] != '\0') {
        if (lines++ == want_line && line_start != nullptr) *line_start = start;
        const char *at = text + start;
        uint32_t len;
        int32_t w;
        if (wraps) {
            // The line's width comes with its breaking, every letter looked
            // up once: its words' letters, then the line breaks it ends with,
            // as kav_txt_get_width measures the line.
            const Line line = wrapLine(at, font, letter_space, max_width, flag);
            len = line.bytes;
            w = line.firstAlone ? kav_txt_get_width(at, len, font, letter_space, flag)
                                : lineWidthFrom(at, line.measured, len, line.width, line.cmd, font, letter_space, flag);
        } else {
            len = _kav_txt_get_next_line(at, font, letter_space, max_width, nullptr, flag);
            w = len == 0 ? 0 : kav_txt_get_width(at, len, font, letter_space, flag);
        }
        if (len == 0) break;  // nothing more to take (never with text left, but never a loop either)
        if (height + lineH + line_space > 32767) break;
        height += lineH + line_space;
        if (w > width) width = w;
        start += len;
    }
    if (start > 0 && (text[start - 1] == '\n' || text[start - 1] == '\r') && height + lineH + line_space <= 32767)
        height += lineH + line_space;
    height -= line_space;
    if (height <= 0) height = lineH;
    size_res->x = static_cast<KavCGuiCoord_t>(width);
    size_res->y = static_cast<KavCGuiCoord_t>(height);
}

void _kav_txt_ins(char *txt_buf, uint32_t pos, const char *ins_txt) {
    if (txt_buf == nullptr || ins_txt == nullptr) return;
    const size_t insLen = std::strlen(ins_txt);
    if (insLen == 0) return;
    const size_t oldLen = std::strlen(txt_buf);
    const uint32_t at = kav_txt_utf8_get_byte_id(txt_buf, pos);
    std::memmove(txt_buf + at + insLen, txt_buf + at, oldLen - at + 1);
    std::memcpy(txt_buf + at, ins_txt, insLen);
}

void _kav_txt_cut(char *txt, uint32_t pos, uint32_t len) {
    if (txt == nullptr) return;
    const size_t oldLen = std::strlen(txt);
    const uint32_t from = kav_txt_utf8_get_byte_id(txt, pos);
    const uint32_t to = from + kav_txt_utf8_get_byte_id(txt + from, len);
    std::memmove(txt + from, txt + to, oldLen - to + 1);
}

char *_kav_txt_set_text_vfmt(const char *fmt, va_list ap) {
    if (fmt == nullptr) return nullptr;
    va_list measure;
    va_copy(measure, ap);
    const int len = kav_vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (len < 0) return nullptr;
    auto *text = static_cast<char *>(kav_mem_alloc(static_cast<size_t>(len) + 1));
    if (text == nullptr) return nullptr;
    text[len] = '\0';
    kav_vsnprintf(text, static_cast<size_t>(len) + 1, fmt, ap);
    return text;
}
