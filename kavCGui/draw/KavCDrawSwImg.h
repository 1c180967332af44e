// kavCGui/draw/KavCDrawSwImg.h
#pragma once
#include "kavCGui/draw/KavCDrawImg.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"

// The software renderer's image operations: decoded 32-bit pixels (formats
// 4, 5 and 6) blended plain, with alpha, chroma-keyed, recoloured, rotated
// and zoomed; and a stand-alone sampler of rotated and zoomed sources.

// `coords` (the image area A) matches the pixels: rows as wide as A. The
// context's clip area is the part to draw.
void kav_draw_sw_img_decoded(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t *dsc, const KavCGuiArea_t *coords,
                             const uint8_t *src_buf, KavCGuiImgCf_t cf);
// One colour and one coverage byte per pixel of dest_area (image
// coordinates), rows one after the other; positions outside the source get
// coverage 0 and keep their colour.
void kav_draw_sw_transform(KavCGuiDrawCtx_t *ctx, const KavCGuiArea_t *dest_area, const void *src_buf,
                           KavCGuiCoord_t src_w, KavCGuiCoord_t src_h, KavCGuiCoord_t src_stride,
                           const KavCGuiDrawImgDsc_t *dsc, KavCGuiImgCf_t cf, KavCGuiColor_t *cbuf,
                           KavCGuiOpa_t *abuf);

#if defined(KAV_TEST_HOOKS)
// Test builds: sample rotated and zoomed 32-bit sources through the image
// transform one call a pixel, as the row kernels must match.
void _kav_draw_sw_img_force_generic_transform(bool force);
#endif
