// kavCGui/widget/textbox/KavCGuiTextbox.cpp
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/window/KavCClipboard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// A text never grows beyond the packet limit.
constexpr uint64_t kMaxTextBytes = 64ull * 1024 * 1024;
// A KAV_EVENT_INSERT handler that keeps replacing the replacement ends here.
constexpr int kMaxReplaceDepth = 8;
// Sent to KAV_EVENT_INSERT handlers in place of a text when letters are about to be deleted, so
// one handler can judge both insertions and deletions.
constexpr char kDeleteMark[] = "\x7f";
// The Unicode bullet; kav_textbox_get_password_bullet asks the font for this letter before it
// returns the same one as UTF-8.
constexpr uint32_t kBulletLetter = 0x2022;

// One slot shared by all text boxes: a handler fills it through kav_textbox_set_insert_replace and
// insertCheck empties it before and after the event. Only the pointer is kept, so the handler's
// text must outlive the handler's return.
const char *ta_insert_replace = nullptr;
// How many replacements are being inserted inside one another at the moment.
int replace_depth = 0;

KavCGuiTextbox_t *asTb(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiTextbox_t *>(obj); }
const KavCGuiTextbox_t *asTb(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiTextbox_t *>(obj); }
KavCGuiLabel_t *asLabel(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiLabel_t *>(obj); }

// The text box behind `obj`, or null for null or one whose label is missing.
KavCGuiTextbox_t *box(KavCGuiObject_t *obj) {
    // The label field turns null when the label is deleted ahead of its box, so calls that arrive
    // during the rest of the deletion find no box and do nothing.
    return obj != nullptr && asTb(obj)->label != nullptr ? asTb(obj) : nullptr;
}
const KavCGuiTextbox_t *box(const KavCGuiObject_t *obj) {
    return obj != nullptr && asTb(obj)->label != nullptr ? asTb(obj) : nullptr;
}

// What is on display: in password mode mostly bullets, with the same number of letters as the real
// text. The result is never null, so callers index it without a test.
const char *labelText(const KavCGuiTextbox_t *tb) {
    const char *t = kav_label_get_text(tb->label);
    return t != nullptr ? t : "";
}

// The text the user typed: the real text in password mode.
const char *realText(const KavCGuiTextbox_t *tb) {
    if (tb->password_mode) return tb->password_text != nullptr ? tb->password_text : "";
    return labelText(tb);
}

// Every text buffer of the box keeps zeros behind its NUL, so wiping up to
// the NUL wipes the whole block.
void wipeFree(char *p) {
    if (p == nullptr) return;
    kav_mem_secure_zero(p, std::strlen(p) + 1);
    kav_mem_free(p);
}

// The bytes past a text shortened in place are zeroed.
void zeroTail(char *p, size_t oldLen) {
    // With 8 old bytes and 5 new ones, the NUL is at 5 and bytes 6, 7 and 8 are cleared, the last
    // being the old NUL.
    const size_t n = std::strlen(p);
    if (oldLen > n) kav_mem_secure_zero(p + n + 1, oldLen - n);
}

// Copies n bytes and ends them itself, so the source may be a piece from the middle of a text. The
// caller owns the copy; null means no memory or a text beyond the limit.
char *dupBytes(const char *s, size_t n) {
    if (static_cast<uint64_t>(n) + 1 > kMaxTextBytes) return nullptr;
    auto *p = static_cast<char *>(kav_mem_alloc(n + 1));
    if (p == nullptr) return nullptr;
    std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

// `text` with `ins` inserted before letter `pos`, in a new buffer.
char *spliced(const char *text, uint32_t pos, const char *ins) {
    const size_t oldLen = std::strlen(text);
    const size_t insLen = std::strlen(ins);
    // Added up in 64 bits, so that the sum cannot wrap where size_t has only 32.
    if (static_cast<uint64_t>(oldLen) + insLen + 1 > kMaxTextBytes) return nullptr;
    auto *p = static_cast<char *>(kav_mem_alloc(oldLen + insLen + 1));
    if (p == nullptr) return nullptr;
    // Positions count letters while the copies count bytes: in "aéb" letter 2 starts at byte 3, as
    // é takes two.
    const size_t at = kav_txt_utf8_get_byte_id(text, pos);
    std::memcpy(p, text, at);
    std::memcpy(p + at, ins, insLen);
    // The extra byte brings the old text's NUL along and so ends the new one.
    std::memcpy(p + at + insLen, text + at, oldLen - at + 1);
    return p;
}

// Gives the label a new text buffer of ours; the old one is wiped first.
void labelInstall(KavCGuiTextbox_t *tb, char *text) {
    KavCGuiLabel_t *l = asLabel(tb->label);
    // The old area is marked for redrawing while the label still has its old text and size.
    kav_gui_obj_invalidate(tb->label);
    // A label that shortens its text with dots writes them into its buffer; they are taken back
    // while that buffer is still the label's.
    kav_label_revert_dots(tb->label);
    // A static text does not belong to the label and must be neither wiped nor freed.
    char *old = l->static_text ? nullptr : l->text;
    l->text = text;
    l->static_text = 0;
    wipeFree(old);
    kav_label_set_text_fmt(tb->label, nullptr);  // refreshes without moving the buffer
}

// Length of the well-formed UTF-8 letter at p (at most `avail` bytes), 0
// when it is not one.
size_t letterLength(const uint8_t *p, size_t avail) {
    if (avail == 0) return 0;
    const uint8_t b = p[0];
    if (b < 0x80) return 1;
    size_t n = 0;
    // The second byte has a narrower range after some lead bytes. Without it E0 80 80 would pass
    // as an overlong form, ED A0 80 as a surrogate and F4 90 80 80 as a letter beyond U+10FFFF.
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII letters.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A letter cut off by the end of the text is not a letter; testing this first also keeps the
    // reads below within the bytes available.
    if (avail < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    return n;
}

bool isRefusedControl(uint8_t b) { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; }

// Whether a well-formed letter may go into the box at all.
bool letterAllowed(const KavCGuiTextbox_t *tb, const uint8_t *p, size_t n) {
    // The control codes and line breaks refused here are single bytes, so a longer letter needs no
    // further look.
    if (n != 1) return true;
    if (isRefusedControl(p[0])) return false;
    return !(tb->one_line && (p[0] == '\n' || p[0] == '\r'));
}

// The bytes of a packed letter (first byte lowest) as a string; 0 when the
// code is not one well-formed letter.
size_t letterBytes(uint32_t c, char out[5]) {
    uint8_t b[4];
    size_t n = 0;
    // é is C3 A9 in UTF-8 and is packed as 0xA9C3; the loop takes C3, then A9, and stops at the
    // zero above them with n = 2.
    for (; n < 4 && ((c >> (8 * n)) & 0xFFu) != 0; ++n) b[n] = static_cast<uint8_t>(c >> (8 * n));
    // 0x410041 stops the loop after one byte with 0x4100 left over, and is refused. The test for n
    // < 4 also avoids a shift by 32, which is undefined for a 32-bit value.
    if (n == 0 || (n < 4 && (c >> (8 * n)) != 0)) return 0;  // a zero byte inside the code
    if (letterLength(b, n) != n) return 0;
    std::memcpy(out, b, n);
    out[n] = '\0';
    return n;
}

// What of `text` may go into the box: well-formed letters that are allowed.
// Null with *same set when the text goes in as it is; null without it when
// the cleaned copy could not be made.
char *cleanText(const KavCGuiTextbox_t *tb, const char *text, bool *same) {
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    const size_t len = std::strlen(text);
    *same = true;
    // The first pass only looks, so the common well-formed text costs no allocation and no copy.
    for (size_t i = 0; i < len;) {
        const size_t n = letterLength(p + i, len - i);
        if (n == 0 || !letterAllowed(tb, p + i, n)) {
            *same = false;
            break;
        }
        i += n;
    }
    if (*same) return nullptr;
    if (static_cast<uint64_t>(len) + 1 > kMaxTextBytes) return nullptr;
    // Cleaning only takes bytes out, so the length of the source is enough for the result.
    auto *out = static_cast<char *>(kav_mem_alloc(len + 1));
    if (out == nullptr) return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        const size_t n = letterLength(p + i, len - i);
        if (n == 0) {
            // A malformed byte is skipped alone and not with its neighbours, so reading finds its
            // place again at the next good letter.
            ++i;
            continue;
        }
        if (letterAllowed(tb, p + i, n)) {
            std::memcpy(out + o, p + i, n);
            o += n;
        }
        i += n;
    }
    // Clearing all that is left, and not just one NUL, keeps the rule wipeFree depends on.
    // "a\x01b" becomes "ab" in a block of 4, and its last 2 bytes are zeroed.
    std::memset(out + o, 0, len + 1 - o);
    return out;
}

const KavCGuiFont_t *labelFont(const KavCGuiTextbox_t *tb) {
    return static_cast<const KavCGuiFont_t *>(
        kav_obj_get_style_prop(tb->label, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_FONT).ptr);
}

// The letter each hidden letter shows, as a string.
void bulletLetter(const KavCGuiTextbox_t *tb, char out[5]) {
    const char *b = kav_textbox_get_password_bullet(&tb->obj);
    const size_t n = letterLength(reinterpret_cast<const uint8_t *>(b), std::strlen(b));
    // Only the first letter of a custom bullet is used, since one hidden letter must show as
    // exactly one: cursor positions and selection ends are applied to the shown and the real text
    // alike. A bullet that is malformed, empty, or a tab or line break gives way to '*'.
    if (n != 0 && letterAllowed(tb, reinterpret_cast<const uint8_t *>(b), n) && b[0] != '\t' && b[0] != '\n' &&
        b[0] != '\r') {
        std::memcpy(out, b, n);
        out[n] = '\0';
        return;
    }
    std::memcpy(out, "*", 2);
}

// Coordinates have 16 bits but are added up in 32; a sum such as 32000 + 1000 stays at 32767
// instead of turning negative.
KavCGuiCoord_t clampCoord(int32_t v) {
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return static_cast<KavCGuiCoord_t>(v);
}

// Cursor areas are kept relative to the label, so they stay right while the box scrolls; the
// label's place on the screen is added only here and when drawing.
void invalidateCursor(KavCGuiTextbox_t *tb, const KavCGuiArea_t &rel) {
    KavCGuiArea_t a = rel;
    const KavCGuiArea_t &lc = tb->label->coords;
    a.x1 = clampCoord(a.x1 + lc.x1);
    a.x2 = clampCoord(a.x2 + lc.x1);
    a.y1 = clampCoord(a.y1 + lc.y1);
    a.y2 = clampCoord(a.y2 + lc.y1);
    kav_gui_obj_invalidate_area(&tb->obj, &a);
}

// `known` is the cursor letter's position when the caller has it already.
void refrCursorArea(KavCGuiTextbox_t *tb, const KavCGuiPoint_t *known = nullptr) {
    KavCGuiObject_t *obj = &tb->obj;
    const char *txt = labelText(tb);
    const KavCGuiFont_t *font = labelFont(tb);
    if (font == nullptr) return;
    const KavCGuiCoord_t lineSpace = kav_obj_get_style_coord(tb->label, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LINE_SPACE);
    const KavCGuiCoord_t lineHeight = kav_font_get_line_height(font);
    const auto widthOf = [&](uint32_t letter, uint32_t next) {
        // The end of the text and line breaks have no width of their own; measured as a space,
        // they leave the cursor something to cover.
        if (letter == '\0' || letter == '\n' || letter == '\r') letter = ' ';
        return static_cast<int32_t>(kav_font_get_glyph_width(font, letter, next));
    };
    uint32_t byte = kav_txt_utf8_get_byte_id(txt, tb->cursor_pos);
    uint32_t at = byte;
    const uint32_t c = kav_txt_utf8_next(txt, &at);
    uint32_t after = at;
    // The width of a glyph can depend on the letter after it. At the end of the text there is
    // none, and reading on would go past the NUL.
    const uint32_t next = txt[byte] != '\0' ? kav_txt_utf8_next(txt, &after) : 0;
    int32_t w = widthOf(c, next);
    KavCGuiPoint_t pos;
    if (known != nullptr)
        pos = *known;
    else
        kav_label_get_letter_pos(tb->label, tb->cursor_pos, &pos);
    int32_t x = pos.x;
    int32_t y = pos.y;
    const auto align = static_cast<KavCGuiTextAlign_t>(
        kav_obj_get_style_prop(tb->label, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_ALIGN).num);
    // A letter that would cross the label's right edge, as a space at a wrap may, sends the cursor
    // to the start of the next line and onto the letter that follows. One-line text has no next
    // line, and right-aligned text keeps the cursor where it is.
    if (tb->label->coords.x1 + x + w > tb->label->coords.x2 && !tb->one_line && align != KAV_TEXT_ALIGN_RIGHT) {
        x = 0;
        y += lineSpace + lineHeight;
        if (txt[byte] != '\0') {
            byte = at;
            uint32_t n2 = byte;
            const uint32_t c2 = kav_txt_utf8_next(txt, &n2);
            w = widthOf(c2, txt[byte] != '\0' ? kav_txt_utf8_next(txt, &n2) : 0);
        } else {
            w = widthOf(' ', 0);
        }
    }
    // drawCursor repaints the letter at this byte on top of the cursor, so it must change together
    // with the area.
    tb->cursor_byte_pos = byte;
    const KavCGuiCoord_t b = kav_obj_get_style_coord(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_BORDER_WIDTH);
    KavCGuiArea_t area;
    // Both edges belong to the area, hence the -1 at the far side: x = 10 and w = 8 without
    // padding or border cover 10 to 17.
    area.x1 = clampCoord(x - kav_obj_get_style_coord(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_PAD_LEFT) - b);
    area.y1 = clampCoord(y - kav_obj_get_style_coord(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_PAD_TOP) - b);
    area.x2 = clampCoord(x + w + kav_obj_get_style_coord(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_PAD_RIGHT) + b - 1);
    area.y2 = clampCoord(y + lineHeight + kav_obj_get_style_coord(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_PAD_BOTTOM) +
                         b - 1);
    // The old place is marked before the new one replaces it; otherwise the old cursor would stay
    // on the screen.
    invalidateCursor(tb, tb->cursor_area);
    tb->cursor_area = area;
    invalidateCursor(tb, tb->cursor_area);
}

void cursor_blink_anim_cb(void *var, int32_t v) {
    auto *tb = static_cast<KavCGuiTextbox_t *>(var);
    const bool show = v != 0;
    // The animation may deliver the same state many times in a row; only a real change costs a
    // redraw.
    if ((tb->cursor_show != 0) == show) return;
    tb->cursor_show = show ? 1 : 0;
    invalidateCursor(tb, tb->cursor_area);
}

void startCursorBlink(KavCGuiTextbox_t *tb) {
    const auto t = static_cast<uint32_t>(kav_obj_get_style_prop(&tb->obj, KAV_GUI_PART_CURSOR, KAV_STYLE_ANIM_TIME).num);
    // A blink time of 0 means a steady cursor, so a running blink has to be removed, or it could
    // hide the cursor again.
    if (t == 0) {
        kav_anim_del(tb, cursor_blink_anim_cb);
        tb->cursor_show = 1;
        return;
    }
    if (!_kav_anim_blink(tb, cursor_blink_anim_cb, t)) {
        // Without memory for the animation the cursor stays on.
        tb->cursor_show = 1;
        invalidateCursor(tb, tb->cursor_area);
    }
}

// Overwrites every letter of the label's own buffer with one '*' in place:
// the fall-back when no buffer for the bullets can be had.
void hideInPlace(KavCGuiTextbox_t *tb) {
    char *t = kav_label_get_text(tb->label);
    // A static text is not the label's to overwrite.
    if (t == nullptr || asLabel(tb->label)->static_text) return;
    const size_t len = std::strlen(t);
    uint32_t i = 0;
    size_t o = 0;
    while (t[i] != '\0') {
        kav_txt_utf8_next(t, &i);
        // Writing can never overtake reading, because each letter read takes at least the one byte
        // written for it.
        t[o++] = '*';
    }
    // "aé" has 3 bytes and becomes "**"; the byte left over is cleared, so no part of the last
    // letter stays behind the new end.
    kav_mem_secure_zero(t + o, len - o);
    kav_gui_obj_invalidate(tb->label);
    kav_label_set_text_fmt(tb->label, nullptr);
}

void hideAll(KavCGuiTextbox_t *tb) {
    const char *txt = labelText(tb);
    const uint32_t n = kav_txt_utf8_get_length(txt);
    if (n == 0) return;
    char bullet[5];
    bulletLetter(tb, bullet);
    const size_t bl = std::strlen(bullet);
    // Three letters with a three-byte bullet need 9 bytes and a NUL. The product is formed in 64
    // bits so that the limit is tested against its true size.
    const uint64_t size = static_cast<uint64_t>(n) * bl;
    char *buf = nullptr;
    if (size + 1 <= kMaxTextBytes) buf = static_cast<char *>(kav_mem_alloc(static_cast<size_t>(size) + 1));
    if (buf == nullptr) {
        hideInPlace(tb);
    } else {
        for (uint32_t k = 0; k < n; ++k) std::memcpy(buf + static_cast<size_t>(k) * bl, bullet, bl);
        buf[size] = '\0';
        // This also wipes the label's former buffer, which could still hold a readable letter.
        labelInstall(tb, buf);
    }
    // Bullets are usually not as wide as the letters they replace, so the cursor's place has to be
    // worked out again.
    refrCursorArea(tb);
}

// Does nothing on its own. Together with the box it identifies the hiding timer, so that
// kav_anim_del can remove it without touching the cursor blink.
void pwd_char_hider_anim(void *, int32_t) {}

void pwd_char_hider_anim_ready(KavCGuiAnim_t *a) {
    auto *tb = static_cast<KavCGuiTextbox_t *>(a->var);
    // The box may have left password mode since the timer was started, and plain text must not be
    // turned into bullets.
    if (tb->password_mode) hideAll(tb);
}

void pwdCharHider(KavCGuiTextbox_t *tb) {
    // Without a show time the new letter is hidden before the caller goes on, with no timer
    // involved.
    if (tb->password_show_time == 0) {
        hideAll(tb);
        return;
    }
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = tb;
    a.exec_cb = pwd_char_hider_anim;
    // The value itself means nothing; the animation is used as a delay whose end calls the
    // function that hides the letters.
    a.start_value = 0;
    a.end_value = 1;
    a.time = tb->password_show_time;
    a.path_cb = kav_anim_path_step;
    a.ready_cb = pwd_char_hider_anim_ready;
    // Letters never stay readable for want of a timer.
    if (kav_anim_start(&a) == nullptr) hideAll(tb);
}

// KAV_EVENT_INSERT: whether the planned change goes on (false also when a
// handler put a replacement in its place or deleted the box).
bool insertCheck(KavCGuiTextbox_t *tb, const char *txt, bool *alive) {
    // Clears what a call outside an event may have left, so that only this event's handlers can
    // replace the text.
    ta_insert_replace = nullptr;
    *alive = kav_gui_event_send(&tb->obj, KAV_EVENT_INSERT, const_cast<char *>(txt)) == KAV_RES_OK;
    // The slot is read and emptied before anything is inserted, because inserting the replacement
    // runs this function again with the same slot.
    const char *rep = ta_insert_replace;
    ta_insert_replace = nullptr;
    // The box is gone, so nothing below may touch it.
    if (!*alive) return false;
    // A replacement equal to the planned text counts as consent; inserting it anew would only
    // raise the same event again.
    if (rep == nullptr || std::strcmp(rep, txt) == 0) return true;
    // The replacement goes in as a text of its own, with its own event and checks. An empty one
    // simply cancels the change, and so does one offered at the depth limit.
    if (rep[0] != '\0' && replace_depth < kMaxReplaceDepth) {
        ++replace_depth;
        kav_textbox_add_text(&tb->obj, rep);
        --replace_depth;
    }
    return false;
}

void clearSelection(KavCGuiTextbox_t *tb) {
    // Without a selection the label is left alone, so callers can clear after every change at
    // little cost.
    if (kav_label_get_text_selection_start(tb->label) == KAV_TEXTBOX_SEL_NONE &&
        kav_label_get_text_selection_end(tb->label) == KAV_TEXTBOX_SEL_NONE)
        return;
    kav_label_set_text_sel_start(tb->label, KAV_TEXTBOX_SEL_NONE);
    kav_label_set_text_sel_end(tb->label, KAV_TEXTBOX_SEL_NONE);
}

// Inserts `txt` before letter `pos` of the shown and, in password mode, the
// real text; both or neither.
bool insertAt(KavCGuiTextbox_t *tb, uint32_t pos, const char *txt) {
    if (!tb->password_mode) {
        const size_t before = std::strlen(labelText(tb));
        kav_label_ins_text(tb->label, pos, txt);
        // The label reports no failure, so a length that did not grow tells of it. For this reason
        // the text must not be empty; addText and addChar see to that.
        return std::strlen(labelText(tb)) != before;
    }
    // Both new texts are made before either is installed. If only one took the letters, the two
    // would differ in length, and every later position would point at different letters.
    char *shown = spliced(labelText(tb), pos, txt);
    char *real = spliced(realText(tb), pos, txt);
    if (shown == nullptr || real == nullptr) {
        wipeFree(shown);
        wipeFree(real);
        return false;
    }
    labelInstall(tb, shown);
    // The old real text goes only after its successor has been built from it.
    wipeFree(tb->password_text);
    tb->password_text = real;
    return true;
}

// Removes `cnt` letters from `pos` in place; the real text is also moved to
// a block of its new size when one can be had.
void cutAt(KavCGuiTextbox_t *tb, uint32_t pos, uint32_t cnt) {
    // The pointer is taken before the cut: the label shortens its text in this same buffer, and
    // zeroTail needs both the buffer and its old length.
    char *shown = kav_label_get_text(tb->label);
    if (shown == nullptr) return;
    const size_t shownLen = std::strlen(shown);
    kav_label_cut_text(tb->label, pos, cnt);
    // Plain text needs no wiping, so the label's cut is the whole job.
    if (!tb->password_mode) return;
    zeroTail(shown, shownLen);
    char *real = tb->password_text;
    if (real == nullptr) return;
    const size_t realLen = std::strlen(real);
    _kav_txt_cut(real, pos, cnt);
    zeroTail(real, realLen);
    // If no smaller block can be had, the old one simply stays; its tail has already been cleared,
    // so the text is correct either way.
    char *smaller = dupBytes(real, std::strlen(real));
    if (smaller != nullptr) {
        wipeFree(real);
        tb->password_text = smaller;
    }
}

void placeholderCheck(KavCGuiTextbox_t *tb) {
    // The placeholder appears only over an empty text. Insertions therefore call this before the
    // change and deletions after it: the moments when the text is empty and the box must be
    // redrawn.
    if (tb->placeholder_text != nullptr && labelText(tb)[0] == '\0') kav_gui_obj_invalidate(&tb->obj);
}

// Moves the cursor; `force` refreshes it also when the position stays.
void moveCursor(KavCGuiTextbox_t *tb, int32_t p, bool force) {
    KavCGuiObject_t *obj = &tb->obj;
    const auto n = static_cast<int32_t>(std::min<uint32_t>(kav_txt_utf8_get_length(labelText(tb)), INT32_MAX));
    // A negative position counts from the end: with 5 letters -1 becomes 4, and -9 stops at 0.
    if (p < 0) p = std::max(0, p + n);
    // The cursor may stand behind the last letter, so n itself is a valid position and anything
    // greater ends there.
    if (p > n || p == KAV_TEXTBOX_CURSOR_LAST) p = n;
    if (!force && static_cast<uint32_t>(p) == tb->cursor_pos) return;
    tb->cursor_pos = static_cast<uint32_t>(p);
    // Letter positions and content sizes are read from here on, and they are right only after the
    // pending layout is done.
    kav_gui_obj_update_layout(obj);
    KavCGuiPoint_t pos;
    kav_label_get_letter_pos(tb->label, tb->cursor_pos, &pos);
    const KavCGuiFont_t *font = labelFont(tb);
    const int32_t h = font != nullptr ? kav_font_get_line_height(font) : 0;
    const int32_t top = kav_obj_get_scroll_top(obj);
    const int32_t contentH = kav_gui_obj_get_content_height(obj);
    // Scrolls just far enough to show the cursor's line: a content height of 50 with the line at y
    // = 60 and 20 high scrolls to 30. A line above the view goes to its top.
    if (pos.y < top)
        kav_obj_scroll_to_y(obj, pos.y, true);
    else if (pos.y + h - top > contentH)
        kav_obj_scroll_to_y(obj, clampCoord(pos.y + h - contentH), true);
    const int32_t left = kav_obj_get_scroll_left(obj);
    const int32_t contentW = kav_gui_obj_get_content_width(obj);
    // Sideways, the line height stands in for the width of the letter, which leaves some room to
    // the right of the cursor.
    if (pos.x < left)
        kav_obj_scroll_to_x(obj, pos.x, true);
    else if (pos.x + h - left > contentW)
        kav_obj_scroll_to_x(obj, clampCoord(pos.x + h - contentW), true);
    // Remembered for moving up and down, which should keep to this column.
    tb->cursor_column_x = pos.x;
    startCursorBlink(tb);
    refrCursorArea(tb, &pos);
}

// kav_textbox_add_char that tells whether the box survived its events.
bool addChar(KavCGuiTextbox_t *tb, uint32_t c) {
    char bytes[5];
    // True means that the box still exists, not that the letter went in; refused letters also come
    // back with true.
    if (tb->one_line && (c == '\n' || c == '\r')) return true;
    const size_t n = letterBytes(c, bytes);
    if (n == 0 || !letterAllowed(tb, reinterpret_cast<const uint8_t *>(bytes), n)) return true;
    bool alive = true;
    // The handlers are asked before the filters are read, since they may change the text, the
    // limit or the accepted letters.
    if (!insertCheck(tb, bytes, &alive)) return alive;
    uint32_t i = 0;
    const uint32_t letter = _kav_txt_encoded_next(bytes, &i);
    // The limit counts letters, not bytes, and looks at the real text; 0 sets no limit.
    if (tb->max_length != 0 && kav_txt_utf8_get_length(realText(tb)) >= tb->max_length) return true;
    // A missing or empty list accepts every letter.
    if (tb->accepted_chars != nullptr && tb->accepted_chars[0] != '\0') {
        bool found = false;
        for (uint32_t k = 0; tb->accepted_chars[k] != '\0' && !found;)
            found = _kav_txt_encoded_next(tb->accepted_chars, &k) == letter;
        if (!found) return true;
    }
    // Hides the letters typed before, so that at most the new one can be read while the timer
    // runs.
    if (tb->password_mode) hideAll(tb);
    placeholderCheck(tb);
    if (!insertAt(tb, tb->cursor_pos, bytes)) return true;
    clearSelection(tb);
    if (tb->password_mode) pwdCharHider(tb);
    // The move is forced, as the layout and the cursor's area must be brought up to date with the
    // changed text.
    moveCursor(tb, static_cast<int32_t>(std::min<uint32_t>(tb->cursor_pos + 1, INT32_MAX)), true);
    return kav_gui_event_send(&tb->obj, KAV_EVENT_VALUE_CHANGED, nullptr) == KAV_RES_OK;
}

// Letter by letter through every check; false once the box is gone.
bool addLetters(KavCGuiTextbox_t *tb, const char *txt) {
    for (uint32_t i = 0; txt[i] != '\0';) {
        // Reading yields the Unicode number while addChar expects the packed UTF-8 bytes, so each
        // letter is converted back on its way.
        const uint32_t letter = _kav_txt_encoded_next(txt, &i);
        if (!addChar(tb, _kav_txt_unicode_to_encoded(letter))) return false;
    }
    return true;
}

bool hasFilters(const KavCGuiTextbox_t *tb) {
    // With a filter, every letter must pass on its own and raises its own events. Without one,
    // addText puts the whole text in at once, with one event before and one after.
    return (tb->accepted_chars != nullptr && tb->accepted_chars[0] != '\0') || tb->max_length != 0;
}

void addText(KavCGuiTextbox_t *tb, const char *txt) {
    if (tb->password_mode) hideAll(tb);
    bool same = true;
    char *clean = cleanText(tb, txt, &same);
    // Without memory for the cleaned copy nothing is inserted, rather than the raw text.
    if (!same && clean == nullptr) return;
    const char *in = same ? txt : clean;
    // Nothing is left after cleaning: no event is sent, and insertAt is spared a text it could not
    // tell from a failure.
    if (in[0] == '\0') {
        wipeFree(clean);
        return;
    }
    if (hasFilters(tb)) {
        addLetters(tb, in);
        wipeFree(clean);
        return;
    }
    bool alive = true;
    if (!insertCheck(tb, in, &alive)) {
        wipeFree(clean);
        return;
    }
    placeholderCheck(tb);
    // Counted before the cleaned copy is freed, because the text being counted may be that copy.
    const uint32_t cnt = kav_txt_utf8_get_length(in);
    const bool done = insertAt(tb, tb->cursor_pos, in);
    wipeFree(clean);
    if (!done) return;
    clearSelection(tb);
    if (tb->password_mode) pwdCharHider(tb);
    // Added in 64 bits before it is held to the range of the signed position.
    const uint64_t to = static_cast<uint64_t>(tb->cursor_pos) + cnt;
    moveCursor(tb, static_cast<int32_t>(std::min<uint64_t>(to, INT32_MAX)), true);
    kav_gui_event_send(&tb->obj, KAV_EVENT_VALUE_CHANGED, nullptr);
}

// From the old cursor position to the new one with the keypad.
void extendSelectionTo(KavCGuiTextbox_t *tb, uint32_t from, uint32_t to) {
    if (!tb->text_selection) return;
    // The first extending move fixes the anchor at the old cursor position. From 3 to 5 selects 3
    // to 5; going on to 1 selects 1 to 3, as the anchor stays at 3.
    if (!kav_textbox_text_is_selected(&tb->obj)) tb->sel_anchor = from;
    if (to == tb->sel_anchor) {
        clearSelection(tb);
    } else {
        kav_label_set_text_sel_start(tb->label, std::min(tb->sel_anchor, to));
        kav_label_set_text_sel_end(tb->label, std::max(tb->sel_anchor, to));
    }
    kav_gui_obj_invalidate(&tb->obj);
}

void keyCursorTo(KavCGuiTextbox_t *tb, int32_t pos, bool extend) {
    // The start is noted before the move, since it becomes the anchor if nothing is selected yet.
    const uint32_t from = tb->cursor_pos;
    if (!extend) clearSelection(tb);
    kav_textbox_set_cursor_pos(&tb->obj, pos);
    if (extend) extendSelectionTo(tb, from, tb->cursor_pos);
}

void keyVertical(KavCGuiTextbox_t *tb, bool down, bool extend) {
    const uint32_t from = tb->cursor_pos;
    if (!extend) clearSelection(tb);
    if (down)
        kav_textbox_cursor_down(&tb->obj);
    else
        kav_textbox_cursor_up(&tb->obj);
    if (extend) extendSelectionTo(tb, from, tb->cursor_pos);
}

void copySelection(KavCGuiTextbox_t *tb) {
    // The text handed back is the real one even when bullets are shown, so both callers turn
    // password boxes away first.
    char *sel = kav_textbox_get_selected_text(&tb->obj);
    if (sel == nullptr) return;
    kav_clipboard_set_text(sel);
    kav_mem_free(sel);
}

void onKey(KavCGuiTextbox_t *tb, uint32_t k) {
    KavCGuiObject_t *obj = &tb->obj;
    switch (k) {
    case 1:
        if (!tb->password_mode) copySelection(tb);
        return;
    case 4:
        if (tb->password_mode) return;
        copySelection(tb);
        kav_textbox_del_selection(obj);
        return;
    case 5: {
        // The clipboard text belongs to this code from here on and is released on every path
        // below.
        char *clip = kav_clipboard_get_text();
        if (clip == nullptr) return;
        // The pasted text may be a password: wiped like one.
        kav_textbox_del_selection(obj);
        // Deleting the selection sends events, and a handler may delete the box; it must not be
        // touched again without this test.
        if (kav_gui_obj_is_valid(obj)) kav_textbox_add_text(obj, clip);
        wipeFree(clip);
        return;
    }
    case 6:
        kav_textbox_select_all(obj);
        return;
    case KAV_KEY_HOME:
    case 0x900:
        keyCursorTo(tb, 0, false);
        return;
    case KAV_KEY_END:
    case 0xA00:
        keyCursorTo(tb, KAV_TEXTBOX_CURSOR_LAST, false);
        return;
    case KAV_KEY_BACKSPACE:
        if (kav_textbox_text_is_selected(obj))
            kav_textbox_del_selection(obj);
        else
            kav_textbox_del_char(obj);
        return;
    case KAV_KEY_DEL:
        if (kav_textbox_text_is_selected(obj))
            kav_textbox_del_selection(obj);
        else
            kav_textbox_del_char_forward(obj);
        return;
    case KAV_KEY_ENTER:
        // One-line boxes report Enter and insert nothing. In the others it leaves the switch and
        // goes in like a typed letter.
        if (tb->one_line) {
            kav_gui_event_send(obj, KAV_EVENT_READY, nullptr);
            return;
        }
        break;
    case 14:
    case 0xB00:
        keyCursorTo(tb, 0, true);
        return;
    case 15:
    case 0xC00:
        keyCursorTo(tb, KAV_TEXTBOX_CURSOR_LAST, true);
        return;
    case KAV_KEY_UP:
        keyVertical(tb, false, false);
        return;
    case KAV_KEY_DOWN:
        keyVertical(tb, true, false);
        return;
    case KAV_KEY_RIGHT:
    case 0x600:
        // A plain arrow key drops the selection and moves one letter from the cursor; it does not
        // jump to an end of the selection.
        clearSelection(tb);
        kav_textbox_cursor_right(obj);
        return;
    case KAV_KEY_LEFT:
    case 0x500:
        clearSelection(tb);
        kav_textbox_cursor_left(obj);
        return;
    case 28:
    case 0x700: {
        const uint32_t from = tb->cursor_pos;
        kav_textbox_cursor_left(obj);
        extendSelectionTo(tb, from, tb->cursor_pos);
        return;
    }
    case 29:
    case 0x800: {
        const uint32_t from = tb->cursor_pos;
        kav_textbox_cursor_right(obj);
        extendSelectionTo(tb, from, tb->cursor_pos);
        return;
    }
    case 30:
        keyVertical(tb, false, true);
        return;
    case 31:
        keyVertical(tb, true, true);
        return;
    default:
        break;
    }
    // A packed letter has its first byte lowest, and that byte is not 0, so such a code can only
    // be a command the switch does not know, such as 0xD00.
    if (k > 255 && (k & 0xFFu) == 0) return;
    // Escape and the other control codes are commands, never letters; a
    // carriage return still replaces a selection in one-line mode.
    char bytes[5];
    const size_t n = letterBytes(k, bytes);
    const bool letter = n != 0 && !(n == 1 && isRefusedControl(static_cast<uint8_t>(bytes[0])));
    if (!letter) return;
    // Typing replaces the selection. Its deletion sends events that may delete the box, hence the
    // test before the letter is added.
    if (kav_textbox_text_is_selected(obj)) {
        kav_textbox_del_selection(obj);
        if (!kav_gui_obj_is_valid(obj)) return;
    }
    kav_textbox_add_char(obj, k);
}

void onPointer(KavCGuiTextbox_t *tb, KavCGuiEventCode_t code) {
    if (!tb->cursor_click_pos) return;
    KavCGuiIndev_t *indev = kav_indev_get_act();
    if (indev == nullptr) return;
    const KavCGuiIndevType_t type = kav_indev_get_type(indev);
    // Keypads and encoders have no position on the screen that could be turned into a letter.
    if (type == KAV_INDEV_TYPE_KEYPAD || type == KAV_INDEV_TYPE_ENCODER) return;
    KavCGuiPoint_t p;
    kav_indev_get_point(indev, &p);
    if (p.x < 0 || p.y < 0) return;
    const KavCGuiArea_t &lc = tb->label->coords;
    KavCGuiPoint_t rel = {clampCoord(p.x - lc.x1), clampCoord(p.y - lc.y1)};
    const uint32_t n = kav_txt_utf8_get_length(labelText(tb));
    uint32_t letter = 0;
    bool beside = false;
    // Left of the label counts as before the first letter and right of it as behind the last;
    // neither is on a letter.
    if (rel.x < 0) {
        beside = true;
    } else if (rel.x >= kav_gui_obj_get_width(tb->label)) {
        letter = n;
        beside = true;
    } else {
        letter = std::min(kav_label_get_letter_on(tb->label, &rel), n);
        KavCGuiPoint_t inContent = {
            clampCoord(rel.x - kav_obj_get_style_coord(tb->label, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_LEFT)),
            clampCoord(rel.y - kav_obj_get_style_coord(tb->label, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_TOP))};
        // The letter found above is only the nearest one. This tells whether the pointer is really
        // on a letter, with the label's padding taken off first.
        beside = !kav_label_is_char_under_pos(tb->label, &inContent);
    }
    const auto at = static_cast<int32_t>(std::min<uint32_t>(letter, INT32_MAX));
    // A press next to the text only places the cursor. Once a drag is under way it goes on beside
    // the text too, so that the selection can reach the first and last letter.
    if (!tb->text_selection || (beside && !tb->selecting)) {
        if (code == KAV_EVENT_PRESSED) kav_textbox_set_cursor_pos(&tb->obj, at);
        return;
    }
    if (!tb->selecting) {
        if (code != KAV_EVENT_PRESSED) return;
        tb->sel_drag_start = letter;
        // A press alone selects nothing; the other end is set by the first move.
        tb->sel_drag_end = KAV_TEXTBOX_SEL_NONE;
        tb->selecting = 1;
        // While a selection is dragged, the movement must not be passed on to scroll the parents;
        // the flag comes back when the press ends.
        kav_gui_obj_clear_flag(&tb->obj, KAV_GUI_OBJ_FLAG_SCROLL_CHAIN);
    } else {
        if (code == KAV_EVENT_PRESSING) tb->sel_drag_end = letter;
        if (code == KAV_EVENT_PRESS_LOST || code == KAV_EVENT_RELEASED)
            kav_gui_obj_add_flag(&tb->obj, KAV_GUI_OBJ_FLAG_SCROLL_CHAIN);
    }
    kav_textbox_set_cursor_pos(&tb->obj, at);
    uint32_t s = KAV_TEXTBOX_SEL_NONE;
    uint32_t e = KAV_TEXTBOX_SEL_NONE;
    // The drag may run either way: from 2 to 6 selects 2 to 6, and from 2 back to 1 selects 1 to
    // 2. Back at its start nothing is selected.
    if (tb->sel_drag_end != KAV_TEXTBOX_SEL_NONE && tb->sel_drag_start != tb->sel_drag_end) {
        s = std::min(tb->sel_drag_start, tb->sel_drag_end);
        e = std::max(tb->sel_drag_start, tb->sel_drag_end);
    }
    // Pressing is reported over and over, so the label is changed and redrawn only when an end has
    // moved.
    if (s != kav_label_get_text_selection_start(tb->label) || e != kav_label_get_text_selection_end(tb->label)) {
        kav_label_set_text_sel_start(tb->label, s);
        kav_label_set_text_sel_end(tb->label, e);
        kav_gui_obj_invalidate(&tb->obj);
    }
    if (code == KAV_EVENT_PRESS_LOST || code == KAV_EVENT_RELEASED) tb->selecting = 0;
}

void drawPlaceholder(KavCGuiTextbox_t *tb, KavCGuiEvent_t *e) {
    if (tb->placeholder_text == nullptr || labelText(tb)[0] != '\0') return;
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (ctx == nullptr) return;
    KavCGuiObject_t *obj = &tb->obj;
    KavCGuiDrawLabelDsc_t dsc;
    kav_draw_label_dsc_init(&dsc);
    kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_CUSTOM_FIRST, &dsc);
    if (dsc.font == nullptr) return;
    // In a one-line box a long placeholder must not wrap, as its further lines would fall outside
    // the box.
    if (tb->one_line) dsc.flag |= KAV_TEXT_FLAG_UNLIMITED;
    const KavCGuiCoord_t b = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BORDER_WIDTH);
    const int32_t dx = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_LEFT) + b;
    const int32_t dy = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_TOP) + b;
    // The area is moved by padding and border without being made smaller, so its right and bottom
    // edges reach past the content by the same amount.
    KavCGuiArea_t area = obj->coords;
    area.x1 = clampCoord(area.x1 + dx);
    area.x2 = clampCoord(area.x2 + dx);
    area.y1 = clampCoord(area.y1 + dy);
    area.y2 = clampCoord(area.y2 + dy);
    kav_draw_label(ctx, &dsc, &area, tb->placeholder_text, nullptr);
}

void drawCursor(KavCGuiTextbox_t *tb, KavCGuiEvent_t *e) {
    if (!tb->cursor_show) return;
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (ctx == nullptr) return;
    KavCGuiObject_t *obj = &tb->obj;
    KavCGuiDrawRectDsc_t rect;
    kav_draw_rect_dsc_init(&rect);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_CURSOR, &rect);
    // Works on a copy: the stored area has to stay relative to the label.
    KavCGuiArea_t area = tb->cursor_area;
    const KavCGuiArea_t &lc = tb->label->coords;
    area.x1 = clampCoord(area.x1 + lc.x1);
    area.x2 = clampCoord(area.x2 + lc.x1);
    area.y1 = clampCoord(area.y1 + lc.y1);
    area.y2 = clampCoord(area.y2 + lc.y1);
    kav_draw_rect(ctx, &rect, &area);

    const KavCGuiOpa_t bgOpa =
        static_cast<KavCGuiOpa_t>(kav_obj_get_style_prop(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_BG_OPA).num);
    const KavCGuiColor_t cursorColor = kav_obj_get_style_prop(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_TEXT_COLOR).color;
    const KavCGuiColor_t labelColor = kav_obj_get_style_prop(tb->label, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_COLOR).color;
    // The cursor is drawn over the text and can cover the letter. With a background this faint and
    // the same text colour, the label's own letter still looks right and is not painted twice.
    if (bgOpa <= 2 && cursorColor.full == labelColor.full) return;
    const char *txt = labelText(tb);
    // The byte was stored when the cursor last moved, and the text may have become shorter since.
    if (tb->cursor_byte_pos > std::strlen(txt)) return;
    char letter[5] = {};
    const char *at = txt + tb->cursor_byte_pos;
    const size_t n = letterLength(reinterpret_cast<const uint8_t *>(at), std::strlen(at));
    // At the end of the text there is no letter to repaint.
    if (n == 0) return;
    std::memcpy(letter, at, n);
    KavCGuiDrawLabelDsc_t dsc;
    kav_draw_label_dsc_init(&dsc);
    kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_CURSOR, &dsc);
    if (dsc.font == nullptr) return;
    const KavCGuiCoord_t b = kav_obj_get_style_coord(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_BORDER_WIDTH);
    const int32_t dx = b + kav_obj_get_style_coord(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_PAD_LEFT);
    const int32_t dy = b + kav_obj_get_style_coord(obj, KAV_GUI_PART_CURSOR, KAV_STYLE_PAD_TOP);
    // The cursor area was widened by border and padding; moving in by both puts the letter exactly
    // over the label's own.
    area.x1 = clampCoord(area.x1 + dx);
    area.x2 = clampCoord(area.x2 + dx);
    area.y1 = clampCoord(area.y1 + dy);
    area.y2 = clampCoord(area.y2 + dy);
    kav_draw_label(ctx, &dsc, &area, letter, nullptr);
    // In password mode this may be a letter of the password that is still shown, so its copy is
    // not left on the stack.
    kav_mem_secure_zero(letter, sizeof letter);
}

void label_event_cb(KavCGuiEvent_t *e) {
    const KavCGuiEventCode_t code = kav_gui_event_get_code(e);
    if (code != KAV_EVENT_SIZE_CHANGED && code != KAV_EVENT_STYLE_CHANGED && code != KAV_EVENT_DELETE) return;
    KavCGuiObject_t *label = kav_gui_event_get_target(e);
    // Events that bubbled up from elsewhere do not concern the label's own text.
    if (label != kav_gui_event_get_current_target(e)) return;
    KavCGuiTextbox_t *tb = box(kav_gui_obj_get_parent(label));
    if (tb == nullptr || tb->label != label) return;
    if (code == KAV_EVENT_DELETE) {
        // The label goes first (children before their parent); its text
        // may still show the latest letters of a password.
        char *t = kav_label_get_text(label);
        if (tb->password_mode && t != nullptr && !asLabel(label)->static_text) kav_mem_secure_zero(t, std::strlen(t));
        // From here on box() gives null, so no later call can reach the deleted label.
        tb->label = nullptr;
        return;
    }
    if (tb->password_mode)
        kav_label_set_text_fmt(label, nullptr);  // the buffer may hold readable letters: not moved
    else
        kav_label_set_text(label, nullptr);
    // A new size or style moves the letters, and the cursor has to follow.
    refrCursorArea(tb);
    startCursorBlink(tb);
}

}  // namespace

// The entries are positional. group_def puts a new box into the default group, where it can be
// focused and receive keys.
const KavCGuiObjClass_t kav_textbox_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p
    kav_textbox_constructor,    // gui_constructor_cb
    kav_textbox_destructor,     // gui_destructor_cb
    kav_textbox_event,          // gui_event_cb
    260,                        // width_def
    130,                        // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_TRUE,     // group_def
    sizeof(KavCGuiTextbox_t),   // instance_size
};

KavCGuiObject_t *kav_textbox_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_textbox_class, parent);
    if (obj == nullptr) return nullptr;
    kav_gui_obj_class_init_obj(obj);
    // A box whose label or its text could not be made is no box.
    if (asTb(obj)->label == nullptr || kav_label_get_text(asTb(obj)->label) == nullptr) {
        kav_gui_obj_del(obj);
        return nullptr;
    }
    return obj;
}

void kav_textbox_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiTextbox_t *tb = asTb(obj);
    tb->cursor_show = 1;
    tb->cursor_click_pos = 1;
    tb->placeholder_text = nullptr;
    tb->password_text = nullptr;
    tb->password_bullet = nullptr;
    tb->accepted_chars = nullptr;
    tb->max_length = 0;
    tb->password_show_time = 1500;
    tb->cursor_pos = 1;  // so that the move to 0 below is a change
    tb->cursor_area = KavCGuiArea_t{0, 0, 0, 0};
    tb->cursor_byte_pos = 0;
    tb->text_selection = 0;
    tb->password_mode = 0;
    tb->one_line = 0;
    tb->selecting = 0;
    tb->cursor_column_x = 0;
    tb->sel_anchor = 0;
    tb->sel_drag_start = KAV_TEXTBOX_SEL_NONE;
    tb->sel_drag_end = KAV_TEXTBOX_SEL_NONE;
    tb->label = kav_label_create(obj);
    // kav_textbox_create recognises the null label and deletes the box again.
    if (tb->label == nullptr) return;
    kav_gui_obj_set_width(tb->label, kav_pct(100));
    kav_label_set_text(tb->label, "");
    // Added after the first text is set, so label_event_cb does not run while the box is only half
    // set up.
    kav_gui_obj_add_event_cb(tb->label, label_event_cb, KAV_EVENT_ALL, nullptr);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS);
    if (kav_label_get_text(tb->label) == nullptr) return;
    kav_textbox_set_cursor_pos(obj, 0);
    startCursorBlink(tb);
}

void kav_textbox_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiTextbox_t *tb = asTb(obj);
    // Both animations hold a pointer to this box, so they are removed before anything is freed.
    // The list of accepted letters is not freed, as it belongs to the caller.
    kav_anim_del(tb, cursor_blink_anim_cb);
    kav_anim_del(tb, pwd_char_hider_anim);
    wipeFree(tb->password_text);
    tb->password_text = nullptr;
    kav_mem_free(tb->password_bullet);
    tb->password_bullet = nullptr;
    kav_mem_free(tb->placeholder_text);
    tb->placeholder_text = nullptr;
}

void kav_textbox_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The base class goes first; unless it returns OK the box may be gone, and nothing here may
    // touch it.
    if (kav_gui_obj_event_base(&kav_textbox_class, e) != KAV_RES_OK) return;
    KavCGuiTextbox_t *tb = box(kav_gui_event_get_current_target(e));
    if (tb == nullptr) return;
    const KavCGuiEventCode_t code = kav_gui_event_get_code(e);
    switch (code) {
    case KAV_EVENT_PRESSED:
    case KAV_EVENT_PRESSING:
    case KAV_EVENT_PRESS_LOST:
    case KAV_EVENT_RELEASED:
        onPointer(tb, code);
        break;
    case KAV_EVENT_FOCUSED:
    case KAV_EVENT_STYLE_CHANGED:
        // The cursor part is styled only while focused: its area follows.
        refrCursorArea(tb);
        startCursorBlink(tb);
        break;
    case KAV_EVENT_KEY: {
        // The parameter points to the key code and is not the code itself.
        const auto *k = static_cast<const uint32_t *>(kav_gui_event_get_param(e));
        if (k != nullptr) onKey(tb, *k);
        break;
    }
    // The main phase comes before the children and the post phase after them, so the placeholder
    // lies beneath the label and the cursor on top of it.
    case KAV_EVENT_DRAW_MAIN:
        drawPlaceholder(tb, e);
        break;
    case KAV_EVENT_DRAW_POST:
        drawCursor(tb, e);
        break;
    default:
        break;
    }
}

// In password mode this is the readable password. The pointer leads into the box's own buffer and
// is good only until the text changes.
const char *kav_textbox_get_text(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    return tb != nullptr ? realText(tb) : "";
}

void kav_textbox_set_text(KavCGuiObject_t *obj, const char *txt) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr || txt == nullptr) return;
    bool same = true;
    char *clean = cleanText(tb, txt, &same);
    if (!same && clean == nullptr) return;
    const char *in = same ? txt : clean;
    if (hasFilters(tb)) {
        // The empty texts are obtained before anything is cleared, so that without memory the old
        // text stays whole.
        char *empty = dupBytes("", 0);
        char *emptyReal = tb->password_mode ? dupBytes("", 0) : nullptr;
        if (empty == nullptr || (tb->password_mode && emptyReal == nullptr)) {
            kav_mem_free(empty);
            kav_mem_free(emptyReal);
            wipeFree(clean);
            return;
        }
        clearSelection(tb);
        labelInstall(tb, empty);
        if (tb->password_mode) {
            wipeFree(tb->password_text);
            tb->password_text = emptyReal;
        }
        // addChar inserts at the cursor, so it has to be at the start of the emptied text before
        // the first letter goes in.
        moveCursor(tb, KAV_TEXTBOX_CURSOR_LAST, true);
        const bool alive = addLetters(tb, in);
        // The cleaned copy does not belong to the box and is released even when a handler has
        // deleted the box.
        wipeFree(clean);
        if (!alive) return;
    } else {
        const size_t len = std::strlen(in);
        // Without filters the text is installed in one piece and no KAV_EVENT_INSERT is sent. Both
        // copies are made before the old texts go, so a failure changes nothing.
        char *shown = dupBytes(in, len);
        char *real = tb->password_mode ? dupBytes(in, len) : nullptr;
        wipeFree(clean);
        if (shown == nullptr || (tb->password_mode && real == nullptr)) {
            wipeFree(shown);
            wipeFree(real);
            return;
        }
        clearSelection(tb);
        labelInstall(tb, shown);
        if (tb->password_mode) {
            wipeFree(tb->password_text);
            tb->password_text = real;
        }
        moveCursor(tb, KAV_TEXTBOX_CURSOR_LAST, true);
    }
    placeholderCheck(tb);
    // The new text was put in readable, so hiding has to be arranged as it is after typing.
    if (tb->password_mode) pwdCharHider(tb);
    kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
}

void kav_textbox_add_char(KavCGuiObject_t *obj, uint32_t c) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb != nullptr) addChar(tb, c);
}

void kav_textbox_add_text(KavCGuiObject_t *obj, const char *txt) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb != nullptr && txt != nullptr) addText(tb, txt);
}

void kav_textbox_del_char(KavCGuiObject_t *obj) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr || tb->cursor_pos == 0) return;
    bool alive = true;
    // A handler can refuse the deletion or offer a text, which is then inserted while the letter
    // stays.
    if (!insertCheck(tb, kDeleteMark, &alive)) return;
    if (tb->cursor_pos == 0) return;  // a handler moved it
    // The cursor stands between letters: at position 5 the letter before it has index 4.
    cutAt(tb, tb->cursor_pos - 1, 1);
    clearSelection(tb);
    placeholderCheck(tb);
    moveCursor(tb, static_cast<int32_t>(std::min<uint32_t>(tb->cursor_pos - 1, INT32_MAX)), true);
    kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
}

void kav_textbox_del_char_forward(KavCGuiObject_t *obj) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr) return;
    // Deleting forwards is a step to the right followed by a normal deletion. At the end of the
    // text the cursor cannot move, and nothing is deleted.
    const uint32_t old = tb->cursor_pos;
    kav_textbox_cursor_right(obj);
    if (tb->cursor_pos != old) kav_textbox_del_char(obj);
}

void kav_textbox_set_cursor_pos(KavCGuiObject_t *obj, int32_t pos) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr) return;
    // Negative positions are not compared here, as moveCursor must first turn them into real ones.
    if (pos >= 0 && static_cast<uint32_t>(pos) == tb->cursor_pos) return;
    moveCursor(tb, pos, false);
}

void kav_textbox_cursor_right(KavCGuiObject_t *obj) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr) return;
    const uint32_t n = kav_txt_utf8_get_length(labelText(tb));
    // The cursor may also stop behind the last letter, so a text of n letters has n + 1 positions.
    if (tb->cursor_pos < n) kav_textbox_set_cursor_pos(obj, static_cast<int32_t>(tb->cursor_pos + 1));
}

void kav_textbox_cursor_left(KavCGuiObject_t *obj) {
    KavCGuiTextbox_t *tb = box(obj);
    // At 0 the subtraction below would wrap around to a huge position and send the cursor to the
    // end.
    if (tb == nullptr || tb->cursor_pos == 0) return;
    kav_textbox_set_cursor_pos(obj, static_cast<int32_t>(std::min<uint32_t>(tb->cursor_pos - 1, INT32_MAX)));
}

namespace {
void cursorVertical(KavCGuiTextbox_t *tb, bool down) {
    const KavCGuiFont_t *font = labelFont(tb);
    if (font == nullptr) return;
    KavCGuiPoint_t pos;
    kav_label_get_letter_pos(tb->label, tb->cursor_pos, &pos);
    // One more than the line distance, to land inside the neighbouring line and not on its edge.
    const int32_t step = kav_obj_get_style_coord(tb->label, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LINE_SPACE) +
                         kav_font_get_line_height(font) + 1;
    const int32_t y = down ? pos.y + step : pos.y - step;
    // Below the last line there is nothing to go to, and the cursor stays.
    if (down && y >= kav_gui_obj_get_height(tb->label)) return;
    // Moving the cursor overwrites the remembered column, so it is kept here and put back. From
    // column 80 through a line that ends at 30, the next step down aims at 80 again.
    const KavCGuiCoord_t column = tb->cursor_column_x;
    KavCGuiPoint_t at = {column, clampCoord(y)};
    const uint32_t letter = kav_label_get_letter_on(tb->label, &at);
    kav_textbox_set_cursor_pos(&tb->obj, static_cast<int32_t>(std::min<uint32_t>(letter, INT32_MAX)));
    tb->cursor_column_x = column;
}
}  // namespace

void kav_textbox_cursor_up(KavCGuiObject_t *obj) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb != nullptr) cursorVertical(tb, false);
}

void kav_textbox_cursor_down(KavCGuiObject_t *obj) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb != nullptr) cursorVertical(tb, true);
}

uint32_t kav_textbox_get_cursor_pos(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    return tb != nullptr ? tb->cursor_pos : 0;
}

void kav_textbox_set_cursor_click_pos(KavCGuiObject_t *obj, bool en) {
    if (KavCGuiTextbox_t *tb = box(obj)) tb->cursor_click_pos = en ? 1 : 0;
}

bool kav_textbox_get_cursor_click_pos(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    return tb != nullptr && tb->cursor_click_pos != 0;
}

void kav_textbox_set_placeholder_text(KavCGuiObject_t *obj, const char *txt) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr || txt == nullptr) return;
    // An empty text removes the placeholder; null above leaves it as it is.
    if (txt[0] == '\0') {
        kav_mem_free(tb->placeholder_text);
        tb->placeholder_text = nullptr;
    } else {
        char *copy = dupBytes(txt, std::strlen(txt));
        if (copy == nullptr) return;  // the old placeholder stays
        kav_mem_free(tb->placeholder_text);
        tb->placeholder_text = copy;
    }
    kav_gui_obj_invalidate(obj);
}

const char *kav_textbox_get_placeholder_text(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    return tb != nullptr && tb->placeholder_text != nullptr ? tb->placeholder_text : "";
}

void kav_textbox_set_password_mode(KavCGuiObject_t *obj, bool en) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr || (tb->password_mode != 0) == en) return;
    if (en) {
        const char *shown = labelText(tb);
        // The readable text has to be saved before hideAll overwrites the label with bullets.
        char *real = dupBytes(shown, std::strlen(shown));
        if (real == nullptr) return;  // stays a plain box
        tb->password_text = real;
        // The mode is switched only once the real text is in place, because from now on realText
        // reads it from there.
        tb->password_mode = 1;
        hideAll(tb);
        clearSelection(tb);
        refrCursorArea(tb);
        return;
    }
    // The copy is made while the mode is still on, since realText would otherwise return the
    // bullets.
    char *shown = dupBytes(realText(tb), std::strlen(realText(tb)));
    if (shown == nullptr) return;  // stays hidden
    // A hiding timer still running has no work left once the text is plain.
    kav_anim_del(tb, pwd_char_hider_anim);
    tb->password_mode = 0;
    clearSelection(tb);
    labelInstall(tb, shown);
    wipeFree(tb->password_text);
    tb->password_text = nullptr;
    refrCursorArea(tb);
}

bool kav_textbox_get_password_mode(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    return tb != nullptr && tb->password_mode != 0;
}

void kav_textbox_set_password_bullet(KavCGuiObject_t *obj, const char *bullet) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr) return;
    if (bullet == nullptr) {
        if (tb->password_bullet == nullptr) return;
        kav_mem_free(tb->password_bullet);
        tb->password_bullet = nullptr;
    } else {
        char *copy = dupBytes(bullet, std::strlen(bullet));
        if (copy == nullptr) return;
        kav_mem_free(tb->password_bullet);
        tb->password_bullet = copy;
    }
    // The text already hidden changes to the new bullet. hideAll counts letters, and old bullets
    // count just like typed ones.
    if (tb->password_mode) hideAll(tb);
    kav_gui_obj_invalidate(obj);
}

const char *kav_textbox_get_password_bullet(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr) return "*";
    // The custom bullet is returned as it was set, even if it is longer than one letter;
    // bulletLetter does the trimming.
    if (tb->password_bullet != nullptr) return tb->password_bullet;
    const KavCGuiFont_t *font = static_cast<const KavCGuiFont_t *>(
        kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_FONT).ptr);
    KavCGuiFontGlyphDsc_t g;
    // The round bullet is chosen only when a font really supplies the glyph, because a replacement
    // box in its place would look like an error.
    if (font != nullptr && kav_font_get_glyph_dsc(font, &g, kBulletLetter, 0) && g.resolved_font != nullptr)
        return "\xE2\x80\xA2";
    return "*";
}

void kav_textbox_set_password_show_time(KavCGuiObject_t *obj, uint16_t time) {
    // Applies from the next letter typed; a timer already running keeps the time it was started
    // with.
    if (KavCGuiTextbox_t *tb = box(obj)) tb->password_show_time = time;
}

uint16_t kav_textbox_get_password_show_time(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    return tb != nullptr ? tb->password_show_time : 0;
}

void kav_textbox_set_one_line(KavCGuiObject_t *obj, bool en) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr) return;
    if (en) {
        tb->one_line = 1;
        // The label grows with its text but is at least as wide as the box. A long line therefore
        // makes the box scroll sideways and does not wrap.
        kav_gui_obj_set_width(tb->label, KAV_SIZE_CONTENT);
        kav_obj_set_style_min_width(tb->label, kav_pct(100), 0);
        kav_gui_obj_set_height(obj, KAV_SIZE_CONTENT);
    } else {
        tb->one_line = 0;
        kav_gui_obj_set_width(tb->label, kav_pct(100));
        kav_obj_set_style_min_width(tb->label, 0, 0);
        // The local height is removed and not set to a number, so the height from the other styles
        // or the class applies again.
        kav_obj_remove_local_style_prop(obj, KAV_STYLE_HEIGHT, KAV_GUI_PART_MAIN);
    }
    // The old offset belongs to the other layout and could leave the start of the text out of
    // view.
    kav_obj_scroll_to(obj, 0, 0, false);
}

bool kav_textbox_get_one_line(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    return tb != nullptr && tb->one_line != 0;
}

void kav_textbox_set_accepted_chars(KavCGuiObject_t *obj, const char *list) {
    // Only the pointer is kept: the list must live as long as the box uses it. Text already in the
    // box is not checked again.
    if (KavCGuiTextbox_t *tb = box(obj)) tb->accepted_chars = list;
}

const char *kav_textbox_get_accepted_chars(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    return tb != nullptr ? tb->accepted_chars : nullptr;
}

void kav_textbox_set_max_length(KavCGuiObject_t *obj, uint32_t num) {
    // Counted in letters. A text that is already longer is not cut; it just takes no more.
    if (KavCGuiTextbox_t *tb = box(obj)) tb->max_length = num;
}

uint32_t kav_textbox_get_max_length(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    return tb != nullptr ? tb->max_length : 0;
}

// The box is ignored, as the slot is shared. A call has an effect only inside a KAV_EVENT_INSERT
// handler, since insertCheck clears the slot before it sends the event.
void kav_textbox_set_insert_replace(KavCGuiObject_t *, const char *txt) { ta_insert_replace = txt; }

void kav_textbox_set_text_selection(KavCGuiObject_t *obj, bool en) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr) return;
    tb->text_selection = en ? 1 : 0;
    // A selection left standing could no longer be changed with the pointer or the keys, though
    // deleting would still act on it.
    if (!en) kav_textbox_clear_selection(obj);
}

bool kav_textbox_get_text_selection(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    return tb != nullptr && tb->text_selection != 0;
}

bool kav_textbox_text_is_selected(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr) return false;
    // One end being set is enough to count as a selection; functions that need a range check both
    // ends themselves.
    return kav_label_get_text_selection_start(tb->label) != KAV_TEXTBOX_SEL_NONE ||
           kav_label_get_text_selection_end(tb->label) != KAV_TEXTBOX_SEL_NONE;
}

void kav_textbox_clear_selection(KavCGuiObject_t *obj) {
    if (KavCGuiTextbox_t *tb = box(obj)) clearSelection(tb);
}

void kav_textbox_select_all(KavCGuiObject_t *obj) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr || !tb->text_selection) return;
    // The count is good for the label too, because hidden and real text have equally many letters.
    const uint32_t n = kav_txt_utf8_get_length(realText(tb));
    if (n == 0) {
        clearSelection(tb);
        return;
    }
    kav_label_set_text_sel_start(tb->label, 0);
    kav_label_set_text_sel_end(tb->label, n);
    // The cursor goes to the end, so a key that extends the selection afterwards moves the right
    // end and keeps the start.
    tb->sel_anchor = 0;
    kav_textbox_set_cursor_pos(obj, KAV_TEXTBOX_CURSOR_LAST);
    kav_gui_obj_invalidate(obj);
}

char *kav_textbox_get_selected_text(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr) return nullptr;
    const uint32_t s = kav_label_get_text_selection_start(tb->label);
    const uint32_t e = kav_label_get_text_selection_end(tb->label);
    if (s == KAV_TEXTBOX_SEL_NONE || e == KAV_TEXTBOX_SEL_NONE || s == e) return nullptr;
    const char *txt = realText(tb);
    // The ends count letters, and a bullet can take more bytes than the letter it hides, so the
    // bytes are looked up in the real text. In "aéb" letters 1 to 3 are bytes 1 to 4.
    const uint32_t from = kav_txt_utf8_get_byte_id(txt, std::min(s, e));
    const uint32_t to = kav_txt_utf8_get_byte_id(txt, std::max(s, e));
    if (to <= from) return nullptr;
    // The copy belongs to the caller, who frees it with kav_mem_free.
    return dupBytes(txt + from, to - from);
}

void kav_textbox_del_selection(KavCGuiObject_t *obj) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr) return;
    const uint32_t s = kav_label_get_text_selection_start(tb->label);
    const uint32_t e = kav_label_get_text_selection_end(tb->label);
    if (s == KAV_TEXTBOX_SEL_NONE || e == KAV_TEXTBOX_SEL_NONE) return;
    // Both ends at one place hold no letters: the selection is dropped without asking handlers or
    // sending a change.
    if (s == e) {
        clearSelection(tb);
        return;
    }
    bool alive = true;
    // The whole selection is announced with a single mark, not letter by letter.
    if (!insertCheck(tb, kDeleteMark, &alive)) return;
    const uint32_t lo = std::min(s, e);
    const uint32_t hi = std::max(s, e);
    // A selection from 2 to 5 removes 3 letters starting at 2, and the cursor then goes to 2.
    cutAt(tb, lo, hi - lo);
    clearSelection(tb);
    placeholderCheck(tb);
    moveCursor(tb, static_cast<int32_t>(std::min<uint32_t>(lo, INT32_MAX)), true);
    kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
}

void kav_textbox_set_align(KavCGuiObject_t *obj, KavCGuiTextAlign_t align) {
    KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr) return;
    kav_obj_set_style_text_align(obj, align, 0);
    // In one-line mode the label has a size of its own, so it has to be placed inside the box as
    // well as having its text aligned.
    if (align == KAV_TEXT_ALIGN_CENTER)
        kav_gui_obj_align(tb->label, KAV_ALIGN_TOP_MID, 0, 0);
    else if (align == KAV_TEXT_ALIGN_RIGHT)
        kav_gui_obj_align(tb->label, KAV_ALIGN_TOP_RIGHT, 0, 0);
    else
        kav_gui_obj_align(tb->label, KAV_ALIGN_TOP_LEFT, 0, 0);
}

KavCGuiObject_t *kav_textbox_get_label(const KavCGuiObject_t *obj) {
    return obj != nullptr ? asTb(obj)->label : nullptr;
}

uint32_t kav_textbox_get_current_char(const KavCGuiObject_t *obj) {
    const KavCGuiTextbox_t *tb = box(obj);
    if (tb == nullptr || tb->cursor_pos == 0) return 0;
    const char *txt = realText(tb);
    if (tb->cursor_pos > kav_txt_utf8_get_length(txt)) return 0;
    // The letter before the cursor is wanted: in "abc" with the cursor at 2 the byte is 2, and
    // stepping back gives 'b'. Password boxes give the real letter.
    uint32_t byte = kav_txt_utf8_get_byte_id(txt, tb->cursor_pos);
    return _kav_txt_encoded_prev(txt, &byte);
}
