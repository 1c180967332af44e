// kavCGui/hal/KavCGuiDisp.h
#pragma once
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/util/KavCGuiArea.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Displays: the driver record the application fills (resolution, draw
// buffers, callbacks into the platform), the display record made at
// registration (screens, layers, theme, background, invalid areas, refresh
// timer), the list of displays with its default, and the flush hand-shake.
// Everything runs on the GUI thread except kav_disp_flush_ready, which a
// flush may call from any thread.

typedef struct KavCGuiDispDrv_t KavCGuiDispDrv_t;
typedef struct _KavCGuiObject_t KavCGuiObject_t;
typedef struct _KavCGuiDisp_t KavCGuiDisp_t;
typedef struct _KavCGuiDrawCtx_t KavCGuiDrawCtx_t;
typedef struct _KavCGuiTheme_t KavCGuiTheme_t;
typedef uint8_t KavCGuiImgCf_t;

// The flush hand-shake fields are atomics: a flush may finish on another
// thread, and the refresh waits for them.
typedef struct KavCGuiDispDrawBuf_t {
    void *buf1;
    void *buf2;
    void *buf_act;
    uint32_t size;  // pixels in each buffer
    std::atomic<int32_t> flushing;
    std::atomic<int32_t> flushing_last;
    std::atomic<uint8_t> last_area;
    std::atomic<uint8_t> last_part;
} KavCGuiDispDrawBuf_t;

struct KavCGuiDispDrv_t {
    KavCGuiCoord_t hor_res;
    KavCGuiCoord_t ver_res;
    KavCGuiCoord_t physical_hor_res;  // 0 or less: the same as hor_res
    KavCGuiCoord_t physical_ver_res;
    KavCGuiCoord_t offset_x;
    KavCGuiCoord_t offset_y;
    KavCGuiDispDrawBuf_t *draw_buf;
    uint32_t direct_mode : 1;
    uint32_t full_refresh : 1;
    uint32_t sw_rotate : 1;
    uint32_t antialiasing : 1;
    uint32_t rotated : 2;
    uint32_t screen_transp : 1;
    uint32_t dpi : 10;
    void (*flush_cb)(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *color_p);
    void (*rounder_cb)(KavCGuiDispDrv_t *drv, KavCGuiArea_t *area);
    void (*set_px_cb)(KavCGuiDispDrv_t *drv, uint8_t *buf, KavCGuiCoord_t buf_w, KavCGuiCoord_t x,
                      KavCGuiCoord_t y, KavCGuiColor_t color, KavCGuiOpa_t opa);
    void (*clear_cb)(KavCGuiDispDrv_t *drv, uint8_t *buf, uint32_t size);
    void (*monitor_cb)(KavCGuiDispDrv_t *drv, uint32_t time, uint32_t px);
    void (*wait_cb)(KavCGuiDispDrv_t *drv);
    void (*clean_dcache_cb)(KavCGuiDispDrv_t *drv);
    void (*drv_update_cb)(KavCGuiDispDrv_t *drv);
    KavCGuiColor_t color_chroma_key;
    KavCGuiDrawCtx_t *draw_ctx;
    void (*draw_ctx_init)(KavCGuiDispDrv_t *drv, KavCGuiDrawCtx_t *draw_ctx);
    void (*draw_ctx_deinit)(KavCGuiDispDrv_t *drv, KavCGuiDrawCtx_t *draw_ctx);
    size_t draw_ctx_size;
};

enum : uint32_t { KAV_INV_BUF_SIZE = 32 };

struct _KavCGuiDisp_t {
    KavCGuiDispDrv_t *driver;
    KavCGuiTimer_t *refr_timer;
    KavCGuiTheme_t *theme;
    KavCGuiObject_t **screens;
    KavCGuiObject_t *act_scr;
    KavCGuiObject_t *prev_scr;
    KavCGuiObject_t *scr_to_load;
    KavCGuiObject_t *top_layer;
    KavCGuiObject_t *sys_layer;
    uint32_t screen_cnt;
    uint8_t del_prev : 1;
    uint8_t rendering_in_progress : 1;
    KavCGuiOpa_t bg_opa;
    KavCGuiColor_t bg_color;
    const void *bg_img;
    KavCGuiArea_t inv_areas[KAV_INV_BUF_SIZE];
    uint8_t inv_area_joined[KAV_INV_BUF_SIZE];
    uint16_t inv_p;
    uint32_t last_activity_time;
    uint32_t scale;  // 1/256; 0 means 256
    // Whether registration allocated the draw context (removal then frees it).
    uint8_t owns_draw_ctx : 1;
};

typedef struct KavCGuiFitZoomDsc_t {
    uint32_t content_w;
    uint32_t content_h;
    uint32_t zoom_step;
    uint32_t zoom_min;
    uint32_t zoom_max;
} KavCGuiFitZoomDsc_t;

typedef struct KavCGuiSize_t {
    uint32_t width;
    uint32_t height;
} KavCGuiSize_t;

void kav_disp_drv_init(KavCGuiDispDrv_t *driver);
void kav_disp_draw_buf_init(KavCGuiDispDrawBuf_t *draw_buf, void *buf1, void *buf2, uint32_t size_in_px_cnt);
// The new display, or null; a failure at any step unwinds everything it made.
KavCGuiDisp_t *kav_disp_drv_register(KavCGuiDispDrv_t *driver);
void kav_disp_drv_update(KavCGuiDisp_t *disp, KavCGuiDispDrv_t *new_drv);
void kav_disp_remove(KavCGuiDisp_t *disp);
void kav_disp_set_default(KavCGuiDisp_t *disp);
KavCGuiDisp_t *kav_disp_get_default(void);
KavCGuiDisp_t *kav_disp_get_next(const KavCGuiDisp_t *disp);
KavCGuiDispDrawBuf_t *kav_disp_get_draw_buf(KavCGuiDisp_t *disp);

KavCGuiCoord_t kav_disp_get_hor_res(const KavCGuiDisp_t *disp);
// Tells the display's draw context what drawing needs of the display: its row
// width as it is turned now and its chroma key. Run before every refresh.
void _kav_disp_sync_draw_ctx(KavCGuiDisp_t *disp);
KavCGuiCoord_t kav_disp_get_ver_res(const KavCGuiDisp_t *disp);
KavCGuiCoord_t kav_disp_get_physical_hor_res(const KavCGuiDisp_t *disp);
KavCGuiCoord_t kav_disp_get_physical_ver_res(const KavCGuiDisp_t *disp);
KavCGuiCoord_t kav_disp_get_offset_x(const KavCGuiDisp_t *disp);
KavCGuiCoord_t kav_disp_get_offset_y(const KavCGuiDisp_t *disp);
bool kav_disp_get_antialiasing(const KavCGuiDisp_t *disp);
uint32_t kav_disp_get_dpi(const KavCGuiDisp_t *disp);
uint32_t kav_disp_get_scale(const KavCGuiDisp_t *disp);
void kav_disp_set_scale(KavCGuiDisp_t *disp, uint32_t scale);
int32_t kav_disp_px(const KavCGuiDisp_t *disp, int32_t v);
void kav_disp_set_rotation(KavCGuiDisp_t *disp, uint32_t rotation);
uint32_t kav_disp_get_rotation(const KavCGuiDisp_t *disp);

// Called by a flush callback (from any thread) when the output took the pixels.
void kav_disp_flush_ready(KavCGuiDispDrv_t *disp_drv);
bool kav_disp_flush_is_last(KavCGuiDispDrv_t *disp_drv);

uint32_t kav_disp_fit_zoom(const KavCGuiFitZoomDsc_t *dsc, uint32_t scale, uint32_t avail_w, uint32_t avail_h);
void kav_disp_fit_open_size(const KavCGuiSize_t *content, uint32_t scale, uint32_t want_w, uint32_t want_h,
                            uint32_t percent, uint32_t *out_w, uint32_t *out_h);

void kav_disp_drv_use_generic_set_px_cb(KavCGuiDispDrv_t *disp_drv, KavCGuiImgCf_t cf);

// Adds an area (clipped to the screen) to the display's invalid areas (null
// display: the default one; null area: drop them all) and resumes its
// refresh timer. Ignored while the display is being drawn.
void _kav_inv_area(KavCGuiDisp_t *disp, const KavCGuiArea_t *area);

// What a display needs of the objects it holds. The screens are objects and
// the refresh draws them, both above the display, so the core installs these
// at start-up and the display only holds the screens by pointer.
typedef struct KavCGuiDispScreenHooks_t {
    // Gives a display being registered its theme, its active screen and its
    // two layers, and marks the screen for drawing: false when any of them
    // could not be made (what was made stays for `delete_screens`).
    bool (*attach)(KavCGuiDisp_t *disp);
    // Deletes every screen and layer of the display.
    void (*delete_screens)(KavCGuiDisp_t *disp);
    // The display is being freed (its theme lets go of it).
    void (*forget)(const KavCGuiDisp_t *disp);
    // The driver changed: the screens take the new resolution, the invalid
    // areas give way to the whole active screen, and everything is laid out
    // again.
    void (*resized)(KavCGuiDisp_t *disp);
    // The refresh timer's callback (its user data is the display).
    void (*refresh)(KavCGuiTimer_t *timer);
} KavCGuiDispScreenHooks_t;
// Copies the callbacks; null clears them all (a display then has no screen
// and is never drawn).
void _kav_disp_set_screen_hooks(const KavCGuiDispScreenHooks_t *hooks);

// The display list (GUI start-up and shut-down).
void _kav_disp_core_init(void);
void _kav_disp_core_deinit(void);  // removes every display
