// kavCGui/widget/led/KavCLed.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The LED: a light whose styled colours are replaced by its own colour,
// scaled by each styled colour's brightness and by the LED's brightness
// (80 off .. 255 fully on), with a glow that grows with the brightness.
// GUI thread only.

enum : uint8_t { KAV_LED_BRIGHT_MIN = 80, KAV_LED_BRIGHT_MAX = 255 };

typedef struct KavCLed_t {
    KavCGuiObject_t obj;
    KavCGuiColor_t color;
    uint8_t bright;
} KavCLed_t;

extern const KavCGuiObjClass_t kavCLed_class;

KavCGuiObject_t *kavCLed_create(KavCGuiObject_t *parent);  // null without memory
void kavCLed_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kavCLed_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

void kavCLed_setColor(KavCGuiObject_t *obj, KavCGuiColor_t color);
void kavCLed_setBrightness(KavCGuiObject_t *obj, uint8_t bright);  // at least 80
void kavCLed_on(KavCGuiObject_t *obj);
void kavCLed_off(KavCGuiObject_t *obj);
void kavCLed_toggle(KavCGuiObject_t *obj);  // on below 168, else off
uint8_t kavCLed_getBrightness(const KavCGuiObject_t *obj);
