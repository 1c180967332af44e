// kavCGui/widget/slider/KavCGuiSlider.cpp
#include "kavCGui/widget/slider/KavCGuiSlider.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/widget/common/KavCGuiWidgetParts.h"

#include <algorithm>

using kav_widget::num;

namespace {

// Valid because the bar is the first member of the slider and the widget's base object sits at its
// start, so all three share one address. Keep bar first in the struct, or every cast here reads
// the wrong fields.
KavCGuiSlider_t *slider(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiSlider_t *>(obj); }

// A square object counts as horizontal. Knob choice, dragging and drawing all ask this function,
// so they agree on the axis.
bool horizontal(const KavCGuiObject_t *obj) { return kav_gui_obj_get_width(obj) >= kav_gui_obj_get_height(obj); }

// Objects without special attributes have no extra click padding, so a null spec_attr counts as 0.
KavCGuiCoord_t extClick(const KavCGuiObject_t *obj) {
    return obj->spec_attr != nullptr ? obj->spec_attr->ext_click_pad : KavCGuiCoord_t{0};
}

// The knob of size s centred on pos along the axis, across the whole object,
// grown by the knob's paddings and transform.
KavCGuiArea_t placeKnob(const KavCGuiObject_t *obj, int32_t pos, int32_t s, bool hor) {
    int64_t x1, y1, x2, y2;
    if (hor) {
        // Coordinates are inclusive, hence the - 1 below: pos 100 and s 20 give 90..109, which is
        // 20 pixels.
        x1 = pos - (s >> 1);
        x2 = x1 + s - 1;
        y1 = obj->coords.y1;
        y2 = obj->coords.y2;
    } else {
        y1 = pos - (s >> 1);
        y2 = y1 + s - 1;
        x1 = obj->coords.x1;
        x2 = obj->coords.x2;
    }
    const kav_widget::Pads p = kav_widget::pads(obj, KAV_GUI_PART_KNOB);
    const int32_t tw = num(obj, KAV_GUI_PART_KNOB, KAV_STYLE_TRANSFORM_WIDTH);
    const int32_t th = num(obj, KAV_GUI_PART_KNOB, KAV_STYLE_TRANSFORM_HEIGHT);
    // The transform is added on both sides, so a transform width of 3 makes the knob 6 pixels
    // wider. With paddings of 4 and no transform, 90..109 becomes 86..113.
    return kav_widget::area(x1 - p.left - tw, y1 - p.top - th, x2 + p.right + tw, y2 + p.bottom + th);
}

// The knob is taken by value, so growing it by the click padding leaves the stored area, which is
// also the drawn one, unchanged.
bool onKnob(const KavCGuiObject_t *obj, KavCGuiArea_t knob, const KavCGuiPoint_t *p) {
    const KavCGuiCoord_t ext = extClick(obj);
    kav_area_increase(&knob, ext, ext);
    return _kav_area_is_point_on(&knob, p, 0);
}

// Sets the field a drag or a key changes; the bar's setters keep the order
// start <= value and stop a running animation of that field.
void setField(KavCGuiSlider_t *s, const int32_t *field, int32_t v, bool anim) {
    // The pointer only tells which field is meant. The write itself goes through a setter, never
    // through the pointer.
    if (field == &s->bar.start_value) kav_bar_set_start_value(&s->bar.obj, v, anim);
    else kav_bar_set_value(&s->bar.obj, v, anim);
}

void drawKnobs(KavCGuiSlider_t *s, KavCGuiDrawCtx_t *ctx);
void choseKnob(KavCGuiSlider_t *s, KavCGuiEvent_t *e);
void drag(KavCGuiSlider_t *s, KavCGuiEvent_t *e);
void released(KavCGuiSlider_t *s);

}  // namespace

// The instance size must be that of the whole slider, since the constructor writes fields that lie
// behind the bar.
const KavCGuiObjClass_t kav_gui_slider_class = {
    &kav_gui_bar_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kav_slider_constructor,     // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    kav_slider_event,           // gui_event_cb
    0,                          // width_def: the bar's
    0,                          // height_def: the bar's
    KAV_GUI_OBJ_CLASS_TRUE,     // editable
    KAV_GUI_OBJ_CLASS_TRUE,     // group_def
    sizeof(KavCGuiSlider_t),    // instance_size
};

KavCGuiObject_t *kav_slider_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_gui_slider_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

// Starts with no press in progress. The knob areas stay empty until the first draw fills them, and
// both the hit test and the choice of knob read them.
void kav_slider_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiSlider_t *s = slider(obj);
    s->dragging = 0;
    s->left_knob_focus = 0;
    s->value_to_set = nullptr;
    s->left_knob_area = KavCGuiArea_t{};
    s->right_knob_area = KavCGuiArea_t{};
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_CHAIN);
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
    const int32_t dpi = static_cast<int32_t>(kav_disp_get_dpi(nullptr));
    // Scales 8 units from 160 dpi to the display's density; the + 80 is half the divisor and
    // rounds to nearest. At 160 dpi this gives 8, at 130 dpi 1120 / 160 = 7, and the maximum with
    // 1 keeps some padding at very low densities.
    kav_gui_obj_set_ext_click_area(obj, static_cast<KavCGuiCoord_t>(std::max(1, (dpi * 8 + 80) / 160)));
}

bool kav_slider_is_dragged(const KavCGuiObject_t *obj) {
    // True from the press until the release or loss of that press, even if the pointer has not
    // moved. A null object reports false.
    return obj != nullptr && reinterpret_cast<const KavCGuiSlider_t *>(obj)->dragging != 0;
}

// One press runs through three events: PRESSED lets choseKnob() pick the bar field, PRESSING lets
// drag() write it, and RELEASED or PRESS_LOST clears it. The base class goes first, and any result
// other than KAV_RES_OK ends the handling before the slider's own state is touched.
void kav_slider_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    if (kav_gui_obj_event_base(&kav_gui_slider_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    KavCGuiSlider_t *s = slider(obj);
    const bool range = s->bar.mode == KAV_BAR_MODE_RANGE;
    switch (kav_gui_event_get_code(e)) {
        case KAV_EVENT_HIT_TEST: {
            KavCGuiHitTestInfo_t *info = kav_gui_event_get_hit_test_info(e);
            if (info == nullptr || info->point == nullptr) break;
            // Only the knobs with their click padding count as hits, not the track between them.
            // The areas are those of the last draw; the left one is tested in range mode only,
            // because other modes do not update it.
            info->res = onKnob(obj, s->right_knob_area, info->point) ||
                        (range && onKnob(obj, s->left_knob_area, info->point));
            break;
        }
        case KAV_EVENT_PRESSED:
            kav_gui_obj_invalidate(obj);
            s->dragging = 1;
            choseKnob(s, e);
            break;
        case KAV_EVENT_PRESSING:
            // Only a pointer has a position to follow, so a held key or encoder button changes
            // nothing here. The null check skips a PRESSING that has no chosen field.
            if (s->value_to_set != nullptr && kav_widget::indevType(e) == KAV_INDEV_TYPE_POINTER) drag(s, e);
            break;
        case KAV_EVENT_RELEASED:
        // A lost press must clean up like a release, or dragging and value_to_set would stay set
        // after the press is gone.
        case KAV_EVENT_PRESS_LOST:
            released(s);
            break;
        case KAV_EVENT_FOCUSED: {
            const KavCGuiIndev_t *act = kav_indev_get_act();
            const KavCGuiIndevType_t t = act != nullptr ? kav_indev_get_type(act) : KavCGuiIndevType_t{0};
            // Keypad and encoder focus starts at the value's knob. Focus from a pointer leaves the
            // flag alone, so a knob picked by touch stays the one keys act on.
            if (t == KAV_INDEV_TYPE_KEYPAD || t == KAV_INDEV_TYPE_ENCODER) s->left_knob_focus = 0;
            break;
        }
        case KAV_EVENT_KEY: {
            const uint32_t k = kav_gui_event_get_key(e);
            int64_t step = 0;
            if (k == KAV_KEY_UP || k == KAV_KEY_RIGHT) step = 1;
            else if (k == KAV_KEY_DOWN || k == KAV_KEY_LEFT) step = -1;
            else break;
            // The flag alone is not enough: it may still be set after the bar has left range mode,
            // where only the value can be stepped.
            const bool onStart = s->left_knob_focus != 0 && range;
            const int64_t now = onStart ? kav_bar_get_start_value(obj) : kav_bar_get_value(obj);
            // The sum is taken in 64 bits, so stepping up from INT32_MAX gives 2147483648 and is
            // clamped back instead of overflowing.
            const auto next = static_cast<int32_t>(std::clamp<int64_t>(now + step, INT32_MIN, INT32_MAX));
            if (onStart) kav_bar_set_start_value(obj, next, true);
            else kav_bar_set_value(obj, next, true);
            kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
            break;
        }
        case KAV_EVENT_SIZE_CHANGED:
            // The extra draw size is derived from the width and height, so it is stale after a
            // resize.
            kav_gui_obj_refresh_ext_draw_size(obj);
            break;
        case KAV_EVENT_REFR_EXT_DRAW_SIZE: {
            const int64_t tw = num(obj, KAV_GUI_PART_KNOB, KAV_STYLE_TRANSFORM_WIDTH);
            const int64_t th = num(obj, KAV_GUI_PART_KNOB, KAV_STYLE_TRANSFORM_HEIGHT);
            // Half the shorter transformed side is the knob's reach from its centre; zoom 256
            // leaves it as it is. A 200 x 20 slider with no transform gives 10; knob paddings of 4
            // and the fixed 2 make it 16, plus what the part's own styles need.
            int64_t extent = std::min(kav_gui_obj_get_width(obj) + 2 * tw, kav_gui_obj_get_height(obj) + 2 * th) / 2;
            extent = extent * num(obj, KAV_GUI_PART_KNOB, KAV_STYLE_TRANSFORM_ZOOM) / 256;
            extent += kav_widget::pads(obj, KAV_GUI_PART_KNOB).largest() + 2 +
                      kav_gui_obj_calculate_ext_draw_size(obj, KAV_GUI_PART_KNOB);
            kav_widget::raiseExtDrawSize(e, static_cast<int32_t>(std::clamp<int64_t>(extent, INT16_MIN, INT16_MAX)));
            break;
        }
        case KAV_EVENT_DRAW_MAIN: {
            auto *ctx = static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e));
            // The base handler has already run for this event, so the knobs are painted over
            // whatever it drew.
            if (ctx != nullptr) drawKnobs(s, ctx);
            break;
        }
        default:
            break;
    }
}

namespace {

void choseKnob(KavCGuiSlider_t *s, KavCGuiEvent_t *e) {
    KavCGuiBar_t *b = &s->bar;
    if (b->mode != KAV_BAR_MODE_RANGE) {
        // With a single knob there is nothing to choose, wherever the press landed.
        s->value_to_set = &b->value;
        return;
    }
    const auto *indev = static_cast<const KavCGuiIndev_t *>(kav_gui_event_get_indev(e));
    KavCGuiPoint_t p{0, 0};
    if (indev != nullptr) kav_indev_get_point(indev, &p);
    const KavCGuiArea_t &r = s->right_knob_area, &l = s->left_knob_area;
    const bool hor = horizontal(&b->obj);
    const bool rightToLeft = kav_widget::rtl(&b->obj);
    // A press beyond the outer edge of a knob takes that knob. This matters when both knobs lie on
    // the same spot and their centres are equally far: with both at 90..109, a press at 112 pulls
    // the value up and one at 87 pulls the start down. Right-to-left layouts mirror the test.
    if (hor && !rightToLeft && p.x > r.x2) {
        s->value_to_set = &b->value;
    } else if (hor && !rightToLeft && p.x < l.x1) {
        s->value_to_set = &b->start_value;
    } else if (hor && rightToLeft && p.x < r.x1) {
        s->value_to_set = &b->value;
    } else if (hor && rightToLeft && p.x > l.x2) {
        // On a vertical slider y grows downwards while the value's knob is the upper one, so the
        // comparisons are reversed.
        s->value_to_set = &b->start_value;
    } else if (!hor && p.y < r.y1) {
        s->value_to_set = &b->value;
    } else if (!hor && p.y > l.y2) {
        s->value_to_set = &b->start_value;
    } else {
        // Between the knobs the nearer centre wins; a tie goes to the start.
        auto centre = [](int32_t a1, int32_t a2) { return a1 + (a2 - a1) / 2; };
        const int32_t at = hor ? p.x : p.y;
        // With the right knob centred at 180 and the left at 60, a press at 130 gives dr = 50 and
        // dl = 70, so the value is chosen.
        const int32_t dr = std::abs(at - (hor ? centre(r.x1, r.x2) : centre(r.y1, r.y2)));
        const int32_t dl = std::abs(at - (hor ? centre(l.x1, l.x2) : centre(l.y1, l.y2)));
        if (dr < dl) {
            s->value_to_set = &b->value;
            s->left_knob_focus = 0;
            return;
        }
        s->value_to_set = &b->start_value;
        // Remembers the touched knob, so that later keys step the same one.
        s->left_knob_focus = 1;
    }
}

// The pointer's place along the track mapped onto the range, rounded to the
// nearest value; 64-bit so that any int32 range maps without overflow.
void drag(KavCGuiSlider_t *s, KavCGuiEvent_t *e) {
    KavCGuiObject_t *obj = &s->bar.obj;
    const auto *indev = static_cast<const KavCGuiIndev_t *>(kav_gui_event_get_indev(e));
    KavCGuiPoint_t p{0, 0};
    kav_indev_get_point(indev, &p);
    const kav_widget::Pads pad = kav_widget::pads(obj, KAV_GUI_PART_MAIN);
    const int64_t min = s->bar.minimum, max = s->bar.maximum;
    const int64_t range = max - min;
    int64_t offset, length;
    if (horizontal(obj)) {
        // The offset grows from the end where the minimum lies: the right end in right-to-left
        // layouts, otherwise the left. It goes negative when the pointer is pulled past that end;
        // the clamp below handles this.
        offset = kav_widget::rtl(obj) ? (static_cast<int64_t>(obj->coords.x2) - pad.right) - p.x
                                      : p.x - (static_cast<int64_t>(obj->coords.x1) + pad.left);
        length = static_cast<int64_t>(kav_gui_obj_get_width(obj)) - pad.left - pad.right;
    } else {
        // Measured from the track's bottom end, where the minimum is drawn.
        offset = (static_cast<int64_t>(obj->coords.y2) - pad.bottom) - p.y;
        length = static_cast<int64_t>(kav_gui_obj_get_height(obj)) - pad.top - pad.bottom;
    }
    // Adding half the length rounds to nearest: offset 25 on a track of 100 with range 0..10 gives
    // (250 + 50) / 100 = 3. A zero length would divide by zero, so the bare offset is used and
    // then clamped.
    int64_t v = length == 0 ? offset : min + (offset * range + length / 2) / length;
    const bool onStart = s->value_to_set == &s->bar.start_value;
    // A dragged knob stops at the other one instead of passing it. std::clamp needs its low bound
    // not above the high one, which holds as long as start <= value.
    v = onStart ? std::clamp<int64_t>(v, min, s->bar.value) : std::clamp<int64_t>(v, s->bar.start_value, max);
    // PRESSING can arrive again without a new value, and listeners should hear of real changes
    // only.
    if (v == *s->value_to_set) return;
    // Not animated, so the knob stays under the pointer.
    setField(s, s->value_to_set, static_cast<int32_t>(v), false);
    kav_gui_obj_invalidate(obj);
    kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
}

void released(KavCGuiSlider_t *s) {
    KavCGuiObject_t *obj = &s->bar.obj;
    s->dragging = 0;
    // Cleared before the encoder handling, whose early returns would otherwise leave the field
    // chosen.
    s->value_to_set = nullptr;
    kav_gui_obj_invalidate(obj);
    const KavCGuiIndev_t *act = kav_indev_get_act();
    if (act == nullptr || kav_indev_get_type(act) != KAV_INDEV_TYPE_ENCODER) return;
    KavCGuiGroup_t *g = kav_gui_obj_get_group(obj);
    if (g == nullptr || !kav_gui_group_get_editing(g)) return;
    // In range mode an encoder edits the value first, then the start value.
    if (s->bar.mode == KAV_BAR_MODE_RANGE && s->left_knob_focus == 0) {
        s->left_knob_focus = 1;
        return;
    }
    // Reached on the release that ends editing. Resetting the flag makes the next round of editing
    // begin with the value again.
    s->left_knob_focus = 0;
    kav_gui_group_set_editing(g, false);
}

// Draws one knob between the part's begin and end events; type 0 is the value's knob, 1 the
// start's. If partBegin() returns false, both the drawing and the end event are skipped. The area
// is the slider's stored one, not a copy, so a change made to it through the event also moves
// where the knob can be hit.
void drawKnob(KavCGuiSlider_t *s, KavCGuiDrawCtx_t *ctx, KavCGuiDrawRectDsc_t *dsc, KavCGuiArea_t *area,
              uint32_t type) {
    KavCGuiObjDrawPartDsc_t pd = kav_widget::partDsc(ctx, &kav_gui_slider_class, type, KAV_GUI_PART_KNOB);
    pd.draw_area = area;
    pd.rect_dsc = dsc;
    pd.id = type;
    if (!kav_widget::partBegin(&s->bar.obj, &pd)) return;
    kav_draw_rect(ctx, dsc, area);
    kav_widget::partEnd(&s->bar.obj, &pd);
}

void drawKnobs(KavCGuiSlider_t *s, KavCGuiDrawCtx_t *ctx) {
    KavCGuiObject_t *obj = &s->bar.obj;
    const bool hor = horizontal(obj);
    const bool rightToLeft = hor && kav_widget::rtl(obj);
    // The knob is as long as the slider is thick, so without style changes it is a square.
    const int32_t size = hor ? kav_gui_obj_get_height(obj) : kav_gui_obj_get_width(obj);
    const KavCGuiArea_t &in = s->bar.indic_area;
    const bool symNegative = s->bar.mode == KAV_BAR_MODE_SYMMETRICAL && s->bar.minimum < 0 && s->bar.maximum > 0 &&
                             s->bar.value < 0;
    // The value's end of the indicator; a negative symmetrical value ends on
    // the far side of zero.
    const bool valueAtLow = rightToLeft != symNegative;
    // With range -50..50 and value -20 the indicator runs from -20 to 0, so left to right the
    // value is at x1, not x2. Right-to-left swaps the ends, and both conditions together cancel
    // out.
    const int32_t valuePos = hor ? (valueAtLow ? in.x1 : in.x2) : (symNegative ? in.y2 : in.y1);
    KavCGuiDrawRectDsc_t dsc;
    kav_draw_rect_dsc_init(&dsc);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_KNOB, &dsc);
    // Stored before drawing, since hit tests and choseKnob() work from what was last placed here.
    s->right_knob_area = placeKnob(obj, valuePos, size, hor);
    if (s->bar.mode != KAV_BAR_MODE_RANGE) {
        drawKnob(s, ctx, &dsc, &s->right_knob_area, 0);
        return;
    }
    // Handlers of the first knob's events may change the descriptor.
    const KavCGuiDrawRectDsc_t copy = dsc;
    drawKnob(s, ctx, &dsc, &s->right_knob_area, 0);
    // A handler of the first knob's events may have deleted the slider; from here on s would then
    // point to freed memory.
    if (!kav_gui_obj_is_valid(obj)) return;
    const int32_t startPos = hor ? (rightToLeft ? in.x2 : in.x1) : in.y2;
    s->left_knob_area = placeKnob(obj, startPos, size, hor);
    dsc = copy;
    drawKnob(s, ctx, &dsc, &s->left_knob_area, 1);
}

}  // namespace
