// kavCGui/draw/KavCGuiDrawSw.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <cstdint>

// The draw context every front-end draws through, the software renderer's
// version of it, and the blender: the one routine through which every
// software primitive writes pixels into the 32-bit BGRA buffer.

// Descriptors of the draw front-ends and the display driver, used here by pointer only.
typedef struct KavCGuiDrawRectDsc_t KavCGuiDrawRectDsc_t;
typedef struct KavCGuiDrawLineDsc_t KavCGuiDrawLineDsc_t;
typedef struct KavCGuiDrawArcDsc_t KavCGuiDrawArcDsc_t;
typedef struct KavCGuiDrawImgDsc_t KavCGuiDrawImgDsc_t;
typedef struct KavCGuiDrawLabelDsc_t KavCGuiDrawLabelDsc_t;
typedef struct KavCGuiDispDrv_t KavCGuiDispDrv_t;

typedef uint8_t KavCGuiBlendMode_t;
enum : uint8_t {
    KAV_BLEND_MODE_NORMAL = 0,
    KAV_BLEND_MODE_ADDITIVE = 1,
    KAV_BLEND_MODE_SUBTRACTIVE = 2,
    KAV_BLEND_MODE_MULTIPLY = 3,
};


typedef uint8_t kav_res_t;

typedef struct _KavCGuiDrawCtx_t {
    void *buf;                        // KavCGuiColor_t pixels, rows as wide as buf_area
    KavCGuiArea_t *buf_area;          // absolute display coordinates that buf covers
    const KavCGuiArea_t *clip_area;   // nothing outside it is written
    void (*draw_rect)(struct _KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiArea_t *coords);
    void (*draw_line)(struct _KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLineDsc_t *dsc, const KavCGuiPoint_t *point1,
                      const KavCGuiPoint_t *point2);
    void (*draw_arc)(struct _KavCGuiDrawCtx_t *ctx, const KavCGuiDrawArcDsc_t *dsc, const KavCGuiPoint_t *center,
                     uint16_t radius, uint16_t start_angle, uint16_t end_angle);
    void (*draw_img_decoded)(struct _KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t *dsc,
                             const KavCGuiArea_t *coords, const uint8_t *map_p, KavCGuiImgCf_t color_format);
    kav_res_t (*draw_img)(struct _KavCGuiDrawCtx_t *ctx, const KavCGuiDrawImgDsc_t *dsc, const KavCGuiArea_t *coords,
                          const void *src);
    void (*draw_letter)(struct _KavCGuiDrawCtx_t *ctx, const KavCGuiDrawLabelDsc_t *dsc, const KavCGuiPoint_t *pos_p,
                        uint32_t letter);
    void (*draw_polygon)(struct _KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiPoint_t *points,
                         uint16_t point_cnt);
    void (*draw_bg)(struct _KavCGuiDrawCtx_t *ctx, const KavCGuiDrawRectDsc_t *dsc, const KavCGuiArea_t *coords);
    void (*draw_transform)(struct _KavCGuiDrawCtx_t *ctx, const KavCGuiArea_t *dest_area, const void *src_buf,
                           KavCGuiCoord_t src_w, KavCGuiCoord_t src_h, KavCGuiCoord_t src_stride,
                           const KavCGuiDrawImgDsc_t *draw_dsc, KavCGuiImgCf_t cf, KavCGuiColor_t *cbuf,
                           KavCGuiOpa_t *abuf);
    void (*wait_for_finish)(struct _KavCGuiDrawCtx_t *ctx);
    void (*buffer_copy)(struct _KavCGuiDrawCtx_t *ctx, void *dest_buf, KavCGuiCoord_t dest_stride,
                        const KavCGuiArea_t *dest_area, void *src_buf, KavCGuiCoord_t src_stride,
                        const KavCGuiArea_t *src_area);
    // What drawing needs of the display it draws for, kept up to date by the
    // display and its refresh: its row width in pixels (0 when none), which
    // bounds the scratch lines, and its chroma key.
    int32_t disp_hor_res;
    uint32_t disp_chroma_key;
} KavCGuiDrawCtx_t;

// One fill request; the caller owns every buffer and area it points to.
typedef struct KavCGuiDrawSwBlendDsc_t {
    const KavCGuiArea_t *blend_area;  // absolute coordinates
    const KavCGuiColor_t *src_buf;    // rows as wide as blend_area; null: fill with color
    KavCGuiColor_t color;
    const KavCGuiOpa_t *mask_buf;     // rows as wide as mask_area; null: full coverage
    kav_draw_mask_res_t mask_res;     // what the masks answered for mask_buf
    const KavCGuiArea_t *mask_area;
    KavCGuiOpa_t opa;
    KavCGuiBlendMode_t blend_mode;
} KavCGuiDrawSwBlendDsc_t;

typedef struct KavCGuiDrawSwCtx_t {
    KavCGuiDrawCtx_t base_draw;
    void (*blend)(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawSwBlendDsc_t *dsc);
} KavCGuiDrawSwCtx_t;

// Per-pixel output of a display driver that cannot take a plain buffer:
// (driver, buf, buf width, x, y relative to buf_area, colour, opacity).
typedef void (*KavCGuiSetPxCb_t)(KavCGuiDispDrv_t *drv, uint8_t *buf, KavCGuiCoord_t buf_w, KavCGuiCoord_t x,
                                 KavCGuiCoord_t y, KavCGuiColor_t color, KavCGuiOpa_t opa);

void kav_draw_sw_init_ctx(KavCGuiDispDrv_t *drv, KavCGuiDrawCtx_t *ctx);
void kav_draw_sw_deinit_ctx(KavCGuiDispDrv_t *drv, KavCGuiDrawCtx_t *ctx);
void kav_draw_sw_wait_for_finish(KavCGuiDrawCtx_t *ctx);
void kav_draw_sw_buffer_copy(KavCGuiDrawCtx_t *ctx, void *dest_buf, KavCGuiCoord_t dest_stride,
                             const KavCGuiArea_t *dest_area, void *src_buf, KavCGuiCoord_t src_stride,
                             const KavCGuiArea_t *src_area);
void kav_draw_sw_blend(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawSwBlendDsc_t *dsc);
void kav_draw_sw_blend_basic(KavCGuiDrawCtx_t *ctx, const KavCGuiDrawSwBlendDsc_t *dsc);

// The refresh names the driver of the display it is rendering, so that a
// driver's set_px_cb receives every blended pixel; null (the state outside a
// refresh) writes the buffer directly.
void _kav_draw_sw_set_px_target(KavCGuiDispDrv_t *drv, KavCGuiSetPxCb_t set_px_cb);
// Whether blended pixels go to a driver's set_px_cb instead of the buffer.
bool _kav_draw_sw_has_set_px_target(void);
// Whether the context blends with the software blender straight into its
// buffer (no set_px target, nothing to wait for but the software
// renderer): a renderer may then write the blender's pixels itself.
bool kav_draw_sw_blends_in_place(const KavCGuiDrawCtx_t *ctx);

// The per-pixel functions of the three non-normal modes.
KavCGuiColor_t color_blend_true_color_additive(KavCGuiColor_t fg, KavCGuiColor_t bg, KavCGuiOpa_t opa);
KavCGuiColor_t color_blend_true_color_subtractive(KavCGuiColor_t fg, KavCGuiColor_t bg, KavCGuiOpa_t opa);
KavCGuiColor_t color_blend_true_color_multiply(KavCGuiColor_t fg, KavCGuiColor_t bg, KavCGuiOpa_t opa);
