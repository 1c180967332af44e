// kavCGui/widget/arc/KavCGuiArc.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The arc widget: a value shown as an indicator arc over a background arc,
// with a knob at the moving end, turned by dragging around the centre (at a
// limited speed, never jumping across the gap between the background's ends)
// or stepped with keys. The spinner is an arc that turns for ever. Angles
// are whole degrees, 0 at three o'clock, clockwise. GUI thread only.

typedef uint8_t KavCGuiArcMode_t;
enum : uint8_t {
    KAV_ARC_MODE_NORMAL = 0,       // from the background start
    KAV_ARC_MODE_SYMMETRICAL = 1,  // from the middle of the background
    KAV_ARC_MODE_REVERSE = 2,      // from the background end
};

// The value before the first value or range setting.
enum : int16_t { KAV_ARC_VALUE_UNSET = INT16_MIN };

typedef struct KavCGuiArc_t {
    KavCGuiObject_t obj;
    uint16_t rotation;
    uint16_t indic_angle_start;
    uint16_t indic_angle_end;
    uint16_t bg_angle_start;
    uint16_t bg_angle_end;
    int16_t value;
    int16_t min_value;
    int16_t max_value;
    uint16_t dragging : 1;
    uint16_t type : 2;
    uint16_t min_close : 1;
    uint16_t chg_rate;     // degrees per second a drag may turn
    uint32_t last_tick;
    int16_t last_angle;
    int16_t knob_offset;
} KavCGuiArc_t;

extern const KavCGuiObjClass_t kav_arc_class;
extern const KavCGuiObjClass_t kav_spinner_class;

KavCGuiObject_t *kav_arc_create(KavCGuiObject_t *parent);  // null without memory
void kav_arc_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_arc_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

void kav_arc_set_start_angle(KavCGuiObject_t *obj, uint16_t start);
void kav_arc_set_end_angle(KavCGuiObject_t *obj, uint16_t end);
void kav_arc_set_angles(KavCGuiObject_t *obj, uint16_t start, uint16_t end);
void kav_arc_set_bg_start_angle(KavCGuiObject_t *obj, uint16_t start);
void kav_arc_set_bg_end_angle(KavCGuiObject_t *obj, uint16_t end);
void kav_arc_set_bg_angles(KavCGuiObject_t *obj, uint16_t start, uint16_t end);
void kav_arc_set_rotation(KavCGuiObject_t *obj, uint16_t rotation);
void kav_arc_set_mode(KavCGuiObject_t *obj, KavCGuiArcMode_t mode);
void kav_arc_set_value(KavCGuiObject_t *obj, int16_t value);
void kav_arc_set_range(KavCGuiObject_t *obj, int16_t min, int16_t max);
void kav_arc_set_change_rate(KavCGuiObject_t *obj, uint16_t rate);
void kav_arc_set_knob_offset(KavCGuiObject_t *obj, int16_t offset);

uint16_t kav_arc_get_angle_start(const KavCGuiObject_t *obj);
uint16_t kav_arc_get_angle_end(const KavCGuiObject_t *obj);
uint16_t kav_arc_get_bg_angle_start(const KavCGuiObject_t *obj);
uint16_t kav_arc_get_bg_angle_end(const KavCGuiObject_t *obj);
int16_t kav_arc_get_value(const KavCGuiObject_t *obj);
int16_t kav_arc_get_min_value(const KavCGuiObject_t *obj);
int16_t kav_arc_get_max_value(const KavCGuiObject_t *obj);
KavCGuiArcMode_t kav_arc_get_mode(const KavCGuiObject_t *obj);
uint16_t kav_arc_get_rotation(const KavCGuiObject_t *obj);
int16_t kav_arc_get_knob_offset(const KavCGuiObject_t *obj);

// Places obj on the knob's angle, r_offset pixels out from the indicator's
// middle line; the rotate variant also turns it to point along the radius.
void kav_arc_align_obj_to_angle(KavCGuiObject_t *arc, KavCGuiObject_t *obj, KavCGuiCoord_t r_offset);
void kav_arc_rotate_obj_to_angle(KavCGuiObject_t *arc, KavCGuiObject_t *obj, KavCGuiCoord_t r_offset);

// A spinner turning once every `time` ms (0 taken as 1) with an arc of
// `arc_length` degrees (0 taken as 1, above 360 as 360).
KavCGuiObject_t *kav_spinner_create(KavCGuiObject_t *parent, uint32_t time, uint32_t arc_length);
void kav_spinner_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_spinner_anim_exec_cb(void *var, int32_t value);
