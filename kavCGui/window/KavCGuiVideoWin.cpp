// kavCGui/window/KavCGuiVideoWin.cpp
// The facade's Windows back end: the Direct3D 11 window driver.
#include "kavCGui/window/KavCGuiVideo.h"

#include "kavCGui/device/driver/KavCDriverDirectX.h"
#include "kavCGui/window/KavCGuiCompositor.h"

#include <cstdlib>

namespace {

// The compositor moves an inclusive area by an offset; the presenter takes
// a corner, a size and the offset.
bool videoMoveGuiTexture(const KavCGuiArea_t *area, int32_t dx, int32_t dy) {
    // Both ends belong to the area, so x 10 to 19 is 10 wide. Widening to int32_t before the
    // subtraction keeps the size from being worked out in the coordinate type.
    return directx_move(area->x1, area->y1, static_cast<int32_t>(area->x2) - area->x1 + 1,
                        static_cast<int32_t>(area->y2) - area->y1 + 1, dx, dy);
}

}  // namespace

bool kav_video_init(void) {
    if (!directx_init()) return false;
    // Installed only once the driver is up, so a failed init leaves the compositor's mover as it
    // was.
    KavCGuiCompositor_setMover(videoMoveGuiTexture);
    return true;
}

void kav_video_exit(void) {
    // Removed before the driver shuts down, so the compositor cannot ask for a move on a presenter
    // that has gone. Keep this order.
    KavCGuiCompositor_setMover(nullptr);
    directx_exit();
}

void kav_video_exit_keep_window(void) {
    // The window stays but the presenter does not, so the mover has to go first here too.
    KavCGuiCompositor_setMover(nullptr);
    directx_exit_keep_window();
}

void kav_video_flush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *color_p) {
    // Nothing here calls kav_disp_flush_ready; `drv` is handed on so that the driver can do it
    // after the last use of `color_p`.
    directx_flush(drv, area, color_p);
}
void kav_video_get_sizes(int32_t *width, int32_t *height) { directx_get_sizes(width, height); }
uint32_t kav_video_get_dpi(void) { return 0; }
void kav_video_set_input_source(void *) {}
void kav_video_pump_events(void) { directx_pump_events(); }
bool kav_video_wait_events(uint32_t ms) { return directx_wait_events(ms); }
void kav_video_wake(void) { directx_wake(); }
bool kav_video_should_close(void) { return directx_should_close(); }

bool kav_video_layers_available(void) { return directx_layers_available(); }
// The index is the driver's own and the other layer calls pass it back unchanged; no table of
// layers is kept on this side.
int32_t kav_video_layer_create(void) { return directx_layer_create(); }
void kav_video_layer_destroy(int32_t index) { directx_layer_destroy(index); }
bool kav_video_layer_set_bgra(int32_t index, const void *pixels, int32_t width, int32_t height, int32_t stride) {
    return directx_layer_set_bgra(index, pixels, width, height, stride);
}
bool kav_video_layer_set_yuv420(int32_t index, const uint8_t *y, int32_t y_stride, const uint8_t *u, int32_t u_stride,
                                const uint8_t *v, int32_t v_stride, int32_t width, int32_t height, bool bt709) {
    // Strides, sizes and pointers go through unchecked, so the limits on a picture are the
    // driver's to enforce, and its answer is returned as it is.
    return directx_layer_set_yuv420(index, y, y_stride, u, u_stride, v, v_stride, width, height, bt709);
}
void kav_video_layer_set_rect(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height, bool visible) {
    directx_layer_set_rect(index, x, y, width, height, visible);
}
void kav_video_layer_set_under(int32_t index, bool under) { directx_layer_set_under(index, under); }
void kav_video_layer_set_clip(int32_t index, int32_t x, int32_t y, int32_t width, int32_t height) {
    directx_layer_set_clip(index, x, y, width, height);
}
void kav_video_layer_set_order(int32_t index, int32_t order) { directx_layer_set_order(index, order); }

void kav_video_set_title(const char *text) { directx_set_title(text); }
void kav_video_set_fullscreen(bool on) { directx_set_fullscreen(on); }
bool kav_video_is_fullscreen(void) { return directx_is_fullscreen(); }
void kav_video_set_dpi_aware(void) { directx_set_dpi_aware(); }
void kav_video_set_dpi_per_monitor(void) { directx_set_dpi_per_monitor(); }
void kav_video_set_open_position(int32_t x, int32_t y) { directx_set_open_position(x, y); }
// Like the other window settings, this is not stored here, so when it takes effect is up to the
// driver.
void kav_video_set_open_size(int32_t width, int32_t height) { directx_set_open_size(width, height); }
void kav_video_set_min_size(int32_t width, int32_t height) { directx_set_min_size(width, height); }
bool kav_video_get_placement(int32_t *left, int32_t *top, int32_t *client_w, int32_t *client_h) {
    return directx_get_placement(left, top, client_w, client_h);
}
bool kav_video_get_work_area(int32_t *client_w, int32_t *client_h) {
    return directx_get_work_area(client_w, client_h);
}
// The environment is read on every call, so a changed value shows at the next one. Without a
// usable text, 120 DPI gives (120 * 256 + 48) / 96 = 320, a scale of 1.25.
uint32_t kav_video_get_ui_scale(void) { return _kav_video_ui_scale(std::getenv("KAV_UI_SCALE"), directx_get_dpi()); }
