// kavCGui/color/KavCColor.h
#pragma once
#include <cstdint>

// The toolkit's one pixel and colour layout: 32-bit BGRA, bytes in memory
// blue, green, red, alpha, so `full` reads alpha << 24 | red << 16 | green << 8 | blue.
typedef union KavCGuiColor {
    struct {
        uint8_t blue;
        uint8_t green;
        uint8_t red;
        uint8_t alpha;
    } ch;
    uint32_t full;
} KavCGuiColor_t;
typedef KavCGuiColor_t KavCGuiColor32_t;
static_assert(sizeof(KavCGuiColor_t) == 4, "a colour is one 32-bit pixel");

// Opacity: 0 transparent .. 255 covering. Drawing treats KAV_OPA_MIN and less
// as nothing to draw and KAV_OPA_MAX and more as fully covering.
typedef uint8_t KavCGuiOpa_t;
enum : uint8_t {
    KAV_OPA_TRANSP = 0,
    KAV_OPA_0 = 0,
    KAV_OPA_10 = 25,
    KAV_OPA_20 = 51,
    KAV_OPA_30 = 76,
    KAV_OPA_40 = 102,
    KAV_OPA_50 = 127,
    KAV_OPA_60 = 153,
    KAV_OPA_70 = 178,
    KAV_OPA_80 = 204,
    KAV_OPA_90 = 229,
    KAV_OPA_100 = 255,
    KAV_OPA_COVER = 255,
    KAV_OPA_MIN = 2,
    KAV_OPA_MAX = 253,
};

// Packed u32: hue in whole degrees (bits 0..15), saturation and value in
// percent (bits 16..23 and 24..31).
typedef struct KavCGuiColorHsv {
    uint16_t h;
    uint8_t s;
    uint8_t v;
} KavCGuiColorHsv_t;
static_assert(sizeof(KavCGuiColorHsv_t) == 4, "HSV is one packed u32");

typedef uint8_t KavCGuiPalette_t;
enum : uint8_t {
    KAV_PALETTE_RED = 0,
    KAV_PALETTE_PINK,
    KAV_PALETTE_PURPLE,
    KAV_PALETTE_DEEP_PURPLE,
    KAV_PALETTE_INDIGO,
    KAV_PALETTE_BLUE,
    KAV_PALETTE_LIGHT_BLUE,
    KAV_PALETTE_CYAN,
    KAV_PALETTE_TEAL,
    KAV_PALETTE_GREEN,
    KAV_PALETTE_LIGHT_GREEN,
    KAV_PALETTE_LIME,
    KAV_PALETTE_YELLOW,
    KAV_PALETTE_AMBER,
    KAV_PALETTE_ORANGE,
    KAV_PALETTE_DEEP_ORANGE,
    KAV_PALETTE_BROWN,
    KAV_PALETTE_BLUE_GREY,
    KAV_PALETTE_GREY,
    KAV_PALETTE_LAST,
};

// 24-bit RGB of each palette entry; PALETTE_LEVEL_OPA holds the mixing amounts of levels 1..5.
extern const uint32_t PALETTE_MAIN_HEX[KAV_PALETTE_LAST];
extern const uint8_t PALETTE_LEVEL_OPA[5];

// Truncating division by 255, exact for 0..65025 (every mix sum).
constexpr uint32_t kav_color_div255(uint32_t x) { return (x * 32897u) >> 23; }

inline KavCGuiColor_t kav_color_make(uint8_t r, uint8_t g, uint8_t b) {
    KavCGuiColor_t c;
    c.full = 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
    return c;
}
inline KavCGuiColor_t kav_color_hex(uint32_t rgb) {
    KavCGuiColor_t c;
    c.full = 0xFF000000u | (rgb & 0xFFFFFFu);
    return c;
}

// The mix of `a` over `b` by `mix` (0..255) on all four channels:
// (a * mix + b * (255 - mix)) / 255, truncated.
inline KavCGuiColor_t kav_color_mix(KavCGuiColor_t a, KavCGuiColor_t b, uint8_t mix) {
    const uint32_t m = mix, n = 255u - mix;
    KavCGuiColor_t r;
    r.ch.blue = static_cast<uint8_t>(kav_color_div255(a.ch.blue * m + b.ch.blue * n));
    r.ch.green = static_cast<uint8_t>(kav_color_div255(a.ch.green * m + b.ch.green * n));
    r.ch.red = static_cast<uint8_t>(kav_color_div255(a.ch.red * m + b.ch.red * n));
    r.ch.alpha = static_cast<uint8_t>(kav_color_div255(a.ch.alpha * m + b.ch.alpha * n));
    return r;
}

void kav_color_fill(KavCGuiColor_t *dest, KavCGuiColor_t color, uint32_t count);
KavCGuiColor_t kav_color_lighten(KavCGuiColor_t c, KavCGuiOpa_t level);
KavCGuiColor_t kav_color_darken(KavCGuiColor_t c, KavCGuiOpa_t level);

// Indexes above 18 stand for opaque black.
KavCGuiColor_t kav_palette_main(KavCGuiPalette_t p);
KavCGuiColor_t kav_palette_lighten(KavCGuiPalette_t p, uint8_t level);  // level 0 acts as 1, above 5 as 5
KavCGuiColor_t kav_palette_darken(KavCGuiPalette_t p, uint8_t level);

KavCGuiColor_t kav_color_hsv_to_rgb(uint16_t h, uint8_t s, uint8_t v);
KavCGuiColorHsv_t kav_color_rgb_to_hsv(uint8_t r, uint8_t g, uint8_t b);
KavCGuiColorHsv_t kav_color_to_hsv(KavCGuiColor_t c);  // alpha ignored
