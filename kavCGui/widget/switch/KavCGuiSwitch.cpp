// kavCGui/widget/switch/KavCGuiSwitch.cpp
#include "kavCGui/widget/switch/KavCGuiSwitch.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/widget/common/KavCGuiWidgetParts.h"

#include <algorithm>
#include <cstdlib>

using kav_widget::num;

namespace {

// Draws a two-state control as a track with a knob on top, and slides the knob when the checked
// state changes. The event handler is the hub: a value-changed event starts an animation, the
// animation writes its progress into anim_state and invalidates the object, and the next main draw
// turns that number into a knob position. While anim_state is -1 the draw code takes the knob's
// place from the checked state instead, so the end of a slide must put it back to -1.
KavCGuiSwitch_t *sw(KavCGuiObject_t *obj) { return reinterpret_cast<KavCGuiSwitch_t *>(obj); }

// Runs at the end of the slide and hands the knob's place back to the checked state.
void animReady(KavCGuiAnim_t *a) {
    auto *obj = static_cast<KavCGuiObject_t *>(a->var);
    sw(obj)->anim_state = -1;
    kav_gui_obj_invalidate(obj);
}

// The knob runs from where it is (or from the far end) to the end the
// checked state names, over the share of the anim time that is left.
void toggled(KavCGuiObject_t *obj) {
    KavCGuiSwitch_t *s = sw(obj);
    const uint32_t animTime = static_cast<uint32_t>(num(obj, KAV_GUI_PART_MAIN, KAV_STYLE_ANIM_TIME));
    const bool checked = kav_gui_obj_has_state(obj, KAV_STATE_CHECKED);
    // The old slide goes first, so that two animations do not write anim_state in turn. The last
    // value written stays there and becomes the new start.
    kav_anim_del(obj, nullptr);
    if (animTime == 0) {
        s->anim_state = -1;
        kav_gui_obj_invalidate(obj);
        return;
    }
    const int32_t end = checked ? 256 : 0;
    const bool running = s->anim_state != -1;
    // The checked state has already flipped here, so a knob at rest starts at the end opposite to
    // the new one.
    const int32_t start = running ? s->anim_state : (checked ? 0 : 256);
    // Turning back early shortens the slide: with 200 as the anim time and the knob at 64 on its
    // way to 256, the new end is 0, the distance 64 and the time 200 * 64 / 256 = 50.
    const int64_t distance = running ? std::abs(s->anim_state - end) : 256;
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = obj;
    a.exec_cb = kav_switch_anim_exec_cb;
    a.ready_cb = animReady;
    a.start_value = start;
    a.end_value = end;
    a.time = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(animTime) * distance / 256, INT32_MAX));
    if (kav_anim_start(&a) == nullptr) s->anim_state = -1;  // without memory the knob jumps
    kav_gui_obj_invalidate(obj);
}

void draw(KavCGuiObject_t *obj, KavCGuiDrawCtx_t *ctx) {
    const kav_widget::Pads p = kav_widget::pads(obj, KAV_GUI_PART_MAIN);
    const KavCGuiArea_t &c = obj->coords;
    // The main part's padding insets the track alone; the knob below is placed from the object's
    // own coordinates.
    const KavCGuiArea_t track = kav_widget::area(static_cast<int64_t>(c.x1) + p.left, static_cast<int64_t>(c.y1) + p.top,
                                                 static_cast<int64_t>(c.x2) - p.right,
                                                 static_cast<int64_t>(c.y2) - p.bottom);
    KavCGuiDrawRectDsc_t dsc;
    kav_draw_rect_dsc_init(&dsc);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_INDICATOR, &dsc);
    kav_draw_rect(ctx, &dsc, &track);

    const int64_t knob = kav_gui_obj_get_height(obj);
    // The travel is the width less the height: a 52 by 30 switch has a knob of 30 and a travel of
    // 22. At state 128 the offset is 22 * 128 / 256 = 11.
    const int64_t travel = (c.x2 - knob + 1) - c.x1;
    const int32_t state = sw(obj)->anim_state;
    int64_t offset = state != -1 ? travel * state / 256 : kav_gui_obj_has_state(obj, KAV_STATE_CHECKED) ? travel : 0;
    // Right-to-left mirrors the place, so a checked knob rests at the left end.
    if (kav_widget::rtl(obj)) offset = travel - offset;
    const int64_t x1 = c.x1 + offset;
    const kav_widget::Pads k = kav_widget::pads(obj, KAV_GUI_PART_KNOB);
    const KavCGuiArea_t knobArea = kav_widget::area(x1 - k.left, static_cast<int64_t>(c.y1) - k.top,
                                                    x1 + knob + k.right, static_cast<int64_t>(c.y2) + k.bottom);
    kav_draw_rect_dsc_init(&dsc);
    kav_gui_obj_init_draw_rect_dsc(obj, KAV_GUI_PART_KNOB, &dsc);
    kav_draw_rect(ctx, &dsc, &knobArea);
}

}  // namespace

const KavCGuiObjClass_t kav_switch_class = {
    &kav_gui_obj_class,         // base_class
    nullptr,                    // core_class_p: inherited
    kav_switch_constructor,     // gui_constructor_cb
    kav_switch_destructor,      // gui_destructor_cb
    kav_switch_event,           // gui_event_cb
    52,                         // width_def
    30,                         // height_def
    KAV_GUI_OBJ_CLASS_INHERIT,  // editable
    KAV_GUI_OBJ_CLASS_TRUE,     // group_def
    sizeof(KavCGuiSwitch_t),    // instance_size
};

KavCGuiObject_t *kav_switch_create(KavCGuiObject_t *parent) {
    KavCGuiObject_t *obj = kav_gui_obj_class_create_obj(&kav_switch_class, parent);
    if (obj != nullptr) kav_gui_obj_class_init_obj(obj);
    return obj;
}

void kav_switch_constructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) {
    // Zero would not do as a rest value, as it means a running slide at the unchecked end.
    sw(obj)->anim_state = -1;
    kav_gui_obj_clear_flag(obj, KAV_GUI_OBJ_FLAG_SCROLLABLE);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_CHECKABLE);
    kav_gui_obj_add_flag(obj, KAV_GUI_OBJ_FLAG_SCROLL_ON_FOCUS);
}

// The animation holds a bare pointer to the object, and a step after destruction would write into
// freed memory.
void kav_switch_destructor(const KavCGuiObjClass_t *, KavCGuiObject_t *obj) { kav_anim_del(obj, nullptr); }

void kav_switch_anim_exec_cb(void *var, int32_t value) {
    auto *obj = static_cast<KavCGuiObject_t *>(var);
    sw(obj)->anim_state = value;
    kav_gui_obj_invalidate(obj);
}

void kav_switch_event(const KavCGuiObjClass_t *, KavCGuiEvent_t *e) {
    if (kav_gui_obj_event_base(&kav_switch_class, e) != KAV_RES_OK) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    switch (kav_gui_event_get_code(e)) {
        case KAV_EVENT_REFR_EXT_DRAW_SIZE:
            // Knob padding makes the knob larger than the object, so the area drawn outside has to
            // be announced or it would be cut off.
            kav_widget::raiseExtDrawSize(e, kav_widget::pads(obj, KAV_GUI_PART_KNOB).largest() + 2 +
                                                kav_gui_obj_calculate_ext_draw_size(obj, KAV_GUI_PART_KNOB));
            kav_widget::raiseExtDrawSize(e, kav_gui_obj_calculate_ext_draw_size(obj, KAV_GUI_PART_INDICATOR));
            break;
        case KAV_EVENT_VALUE_CHANGED:
            toggled(obj);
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
