// kavCGui/draw/KavCDrawRect.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// The rectangle draw descriptor (background colour or two-stop gradient,
// background image or symbol, border, outline, shadow) and its front-end.

typedef uint8_t KavCGuiBorderSide_t;
enum : uint8_t {
    KAV_BORDER_SIDE_NONE = 0,
    KAV_BORDER_SIDE_BOTTOM = 1,
    KAV_BORDER_SIDE_TOP = 2,
    KAV_BORDER_SIDE_LEFT = 4,
    KAV_BORDER_SIDE_RIGHT = 8,
    KAV_BORDER_SIDE_FULL = 15,
};

typedef uint8_t KavCGuiGradDir_t;
enum : uint8_t {
    KAV_GRAD_DIR_NONE = 0,
    KAV_GRAD_DIR_VER = 1,  // top to bottom
    KAV_GRAD_DIR_HOR = 2,  // left to right
};

typedef uint8_t KavCGuiDitherMode_t;
enum : uint8_t {
    KAV_DITHER_NONE = 0,
    KAV_DITHER_ORDERED = 1,
    KAV_DITHER_ERR_DIFF = 2,
};

#define KAV_GRADIENT_MAX_STOPS 2

typedef struct KavCGuiGradientStop_t {
    KavCGuiColor_t color;
    uint8_t frac;  // position along the gradient, 0..255
} KavCGuiGradientStop_t;

typedef struct KavCGuiGradDsc_t {
    KavCGuiGradientStop_t stops[KAV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;  // 1 or 2 are drawn; anything else draws the first stop's colour
    KavCGuiGradDir_t dir : 3;
    KavCGuiDitherMode_t dither : 3;
} KavCGuiGradDsc_t;

struct KavCGuiDrawRectDsc_t {
    KavCGuiCoord_t radius;
    KavCGuiBlendMode_t blend_mode;

    KavCGuiOpa_t bg_opa;
    KavCGuiColor_t bg_color;
    KavCGuiGradDsc_t bg_grad;

    const void *bg_img_src;  // image descriptor, path or symbol text
    const KavCGuiFont_t *bg_img_symbol_font;
    KavCGuiColor_t bg_img_recolor;
    KavCGuiOpa_t bg_img_opa;
    KavCGuiOpa_t bg_img_recolor_opa;
    uint8_t bg_img_tiled;

    KavCGuiColor_t border_color;
    KavCGuiCoord_t border_width;
    KavCGuiOpa_t border_opa;
    uint8_t border_post : 1;  // drawn over the children instead
    KavCGuiBorderSide_t border_side : 5;

    KavCGuiColor_t outline_color;
    KavCGuiCoord_t outline_width;
    KavCGuiCoord_t outline_pad;
    KavCGuiOpa_t outline_opa;

    KavCGuiColor_t shadow_color;
    KavCGuiCoord_t shadow_width;  // blur width; 0: no shadow
    KavCGuiCoord_t shadow_ofs_x;
    KavCGuiCoord_t shadow_ofs_y;
    KavCGuiCoord_t shadow_spread;
    KavCGuiOpa_t shadow_opa;
};

void kav_draw_rect_dsc_init(KavCGuiDrawRectDsc_t *dsc);
// Nothing for an area with no width or height (sides of 32768 or more wrap
// negative and are not drawn either).
void kav_draw_rect(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiArea_t *coords);
