// kavCGui/widget/line/KavCGuiLine.h
#pragma once
#include "kavCGui/core/KavCGuiObject.h"

#include <cstdint>

// The line widget: a polyline through points relative to the widget's
// top-left corner (or, with y inverted, its bottom-left corner, y growing
// upwards). The points are the caller's and must live as long as the widget
// draws them. GUI thread only.

typedef struct KavCGuiLine_t {
    KavCGuiObject_t obj;
    const KavCGuiPoint_t *points;
    uint16_t point_num;
    uint8_t y_inv : 1;
} KavCGuiLine_t;

extern const KavCGuiObjClass_t kav_line_class;

KavCGuiObject_t *kav_line_create(KavCGuiObject_t *parent);  // null without memory
void kav_line_constructor(const KavCGuiObjClass_t *class_p, KavCGuiObject_t *obj);
void kav_line_event(const KavCGuiObjClass_t *class_p, KavCGuiEvent_t *e);

void kav_line_set_points(KavCGuiObject_t *obj, const KavCGuiPoint_t points[], uint16_t count);
void kav_line_set_y_invert(KavCGuiObject_t *obj, bool invert);
bool kav_line_get_y_invert(const KavCGuiObject_t *obj);
