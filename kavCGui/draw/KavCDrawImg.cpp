// kavCGui/draw/KavCDrawImg.cpp
#include "kavCGui/draw/KavCDrawImg.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/image/KavCDrawImage.h"
#include "kavCGui/image/KavCImage_Cache.h"

#include <cstring>

namespace {

constexpr const char *kNoData = "No\ndata";

// A white box over the area with the text at its top left.
void showError(KavCGuiDrawCtx_t *ctx, const KavCGuiArea_t *coords, const char *text) {
    KavCLog(0, "%s\n", text);
    KavCGuiDrawRectDsc_t rect;
    kav_draw_rect_dsc_init(&rect);
    kav_draw_rect(ctx, &rect, coords);
    KavCGuiDrawLabelDsc_t label;
    kav_draw_label_dsc_init(&label);
    kav_draw_label(ctx, &label, coords, text, nullptr);
}

}  // namespace

void kav_draw_img_dsc_init(KavCGuiDrawImgDsc_t *dsc) {
    if (dsc == nullptr) return;
    std::memset(dsc, 0, sizeof *dsc);
    dsc->zoom = 256;
    dsc->recolor.full = 0xFF000000u;
    dsc->opa = KAV_OPA_COVER;
    dsc->antialias = 1;
}

void kav_draw_img(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t *dsc, const KavCGuiArea_t *coords,
                  const void *src) {
    if (ctx == nullptr || dsc == nullptr || coords == nullptr) return;
    if (src == nullptr) {
        showError(ctx, coords, kNoData);
        return;
    }
    if (dsc->opa <= KAV_OPA_MIN) return;
    if (ctx->draw_img != nullptr) {
        if (!ctx->draw_img(ctx, dsc, coords, src)) showError(ctx, coords, kNoData);
        return;
    }
    KavCGuiImgDecoderDsc_t *dec = _kav_img_cache_open(src, dsc->recolor, dsc->frame_id);
    if (dec == nullptr) {
        showError(ctx, coords, kNoData);
        return;
    }
    const uint32_t hcf = dec->header.cf;
    const KavCGuiImgCf_t cf = kav_img_cf_is_chroma_keyed(static_cast<KavCGuiImgCf_t>(hcf)) ? KAV_IMG_CF_COLOR_KEYED
                              : kav_img_cf_has_alpha(static_cast<KavCGuiImgCf_t>(hcf))    ? KAV_IMG_CF_COLOR_ALPHA
                                                                                          : KAV_IMG_CF_COLOR;
    if (dec->error_msg != nullptr) {
        showError(ctx, coords, dec->error_msg);
        kav_img_decoder_close(dec);
        return;
    }
    // The pixels are as many as the header says: an area larger than the
    // image would make the renderer read past them, so it is cut to the
    // image's size.
    KavCGuiArea_t img = *coords;
    if (static_cast<int32_t>(img.x2) - img.x1 + 1 > static_cast<int32_t>(dec->header.w))
        img.x2 = static_cast<KavCGuiCoord_t>(img.x1 + static_cast<int32_t>(dec->header.w) - 1);
    if (static_cast<int32_t>(img.y2) - img.y1 + 1 > static_cast<int32_t>(dec->header.h))
        img.y2 = static_cast<KavCGuiCoord_t>(img.y1 + static_cast<int32_t>(dec->header.h) - 1);
    const KavCGuiArea_t *clipOrig = ctx->clip_area;
    if (dec->img_data != nullptr) {
        KavCGuiArea_t drawn = img;
        if (dsc->angle != 0 || dsc->zoom != 256) {
            const KavCGuiCoord_t w = static_cast<KavCGuiCoord_t>(img.x2 - img.x1 + 1);
            const KavCGuiCoord_t h = static_cast<KavCGuiCoord_t>(img.y2 - img.y1 + 1);
            _kav_img_buf_get_transformed_area(&drawn, w, h, static_cast<int16_t>(dsc->angle), dsc->zoom, &dsc->pivot);
            drawn.x1 = static_cast<KavCGuiCoord_t>(drawn.x1 + img.x1);
            drawn.y1 = static_cast<KavCGuiCoord_t>(drawn.y1 + img.y1);
            drawn.x2 = static_cast<KavCGuiCoord_t>(drawn.x2 + img.x1);
            drawn.y2 = static_cast<KavCGuiCoord_t>(drawn.y2 + img.y1);
        }
        KavCGuiArea_t clip;
        if (clipOrig != nullptr && _kav_area_intersect(&clip, &drawn, clipOrig)) {
            ctx->clip_area = &clip;
            kav_draw_img_decoded(ctx, dsc, &img, dec->img_data, cf);
            ctx->clip_area = clipOrig;
        }
        kav_img_decoder_close(dec);
        return;
    }
    // Line by line: no whole decoded picture is ever held.
    KavCGuiArea_t part;
    if (clipOrig == nullptr || !_kav_area_intersect(&part, &img, clipOrig)) {
        kav_img_decoder_close(dec);
        return;
    }
    const int32_t w = static_cast<int32_t>(part.x2) - part.x1 + 1;
    auto *line = static_cast<uint8_t *>(kav_mem_buf_get(static_cast<uint32_t>(w) * 4u));
    if (line == nullptr) {
        kav_img_decoder_close(dec);
        return;
    }
    KavCGuiArea_t row = part;
    for (int32_t y = part.y1; y <= part.y2; y++) {
        row.y1 = row.y2 = static_cast<KavCGuiCoord_t>(y);
        const auto imgY = static_cast<KavCGuiCoord_t>(y - img.y1);
        if (kav_img_decoder_read_line(dec, static_cast<KavCGuiCoord_t>(part.x1 - img.x1), imgY,
                                      static_cast<KavCGuiCoord_t>(w), line) != KAV_RES_OK) {
            kav_img_decoder_close(dec);
            KavCLog(0, "image draw can't read the line %d\n", static_cast<int>(imgY));
            kav_mem_buf_release(line);
            ctx->clip_area = clipOrig;
            showError(ctx, coords, kNoData);
            return;
        }
        ctx->clip_area = &row;
        kav_draw_img_decoded(ctx, dsc, &row, line, cf);
    }
    ctx->clip_area = clipOrig;
    kav_mem_buf_release(line);
    kav_img_decoder_close(dec);
}

void kav_draw_img_decoded(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t *dsc, const KavCGuiArea_t *coords,
                          const uint8_t *map_p, KavCGuiImgCf_t color_format) {
    if (ctx == nullptr || dsc == nullptr || coords == nullptr || map_p == nullptr) return;
    if (ctx->draw_img_decoded != nullptr) ctx->draw_img_decoded(ctx, dsc, coords, map_p, color_format);
}
