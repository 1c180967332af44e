// kavCGui/draw/KavCGuiPixelRun.h
#pragma once
#include "kavCGui/color/KavCColor.h"

#include <cstdint>

// Runs of consecutive BGRA pixels processed four at a time: a tint towards
// one colour (semi-transparent solid fills) and a source-over of
// premultiplied pixels (kept surfaces laid over the frame). Runs may start
// anywhere: the kernels load and store unaligned.

// Mixes `count` pixels in place towards `color` (its alpha taken as 255) by
// `opa`, every channel alpha included: (color * opa + pixel * (255 - opa)) / 255.
void KavCGuiPixelRun_tint(KavCGuiColor_t *pixels, KavCGuiColor_t color, KavCGuiOpa_t opa, uint32_t count);
// dst = min(dst * (255 - a) / 255 + src, 255) per channel with a the source
// alpha; a source alpha of 0 leaves the destination as it is.
void KavCGuiPixelRun_layOver(KavCGuiColor_t *dst, const KavCGuiColor_t *src, uint32_t count);
uint32_t KavCGuiPixelRun_step(void);  // 4

// The kernel family. Every x86-64 processor has SSE2, so the vector table is
// taken without a feature query; the scalar twin gives the same bytes and is
// kept for the tests and for other processors.
typedef struct KavCGuiPixelRunOps_t {
    void (*tint)(KavCGuiColor_t *pixels, KavCGuiColor_t color, KavCGuiOpa_t opa, uint32_t count);
    void (*layOver)(KavCGuiColor_t *dst, const KavCGuiColor_t *src, uint32_t count);
    // The tint with one opacity per pixel (`mask`): coverage 0 leaves a
    // pixel as it is, 255 writes the colour with alpha 255.
    void (*tintMasked)(KavCGuiColor_t *pixels, KavCGuiColor_t color, const KavCGuiOpa_t *mask, uint32_t count);
    // dst = src with alpha 255 (an opaque image row copied into the frame);
    // the runs do not overlap.
    void (*copyOpaque)(KavCGuiColor_t *dst, const KavCGuiColor_t *src, uint32_t count);
    // A steep line's rows down one column: `rows` runs of `len` >= 2 pixels,
    // `stride` pixels apart from `pixels` on; run k tints its first pixel by
    // the low byte of edges[k] and its last by the high byte as tintMasked
    // does, and writes the colour with alpha 255 to the pixels between.
    void (*tintEdgeRows)(KavCGuiColor_t *pixels, int64_t stride, KavCGuiColor_t color, const uint16_t *edges,
                         uint32_t len, uint32_t rows);
} KavCGuiPixelRunOps_t;

void kav_pixel_run_ops_fill_scalar(KavCGuiPixelRunOps_t *ops);
void kav_pixel_run_ops_fill_sse2(KavCGuiPixelRunOps_t *ops);  // leaves the table as it is without SSE2
const KavCGuiPixelRunOps_t *kav_pixel_run_ops(void);
#if defined(KAV_TEST_HOOKS)
// Test builds: force the table (null restores the default).
void kav_pixel_run_ops_force(const KavCGuiPixelRunOps_t *ops);
#endif

// Scalar per-pixel steps, shared by the vector kernels for their tails.
inline KavCGuiColor_t kav_pixel_tint_one(KavCGuiColor_t px, KavCGuiColor_t color, uint32_t opa) {
    color.ch.alpha = 255;
    return kav_color_mix(color, px, static_cast<uint8_t>(opa));
}
inline KavCGuiColor_t kav_pixel_lay_over_one(KavCGuiColor_t d, KavCGuiColor_t s) {
    const uint32_t a = s.ch.alpha;
    if (a == 0) return d;
    if (a == 255) return s;
    const uint32_t n = 255u - a;
    auto ch = [n](uint8_t dc, uint8_t sc) {
        const uint32_t v = kav_color_div255(dc * n) + sc;
        return static_cast<uint8_t>(v > 255u ? 255u : v);
    };
    KavCGuiColor_t r;
    r.ch.blue = ch(d.ch.blue, s.ch.blue);
    r.ch.green = ch(d.ch.green, s.ch.green);
    r.ch.red = ch(d.ch.red, s.ch.red);
    r.ch.alpha = ch(d.ch.alpha, s.ch.alpha);
    return r;
}
