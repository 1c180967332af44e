// kavCGui/color/KavCColor.cpp
#include "kavCGui/color/KavCColor.h"

#include "kavCGui/color/KavCColor_internal.h"

#include <algorithm>

// Colour arithmetic in whole numbers for the 32-bit pixel type. Palette tints and shades look up a
// base colour, turn a level into a mixing amount and blend towards opaque white or black. HSV
// conversions truncate at each division, so a round trip can drift slightly. Nothing here keeps
// state between calls.
const uint32_t PALETTE_MAIN_HEX[KAV_PALETTE_LAST] = {
    0xF44336, 0xE91E63, 0x9C27B0, 0x673AB7, 0x3F51B5, 0x2196F3, 0x03A9F4, 0x00BCD4, 0x009688, 0x4CAF50,
    0x8BC34A, 0xCDDC39, 0xFFEB3B, 0xFFC107, 0xFF9800, 0xFF5722, 0x795548, 0x607D8B, 0x9E9E9E,
};
// Fifths of 255, indexed by level - 1: level 2 gives 102, a 40 percent mix.
const uint8_t PALETTE_LEVEL_OPA[5] = {51, 102, 153, 204, 255};

void kav_color_fill_scalar(KavCGuiColor_t *dest, KavCGuiColor_t color, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) dest[i] = color;
}

// Null and empty runs stop here; the fill behind it does not test the pointer.
void kav_color_fill(KavCGuiColor_t *dest, KavCGuiColor_t color, uint32_t count) {
    if (dest == nullptr || count == 0) return;
    kav_color_fill_sse2(dest, color, count);
}

KavCGuiColor_t kav_color_lighten(KavCGuiColor_t c, KavCGuiOpa_t level) {
    KavCGuiColor_t white;
    white.full = 0xFFFFFFFFu;
    return kav_color_mix(white, c, level);
}

KavCGuiColor_t kav_color_darken(KavCGuiColor_t c, KavCGuiOpa_t level) {
    KavCGuiColor_t black;
    black.full = 0xFF000000u;
    return kav_color_mix(black, c, level);
}

KavCGuiColor_t kav_palette_main(KavCGuiPalette_t p) {
    KavCGuiColor_t c;
    c.full = p >= KAV_PALETTE_LAST ? 0xFF000000u : (0xFF000000u | PALETTE_MAIN_HEX[p]);
    return c;
}

namespace {
// Level 0 is answered first because the index below would become -1. Level 9 is capped to 5 and
// yields 255, so lightening ends in pure white.
uint8_t paletteAmount(uint8_t level) {
    if (level == 0) return PALETTE_LEVEL_OPA[0];
    return PALETTE_LEVEL_OPA[std::min<uint8_t>(level, 5) - 1];
}
}  // namespace

KavCGuiColor_t kav_palette_lighten(KavCGuiPalette_t p, uint8_t level) {
    return kav_color_lighten(kav_palette_main(p), paletteAmount(level));
}

KavCGuiColor_t kav_palette_darken(KavCGuiPalette_t p, uint8_t level) {
    return kav_color_darken(kav_palette_main(p), paletteAmount(level));
}

// Each 60-degree sector holds one channel at V, one at P and ramps the third. Hue 30 at full
// saturation and value gives V 255, P 0, ramp 127, so (255, 127, 0).
KavCGuiColor_t kav_color_hsv_to_rgb(uint16_t h, uint8_t s, uint8_t v) {
    const uint32_t hh = h % 360u;
    const uint32_t ss = std::min<uint32_t>(s, 100), vv = std::min<uint32_t>(v, 100);
    const uint32_t V = vv * 255u / 100u;
    const uint32_t P = (100u - ss) * V / 100u;
    const uint32_t region = hh / 60u;
    const uint32_t ramp = (hh % 60u) * (V - P) / 60u;
    const uint32_t T = P + ramp, Q = V - ramp;
    uint32_t r = 0, g = 0, b = 0;
    switch (region) {
    case 0: r = V; g = T; b = P; break;
    case 1: r = Q; g = V; b = P; break;
    case 2: r = P; g = V; b = T; break;
    case 3: r = P; g = Q; b = V; break;
    case 4: r = T; g = P; b = V; break;
    default: r = V; g = P; b = Q; break;
    }
    return kav_color_make(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
}

KavCGuiColorHsv_t kav_color_rgb_to_hsv(uint8_t r, uint8_t g, uint8_t b) {
    const int32_t R = r, G = g, B = b;
    const int32_t mx = std::max({R, G, B}), mn = std::min({R, G, B});
    KavCGuiColorHsv_t hsv{0, 0, static_cast<uint8_t>(mx * 100 / 255)};
    // Greys leave with hue and saturation 0, which also keeps both divisors below non-zero.
    if (mx == mn) return hsv;
    const int32_t delta = mx - mn;
    hsv.s = static_cast<uint8_t>(delta * 100 / mx);
    int32_t hue;
    if (R >= std::max(G, B)) hue = (G - B) * 60 / delta;
    else if (G == mx) hue = (B - R) * 60 / delta + 120;
    else hue = (R - G) * 60 / delta + 240;
    // Red with more blue than green lands below zero: (255, 0, 128) gives -30, stored as 330.
    if (hue < 0) hue += 360;
    hsv.h = static_cast<uint16_t>(hue);
    return hsv;
}

KavCGuiColorHsv_t kav_color_to_hsv(KavCGuiColor_t c) { return kav_color_rgb_to_hsv(c.ch.red, c.ch.green, c.ch.blue); }
