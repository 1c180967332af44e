// kavCGui/widget/switch/KavCGuiSwitch.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The switch: an on/off toggle drawn as a track whose knob slides to the
// right end when the object is checked. A click toggles KAV_STATE_CHECKED
// and reports KAV_EVENT_VALUE_CHANGED (the object model's checkable
// behaviour); the switch animates the knob over the main part's anim time.
// GUI thread only.

typedef struct KavCGuiSwitch_t {
    KavCGuiObject_t obj;
    int32_t anim_state;  // -1: no animation; else the knob's place, 0 left .. 256 right
} KavCGuiSwitch_t;

extern const KavCGuiObjClass_t kav_switch_class;

KavCGuiObject_t *kav_switch_create(KavCGuiObject_t *parent);  // null without memory
void kav_switch_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_switch_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_switch_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);
void kav_switch_anim_exec_cb(void *var, int32_t value);
