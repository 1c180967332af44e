// kavCGui/widget/bar/KavCGuiBar.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/util/KavCGuiAnim.h"

#include <cstdint>

// The bar: a value inside a range drawn as a filled indicator on a
// background, horizontal unless the widget is narrower than it is tall. In
// symmetrical mode the indicator grows from zero either way; in range mode
// it runs from a start value to the value. Values may be any int32 and the
// geometry is computed in 64 bits, so the widest ranges draw where the value
// is. The base class of the slider. GUI thread only.

typedef uint8_t KavCGuiBarMode_t;
enum : uint8_t {
    KAV_BAR_MODE_NORMAL = 0,
    KAV_BAR_MODE_SYMMETRICAL = 1,
    KAV_BAR_MODE_RANGE = 2,
};

// progress -1: no animation runs; else 0..256 of the way from origin to target.
typedef struct KavCGuiBarAnim_t {
    KavCGuiObject_t *bar;
    int32_t origin;
    int32_t target;
    int32_t progress;
} KavCGuiBarAnim_t;

typedef struct KavCGuiBar_t {
    KavCGuiObject_t obj;
    int32_t value;
    int32_t minimum;
    int32_t maximum;
    int32_t start_value;
    KavCGuiArea_t indic_area;  // from the last draw
    KavCGuiBarAnim_t value_anim;
    KavCGuiBarAnim_t start_anim;
    uint8_t mode : 2;
} KavCGuiBar_t;

extern const KavCGuiObjClass_t kav_gui_bar_class;

KavCGuiObject_t *kav_bar_create(KavCGuiObject_t *parent);  // null without memory
void kav_bar_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_bar_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_bar_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

// Clamped to the range and kept at or above the start value; anim non-zero
// animates the indicator (the value holds the target at once).
void kav_bar_set_value(KavCGuiObject_t *obj, int32_t value, bool anim);
// Range mode only; clamped to the range and kept at or below the value.
void kav_bar_set_start_value(KavCGuiObject_t *obj, int32_t value, bool anim);
// Ignored when max < min.
void kav_bar_set_range(KavCGuiObject_t *obj, int32_t min, int32_t max);
void kav_bar_set_mode(KavCGuiObject_t *obj, KavCGuiBarMode_t mode);
// The target while an animation runs.
int32_t kav_bar_get_value(const KavCGuiObject_t *obj);
int32_t kav_bar_get_start_value(const KavCGuiObject_t *obj);
int32_t kav_bar_get_min_value(const KavCGuiObject_t *obj);
int32_t kav_bar_get_max_value(const KavCGuiObject_t *obj);
KavCGuiBarMode_t kav_bar_get_mode(const KavCGuiObject_t *obj);

// Animation callbacks (the record is the variable).
void kav_bar_anim(void *var, int32_t value);
void kav_bar_anim_ready(KavCGuiAnim_t *a);
