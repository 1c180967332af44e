// kavCGui/draw/KavCDraw.cpp
#include "kavCGui/draw/KavCDraw.h"

// Waiting for drawing to end is passed on to the context.
void kav_draw_init(void) {}

void kav_draw_wait_for_finish(KavCGuiDrawCtx_t *ctx) {
    if (ctx != nullptr && ctx->wait_for_finish != nullptr) ctx->wait_for_finish(ctx);
}
