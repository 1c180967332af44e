// kavCGui/widget/meter/KavCGuiMeter.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The meter: a round gauge with one scale of evenly spaced ticks (every n-th
// one longer) and a needle pointing at the value, with a hub at the centre.
// Values may be any int32: the needle's angle is mapped in 64 bits. GUI
// thread only.

typedef struct KavCGuiMeter_t {
    KavCGuiObject_t obj;
    int32_t value;
    int32_t min_value;
    int32_t max_value;
    uint16_t rotation;     // the scale's start, degrees clockwise from three o'clock
    uint16_t angle_range;  // degrees the scale spans
    uint16_t tick_cnt;
    uint16_t tick_major_nth;  // never 0
    int16_t tick_minor_len;
    int16_t tick_major_len;   // also the gap between the needle's tip and the rim
} KavCGuiMeter_t;

extern const KavCGuiObjClass_t kav_meter_class;

KavCGuiObject_t *kav_meter_create(KavCGuiObject_t *parent);  // null without memory
void kav_meter_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_meter_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

void kav_meter_set_value(KavCGuiObject_t *obj, int32_t value);  // clamped to the range
void kav_meter_set_range(KavCGuiObject_t *obj, int32_t min, int32_t max);
void kav_meter_set_scale_angle(KavCGuiObject_t *obj, uint16_t angle_range, uint16_t rotation);
// A major_nth of 0 is stored as 1 (every tick major).
void kav_meter_set_scale_ticks(KavCGuiObject_t *obj, uint16_t cnt, uint16_t major_nth, int16_t minor_len,
                               int16_t major_len);
int32_t kav_meter_get_value(const KavCGuiObject_t *obj);
int32_t kav_meter_get_min_value(const KavCGuiObject_t *obj);
int32_t kav_meter_get_max_value(const KavCGuiObject_t *obj);
uint16_t kav_meter_get_angle_range(const KavCGuiObject_t *obj);
uint16_t kav_meter_get_rotation(const KavCGuiObject_t *obj);
uint16_t kav_meter_get_tick_count(const KavCGuiObject_t *obj);
uint16_t kav_meter_get_tick_major_nth(const KavCGuiObject_t *obj);

// The point rho pixels from centre at angle degrees (the toolkit's Q15 sine).
KavCGuiPoint_t kav_meter_polar(KavCGuiPoint_t centre, int32_t rho, int32_t angle);
