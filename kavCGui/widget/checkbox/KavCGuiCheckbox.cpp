// kavCGui/widget/checkbox/KavCGuiCheckbox.cpp
#include "kavCGui/widget/checkbox/KavCGuiCheckbox.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/font/KavCGuiTxt.h"
#include "kavCGui/widget/common/KavCGuiWidgetParts.h"

#include <cstring>

using kav_widget::num;

namespace {

KavCGuiCheckbox_t *cb(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiCheckbox_t *>(obj); }
const KavCGuiCheckbox_t *cb(const void *obj) { return static_cast<const KavCGuiCheckbox_t *>(obj); }

const char kDefaultText[] = "Check box";

// A missing text reads as an empty string here, so measuring, drawing, comparing and hashing need
// no null case of their own.
const char *textOf(const KavCGuiCheckbox_t *c) { return c->text != nullptr ? c->text : ""; }

const KavCGuiFont_t *font(const KavCGuiObject_t *obj) {
    return static_cast<const KavCGuiFont_t *>(kav_obj_get_style_prop(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_FONT).ptr);
}

// Zero without a font. The marker then shrinks to the indicator paddings alone, in the measured
// size as well as in the drawing.
KavCGuiCoord_t fontHeight(const KavCGuiObject_t *obj) {
    const KavCGuiFont_t *f = font(obj);
    return f != nullptr ? kav_font_get_line_height(f) : KavCGuiCoord_t{0};
}

// Without a font the size stays 0 by 0, so the self size event can still add it up. draw() tests
// the font itself and leaves the text out.
KavCGuiPoint_t textSize(const KavCGuiObject_t *obj) {
    KavCGuiPoint_t size{0, 0};
    const KavCGuiFont_t *f = font(obj);
    if (f == nullptr) return size;
    kav_txt_get_size(&size, textOf(cb(obj)), f,
                     static_cast<KavCGuiCoord_t>(num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LETTER_SPACE)),
                     static_cast<KavCGuiCoord_t>(num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_LINE_SPACE)), 8191,
                     KAV_TEXT_FLAG_NONE);
    return size;
}

// Both steps are needed: the box is sized by its content by default, so a new text can change its
// size, and a text of equal size still has to be repainted.
void textChanged(KavCGuiObject_t *obj) {
    kav_gui_obj_refresh_self_size(obj);
    kav_gui_obj_invalidate(obj);
}

// Paints the marker first, then the text placed from the marker's right edge. The marker is as
// large as one text line plus the indicator paddings, the same sum the self size event reports.
void draw(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    const int64_t fh = fontHeight(obj);
    const int64_t bw = num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_BORDER_WIDTH);
    const kav_widget::Pads p = kav_widget::pads(obj, KAV_GUI_PART_MAIN);
    const kav_widget::Pads m = kav_widget::pads(obj, KAV_GUI_PART_INDICATOR);
    // Corners are inclusive, hence the -1 below. With x1 = 10, border 2, left padding 3, font
    // height 16 and indicator paddings of 4, mx1 is 15 and mx2 is 15 + 16 + 8 - 1 = 38, a marker
    // 24 wide.
    const int64_t mx1 = obj->coords.x1 + bw + p.left;
    const int64_t mx2 = mx1 + fh + m.left + m.right - 1;
    const int64_t my1 = obj->coords.y1 + bw + p.top;
    const int64_t my2 = my1 + fh + m.top + m.bottom - 1;
    const int64_t tw = num(obj, KAV_GUI_PART_INDICATOR, KAV_STYLE_TRANSFORM_WIDTH);
    const int64_t th = num(obj, KAV_GUI_PART_INDICATOR, KAV_STYLE_TRANSFORM_HEIGHT);
    // The transform grows only the painted marker. The text below is placed from the plain mx2,
    // my1 and my2, so it does not move when a style enlarges the marker.
    KavCGuiArea_t marker = kav_widget::area(mx1 - tw, my1 - th, mx2 + tw, my2 + th);

    KavCGuiDrawRectDsc_t dsc;
    kav_draw_rect_dsc_init(&dsc);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_INDICATOR, &dsc);
    KavCGuiObjDrawPartDsc_t pd = kav_widget::partDsc(ctx, &kav_checkbox_class, 0, KAV_GUI_PART_INDICATOR);
    pd.draw_area = &marker;
    pd.rect_dsc = &dsc;
    // A begin handler may have deleted the box; from then on obj must not be touched.
    if (!kav_widget::partBegin(obj, &pd)) return;
    kav_draw_rect(ctx, &dsc, &marker);
    kav_widget::partEnd(obj, &pd);
    // The end event's handlers can delete the box too, so validity is tested before font() reads
    // its styles.
    if (!kav_gui_obj_is_valid(obj) || font(obj) == nullptr) return;

    const KavCGuiPoint_t size = textSize(obj);
    KavCGuiDrawLabelDsc_t label;
    kav_draw_label_dsc_init(&label);
    kav_gui_obj_init_draw_label_dsc(obj, KAV_GUI_PART_MAIN, &label);
    const int64_t tx1 = mx2 + num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_COLUMN);
    // Centres one line height in the marker's height: a marker 24 high and a font 16 high put the
    // text 4 below the marker's top. A text of several lines starts at the same place and runs on
    // downwards.
    const int64_t ty1 = obj->coords.y1 + bw + p.top + ((my2 - my1 + 1) - fh) / 2;
    const KavCGuiArea_t textArea = kav_widget::area(tx1, ty1, tx1 + size.x, ty1 + size.y);
    kav_draw_label(ctx, &label, &textArea, textOf(cb(obj)), nullptr);
}

}  // namespace

const KavCObject_class_t kav_core_checkbox_class = {
    &kavCObject_class,           // base_class
    "KavCCheckBox",              // class_name
    nullptr,                     // constructor_cb
    nullptr,                     // destructor_cb
    nullptr,                     // user_data
    nullptr,                     // mylogger
    nullptr,                     // event_cb
    kav_checkbox_core_compare,   // compare_cb
    kav_checkbox_core_clone,     // clone_cb
    kav_checkbox_core_hash,      // hash_cb
    nullptr,                     // print_on_cb
    0,                           // width_def
    0,                           // height_def
    0,                           // instance_size
};

const KavCGuiObjClass_t kav_checkbox_class = {
    &kav_gui_obj_class,            // base_class
    &kav_core_checkbox_class,      // core_class_p
    kav_checkbox_constructor,      // gui_constructor_cb
    kav_checkbox_destructor,       // gui_destructor_cb
    kav_checkbox_event,            // gui_event_cb
    KAV_SIZE_CONTENT,              // width_def
    KAV_SIZE_CONTENT,              // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,     // editable
    KAV_GUI_OBJ_CLASS_TRUE,        // group_def
    sizeof(KavCGuiCheckbox_t),     // instance_size
};

KavCGuiObject_t *kav_checkbox_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_checkbox_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

// Marking the default text as static is what keeps the setters and the destructor from freeing a
// constant. The event handler below has no click case; toggling is left to the base class through
// the checkable flag.
void kav_checkbox_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiCheckbox_t *c = cb(obj);
    c->static_txt = 1;
    c->text = const_cast<char *>(kDefaultText);  // static: never written or freed
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_CHECKABLE);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS);
}

void kav_checkbox_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiCheckbox_t *c = cb(obj);
    // Only an own copy is freed; a static text still belongs to the caller.
    if (!c->static_txt) kav_mem_free(c->text);
    c->text = nullptr;
}

void kav_checkbox_set_text(KavCGuiObject_t *obj, const char *text) {
    if (obj == nullptr || text == nullptr) return;
    KavCGuiCheckbox_t *c = cb(obj);
    const size_t len = std::strlen(text) + 1;
    // A text inside the box's own copy would move under a reallocation.
    const auto at = reinterpret_cast<uintptr_t>(text), own = reinterpret_cast<uintptr_t>(c->text);
    // The end of the range is included, so a pointer to the terminator counts as inside: for an
    // own copy "abc", own + 3 is still part of it. A static text must take the fresh path as well,
    // since its buffer was not allocated here and cannot be reallocated.
    const bool fresh = c->static_txt || c->text == nullptr || (at >= own && at - own <= std::strlen(c->text));
    char *copy = fresh ? static_cast<char *>(kav_mem_alloc(len)) : static_cast<char *>(kav_mem_realloc(c->text, len));
    // The old copy is freed here for both paths, so a failure always ends in the same state: no
    // text and not static. The size is refreshed because the box now measures as empty.
    if (copy == nullptr) {
        if (!c->static_txt) kav_mem_free(c->text);
        c->text = nullptr;
        c->static_txt = 0;
        textChanged(obj);
        return;
    }
    // Copy before freeing: text may point into the old copy, which has to stay alive until its
    // bytes have been read.
    std::memcpy(copy, text, len);
    if (fresh && !c->static_txt) kav_mem_free(c->text);
    c->text = copy;
    c->static_txt = 0;
    textChanged(obj);
}

void kav_checkbox_set_text_static(KavCGuiObject_t *obj, const char *text) {
    if (obj == nullptr) return;
    KavCGuiCheckbox_t *c = cb(obj);
    if (!c->static_txt) kav_mem_free(c->text);
    // The box is first brought to the state without text, and a null argument simply leaves it
    // there. The static mark is set only together with a real pointer.
    c->text = nullptr;
    c->static_txt = 0;
    if (text != nullptr) {
        c->text = const_cast<char *>(text);
        c->static_txt = 1;
    }
    textChanged(obj);
}

// Returns the raw pointer, so a box without text gives null here although it compares and hashes
// like an empty one.
const char *kav_checkbox_get_text(const KavCGuiObject_t *obj) { return obj == nullptr ? nullptr : cb(obj)->text; }

// The checked state outranks the text: a checked "a" is greater than an unchecked "z". The sign of
// strcmp is mapped to the three results because its size carries no meaning.
KavCObjectComparison_t kav_checkbox_core_compare(const void *a, const void *b) {
    const bool ca = (static_cast<const KavCGuiObject_t *>(a)->state & KAV_STATE_CHECKED) != 0;
    const bool cbx = (static_cast<const KavCGuiObject_t *>(b)->state & KAV_STATE_CHECKED) != 0;
    if (ca != cbx) return ca ? KAV_OBJECT_GREATER_THAN : KAV_OBJECT_LESS_THAN;
    const int r = std::strcmp(textOf(cb(a)), textOf(cb(b)));
    return r < 0 ? KAV_OBJECT_LESS_THAN : r > 0 ? KAV_OBJECT_GREATER_THAN : KAV_OBJECT_EQUAL_TO;
}

// Uses just what the comparison uses, so boxes that compare equal hash equal. An unchecked "ab"
// gives 97 * 31 + 98 = 3105. The cast to an unsigned byte keeps the result independent of the
// signedness of char, and overflow wraps.
uint32_t kav_checkbox_core_hash(const void *obj) {
    const bool checked = (static_cast<const KavCGuiObject_t *>(obj)->state & KAV_STATE_CHECKED) != 0;
    uint32_t h = checked ? 0x9E3779B1u : 0u;
    for (const char *p = textOf(cb(obj)); *p != '\0'; ++p) h = h * 31u + static_cast<uint8_t>(*p);
    return h;
}

void *kav_checkbox_core_clone(const void *obj) {
    const KavCGuiCheckbox_t *src = cb(obj);
    KavCGuiObject_t *copy = kav_checkbox_create(kav_gui_obj_get_parent(&src->obj));
    if (copy == nullptr) return nullptr;
    if (src->obj.state & KAV_STATE_CHECKED) kav_gui_obj_add_state(copy, KAV_STATE_CHECKED);
    if (src->static_txt) {
        kav_checkbox_set_text_static(copy, src->text);
    } else if (src->text != nullptr) {
        kav_checkbox_set_text(copy, src->text);
        // The source text is not null, so a null text in the copy can only mean that the setter's
        // allocation failed.
        if (cb(copy)->text == nullptr) {  // nothing half-made
            kav_gui_obj_del(copy);
            return nullptr;
        }
    } else {
        // Needed because the constructor gave the copy the default text, while the source has
        // none.
        kav_checkbox_set_text_static(copy, nullptr);
    }
    return copy;
}

void kav_checkbox_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The base class handles the event first; on any other result the box may be gone, so nothing
    // below may run.
    if (kav_gui_obj_event_base(&kav_checkbox_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    switch (kav_gui_event_get_code(e)) {
        case KAV_EVENT_GET_SELF_SIZE: {
            KavCGuiPoint_t *p = kav_gui_event_get_self_size_info(e);
            if (p == nullptr) break;
            const int64_t fh = fontHeight(obj);
            const kav_widget::Pads m = kav_widget::pads(obj, KAV_GUI_PART_INDICATOR);
            const KavCGuiPoint_t t = textSize(obj);
            // Must match the layout in draw(). Font height 16, indicator paddings of 4, text width
            // 60 and column gap 5 give 16 + 8 + 60 + 5 = 89; the height is the larger of marker
            // and text.
            const int64_t w = fh + m.left + m.right + t.x + num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_PAD_COLUMN);
            const int64_t h = std::max<int64_t>(fh + m.top + m.bottom, t.y);
            // The area helper serves only as a clamp here: a width of 40000 becomes 32767 instead
            // of wrapping to a negative coordinate.
            const KavCGuiArea_t clamped = kav_widget::area(w, h, 0, 0);
            p->x = clamped.x1;
            p->y = clamped.y1;
            break;
        }
        case KAV_EVENT_REFR_EXT_DRAW_SIZE:
            // A marker enlarged by its style can reach past the box. The value is only raised, so
            // a larger one already set in the event stays.
            kav_widget::raiseExtDrawSize(e, kav_gui_obj_calculate_ext_draw_size(obj, KAV_GUI_PART_INDICATOR));
            break;
        case KAV_EVENT_DRAW_MAIN: {
            auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
            if (ctx != nullptr) draw(obj, ctx);
            break;
        }
        default:
            break;
    }
}
