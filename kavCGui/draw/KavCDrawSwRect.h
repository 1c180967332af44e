// kavCGui/draw/KavCDrawSwRect.h
#pragma once
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/draw/KavCDrawSwGradient.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"

// The software rectangle renderer: shadow, background (colour or gradient,
// rounded), background image or symbol, border and outline, every pixel
// through kav_draw_sw_blend and every rounded edge cut by the radius masks
// (small opaque rounded fills of a context that blends in place write the
// blender's pixels themselves). Every scratch buffer and mask is returned
// before a call ends.

void kav_draw_sw_rect(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiArea_t *coords);
// Background and background image only (the display background).
void kav_draw_sw_bg(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiArea_t *coords);
// True when kav_draw_sw_rect of `dsc` over `coords` in `ctx`, with the mask
// table as it is now, leaves every pixel of `inner` it reaches the background
// colour with alpha 255 whatever was there before, and draws nothing else
// there: an opaque normal fill without gradient, image, border or outline,
// whose rounded corners leave `inner` whole. Whatever is drawn on `inner`
// just before such a rectangle is lost under it.
bool kav_draw_sw_rect_paints_over(const KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc,
                                  const KavCGuiArea_t *coords, const KavCGuiArea_t *inner);
#if defined(KAV_TEST_HOOKS)
// Test builds: small opaque rounded fills too through the blender, the
// picture their own path must equal.
void _kav_draw_sw_rect_force_blender(bool force);
#endif
