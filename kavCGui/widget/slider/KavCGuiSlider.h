// kavCGui/widget/slider/KavCGuiSlider.h
#pragma once
#include "kavCGui/widget/bar/KavCGuiBar.h"

#include <cstdint>

// The slider: a bar with a knob the user drags with the pointer or steps
// with keys and the encoder; in range mode one knob for the start value and
// one for the value. The bar's setters and getters are its value interface;
// every change by the user is reported by KAV_EVENT_VALUE_CHANGED. GUI
// thread only.

typedef struct KavCGuiSlider_t {
    KavCGuiBar_t bar;
    KavCGuiArea_t left_knob_area;   // the start value's knob (range mode)
    KavCGuiArea_t right_knob_area;  // the value's knob
    int32_t *value_to_set;          // while pressed: the bar field a drag changes
    uint8_t dragging : 1;
    uint8_t left_knob_focus : 1;    // keys and the encoder act on the start value
} KavCGuiSlider_t;

extern const KavCGuiObjClass_t kav_gui_slider_class;

KavCGuiObject_t *kav_slider_create(KavCGuiObject_t *parent);  // null without memory
void kav_slider_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_slider_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);
bool kav_slider_is_dragged(const KavCGuiObject_t *obj);
