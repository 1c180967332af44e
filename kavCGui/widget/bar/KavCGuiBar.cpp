// kavCGui/widget/bar/KavCGuiBar.cpp
#include "kavCGui/widget/bar/KavCGuiBar.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/widget/common/KavCGuiWidgetParts.h"

#include <algorithm>

using kav_widget::num;

namespace {

// Keeps a value, and in range mode a start value, inside a range and draws the stretch between
// them as an indicator. The setters clamp their input and hand it to moveValue, which stores the
// result and may start an animation on a record inside the widget. That animation just advances
// the record's progress and invalidates the object; the pixel position is worked out from the
// record at the next draw event. Drawing turns values into offsets along the padded track, saves
// the resulting rectangle in indic_area and paints it through two masks. The setters keep minimum
// <= start value <= value <= maximum, and later steps count on that order.
KavCGuiBar_t *bar(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiBar_t *>(obj); }
const KavCGuiBar_t *bar(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiBar_t *>(obj); }

// Moves one of the two values to v, with or without an animation of the
// indicator. The stored value is the target at once, so readers and a
// chained animation never see the drawn position.
void moveValue(KavCGuiBar_t *b, int32_t *field, KavCGuiBarAnim_t *rec, int32_t v, bool anim) {
    // A jump also has to end a running animation of this value, or its next step would set
    // progress again and bring back the old movement.
    if (!anim) {
        *field = v;
        kav_gui_obj_invalidate(&b->obj);
        kav_anim_del(rec, nullptr);
        rec->progress = -1;
        return;
    }
    // Must run before *field is overwritten. A new animation that interrupts another starts at the
    // old target, not at the position last drawn: going 0 to 50 and then to 80 midway, the second
    // run covers 50 to 80.
    rec->origin = rec->progress == -1 ? *field : rec->target;
    rec->target = v;
    *field = v;
    kav_anim_del(rec, nullptr);
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = rec;
    a.exec_cb = kav_bar_anim;
    a.ready_cb = kav_bar_anim_ready;
    a.start_value = 0;
    a.end_value = 256;
    // The cap keeps the cast to int32_t from wrapping to a negative duration.
    a.time = static_cast<int32_t>(std::min<uint32_t>(
        static_cast<uint32_t>(num(&b->obj, KAV_GUI_PART_MAIN, KAV_STYLE_ANIM_TIME)), INT32_MAX));
    // Set before the start, so that a draw in between shows the origin and not the target already
    // held by the field.
    rec->progress = 0;
    // Without memory for the animation the indicator simply jumps.
    if (kav_anim_start(&a) == nullptr) rec->progress = -1;
    kav_gui_obj_invalidate(&b->obj);
}

// length x (v - min) / range, truncating; every term in 64 bits so that the
// widest int32 ranges place the indicator where the value is.
int64_t offsetOf(int64_t length, int64_t v, int64_t min, int64_t range) { return length * (v - min) / range; }

// Interpolates between pixel offsets, not values, so small ranges still move smoothly. With length
// 200, range 0..100, origin 20, target 80 and progress 128, the ends are 40 and 160 and the result
// is 40 + 120 * 128 / 256 = 100. The caller must pass a range other than 0.
int64_t animatedOffset(const KavCGuiBarAnim_t &rec, int32_t value, int64_t length, int64_t min, int64_t range) {
    if (rec.progress == -1) return offsetOf(length, value, min, range);
    const int64_t o = offsetOf(length, rec.origin, min, range);
    const int64_t t = offsetOf(length, rec.target, min, range);
    return o + (t - o) * rec.progress / 256;
}

// Both corners belong to the box, hence the + 1: x1 == x2 is one pixel wide, and x2 == x1 - 1 is
// empty. The 64-bit fields leave room for sums of coordinates, paddings and offsets.
struct Box {
    int64_t x1, y1, x2, y2;
    int64_t w() const { return x2 - x1 + 1; }
    int64_t h() const { return y2 - y1 + 1; }
};

Box boxOf(const KavCGuiArea_t &a) { return {a.x1, a.y1, a.x2, a.y2}; }
KavCGuiArea_t areaOf(const Box &b) { return kav_widget::area(b.x1, b.y1, b.x2, b.y2); }

// The bar's area shrunk by the paddings, at least 4 pixels across its axis
// (centred on the object's middle).
Box paddedIndicator(const KavCGuiObject_t *obj, const Box &barBox, bool hor) {
    const kav_widget::Pads p = kav_widget::pads(obj, KAV_GUI_PART_MAIN);
    Box in{barBox.x1 + p.left, barBox.y1 + p.top, barBox.x2 - p.right, barBox.y2 - p.bottom};
    // Example: rows 0..12 with paddings of 5 leave 5..7, three rows. The box then becomes 4..8,
    // which is five rows since both ends count, around row 6.
    if (hor && in.h() < 4) {
        in.y1 = obj->coords.y1 + barBox.h() / 2 - 2;
        in.y2 = in.y1 + 4;
    } else if (!hor && in.w() < 4) {
        in.x1 = obj->coords.x1 + barBox.w() / 2 - 2;
        in.x2 = in.x1 + 4;
    }
    return in;
}

void drawIndicator(KavCGuiBar_t *b, KavCGuiDrawCtx_t *ctx);

}  // namespace

// instance_size covers the whole KavCGuiBar_t, whose first member is the base object; the casts in
// bar() depend on both.
const KavCGuiObjClass_t kav_gui_bar_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kav_bar_constructor,        // gui_constructor_cb
    kav_bar_destructor,         // gui_destructor_cb
    kav_bar_event,              // gui_event_cb
    260,                        // width_def
    13,                         // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiBar_t),       // instance_size
};

KavCGuiObject_t *kav_bar_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_gui_bar_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

// Each animation record gets a pointer back to the object, because the callbacks receive just the
// record. Progress -1 makes drawing read the plain fields.
void kav_bar_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiBar_t *b = bar(obj);
    b->mode = KAV_BAR_MODE_NORMAL;
    b->value = 0;
    b->minimum = 0;
    b->maximum = 100;
    b->start_value = 0;
    b->indic_area = KavCGuiArea_t{};
    b->value_anim = KavCGuiBarAnim_t{obj, 0, 0, -1};
    b->start_anim = KavCGuiBarAnim_t{obj, 0, 0, -1};
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_CHECKABLE);
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
    kav_bar_set_value(obj, 0, false);
}

// The records live inside the object, so both animations must be gone before its memory is, or a
// later step would write through a dangling pointer.
void kav_bar_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    kav_anim_del(&bar(obj)->value_anim, nullptr);
    kav_anim_del(&bar(obj)->start_anim, nullptr);
}

// The value is compared before and after clamping: with the value at 100 in 0..100, a request for
// 150 clamps to 100 and ends without a redraw. Repeating the target of a running animation leaves
// that animation running, even when anim is false. std::clamp needs minimum <= maximum, which
// kav_bar_set_range ensures.
void kav_bar_set_value(KavCGuiObject_t *obj, int32_t value, bool anim) {
    if (obj == nullptr) return;
    KavCGuiBar_t *b = bar(obj);
    if (value == b->value) return;
    value = std::clamp(value, b->minimum, b->maximum);
    value = std::max(value, b->start_value);
    if (value == b->value) return;
    moveValue(b, &b->value, &b->value_anim, value, anim);
}

void kav_bar_set_start_value(KavCGuiObject_t *obj, int32_t value, bool anim) {
    if (obj == nullptr) return;
    KavCGuiBar_t *b = bar(obj);
    if (b->mode != KAV_BAR_MODE_RANGE) return;
    value = std::clamp(value, b->minimum, b->maximum);
    value = std::min(value, b->value);
    if (value == b->start_value) return;
    moveValue(b, &b->start_value, &b->start_anim, value, anim);
}

void kav_bar_set_range(KavCGuiObject_t *obj, int32_t min, int32_t max) {
    if (obj == nullptr) return;
    KavCGuiBar_t *b = bar(obj);
    if (max < min || (min == b->minimum && max == b->maximum)) return;
    b->minimum = min;
    b->maximum = max;
    // The value is clamped first because it is the upper limit for the start value. With start 60
    // and value 80, a new range of 0..50 gives 50 for both.
    b->value = std::clamp(b->value, min, max);
    // A start value the new range leaves outside would pull the value out of
    // the range with it: it is kept in [min, value].
    b->start_value = b->mode != KAV_BAR_MODE_RANGE ? min : std::clamp(b->start_value, min, b->value);
    // Running animations end where the fields now are, inside the range.
    for (KavCGuiBarAnim_t *rec : {&b->value_anim, &b->start_anim}) {
        rec->origin = std::clamp(rec->origin, min, max);
        rec->target = rec == &b->value_anim ? b->value : b->start_value;
    }
    kav_gui_obj_invalidate(obj);
}

void kav_bar_set_mode(KavCGuiObject_t *obj, KavCGuiBarMode_t mode) {
    if (obj == nullptr) return;
    KavCGuiBar_t *b = bar(obj);
    // The mask fits the mode to its two-bit field. Outside range mode the start value is pinned to
    // the minimum, which the symmetrical drawing also tests for.
    b->mode = mode & 3u;
    if (b->mode != KAV_BAR_MODE_RANGE) b->start_value = b->minimum;
    kav_gui_obj_invalidate(obj);
}

int32_t kav_bar_get_value(const KavCGuiObject_t *obj) {
    if (obj == nullptr) return 0;
    const KavCGuiBar_t *b = bar(obj);
    return b->value_anim.progress != -1 ? b->value_anim.target : b->value;
}

int32_t kav_bar_get_start_value(const KavCGuiObject_t *obj) {
    if (obj == nullptr) return 0;
    const KavCGuiBar_t *b = bar(obj);
    if (b->mode != KAV_BAR_MODE_RANGE) return b->minimum;
    return b->start_anim.progress != -1 ? b->start_anim.target : b->start_value;
}

int32_t kav_bar_get_min_value(const KavCGuiObject_t *obj) { return obj == nullptr ? 0 : bar(obj)->minimum; }
int32_t kav_bar_get_max_value(const KavCGuiObject_t *obj) { return obj == nullptr ? 0 : bar(obj)->maximum; }
KavCGuiBarMode_t kav_bar_get_mode(const KavCGuiObject_t *obj) {
    return obj == nullptr ? KavCGuiBarMode_t{KAV_BAR_MODE_NORMAL} : KavCGuiBarMode_t{bar(obj)->mode};
}

// Runs for each animation step with progress from 0 to 256; animatedOffset turns it into pixels
// when the object is redrawn.
void kav_bar_anim(void *var, int32_t value) {
    auto *rec = static_cast<KavCGuiBarAnim_t *>(var);
    rec->progress = value;
    kav_gui_obj_invalidate(rec->bar);
}

void kav_bar_anim_ready(KavCGuiAnim_t *a) {
    auto *rec = static_cast<KavCGuiBarAnim_t *>(a->var);
    KavCGuiBar_t *b = bar(rec->bar);
    // Returning to -1 hands drawing back to the plain field. The record's address tells which of
    // the two values has finished.
    rec->progress = -1;
    if (rec == &b->value_anim) b->value = rec->target;
    else b->start_value = rec->target;
    kav_gui_obj_invalidate(rec->bar);
}

void kav_bar_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // The base class goes first, so what it draws lies under the indicator. A result other than OK
    // ends the handling before the object is touched.
    if (kav_gui_obj_event_base(&kav_gui_bar_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    KavCGuiBar_t *b = bar(obj);
    switch (kav_gui_event_get_code(e)) {
        case KAV_EVENT_PRESSED:
        case KAV_EVENT_RELEASED:
            kav_gui_obj_invalidate_area(obj, &b->indic_area);
            break;
        case KAV_EVENT_REFR_EXT_DRAW_SIZE: {
            kav_widget::raiseExtDrawSize(e, kav_gui_obj_calculate_ext_draw_size(obj, KAV_GUI_PART_INDICATOR));
            // An indicator larger than the background draws outside it.
            const int32_t smallest = kav_widget::pads(obj, KAV_GUI_PART_MAIN).smallest();
            // A padding of -5 lets the indicator reach 5 pixels past the background, so 5 extra
            // pixels are requested.
            if (smallest < 0) kav_widget::raiseExtDrawSize(e, -smallest);
            break;
        }
        case KAV_EVENT_DRAW_MAIN: {
            auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
            if (ctx != nullptr) drawIndicator(b, ctx);
            break;
        }
        default:
            break;
    }
}

namespace {

void drawIndicator(KavCGuiBar_t *b, KavCGuiDrawCtx_t *ctx) {
    KavCGuiObject_t *obj = &b->obj;
    const int32_t tw = num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TRANSFORM_WIDTH);
    const int32_t th = num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_TRANSFORM_HEIGHT);
    Box barBox = boxOf(obj->coords);
    barBox.x1 -= tw;
    barBox.x2 += tw;
    barBox.y1 -= th;
    barBox.y2 += th;
    // A square bar counts as horizontal.
    const bool hor = barBox.w() >= barBox.h();
    int64_t range = static_cast<int64_t>(b->maximum) - b->minimum;
    // With minimum equal to maximum the value equals them too, so dividing by 1 gives offset 0
    // instead of a division by zero.
    if (range == 0) range = 1;
    // Without zero strictly inside the range there is no middle to grow from, and the bar is drawn
    // as in normal mode.
    const bool sym = b->mode == KAV_BAR_MODE_SYMMETRICAL && b->minimum < 0 && b->maximum > 0 &&
                     b->start_value == b->minimum;
    const bool rightToLeft = kav_widget::rtl(obj);

    Box in = paddedIndicator(obj, barBox, hor);
    const Box maxBox = in;
    const int64_t length = hor ? in.w() : in.h();
    const int64_t valueOfs = animatedOffset(b->value_anim, b->value, length, b->minimum, range);
    const int64_t startOfs = animatedOffset(b->start_anim, b->start_value, length, b->minimum, range);
    // Both offsets count from the track's minimum end, so the value's edge is set before the start
    // offset moves that end. On a track of 0..99 with range 0..100, start 20 and value 60 give x
    // 20..60; a vertical bar with start 0 and value 60 gets rows 40..99.
    if (hor && !rightToLeft) {
        in.x2 = in.x1 + valueOfs;
        in.x1 += startOfs;
    } else if (hor) {
        in.x1 = in.x2 - valueOfs;
        in.x2 -= startOfs;
    } else {
        in.y1 = in.y2 - valueOfs + 1;
        in.y2 -= startOfs;
    }
    if (sym) {
        // Distance of zero from the minimum end, widened before negation because -INT32_MIN does
        // not fit an int32. For -50..50 on 100 pixels it is 50: value 30 ends at 80 and draws
        // 50..80, value -20 ends at 30 and draws 30..50.
        const int64_t shift = -static_cast<int64_t>(b->minimum) * length / range;
        if (hor && !rightToLeft) {
            const int64_t zero = in.x1 + shift;
            if (in.x2 > zero) {
                in.x1 = zero;
            } else {
                in.x1 = in.x2;
                in.x2 = zero;
            }
        } else if (hor) {
            // Mirrored: zero lies shift pixels from the right end and the
            // indicator runs between it and the value's end.
            const int64_t zero = in.x2 - shift;
            if (in.x1 < zero) {
                in.x2 = zero;
            } else {
                in.x2 = in.x1;
                in.x1 = zero;
            }
        } else {
            const int64_t zero = in.y2 - shift + 1;
            if (in.y1 > zero) {
                in.y2 = zero;
            } else {
                in.y2 = in.y1;
                in.y1 = zero;
            }
            // Rows grow downwards, so both branches above leave the edges reversed unless they
            // coincide; the swap puts the upper one first.
            if (in.y2 < in.y1) std::swap(in.y1, in.y2);
        }
    }
    // Stored in the widget because the press and release events invalidate this rectangle later,
    // and the part descriptor points to it.
    b->indic_area = areaOf(in);

    KavCGuiObjDrawPartDsc_t pd = kav_widget::partDsc(ctx, &kav_gui_bar_class, 0, KAV_GUI_PART_INDICATOR);
    pd.draw_area = &b->indic_area;
    const int64_t indicLen = hor ? in.w() : in.h();
    // An empty indicator still sends its begin and end events, without a rectangle descriptor.
    // Symmetrical mode is exempt, so a value of zero shows as a thin line.
    if (!sym && indicLen <= 1) {
        if (!kav_widget::partBegin(obj, &pd)) return;
        kav_widget::partEnd(obj, &pd);
        return;
    }
    KavCGuiDrawRectDsc_t dsc;
    kav_draw_rect_dsc_init(&dsc);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_INDICATOR, &dsc);
    pd.rect_dsc = &dsc;
    if (!kav_widget::partBegin(obj, &pd)) return;

    const int64_t bgRadius = std::min<int64_t>(num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_RADIUS),
                                               std::min(barBox.w(), barBox.h()) / 2);
    // Half the shorter side is the largest radius that fits: a 10 by 13 indicator with a style
    // radius of 20 gets 5.
    const int64_t indicRadius = std::max<int64_t>(0, std::min<int64_t>(dsc.radius, std::min(in.w(), in.h()) / 2));
    dsc.radius = static_cast<KavCGuiCoord_t>(indicRadius);

    // Shadow and outline are painted before the masks exist, since the masks would cut off what
    // lies outside the indicator. An indicator no longer than its two rounded ends gets neither.
    if (indicLen > 2 * indicRadius) {
        const KavCGuiDrawRectDsc_t saved = dsc;
        dsc.bg_opa = KAV_OPA_TRANSP;
        dsc.bg_img_opa = KAV_OPA_TRANSP;
        dsc.border_opa = KAV_OPA_TRANSP;
        kav_draw_rect(ctx, &dsc, &b->indic_area);
        dsc = saved;
    }

    const kav_widget::Pads p = kav_widget::pads(obj, KAV_GUI_PART_MAIN);
    const KavCGuiArea_t bgArea = kav_widget::area(static_cast<int64_t>(obj->coords.x1) + p.left,
                                                  static_cast<int64_t>(obj->coords.y1) + p.top,
                                                  static_cast<int64_t>(obj->coords.x2) - p.right,
                                                  static_cast<int64_t>(obj->coords.y2) - p.bottom);
    KavCGuiDrawMaskRadiusParam_t bgMask;
    // Two masks work together: the first holds the paint inside the background's rounded corners,
    // the second inside the indicator's own shape. Both parameters are locals, so no return may be
    // added before they are removed and freed below.
    kav_draw_mask_radius_init(&bgMask, &bgArea, static_cast<KavCGuiCoord_t>(std::max<int64_t>(bgRadius, 0)), false);
    const int16_t bgId = kav_draw_mask_add(&bgMask, nullptr);
    KavCGuiDrawMaskRadiusParam_t indicMask;
    kav_draw_mask_radius_init(&indicMask, &b->indic_area, dsc.radius, false);
    const int16_t indicId = kav_draw_mask_add(&indicMask, nullptr);

    // The gradient spans the whole track while only the indicator shows.
    const KavCGuiArea_t maxArea = areaOf(maxBox);
    {
        const KavCGuiDrawRectDsc_t saved = dsc;
        // The border is left out here because it would follow the edge of the whole track; the
        // pass after this one draws it around the indicator.
        dsc.border_opa = KAV_OPA_TRANSP;
        dsc.shadow_opa = KAV_OPA_TRANSP;
        dsc.outline_opa = KAV_OPA_TRANSP;
        kav_draw_rect(ctx, &dsc, &maxArea);
        dsc = saved;
    }
    dsc.bg_opa = KAV_OPA_TRANSP;
    dsc.bg_img_opa = KAV_OPA_TRANSP;
    dsc.shadow_opa = KAV_OPA_TRANSP;
    dsc.outline_opa = KAV_OPA_TRANSP;
    kav_draw_rect(ctx, &dsc, &b->indic_area);

    // A negative id means the mask was not added, so there is nothing to remove. Removal comes
    // before freeing, while the parameters are still valid, and before the end event, so that
    // drawing done there is not clipped.
    if (indicId >= 0) kav_draw_mask_remove_id(indicId);
    if (bgId >= 0) kav_draw_mask_remove_id(bgId);
    kav_draw_mask_free_param(&indicMask);
    kav_draw_mask_free_param(&bgMask);
    kav_widget::partEnd(obj, &pd);
}

}  // namespace
