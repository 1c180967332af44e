// kavCGui/draw/KavCDrawLine.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// The line draw descriptor and its front-end.

struct KavCGuiDrawLineDsc_t {
    KavCGuiColor_t color;
    KavCGuiCoord_t width;
    KavCGuiCoord_t dash_width;
    KavCGuiCoord_t dash_gap;
    KavCGuiOpa_t opa;
    KavCGuiBlendMode_t blend_mode : 2;
    uint8_t round_start : 1;
    uint8_t round_end : 1;
    uint8_t raw_end : 1;  // ends left as they fall, not squared off
};

void kav_draw_line_dsc_init(KavCGuiDrawLineDsc_t *dsc);
// Nothing for width 0 or opacity 2 and below.
void kav_draw_line(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t *dsc, const KavCGuiPoint_t *point1,
                   const KavCGuiPoint_t *point2);
