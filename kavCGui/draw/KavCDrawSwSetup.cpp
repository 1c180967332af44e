// kavCGui/draw/KavCDrawSwSetup.cpp
// The software draw context wires every software renderer, so its set-up
// sits above them: the renderers include only the context's type.
#include "kavCGui/draw/KavCDrawSwArc.h"
#include "kavCGui/draw/KavCDrawSwImg.h"
#include "kavCGui/draw/KavCDrawSwLetter.h"
#include "kavCGui/draw/KavCDrawSwLine.h"
#include "kavCGui/draw/KavCDrawSwRect.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"

#include <cstring>

void kav_draw_sw_init_ctx(KavCGuiDispDrv_t *, KavCGuiDrawCtx_t *ctx) {
    if (ctx == nullptr) return;
    std::memset(ctx, 0, sizeof(KavCGuiDrawSwCtx_t));
    ctx->draw_rect = kav_draw_sw_rect;
    ctx->draw_bg = kav_draw_sw_bg;
    ctx->draw_letter = kav_draw_sw_letter;
    ctx->draw_line = kav_draw_sw_line;
    ctx->draw_arc = kav_draw_sw_arc;
    ctx->draw_polygon = kav_draw_sw_polygon;
    ctx->draw_img_decoded = kav_draw_sw_img_decoded;
    ctx->draw_transform = kav_draw_sw_transform;
    ctx->wait_for_finish = kav_draw_sw_wait_for_finish;
    ctx->buffer_copy = kav_draw_sw_buffer_copy;
    ctx->disp_chroma_key = 0xFF00FF00u;  // pure green, as a display driver starts
    reinterpret_cast<KavCGuiDrawSwCtx_t *>(ctx)->blend = kav_draw_sw_blend_basic;
}
