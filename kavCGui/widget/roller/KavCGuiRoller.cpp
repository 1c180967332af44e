// kavCGui/widget/roller/KavCGuiRoller.cpp
#include "kavCGui/widget/roller/KavCGuiRoller.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjDraw.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/indev/KavCGuiIndevScroll.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/widget/roller/KavCGuiChoice_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// Shows a list of options as a wheel: a single label holds them all, one per line, and its y
// position decides which line sits in the middle. sel_opt_id is the selection, and refrPosition
// turns it into a label position, at once or by animation. A drag works the other way: it moves
// the label first, and released derives the id from where it ended. In infinite mode the label
// holds several copies of the options, and infNormalize brings the selection back to the middle
// copy. Drawing is split: the label paints the rows outside the central band, the roller the band
// and its text.
constexpr KavCGuiCoord_t kNoWidthLimit = 8191;
// Both limits are odd, so the step that makes the page count odd cannot pass kMaxPages.
constexpr uint32_t kMinPages = 3;
constexpr uint32_t kMaxPages = 15;
// The repeated options never outgrow the packet limit.
constexpr uint64_t kMaxTextBytes = 64ull * 1024 * 1024;

KavCGuiRoller_t *asRoller(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiRoller_t *>(obj); }
const KavCGuiRoller_t *asRoller(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiRoller_t *>(obj); }

// The constructor makes the label as the first child, and it must stay at index 0. The result is
// null if it could not be made, so callers test it.
KavCGuiObject_t *labelOf(const KavCGuiObject_t *obj) { return kav_gui_obj_get_child(obj, 0); }

// Saturates instead of wrapping: 40000 becomes 32767, so a far-off position stays on the right
// side.
KavCGuiCoord_t clampCoord(int64_t v) {
    return static_cast<KavCGuiCoord_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// Row measures in pixels, read afresh from the styles on each use. A font height of 20 and a line
// space of 8 give a pitch of 28.
struct Rows {
    int32_t f;  // main font height
    int32_t s;  // line space
    int32_t L;  // row pitch
};

Rows rows(const KavCGuiObject_t *obj) {
    Rows r;
    r.f = kavChoiceFontHeight(obj, KAV_GUI_PART_MAIN);
    r.s = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LINE_SPACE);
    // Without a font the height is 0, and the pitch may then be 0 as well, so code that divides by
    // it has to check first.
    r.L = r.f + r.s;
    return r;
}

// The label's y that puts `line` in the middle of the content.
KavCGuiCoord_t lineY(const KavCGuiObject_t *obj, uint32_t line) {
    const Rows r = rows(obj);
    const int64_t h = kav_gui_obj_get_content_height(obj);
    return clampCoord(h / 2 - (static_cast<int64_t>(r.L) * line + r.f / 2));
}

// option_cnt counts the lines of all copies; this gives the options of one copy: 35 lines in 7
// pages are 5 options.
uint32_t realCount(const KavCGuiRoller_t *r) {
    if (r->mode != KAV_ROLLER_MODE_INFINITE || r->inf_page_cnt == 0) return r->option_cnt;
    return r->option_cnt / r->inf_page_cnt;
}

// Skips a set that changes nothing, as this is reached from size and style events that often find
// the label in place.
void setLabelY(KavCGuiObject_t *label, KavCGuiCoord_t y) {
    if (kav_gui_obj_get_y_aligned(label) != y) kav_gui_obj_set_y(label, y);
}

// Animation step. The pair of label and this function also identifies the animation when
// kav_anim_del stops it, so both places must use the same two.
void set_y_anim(void *var, int32_t v) { kav_gui_obj_set_y(static_cast<KavCGuiObject_t *>(var), clampCoord(v)); }

// Moves the selection into the middle copy without moving the picture.
void infNormalize(KavCGuiObject_t *obj) {
    KavCGuiRoller_t *r = asRoller(obj);
    if (r->mode != KAV_ROLLER_MODE_INFINITE) return;
    const uint32_t real = realCount(r);
    if (real == 0) return;
    // With 5 options in 7 pages the middle copy starts at 15, and id 22 becomes 22 % 5 + 15 = 17.
    // All copies look alike, so a shift by whole pages cannot be seen.
    const uint32_t mid = (r->inf_page_cnt / 2) * real;
    r->sel_opt_id = static_cast<uint16_t>(r->sel_opt_id % real + mid);
    // The remembered id moves along, so that backToOri still compares and returns within the same
    // copy.
    r->sel_opt_id_ori = static_cast<uint16_t>(r->sel_opt_id_ori % real + mid);
    KavCGuiObject_t *label = labelOf(obj);
    if (label != nullptr) setLabelY(label, lineY(obj, r->sel_opt_id));
}

// The shift to the middle copy waits for the end of the animation; done earlier, the label would
// jump while still travelling to its row.
void scroll_anim_ready_cb(KavCGuiAnim_t *a) {
    auto *label = static_cast<KavCGuiObject_t *>(a->var);
    KavCGuiObject_t *obj = kav_gui_obj_get_parent(label);
    if (obj != nullptr && asRoller(obj)->mode == KAV_ROLLER_MODE_INFINITE) infNormalize(obj);
}

// Places the label for the current selection: x from the text alignment, y from the selected line.
// Without an animation time, or if the animation cannot start, it goes there directly.
void refrPosition(KavCGuiObject_t *obj, bool anim) {
    KavCGuiObject_t *label = labelOf(obj);
    if (label == nullptr) return;
    KavCGuiRoller_t *r = asRoller(obj);
    const KavCGuiTextAlign_t align = kavChoiceTextAlign(label, KAV_GUI_PART_MAIN, kav_label_get_text(label));
    // Negative when the label is wider than the content; centring then lets it overhang on both
    // sides.
    const int32_t free = kav_gui_obj_get_content_width(obj) - kav_gui_obj_get_width(label);
    if (align == KAV_TEXT_ALIGN_CENTER)
        kav_gui_obj_set_x(label, clampCoord(free / 2));
    else if (align == KAV_TEXT_ALIGN_RIGHT)
        kav_gui_obj_set_x(label, clampCoord(free));
    else
        kav_gui_obj_set_x(label, 0);

    const auto animTime = static_cast<uint32_t>(kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_ANIM_TIME).num);
    if (anim && animTime != 0) {
        KavCGuiAnim_t a;
        kav_anim_init(&a);
        a.var = label;
        a.exec_cb = set_y_anim;
        a.ready_cb = scroll_anim_ready_cb;
        a.path_cb = kav_anim_path_ease_out;
        // Starts from where the label is now, so that a drag or an interrupted animation continues
        // without a jump.
        a.start_value = kav_gui_obj_get_y_aligned(label);
        // Aims at the id as it stands, not yet moved to the middle copy, which keeps the travel
        // short; scroll_anim_ready_cb does the rest.
        a.end_value = lineY(obj, r->sel_opt_id);
        a.time = static_cast<int32_t>(std::min<uint32_t>(animTime, INT32_MAX));
        if (kav_anim_start(&a) != nullptr) return;
        // Without memory for the animation the label goes there at once.
    }
    // May change sel_opt_id, so it has to run before the final y is worked out below.
    if (r->mode == KAV_ROLLER_MODE_INFINITE) infNormalize(obj);
    // An animation still running would move the label away again with its next step.
    kav_anim_del(label, set_y_anim);
    setLabelY(label, lineY(obj, r->sel_opt_id));
}

// Measured with the selected part's font, which may be wider than the main one. It feeds both the
// roller's content width and the label's extra draw size. Line space does not affect the width, so
// 0 is passed.
KavCGuiCoord_t selectedLabelWidth(const KavCGuiObject_t *obj) {
    const KavCGuiObject_t *label = labelOf(obj);
    if (label == nullptr) return 0;
    const KavCGuiFont_t *font = kavChoiceFont(obj, KAV_GUI_PART_SELECTED);
    const KavCGuiCoord_t ls = kav_obj_get_style_coord(obj, KAV_GUI_PART_SELECTED, KAV_STYLE_TEXT_LETTER_SPACE);
    KavCGuiPoint_t size = {0, 0};
    kav_txt_get_size(&size, kav_label_get_text(label), font, ls, 0, kNoWidthLimit, KAV_TEXT_FLAG_NONE);
    return size.x;
}

// The band across the middle. The band's background, the selected text and the label's clipping
// all take it from here, so that no row is drawn twice or left out.
void selArea(KavCGuiObject_t *obj, KavCGuiArea_t *area) {
    const int32_t fMain = kavChoiceFontHeight(obj, KAV_GUI_PART_MAIN);
    const int32_t fSel = kavChoiceFontHeight(obj, KAV_GUI_PART_SELECTED);
    const int32_t s = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LINE_SPACE);
    // Font heights 20 and 24 with a line space of 8 give d = 22 + 8 = 30. A roller at y 100 with a
    // height of 130 then has its band from 100 + 65 - 15 = 150 to 180.
    const int32_t d = (fMain + fSel) / 2 + s;
    const int32_t y1 = obj->coords.y1 + kav_gui_obj_get_height(obj) / 2 - d / 2;
    area->x1 = obj->coords.x1;
    area->x2 = obj->coords.x2;
    area->y1 = clampCoord(y1);
    area->y2 = clampCoord(static_cast<int64_t>(y1) + d);
}

// Draws the whole text again in the selected style, clipped to the band, at a height matched to
// the label's so that the same option shows through.
void drawSelectedText(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    KavCGuiObject_t *label = labelOf(obj);
    if (label == nullptr || kav_label_get_text(label) == nullptr) return;
    KavCGuiArea_t band;
    selArea(obj, &band);
    KavCGuiArea_t clip;
    // Nothing to draw when the area being redrawn does not touch the band.
    if (!_kav_area_intersect(&clip, &band, ctx->clip_area)) return;

    KavCGuiDrawLabelDsc_t dsc;
    kav_draw_label_dsc_init(&dsc);
    kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_SELECTED, &dsc);
    if (dsc.font == nullptr) return;
    dsc.align = kavChoiceTextAlign(label, KAV_GUI_PART_MAIN, kav_label_get_text(label));
    // Lines never wrap; without measuring the whole text again for its width
    // (the measure below is the one the placement needs).
    dsc.flag |= KAV_TEXT_FLAG_NO_WRAP;

    KavCGuiPoint_t size = {0, 0};
    kav_txt_get_size(&size, kav_label_get_text(label), dsc.font, dsc.letter_space, dsc.line_space,
                     kav_gui_obj_get_width(obj), dsc.flag);
    const int64_t mid = obj->coords.y1 + kav_gui_obj_get_height(obj) / 2;
    // At least 1, because it is the divisor below.
    const int64_t labelH = std::max<int64_t>(1, kav_gui_obj_get_height(label));
    // How far the label's top lies from the roller's middle, in 16384ths of the label's height:
    // 140 above the middle with a height of 280 gives -8192.
    const int64_t prop = ((label->coords.y1 - mid) * 16384) / labelH;
    // Half the difference in line height, which centres the larger or smaller letters on the main
    // row: 24 against 20 gives 2.
    const int64_t corr = (kav_font_get_line_height(dsc.font) - kavChoiceFontHeight(obj, KAV_GUI_PART_MAIN)) / 2;
    const int64_t h = size.y - corr;
    KavCGuiArea_t area;
    // The shift by 14 undoes the factor 16384. With a measured height of 338 and a correction of
    // 2, h is 336, the share of -8192 becomes -168, and the text starts 170 above the middle.
    const int64_t y1 = mid + ((prop * h) >> 14) - corr;
    area.y1 = clampCoord(y1);
    area.y2 = clampCoord(y1 + h);
    // Border and padding are taken off both sides, so that alignment works within the same width
    // as the label's placement.
    const int32_t bw = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BORDER_WIDTH);
    area.x1 = clampCoord(static_cast<int64_t>(obj->coords.x1) +
                         kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_LEFT) + bw);
    area.x2 = clampCoord(static_cast<int64_t>(obj->coords.x2) -
                         kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_RIGHT) - bw);

    const KavCGuiArea_t *old = ctx->clip_area;
    ctx->clip_area = &clip;
    kav_draw_label(ctx, &dsc, &area, kav_label_get_text(label), nullptr);
    // The clip set above is a local of this function, so the context must get its old one back
    // before returning.
    ctx->clip_area = old;
}

// The line under a click: the newlines before the clicked letter.
int32_t clickedLine(KavCGuiObject_t *label, const KavCGuiPoint_t &point) {
    // Relative to the label's corner, not the roller's: a scrolled label begins above the roller,
    // and its offset is thus part of the sum.
    KavCGuiPoint_t p = {clampCoord(static_cast<int32_t>(point.x) - label->coords.x1),
                        clampCoord(static_cast<int32_t>(point.y) - label->coords.y1)};
    const uint32_t letter = kav_label_get_letter_on(label, &p);
    const char *txt = kav_label_get_text(label);
    // A negative line tells released to leave the selection alone.
    if (txt == nullptr) return -1;
    int32_t line = 0;
    uint32_t i = 0;
    for (uint32_t n = 0; n < letter && txt[i] != '\0'; ++n)
        if (kav_txt_utf8_next(txt, &i) == '\n') ++line;
    return line;
}

// Ends a press and reports the value. Keypad and encoder confirm the id that the keys have already
// reached; a pointer chooses one here, by click or by drag.
void released(KavCGuiObject_t *obj) {
    KavCGuiRoller_t *r = asRoller(obj);
    KavCGuiObject_t *label = labelOf(obj);
    if (label == nullptr) return;
    KavCGuiIndev_t *indev = kav_indev_get_act();
    const KavCGuiIndevType_t type = kav_indev_get_type(indev);
    if (type == KAV_INDEV_TYPE_KEYPAD || type == KAV_INDEV_TYPE_ENCODER) {
        // Confirms the selection before editing is switched off below: a FOCUSED event from an
        // encoder outside editing goes back to sel_opt_id_ori and would otherwise undo the choice.
        r->sel_opt_id_ori = r->sel_opt_id;
        if (type == KAV_INDEV_TYPE_ENCODER) {
            KavCGuiGroup_t *g = kav_gui_obj_get_group(obj);
            if (kav_gui_group_get_editing(g)) kav_gui_group_set_editing(g, false);
        }
    } else if (indev != nullptr) {
        int32_t id = -1;
        if (!r->moved) {
            KavCGuiPoint_t p;
            kav_indev_get_point(indev, &p);
            // clickedLine reads the label's coordinates, so pending layout changes have to be
            // applied first.
            kav_gui_obj_update_layout(obj);
            id = clickedLine(label, p);
        } else {
            const Rows rw = rows(obj);
            // Guards the division; id stays -1 and the selection is kept.
            if (rw.L > 0) {
                const int64_t mid = obj->coords.y1 + (obj->coords.y2 - obj->coords.y1) / 2;
                // Adds the predicted rest of the throw, so that a quick flick lands further on
                // than the point of release.
                const int64_t y1 = label->coords.y1 + static_cast<int64_t>(kav_indev_scroll_throw_predict(indev, KAV_DIR_VER));
                // The row that will lie under the middle: with the middle at 165, the label's top
                // at 105 and a pitch of 28, 60 / 28 gives row 2. Dragging past either end settles
                // on the first or last row.
                id = static_cast<int32_t>(std::clamp<int64_t>((mid - y1) / rw.L, 0, std::max(0, r->option_cnt - 1)));
            }
        }
        if (id >= 0) kav_roller_set_selected(obj, static_cast<uint16_t>(std::min<int32_t>(id, 0xFFFF)), true);
    }
    // In infinite mode this is the line among all copies; kav_roller_get_selected gives the option
    // itself. The event points at a local, so handlers must not keep the pointer.
    uint32_t sel = r->sel_opt_id;
    kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, &sel);
}

// A key step is provisional. kav_roller_set_selected would also confirm it, so the remembered id
// is saved and put back, and backToOri can still undo the steps.
void stepTo(KavCGuiObject_t *obj, uint16_t id) {
    KavCGuiRoller_t *r = asRoller(obj);
    const uint16_t ori = r->sel_opt_id_ori;
    kav_roller_set_selected(obj, id, true);
    r->sel_opt_id_ori = ori;
}

// Drops key steps that were not confirmed. It sends no value event, since the confirmed value has
// not changed.
void backToOri(KavCGuiObject_t *obj) {
    KavCGuiRoller_t *r = asRoller(obj);
    if (r->sel_opt_id == r->sel_opt_id_ori) return;
    r->sel_opt_id = r->sel_opt_id_ori;
    refrPosition(obj, true);
}

}  // namespace

// The default width follows the content, which works through the GET_SELF_SIZE answer in
// kav_roller_event.
const KavCGuiObjClass_t kav_roller_class = {
    &kav_gui_obj_class,        // base_class
    nullptr,                   // core_class_p
    kav_roller_constructor,    // gui_constructor_cb
    nullptr,                   // gui_destructor_cb
    kav_roller_event,          // gui_event_cb
    KAV_SIZE_CONTENT,          // width_def
    130,                       // height_def
    KAV_GUI_OBJ_CLASS_TRUE,    // editable
    KAV_GUI_OBJ_CLASS_TRUE,    // group_def
    sizeof(KavCGuiRoller_t),   // instance_size
};

// A label with its own event handler, which leaves out the band when drawing and repositions
// itself when its size changes.
const KavCGuiObjClass_t kav_roller_label_class = {
    &kav_label_class,           // base_class
    nullptr,                    // core_class_p
    nullptr,                    // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    kav_roller_label_event,     // gui_event_cb
    0,                          // width_def: inherited
    0,                          // height_def: inherited
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiLabel_t),     // instance_size
};

// Null when the object cannot be made. Otherwise the constructor has filled in default options,
// which kav_roller_set_options replaces.
KavCGuiObject_t *kav_roller_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_roller_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_roller_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiRoller_t *r = asRoller(obj);
    // The fields are set before the label exists, because the label's events reach back into the
    // roller and read them.
    r->mode = KAV_ROLLER_MODE_NORMAL;
    r->option_cnt = 0;
    r->sel_opt_id = 0;
    r->sel_opt_id_ori = 0;
    r->inf_page_cnt = 1;
    r->moved = 0;
    // Dragging is handled in the PRESSING event by moving the label, so the general scrolling must
    // not act on the same gesture.
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_CHAIN_VER);
    KavCGuiObject_t *label = kav_gui_obj_class_create_obj(&kav_roller_label_class, obj);
    if (label != nullptr) kav_gui_obj_class_init_obj(label);
    // Returns without effect if the label could not be made, which leaves a roller with no
    // options.
    kav_roller_set_options(obj, "Option 1\nOption 2\nOption 3\nOption 4\nOption 5", KAV_ROLLER_MODE_NORMAL);
}

// Replaces the options and goes back to the first one. A null text changes nothing. Infinite mode
// is a request: if the copies do not fit or there is no memory, the roller becomes a normal one
// with the same options.
void kav_roller_set_options(KavCGuiObject_t *obj, const char *options, KavCGuiRollerMode_t mode) {
    if (obj == nullptr || options == nullptr) return;
    KavCGuiRoller_t *r = asRoller(obj);
    KavCGuiObject_t *label = labelOf(obj);
    if (label == nullptr) return;
    r->sel_opt_id = 0;
    r->sel_opt_id_ori = 0;
    const uint16_t count = kavChoiceCountOptions(options);

    uint32_t pages = 0;
    char *repeated = nullptr;
    if (mode == KAV_ROLLER_MODE_INFINITE) {
        const int32_t unit = kavChoiceFontHeight(obj, KAV_GUI_PART_MAIN) +
                             kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LETTER_SPACE);
        const auto product = static_cast<uint16_t>(static_cast<uint32_t>(unit) * count);
        // Short lists get more copies. A unit of 20 and 5 options give a product of 100, so 10
        // pages, made odd below: 11. The zero case avoids a division by zero.
        pages = product == 0 ? kMaxPages : 1000u / product;
        pages = std::clamp(pages, kMinPages, kMaxPages);
        // An odd count leaves as many copies above the middle one as below it. The loop then goes
        // down in twos to keep it odd, until every line number fits into 16 bits.
        if (pages % 2 == 0) ++pages;
        while (pages >= kMinPages && static_cast<uint32_t>(count) * pages > 0xFFFFu) pages -= 2;
        const uint64_t len = std::strlen(options) + 1;
        // The page count may have dropped to 1 above: 30000 options in 3 pages would be 90000
        // lines. Infinite mode is then given up and nothing is allocated.
        if (pages >= kMinPages && len * pages <= kMaxTextBytes)
            repeated = static_cast<char *>(kav_mem_alloc(static_cast<size_t>(len * pages)));
        if (repeated != nullptr) {
            for (uint32_t i = 0; i < pages; ++i) {
                std::memcpy(repeated + len * i, options, len - 1);
                // len counts the terminator, whose place in each copy takes the newline that
                // separates it from the next.
                repeated[len * i + len - 1] = '\n';
            }
            // The last newline becomes the end of the text, or there would be an empty option
            // after the last copy.
            repeated[len * pages - 1] = '\0';
        }
    }

    // Reached for normal mode and for an infinite request that could not be met.
    if (repeated == nullptr) {
        r->mode = KAV_ROLLER_MODE_NORMAL;
        r->inf_page_cnt = 1;
        kav_label_set_text(label, options);
        // A label that could not take its copy shows nothing: no options.
        r->option_cnt = kav_label_get_text(label) != nullptr ? count : 0;
        r->sel_opt_id_ori = r->sel_opt_id;
    } else {
        kav_label_set_text(label, repeated);
        // The label works on its own copy, so the buffer can go at once.
        kav_mem_free(repeated);
        if (kav_label_get_text(label) == nullptr) {
            r->mode = KAV_ROLLER_MODE_NORMAL;
            r->inf_page_cnt = 1;
            r->option_cnt = 0;
            kav_gui_obj_refresh_ext_draw_size(label);
            return;
        }
        // Mode, page count and line count must all be in place before infNormalize, which does
        // nothing outside infinite mode and derives the real count from the other two.
        r->mode = KAV_ROLLER_MODE_INFINITE;
        r->inf_page_cnt = pages;
        // First option of the middle copy: 11 pages of 5 give 5 * 5 = 25 among 55 lines.
        r->sel_opt_id = static_cast<uint16_t>((pages / 2) * count);
        r->option_cnt = static_cast<uint16_t>(count * pages);
        infNormalize(obj);
        r->sel_opt_id_ori = r->sel_opt_id;
    }
    // A larger selected font may reach beyond the label.
    kav_gui_obj_refresh_ext_draw_size(label);
}

// Selects and confirms in one step, without sending an event. An id past the end becomes the last
// line, and an empty roller stays at 0.
void kav_roller_set_selected(KavCGuiObject_t *obj, uint16_t sel_opt, bool anim) {
    if (obj == nullptr) return;
    KavCGuiRoller_t *r = asRoller(obj);
    if (labelOf(obj) == nullptr) return;
    uint32_t id = sel_opt;
    if (r->mode == KAV_ROLLER_MODE_INFINITE) {
        const uint32_t real = realCount(r);
        // An id within one copy names an option and is moved to a nearby page. A larger one is
        // taken as a line of the repeated text, as released passes it after a click or drag.
        if (real != 0 && id < real) {
            const uint32_t page = r->sel_opt_id / real;
            const uint32_t current = r->sel_opt_id % real;
            const uint32_t dist = current > id ? current - id : id - current;
            id += page * real;
            if (dist > real / 2) {
                if (sel_opt < current)
                    id += real;
                else if (id >= real)
                    id -= real;
            }
        }
    }
    const uint32_t last = r->option_cnt > 0 ? r->option_cnt - 1u : 0u;
    r->sel_opt_id = static_cast<uint16_t>(std::min(id, last));
    // Makes this the id that backToOri returns to; stepTo puts the earlier one back afterwards.
    r->sel_opt_id_ori = r->sel_opt_id;
    refrPosition(obj, anim);
}

void kav_roller_set_visible_row_count(KavCGuiObject_t *obj, uint8_t row_cnt) {
    if (obj == nullptr) return;
    const Rows r = rows(obj);
    const int32_t bw = kav_obj_get_style_coord(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BORDER_WIDTH);
    // Three rows with a pitch of 28 and a border of 2 give 84 + 4 = 88. The height is fixed at
    // this moment, so it must be set again after a change of font or line space.
    const KavCGuiCoord_t h = clampCoord(static_cast<int64_t>(r.L) * row_cnt + 2 * bw);
    KavCGuiStyleValue_t cur;
    // The same height is already set locally, so another style change is spared.
    if (kav_obj_get_local_style_prop(obj, KAV_STYLE_HEIGHT, &cur, 0) && cur.num == h) return;
    kav_gui_obj_set_height(obj, h);
}

uint16_t kav_roller_get_selected(const KavCGuiObject_t *obj) {
    if (obj == nullptr) return 0;
    const KavCGuiRoller_t *r = asRoller(obj);
    const uint32_t real = realCount(r);
    if (r->mode == KAV_ROLLER_MODE_INFINITE && real != 0) return static_cast<uint16_t>(r->sel_opt_id % real);
    return r->sel_opt_id;
}

// Uses the line among all copies, because the label's text holds them all. Without a label text
// the buffer receives an empty string.
void kav_roller_get_selected_str(const KavCGuiObject_t *obj, char *buf, uint32_t size) {
    if (obj == nullptr) return;
    const KavCGuiObject_t *label = labelOf(obj);
    kavChoiceCopyOption(label != nullptr ? kav_label_get_text(label) : nullptr, asRoller(obj)->sel_opt_id, buf, size);
}

// In infinite mode this is the repeated text, not the one passed in. The pointer belongs to the
// label and must not be used after the options change; it is never null.
const char *kav_roller_get_options(const KavCGuiObject_t *obj) {
    const KavCGuiObject_t *label = obj != nullptr ? labelOf(obj) : nullptr;
    const char *t = label != nullptr ? kav_label_get_text(label) : nullptr;
    return t != nullptr ? t : "";
}

uint16_t kav_roller_get_option_cnt(const KavCGuiObject_t *obj) {
    return obj != nullptr ? static_cast<uint16_t>(realCount(asRoller(obj))) : 0;
}

// The mode in effect, which is normal after an infinite request that could not be met.
KavCGuiRollerMode_t kav_roller_get_mode(const KavCGuiObject_t *obj) {
    return obj != nullptr ? static_cast<KavCGuiRollerMode_t>(asRoller(obj)->mode)
                          : static_cast<KavCGuiRollerMode_t>(KAV_ROLLER_MODE_NORMAL);
}

uint32_t kav_roller_get_page_cnt(const KavCGuiObject_t *obj) {
    return obj != nullptr && asRoller(obj)->mode == KAV_ROLLER_MODE_INFINITE ? asRoller(obj)->inf_page_cnt : 1;
}

void kav_roller_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The base class goes first, and any result but OK ends the handling before the roller's
    // fields are read.
    if (kav_gui_obj_event_base(&kav_roller_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    KavCGuiRoller_t *r = asRoller(obj);
    KavCGuiObject_t *label = labelOf(obj);
    switch (kav_gui_event_get_code(e)) {
    case KAV_EVENT_GET_SELF_SIZE: {
        KavCGuiPoint_t *p = kav_gui_event_get_self_size_info(e);
        if (p != nullptr) p->x = selectedLabelWidth(obj);
        break;
    }
    case KAV_EVENT_STYLE_CHANGED:
        // The label's text is drawn in the roller's style, so the label must hear of a change too.
        // Its size, then the roller's own, then the position follow from the new fonts.
        if (label != nullptr) kav_gui_event_send(label, KAV_EVENT_STYLE_CHANGED, nullptr);
        kav_gui_obj_refresh_self_size(obj);
        refrPosition(obj, false);
        break;
    case KAV_EVENT_SIZE_CHANGED:
        // The middle has moved, so the selected row is brought back to it without animation.
        refrPosition(obj, false);
        break;
    case KAV_EVENT_PRESSED:
        r->moved = 0;
        // Stops the wheel under the finger; a running animation would pull against the drag.
        if (label != nullptr) kav_anim_del(label, set_y_anim);
        break;
    case KAV_EVENT_PRESSING: {
        if (label == nullptr) break;
        KavCGuiPoint_t v = {0, 0};
        kav_indev_get_vect(kav_indev_get_act(), &v);
        // Sideways movement alone does not count, so such a press still ends as a click.
        if (v.y != 0) {
            // Just the label moves here; sel_opt_id stays as it was until released works out the
            // new row.
            kav_gui_obj_set_y(label, clampCoord(static_cast<int32_t>(kav_gui_obj_get_y_aligned(label)) + v.y));
            r->moved = 1;
        }
        break;
    }
    case KAV_EVENT_RELEASED:
    // Handled like a release, so that a dragged label still settles on a row when the press slides
    // off.
    case KAV_EVENT_PRESS_LOST:
        released(obj);
        break;
    case KAV_EVENT_FOCUSED: {
        KavCGuiGroup_t *g = kav_gui_obj_get_group(obj);
        const bool encoder = kav_indev_get_type(kav_indev_get_act()) == KAV_INDEV_TYPE_ENCODER;
        // An encoder outside editing mode undoes steps that were not confirmed. In the other cases
        // the present selection becomes the one to return to.
        if (encoder && !kav_gui_group_get_editing(g))
            backToOri(obj);
        else
            r->sel_opt_id_ori = r->sel_opt_id;
        break;
    }
    case KAV_EVENT_DEFOCUSED:
        backToOri(obj);
        break;
    case KAV_EVENT_KEY: {
        const uint32_t c = kav_gui_event_get_key(e);
        if (c == KAV_KEY_DOWN || c == KAV_KEY_RIGHT) {
            // Stops at the last line of all copies. No value event is sent for a step; that waits
            // for released.
            if (r->sel_opt_id + 1 < r->option_cnt) stepTo(obj, static_cast<uint16_t>(r->sel_opt_id + 1));
        } else if (c == KAV_KEY_UP || c == KAV_KEY_LEFT) {
            if (r->sel_opt_id > 0) stepTo(obj, static_cast<uint16_t>(r->sel_opt_id - 1));
        }
        break;
    }
    case KAV_EVENT_REFR_EXT_DRAW_SIZE:
        if (label != nullptr) kav_gui_obj_refresh_ext_draw_size(label);
        break;
    case KAV_EVENT_DRAW_MAIN: {
        auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
        if (ctx == nullptr) break;
        KavCGuiDrawRectDsc_t dsc;
        kav_draw_rect_dsc_init(&dsc);
        // The band's background comes in the main drawing, beneath the label; its text follows in
        // the post drawing, on top.
        kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_SELECTED, &dsc);
        KavCGuiArea_t band;
        selArea(obj, &band);
        kav_draw_rect(ctx, &dsc, &band);
        break;
    }
    case KAV_EVENT_DRAW_POST: {
        auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
        if (ctx != nullptr) drawSelectedText(obj, ctx);
        break;
    }
    default:
        break;
    }
}

// Handles drawing alone, without the base class, which would paint the band's rows as well. Other
// events go to the base class first.
void kav_roller_label_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    KavCGuiObject_t *label = kav_gui_event_get_current_target(e);
    const KavCGuiEventCode_t code = kav_gui_event_get_code(e);
    KavCGuiObject_t *obj = kav_gui_obj_get_parent(label);
    if (code == KAV_EVENT_DRAW_MAIN) {
        // The band's rows are left to the roller's post drawing.
        auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
        const char *txt = kav_label_get_text(label);
        if (ctx == nullptr || obj == nullptr || txt == nullptr) return;
        KavCGuiDrawLabelDsc_t dsc;
        kav_draw_label_dsc_init(&dsc);
        // The style comes from the roller's main part, not from the label, so styling the roller
        // is enough.
        kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_MAIN, &dsc);
        if (dsc.font == nullptr) return;
        dsc.align = kavChoiceTextAlign(label, KAV_GUI_PART_MAIN, txt);
        dsc.flag |= KAV_TEXT_FLAG_NO_WRAP;
        KavCGuiArea_t inRoller;
        // The label is usually taller than the roller, so the drawing is first limited to the
        // roller's area.
        if (!_kav_area_intersect(&inRoller, ctx->clip_area, &obj->coords)) return;
        KavCGuiArea_t band;
        selArea(obj, &band);
        const KavCGuiArea_t *old = ctx->clip_area;
        KavCGuiArea_t part = inRoller;
        // Edges are inclusive: with a band from 150 to 180 the upper part ends at 149 and the
        // lower one starts at 181. A part left with no height is skipped.
        part.y2 = std::min<KavCGuiCoord_t>(part.y2, clampCoord(static_cast<int32_t>(band.y1) - 1));
        if (part.y1 <= part.y2) {
            ctx->clip_area = &part;
            kav_draw_label(ctx, &dsc, &label->coords, txt, nullptr);
        }
        part = inRoller;
        part.y1 = std::max<KavCGuiCoord_t>(part.y1, clampCoord(static_cast<int32_t>(band.y2) + 1));
        if (part.y1 <= part.y2) {
            ctx->clip_area = &part;
            kav_draw_label(ctx, &dsc, &label->coords, txt, nullptr);
        }
        // part is a local, so the context must not keep pointing at it.
        ctx->clip_area = old;
        return;
    }
    if (kav_gui_obj_event_base(&kav_roller_label_class, e) != KAV_RES_OK) return;
    if (obj == nullptr) return;
    if (code == KAV_EVENT_REFR_EXT_DRAW_SIZE) {
        // Makes room for selected text wider than the label: 120 against 100 asks for 20 more.
        kav_gui_event_set_ext_draw_size(
            e, clampCoord(static_cast<int32_t>(selectedLabelWidth(obj)) - kav_gui_obj_get_width(label)));
    } else if (code == KAV_EVENT_SIZE_CHANGED) {
        // The x position depends on the label's width, so new options or fonts that change it lead
        // to a fresh placement.
        refrPosition(obj, false);
    }
}
