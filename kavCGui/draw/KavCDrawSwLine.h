// kavCGui/draw/KavCDrawSwLine.h
#pragma once
#include "kavCGui/draw/KavCDrawLine.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"

#include <cstdint>

// The software renderer's lines (axis-aligned bands with optional dashes,
// or skewed bands between two line masks with width correction and square
// or raw ends, rounded ends as discs) and convex polygons (the bounding
// rectangle cut by one line mask per slanted edge).

// Width correction by slope: entry i = 128 * sqrt(1 + (i / 32)^2), rounded.
extern const uint8_t wcorr[33];

void kav_draw_sw_line(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t *dsc, const KavCGuiPoint_t *point1,
                      const KavCGuiPoint_t *point2);
// Convex polygons; a polygon whose edge masks do not all fit in the mask
// table draws nothing.
void kav_draw_sw_polygon(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiPoint_t *points,
                         uint16_t point_cnt);

#if defined(KAV_TEST_HOOKS)
// Test builds: pass whole rows of the draw area through the masks, the
// picture the band-only rows must equal.
void _kav_draw_sw_line_force_full_rows(bool force);
// Test builds: steep lines too through the band rows instead of one run a
// row, the picture the runs must equal.
void _kav_draw_sw_line_force_band_rows(bool force);
uint64_t _kav_draw_sw_line_steep_runs(void);  // lines drawn one run a row so far
#endif
