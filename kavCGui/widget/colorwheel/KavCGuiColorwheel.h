// kavCGui/widget/colorwheel/KavCGuiColorwheel.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"

#include <cstdint>

// The colour wheel picks a colour in HSV: the angle on a disc is the hue,
// the distance from its centre the saturation (at full value); a round knob
// filled with the selected colour marks the choice. A pointer pressing on
// the wheel sets hue and saturation and reports KAV_EVENT_VALUE_CHANGED; the
// value is set only through the calls. The disc is rendered once per
// diameter into an image the wheel owns. GUI thread only.

typedef struct KavCGuiColorwheel_t {
    KavCGuiObject_t obj;
    KavCGuiImgDsc_t *disc;  // owned; null until the first draw
    int16_t disc_d;         // the diameter the disc was rendered for
    KavCGuiColorHsv_t hsv;
} KavCGuiColorwheel_t;

extern const KavCGuiObjClass_t kav_colorwheel_class;

KavCGuiObject_t *kav_colorwheel_create(KavCGuiObject_t *parent);  // null without memory
void kav_colorwheel_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_colorwheel_destructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_colorwheel_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

// Hue is kept to 360, saturation and value to 100.
void kav_colorwheel_set_hsv(KavCGuiObject_t *wheel, uint16_t h, uint8_t s, uint8_t v);
void kav_colorwheel_set_rgb(KavCGuiObject_t *wheel, KavCGuiColor_t color);  // alpha ignored
KavCGuiColorHsv_t kav_colorwheel_get_hsv(const KavCGuiObject_t *wheel);
KavCGuiColor_t kav_colorwheel_get_rgb(const KavCGuiObject_t *wheel);

// The disc of diameter d (even, 2..2047) in KAV_IMG_CF_COLOR_ALPHA; null
// without memory or for a diameter outside that range. Freed with
// kav_img_buf_free.
KavCGuiImgDsc_t *_kav_colorwheel_render_disc(int32_t d);
