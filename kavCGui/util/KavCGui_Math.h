// kavCGui/util/KavCGui_Math.h
#pragma once
#include <cstdint>

// The toolkit's small integer maths, shared by drawing, transforms and
// animations. No floating point: the same input gives the same bits everywhere.

#define KAV_TRIGO_SIN_MAX 32767
#define KAV_TRIGO_SHIFT 15
#define KAV_BEZIER_VAL_MAX 1024
#define KAV_BEZIER_VAL_SHIFT 10

extern const int16_t sin0_90_table[91];
extern const uint16_t xterm256_cube_levels[6];

int16_t kav_trigo_sin(int16_t angle);  // whole degrees, any sign -> sine * 32767
inline int16_t kav_trigo_cos(int16_t angle) { return kav_trigo_sin(static_cast<int16_t>(angle + 90)); }
// Cubic Bezier at t / 1024 (t in 0..1024) through u0..u3, unsigned 32-bit.
uint32_t kav_bezier3(uint32_t t, uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3);
// Angle of (x, y) in whole degrees 0..360, clockwise with y pointing down;
// callers never pass x = y = 0 (it answers 0).
uint16_t kav_atan2(int32_t y, int32_t x);
// x mapped linearly from [min_in, max_in] to [min_out, max_out], clamped to the output ends.
int32_t kav_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);
uint8_t kav_rgb_to_xterm256(uint8_t r, uint8_t g, uint8_t b);  // 16..255
