// kavCGui/window/KavCGuiVideo.h
#pragma once
#include "kavCGui/hal/KavCGuiDisp.h"

#include <cstdint>

// The video facade: the window the toolkit shows itself in, behind one set
// of functions so that the toolkit stays independent of the platform. The
// Windows build's back end is the Direct3D 11 window driver; tests and
// benchmarks link the headless one (KavCGuiVideoHeadless.h) in its place.
// Everything but kav_video_wake runs on the GUI thread.

bool kav_video_init(void);  // false when the window (or picture) cannot be made
void kav_video_exit(void);
// The same for a program about to end, but the window is left shown for the
// process's end to take away; no kav_video_init may follow. Under wine on an
// X server without a window manager, taking a shown window away waits two
// seconds for a withdrawal nobody confirms. The device is released once it
// has carried out its queued work, waited for half a second at most; one
// still busy then is left to the process's end too.
void kav_video_exit_keep_window(void);
// A display driver's flush callback: copies the area (clipped to the
// picture), presents on the last flush and calls kav_disp_flush_ready.
void kav_video_flush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *color_p);
void kav_video_get_sizes(int32_t *width, int32_t *height);  // either may be null
uint32_t kav_video_get_dpi(void);                          // 0: unknown
void kav_video_set_input_source(void *source);
void kav_video_pump_events(void);
bool kav_video_wait_events(uint32_t ms);  // false on time-out
void kav_video_wake(void);                 // any thread
bool kav_video_should_close(void);

// Video layers: up to 8 pictures, BGRA or YUV 4:2:0, drawn under or over the
// GUI picture at the next present. Sides of a picture are 1..16384.
bool kav_video_layers_available(void);
int32_t kav_video_layer_create(void);  // -1 when there are no layers or all are in use
void kav_video_layer_destroy(int32_t index);
bool kav_video_layer_set_bgra(int32_t index, const void *pixels, int32_t width, int32_t height, int32_t stride);
bool kav_video_layer_set_yuv420(int32_t index, const uint8_t *y, int32_t y_stride, const uint8_t *u, int32_t u_stride,
                                const uint8_t *v, int32_t v_stride, int32_t width, int32_t height, bool bt709);
void kav_video_layer_set_rect(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height, bool visible);
void kav_video_layer_set_under(int32_t index, bool under);
void kav_video_layer_set_clip(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height);
void kav_video_layer_set_order(int32_t index, int32_t order);

// Window settings; the open, DPI and minimum-size settings apply to the next
// kav_video_init.
void kav_video_set_title(const char *text);
void kav_video_set_fullscreen(bool on);
bool kav_video_is_fullscreen(void);
void kav_video_set_dpi_aware(void);
void kav_video_set_dpi_per_monitor(void);
void kav_video_set_open_position(int32_t x, int32_t y);
void kav_video_set_open_size(int32_t width, int32_t height);  // 0 x 0 picks 800 x 480
void kav_video_set_min_size(int32_t width, int32_t height);
bool kav_video_get_placement(int32_t *left, int32_t *top, int32_t *client_w, int32_t *client_h);
bool kav_video_get_work_area(int32_t *client_w, int32_t *client_h);
// The GUI scale in 1/256: KAV_UI_SCALE when it holds 0.5..4, else from the DPI.
uint32_t kav_video_get_ui_scale(void);

// The scale rule shared by the back ends: `env` is KAV_UI_SCALE's text (null
// when unset), `dpi` the back end's DPI.
uint32_t _kav_video_ui_scale(const char *env, uint32_t dpi);
