// kavCGui/draw/KavCGuiDrawSw.cpp
#include "kavCGui/draw/KavCGuiDrawSw.h"

#include "kavCGui/draw/KavCGuiPixelRun.h"

#include <cstring>

namespace {

// The driver whose set_px_cb takes the pixels of the display being refreshed.
KavCGuiDispDrv_t *gSetPxDrv = nullptr;
// Doubles as the switch between two output paths: while it is null kav_draw_sw_blend_basic writes
// the buffer itself, otherwise each covered pixel is handed to it. gSetPxDrv is merely passed
// along as its first argument.
KavCGuiSetPxCb_t gSetPxCb = nullptr;

// Both ends of an area are inclusive, so x1 = 10 and x2 = 19 give 10 pixels. An inverted area
// gives zero or less.
int32_t areaW(const KavCGuiArea_t &a) { return static_cast<int32_t>(a.x2) - a.x1 + 1; }

// `res` may be the same object as `a` or `b`, which kav_draw_sw_blend_basic uses to narrow one
// area step by step: each coordinate is read before it is overwritten. On false, `res` holds an
// inverted area that must not be drawn. Areas sharing a single column or row do intersect.
bool intersect(KavCGuiArea_t *res, const KavCGuiArea_t &a, const KavCGuiArea_t &b) {
    res->x1 = a.x1 > b.x1 ? a.x1 : b.x1;
    res->y1 = a.y1 > b.y1 ? a.y1 : b.y1;
    res->x2 = a.x2 < b.x2 ? a.x2 : b.x2;
    res->y2 = a.y2 < b.y2 ? a.y2 : b.y2;
    return res->x1 <= res->x2 && res->y1 <= res->y2;
}

// mix(s, d, a): blue, green, red floor((s a + d (255 - a)) / 255); alpha
// floor((255 a + d.alpha (255 - a)) / 255). The source's alpha is not read.
inline KavCGuiColor_t mixPx(KavCGuiColor_t s, KavCGuiColor_t d, uint32_t a) {
    // The two weights add up to 255, so a = 255 gives the source channel exactly and a = 0 the
    // destination. With s = 200, d = 100, a = 128: (25600 + 12700) / 255 gives 150.
    const uint32_t n = 255u - a;
    KavCGuiColor_t r;
    r.ch.blue = static_cast<uint8_t>(kav_color_div255(s.ch.blue * a + d.ch.blue * n));
    r.ch.green = static_cast<uint8_t>(kav_color_div255(s.ch.green * a + d.ch.green * n));
    r.ch.red = static_cast<uint8_t>(kav_color_div255(s.ch.red * a + d.ch.red * n));
    r.ch.alpha = static_cast<uint8_t>(kav_color_div255(255u * a + d.ch.alpha * n));
    return r;
}

inline KavCGuiColor_t opaque(KavCGuiColor_t c) {
    c.ch.alpha = 255;
    return c;
}

// Reads four coverage bytes at once. They are compared with all zeros and all ones alone, so byte
// order does not matter.
uint32_t load4(const KavCGuiOpa_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One row of the working area: destination, optional source and coverage, all
// already offset to the row's first pixel.
struct Row {
    KavCGuiColor_t *dst;
    // Null when the row is filled with one colour.
    const KavCGuiColor_t *src;
    // Null when every pixel of the row has full coverage.
    const KavCGuiOpa_t *mask;
    int32_t w;
};

// Masked colour at high opacity: mix(colour, d, m) for every coverage m,
// which leaves m = 0 as it was and writes the colour with alpha 255 at 255
// (like every mix), so the whole row is one per-pixel-opacity tint.
void rowColorMaskedOpaque(const Row &r, KavCGuiColor_t color, const KavCGuiPixelRunOps_t *ops) {
    ops->tintMasked(r.dst, color, r.mask, static_cast<uint32_t>(r.w));
}

// Masked colour below 253: runs of full coverage are one tint (the same
// mix with the opacity); elsewhere the last result is reused while coverage
// and destination repeat (flat areas of a fill).
void rowColorMaskedMix(const Row &r, KavCGuiColor_t color, uint32_t opa) {
    // 256 is no possible coverage, so the first comparison always misses and the empty lastR is
    // never written out.
    uint32_t lastM = 256;
    KavCGuiColor_t lastD{}, lastR{};
    int32_t x = 0;
    while (x < r.w) {
        const uint32_t m = r.mask[x];
        if (m == 255) {
            // Full coverage takes the opacity unscaled. The formula below would lose a step: (255
            // * 128) >> 8 is 127, not 128.
            int32_t end = x + 1;
            while (end < r.w && r.mask[end] == 255) end++;
            KavCGuiPixelRun_tint(r.dst + x, color, static_cast<KavCGuiOpa_t>(opa), static_cast<uint32_t>(end - x));
            x = end;
            continue;
        }
        if (m != 0) {
            const KavCGuiColor_t d = r.dst[x];
            // The opacity and colour are fixed for the row, so coverage and destination alone
            // decide the result. Coverage 128 at opacity 200 mixes by (128 * 200) >> 8 = 100.
            if (m != lastM || d.full != lastD.full) {
                lastM = m;
                lastD = d;
                lastR = mixPx(color, d, (m * opa) >> 8);
            }
            r.dst[x] = lastR;
        }
        x++;
    }
}

void rowSrcMix(const Row &r, uint32_t opa) {
    for (int32_t x = 0; x < r.w; x++) r.dst[x] = mixPx(r.src[x], r.dst[x], opa);
}

// Coverage alone is the mix weight here. Full coverage copies the source pixel whole, its alpha
// byte included, while partial coverage goes through mixPx.
void rowSrcMaskedOpaque(const Row &r) {
    int32_t x = 0;
    auto one = [&](int32_t i) {
        const uint32_t m = r.mask[i];
        if (m == 255) r.dst[i] = r.src[i];
        else if (m != 0) r.dst[i] = mixPx(r.src[i], r.dst[i], m);
    };
    // Single pixels until the mask address is a multiple of 4, so that the loop below reads
    // aligned words. load4 would also work unaligned; the result is the same either way.
    for (; x < r.w && (reinterpret_cast<uintptr_t>(r.mask + x) & 3u) != 0; x++) one(x);
    for (; x + 4 <= r.w; x += 4) {
        const uint32_t m4 = load4(r.mask + x);
        // Four fully covered pixels are one copy, four uncovered ones are skipped, and a mixed
        // group is decided pixel by pixel.
        if (m4 == 0xFFFFFFFFu) {
            std::memcpy(r.dst + x, r.src + x, 4 * sizeof(KavCGuiColor_t));
        } else if (m4 != 0) {
            one(x); one(x + 1); one(x + 2); one(x + 3);
        }
    }
    // The last zero to three pixels, too few for a word of coverage.
    for (; x < r.w; x++) one(x);
}

void rowSrcMaskedMix(const Row &r, uint32_t opa) {
    for (int32_t x = 0; x < r.w; x++) {
        const uint32_t m = r.mask[x];
        if (m == 0) continue;
        // Coverage from 253 up counts as full and keeps the opacity unscaled; 252 at opacity 100
        // gives (252 * 100) >> 8 = 98.
        const uint32_t a = m >= 253 ? opa : (m * opa) >> 8;
        r.dst[x] = mixPx(r.src[x], r.dst[x], a);
    }
}

typedef KavCGuiColor_t (*ModeFn)(KavCGuiColor_t fg, KavCGuiColor_t bg, KavCGuiOpa_t opa);

// Additive, subtractive and multiply. With a colour the result is reused
// while the destination (and coverage) repeat.
void rowMode(const Row &r, KavCGuiColor_t color, uint32_t opa, ModeFn f) {
    uint32_t lastM = 256;
    KavCGuiColor_t lastD{}, lastR{};
    for (int32_t x = 0; x < r.w; x++) {
        // Without a mask this stays 255 for the whole row, so reuse depends on the destination
        // alone.
        uint32_t m = 255;
        if (r.mask != nullptr) {
            m = r.mask[x];
            if (m == 0) continue;
        }
        const KavCGuiColor_t d = r.dst[x];
        // Reuse is limited to colour fills, because a source pixel may differ from its neighbour
        // even when the destination and coverage repeat.
        if (r.src == nullptr && m == lastM && d.full == lastD.full) {
            r.dst[x] = lastR;
            continue;
        }
        const uint32_t a = (r.mask == nullptr || m >= 253) ? opa : (m * opa) >> 8;
        const KavCGuiColor_t c = r.src != nullptr ? r.src[x] : color;
        lastM = m;
        lastD = d;
        lastR = f(c, d, static_cast<KavCGuiOpa_t>(a));
        r.dst[x] = lastR;
    }
}

// Shared frame of the three modes: `ch` combines one foreground and one background channel, and
// the combined colour is then mixed over the background by the opacity.
template <class Channel>
KavCGuiColor_t modeBlend(KavCGuiColor_t fg, KavCGuiColor_t bg, KavCGuiOpa_t opa, Channel ch) {
    // The opacity arrives already scaled by coverage, so a faint edge pixel can end here even
    // though the whole request was opaque enough to be drawn.
    if (opa <= KAV_OPA_MIN) return bg;
    KavCGuiColor_t r;
    r.ch.blue = ch(fg.ch.blue, bg.ch.blue);
    r.ch.green = ch(fg.ch.green, bg.ch.green);
    r.ch.red = ch(fg.ch.red, bg.ch.red);
    // At full opacity the combined channels are stored directly and alpha comes from the
    // foreground. Below that, r's alpha stays unset, since mixPx does not read the source's alpha.
    if (opa == 255) {
        r.ch.alpha = fg.ch.alpha;
        return r;
    }
    return mixPx(r, bg, opa);
}

}  // namespace

KavCGuiColor_t color_blend_true_color_additive(KavCGuiColor_t fg, KavCGuiColor_t bg, KavCGuiOpa_t opa) {
    // The sum saturates: 200 + 100 is stored as 255 instead of wrapping to 44.
    return modeBlend(fg, bg, opa, [](uint32_t f, uint32_t b) { return static_cast<uint8_t>(f + b > 255u ? 255u : f + b); });
}

KavCGuiColor_t color_blend_true_color_subtractive(KavCGuiColor_t fg, KavCGuiColor_t bg, KavCGuiOpa_t opa) {
    // The foreground is taken away from the background and stops at 0, so 50 less 80 gives 0.
    return modeBlend(fg, bg, opa, [](uint32_t f, uint32_t b) { return static_cast<uint8_t>(b > f ? b - f : 0u); });
}

KavCGuiColor_t color_blend_true_color_multiply(KavCGuiColor_t fg, KavCGuiColor_t bg, KavCGuiOpa_t opa) {
    // The shift divides by 256, so 255 times 255 gives 254.
    return modeBlend(fg, bg, opa, [](uint32_t f, uint32_t b) { return static_cast<uint8_t>((f * b) >> 8); });
}

// `ctx` must be the base of a KavCGuiDrawSwCtx_t, as the clearing covers the larger struct. With
// clip_area null afterwards, kav_draw_sw_blend returns at once.
void kav_draw_sw_deinit_ctx(KavCGuiDispDrv_t *, KavCGuiDrawCtx_t *ctx) {
    if (ctx == nullptr) return;
    std::memset(ctx, 0, sizeof(KavCGuiDrawSwCtx_t));
}

// Software drawing is complete when its call returns, so there is nothing to wait for.
// kav_draw_sw_blends_in_place compares against this function's address to recognise that case.
void kav_draw_sw_wait_for_finish(KavCGuiDrawCtx_t *) {}

// The size comes from dest_area alone; src_area supplies just its top left corner. Both areas
// index their buffers directly, strides count pixels, and nothing is clipped, so the caller must
// keep both rectangles inside their buffers.
void kav_draw_sw_buffer_copy(KavCGuiDrawCtx_t *, void *dest_buf, KavCGuiCoord_t dest_stride,
                             const KavCGuiArea_t *dest_area, void *src_buf, KavCGuiCoord_t src_stride,
                             const KavCGuiArea_t *src_area) {
    if (dest_buf == nullptr || src_buf == nullptr || dest_area == nullptr || src_area == nullptr) return;
    const int32_t w = areaW(*dest_area);
    if (w <= 0) return;
    auto *dst = static_cast<KavCGuiColor_t *>(dest_buf);
    const auto *src = static_cast<const KavCGuiColor_t *>(src_buf);
    for (int32_t y = dest_area->y1; y <= dest_area->y2; y++) {
        // The source row keeps its distance from the top: with dest y1 = 5 and src y1 = 2,
        // destination row 7 reads source row 4.
        const int64_t sy = static_cast<int64_t>(src_area->y1) + (y - dest_area->y1);
        std::memmove(dst + static_cast<int64_t>(y) * dest_stride + dest_area->x1,
                     src + sy * src_stride + src_area->x1, static_cast<size_t>(w) * sizeof(KavCGuiColor_t));
    }
}

// The target is global, not per context: once set, it receives the pixels of every context blended
// by kav_draw_sw_blend_basic until it is set to null again.
void _kav_draw_sw_set_px_target(KavCGuiDispDrv_t *drv, KavCGuiSetPxCb_t set_px_cb) {
    gSetPxDrv = drv;
    gSetPxCb = set_px_cb;
}

bool _kav_draw_sw_has_set_px_target(void) { return gSetPxCb != nullptr; }

void kav_draw_sw_blend(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawSwBlendDsc_t *dsc) {
    if (ctx == nullptr || dsc == nullptr || dsc->blend_area == nullptr || ctx->clip_area == nullptr) return;
    if (dsc->opa <= KAV_OPA_MIN) return;
    KavCGuiArea_t isect;
    // Just an early exit before waiting; the result is not passed on, and kav_draw_sw_blend_basic
    // clips again for itself.
    if (!intersect(&isect, *dsc->blend_area, *ctx->clip_area)) return;
    if (ctx->wait_for_finish != nullptr) ctx->wait_for_finish(ctx);
    // Valid because base_draw is the first member of KavCGuiDrawSwCtx_t; a bare KavCGuiDrawCtx_t
    // must not be passed here.
    auto *sw = reinterpret_cast<KavCGuiDrawSwCtx_t *>(ctx);
    if (sw->blend != nullptr) sw->blend(ctx, dsc);
}

bool kav_draw_sw_blends_in_place(const KavCGuiDrawCtx_t *ctx) {
    if (ctx == nullptr || ctx->buf == nullptr || ctx->buf_area == nullptr || _kav_draw_sw_has_set_px_target()) return false;
    // A context with another blender or another wait function answers false, so its renderers keep
    // going through kav_draw_sw_blend.
    if (reinterpret_cast<const KavCGuiDrawSwCtx_t *>(ctx)->blend != kav_draw_sw_blend_basic) return false;
    return ctx->wait_for_finish == nullptr || ctx->wait_for_finish == kav_draw_sw_wait_for_finish;
}

void kav_draw_sw_blend_basic(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawSwBlendDsc_t *dsc) {
    if (ctx == nullptr || dsc == nullptr || ctx->buf == nullptr || ctx->buf_area == nullptr ||
        ctx->clip_area == nullptr || dsc->blend_area == nullptr)
        return;
    const KavCGuiOpa_t *maskBuf = dsc->mask_buf;
    if (maskBuf != nullptr && dsc->mask_res == KAV_DRAW_MASK_RES_TRANSPARENT) return;
    // Dropping a fully covering mask leads to the cheaper unmasked rows below, and mask_area is
    // then not needed.
    if (dsc->mask_res == KAV_DRAW_MASK_RES_FULL_COVER) maskBuf = nullptr;
    if (maskBuf != nullptr && dsc->mask_area == nullptr) return;

    KavCGuiArea_t work;
    if (!intersect(&work, *dsc->blend_area, *ctx->clip_area)) return;
    // Coverage exists only inside mask_area; pixels outside it would read
    // past the caller's coverage buffer, so they are not drawn.
    if (maskBuf != nullptr && !intersect(&work, work, *dsc->mask_area)) return;
    // Nor is anything outside the buffer itself.
    if (!intersect(&work, work, *ctx->buf_area)) return;

    const KavCGuiArea_t &ba = *ctx->buf_area;
    // Row widths come from the whole areas, not from the clipped `work`, because each buffer is
    // laid out by its own area.
    const int32_t bufW = areaW(ba);
    const int32_t blendW = areaW(*dsc->blend_area);
    const int32_t maskW = maskBuf != nullptr ? areaW(*dsc->mask_area) : 0;
    const int32_t w = areaW(work);
    auto *buf = static_cast<KavCGuiColor_t *>(ctx->buf);
    const uint32_t opa = dsc->opa;

    // Turns an absolute row into pointers at work.x1. With a buffer 100 wide starting at x 0, y
    // 10, row 12 from x 5 begins at pixel 2 * 100 + 5 = 205.
    auto rowAt = [&](int32_t y) {
        Row r;
        r.dst = buf + static_cast<int64_t>(y - ba.y1) * bufW + (work.x1 - ba.x1);
        r.src = dsc->src_buf != nullptr
                    ? dsc->src_buf + static_cast<int64_t>(y - dsc->blend_area->y1) * blendW + (work.x1 - dsc->blend_area->x1)
                    : nullptr;
        r.mask = maskBuf != nullptr
                     ? maskBuf + static_cast<int64_t>(y - dsc->mask_area->y1) * maskW + (work.x1 - dsc->mask_area->x1)
                     : nullptr;
        r.w = w;
        return r;
    };

    if (gSetPxCb != nullptr) {
        for (int32_t y = work.y1; y <= work.y2; y++) {
            const Row r = rowAt(y);
            for (int32_t x = 0; x < w; x++) {
                const uint32_t m = r.mask != nullptr ? r.mask[x] : 255u;
                if (m == 0) continue;
                const KavCGuiColor_t c = r.src != nullptr ? r.src[x] : dsc->color;
                // A mask scales even at full coverage: 255 at opacity 255 passes 254, while the
                // unmasked case passes 255.
                const uint32_t a = r.mask != nullptr ? (m * opa) >> 8 : opa;
                gSetPxCb(gSetPxDrv, static_cast<uint8_t *>(ctx->buf), static_cast<KavCGuiCoord_t>(bufW),
                         static_cast<KavCGuiCoord_t>(work.x1 - ba.x1 + x), static_cast<KavCGuiCoord_t>(y - ba.y1), c,
                         static_cast<KavCGuiOpa_t>(a));
            }
        }
        return;
    }

    ModeFn mode = nullptr;
    switch (dsc->blend_mode) {
    case KAV_BLEND_MODE_NORMAL: break;
    case KAV_BLEND_MODE_ADDITIVE: mode = color_blend_true_color_additive; break;
    case KAV_BLEND_MODE_SUBTRACTIVE: mode = color_blend_true_color_subtractive; break;
    case KAV_BLEND_MODE_MULTIPLY: mode = color_blend_true_color_multiply; break;
    // An unknown mode draws nothing.
    default: return;
    }

    const KavCGuiPixelRunOps_t *runOps = kav_pixel_run_ops();
    for (int32_t y = work.y1; y <= work.y2; y++) {
        const Row r = rowAt(y);
        if (mode != nullptr) {
            // Takes colour or source, masked or not, so the other modes need no further split.
            rowMode(r, dsc->color, opa, mode);
        } else if (r.src == nullptr) {
            if (r.mask == nullptr) {
                // An opaque fill stores alpha 255, as every mix does.
                if (opa >= KAV_OPA_MAX) kav_color_fill(r.dst, opaque(dsc->color), static_cast<uint32_t>(w));
                else KavCGuiPixelRun_tint(r.dst, dsc->color, static_cast<KavCGuiOpa_t>(opa), static_cast<uint32_t>(w));
            } else if (opa >= KAV_OPA_MAX) {
                rowColorMaskedOpaque(r, dsc->color, runOps);
            } else {
                rowColorMaskedMix(r, dsc->color, opa);
            }
        } else if (r.mask == nullptr) {
            // The opaque copy brings the source's alpha bytes along. It is a memcpy, so src_buf
            // must not overlap the row being written.
            if (opa >= KAV_OPA_MAX) std::memcpy(r.dst, r.src, static_cast<size_t>(w) * sizeof(KavCGuiColor_t));
            else rowSrcMix(r, opa);
        } else if (opa >= 254) {
            // Opacities 254 and 255 both count as full here; 253 still goes through
            // rowSrcMaskedMix.
            rowSrcMaskedOpaque(r);
        } else {
            rowSrcMaskedMix(r, opa);
        }
    }
}
