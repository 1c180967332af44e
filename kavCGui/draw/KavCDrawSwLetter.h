// kavCGui/draw/KavCDrawSwLetter.h
#pragma once
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"

// The software letter renderer: one glyph's packed bitmap (1, 2, 4 or 8 bits
// a pixel, or an 8-bit distance field) turned into coverage and blended in
// the label's colour; a printable letter no font has is a hollow box. Below
// opacity 253 the label's opacity reaches the pixels once, through the
// level table. GUI thread only (the scaled table is a plain static).

void kav_draw_sw_letter(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLabelDsc_t *dsc, const KavCGuiPoint_t *pos_p,
                        uint32_t letter);
