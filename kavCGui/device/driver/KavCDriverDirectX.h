// kavCGui/device/driver/KavCDriverDirectX.h
#pragma once
#include "kavCGui/hal/KavCGuiDisp.h"

#include <cstdint>

// The Direct3D 11 window driver (Windows only): the toolkit's one top-level
// window, its message pump and wait, full screen, placement and DPI, and
// the presenter that uploads the GUI picture into a texture and draws it,
// with up to 8 video layers under or over it, to the swap chain. The toolkit
// reaches it only through the video facade (KavCGuiVideo.h). Everything runs
// on the GUI thread except directx_wake. Messages go to KavCLog at level 0,
// each beginning "KavCDriverDirectXWin: ".

bool directx_init(void);
void directx_exit(void);
// The device and swap chain only, once idle; the window stays (see kav_video_exit_keep_window).
void directx_exit_keep_window(void);
void *directx_get_hwnd(void);  // the native window, null when there is none
void directx_get_sizes(int32_t *width, int32_t *height);
void directx_pump_events(void);
bool directx_wait_events(uint32_t ms);  // false on time-out
void directx_wake(void);                 // any thread
bool directx_should_close(void);
void directx_set_title(const char *text);
void directx_set_fullscreen(bool on);
bool directx_is_fullscreen(void);
void directx_set_dpi_aware(void);
void directx_set_dpi_per_monitor(void);
void directx_set_open_size(int32_t width, int32_t height);
void directx_set_open_position(int32_t x, int32_t y);
void directx_set_min_size(int32_t width, int32_t height);
bool directx_get_placement(int32_t *left, int32_t *top, int32_t *client_w, int32_t *client_h);
bool directx_get_work_area(int32_t *client_w, int32_t *client_h);
uint32_t directx_get_dpi(void);

// The presenter.
void directx_flush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *color_p);
bool directx_layers_available(void);
int32_t directx_layer_create(void);
void directx_layer_destroy(int32_t index);
bool directx_layer_set_bgra(int32_t index, const void *pixels, int32_t width, int32_t height, int32_t stride);
bool directx_layer_set_yuv420(int32_t index, const uint8_t *y, int32_t y_stride, const uint8_t *u, int32_t u_stride,
                              const uint8_t *v, int32_t v_stride, int32_t width, int32_t height, bool bt709);
void directx_layer_set_rect(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height, bool visible);
void directx_layer_set_under(int32_t index, bool under);
void directx_layer_set_clip(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height);
void directx_layer_set_order(int32_t index, int32_t order);
bool directx_move(int32_t x, int32_t y, int32_t width, int32_t height, int32_t dx, int32_t dy);

// The opening size from a KAV_DIRECTX_WIDTH or KAV_DIRECTX_HEIGHT text: a
// decimal number 1..16384, else 0 (the default). Null gives 0.
int32_t _directx_size_from_env(const char *text);
// Copies `text` into `out` (capacity `size` >= 1), cut to at most size - 1
// bytes at a code-point boundary, and terminates it.
void _directx_copy_title(char *out, size_t size, const char *text);

#if defined(KAV_TEST_HOOKS)
// Test builds only. The next `count` presents do not present: they fail
// with `present_hr`, and the device then reports `removed_reason`.
void directx_test_fail_presents(uint32_t present_hr, uint32_t removed_reason, uint32_t count);
// While set, the device counts as still busy with the previous present
// (presents are put off, as when a present's work takes long); a present
// with capture on is never put off.
void directx_test_hold_frames(bool hold);
bool directx_test_present_deferred(void);  // a present waits for the device
bool directx_test_warmed_up(void);  // a present that drew a layer was carried out: none is put off now
// Device creation fails while set (to test what a failed recreation does).
void directx_test_fail_device_creation(bool fail);
// While on, every present first copies the back buffer into a staging
// texture and keeps its pixels; the last copy is read with
// directx_test_read_back (BGRA rows of width pixels, null when none).
void directx_test_capture(bool on);
const uint8_t *directx_test_read_back(int32_t *width, int32_t *height);
uint32_t directx_test_presents(void);       // presents done since start
uint32_t directx_test_recreations(void);    // device recreations after a loss
// The time-out in milliseconds the last wait for events gave the system.
uint32_t directx_test_last_wait_ms(void);
// How long the end of the device waits for its queued work (0: the
// driver's own bound).
void directx_test_drain_ms(uint32_t ms);
// The sizes of a layer's textures (0 when it has none), plane 0..2.
bool directx_test_layer_texture_size(int32_t index, int32_t plane, int32_t *width, int32_t *height);
// How many times the last present blended the GUI over an under layer (0
// where nothing of the GUI lies over any), and how many times the YUV
// coefficients were written since start.
uint32_t directx_test_gui_blends(void);
uint32_t directx_test_constant_writes(void);
// The bytes of the largest single copy into a layer texture since the last call.
uint64_t directx_test_layer_copy_largest(void);
// How many times the GUI's quads were written since start, and the draws and
// the viewports and scissors set by the last present.
uint32_t directx_test_quad_writes(void);
void directx_test_last_present_calls(uint32_t *draws, uint32_t *cuts);
// The order in which the last present drew its layers (indexes), and how many.
uint32_t directx_test_draw_order(int32_t *indexes, uint32_t capacity);
#endif
