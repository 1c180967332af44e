// kavCGui/widget/label/KavCGuiLabel.cpp
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/util/KavCGuiAnim.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

// Lays out, draws and edits the text of a label widget, with long text wrapped, clipped, scrolled
// or cut short with dots. The setters change the text or a flag and end in refreshText, which
// measures the text, asks for a new self size and then starts or stops the offset animations or
// writes the dots. Events lead into the same code: a size or style change refreshes, a draw event
// paints with the current offset. The dots are written into the text buffer itself, so their saved
// bytes must be put back before the text is edited, measured or switched to another mode. One
// measurement is shared by all labels and must be forgotten whenever a label's bytes change.
constexpr uint32_t kDotCount = 3;
constexpr uint32_t kDotBytes = kDotCount + 1;  // the dots and their NUL
constexpr KavCGuiCoord_t kNoWidthLimit = 8191;
// An inserted text never grows a label beyond the packet limit.
constexpr uint64_t kMaxTextBytes = 64ull * 1024 * 1024;

KavCGuiLabel_t *asLabel(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiLabel_t *>(obj); }
const KavCGuiLabel_t *asLabel(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiLabel_t *>(obj); }

// The text measuring inputs of the main part.
struct TextParams {
    const KavCGuiFont_t *font;
    KavCGuiCoord_t letter_space;
    KavCGuiCoord_t line_space;
    KavCGuiCoord_t line_height;
    KavCGuiCoord_t content_w;
    KavCGuiCoord_t content_h;
    KavCGuiTextFlag_t flag;
};

// A width set by a layout wins over the style: once w_layout is set the label has to wrap inside
// the width it was given, even if the style still says content.
bool widthFromContent(const KavCGuiObject_t *obj) {
    return !obj->w_layout && kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_WIDTH) == KAV_SIZE_CONTENT;
}

// noWrapAllowed is false only for selfSize, which passes its own very large width instead of the
// no-wrap flag. The other callers get no-wrap when the width follows the content, since the box is
// then meant to fit the text.
KavCGuiTextFlag_t textFlags(const KavCGuiObject_t *obj, bool noWrapAllowed) {
    const KavCGuiLabel_t *l = asLabel(obj);
    KavCGuiTextFlag_t f = KAV_TEXT_FLAG_NONE;
    if (l->recolor) f |= KAV_TEXT_FLAG_RECOLOR;
    if (l->unlimited) f |= KAV_TEXT_FLAG_UNLIMITED;
    if (noWrapAllowed && widthFromContent(obj)) f |= KAV_TEXT_FLAG_NO_WRAP;
    return f;
}

// The font may come back null, in which case line_height is 0; callers check the font before they
// measure or walk lines. The content size is read at this moment, so the result is stale once the
// label is resized.
TextParams textParams(const KavCGuiObject_t *obj) {
    TextParams p;
    p.font = static_cast<const KavCGuiFont_t *>(kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_FONT).ptr);
    p.letter_space = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LETTER_SPACE);
    p.line_space = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LINE_SPACE);
    p.line_height = p.font != nullptr ? kav_font_get_line_height(p.font) : 0;
    p.content_w = kav_gui_obj_get_content_width(obj);
    p.content_h = kav_gui_obj_get_content_height(obj);
    p.flag = textFlags(obj, true);
    return p;
}

// Reads the two styles and lets the bidi code settle them against the text, so that callers work
// with the final alignment and direction. Drawing goes through the same calculation, which keeps
// hit testing in step with what is painted.
void resolveAlign(const KavCGuiObject_t *obj, const char *text, KavCGuiTextAlign_t *align, KavCGuiBaseDir_t *dir) {
    *align = static_cast<KavCGuiTextAlign_t>(kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_ALIGN).num);
    *dir = static_cast<KavCGuiBaseDir_t>(kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BASE_DIR).num);
    kav_bidi_calculate_align(align, dir, text);
}

// Left edge of a line inside the content. For a content width of 100 and a line of 41, centre
// gives 50 - 20 = 30 and right gives 59. A line wider than the content gives a negative shift.
KavCGuiCoord_t alignShift(KavCGuiTextAlign_t align, KavCGuiCoord_t content_w, KavCGuiCoord_t line_w) {
    if (align == KAV_TEXT_ALIGN_CENTER) return static_cast<KavCGuiCoord_t>(content_w / 2 - line_w / 2);
    if (align == KAV_TEXT_ALIGN_RIGHT) return static_cast<KavCGuiCoord_t>(content_w - line_w);
    return 0;
}

char *dupText(const char *s) {
    const size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(kav_mem_alloc(n));
    if (p != nullptr) std::memcpy(p, s, n);
    return p;
}

// The replaced bytes sit either in the small buffer inside the label or in a heap block;
// dot_save_on_heap tells which member of dot_save is in use.
const char *savedDots(const KavCGuiLabel_t *l) { return l->dot_save_on_heap ? l->dot_save.tmp_ptr : l->dot_save.tmp; }

// The answer depends on long_mode as well as dots_end, so dots have to be reverted while the mode
// is still KAV_LABEL_LONG_DOT. After a mode change they would no longer be recognised and the
// saved bytes would never be put back.
bool dotsShown(const KavCGuiLabel_t *l) {
    return l->long_mode == KAV_LABEL_LONG_DOT && l->dots_end != KAV_LABEL_DOTS_NONE && l->text != nullptr;
}

// Frees the block only when the flag says there is one, then clears flag and storage together, so
// a second call does nothing harmful.
void releaseDotSave(KavCGuiLabel_t *l) {
    if (l->dot_save_on_heap) kav_mem_free(l->dot_save.tmp_ptr);
    l->dot_save_on_heap = 0;
    std::memset(&l->dot_save, 0, sizeof(l->dot_save));
}

// The last text measured. One change of a label measures its text several
// times with the same inputs (the refresh, the self size it asks for, the
// layout's own ask, the refresh after the resize): for a long text that was
// most of the work. Every change of a label's bytes forgets it. A measuring
// asked for the start of one line keeps it too (the dots' line, which the
// letter search then need not find again from the text's start).
struct Measured {
    const KavCGuiLabel_t *label = nullptr;
    const char *text = nullptr;
    const KavCGuiFont_t *font = nullptr;
    KavCGuiCoord_t letter_space = 0;
    KavCGuiCoord_t line_space = 0;
    KavCGuiCoord_t max_width = 0;
    KavCGuiTextFlag_t flag = 0;
    KavCGuiPoint_t size = {0, 0};
    uint32_t line = UINT32_MAX;        // the line whose start is kept
    uint32_t line_start = UINT32_MAX;  // its first byte; UINT32_MAX: not reached
};
// A single slot for all labels: measuring another label, or the same one with other inputs,
// replaces it. It is plain shared state without a lock.
Measured g_measured;

// Clears the slot only if it belongs to this label. The slot compares the text by pointer and not
// by content, so bytes changed in place would otherwise be answered with the old size.
void forgetMeasure(const KavCGuiLabel_t *l) {
    if (g_measured.label == l) g_measured = Measured{};
}

// Every input that the measuring takes is compared, apart from the line to keep, which measureText
// checks itself. An empty slot has a null label and so matches no real one.
bool sameMeasure(const Measured &m, const KavCGuiLabel_t *l, const KavCGuiFont_t *font, KavCGuiCoord_t letter_space,
                 KavCGuiCoord_t line_space, KavCGuiCoord_t max_width, KavCGuiTextFlag_t flag) {
    return m.label == l && m.text == l->text && m.font == font && m.letter_space == letter_space &&
           m.line_space == line_space && m.max_width == max_width && m.flag == flag;
}

// `line`: the line whose start to keep (UINT32_MAX: none).
KavCGuiPoint_t measureText(const KavCGuiLabel_t *l, const KavCGuiFont_t *font, KavCGuiCoord_t letter_space,
                           KavCGuiCoord_t line_space, KavCGuiCoord_t max_width, KavCGuiTextFlag_t flag,
                           uint32_t line = UINT32_MAX) {
    // A caller that wants no line start accepts any matching entry and leaves its kept line in
    // place. A caller that names a line needs that same line in the slot; otherwise the text is
    // measured again, even though the size would be equal.
    Measured &m = g_measured;
    if (sameMeasure(m, l, font, letter_space, line_space, max_width, flag) && (line == UINT32_MAX || line == m.line))
        return m.size;
    KavCGuiPoint_t size = {0, 0};
    uint32_t start = UINT32_MAX;
    _kav_txt_get_size_line_start(&size, l->text, font, letter_space, line_space, max_width, flag, line, &start);
    m = Measured{l, l->text, font, letter_space, line_space, max_width, flag, size, line, start};
    return size;
}

// Forgets shown dots without writing (their text is being replaced).
void dropDots(KavCGuiLabel_t *l) {
    releaseDotSave(l);
    l->dots_end = KAV_LABEL_DOTS_NONE;
    forgetMeasure(l);
}

// Puts the saved bytes back into the buffer. dots_end is the letter index just past the dots: if
// it is 8, the dots are letters 5 to 7 and the write starts at the byte of letter 5. The letters
// in front were never touched, so that walk finds the same byte at which applyDots wrote.
void revertDots(KavCGuiLabel_t *l) {
    if (!dotsShown(l)) return;
    char *at = l->text + kav_txt_utf8_get_byte_id(l->text, l->dots_end - kDotCount);
    const char *saved = savedDots(l);
    // The dots overwrote exactly their own bytes and a NUL.
    for (uint32_t i = 0; i < kDotBytes; ++i) {
        // The old byte is read before it is overwritten, because the loop ends after restoring the
        // place where the NUL stood. Bytes further on were not changed by the dots.
        const char was = at[i];
        at[i] = saved[i];
        if (was == '\0') break;
    }
    dropDots(l);
}

// Reads the text as it is without the dots, without writing to it.
class RealText {
public:
    explicit RealText(const KavCGuiLabel_t *l) : text_(l->text) {
        if (dotsShown(l)) {
            // Compare, hash and clone get a const label and cannot revert its dots, so the
            // position of the dots is worked out once here and the saved bytes are laid over it on
            // reading.
            dotByte_ = kav_txt_utf8_get_byte_id(l->text, l->dots_end - kDotCount);
            saved_ = savedDots(l);
        }
    }
    bool empty() const { return text_ == nullptr; }
    // Needs a text, so callers test empty() or length() first. The overlay also covers the NUL
    // that ends the dots, so reading goes on into the untouched rest of the text behind it.
    char at(size_t i) const {
        if (saved_ != nullptr && i >= dotByte_ && i < dotByte_ + kDotBytes) return saved_[i - dotByte_];
        return text_[i];
    }
    size_t length() const {
        if (text_ == nullptr) return 0;
        size_t n = 0;
        while (at(n) != '\0') ++n;
        return n;
    }

private:
    const char *text_;
    size_t dotByte_ = 0;
    const char *saved_ = nullptr;
};

// Gives a new heap copy of the whole text with the dots taken out, or null without memory. A label
// without text yields an empty string, not null. The caller owns the result.
char *dupRealText(const KavCGuiLabel_t *l) {
    const RealText t(l);
    const size_t n = t.length();
    auto *p = static_cast<char *>(kav_mem_alloc(n + 1));
    if (p == nullptr) return nullptr;
    for (size_t i = 0; i < n; ++i) p[i] = t.at(i);
    p[n] = '\0';
    return p;
}

// Positions are computed in 32 bits and cut to the 16-bit range here, so that a large sum stops at
// the limit instead of wrapping to the other sign.
KavCGuiCoord_t clampCoord(int32_t v) {
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return static_cast<KavCGuiCoord_t>(v);
}

// Animation callback. Its address together with the label is also the key by which a running
// horizontal animation is looked up and deleted, so x and y need separate functions.
void set_ofs_x_anim(void *var, int32_t v) {
    auto *l = static_cast<KavCGuiLabel_t *>(var);
    l->offset.x = clampCoord(v);
    kav_gui_obj_invalidate(&l->obj);
}

void set_ofs_y_anim(void *var, int32_t v) {
    auto *l = static_cast<KavCGuiLabel_t *>(var);
    l->offset.y = clampCoord(v);
    kav_gui_obj_invalidate(&l->obj);
}

// A style speed of 0 means none was set, and a third of the display's dpi is used: 130 dpi gives
// 43.
uint32_t scrollSpeed(const KavCGuiObject_t *obj) {
    const auto speed = static_cast<uint32_t>(kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_ANIM_SPEED).num);
    if (speed != 0) return speed;
    return kav_disp_get_dpi(kav_gui_obj_get_disp(obj)) / 3;
}

// Back-and-forth run that continues a running one where it was.
void startScroll(KavCGuiLabel_t *l, KavCGuiAnimExecCb_t exec, int32_t start, int32_t end, uint32_t speed) {
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = l;
    a.exec_cb = exec;
    a.repeat_cnt = KAV_ANIM_REPEAT_INFINITE;
    a.playback_delay = 300;
    a.repeat_delay = 300;
    a.start_value = start;
    a.end_value = end;
    // A refresh can come while the text is already moving. The elapsed time of the old run is
    // taken over, and early_apply is cleared so that starting the new run does not first jump to
    // the start value.
    const KavCGuiAnim_t *old = kav_anim_get(l, exec);
    if (old != nullptr) {
        if (old->act_time < a.time) {
            a.act_time = old->act_time;
            a.early_apply = 0;
            // The old run was on its way back: the ends are swapped and playback_now is set, so
            // the new run goes on backwards instead of turning round.
            if (old->playback_now) {
                a.start_value = end;
                a.end_value = start;
                a.playback_now = 1;
            }
        }
    } else if (a.time > 0) {
        a.act_time = 0;
        a.early_apply = 0;
    }
    // The time comes from the distance between the ends, which is the same in both directions, so
    // the swap above does not matter to it. The way back takes as long as the way out.
    a.time = static_cast<int32_t>(kav_anim_speed_to_time(speed, start, end));
    a.playback_time = static_cast<uint32_t>(a.time);
    kav_anim_start(&a);
}

void startCircular(KavCGuiLabel_t *l, KavCGuiAnimExecCb_t exec, int32_t start, int32_t end, uint32_t speed,
                   const KavCGuiAnim_t *tmpl) {
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = l;
    a.exec_cb = exec;
    a.repeat_cnt = KAV_ANIM_REPEAT_INFINITE;
    a.start_value = start;
    a.end_value = end;
    a.time = static_cast<int32_t>(kav_anim_speed_to_time(speed, start, end));
    // A style animation acts as a template for the repeat delay and the starting time only; ends,
    // duration and callback stay the label's own. Without a template the run goes on from the
    // elapsed time of the old one, as long as that fits in the new duration.
    if (tmpl != nullptr) {
        a.repeat_delay = tmpl->repeat_delay;
        a.act_time = tmpl->act_time;
    } else {
        const KavCGuiAnim_t *old = kav_anim_get(l, exec);
        const int32_t act = old != nullptr ? old->act_time : 0;
        if (act < a.time) {
            a.act_time = act;
            a.early_apply = 0;
        }
    }
    kav_anim_start(&a);
}

uint32_t letterOnImpl(const KavCGuiObject_t *obj, KavCGuiPoint_t pos, KavCGuiCoord_t *letterX,
                      KavCGuiCoord_t *letterW, bool *onLine, uint32_t fromLine = 0, uint32_t fromByte = 0);

// Where the dots go: the point a few dots' width short of the content's
// right edge on the last line that is wholly visible, relative to the
// content area; and the line the letter search finds it on (for its start
// to be kept by the measuring), UINT32_MAX when lines do not advance.
KavCGuiPoint_t dotProbe(const TextParams &p, uint32_t *line) {
    // With a content width of 100, a dot 4 wide and a letter space of 1, one dot takes 5 and the
    // probe lies at x = 100 - 15 = 85.
    const int32_t dotW = kav_font_get_glyph_width(p.font, '.', '.') + p.letter_space;
    KavCGuiPoint_t probe;
    probe.x = clampCoord(p.content_w - static_cast<int32_t>(kDotCount) * dotW);
    const int32_t h = p.content_h;
    const int32_t step = p.line_height + p.line_space;
    const int32_t r = step > 0 ? h % step : 0;
    probe.y = clampCoord(r < p.line_height ? h - p.line_space - r : h + p.line_height - r);
    // The search stops at the first line whose bottom (its y plus the line
    // height) is not above the probe: line k lies at k * step.
    *line = UINT32_MAX;
    if (step > 0) {
        const int32_t over = probe.y - p.line_height;
        *line = over <= 0 ? 0u : static_cast<uint32_t>((over + step - 1) / step);
    }
    return probe;
}

void applyDots(KavCGuiLabel_t *l, const TextParams &p, const KavCGuiPoint_t &size) {
    KavCGuiObject_t *obj = &l->obj;
    // Dots are wanted only if the text is taller than the content, has more than one line and has
    // more than three letters. A single line that is cut by a low box stays as it is, since there
    // is no earlier line to end with dots.
    if (!(p.content_h < size.y && p.line_height < size.y && kav_txt_utf8_get_length(l->text) > kDotCount)) {
        dropDots(l);
        return;
    }
    if (l->static_text) {
        // Dots are written into the text: a caller's text is never written.
        char *own = dupText(l->text);
        if (own == nullptr) {
            dropDots(l);
            return;
        }
        l->text = own;
        l->static_text = 0;
    }
    uint32_t line;
    const KavCGuiPoint_t probe = dotProbe(p, &line);
    // The search may start at the probe's line when the measuring just kept
    // its start with the layout the search walks (the self size asked for
    // meanwhile may have changed the content width).
    uint32_t fromLine = 0, fromByte = 0;
    const TextParams now = textParams(obj);
    const Measured &m = g_measured;
    if (line != UINT32_MAX && m.line == line && m.line_start != UINT32_MAX &&
        sameMeasure(m, l, now.font, now.letter_space, now.line_space, now.content_w, now.flag)) {
        fromLine = line;
        fromByte = m.line_start;
    }
    // The probe is relative to the content area: the public query takes a
    // point relative to the label and would move it up and left by the
    // paddings, putting the dots on a line above the last visible one.
    uint32_t letter = letterOnImpl(obj, probe, nullptr, nullptr, nullptr, fromLine, fromByte);
    uint32_t byte = kav_txt_utf8_get_byte_id(l->text, letter);
    const size_t len = std::strlen(l->text);
    // Stepping back re-walks from the start: the revert finds the dots by
    // that forward walk, and a backward step over invalid bytes (0xFF, lone
    // continuations) would pass several letters while counting one.
    while (len < static_cast<size_t>(byte) + kDotCount && letter > 0) {
        --letter;
        byte = kav_txt_utf8_get_byte_id(l->text, letter);
    }
    // Collects whole letters until at least the four bytes that will be overwritten are covered.
    // Four ASCII letters give n = 4; with three-byte letters the first gives 3, which is too few,
    // and the second makes it 6.
    uint32_t end = byte;
    for (uint32_t taken = 0; end - byte < kDotBytes && taken < 4; ++taken) {
        if (l->text[end] == '\0') {
            ++end;  // the NUL counts as a letter of its own
            break;
        }
        kav_txt_utf8_next(l->text, &end);
    }
    const uint32_t n = end - byte;
    // The old save has to go before the new one is stored, because the inline buffer and the heap
    // pointer share dot_save.
    releaseDotSave(l);
    if (n <= sizeof(l->dot_save.tmp)) {
        std::memcpy(l->dot_save.tmp, l->text + byte, n);
    } else {
        auto *heap = static_cast<char *>(kav_mem_alloc(n + 1));
        if (heap == nullptr) {
            // Without a place for the saved bytes the text could not be restored later, so it is
            // left whole and shown without dots.
            l->dots_end = KAV_LABEL_DOTS_NONE;
            kav_gui_obj_invalidate(obj);
            return;
        }
        std::memcpy(heap, l->text + byte, n);
        heap[n] = '\0';
        l->dot_save.tmp_ptr = heap;
        l->dot_save_on_heap = 1;
    }
    // Copies the three dots and the literal's NUL, which ends the text for drawing and measuring.
    // The bytes after it stay in the buffer for the revert.
    std::memcpy(l->text + byte, "...", kDotBytes);
    l->dots_end = letter + kDotCount;
    forgetMeasure(l);
}

void refreshText(KavCGuiObject_t *obj) {
    KavCGuiLabel_t *l = asLabel(obj);
    if (l->text == nullptr) return;
    // Shown dots are not the text: measuring them would save them as its tail.
    revertDots(l);
    // The drawing hint remembers a line start of the former layout; -1 makes it invalid before the
    // next draw.
    l->hint.line_start = -1;
    const TextParams p = textParams(obj);
    KavCGuiPoint_t size = {0, 0};
    // Dots will look for the last visible line: the measuring keeps its start.
    uint32_t dotLine = UINT32_MAX;
    if (l->long_mode == KAV_LABEL_LONG_DOT && p.font != nullptr) dotProbe(p, &dotLine);
    if (p.font != nullptr) size = measureText(l, p.font, p.letter_space, p.line_space, p.content_w, p.flag, dotLine);
    kav_gui_obj_refresh_self_size(obj);
    if (l->text == nullptr) return;  // a size handler may have replaced it

    if (l->long_mode == KAV_LABEL_LONG_SCROLL || l->long_mode == KAV_LABEL_LONG_SCROLL_CIRCULAR) {
        const uint32_t speed = scrollSpeed(obj);
        const bool circular = l->long_mode == KAV_LABEL_LONG_SCROLL_CIRCULAR;
        KavCGuiTextAlign_t align;
        KavCGuiBaseDir_t dir;
        resolveAlign(obj, l->text, &align, &dir);
        const bool rtl = dir == KAV_BASE_DIR_RTL;
        const auto *tmpl = static_cast<const KavCGuiAnim_t *>(
            circular ? kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_ANIM).ptr : nullptr);
        // Sideways movement comes first: text that is too wide scrolls in x and has its y
        // animation removed. Only text that fits in width but is too tall scrolls in y.
        if (size.x > p.content_w) {
            if (circular) {
                // The circular run covers the text plus a gap of three spaces. With a text width
                // of 160 and spaces of 4 the offset goes from 0 to -172; drawMain paints a second
                // copy 172 further right, which has then reached the starting place, so the repeat
                // shows no jump.
                const int32_t gap = 3 * static_cast<int32_t>(kav_font_get_glyph_width(p.font, ' ', ' '));
                if (rtl)
                    startCircular(l, set_ofs_x_anim, -(gap + size.x), 0, speed, tmpl);
                else
                    startCircular(l, set_ofs_x_anim, 0, -(size.x + gap), speed, tmpl);
            } else if (rtl) {
                // Text that reads from the right starts with its right end visible. For content
                // 100 and text 160 the offset runs from -60 to 0, the reverse of the other
                // direction.
                startScroll(l, set_ofs_x_anim, p.content_w - size.x, 0, speed);
            } else {
                startScroll(l, set_ofs_x_anim, 0, p.content_w - size.x, speed);
            }
        } else {
            kav_anim_del(l, set_ofs_x_anim);
            l->offset.x = 0;
            // The plain run goes one line height past the end of the text: content 40, text 100
            // and line height 16 end at -76, leaving a blank line below. The return is needed
            // because the code after this block deletes the y animation just started.
            if (size.y > p.content_h) {
                if (circular)
                    startCircular(l, set_ofs_y_anim, 0, -(size.y + p.line_height), speed, tmpl);
                else
                    startScroll(l, set_ofs_y_anim, 0, p.content_h - size.y - p.line_height, speed);
                kav_gui_obj_invalidate(obj);
                return;
            }
        }
        kav_anim_del(l, set_ofs_y_anim);
        l->offset.y = 0;
    } else if (l->long_mode == KAV_LABEL_LONG_DOT && p.font != nullptr) {
        applyDots(l, p, size);
    }
    kav_gui_obj_invalidate(obj);
}

// Where the lines of `text` start: the line holding `byte` (or the last).
struct LineWalk {
    uint32_t start = 0;
    uint32_t end = 0;  // byte just past the line
    int32_t y = 0;
};

// Length in bytes of the line that starts at `from`; 0 only at the end of the text. Every line
// walk here uses it, so that they agree on where lines break.
uint32_t nextLine(const char *text, const TextParams &p, uint32_t from) {
    const uint32_t n = _kav_txt_get_next_line(text + from, p.font, p.letter_space, p.content_w, nullptr, p.flag);
    if (n != 0 || text[from] == '\0') return n;
    // A line always takes a letter, or the walk would never end.
    uint32_t i = from;
    kav_txt_utf8_next(text, &i);
    return i - from;
}

// Letter under a point relative to the content area; the x and width of
// that letter and whether the point lies on a line go to the optional outs.
// The lines are walked from line `fromLine`, which starts at `fromByte`: a
// line at or above the one under the point, found with the same layout.
uint32_t letterOnImpl(const KavCGuiObject_t *obj, KavCGuiPoint_t pos, KavCGuiCoord_t *letterX,
                      KavCGuiCoord_t *letterW, bool *onLine, uint32_t fromLine, uint32_t fromByte) {
    const KavCGuiLabel_t *l = asLabel(obj);
    if (onLine != nullptr) *onLine = false;
    const char *text = l->text;
    if (text == nullptr) return 0;
    const TextParams p = textParams(obj);
    if (p.font == nullptr) return 0;
    KavCGuiTextAlign_t align;
    KavCGuiBaseDir_t dir;
    resolveAlign(obj, text, &align, &dir);

    uint32_t start = fromByte;
    uint32_t end = 0;
    // The walk may begin in the middle of the text, so y is set to where that line lies. A
    // fromLine that does not belong to fromByte would shift every later comparison.
    int32_t y = static_cast<int32_t>(fromLine) * (p.line_height + p.line_space);
    bool found = false;
    while (text[start] != '\0') {
        end = start + nextLine(text, p, start);
        if (pos.y <= y + p.line_height) {
            found = true;
            break;
        }
        y += p.line_height + p.line_space;
        start = end;
    }
    // The point lies below the last line or the text is empty: the answer is the index just past
    // the last letter, and onLine stays false.
    if (!found) return kav_txt_utf8_get_length(text);
    // Only on a last line without a closing new-line may the result be the place after its last
    // letter. On other lines that index would already be the first letter of the next line.
    const bool endIncluded = text[end - 1] != '\n' && text[end] == '\0';
    const uint32_t lineLen = end - start;
    const char *line = text + start;

    // The letters are walked in the order they appear on screen, which differs from the stored
    // order in mixed-direction text. Without the scratch buffer the stored order is used and the
    // mapping back is skipped.
    auto *scratch = static_cast<char *>(kav_mem_buf_get(lineLen + 1));
    const char *visual = line;
    if (scratch != nullptr) {
        _kav_bidi_process_paragraph(line, scratch, lineLen, dir, nullptr, 0);
        visual = scratch;
    }
    int32_t x = alignShift(align, p.content_w, kav_txt_get_width(line, lineLen, p.font, p.letter_space, p.flag));
    KavCGuiTxtCmdState_t cmd = KAV_TXT_CMD_NONE;
    uint32_t i = 0;
    int32_t w = 0;
    while (i < lineLen) {
        // The decoder moves i past the letter, so the letter's own start is kept for the case that
        // the point falls on it.
        const uint32_t cur = i;
        uint32_t letter = 0;
        uint32_t next = 0;
        _kav_txt_encoded_letter_next_2(visual, &letter, &next, &i);
        if (i > lineLen) i = lineLen;
        // Letters of a recolor command are not drawn and so take no width.
        if (l->recolor && _kav_txt_is_cmd(&cmd, letter)) continue;
        w = kav_font_get_glyph_width(p.font, letter, next);
        // The first letter whose right edge lies beyond the point is taken. With letters 8 wide
        // and a space of 2, x = 7 gives letter 0, while x = 9, in the space, gives letter 1.
        if (x + w > pos.x) {
            i = cur;
            break;
        }
        if (i >= lineLen && !endIncluded) {
            i = cur;  // right of the line: its last letter
            break;
        }
        x += w + p.letter_space;
        // If the loop runs out behind the last letter, no letter was hit and the reported width
        // has to be 0.
        w = 0;
    }
    uint32_t index = kav_txt_utf8_get_char_id(visual, i);
    // Turns the on-screen index into the stored one. At the NUL there is no letter to map, so the
    // index stays as it is.
    if (text[start + i] != '\0' && scratch != nullptr) {
        const uint16_t logical = _kav_bidi_get_logical_pos(line, nullptr, lineLen, dir, index, nullptr);
        if (logical != KAV_BIDI_POS_NONE) index = logical;
    }
    kav_mem_buf_release(scratch);
    if (letterX != nullptr) *letterX = clampCoord(x);
    if (letterW != nullptr) *letterW = clampCoord(w);
    if (onLine != nullptr) *onLine = true;
    return kav_txt_utf8_get_char_id(text, start) + index;
}

void drawMain(KavCGuiObject_t *obj, KavCGuiEvent_t *e) {
    KavCGuiLabel_t *l = asLabel(obj);
    auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
    if (l->text == nullptr || ctx == nullptr) return;
    KavCGuiArea_t area;
    kav_gui_obj_get_content_coords(obj, &area);
    KavCGuiDrawLabelDsc_t dsc;
    kav_draw_label_dsc_init(&dsc);
    kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_MAIN, &dsc);
    if (dsc.font == nullptr) return;
    dsc.ofs_x = l->offset.x;
    dsc.ofs_y = l->offset.y;
    dsc.flag = textFlags(obj, true);
    kav_bidi_calculate_align(&dsc.align, &dsc.bidi_dir, l->text);
    // Both ends have to be set; with one of them off nothing is marked.
    if (l->sel_start != KAV_LABEL_TEXT_SELECTION_OFF && l->sel_end != KAV_LABEL_TEXT_SELECTION_OFF) {
        dsc.sel_start = l->sel_start;
        dsc.sel_end = l->sel_end;
        dsc.sel_color = _kav_obj_style_apply_color_filter(
            obj, KAV_GUI_PART_SELECTED, kav_obj_get_style_prop(obj, KAV_GUI_PART_SELECTED, KAV_STYLE_TEXT_COLOR).color);
        dsc.sel_bg_color = kav_obj_get_style_prop(obj, KAV_GUI_PART_SELECTED, KAV_STYLE_BG_COLOR).color;
    }
    const bool scrolling = l->long_mode == KAV_LABEL_LONG_SCROLL || l->long_mode == KAV_LABEL_LONG_SCROLL_CIRCULAR;
    const int32_t areaW = area.x2 - area.x1 + 1;
    const int32_t areaH = area.y2 - area.y1 + 1;
    KavCGuiPoint_t full = {0, 0};
    // Scrolling text is measured without a practical width limit, since the second copies and the
    // alignment depend on its full width.
    if (scrolling)
        full = measureText(l, dsc.font, dsc.letter_space, dsc.line_space, kNoWidthLimit, dsc.flag);
    // The offsets are counted from the left edge of the content. A centred or right-aligned wide
    // text would get a negative shift on top of them.
    if (scrolling && (dsc.align == KAV_TEXT_ALIGN_CENTER || dsc.align == KAV_TEXT_ALIGN_RIGHT) && full.x > areaW)
        dsc.align = KAV_TEXT_ALIGN_LEFT;
    // The hint serves only areas at least 1024 high. The circular mode goes without, as it paints
    // the text more than once at different offsets.
    KavCGuiDrawLabelHint_t *hint =
        (l->long_mode != KAV_LABEL_LONG_SCROLL_CIRCULAR && areaH >= 1024) ? &l->hint : nullptr;

    KavCGuiArea_t clip;
    if (!_kav_area_intersect(&clip, &area, ctx->clip_area)) return;
    const KavCGuiArea_t *clipOld = ctx->clip_area;
    // Wrapped text follows the label's own scrolling: the area's top moves up by the scroll
    // distance, and its bottom reaches down to the label's edge.
    if (l->long_mode == KAV_LABEL_LONG_WRAP) {
        const KavCGuiCoord_t s = kav_obj_get_scroll_top(obj);
        area.y1 = clampCoord(area.y1 - s);
        area.y2 = obj->coords.y2;
    }
    // Keeps moving text out of the paddings. clip is a local, so the old clip area must be back in
    // the context before this method returns.
    if (scrolling) ctx->clip_area = &clip;
    kav_draw_label(ctx, &dsc, &area, l->text, hint);
    if (l->long_mode == KAV_LABEL_LONG_SCROLL_CIRCULAR) {
        const int32_t gap = 3 * static_cast<int32_t>(kav_font_get_glyph_width(dsc.font, ' ', ' '));
        // The follower of the sideways run: at offset -100, with width 160 and a gap of 12, it
        // starts at 72. Offset and gap must match those in refreshText.
        if (full.x > areaW) {
            dsc.ofs_x = clampCoord(l->offset.x + full.x + gap);
            dsc.ofs_y = l->offset.y;
            kav_draw_label(ctx, &dsc, &area, l->text, hint);
        }
        // The same for the vertical run, where the gap is one line height, as in the animation's
        // end value.
        if (full.y > areaH) {
            dsc.ofs_x = l->offset.x;
            dsc.ofs_y = clampCoord(l->offset.y + full.y + kav_font_get_line_height(dsc.font));
            kav_draw_label(ctx, &dsc, &area, l->text, hint);
        }
    }
    ctx->clip_area = clipOld;
}

void selfSize(KavCGuiObject_t *obj, KavCGuiEvent_t *e) {
    const KavCGuiLabel_t *l = asLabel(obj);
    KavCGuiPoint_t *res = kav_gui_event_get_self_size_info(e);
    if (res == nullptr || l->text == nullptr) return;
    const TextParams p = textParams(obj);
    if (p.font == nullptr) return;
    // With a width that follows the content, the current content width is the result and not an
    // input, so the text is measured against the large limit. Otherwise it wraps at the width the
    // label has.
    const KavCGuiCoord_t w = widthFromContent(obj) ? kNoWidthLimit : p.content_w;
    const KavCGuiPoint_t size = measureText(l, p.font, p.letter_space, p.line_space, w, textFlags(obj, false));
    // Only raises the size in the event, so a larger size already put there is kept.
    if (res->x < size.x) res->x = size.x;
    if (res->y < size.y) res->y = size.y;
}

}  // namespace

// The entries are positional and have to stay in the struct's order. The three callbacks make
// labels comparable, cloneable and hashable by mode, recolor flag and text.
const KavCObject_class_t kav_core_label_class = {
    &kavCObject_class,       // base_class
    "KavCLabel",             // class_name
    nullptr,                 // constructor_cb
    nullptr,                 // destructor_cb
    nullptr,                 // user_data
    nullptr,                 // mylogger
    nullptr,                 // event_cb
    kav_label_core_compare,  // compare_cb
    kav_label_core_clone,    // clone_cb
    kav_label_core_hash,     // hash_cb
    nullptr,                 // print_on_cb
    0,                       // width_def
    0,                       // height_def
    0,                       // instance_size
};

// Both default sizes follow the content, so a label without size styles fits its text.
// instance_size has to cover the whole label struct, because asLabel casts the object to it.
const KavCGuiObjClass_t kav_label_class = {
    &kav_gui_obj_class,         // base_class
    &kav_core_label_class,      // core_class_p
    kav_label_constructor,      // gui_constructor_cb
    kav_label_destructor,       // gui_destructor_cb
    kav_label_event,            // gui_event_cb
    KAV_SIZE_CONTENT,           // width_def
    KAV_SIZE_CONTENT,           // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiLabel_t),     // instance_size
};

KavCGuiObject_t *kav_label_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_label_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

// The fields are set by hand first, since both setters called at the end read them: they revert
// dots, delete animations and may free the old text. With the text still null, the mode setter's
// refresh returns at once.
void kav_label_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiLabel_t *l = asLabel(obj);
    l->text = nullptr;
    std::memset(&l->dot_save, 0, sizeof(l->dot_save));
    l->dots_end = KAV_LABEL_DOTS_NONE;
    l->hint.line_start = -1;
    l->hint.y = 0;
    l->hint.coord_y = 0;
    l->sel_start = KAV_LABEL_TEXT_SELECTION_OFF;
    l->sel_end = KAV_LABEL_TEXT_SELECTION_OFF;
    l->offset.x = 0;
    l->offset.y = 0;
    l->long_mode = KAV_LABEL_LONG_WRAP;
    l->static_text = 0;
    l->recolor = 0;
    l->unlimited = 0;
    l->dot_save_on_heap = 0;
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
    kav_label_set_long_mode(obj, KAV_LABEL_LONG_WRAP);
    kav_label_set_text(obj, "Text");
}

void kav_label_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiLabel_t *l = asLabel(obj);
    forgetMeasure(l);  // another label may be made at this address
    // The animations hold a pointer to the label and would write its offset after it is gone.
    kav_anim_del(l, set_ofs_x_anim);
    kav_anim_del(l, set_ofs_y_anim);
    releaseDotSave(l);
    // Static text belongs to the caller and is not freed here.
    if (!l->static_text) kav_mem_free(l->text);
    l->text = nullptr;
}

void kav_label_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The base class handles the event first; unless it reports KAV_RES_OK the label does not
    // touch the object again.
    if (kav_gui_obj_event_base(&kav_label_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    switch (kav_gui_event_get_code(e)) {
    case KAV_EVENT_REFR_EXT_DRAW_SIZE: {
        const auto *font =
            static_cast<const KavCGuiFont_t *>(kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_FONT).ptr);
        // Asks for room outside the box for glyph parts that reach past it: a quarter of the line
        // height, 4 for a line of 16.
        if (font != nullptr) kav_gui_event_set_ext_draw_size(e, static_cast<KavCGuiCoord_t>(font->line_height / 4));
        break;
    }
    // Either change can move the line breaks, so dots, offsets and animations are worked out
    // again.
    case KAV_EVENT_SIZE_CHANGED:
    case KAV_EVENT_STYLE_CHANGED:
        revertDots(asLabel(obj));
        refreshText(obj);
        break;
    case KAV_EVENT_GET_SELF_SIZE:
        selfSize(obj, e);
        break;
    case KAV_EVENT_DRAW_MAIN:
        drawMain(obj, e);
        break;
    default:
        break;
    }
}

void kav_label_set_text(KavCGuiObject_t *obj, const char *text) {
    if (obj == nullptr) return;
    KavCGuiLabel_t *l = asLabel(obj);
    forgetMeasure(l);  // the bytes may change, even behind the same pointer
    kav_gui_obj_invalidate(obj);
    // Null or the label's own pointer means that the text stays and is only taken in again, for
    // instance after its bytes were edited in place. A static text becomes the label's own copy
    // here.
    if (text == nullptr || text == l->text) {
        if (l->text == nullptr) return;
        revertDots(l);
        if (l->static_text) {
            l->text = dupText(l->text);
            l->static_text = 0;
        } else {
            // Shrinking in place cannot fail in a way that loses the text.
            auto *p = static_cast<char *>(kav_mem_realloc(l->text, std::strlen(l->text) + 1));
            if (p != nullptr) l->text = p;
        }
    } else {
        // The new text may lie inside the old buffer: copy before freeing.
        char *copy = dupText(text);
        dropDots(l);
        if (!l->static_text) kav_mem_free(l->text);
        l->text = copy;
        l->static_text = 0;
    }
    refreshText(obj);
}

void kav_label_set_text_fmt(KavCGuiObject_t *obj, const char *fmt, ...) {
    if (obj == nullptr) return;
    KavCGuiLabel_t *l = asLabel(obj);
    forgetMeasure(l);  // the bytes may change, even behind the same pointer
    kav_gui_obj_invalidate(obj);
    // A null format keeps the text and only refreshes.
    if (fmt == nullptr) {
        refreshText(obj);
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    // Formatted first: the arguments may name the current text.
    char *formatted = _kav_txt_set_text_vfmt(fmt, ap);
    va_end(ap);
    dropDots(l);
    if (!l->static_text) kav_mem_free(l->text);
    // The formatted string is heap memory that the label now owns and frees later.
    l->text = formatted;
    l->static_text = 0;
    refreshText(obj);
}

// Keeps the pointer without copying, so the caller's buffer must outlive its use here. Null on a
// label that is already static keeps its pointer and measures the bytes again; null on an owned
// text frees it and leaves the label without text.
void kav_label_set_text_static(KavCGuiObject_t *obj, const char *text) {
    if (obj == nullptr) return;
    KavCGuiLabel_t *l = asLabel(obj);
    forgetMeasure(l);  // the bytes may change, even behind the same pointer
    kav_gui_obj_invalidate(obj);
    if (text == nullptr && l->static_text) {
        refreshText(obj);
        return;
    }
    dropDots(l);
    if (!l->static_text) kav_mem_free(l->text);
    // The const is dropped only to fit the field. Static bytes are not written: applyDots makes a
    // copy first, and the insert and cut methods turn static text away.
    l->text = const_cast<char *>(text);
    l->static_text = text != nullptr ? 1 : 0;
    refreshText(obj);
}

void kav_label_set_long_mode(KavCGuiObject_t *obj, KavCGuiLabelLongMode_t mode) {
    if (obj == nullptr || mode > KAV_LABEL_LONG_CLIP) return;
    KavCGuiLabel_t *l = asLabel(obj);
    // The new mode may need no movement or another kind, so both runs end and the text returns to
    // its place; refreshText starts what the mode needs.
    kav_anim_del(l, set_ofs_x_anim);
    kav_anim_del(l, set_ofs_y_anim);
    l->offset.x = 0;
    l->offset.y = 0;
    l->unlimited = (mode == KAV_LABEL_LONG_SCROLL || mode == KAV_LABEL_LONG_SCROLL_CIRCULAR ||
                    mode == KAV_LABEL_LONG_CLIP)
                       ? 1
                       : 0;
    // Must come before long_mode changes, because dotsShown looks at the old mode.
    revertDots(l);
    l->long_mode = mode & 0x7u;
    refreshText(obj);
}

void kav_label_set_recolor(KavCGuiObject_t *obj, bool on) {
    if (obj == nullptr) return;
    KavCGuiLabel_t *l = asLabel(obj);
    if ((l->recolor != 0) == on) return;
    // The refresh is needed because command letters count as text while recolor is off and take no
    // width while it is on, so the size changes.
    l->recolor = on ? 1 : 0;
    refreshText(obj);
}

// The index counts letters, not bytes, and is stored unchecked. The mark shows once the other end
// is set too.
void kav_label_set_text_sel_start(KavCGuiObject_t *obj, uint32_t index) {
    if (obj == nullptr) return;
    asLabel(obj)->sel_start = index;
    kav_gui_obj_invalidate(obj);
}

void kav_label_set_text_sel_end(KavCGuiObject_t *obj, uint32_t index) {
    if (obj == nullptr) return;
    asLabel(obj)->sel_end = index;
    kav_gui_obj_invalidate(obj);
}

// Gives the label's own buffer, which may be freed or moved by the next text change. While dots
// are shown it holds the shortened text; kav_label_revert_dots brings the full text back first.
char *kav_label_get_text(const KavCGuiObject_t *obj) { return obj != nullptr ? asLabel(obj)->text : nullptr; }
KavCGuiLabelLongMode_t kav_label_get_long_mode(const KavCGuiObject_t *obj) {
    return obj != nullptr ? static_cast<KavCGuiLabelLongMode_t>(asLabel(obj)->long_mode)
                          : static_cast<KavCGuiLabelLongMode_t>(KAV_LABEL_LONG_WRAP);
}
bool kav_label_get_recolor(const KavCGuiObject_t *obj) { return obj != nullptr && asLabel(obj)->recolor != 0; }
uint32_t kav_label_get_text_selection_start(const KavCGuiObject_t *obj) {
    return obj != nullptr ? asLabel(obj)->sel_start : KAV_LABEL_TEXT_SELECTION_OFF;
}
uint32_t kav_label_get_text_selection_end(const KavCGuiObject_t *obj) {
    return obj != nullptr ? asLabel(obj)->sel_end : KAV_LABEL_TEXT_SELECTION_OFF;
}

// The reverse of the letter search: gives the place of a letter relative to the content area, or
// 0, 0 for a null label.
void kav_label_get_letter_pos(const KavCGuiObject_t *obj, uint32_t char_id, KavCGuiPoint_t *pos) {
    if (pos == nullptr) return;
    pos->x = 0;
    pos->y = 0;
    if (obj == nullptr) return;
    const char *text = asLabel(obj)->text;
    const TextParams p = textParams(obj);
    KavCGuiTextAlign_t align;
    KavCGuiBaseDir_t dir;
    resolveAlign(obj, text != nullptr ? text : "", &align, &dir);
    // With no letters to measure, the position is where the first one would go: the middle, the
    // right edge or 0.
    if (text == nullptr || text[0] == '\0' || p.font == nullptr) {
        if (align == KAV_TEXT_ALIGN_CENTER) pos->x = static_cast<KavCGuiCoord_t>(p.content_w / 2);
        if (align == KAV_TEXT_ALIGN_RIGHT) pos->x = p.content_w;
        return;
    }
    const uint32_t byte = kav_txt_utf8_get_byte_id(text, char_id);
    uint32_t start = 0;
    uint32_t end = 0;
    int32_t y = 0;
    while (text[start] != '\0') {
        end = start + nextLine(text, p, start);
        // The last line is kept even when the letter lies at the text's end, so that a cursor
        // after the last letter stays on that line.
        if (byte < end || text[end] == '\0') break;
        y += p.line_height + p.line_space;
        start = end;
    }
    // After a closing line break the cursor belongs on a new, empty line that the walk does not
    // produce. For "ab\n" and letter 3, the byte before is the new-line and the byte itself is the
    // NUL, so y moves one step down and the line is empty.
    if (byte != 0 && (text[byte - 1] == '\n' || text[byte - 1] == '\r') && text[byte] == '\0') {
        y += p.line_height + p.line_space;
        start = byte;
        end = byte;
    }
    const char *line = text + start;
    const uint32_t lineLen = end - start;
    const uint32_t inLine = byte - start;
    int32_t x = 0;
    // Behind the last letter of a line: its full width when reading from the left, its left edge
    // when reading from the right.
    if (inLine >= lineLen) {
        x = dir == KAV_BASE_DIR_RTL ? 0 : kav_txt_get_width(line, lineLen, p.font, p.letter_space, p.flag);
    } else {
        char *bidi = nullptr;
        const uint32_t logical = kav_txt_utf8_get_char_id(line, inLine);
        const uint16_t visual =
            _kav_bidi_get_visual_pos(line, &bidi, static_cast<uint16_t>(lineLen), dir, logical, nullptr);
        // Starts with the bytes in front of the letter in stored order. If the bidi code returns a
        // reordered line, the part to the left of the letter on screen is measured in that one
        // instead.
        uint32_t prefix = inLine;
        const char *measured = line;
        if (visual != KAV_BIDI_POS_NONE && bidi != nullptr) {
            prefix = kav_txt_utf8_get_byte_id(bidi, visual);
            measured = bidi;
        }
        x = kav_txt_get_width(measured, prefix, p.font, p.letter_space, p.flag);
        // Adds the space between the measured letters and this one; the first letter of a line has
        // none before it.
        if (prefix != 0) x += p.letter_space;
        // A text box's password letters may be in it.
        if (bidi != nullptr) kav_mem_secure_zero(bidi, std::strlen(bidi));
        kav_mem_free(bidi);
    }
    x += alignShift(align, p.content_w, kav_txt_get_width(line, lineLen, p.font, p.letter_space, p.flag));
    pos->x = clampCoord(x);
    pos->y = clampCoord(y);
}

uint32_t kav_label_get_letter_on(const KavCGuiObject_t *obj, const KavCGuiPoint_t *pos_in) {
    if (obj == nullptr || pos_in == nullptr) return 0;
    KavCGuiPoint_t pos;
    // The point is relative to the label, while the search wants it relative to the content: x =
    // 12 with a left padding of 10 becomes 2.
    pos.x = clampCoord(pos_in->x - kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_LEFT));
    pos.y = clampCoord(pos_in->y - kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_TOP));
    return letterOnImpl(obj, pos, nullptr, nullptr, nullptr);
}

// The point is passed on as given, so here it is relative to the content area, unlike in
// kav_label_get_letter_on. A point below the last line is never on a letter.
bool kav_label_is_char_under_pos(const KavCGuiObject_t *obj, const KavCGuiPoint_t *pos) {
    if (obj == nullptr || pos == nullptr) return false;
    KavCGuiCoord_t x = 0;
    KavCGuiCoord_t w = 0;
    bool onLine = false;
    letterOnImpl(obj, *pos, &x, &w, &onLine);
    if (!onLine) return false;
    const KavCGuiCoord_t ls = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LETTER_SPACE);
    // The hit zone is widened by the letter space on both sides and by one more on the right: for
    // x = 10, width 8 and space 2 it runs from 8 to 21.
    return x - ls <= pos->x && pos->x <= x + w + ls + 1;
}

void kav_label_ins_text(KavCGuiObject_t *obj, uint32_t pos, const char *txt) {
    if (obj == nullptr || txt == nullptr) return;
    KavCGuiLabel_t *l = asLabel(obj);
    forgetMeasure(l);
    if (l->text == nullptr || l->static_text) return;
    kav_gui_obj_invalidate(obj);
    // pos counts letters of the full text, so the dots have to go before the length is taken and
    // the place is looked up.
    revertDots(l);
    const size_t oldLen = std::strlen(l->text);
    const size_t insLen = std::strlen(txt);
    // Both lengths and the NUL are added in 64 bits and compared with the limit. Too long a text
    // is refused as a whole, and the refresh brings back the dots reverted above.
    if (static_cast<uint64_t>(oldLen) + insLen + 1 > kMaxTextBytes) {
        refreshText(obj);
        return;
    }
    // The inserted text may lie inside the buffer that is about to move.
    char *own = nullptr;
    if (txt >= l->text && txt <= l->text + oldLen) {
        own = dupText(txt);
        if (own == nullptr) {
            refreshText(obj);
            return;
        }
        txt = own;
    }
    auto *grown = static_cast<char *>(kav_mem_realloc(l->text, oldLen + insLen + 1));
    // If the buffer cannot grow, the old one is still valid and the text stays as it was.
    if (grown != nullptr) {
        l->text = grown;
        if (pos == KAV_LABEL_POS_LAST) pos = kav_txt_utf8_get_length(grown);
        _kav_txt_ins(grown, pos, txt);
    }
    kav_mem_free(own);
    refreshText(obj);
}

void kav_label_cut_text(KavCGuiObject_t *obj, uint32_t pos, uint32_t cnt) {
    if (obj == nullptr) return;
    KavCGuiLabel_t *l = asLabel(obj);
    forgetMeasure(l);  // the bytes may change, even behind the same pointer
    if (l->text == nullptr || l->static_text) return;
    kav_gui_obj_invalidate(obj);
    // As on insertion, pos and cnt refer to the full text. The cut works inside the existing
    // buffer, which is not made smaller.
    revertDots(l);
    _kav_txt_cut(l->text, pos, cnt);
    refreshText(obj);
}

// Restores the full text in the buffer without a refresh; the dots come back with the next one.
void kav_label_revert_dots(KavCGuiObject_t *obj) {
    if (obj != nullptr) revertDots(asLabel(obj));
}

// Orders by mode, then recolor, then by the text without its dots, so that the same text in boxes
// of different size compares equal. A missing text counts as an empty one.
KavCObjectComparison_t kav_label_core_compare(const void *a, const void *b) {
    const auto *x = static_cast<const KavCGuiLabel_t *>(a);
    const auto *y = static_cast<const KavCGuiLabel_t *>(b);
    if (x->long_mode != y->long_mode)
        return x->long_mode < y->long_mode ? KAV_OBJECT_LESS_THAN : KAV_OBJECT_GREATER_THAN;
    if (x->recolor != y->recolor) return x->recolor < y->recolor ? KAV_OBJECT_LESS_THAN : KAV_OBJECT_GREATER_THAN;
    const RealText tx(x);
    const RealText ty(y);
    for (size_t i = 0;; ++i) {
        // Compared as unsigned bytes, so that UTF-8 bytes sort above ASCII whether or not char is
        // signed.
        const auto cx = static_cast<unsigned char>(tx.empty() ? '\0' : tx.at(i));
        const auto cy = static_cast<unsigned char>(ty.empty() ? '\0' : ty.at(i));
        if (cx != cy) return cx < cy ? KAV_OBJECT_LESS_THAN : KAV_OBJECT_GREATER_THAN;
        if (cx == '\0') return KAV_OBJECT_EQUAL_TO;
    }
}

// Uses the same fields as the compare, so equal labels get equal hashes; missing and empty text
// both give the starting value. With long_mode 1, recolor on and the text "A" it is 3 * 31 + 65 =
// 158. Overflow wraps, as the type is unsigned.
uint32_t kav_label_core_hash(const void *obj) {
    const auto *l = static_cast<const KavCGuiLabel_t *>(obj);
    uint32_t h = static_cast<uint32_t>(l->long_mode) * 2u + l->recolor;
    const RealText t(l);
    if (t.empty()) return h;
    for (size_t i = 0; t.at(i) != '\0'; ++i) h = h * 31u + static_cast<unsigned char>(t.at(i));
    return h;
}

// Creates the copy under the same parent. Static text is shared by pointer, owned text is copied;
// the selection is not taken over.
void *kav_label_core_clone(const void *obj) {
    const auto *src = static_cast<const KavCGuiLabel_t *>(obj);
    KavCGuiObject_t *copy = kav_label_create(kav_gui_obj_get_parent(&src->obj));
    if (copy == nullptr) return nullptr;
    if (src->static_text) {
        kav_label_set_text_static(copy, src->text);
    } else if (src->text == nullptr) {
        // The constructor has put a default text into the copy, which must be removed to match a
        // source without text.
        kav_label_set_text_static(copy, nullptr);
    } else {
        char *text = dupRealText(src);
        if (text == nullptr) {
            kav_gui_obj_del(copy);
            return nullptr;
        }
        KavCGuiLabel_t *c = asLabel(copy);
        // Swaps the default text out directly. The new text was allocated before the old one is
        // freed, so their addresses differ and a kept measurement of the default text cannot
        // match. The layout is brought up to date by the mode setter below.
        kav_mem_free(c->text);
        c->text = text;
    }
    kav_label_set_long_mode(copy, src->long_mode);
    if (src->recolor) kav_label_set_recolor(copy, true);
    return copy;
}
