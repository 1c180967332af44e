// kavCGui/draw/KavCDrawSwGradient.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/draw/KavCDrawRect.h"

#include <cstdint>

// Colour maps of two-stop gradients for the software renderer: one colour
// per row (vertical) or per column (horizontal). A map comes from a cache
// when one is sized, else it is a block of its own made and freed per draw.

typedef struct KavCGuiGradCache_t {
    uint32_t key;
    uint32_t life : 30;  // uses since it was made
    uint32_t filler : 1;
    uint32_t not_cached : 1;  // a separate heap block
    KavCGuiColor_t *map;
    int16_t size;   // the larger of the two sides it was made for
    int16_t count;  // colours in map
    // What the map was made from: the cache answers a request only when all
    // of it is equal, whatever descriptor it comes in.
    KavCGuiGradientStop_t stops[KAV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    uint8_t dir;
    int16_t width;
    int16_t height;
} KavCGuiGradCache_t;

// Null when the direction is 0 or a map cannot be made.
KavCGuiGradCache_t *kav_gradient_get(const KavCGuiGradDsc_t *g, KavCGuiCoord_t w, KavCGuiCoord_t h);
// The colour at `frac` of a range: horizontal ranges are widths, others heights.
KavCGuiColor_t kav_gradient_calculate(const KavCGuiGradDsc_t *dsc, KavCGuiCoord_t range, KavCGuiCoord_t frac);
void kav_gradient_cleanup(KavCGuiGradCache_t *grad);  // frees a map that is not in the cache
// A new, empty cache of `max_bytes` (0: no cache); the old one is freed.
void kav_gradient_set_cache_size(uint32_t max_bytes);
void kav_gradient_free_cache(void);
