// kavCGui/widget/arc/KavCGuiArc.cpp
#include "kavCGui/widget/arc/KavCGuiArc.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/draw/KavCDrawArc.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/util/KavCGui_Math.h"
#include "kavCGui/widget/common/KavCGuiWidgetParts.h"

#include <algorithm>
#include <cstdlib>

using kav_widget::num;

namespace {

// Part numbers that draw() hands to partDsc along with the part selector, in the order the parts
// are painted.
enum : uint32_t { kPartBackground = 0, kPartIndicator = 1, kPartKnob = 2 };

// Valid only for objects of kav_arc_class or a class based on it, such as the spinner, since their
// instances have the size of KavCGuiArc_t. The class is not checked, so callers must pass the
// right kind of object.
KavCGuiArc_t *arc(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiArc_t *>(obj); }
const KavCGuiArc_t *arc(const KavCGuiObject_t *obj) { return reinterpret_cast<const KavCGuiArc_t *>(obj); }

// Angles above 360 lose whole turns (360 itself stays: a full circle).
uint16_t wrap(uint32_t a) { return static_cast<uint16_t>(a > 360 ? (a - 1) % 360 + 1 : a); }
// The second step brings negative remainders into range: -30 becomes 330. 360 becomes 0, so a full
// circle has to be recognised before this reduction. The 64-bit parameter lets callers add angles
// without overflow.
int32_t mod360(int64_t a) { return static_cast<int32_t>(((a % 360) + 360) % 360); }
// Degrees from start clockwise to end, 0..359.
int32_t span(int32_t start, int32_t end) { return mod360(static_cast<int64_t>(end) - start); }

// The background end, a turn later when it lies before the start.
int32_t bgEnd(const KavCGuiArc_t *a) {
    // Makes the background a rising range for linear mapping: the default 135 to 45 becomes 135 to
    // 405, which is 270 degrees long. Equal ends stay equal and give an empty range.
    return a->bg_angle_end < a->bg_angle_start ? a->bg_angle_end + 360 : a->bg_angle_end;
}

// The circle that drawing, hit testing and dragging share, in the same coordinates as obj->coords.
struct Geometry {
    KavCGuiPoint_t centre;
    int32_t r;
};

// Fits the circle into the smaller side left by the main part's padding. The centre is measured
// from the top left corner, so in a wide object the circle sits at the left. r can be zero or
// negative when the padding uses up the size; code that draws or invalidates an arc tests for
// that.
Geometry geometry(const KavCGuiObject_t *obj) {
    const kav_widget::Pads p = kav_widget::pads(obj, KAV_GUI_PART_MAIN);
    const int32_t r = std::min(kav_gui_obj_get_width(obj) - p.left - p.right,
                               kav_gui_obj_get_height(obj) - p.top - p.bottom) / 2;
    const KavCGuiArea_t c = kav_widget::area(static_cast<int64_t>(obj->coords.x1) + p.left + r,
                                             static_cast<int64_t>(obj->coords.y1) + p.top + r, 0, 0);
    return {{c.x1, c.y1}, r};
}

// The angle the knob sits on.
int32_t knobAngle(const KavCGuiArc_t *a) {
    // The result is not reduced to one turn; callers pass it through mod360.
    const int32_t rot = a->rotation;
    switch (a->type) {
        case KAV_ARC_MODE_NORMAL: return rot + a->indic_angle_end;
        case KAV_ARC_MODE_REVERSE: return rot + a->indic_angle_start;
        case KAV_ARC_MODE_SYMMETRICAL: {
            // In this mode the indicator lies between the middle and the value's angle, so one of
            // its ends rests on the middle and the knob belongs on the other. With the default
            // background the middle is 270: an indicator of 202 to 270 puts the knob at 202, one
            // of 270 to 337 at 337.
            const int32_t mid = (a->bg_angle_start + bgEnd(a)) / 2;
            if (a->indic_angle_start < mid) return rot + a->indic_angle_start;
            const int32_t end =
                a->indic_angle_end < a->indic_angle_start ? a->indic_angle_end + 360 : a->indic_angle_end;
            // The comparison uses the unwrapped end: 270 to 45 counts as 405, beyond the middle,
            // so the knob goes to 45. An empty indicator leaves it at the middle.
            return end > mid ? rot + a->indic_angle_end : rot + mid;
        }
        default: return rot;
    }
}

KavCGuiArea_t knobArea(const KavCGuiObject_t *obj) {
    const KavCGuiArc_t *a = arc(obj);
    const Geometry g = geometry(obj);
    const int32_t half = num(obj, KAV_GUI_PART_INDICATOR, KAV_STYLE_ARC_WIDTH) / 2;
    // The knob's centre runs along the middle of the indicator's stroke, half a width inside the
    // outer radius.
    const int64_t d = g.r - half;
    const int32_t angle = mod360(static_cast<int64_t>(knobAngle(a)) + a->knob_offset);
    // The sine of angle + 90 is the cosine. The shift divides by 32768 while the sine peaks at
    // 32767, so a distance of 50 at angle 0 comes out as 49.
    const int64_t kx = (d * kav_trigo_sin(static_cast<int16_t>(angle + 90))) >> 15;
    const int64_t ky = (d * kav_trigo_sin(static_cast<int16_t>(angle))) >> 15;
    const kav_widget::Pads k = kav_widget::pads(obj, KAV_GUI_PART_KNOB);
    // The knob is as wide as the indicator's stroke, and its own padding makes it larger.
    return kav_widget::area(g.centre.x + kx - half - k.left, g.centre.y + ky - half - k.top,
                            g.centre.x + kx + half + k.right, g.centre.y + ky + half + k.bottom);
}

// Works from the current angles, so a move needs one call before the change and one after it.
void invalidateKnob(const KavCGuiObject_t *obj) {
    const KavCGuiArea_t k = knobArea(obj);
    kav_gui_obj_invalidate_area(obj, &k);
}

// Invalidates the piece of a part's arc from `from` clockwise to `to`.
void invalidateArc(const KavCGuiObject_t *obj, int32_t from, int32_t to, KavCGuiPart_t part) {
    // The raw angles are compared before reduction: 0 and 360 differ here but coincide after
    // mod360, which is how the whole-turn case below is recognised.
    if (!kav_gui_obj_is_visible(obj) || from == to) return;
    const KavCGuiArc_t *a = arc(obj);
    const int32_t f = mod360(static_cast<int64_t>(from) + a->rotation);
    const int32_t t = mod360(static_cast<int64_t>(to) + a->rotation);
    if (f == t) {  // a whole turn
        kav_gui_obj_invalidate(obj);
        return;
    }
    const Geometry g = geometry(obj);
    // Without a radius there is no arc to redraw, and the unsigned conversion below needs a
    // positive value.
    if (g.r <= 0) return;
    KavCGuiArea_t area{};
    kav_draw_arc_get_area(g.centre.x, g.centre.y, static_cast<uint16_t>(std::min<int32_t>(g.r, UINT16_MAX)),
                          static_cast<uint16_t>(f), static_cast<uint16_t>(t),
                          static_cast<KavCGuiCoord_t>(num(obj, part, KAV_STYLE_ARC_WIDTH)),
                          num(obj, part, KAV_STYLE_ARC_ROUNDED) != 0, &area);
    kav_gui_obj_invalidate_area(obj, &area);
}

// Moves one end of an arc (the indicator's or the background's), invalidating
// what changes: the piece between the old and the new end, or the whole
// object when the span changes by more than half a turn, and the knob.
void moveEnd(KavCGuiObject_t *obj, uint16_t *field, bool isEnd, uint16_t v, KavCGuiPart_t part) {
    KavCGuiArc_t *a = arc(obj);
    v = wrap(v);
    // Compared after wrapping, so 405 on an end already at 45 causes no redraw.
    if (*field == v) return;
    const bool bg = part == KAV_GUI_PART_MAIN;
    const int32_t start = bg ? a->bg_angle_start : a->indic_angle_start;
    const int32_t end = bg ? a->bg_angle_end : a->indic_angle_end;
    // Both spans are taken while the field still holds the old angle.
    const int32_t oldSpan = span(start, end);
    const int32_t newSpan = isEnd ? span(start, v) : span(v, end);
    // Marks the knob's old place. This has to come before the field is written, because knobArea
    // reads the stored angles. Moving a background end can shift the knob too, as the symmetrical
    // middle depends on it.
    invalidateKnob(obj);
    // A full circle has span 0, so going from 0..350 to 0..360 looks like a change of 350 and also
    // lands here.
    if (std::abs(newSpan - oldSpan) > 180) {
        kav_gui_obj_invalidate(obj);
    } else if (isEnd) {
        // A shrinking arc uncovers the piece from the new end to the old one, a growing arc covers
        // the piece from the old end to the new one.
        if (newSpan < oldSpan) invalidateArc(obj, v, *field, part);
        else invalidateArc(obj, *field, v, part);
    } else {
        // For the start the directions swap: shrinking moves it clockwise, away from the old
        // start.
        if (newSpan < oldSpan) invalidateArc(obj, *field, v, part);
        else invalidateArc(obj, v, *field, part);
    }
    *field = v;
    invalidateKnob(obj);
}

int32_t mapValue(int32_t v, int32_t inMin, int32_t inMax, int32_t outMin, int32_t outMax) {
    return kav_map(v, inMin, inMax, outMin, outMax);
}

// Turns the value into indicator angles for the current mode and is the only place that follows a
// change of value, range or background. An unset value leaves the indicator as it was placed.
void valueUpdate(KavCGuiObject_t *obj) {
    KavCGuiArc_t *a = arc(obj);
    if (a->value == KAV_ARC_VALUE_UNSET) return;
    const int32_t bgStart = a->bg_angle_start, end = bgEnd(a);
    int32_t angle = 0;
    switch (a->type) {
        case KAV_ARC_MODE_NORMAL:
            // With the defaults, value 50 maps to 270 and value 100 to 405. kav_arc_set_angles
            // stores the latter as 45.
            angle = mapValue(a->value, a->min_value, a->max_value, bgStart, end);
            kav_arc_set_angles(obj, static_cast<uint16_t>(bgStart), static_cast<uint16_t>(angle));
            break;
        case KAV_ARC_MODE_SYMMETRICAL: {
            // The two halves are mapped separately so that the middle value meets the middle
            // angle. With the defaults, 25 gives an indicator from 202 to 270 and 75 gives one
            // from 270 to 337.
            const int32_t valueMid = (a->min_value + a->max_value) / 2;
            const int32_t angleMid = (bgStart + end) / 2;
            if (a->value < valueMid) {
                angle = mapValue(a->value, a->min_value, valueMid, bgStart, angleMid);
                kav_arc_set_angles(obj, static_cast<uint16_t>(angle), static_cast<uint16_t>(angleMid));
            } else {
                angle = mapValue(a->value, valueMid, a->max_value, angleMid, end);
                kav_arc_set_angles(obj, static_cast<uint16_t>(angleMid), static_cast<uint16_t>(angle));
            }
            break;
        }
        case KAV_ARC_MODE_REVERSE:
            // The output ends are swapped, so the minimum lies at the background's end and the
            // indicator grows backwards. With the defaults, 25 maps to 405 - 67 = 338 and the
            // indicator runs from 338 to 45.
            angle = mapValue(a->value, a->min_value, a->max_value, end, bgStart);
            kav_arc_set_angles(obj, static_cast<uint16_t>(angle), a->bg_angle_end);
            break;
        default:
            return;
    }
    // Keeps the unwrapped angle, 405 rather than 45, because drag() measures its distance from the
    // background start by plain subtraction.
    a->last_angle = static_cast<int16_t>(angle);
}

// Takes 32 bits so that a step past the 16-bit limits can be clamped instead of wrapping. If the
// minimum is above the maximum, the maximum wins.
int16_t clampToRange(int32_t v, const KavCGuiArc_t *a) {
    if (v < a->min_value) v = a->min_value;
    if (v > a->max_value) v = a->max_value;
    return static_cast<int16_t>(v);
}

// Declared ahead because kav_arc_event calls them and their bodies follow it.
void drag(KavCGuiObject_t *obj, KavCGuiEvent_t *e);
void draw(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx);

}  // namespace

// instance_size reserves room for the fields that the constructor fills, and kav_arc_event runs
// the base class's handling before its own.
const KavCGuiObjClass_t kav_arc_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kav_arc_constructor,        // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    kav_arc_event,              // gui_event_cb
    0,                          // width_def: the base object's
    0,                          // height_def: the base object's
    KAV_GUI_OBJ_CLASS_TRUE,     // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    sizeof(KavCGuiArc_t),       // instance_size
};

// An arc that differs only in its constructor, which takes back a flag set by the arc's
// constructor and so relies on that one having run first.
const KavCGuiObjClass_t kav_spinner_class = {
    &kav_arc_class,             // base_class
    nullptr,                    // core_class_p: inherited
    kav_spinner_constructor,    // gui_constructor_cb
    nullptr,                    // gui_destructor_cb
    nullptr,                    // gui_event_cb: the arc's
    0,                          // width_def
    0,                          // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_INHERIT,  // group_def
    0,                          // instance_size: the arc's
};

// Returns null when the object cannot be created, and then skips the initialisation.
KavCGuiObject_t *kav_arc_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_arc_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

// The default ring leaves a 90-degree gap at the bottom, between 45 and 135, since angles run
// clockwise with y pointing down.
void kav_arc_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    KavCGuiArc_t *a = arc(obj);
    a->rotation = 0;
    a->indic_angle_start = 135;
    a->indic_angle_end = 270;
    a->bg_angle_start = 135;
    a->bg_angle_end = 45;
    // Unset rather than 0, so that a first kav_arc_set_value with 0 still counts as a change and
    // moves the indicator.
    a->value = KAV_ARC_VALUE_UNSET;
    a->min_value = 0;
    a->max_value = 100;
    a->type = KAV_ARC_MODE_NORMAL;
    a->min_close = 1;
    a->dragging = 0;
    // Degrees per second that a drag may turn the arc: two full turns.
    a->chg_rate = 720;
    a->last_tick = kav_tick_get();
    a->last_angle = static_cast<int16_t>(a->indic_angle_end);
    a->knob_offset = 0;
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
    // With scrolling off, a press that moves across the arc is left for turning it.
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_CHAIN);
    kav_gui_obj_set_ext_click_area(obj, 13);
}

// Moves the indicator alone. The value and last_angle stay, and the next value update places both
// ends again.
void kav_arc_set_start_angle(KavCGuiObject_t *obj, uint16_t start) {
    if (obj == nullptr) return;
    moveEnd(obj, &arc(obj)->indic_angle_start, false, start, KAV_GUI_PART_INDICATOR);
}

void kav_arc_set_end_angle(KavCGuiObject_t *obj, uint16_t end) {
    if (obj == nullptr) return;
    moveEnd(obj, &arc(obj)->indic_angle_end, true, end, KAV_GUI_PART_INDICATOR);
}

// Two separate moves, each measured against the angles left by the one before and each
// invalidating its own piece.
void kav_arc_set_angles(KavCGuiObject_t *obj, uint16_t start, uint16_t end) {
    kav_arc_set_end_angle(obj, end);
    kav_arc_set_start_angle(obj, start);
}

void kav_arc_set_bg_start_angle(KavCGuiObject_t *obj, uint16_t start) {
    if (obj == nullptr) return;
    moveEnd(obj, &arc(obj)->bg_angle_start, false, start, KAV_GUI_PART_MAIN);
    // The value's angle depends on the background ends, so the indicator has to follow at once.
    valueUpdate(obj);
}

void kav_arc_set_bg_end_angle(KavCGuiObject_t *obj, uint16_t end) {
    if (obj == nullptr) return;
    moveEnd(obj, &arc(obj)->bg_angle_end, true, end, KAV_GUI_PART_MAIN);
    valueUpdate(obj);
}

// The value update runs twice, first with the new end and the old start; the second run gives the
// final angles.
void kav_arc_set_bg_angles(KavCGuiObject_t *obj, uint16_t start, uint16_t end) {
    kav_arc_set_bg_end_angle(obj, end);
    kav_arc_set_bg_start_angle(obj, start);
}

// Stored as given and reduced where it is used. Every part moves with it, so the whole object is
// redrawn. The other angles are kept without the rotation.
void kav_arc_set_rotation(KavCGuiObject_t *obj, uint16_t rotation) {
    if (obj == nullptr) return;
    arc(obj)->rotation = rotation;
    kav_gui_obj_invalidate(obj);
}

void kav_arc_set_mode(KavCGuiObject_t *obj, KavCGuiArcMode_t mode) {
    if (obj == nullptr) return;
    KavCGuiArc_t *a = arc(obj);
    const int16_t previous = a->value;
    // Keeps two bits; the remaining number, 3, matches no mode, and value updates then leave the
    // angles alone.
    a->type = mode & 3u;
    // Unset, so that setting the previous value again runs the update even
    // when it is -1 or any other legal value.
    a->value = KAV_ARC_VALUE_UNSET;
    const int32_t end = bgEnd(a);
    switch (a->type) {
        case KAV_ARC_MODE_SYMMETRICAL: {
            // Both ends on the middle make an empty indicator, at 270 with the default background.
            const auto mid = static_cast<uint16_t>((a->bg_angle_start + end) / 2);
            kav_arc_set_angles(obj, mid, mid);
            break;
        }
        // These two cases only anchor the fixed end; the other end follows when the value is set
        // again below.
        case KAV_ARC_MODE_REVERSE: kav_arc_set_end_angle(obj, a->bg_angle_end); break;
        case KAV_ARC_MODE_NORMAL: kav_arc_set_start_angle(obj, a->bg_angle_start); break;
        default: break;
    }
    // A value that was unset before stays unset, so the mode change then moves only the anchored
    // angles.
    if (previous != KAV_ARC_VALUE_UNSET) kav_arc_set_value(obj, clampToRange(previous, a));
}

void kav_arc_set_value(KavCGuiObject_t *obj, int16_t value) {
    if (obj == nullptr) return;
    KavCGuiArc_t *a = arc(obj);
    // Tested before clamping as well, so passing the unset marker to an arc without a value
    // changes nothing. The second test catches values that clamp to the current one, such as 150
    // when the arc is already at its maximum of 100. No event is sent; callers that act for the
    // user do that.
    if (value == a->value) return;
    const int16_t v = clampToRange(value, a);
    if (v == a->value) return;
    a->value = v;
    valueUpdate(obj);
}

void kav_arc_set_range(KavCGuiObject_t *obj, int16_t min, int16_t max) {
    if (obj == nullptr) return;
    KavCGuiArc_t *a = arc(obj);
    if (min == a->min_value && max == a->max_value) return;
    a->min_value = min;
    a->max_value = max;
    a->value = clampToRange(a->value, a);
    // Runs even if the value did not change, because its angle does: 50 sits at 270 in 0..100 but
    // at 202 in 0..200.
    valueUpdate(obj);
}

void kav_arc_set_change_rate(KavCGuiObject_t *obj, uint16_t rate) {
    if (obj != nullptr) arc(obj)->chg_rate = rate;
}

// Shifts only the knob as knobArea places it, in degrees. The value, the indicator and the objects
// placed by the two functions for aligning and rotating do not take it into account.
void kav_arc_set_knob_offset(KavCGuiObject_t *obj, int16_t offset) {
    if (obj != nullptr) arc(obj)->knob_offset = offset;
}

// Angles come back as stored, after wrapping: the default background end reads 45, not 405. A null
// object reads as 0.
uint16_t kav_arc_get_angle_start(const KavCGuiObject_t *obj) { return obj ? arc(obj)->indic_angle_start : 0; }
uint16_t kav_arc_get_angle_end(const KavCGuiObject_t *obj) { return obj ? arc(obj)->indic_angle_end : 0; }
uint16_t kav_arc_get_bg_angle_start(const KavCGuiObject_t *obj) { return obj ? arc(obj)->bg_angle_start : 0; }
uint16_t kav_arc_get_bg_angle_end(const KavCGuiObject_t *obj) { return obj ? arc(obj)->bg_angle_end : 0; }
int16_t kav_arc_get_value(const KavCGuiObject_t *obj) { return obj ? arc(obj)->value : int16_t{0}; }
int16_t kav_arc_get_min_value(const KavCGuiObject_t *obj) { return obj ? arc(obj)->min_value : int16_t{0}; }
int16_t kav_arc_get_max_value(const KavCGuiObject_t *obj) { return obj ? arc(obj)->max_value : int16_t{0}; }
KavCGuiArcMode_t kav_arc_get_mode(const KavCGuiObject_t *obj) {
    return obj ? static_cast<KavCGuiArcMode_t>(arc(obj)->type) : KavCGuiArcMode_t{KAV_ARC_MODE_NORMAL};
}
uint16_t kav_arc_get_rotation(const KavCGuiObject_t *obj) { return obj ? arc(obj)->rotation : 0; }
int16_t kav_arc_get_knob_offset(const KavCGuiObject_t *obj) { return obj ? arc(obj)->knob_offset : int16_t{0}; }

void kav_arc_align_obj_to_angle(KavCGuiObject_t *obj, KavCGuiObject_t *other, KavCGuiCoord_t r_offset) {
    if (obj == nullptr || other == nullptr) return;
    // The geometry is read from the object's coordinates, so a pending layout has to be applied
    // first.
    kav_gui_obj_update_layout(obj);
    const Geometry g = geometry(obj);
    // A positive r_offset moves the other object outwards from the middle of the indicator's
    // stroke.
    const int64_t d = g.r - num(obj, KAV_GUI_PART_INDICATOR, KAV_STYLE_ARC_WIDTH) / 2 + r_offset;
    const int32_t angle = mod360(knobAngle(arc(obj)));
    const int64_t x = (d * kav_trigo_sin(static_cast<int16_t>(angle + 90))) >> 15;
    const int64_t y = (d * kav_trigo_sin(static_cast<int16_t>(angle))) >> 15;
    const KavCGuiArea_t ofs = kav_widget::area(x, y, 0, 0);
    kav_gui_obj_align_to(other, obj, KAV_ALIGN_CENTER, ofs.x1, ofs.y1);
}

void kav_arc_rotate_obj_to_angle(KavCGuiObject_t *obj, KavCGuiObject_t *other, KavCGuiCoord_t r_offset) {
    if (obj == nullptr || other == nullptr) return;
    kav_gui_obj_update_layout(obj);
    const Geometry g = geometry(obj);
    // Places the other object straight above the centre, on the middle of the stroke; the rotation
    // below then carries it to the knob. A positive r_offset goes further up, which is outwards.
    const int64_t y = static_cast<int64_t>(num(obj, KAV_GUI_PART_INDICATOR, KAV_STYLE_ARC_WIDTH)) / 2 - g.r - r_offset;
    kav_gui_obj_align_to(other, obj, KAV_ALIGN_CENTER, 0, kav_widget::area(y, 0, 0, 0).x1);
    // The alignment must take effect before other->coords is read for the pivot.
    kav_gui_obj_update_layout(obj);
    // The pivot is relative to the other object's top left corner and lies on the arc's centre, so
    // the object swings around the arc instead of turning in place.
    const KavCGuiArea_t pivot = kav_widget::area(static_cast<int64_t>(g.centre.x) - other->coords.x1,
                                                 static_cast<int64_t>(g.centre.y) - other->coords.y1, 0, 0);
    kav_obj_set_style_transform_pivot_x(other, pivot.x1, 0);
    kav_obj_set_style_transform_pivot_y(other, pivot.y1, 0);
    const int32_t angle = mod360(knobAngle(arc(obj)));
    // The style takes tenths of a degree. The object starts at the top, which is angle 270, so a
    // quarter turn is added: a knob at 0 needs 900, and one at 270 gives 3600, a full turn that
    // leaves it at the top.
    kav_obj_set_style_transform_angle(other, static_cast<KavCGuiCoord_t>(angle * 10 + 900), 0);
}

KavCGuiObject_t *kav_spinner_create(KavCGuiObject_t *parent, uint32_t time, uint32_t arc_length) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_spinner_class, parent);
    if (obj == nullptr) return nullptr;
    kav_gui_obj_class_init_obj(obj);
    // At least one degree, so the indicator does not vanish, and at most a full circle.
    const auto len = static_cast<uint16_t>(std::clamp<uint32_t>(arc_length, 1, 360));
    // The value is still unset, so this leaves the indicator to the next line.
    kav_arc_set_bg_angles(obj, 0, 360);
    kav_arc_set_angles(obj, 0, len);
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = obj;
    a.exec_cb = kav_spinner_anim_exec_cb;
    a.path_cb = kav_anim_path_linear;
    a.start_value = 0;
    // A rotation of 360 looks the same as 0, so the repeat shows no jump.
    a.end_value = 360;
    // The lower bound avoids a duration of zero, the upper one keeps the conversion to a signed
    // number from turning negative.
    a.time = static_cast<int32_t>(std::clamp<uint32_t>(time, 1, INT32_MAX));
    a.repeat_cnt = KAV_ANIM_REPEAT_INFINITE;
    kav_anim_start(&a);  // without memory it stands still
    return obj;
}

// Presses do not turn a spinner.
void kav_spinner_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_CLICKABLE);
}

// Called for each animation step with the object stored in var. Only the rotation changes, so the
// indicator keeps its length.
void kav_spinner_anim_exec_cb(void *var, int32_t value) {
    kav_arc_set_rotation(static_cast<KavCGuiObject_t *>(var), static_cast<uint16_t>(value));
}

void kav_arc_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    // Any result other than KAV_RES_OK ends the handling before the object is touched again.
    if (kav_gui_obj_event_base(&kav_arc_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    KavCGuiArc_t *a = arc(obj);
    switch (kav_gui_event_get_code(e)) {
        case KAV_EVENT_PRESSING:
            // Only a pointer has a position from which an angle can be worked out.
            if (kav_widget::indevType(e) == KAV_INDEV_TYPE_POINTER) drag(obj, e);
            break;
        case KAV_EVENT_RELEASED:
        case KAV_EVENT_PRESS_LOST: {
            // The next press has to pass the centre test in drag() again.
            a->dragging = 0;
            const KavCGuiIndev_t *act = kav_indev_get_act();
            KavCGuiGroup_t *g = kav_gui_obj_get_group(obj);
            // Releasing an encoder ends editing for the group.
            if (act != nullptr && kav_indev_get_type(act) == KAV_INDEV_TYPE_ENCODER && g != nullptr &&
                kav_gui_group_get_editing(g))
                kav_gui_group_set_editing(g, false);
            break;
        }
        case KAV_EVENT_KEY: {
            const uint32_t k = kav_gui_event_get_key(e);
            // Held in 32 bits so that a step from 32767 does not overflow before it is clamped.
            int32_t v = a->value;
            if (k == KAV_KEY_UP || k == KAV_KEY_RIGHT) ++v;
            else if (k == KAV_KEY_DOWN || k == KAV_KEY_LEFT) --v;
            else break;
            const int16_t next = clampToRange(v, a);
            // At an end of the range the key changes nothing and sends no event.
            if (next == a->value) break;
            a->value = next;
            valueUpdate(obj);
            // Sent last, because a handler may delete the object and nothing after this reads it.
            kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr);
            break;
        }
        // Accepts points on the ring and refuses the hole in the middle. With a radius of 50, a
        // width of 10 and a click margin of 13, distances from 27 to 73 hit.
        case KAV_EVENT_HIT_TEST: {
            KavCGuiHitTestInfo_t *info = kav_gui_event_get_hit_test_info(e);
            if (info == nullptr || info->point == nullptr) break;
            const Geometry g = geometry(obj);
            const int64_t ext = obj->spec_attr != nullptr ? obj->spec_attr->ext_click_pad : 0;
            const int64_t w = num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_ARC_WIDTH);
            const int64_t dx = info->point->x - g.centre.x, dy = info->point->y - g.centre.y;
            const int64_t d2 = dx * dx + dy * dy;
            // Without the lower bound of 0 a negative inner radius would turn positive when
            // squared and open a hole in a small arc.
            const int64_t inner = std::max<int64_t>(0, g.r - w - ext), outer = g.r + w + ext;
            info->res = d2 >= inner * inner && d2 <= outer * outer;
            break;
        }
        case KAV_EVENT_REFR_EXT_DRAW_SIZE:
            // The knob reaches past the ring by its own padding, while the main part's padding
            // already leaves some room inside the object. With 6 for the knob and 4 for the main
            // part, 4 more pixels are requested.
            kav_widget::raiseExtDrawSize(e, kav_widget::pads(obj, KAV_GUI_PART_KNOB).largest() + 2 -
                                                kav_widget::pads(obj, KAV_GUI_PART_MAIN).largest());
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

namespace {

// Follows the pointer by comparing its angle with last_angle, limits the turn by the elapsed time
// and sets the matching value. The value update then stores the new last_angle, so movement too
// small to change the value is not lost but measured again at the next step.
void drag(KavCGuiObject_t *obj, KavCGuiEvent_t *e) {
    KavCGuiArc_t *a = arc(obj);
    const auto *indev = static_cast<const KavCGuiIndev_t *>(kav_gui_event_get_indev(e));
    KavCGuiPoint_t point{0, 0};
    kav_indev_get_point(indev, &point);
    const Geometry g = geometry(obj);
    const int32_t px = point.x - g.centre.x, py = point.y - g.centre.y;
    if (!a->dragging) {
        const int32_t w = num(obj, KAV_GUI_PART_INDICATOR, KAV_STYLE_ARC_WIDTH);
        // Radius of the dead zone. With a radius of 100 and a width of 10, presses within 68 of
        // the centre are ignored, or within 80 when the advanced hit test is on. Once a drag has
        // started, the pointer may cross this zone freely.
        int64_t rr = g.r - w;
        rr -= kav_gui_obj_has_flag(obj, KAV_GUI_OBJ_FLAG_ADV_HITTEST) ? w : std::max<int64_t>(rr / 4, w);
        rr = std::max<int64_t>(rr, 1);
        // A press near the centre does not turn the arc.
        if (static_cast<int64_t>(px) * px + static_cast<int64_t>(py) * py <= rr * rr) return;
        a->dragging = 1;
        // Otherwise the time since the last change would count towards the first step's limit.
        a->last_tick = kav_tick_get();
    }
    // The exact centre has no direction.
    if (px == 0 && py == 0) return;
    // An empty range has one value: a drag leaves it at the minimum.
    if (a->max_value == a->min_value) return;

    const int32_t bgStart = a->bg_angle_start, end = bgEnd(a);
    // Degrees clockwise from the background's start, with the rotation taken out. A pointer at 300
    // on the default background gives 165; with last_angle at 270, which is 135 from the start,
    // delta is 30.
    int32_t angle = mod360(static_cast<int64_t>(kav_atan2(py, px)) - a->rotation - bgStart);
    int32_t delta = angle - (a->last_angle - bgStart);
    // On a ring from 0 to 360 with last_angle at 350, a pointer at 10 gives -340. min_close is 0
    // there, so delta becomes 360 - 350 = 10 and the arc goes to its end instead of leaping to the
    // start.
    if (std::abs(delta) > 280) {
        // A jump across the gap between the ends: stay at the nearer end.
        delta = a->min_close ? bgStart - a->last_angle : end - a->last_angle;
    } else {
        a->min_close = angle < (end - bgStart) / 2 ? 1 : 0;
    }
    // Milliseconds times degrees per second: at a rate of 720, 20 ms allow 14 degrees.
    const int64_t limit = static_cast<int64_t>(kav_tick_elaps(a->last_tick)) * a->chg_rate / 1000;
    delta = static_cast<int32_t>(std::clamp<int64_t>(delta, -limit, limit));
    // About half the angle of one value step, because kav_map truncates. For 270 degrees and a
    // range of 10 a step is 27 degrees and this gives 13, so the value changes near the midpoint
    // between two steps. The division relies on the empty range having returned above.
    const int32_t rounding = ((end - bgStart) * 8 / (a->max_value - a->min_value) + 4) >> 4;
    const int32_t newAngle = a->last_angle + delta + rounding;
    const int16_t before = a->value;
    const int32_t v = kav_map(newAngle, bgStart, end, a->min_value, a->max_value);
    if (v != a->value) {
        // Restarted only when the value changes, so at a low rate the limit grows until it covers
        // a whole step.
        a->last_tick = kav_tick_get();
        kav_arc_set_value(obj, clampToRange(v, a));
        // A handler may have deleted the object, so any other result returns before the arc is
        // read again.
        if (a->value != before && kav_gui_event_send(obj, KAV_EVENT_VALUE_CHANGED, nullptr) != KAV_RES_OK) return;
    }
    // Time spent pushing against an end does not pile up.
    if (v == a->min_value || v == a->max_value) a->last_tick = kav_tick_get();
}

// Start and end for the renderer: the start within one turn, the end the
// clockwise span after it (a full circle stays 360 degrees long).
void drawArc(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawArcDsc_t *dsc, KavCGuiPoint_t centre, int32_t radius,
             int32_t rotation, int32_t start, int32_t end) {
    if (radius <= 0) return;
    const int32_t s = mod360(static_cast<int64_t>(rotation) + start);
    int32_t sp = span(start, end);
    // 0 to 360 has span 0 although its ends differ, and that means a full circle; equal ends stay
    // empty.
    if (sp == 0 && end != start) sp = 360;
    // The end may exceed 360, up to 719, and is not less than the start.
    kav_draw_arc(ctx, dsc, &centre, static_cast<uint16_t>(std::min<int32_t>(radius, UINT16_MAX)),
                 static_cast<uint16_t>(s), static_cast<uint16_t>(s + sp));
}

// Paints the background, then the indicator, then the knob on top. Each part is announced by
// partBegin and closed by partEnd, and a false answer from partBegin ends the drawing of all later
// parts too.
void draw(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    KavCGuiArc_t *a = arc(obj);
    const Geometry g = geometry(obj);
    KavCGuiDrawArcDsc_t dsc;
    if (g.r > 0) {
        kav_draw_arc_dsc_init(&dsc);
        kav_gui_obj_init_draw_arc_dsc(obj, KAV_GUI_PART_MAIN, &dsc);
        KavCGuiObjDrawPartDsc_t pd = kav_widget::partDsc(ctx, &kav_arc_class, kPartBackground, KAV_GUI_PART_MAIN);
        pd.p1 = &g.centre;
        pd.radius = static_cast<KavCGuiCoord_t>(std::min<int32_t>(g.r, INT16_MAX));
        pd.arc_dsc = &dsc;
        if (!kav_widget::partBegin(obj, &pd)) return;
        // The radius is read back from pd, so a change made during partBegin takes effect.
        drawArc(ctx, &dsc, g.centre, pd.radius, a->rotation, a->bg_angle_start, a->bg_angle_end);
        kav_widget::partEnd(obj, &pd);
        // Handlers run during partEnd may delete the object, and the next part reads it again.
        if (!kav_gui_obj_is_valid(obj)) return;
    }
    // The indicator's largest padding draws it inwards: a radius of 50 with a padding of 5 leaves
    // 45.
    const int64_t indicR = static_cast<int64_t>(g.r) - kav_widget::pads(obj, KAV_GUI_PART_INDICATOR).largest();
    if (indicR > 0) {
        kav_draw_arc_dsc_init(&dsc);
        kav_gui_obj_init_draw_arc_dsc(obj, KAV_GUI_PART_INDICATOR, &dsc);
        KavCGuiObjDrawPartDsc_t pd =
            kav_widget::partDsc(ctx, &kav_arc_class, kPartIndicator, KAV_GUI_PART_INDICATOR);
        pd.p1 = &g.centre;
        pd.radius = static_cast<KavCGuiCoord_t>(std::min<int64_t>(indicR, INT16_MAX));
        pd.arc_dsc = &dsc;
        if (!kav_widget::partBegin(obj, &pd)) return;
        // Capped after partBegin, so that a width or radius changed there is covered too; a stroke
        // cannot be wider than its radius.
        dsc.width = std::min(dsc.width, pd.radius);
        drawArc(ctx, &dsc, g.centre, pd.radius, a->rotation, a->indic_angle_start, a->indic_angle_end);
        kav_widget::partEnd(obj, &pd);
        if (!kav_gui_obj_is_valid(obj)) return;
    }
    // Worked out after the other parts' handlers have run, and drawn even when there is no radius
    // for an arc.
    KavCGuiArea_t knob = knobArea(obj);
    KavCGuiDrawRectDsc_t rect;
    kav_draw_rect_dsc_init(&rect);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_KNOB, &rect);
    KavCGuiObjDrawPartDsc_t pd = kav_widget::partDsc(ctx, &kav_arc_class, kPartKnob, KAV_GUI_PART_KNOB);
    // pd points at local variables, so handlers may change them during the calls but must not keep
    // the pointers.
    pd.draw_area = &knob;
    pd.rect_dsc = &rect;
    if (!kav_widget::partBegin(obj, &pd)) return;
    kav_draw_rect(ctx, &rect, &knob);
    kav_widget::partEnd(obj, &pd);
}

}  // namespace
