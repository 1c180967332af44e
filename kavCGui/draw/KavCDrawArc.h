// kavCGui/draw/KavCDrawArc.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// The arc draw descriptor, its front-end and the area an arc can touch.
// Angles run clockwise in whole degrees from the positive x axis (y grows
// downwards).

struct KavCGuiDrawArcDsc_t {
    KavCGuiColor_t color;
    KavCGuiCoord_t width;
    uint16_t start_angle;
    uint16_t end_angle;
    const void *img_src;  // an image to paint the arc with, or null
    KavCGuiOpa_t opa;
    KavCGuiBlendMode_t blend_mode : 2;
    uint8_t rounded : 1;
};

void kav_draw_arc_dsc_init(KavCGuiDrawArcDsc_t *dsc);
// Nothing for opacity 2 and below, width 0 or equal angles.
void kav_draw_arc(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawArcDsc_t *dsc, const KavCGuiPoint_t *center,
                  uint16_t radius, uint16_t start_angle, uint16_t end_angle);
// The area an arc can touch, for invalidation.
void kav_draw_arc_get_area(KavCGuiCoord_t x, KavCGuiCoord_t y, uint16_t radius, uint16_t start_angle,
                           uint16_t end_angle, KavCGuiCoord_t w, bool rounded, KavCGuiArea_t *area);
