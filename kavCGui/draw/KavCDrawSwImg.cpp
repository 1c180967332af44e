// kavCGui/draw/KavCDrawSwImg.cpp
#include "kavCGui/draw/KavCDrawSwImg.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/draw/KavCGuiPixelRun.h"
#include "kavCGui/util/KavCGui_Math.h"

#include <algorithm>
#include <cstring>

namespace {

// Both corners belong to the area: x1 = 10 and x2 = 19 give 10. An inverted area gives zero or
// less, which the entry points below use as their test for empty.
int32_t areaW(const KavCGuiArea_t &a) { return static_cast<int32_t>(a.x2) - a.x1 + 1; }
int32_t areaH(const KavCGuiArea_t &a) { return static_cast<int32_t>(a.y2) - a.y1 + 1; }

bool intersect(KavCGuiArea_t *res, const KavCGuiArea_t &a, const KavCGuiArea_t &b) {
    return _kav_area_intersect(res, &a, &b);
}

// The colour and coverage lines hold this many pixels: a display row's
// worth of blocks, at least one row of Q.
uint32_t lineCapacity(const KavCGuiDrawCtx_t *ctx, const KavCGuiArea_t &q) {
    // On an 800 pixel wide display, a Q of 300 x 100 gets 800 pixels, room for two rows per blend.
    // A Q of 50 x 4 gets just its 200, and one 900 wide gets 900, since a row is never split.
    const int64_t hor = ctx->disp_hor_res;
    const int64_t pixels = int64_t{areaW(q)} * areaH(q);
    const int64_t n = hor < pixels ? hor : pixels;
    return static_cast<uint32_t>(n > areaW(q) ? n : areaW(q));
}

constexpr uint32_t kAlpha = 0xFF000000u;
constexpr uint32_t kKey = 0xFF00FF00u;  // pure green, alpha forced to 255

// floor((channel (255 - ro) + recolour channel ro) / 255) for blue, green
// and red; alpha 255.
struct Recolor {
    uint32_t keep = 255, b = 0, g = 0, r = 0;
    explicit Recolor(const KavCGuiDrawImgDsc_t &dsc) {
        // The recolour share is the same for every pixel, so it is multiplied out once here. With
        // an opacity of 128 and a recolour blue of 200, a pixel blue of 100 becomes (100 * 127 +
        // 25600) / 255 = 150.
        keep = 255u - dsc.recolor_opa;
        b = uint32_t{dsc.recolor.ch.blue} * dsc.recolor_opa;
        g = uint32_t{dsc.recolor.ch.green} * dsc.recolor_opa;
        r = uint32_t{dsc.recolor.ch.red} * dsc.recolor_opa;
    }
    uint32_t apply(uint32_t px) const {
        const uint32_t nb = kav_color_div255((px & 0xFFu) * keep + b);
        const uint32_t ng = kav_color_div255(((px >> 8) & 0xFFu) * keep + g);
        const uint32_t nr = kav_color_div255(((px >> 16) & 0xFFu) * keep + r);
        return kAlpha | nr << 16 | ng << 8 | nb;
    }
};

// Holds both work buffers for one scope and gives them back on every way out, early returns
// included. Pass it by reference: a copy would release the same buffers a second time.
struct Lines {
    KavCGuiColor_t *color = nullptr;
    KavCGuiOpa_t *cov = nullptr;
    Lines(uint32_t n) {
        color = static_cast<KavCGuiColor_t *>(kav_mem_buf_get(n * 4u));
        cov = static_cast<KavCGuiOpa_t *>(kav_mem_buf_get(n));
    }
    ~Lines() {
        kav_mem_buf_release(color);
        kav_mem_buf_release(cov);
    }
    // Check this before writing, as either buffer may be missing.
    bool ok() const { return color != nullptr && cov != nullptr; }
};

// One row of an untransformed image: the source pixels of Q's columns.
void rowPlain(const uint32_t *src, uint32_t w, KavCGuiImgCf_t cf, uint32_t *color, KavCGuiOpa_t *cov) {
    if (cf == KAV_IMG_CF_COLOR_ALPHA) {
        for (uint32_t i = 0; i < w; i++) {
            const uint32_t p = src[i];
            const uint32_t a = p >> 24;
            // The source alpha moves into the coverage line and the colour is made opaque, so the
            // opacity is held in one place only. Fully transparent pixels get colour 0.
            cov[i] = static_cast<KavCGuiOpa_t>(a);
            color[i] = a != 0 ? p | kAlpha : 0u;
        }
    } else if (cf == KAV_IMG_CF_COLOR_KEYED) {
        for (uint32_t i = 0; i < w; i++) {
            // Forcing alpha first makes the key test look at the colour alone: 0x1200FF00 counts
            // as the key just like 0xFF00FF00.
            const uint32_t p = src[i] | kAlpha;
            const bool key = p == kKey;
            cov[i] = key ? 0 : 255;
            color[i] = key ? 0u : p;
        }
    } else {
        for (uint32_t i = 0; i < w; i++) color[i] = src[i] | kAlpha;
        std::memset(cov, 255, w);
    }
}

#if defined(KAV_TEST_HOOKS)
// When set, nativeRowTransform finds no row function and each pixel goes through
// _kav_img_buf_transform, which lets the two ways be compared.
bool gForceGenericTransform = false;
#else
constexpr bool gForceGenericTransform = false;
#endif

// Blue, green and red spread 21 bits apart in one 64-bit word, so that one
// multiply mixes all three (each product stays below 2^17).
inline uint64_t spread(uint32_t c) {
    // The alpha byte is dropped: 0x00112233 puts 0x33 at bit 0, 0x22 at bit 21 and 0x11 at bit 42.
    return uint64_t{c & 0xFFu} | uint64_t{(c >> 8) & 0xFFu} << 21 | uint64_t{(c >> 16) & 0xFFu} << 42;
}

// rgb of own * w + other * (255 - w), per channel floor(/ 255), the
// division as (x + 1 + (x >> 8)) >> 8 (exact up to 255 * 255).
inline uint32_t mixRgb(uint32_t own, uint32_t other, uint32_t w) {
    constexpr uint64_t kLanes = 0xFFull | 0xFFull << 21 | 0xFFull << 42;
    constexpr uint64_t kOnes = 1ull | 1ull << 21 | 1ull << 42;
    // The two weights add up to 255, so a channel reaches at most 65025 and cannot carry into the
    // next one. For example 200 and 100 with w = 191 give 38200 + 6400 = 44600.
    const uint64_t x = spread(own) * w + spread(other) * (255u - w);
    // The inner mask removes the bits that the shift brings down from the channel above. For 44600
    // this works out as (44600 + 1 + 174) >> 8 = 174, the floor of 44600 / 255.
    const uint64_t q = ((x + kOnes + ((x >> 8) & kLanes)) >> 8) & kLanes;
    return static_cast<uint32_t>((q & 0xFFu) | ((q >> 21) & 0xFFu) << 8 | ((q >> 42) & 0xFFu) << 16);
}

// The neighbour a fractional position takes: below 112 the previous pixel
// with weight (frac - 128) mod 256, above 144 the next with (127 - frac) mod
// 256, else none (255). Written without branches: fractions of a rotated
// image change from pixel to pixel and would defeat prediction.
inline void neighbourOf(int64_t frac, int64_t *step, uint32_t *weight) {
    // The weight is the share the pixel itself keeps, and the neighbour gets 255 minus it. At frac
    // 0 the pixel keeps 128 and the previous one gets 127; at 100 it keeps 228; from 112 to 144 it
    // keeps all 255 and the step is 0; at 145 it keeps 238 and the next pixel gets 17.
    const bool lt = frac < 112, gt = frac > 144;
    *step = static_cast<int64_t>(gt) - static_cast<int64_t>(lt);
    const uint32_t wl = static_cast<uint32_t>(frac - 128) & 0xFFu, wg = static_cast<uint32_t>(127 - frac) & 0xFFu;
    const uint32_t w = gt ? wg : 255u;
    *weight = lt ? wl : w;
}

// One row of a rotated or zoomed 32-bit source: the image transform's
// sample for every pixel, worked out here without a call per pixel (the
// same arithmetic, so the same bytes; a test compares the two).
template <bool kAlphaSrc, bool kKeyed, bool kAntialias>
void rowTransformNative(const KavCGuiImgTransformDsc_t &t, int32_t x0, int32_t y, int32_t w, uint32_t *c,
                        KavCGuiOpa_t *m) {
    // Every field in locals: the compiler may not keep them in registers
    // across the stores into the lines, which could alias the descriptor.
    const auto *src = static_cast<const uint32_t *>(t.src);
    // Source positions are held in 256ths of a pixel, so >> 8 gives the pixel and the low byte the
    // fraction. The 64-bit locals leave room for the products.
    const int64_t sw = t.src_w, sh = t.src_h;
    const int64_t cosma = t.cosma, sinma = t.sinma, zoomInv = t.zoom_inv;
    const int64_t px256 = t.pivot_x_256, py256 = t.pivot_y_256, pivotX = t.pivot_x;
    const int64_t yt0 = int64_t{y} - t.pivot_y;
    const bool zoomed = t.zoom != 256, turned = t.angle != 0;
    // Depends on the row alone, so it is worked out once.
    const int64_t ytz = zoomed ? (yt0 * zoomInv) >> 5 : yt0;
    // Unzoomed, the sums before the shift grow by cosma and sinma a pixel:
    // kept as running sums they are the same numbers without multiplying.
    const int64_t sumX0 = (int64_t{x0} - pivotX) * cosma - yt0 * sinma;
    // The shift comes after the sum, never on each step, so rounding does not pile up. With cosma
    // = 1023, four pixels give 4092 >> 2 = 1023, whereas adding 1023 >> 2 four times would give
    // only 1020.
    const int64_t sumY0 = (int64_t{x0} - pivotX) * sinma + yt0 * cosma;
    // Each source position moves one way along the row, so the pixels with
    // a sample form one run: the rest are cleared without sampling.
    const auto position = [&](int32_t i, int64_t *xs, int64_t *ys) {
        // These formulas must stay equal to those in the sampling loop below, because the run of
        // pixels to sample is found with them.
        if (!zoomed) {
            *xs = px256 + ((sumX0 + i * cosma) >> 2);
            *ys = py256 + ((sumY0 + i * sinma) >> 2);
            return;
        }
        const int64_t xtz = ((int64_t{x0} + i - pivotX) * zoomInv) >> 5;
        *xs = turned ? px256 + ((xtz * cosma - ytz * sinma) >> 10) : px256 + xtz;
        *ys = turned ? py256 + ((ytz * cosma + xtz * sinma) >> 10) : py256 + ytz;
    };
    int32_t first = 0, last = w;
    {
        // Axes 0 and 1 test xs against the left and right edge, axes 2 and 3 test ys against the
        // top and bottom.
        const auto inside = [&](int32_t i, int axis) {
            int64_t xs, ys;
            position(i, &xs, &ys);
            const int64_t p = axis < 2 ? xs : ys;
            return (axis & 1) == 0 ? p >= 0 : (p >> 8) < (axis < 2 ? sw : sh);
        };
        // Each test changes its answer at most once along the row, so equal answers at both ends
        // hold for the whole row. The run left at the end is where all four tests hold.
        for (int axis = 0; axis < 4 && first < last; axis++) {
            const bool atStart = inside(0, axis), atEnd = inside(w - 1, axis);
            if (atStart == atEnd) {
                if (!atStart) first = last;  // never inside
                continue;
            }
            // The first pixel at which the answer flips (it holds at w - 1 but not at 0, or the reverse).
            int32_t lo = 0, hi = w - 1;
            // The pixel lo keeps the answer of pixel 0 and hi the opposite one. With w = 8 and a
            // row that enters at pixel 3, mid goes 3, 1, 2 and leaves lo = 2 and hi = 3, so first
            // becomes 3.
            while (hi - lo > 1) {
                const int32_t mid = lo + (hi - lo) / 2;
                (inside(mid, axis) == atStart ? lo : hi) = mid;
            }
            // A row that starts inside ends before hi, as last is exclusive; one that starts
            // outside begins at hi.
            if (atStart) last = std::min(last, hi);
            else first = std::max(first, hi);
        }
        // The four runs may have no pixel in common, for instance when the row passes a corner of
        // the image. The empty run then has the two clears below cover the whole row.
        if (first > last) first = last;
        std::memset(m, 0, static_cast<size_t>(first));
        std::memset(c, 0, static_cast<size_t>(first) * 4u);
        std::memset(m + last, 0, static_cast<size_t>(w - last));
        std::memset(c + last, 0, static_cast<size_t>(w - last) * 4u);
    }
    // The sums start at the first sampled pixel, not at the start of the row.
    int64_t sumX = sumX0 + first * cosma, sumY = sumY0 + first * sinma;
    for (int32_t i = first; i < last; i++, sumX += cosma, sumY += sinma) {
        int64_t xs, ys;
        if (!zoomed) {
            xs = px256 + (sumX >> 2);
            ys = py256 + (sumY >> 2);
        } else {
            const int64_t xt0 = int64_t{x0} + i - pivotX;
            const int64_t xtz = (xt0 * zoomInv) >> 5;
            if (turned) {
                xs = px256 + ((xtz * cosma - ytz * sinma) >> 10);
                ys = py256 + ((ytz * cosma + xtz * sinma) >> 10);
            } else {
                xs = px256 + xtz;
                ys = py256 + ytz;
            }
        }
        const int64_t xi = xs >> 8, yi = ys >> 8;
        // Repeats the edge tests for each pixel, so the read from src does not rest on the
        // bisection alone.
        if (xs < 0 || ys < 0 || xi >= sw || yi >= sh) {
            m[i] = 0;
            c[i] = 0;
            continue;
        }
        // The rows of the source follow each other without padding, so its width is also its
        // stride.
        const uint32_t own = src[xi + sw * yi];
        uint32_t color = own & 0xFFFFFFu;
        uint32_t opa = kAlphaSrc ? own >> 24 : 255u;
        // Only the pixel's own colour is tested against the key; the neighbours mixed in below are
        // not.
        if (kKeyed && color == (kKey & 0xFFFFFFu)) {
            m[i] = 0;
            c[i] = 0;
            continue;
        }
        if (kAntialias) {
            int64_t xn, yn;
            uint32_t xr, yr;
            neighbourOf(xs & 0xFF, &xn, &xr);
            neighbourOf(ys & 0xFF, &yn, &yr);
            // At the border of the image the pixel stands in for its missing neighbour. Mixing a
            // colour with itself changes nothing, so the border is not faded here.
            if (xi + xn < 0 || xi + xn >= sw) xn = 0;
            if (yi + yn < 0 || yi + yn >= sh) yn = 0;
            const uint32_t h = src[xi + xn + sw * yi], v = src[xi + sw * (yi + yn)];
            if (kAlphaSrc) {
                // Opacity is mixed across first and the result then down. An opaque pixel beside a
                // transparent one with xr = 128 gets 255 * 128 / 255 = 128, and opaV starts from
                // that.
                const uint32_t opaH = kav_color_div255(opa * xr + (h >> 24) * (255u - xr));
                const uint32_t opaV = kav_color_div255(opaH * yr + (v >> 24) * (255u - yr));
                if (opaH <= KAV_OPA_MIN && opaV <= KAV_OPA_MIN) {
                    m[i] = 0;
                    c[i] = 0;
                    continue;
                }
                // A nearly transparent neighbour lowers the opacity but gives no colour, as its
                // hidden colour would otherwise tint the edge.
                if ((h >> 24) > KAV_OPA_MIN) color = mixRgb(color, h, xr);
                if ((v >> 24) > KAV_OPA_MIN) color = mixRgb(color, v, yr);
                opa = opaV;
            } else {
                color = mixRgb(color, h, xr);
                color = mixRgb(color, v, yr);
            }
        }
        m[i] = static_cast<KavCGuiOpa_t>(opa);
        c[i] = color | kAlpha;
    }
}

typedef void (*RowTransformFn)(const KavCGuiImgTransformDsc_t &t, int32_t x0, int32_t y, int32_t w, uint32_t *c,
                               KavCGuiOpa_t *m);

// The format and the anti-aliasing are settled once per image, so the row functions do not test
// them per pixel. Null sends the caller to the transform of single pixels.
RowTransformFn nativeRowTransform(KavCGuiImgCf_t cf, bool antialias) {
    if (gForceGenericTransform) return nullptr;
    switch (cf) {
    case KAV_IMG_CF_COLOR:
        return antialias ? rowTransformNative<false, false, true> : rowTransformNative<false, false, false>;
    case KAV_IMG_CF_COLOR_ALPHA:
        return antialias ? rowTransformNative<true, false, true> : rowTransformNative<true, false, false>;
    case KAV_IMG_CF_COLOR_KEYED:
        return antialias ? rowTransformNative<false, true, true> : rowTransformNative<false, true, false>;
    default: return nullptr;
    }
}

// Formats 5 and 6 and anything with alpha go through the colour and
// coverage lines, a block of rows per blend.
void drawThroughLines(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t &dsc, const KavCGuiArea_t &a,
                      const uint32_t *px, KavCGuiImgCf_t cf, const KavCGuiArea_t &q, bool masked, bool transformed) {
    const int32_t w = areaW(q);
    const uint32_t n = lineCapacity(ctx, q);
    Lines lines(n);
    // Without both lines nothing is drawn.
    if (!lines.ok()) return;
    auto *colorLine = reinterpret_cast<uint32_t *>(lines.color);

    KavCGuiImgTransformDsc_t t;
    RowTransformFn fastRow = nullptr;
    if (transformed) {
        // The fields are filled in before _kav_img_buf_transform_init, which has to supply the
        // values the row functions read but that are not set here, such as cosma, sinma and
        // zoom_inv.
        std::memset(&t, 0, sizeof t);
        t.src = px;
        // The area A gives the size of the source, so it has to be the box of the image before any
        // transform.
        t.src_w = static_cast<KavCGuiCoord_t>(areaW(a));
        t.src_h = static_cast<KavCGuiCoord_t>(areaH(a));
        t.pivot_x = dsc.pivot.x;
        t.pivot_y = dsc.pivot.y;
        t.angle = dsc.angle;
        t.zoom = dsc.zoom;
        t.color = dsc.recolor;
        t.cf = cf;
        t.antialias = dsc.antialias;
        _kav_img_buf_transform_init(&t);
        fastRow = nativeRowTransform(cf, dsc.antialias != 0);
    }
    const Recolor recolor(dsc);
    // Only an untransformed image in plain colour has a coverage of 255 throughout. In the other
    // cases the coverage line must be looked at, even when no mask is registered.
    const kav_draw_mask_res_t baseRes = (cf == KAV_IMG_CF_COLOR && !transformed) ? KAV_DRAW_MASK_RES_FULL_COVER
                                                                                 : KAV_DRAW_MASK_RES_CHANGED;
    kav_draw_mask_res_t blockRes = baseRes;
    uint32_t filled = 0;
    int32_t blockY1 = q.y1;
    const int32_t aw = areaW(a);
    for (int32_t y = q.y1; y <= q.y2; y++) {
        uint32_t *c = colorLine + filled;
        KavCGuiOpa_t *m = lines.cov + filled;
        // Coordinates are passed relative to A. With a transform Q may reach beyond A, so they can
        // be negative or past its size.
        if (fastRow != nullptr) {
            fastRow(t, q.x1 - a.x1, y - a.y1, w, c, m);
        } else if (transformed) {
            const auto ty = static_cast<KavCGuiCoord_t>(y - a.y1);
            for (int32_t i = 0; i < w; i++) {
                if (_kav_img_buf_transform(&t, static_cast<KavCGuiCoord_t>(q.x1 + i - a.x1), ty)) {
                    m[i] = t.res_opa;
                    c[i] = t.res_color.full | kAlpha;
                } else {
                    m[i] = 0;
                    c[i] = 0;
                }
            }
        } else {
            rowPlain(px + static_cast<int64_t>(y - a.y1) * aw + (q.x1 - a.x1), static_cast<uint32_t>(w), cf, c, m);
        }
        // Recolouring skips pixels without coverage, so their colour stays 0.
        if (dsc.recolor_opa != 0)
            for (int32_t i = 0; i < w; i++)
                if (m[i] != 0) c[i] = recolor.apply(c[i]);
        if (masked) {
            // The masks multiply into the coverage line in place, after the image has written its
            // own coverage there.
            const kav_draw_mask_res_t r =
                kav_draw_mask_apply(m, q.x1, static_cast<KavCGuiCoord_t>(y), static_cast<KavCGuiCoord_t>(w));
            // The rows of a block are blended together under one result, so a fully masked row has
            // to carry zeros itself.
            if (r == KAV_DRAW_MASK_RES_TRANSPARENT) std::memset(m, 0, static_cast<size_t>(w));
            // A single row that is not fully covered marks the whole block until the next one
            // starts.
            if (r != KAV_DRAW_MASK_RES_FULL_COVER) blockRes = KAV_DRAW_MASK_RES_CHANGED;
        }
        filled += static_cast<uint32_t>(w);
        // With room for 800 pixels and rows of 300, the block is blended after the second row,
        // because a third would need 900. The last row blends whatever is left.
        if (y == q.y2 || filled + static_cast<uint32_t>(w) > n) {
            // The block is exactly as wide as a row in the lines, so the same area describes the
            // destination, the colours and the coverage.
            const KavCGuiArea_t blk{q.x1, static_cast<KavCGuiCoord_t>(blockY1), q.x2, static_cast<KavCGuiCoord_t>(y)};
            KavCGuiDrawSwBlendDsc_t b{};
            b.blend_area = &blk;
            b.src_buf = lines.color;
            b.mask_buf = lines.cov;
            b.mask_res = blockRes;
            b.mask_area = &blk;
            b.opa = dsc.opa;
            b.blend_mode = dsc.blend_mode;
            kav_draw_sw_blend(ctx, &b);
            filled = 0;
            blockY1 = y + 1;
            blockRes = baseRes;
        }
    }
}

// Opaque true colour straight from the decoded rows: one blend, then alpha
// 255 wherever the opaque copy brought the source's alpha bytes in.
void drawOpaque(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t &dsc, const KavCGuiArea_t &a, const uint32_t *px,
                const KavCGuiArea_t &q) {
    // The alpha bytes can be set directly only when the image replaces what was there and the
    // target is a buffer in memory that is not written pixel by pixel.
    const bool fixAlpha = dsc.opa >= KAV_OPA_MAX && dsc.blend_mode == KAV_BLEND_MODE_NORMAL && ctx->buf != nullptr &&
                          ctx->buf_area != nullptr && !_kav_draw_sw_has_set_px_target();
    KavCGuiArea_t work;
    // The tests stop at the first failure, so work holds a usable area only when visible is true.
    const bool visible = fixAlpha && intersect(&work, a, q) && intersect(&work, work, *ctx->buf_area);
    const auto *sw = reinterpret_cast<const KavCGuiDrawSwCtx_t *>(ctx);
    auto *buf = static_cast<KavCGuiColor_t *>(ctx->buf);
    const int32_t bufW = fixAlpha ? areaW(*ctx->buf_area) : 0;
    // The direct copy is taken only for the standard blend function; any other one installed in
    // the context must still be called.
    if (visible && sw->blend == kav_draw_sw_blend_basic) {
        // The software blend would copy each row and the fix-up then set the
        // alpha bytes: one pass that copies with alpha 255 writes the same.
        if (ctx->wait_for_finish != nullptr) ctx->wait_for_finish(ctx);
        const KavCGuiPixelRunOps_t *ops = kav_pixel_run_ops();
        // The source advances by the width of A and the buffer by its own width, while only the
        // columns of work are copied.
        const int32_t aw = areaW(a), w = areaW(work);
        for (int32_t y = work.y1; y <= work.y2; y++)
            ops->copyOpaque(buf + static_cast<int64_t>(y - ctx->buf_area->y1) * bufW + (work.x1 - ctx->buf_area->x1),
                            reinterpret_cast<const KavCGuiColor_t *>(px) + static_cast<int64_t>(y - a.y1) * aw +
                                (work.x1 - a.x1),
                            static_cast<uint32_t>(w));
        return;
    }
    KavCGuiDrawSwBlendDsc_t b{};
    // The source starts at the corner of A, so the blend area has to be A and not the clipped Q,
    // or the rows would be read from the wrong place.
    b.blend_area = &a;
    b.src_buf = reinterpret_cast<const KavCGuiColor_t *>(px);
    b.opa = dsc.opa;
    b.blend_mode = dsc.blend_mode;
    kav_draw_sw_blend(ctx, &b);
    if (!visible) return;
    for (int32_t y = work.y1; y <= work.y2; y++) {
        KavCGuiColor_t *row = buf + static_cast<int64_t>(y - ctx->buf_area->y1) * bufW + (work.x1 - ctx->buf_area->x1);
        for (int32_t i = 0; i < areaW(work); i++) row[i].ch.alpha = 255;
    }
}

// Sine of -angle (tenths of a degree) in about 1/1024, extrapolated from
// whole degrees a and a + 1 by the tenths f (-9..0).
int32_t tenthSin(int32_t a, int32_t f) {
    // For an angle of 455, a is -45 and f is -5, so this is (15 * sin(-45) - 5 * sin(-44)) / 10,
    // close to the sine of -45.5 degrees. The shift by 5 takes the table's 1/32768 to 1/1024.
    return ((kav_trigo_sin(static_cast<int16_t>(a)) * (10 - f) + kav_trigo_sin(static_cast<int16_t>(a + 1)) * f) / 10) >>
           5;
}

}  // namespace

#if defined(KAV_TEST_HOOKS)
void _kav_draw_sw_img_force_generic_transform(bool force) { gForceGenericTransform = force; }
#endif

// Picks the way a decoded image is drawn. Plain opaque colour with no mask, transform or
// recolouring is copied or blended straight from the source, and all else goes through the colour
// and coverage lines. The source is read as 32-bit pixels in rows as wide as the coordinates.
void kav_draw_sw_img_decoded(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t *dsc, const KavCGuiArea_t *coords,
                             const uint8_t *src_buf, KavCGuiImgCf_t cf) {
    if (ctx == nullptr || dsc == nullptr || coords == nullptr || src_buf == nullptr || ctx->clip_area == nullptr)
        return;
    // 65536 / zoom: a zoom of 0 shows nothing.
    if (dsc->zoom == 0) return;
    const KavCGuiArea_t &a = *coords;
    if (areaW(a) <= 0 || areaH(a) <= 0) return;
    const bool transformed = dsc->angle != 0 || dsc->zoom != 256;
    // A rotated or enlarged image can reach outside its own box, so with a transform the whole
    // clip is worked through and pixels without a source get coverage 0.
    KavCGuiArea_t q = *ctx->clip_area;
    // Without a transform only A holds pixels: rows outside it have no source.
    if (!transformed && !intersect(&q, q, a)) return;
    if (q.x1 > q.x2 || q.y1 > q.y2) return;
    const bool masked = kav_draw_mask_is_any(&q);
    const auto *px = reinterpret_cast<const uint32_t *>(src_buf);
    if (!masked && !transformed && cf == KAV_IMG_CF_COLOR && dsc->recolor_opa == 0) {
        drawOpaque(ctx, *dsc, a, px, q);
        return;
    }
    drawThroughLines(ctx, *dsc, a, px, cf, q, masked, transformed);
}

// Fills cbuf and abuf with one transformed pixel per position of dest_area, row after row without
// padding. Each destination pixel is traced back to a place in the source. A pixel outside the
// source gets coverage 0 while its colour is left untouched, so abuf must be read along with cbuf.
void kav_draw_sw_transform(KavCGuiDrawCtx_t *ctx, const KavCGuiArea_t *dest_area, const void *src_buf,
                           KavCGuiCoord_t src_w, KavCGuiCoord_t src_h, KavCGuiCoord_t src_stride,
                           const KavCGuiDrawImgDsc_t *dsc, KavCGuiImgCf_t cf, KavCGuiColor_t *cbuf,
                           KavCGuiOpa_t *abuf) {
    if (dest_area == nullptr || src_buf == nullptr || dsc == nullptr || cbuf == nullptr || abuf == nullptr) return;
    const int32_t dw = areaW(*dest_area), dh = areaH(*dest_area);
    if (dh <= 0 || dw <= 0 || dsc->zoom == 0 || src_w <= 0 || src_h <= 0) return;
    if (cf != KAV_IMG_CF_COLOR && cf != KAV_IMG_CF_COLOR_ALPHA && cf != KAV_IMG_CF_COLOR_KEYED) return;
    const auto *src = static_cast<const KavCGuiColor_t *>(src_buf);
    // The key colour comes from the context, which may be null; pure green is used then.
    const uint32_t key = (ctx != nullptr ? ctx->disp_chroma_key : kKey) | kAlpha;
    auto isKey = [key](KavCGuiColor_t c) { return (c.full | kAlpha) == key; };

    const int32_t angle = dsc->angle;
    // The angle is in tenths of a degree and is negated because the way goes from the destination
    // back to the source: 455 becomes a = -45 and f = -5.
    const int32_t a = -(angle / 10), f = 10 * (angle / 10) - angle;
    const int64_t sn = tenthSin(a, f), cs = tenthSin(a + 90, f);
    // The distance in the source per destination pixel, in 256ths: a zoom of 512 gives 128, half a
    // pixel.
    const int64_t z = 65536 / dsc->zoom;
    const int64_t px = dsc->pivot.x, py = dsc->pivot.y;
    const bool zoomed = dsc->zoom != 256;

    auto position = [&](int32_t x, int32_t y, int64_t *xs, int64_t *ys) {
        if (angle == 0 && !zoomed) {
            *xs = int64_t{x} * 256;
            *ys = int64_t{y} * 256;
        } else if (angle == 0) {
            *xs = (x - px) * z + px * 256;
            *ys = (y - py) * z + py * 256;
        } else {
            // X and Y are in 1/1024 of a pixel. Without zoom >> 2 takes them to 1/256; with it the
            // product with z is already finer by 256, so >> 10 does.
            const int64_t X = cs * (x - px) - sn * (y - py);
            const int64_t Y = sn * (x - px) + cs * (y - py);
            *xs = (zoomed ? (X * z) >> 10 : X >> 2) + px * 256;
            *ys = (zoomed ? (Y * z) >> 10 : Y >> 2) + py * 256;
        }
    };

    const int64_t sw = src_w, sh = src_h;
    // The stride counts pixels, not bytes.
    auto at = [&](int64_t ix, int64_t iy) { return src[iy * src_stride + ix]; };
    for (int32_t row = 0; row < dh; row++) {
        const int32_t y = dest_area->y1 + row;
        KavCGuiColor_t *c = cbuf + static_cast<int64_t>(row) * dw;
        KavCGuiOpa_t *m = abuf + static_cast<int64_t>(row) * dw;
        int64_t xs0, ys0, xs1, ys1;
        position(dest_area->x1, y, &xs0, &ys0);
        position(dest_area->x2, y, &xs1, &ys1);
        // Only the two ends of a row go through the rotation, and the pixels between are
        // interpolated with 8 more fraction bits. A span of 1000 over 4 pixels gives a step of
        // 85333, and the last pixel lands on 255999 >> 8 = 999. A single pixel has no step, which
        // avoids dividing by 0.
        const int64_t stepX = dw > 1 ? ((xs1 - xs0) * 256) / (dw - 1) : 0;
        const int64_t stepY = dw > 1 ? ((ys1 - ys0) * 256) / (dw - 1) : 0;
        int64_t accX = 0, accY = 0;
        for (int32_t i = 0; i < dw; i++, accX += stepX, accY += stepY) {
            const int64_t xs = xs0 + (accX >> 8), ys = ys0 + (accY >> 8);
            const int64_t ix = xs >> 8, iy = ys >> 8;
            if (xs < 0 || ys < 0 || ix >= sw || iy >= sh) {
                m[i] = 0;
                continue;
            }
            const KavCGuiColor_t p = at(ix, iy);
            if (!dsc->antialias) {
                c[i] = p;
                if (cf == KAV_IMG_CF_COLOR_ALPHA) m[i] = p.ch.alpha;
                else m[i] = (cf == KAV_IMG_CF_COLOR_KEYED && isKey(p)) ? 0 : 255;
                continue;
            }
            const int64_t fx = xs & 255, fy = ys & 255;
            int64_t wx, wy, nx, ny;
            // Here wx is the neighbour's share, unlike the weight from neighbourOf. It grows with
            // the distance from the pixel's middle: fx = 64 gives the previous pixel 126, and fx =
            // 192 gives the next one 128.
            if (fx < 128) { wx = (127 - fx) * 2; nx = ix - 1; } else { wx = fx * 2 - 256; nx = ix + 1; }
            if (fy < 128) { wy = (127 - fy) * 2; ny = iy - 1; } else { wy = fy * 2 - 256; ny = iy + 1; }
            const bool xIn = nx >= 0 && nx < sw, yIn = ny >= 0 && ny < sh;
            if (xIn && yIn) {
                const KavCGuiColor_t pxn = at(nx, iy), pyn = at(ix, ny);
                if (cf == KAV_IMG_CF_COLOR_ALPHA) {
                    const int64_t ax = pxn.ch.alpha == p.ch.alpha ? p.ch.alpha
                                                                   : (pxn.ch.alpha * wx + p.ch.alpha * (256 - wx)) >> 8;
                    const int64_t ay = pyn.ch.alpha == p.ch.alpha ? p.ch.alpha
                                                                   : (pyn.ch.alpha * wy + p.ch.alpha * (256 - wy)) >> 8;
                    // The coverage is the average of the two directions. When it is 0 the colour
                    // is not written.
                    m[i] = static_cast<KavCGuiOpa_t>((ax + ay) >> 1);
                    if (m[i] == 0) continue;
                } else if (cf == KAV_IMG_CF_COLOR_KEYED) {
                    // One key pixel among the three drops the result, so the key colour is never
                    // mixed into a visible edge.
                    if (isKey(p) || isKey(pxn) || isKey(pyn)) {
                        m[i] = 0;
                        continue;
                    }
                    m[i] = 255;
                } else {
                    m[i] = 255;
                }
                // Three equal pixels need no mixing, and the copy keeps the source's alpha.
                if (p.full == pxn.full && p.full == pyn.full) {
                    c[i] = p;
                    continue;
                }
                auto ch = [&](uint32_t pc, uint32_t xc, uint32_t yc) {
                    // Each direction is mixed on its own and the two are then averaged. With a
                    // pixel of 100, a horizontal neighbour of 200 at wx = 126 and a vertical one
                    // of 100, mx is 149, my is 100 and the result is 124.
                    const int64_t mx = (xc * wx + pc * (255 - wx)) / 255;
                    const int64_t my = (yc * wy + pc * (255 - wy)) / 255;
                    return static_cast<uint8_t>((mx * 127 + my * 128) / 255);
                };
                KavCGuiColor_t r;
                r.ch.blue = ch(p.ch.blue, pxn.ch.blue, pyn.ch.blue);
                r.ch.green = ch(p.ch.green, pxn.ch.green, pyn.ch.green);
                r.ch.red = ch(p.ch.red, pxn.ch.red, pyn.ch.red);
                const int64_t ma = (255 * wy + p.ch.alpha * (255 - wy)) / 255;
                r.ch.alpha = static_cast<uint8_t>((ma * 128 + 32385) / 255);
                c[i] = r;
                continue;
            }
            // Reached when at least one neighbour lies outside the source. The colour is not
            // mixed; the edge is softened through coverage alone.
            c[i] = p;
            const int64_t a0 = cf == KAV_IMG_CF_COLOR_ALPHA ? p.ch.alpha
                               : cf == KAV_IMG_CF_COLOR_KEYED ? (isKey(p) ? 0 : 255)
                                                              : 255;
            // Coverage fades towards the outer border: for an opaque pixel in column 0, fx = 127
            // gives 254 and fx = 0 gives 0. In a corner where both neighbours are missing, the
            // horizontal weight decides.
            if ((ix == 0 && nx < ix) || (ix == sw - 1 && nx > ix)) m[i] = static_cast<KavCGuiOpa_t>(((255 - wx) * a0) >> 8);
            else if ((iy == 0 && ny < iy) || (iy == sh - 1 && ny > iy)) m[i] = static_cast<KavCGuiOpa_t>(((255 - wy) * a0) >> 8);
            else m[i] = 0;
        }
    }
}
