// kavCGui/draw/KavCDrawRect.cpp
#include "kavCGui/draw/KavCDrawRect.h"

#include <cstring>

// Fills a descriptor with defaults and hands valid rectangles to the context's renderer;
// initialise first, then override fields, since the zeroing wipes earlier settings.
void kav_draw_rect_dsc_init(KavCGuiDrawRectDsc_t *dsc) {
    if (dsc == nullptr) return;
    std::memset(dsc, 0, sizeof *dsc);
    dsc->bg_opa = KAV_OPA_COVER;
    dsc->bg_color.full = 0xFFFFFFFFu;
    // These white-to-black stops are only preparation: dir stays KAV_GRAD_DIR_NONE from the
    // zeroing.
    dsc->bg_grad.stops[0].color.full = 0xFFFFFFFFu;
    dsc->bg_grad.stops[0].frac = 0;
    dsc->bg_grad.stops[1].color.full = 0xFF000000u;
    dsc->bg_grad.stops[1].frac = 255;
    dsc->bg_grad.stops_count = 2;
    dsc->bg_img_symbol_font = &kav_font_brae_sans_14;
    dsc->bg_img_opa = KAV_OPA_COVER;
    dsc->border_color.full = 0xFF000000u;
    dsc->border_opa = KAV_OPA_COVER;
    dsc->border_side = KAV_BORDER_SIDE_FULL;
    dsc->outline_opa = KAV_OPA_COVER;
    // Opacity is full, yet shadow_width is still 0, so no shadow appears until a caller widens it.
    dsc->shadow_color.full = 0xFF000000u;
    dsc->shadow_opa = KAV_OPA_COVER;
}

void kav_draw_rect(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiArea_t *coords) {
    if (ctx == nullptr || dsc == nullptr || coords == nullptr) return;
    if (kav_area_get_width(coords) <= 0 || kav_area_get_height(coords) <= 0) return;
    // A context without this callback draws nothing, and the caller gets no error.
    if (ctx->draw_rect != nullptr) ctx->draw_rect(ctx, dsc, coords);
}
