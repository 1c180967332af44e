// kavCGui/draw/KavCDrawSwLetter.cpp
#include "kavCGui/draw/KavCDrawSwLetter.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/draw/KavCDrawRect.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns one glyph into rows of coverage bytes and blends them in the label's colour. A per-call
// level table maps each packed pixel value to coverage, with the label's opacity already worked
// in, so the blend itself runs at full cover. Visible rows collect in a temporary buffer that is
// blended whenever the next row would not fit, and once more at the end. Bitmap glyphs share a
// static scaled table between calls, while distance fields build their own on the stack.
const uint8_t _kav_bpp1_opa_table[2] = {0, 255};
const uint8_t _kav_bpp2_opa_table[4] = {0, 85, 170, 255};
const uint8_t _kav_bpp4_opa_table[16] = {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255};
// Identity map, so that 8-bit bitmaps go through the same lookup and opacity scaling as the
// smaller depths.
struct Bpp8Table {
    uint8_t v[256];
    constexpr Bpp8Table() : v() {
        for (int i = 0; i < 256; i++) v[i] = static_cast<uint8_t>(i);
    }
};
constexpr Bpp8Table _kav_bpp8_opa_table{};

// The level table last scaled by an opacity, and what it was made for.
uint8_t opa_table[256];
// Zero is no depth the renderer accepts, so the first translucent glyph is sure to build the
// table.
uint8_t prev_bpp = 0;
KavCGuiOpa_t prev_opa = KAV_OPA_TRANSP;

// Coverage of every distance-field value at this spread and opacity.
void sdfTable(uint8_t *table, uint8_t spread, KavCGuiOpa_t opa) {
    const float s = spread == 0 ? 1.0f : static_cast<float>(spread);
    for (int i = 0; i < 256; i++) {
        // Value 128 is the outline and gets half coverage; the ramp steepens with the spread. At
        // spread 4 and full opacity, 112 gives 0, 128 gives 128 and 144 gives 255.
        const float f = (static_cast<float>(i - 128) / 127.0f) * s + 0.5f;
        uint32_t v = 0;
        // Negative f keeps v at 0, as converting a negative float to unsigned is not defined.
        if (f >= 0.0f) v = static_cast<uint32_t>(std::min(f, 1.0f) * 255.0f + 0.5f);
        if (opa < KAV_OPA_MAX) v = (v * opa) >> 8;
        table[i] = static_cast<uint8_t>(v);
    }
}

void drawMissing(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLabelDsc_t *dsc, const KavCGuiPoint_t *pos,
                 const KavCGuiFontGlyphDsc_t &g) {
    if (ctx->draw_rect == nullptr) return;
    KavCGuiDrawRectDsc_t box;
    kav_draw_rect_dsc_init(&box);
    box.bg_opa = KAV_OPA_MIN;
    box.bg_img_opa = KAV_OPA_MIN;
    box.outline_opa = KAV_OPA_MIN;
    box.shadow_opa = KAV_OPA_MIN;
    box.border_width = 1;
    box.border_color = dsc->color;
    const int32_t x = pos->x + g.ofs_x, y = pos->y + g.ofs_y;
    const KavCGuiArea_t a{static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y),
                          static_cast<KavCGuiCoord_t>(x + g.box_w), static_cast<KavCGuiCoord_t>(y + g.box_h)};
    ctx->draw_rect(ctx, &box, &a);
}

}  // namespace

// Every early return comes before the buffer is taken, so the single release at the end is enough.
void kav_draw_sw_letter(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLabelDsc_t *dsc, const KavCGuiPoint_t *pos_p,
                        uint32_t letter) {
    if (ctx == nullptr || dsc == nullptr || pos_p == nullptr || dsc->font == nullptr || ctx->clip_area == nullptr)
        return;
    KavCGuiFontGlyphDsc_t g;
    std::memset(&g, 0, sizeof g);
    if (!kav_font_get_glyph_dsc(dsc->font, &g, letter, 0)) {
        // Control codes and these two code points leave no box.
        if (letter >= 0x20 && letter != 0xF8FF && letter != 0x200C) drawMissing(ctx, dsc, pos_p, g);
        return;
    }
    if (g.box_w == 0 || g.box_h == 0 || g.resolved_font == nullptr) return;

    const KavCGuiArea_t &clip = *ctx->clip_area;
    const int32_t x = pos_p->x + g.ofs_x;
    const int32_t y = pos_p->y + (dsc->font->line_height - dsc->font->base_line) - g.box_h - g.ofs_y;
    const int32_t bw = g.box_w, bh = g.box_h;
    if (x + bw < clip.x1 || x > clip.x2 || y + bh < clip.y1 || y > clip.y2) return;

    const uint8_t *bitmap = kav_font_get_glyph_bitmap(g.resolved_font, letter);
    if (bitmap == nullptr || g.resolved_font->subpx != 0) return;

    uint32_t bpp = g.bpp;
    const uint8_t *levels = nullptr;
    uint8_t sdf[256];
    switch (bpp) {
    case 1: levels = _kav_bpp1_opa_table; break;
    case 2: levels = _kav_bpp2_opa_table; break;
    case 3:  // read as 4 bits a pixel
    case 4: bpp = 4; levels = _kav_bpp4_opa_table; break;
    case 8: levels = _kav_bpp8_opa_table.v; break;
    case 9:
        sdfTable(sdf, g.sdf_spread_px, dsc->opa);
        bpp = 8;
        levels = sdf;
        break;
    default: return;
    }
    const uint32_t levelCnt = 1u << bpp;
    // The distance-field table already holds the opacity. It must also stay out of the static
    // table, where its depth of 8 would pass for a plain 8-bit bitmap.
    if (dsc->opa < KAV_OPA_MAX && levels != sdf) {
        if (prev_bpp != bpp || prev_opa != dsc->opa) {
            for (uint32_t i = 0; i < levelCnt; i++)
                opa_table[i] = levels[i] == 255 ? dsc->opa : static_cast<uint8_t>((levels[i] * dsc->opa) >> 8);
            prev_bpp = static_cast<uint8_t>(bpp);
            prev_opa = dsc->opa;
        }
        levels = opa_table;
    }

    // Half-open ranges within the glyph: with x = 5, bw = 8 and a clip of 10 to 19, columns 5 up
    // to 8 remain.
    const int32_t colStart = std::max<int32_t>(0, clip.x1 - x), colEnd = std::min<int32_t>(bw, clip.x2 - x + 1);
    const int32_t rowStart = std::max<int32_t>(0, clip.y1 - y), rowEnd = std::min<int32_t>(bh, clip.y2 - y + 1);
    if (colStart >= colEnd || rowStart >= rowEnd) return;
    const int32_t visW = colEnd - colStart;

    // Whole glyphs where the display allows, but never less than a row (a
    // glyph wider than the display still fits one row at a time).
    int64_t bufSize = static_cast<int64_t>(bw) * bh;
    if (const int64_t hor = ctx->disp_hor_res; hor > 0 && hor < bufSize) bufSize = hor;
    bufSize = std::max<int64_t>(bufSize, bw);
    auto *buf = static_cast<KavCGuiOpa_t *>(kav_mem_buf_get(static_cast<uint32_t>(bufSize)));
    if (buf == nullptr) return;

    const KavCGuiArea_t visible{static_cast<KavCGuiCoord_t>(x + colStart), static_cast<KavCGuiCoord_t>(y + rowStart),
                                static_cast<KavCGuiCoord_t>(x + colEnd - 1), static_cast<KavCGuiCoord_t>(y + rowEnd - 1)};
    const bool masked = kav_draw_mask_is_any(&visible);

    KavCGuiDrawSwBlendDsc_t bd;
    std::memset(&bd, 0, sizeof bd);
    KavCGuiArea_t blockArea;
    bd.blend_area = &blockArea;
    bd.mask_area = &blockArea;
    bd.mask_buf = buf;
    bd.mask_res = KAV_DRAW_MASK_RES_CHANGED;
    bd.color = dsc->color;
    // The opacity is already in the levels; passing dsc->opa here would apply it twice.
    bd.opa = KAV_OPA_COVER;
    bd.blend_mode = dsc->blend_mode;
    int32_t blockY = y + rowStart, filled = 0;
    // Blends the gathered rows, blockY to lastY inclusive, and starts the next block below them.
    // Both areas in bd point at blockArea, so it must be set before the blend.
    auto flush = [&](int32_t lastY) {
        if (filled == 0) return;
        blockArea = {visible.x1, static_cast<KavCGuiCoord_t>(blockY), visible.x2, static_cast<KavCGuiCoord_t>(lastY)};
        kav_draw_sw_blend(ctx, &bd);
        filled = 0;
        blockY = lastY + 1;
    };

    const uint32_t mask = levelCnt - 1;
    // Glyph rows follow each other without byte padding, so the position is counted in bits. With
    // bw = 5, 2 bits a pixel, row 1 and column 2, it is (5 + 2) * 2 = 14.
    uint64_t bit = (static_cast<uint64_t>(rowStart) * static_cast<uint64_t>(bw) + static_cast<uint64_t>(colStart)) * bpp;
    const uint64_t skip = static_cast<uint64_t>(bw - visW) * bpp;
    for (int32_t row = rowStart; row < rowEnd; row++) {
        if (filled + visW > bufSize) flush(y + row - 1);
        KavCGuiOpa_t *out = buf + filled;
        if (bpp == 8) {
            const uint8_t *src = bitmap + (bit >> 3);
            for (int32_t i = 0; i < visW; i++) out[i] = levels[src[i]];
            bit += static_cast<uint64_t>(visW) * 8;
        } else {
            for (int32_t i = 0; i < visW; i++, bit += bpp) {
                // The leftmost pixel sits in the highest bits. Depths 1, 2 and 4 divide 8, so no
                // pixel straddles two bytes; bit 14 at depth 2 gives shift 0.
                const uint32_t shift = 8 - bpp - static_cast<uint32_t>(bit & 7);
                out[i] = levels[(static_cast<uint32_t>(bitmap[bit >> 3]) >> shift) & mask];
            }
        }
        // Passes the clipped columns at the right of this row and at the left of the next.
        bit += skip;
        if (masked && kav_draw_mask_apply(out, visible.x1, static_cast<KavCGuiCoord_t>(y + row),
                                          static_cast<KavCGuiCoord_t>(visW)) == KAV_DRAW_MASK_RES_TRANSPARENT)
            std::memset(out, 0, static_cast<size_t>(visW));
        filled += visW;
    }
    flush(y + rowEnd - 1);
    kav_mem_buf_release(buf);
}
