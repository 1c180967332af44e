// kavCGui/draw/KavCDrawImg.cpp
#include "kavCGui/draw/KavCDrawImg.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/draw/KavCDrawRect.h"

#include <cstring>

namespace {

// Checks an image request and hands it to the context's operation. A null source, or an operation
// that returns false, ends in the same fallback, which logs the text and draws it through the
// rectangle and label front-ends. Pixels that are already decoded take a separate entry with no
// such fallback.
constexpr const char *kNoData = "No\ndata";

// A white box over the area with the text at its top left.
void showError(KavCGuiDrawCtx_t *ctx, const KavCGuiArea_t *coords, const char *text) {
    KavCLog(0, "%s\n", text);
    KavCGuiDrawRectDsc_t rect;
    kav_draw_rect_dsc_init(&rect);
    kav_draw_rect(ctx, &rect, coords);
    KavCGuiDrawLabelDsc_t label;
    kav_draw_label_dsc_init(&label);
    kav_draw_label(ctx, &label, coords, text, nullptr);
}

}  // namespace

void kav_draw_img_dsc_init(KavCGuiDrawImgDsc_t *dsc) {
    if (dsc == nullptr) return;
    std::memset(dsc, 0, sizeof *dsc);
    // The zeroed descriptor would have zoom 0, so 1:1 has to be set explicitly.
    dsc->zoom = 256;
    dsc->recolor.full = 0xFF000000u;
    dsc->opa = KAV_OPA_COVER;
    dsc->antialias = 1;
}

void kav_draw_img(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t *dsc, const KavCGuiArea_t *coords,
                  const void *src) {
    if (ctx == nullptr || dsc == nullptr || coords == nullptr) return;
    // Tested before the opacity, so a missing source shows the error box even when the descriptor
    // is fully transparent.
    if (src == nullptr) {
        showError(ctx, coords, kNoData);
        return;
    }
    if (dsc->opa <= KAV_OPA_MIN) return;
    if (ctx->draw_img != nullptr) {
        if (!ctx->draw_img(ctx, dsc, coords, src)) showError(ctx, coords, kNoData);
        return;
    }
    // Opening the source through the image cache and decoders comes with
    // their module.
}

void kav_draw_img_decoded(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t *dsc, const KavCGuiArea_t *coords,
                          const uint8_t *map_p, KavCGuiImgCf_t color_format) {
    // The descriptor's opacity is not tested here; it reaches the operation as it is.
    if (ctx == nullptr || dsc == nullptr || coords == nullptr || map_p == nullptr) return;
    if (ctx->draw_img_decoded != nullptr) ctx->draw_img_decoded(ctx, dsc, coords, map_p, color_format);
}
