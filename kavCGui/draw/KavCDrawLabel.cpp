// kavCGui/draw/KavCDrawLabel.cpp
#include "kavCGui/draw/KavCDrawLabel.h"

#include <cstring>

void kav_draw_label_dsc_init(KavCGuiDrawLabelDsc_t *dsc) {
    if (dsc == nullptr) return;
    std::memset(dsc, 0, sizeof *dsc);
    dsc->font = &kav_font_brae_sans_14;
    dsc->sel_start = KAV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_end = KAV_DRAW_LABEL_NO_TXT_SEL;
    dsc->color.full = 0xFF000000u;
    dsc->sel_color.full = 0xFF000000u;
    dsc->sel_bg_color = kav_palette_main(KAV_PALETTE_BLUE);
    dsc->opa = KAV_OPA_COVER;
}

void kav_draw_letter(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLabelDsc_t *dsc, const KavCGuiPoint_t *pos_p,
                     uint32_t letter) {
    if (ctx == nullptr || ctx->draw_letter == nullptr || dsc == nullptr || pos_p == nullptr) return;
    ctx->draw_letter(ctx, dsc, pos_p, letter);
}

void kav_draw_label(KavCGuiDrawCtx_t *, const KavCGuiDrawLabelDsc_t *, const KavCGuiArea_t *, const char *,
                    KavCGuiDrawLabelHint_t *) {
    // Text drawing needs the bidirectional reordering and comes with it.
}
