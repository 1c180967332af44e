// kavCGui/draw/KavCDrawLine.cpp
#include "kavCGui/draw/KavCDrawLine.h"

#include <cstring>

// Fills a line descriptor with usable defaults, and passes a line on to the context's draw_line
// callback after dropping null arguments, zero width, near-invisible opacity and contexts without
// that callback.
void kav_draw_line_dsc_init(KavCGuiDrawLineDsc_t *dsc) {
    if (dsc == nullptr) return;
    std::memset(dsc, 0, sizeof *dsc);
    dsc->color.full = 0xFF000000u;
    dsc->width = 1;
    dsc->opa = KAV_OPA_COVER;
}

void kav_draw_line(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t *dsc, const KavCGuiPoint_t *point1,
                   const KavCGuiPoint_t *point2) {
    if (ctx == nullptr || dsc == nullptr || point1 == nullptr || point2 == nullptr) return;
    if (dsc->width == 0 || dsc->opa <= KAV_OPA_MIN) return;
    if (ctx->draw_line != nullptr) ctx->draw_line(ctx, dsc, point1, point2);
}
