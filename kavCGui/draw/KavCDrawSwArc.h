// kavCGui/draw/KavCDrawSwArc.h
#pragma once
#include "kavCGui/draw/KavCDrawArc.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"

#include <cstdint>

// The software renderer's arcs: a ring segment painted as a rectangle
// through three masks (outer circle, inner circle kept outside, angle
// sector), long arcs a quadrant box at a time, with optional round end caps.
// An image source is placed on the arc's outer square in every piece.

void kav_draw_sw_arc(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawArcDsc_t *dsc, const KavCGuiPoint_t *center,
                     uint16_t radius, uint16_t start_angle, uint16_t end_angle);
// The square a round end covers, relative to the centre: w pixels wide,
// centred on the middle radius at the angle.
void get_rounded_area(int16_t angle, KavCGuiCoord_t radius, uint8_t width, KavCGuiArea_t *res);

#if defined(KAV_TEST_HOOKS)
// Test builds: draw every arc in one call over its square, the picture the
// quadrant path must equal.
void _kav_draw_sw_arc_force_one_call(bool force);
#endif
