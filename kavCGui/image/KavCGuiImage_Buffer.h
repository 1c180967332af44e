// kavCGui/image/KavCGuiImage_Buffer.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// Images in memory: the colour formats, the packed descriptor, single-pixel
// access in every format, image buffers, and the sampling core of rotated
// and zoomed drawing.

typedef uint8_t KavCGuiImgCf_t;
enum : uint8_t {
    KAV_IMG_CF_UNKNOWN = 0,
    KAV_IMG_CF_RAW = 1,
    KAV_IMG_CF_RAW_ALPHA = 2,
    KAV_IMG_CF_RAW_KEYED = 3,
    KAV_IMG_CF_COLOR = 4,
    KAV_IMG_CF_COLOR_ALPHA = 5,
    KAV_IMG_CF_COLOR_KEYED = 6,
    KAV_IMG_CF_INDEX_1 = 7,
    KAV_IMG_CF_INDEX_2 = 8,
    KAV_IMG_CF_INDEX_4 = 9,
    KAV_IMG_CF_INDEX_8 = 10,
    KAV_IMG_CF_ALPHA_1 = 11,
    KAV_IMG_CF_ALPHA_2 = 12,
    KAV_IMG_CF_ALPHA_4 = 13,
    KAV_IMG_CF_ALPHA_8 = 14,
};

// Opaque pure green: the transparent colour of keyed images.
#define KAV_IMG_CHROMA_KEY_FULL 0xFF00FF00u
// Sides are stored in 11 bits.
#define KAV_IMG_SIDE_MAX 2047u

// One u32: cf bits 0..4, bits 5..7 always 0, reserved bits 8..9 (writers keep
// them), w bits 10..20, h bits 21..31.
typedef struct KavCGuiImgHeader_t {
    uint32_t cf : 5;
    uint32_t always_zero : 3;
    uint32_t reserved : 2;
    uint32_t w : 11;
    uint32_t h : 11;
} KavCGuiImgHeader_t;
static_assert(sizeof(KavCGuiImgHeader_t) == 4, "the image header is one u32");

typedef struct KavCGuiImgDsc_t {
    KavCGuiImgHeader_t header;
    uint32_t data_size;
    const uint8_t *data;
} KavCGuiImgDsc_t;

// One rotated and zoomed draw's sampler: the caller fills the configuration,
// `_kav_img_buf_transform_init` the working values, each sample the result.
typedef struct KavCGuiImgTransformDsc_t {
    // Configuration, set by the caller.
    const void *src;
    KavCGuiCoord_t src_w;
    KavCGuiCoord_t src_h;
    KavCGuiCoord_t pivot_x;
    KavCGuiCoord_t pivot_y;
    uint16_t angle;        // tenths of a degree
    uint16_t zoom;         // 256 = 1:1
    KavCGuiColor_t color;  // colour of alpha-only sources
    KavCGuiImgCf_t cf;
    uint8_t antialias;
    // Result of each sample.
    KavCGuiColor_t res_color;
    KavCGuiOpa_t res_opa;
    // Working values of _kav_img_buf_transform_init.
    KavCGuiImgDsc_t img_dsc;
    int32_t pivot_x_256;
    int32_t pivot_y_256;
    int32_t sinma;
    int32_t cosma;
    uint8_t chroma_keyed : 1;
    uint8_t has_alpha : 1;
    uint8_t native_color : 1;
    uint32_t zoom_inv;
    // 32 bits: in 1/256 pixel, 16 bits held sources of at most 127 pixels.
    int32_t xs;
    int32_t ys;
    int32_t xs_int;
    int32_t ys_int;
    uint32_t pxi;
    uint8_t px_size;
} KavCGuiImgTransformDsc_t;

// Properties of the image colour formats (0 / false for unknown values).
uint8_t kav_img_cf_get_px_size(KavCGuiImgCf_t cf);  // bits per pixel
bool kav_img_cf_has_alpha(KavCGuiImgCf_t cf);
bool kav_img_cf_is_chroma_keyed(KavCGuiImgCf_t cf);

uint32_t kav_img_buf_get_img_size(KavCGuiCoord_t w, KavCGuiCoord_t h, KavCGuiImgCf_t cf);
// Zeroed data of that size; null for a size of 0, a side above 2047 (the
// header holds 11 bits) or no memory.
KavCGuiImgDsc_t *kav_img_buf_alloc(KavCGuiCoord_t w, KavCGuiCoord_t h, KavCGuiImgCf_t cf);
void kav_img_buf_free(KavCGuiImgDsc_t *dsc);  // null ignored

// The pixel accessors trust (x, y) to lie inside the image; they ignore a
// null descriptor or data.
KavCGuiColor_t kav_img_buf_get_px_color(const KavCGuiImgDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y,
                                        KavCGuiColor_t color);
KavCGuiOpa_t kav_img_buf_get_px_alpha(const KavCGuiImgDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y);
void kav_img_buf_set_px_color(KavCGuiImgDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y, KavCGuiColor_t c);
void kav_img_buf_set_px_alpha(KavCGuiImgDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y, KavCGuiOpa_t opa);
// Indexed formats only, index below the palette's size (2, 4, 16 or 256);
// anything else is ignored.
void kav_img_buf_set_palette(KavCGuiImgDsc_t *dsc, uint8_t id, KavCGuiColor_t c);

void _kav_img_buf_get_transformed_area(KavCGuiArea_t *res, KavCGuiCoord_t w, KavCGuiCoord_t h, int16_t angle,
                                       uint16_t zoom, const KavCGuiPoint_t *pivot);
void _kav_img_buf_transform_init(KavCGuiImgTransformDsc_t *dsc);
bool _kav_img_buf_transform(KavCGuiImgTransformDsc_t *dsc, KavCGuiCoord_t x, KavCGuiCoord_t y);
