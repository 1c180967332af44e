// kavCGui/widget/spinbox/KavCGuiSpinbox.h
#pragma once
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"

#include <cstdint>

// A one-line text box showing a bounded 32-bit integer, optionally with a
// fixed decimal point, stepped by the arrow keys or by calls. The value is
// the model: its text is rewritten after every change, and what is typed
// into the box does not change the value. Stepping is done in 64 bits and
// clamped, so no step overflows. GUI thread only.

typedef struct KavCGuiSpinbox_t {
    KavCGuiTextbox_t tb;
    int32_t value;
    int32_t range_min;
    int32_t range_max;
    int32_t step;
    uint8_t digit_count;    // at most 21
    uint8_t dec_point_pos;  // digits after the point, at most digit_count; 0: an integer
} KavCGuiSpinbox_t;

extern const KavCGuiObjClass_t kav_spinbox_class;

KavCGuiObject_t *kav_spinbox_create(KavCGuiObject_t *parent);  // null without memory
void kav_spinbox_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_spinbox_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

void kav_spinbox_set_value(KavCGuiObject_t *obj, int32_t value);  // clamped; sends nothing
int32_t kav_spinbox_get_value(const KavCGuiObject_t *obj);
// With min above max the minimum wins.
void kav_spinbox_set_range(KavCGuiObject_t *obj, int32_t range_min, int32_t range_max);
void kav_spinbox_set_step(KavCGuiObject_t *obj, int32_t step);
int32_t kav_spinbox_get_step(const KavCGuiObject_t *obj);
// Also sets the box's maximum length to the digit count + 2 (sign and point).
void kav_spinbox_set_digit_format(KavCGuiObject_t *obj, uint8_t digit_count, uint8_t dec_point_pos);
// value +/- step, clamped; KAV_EVENT_VALUE_CHANGED when the value changed.
void kav_spinbox_increment(KavCGuiObject_t *obj);
void kav_spinbox_decrement(KavCGuiObject_t *obj);
