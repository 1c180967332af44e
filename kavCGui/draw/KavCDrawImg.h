// kavCGui/draw/KavCDrawImg.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// How to draw an image (not the image itself) and the image front-end. An
// image that cannot be shown is drawn as a white box with an error text
// ("No\ndata" or the decoder's own) and the text is logged.

struct KavCGuiDrawImgDsc_t {
    uint16_t angle;        // tenths of a degree
    uint16_t zoom;         // 256 = 1:1
    KavCGuiPoint_t pivot;  // relative to the image's top-left corner
    KavCGuiColor_t recolor;
    KavCGuiOpa_t recolor_opa;  // 0: no recolouring
    KavCGuiOpa_t opa;
    KavCGuiBlendMode_t blend_mode : 4;
    int32_t frame_id;
    uint8_t antialias : 1;
};

// An image source that is a symbol text (its first byte starts a multi-byte
// UTF-8 letter) rather than an image descriptor or a path.
inline bool _kav_draw_img_src_is_symbol(const void *src) {
    return src != nullptr && static_cast<const uint8_t *>(src)[0] >= 0x80;
}

void kav_draw_img_dsc_init(KavCGuiDrawImgDsc_t *dsc);
// `coords` places the image and gives its own size; angle and zoom transform
// it about the pivot.
void kav_draw_img(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t *dsc, const KavCGuiArea_t *coords,
                  const void *src);
void kav_draw_img_decoded(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t *dsc, const KavCGuiArea_t *coords,
                          const uint8_t *map_p, KavCGuiImgCf_t color_format);
