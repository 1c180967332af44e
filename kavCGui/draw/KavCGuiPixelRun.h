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

// A slanted edge walked down one column of a steep line, positions in 1/256
// pixel from the column's left border: the current row's top and bottom
// offsets a and b, and the step of b from one row to the next (a quotient
// and a remainder carried over dy, 0 <= rem < dy).
typedef struct KavCGuiEdgeWalk_t {
    int64_t step_q, step_r, dy, rem, a, b;
} KavCGuiEdgeWalk_t;

// Steps the walk to the next row (whose top is this row's bottom): false
// once that row leaves the column, both offsets no longer within 0 .. 256
// or both on the border the edge moves towards (right when step_q >= 0).
// Always inlined: a file built for a wider instruction set that includes
// it must not make the out-of-line copy the linker keeps for everyone.
template <bool kRightward>
[[gnu::always_inline]] inline bool kav_edge_walk_step(const KavCGuiEdgeWalk_t &w, int64_t &rem, int64_t &a,
                                                      int64_t &b) {
    a = b;
    rem += w.step_r;
    const int64_t carry = -static_cast<int64_t>(rem >= w.dy);
    b += w.step_q - carry;
    rem -= w.dy & carry;
    return kRightward ? !(b > 256 || a >= 256) : !(b < 0 || a <= 0);
}

// A steep run's edge coverages by the sum a + b of its row's offsets, as the
// edge walk reads them: bytes 255 - first, first, 255 - last, last, so that
// a vector kernel multiplies a pixel and the colour by one entry. `pairs`
// holds a row's first coverage in the low byte and its last in the high one
// by the mean offset (a + b) >> 1. The entries past a + b = 512 are padding
// that a kernel may read with the last one.
struct KavCGuiEdgeCovers_t {
    uint32_t v[2 * 256 + 1 + 3];
};
constexpr KavCGuiEdgeCovers_t kav_edge_covers_of(const uint16_t (&pairs)[257]) {
    KavCGuiEdgeCovers_t c{};
    for (uint32_t s = 0; s <= 2 * 256; s++) {
        const uint32_t first = pairs[s >> 1] & 0xFFu, last = pairs[s >> 1] >> 8;
        c.v[s] = (255u - first) | first << 8 | (255u - last) << 16 | last << 24;
    }
    return c;
}

// The kernel family. Every x86-64 processor has SSE2, so the vector table is
// taken without a feature query; the AVX2 edge walk replaces the SSE2 one
// where the processor has AVX2. The scalar twin gives the same bytes and is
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
    // A steep line's rows down one column, from the walk's current row (one
    // that lies in the column) on: runs of `len` >= 2 pixels, `stride` pixels
    // apart from `pixels` on; a row's run tints its first pixel by byte 1 of
    // covers[a + b] of its row and its last by byte 3 as tintMasked does, and
    // writes the colour with alpha 255 to the pixels between. The `spare`
    // pixels after each run lie in the buffer's row: a kernel may read them
    // and write them back as they were (so no one else may write them while
    // it runs). The walk goes on while it stays in the column, for at most
    // `most` >= 1 rows; returns the rows drawn. When it stepped out, *left is
    // set and the walk holds the row it stepped into; else the last row drawn.
    uint32_t (*tintEdgeWalk)(KavCGuiColor_t *pixels, int64_t stride, KavCGuiColor_t color, const uint32_t *covers,
                             KavCGuiEdgeWalk_t *walk, uint32_t len, uint32_t spare, uint32_t most, bool *left);
} KavCGuiPixelRunOps_t;

void kav_pixel_run_ops_fill_scalar(KavCGuiPixelRunOps_t *ops);
void kav_pixel_run_ops_fill_sse2(KavCGuiPixelRunOps_t *ops);  // leaves the table as it is without SSE2
// Only tintEdgeWalk, two rows a blend; the caller asks the processor first.
// Leaves the table as it is in a build without AVX2.
void kav_pixel_run_ops_fill_avx2(KavCGuiPixelRunOps_t *ops);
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
