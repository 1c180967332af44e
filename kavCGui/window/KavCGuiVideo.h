// kavCGui/window/KavCGuiVideo.h
#pragma once
#include "kavCGui/hal/KavCGuiDisp.h"

#include <cstdint>

// The video facade: the window the toolkit shows itself in, behind one set
// of functions so that the toolkit stays independent of the platform. This
// build's back end is headless: no window, the flush copies into a BGRA
// picture in memory, the loop's wait sleeps on an event that any thread can
// set, and there are no video layers. Everything but kav_video_wake runs on
// the GUI thread.

bool kav_video_init(void);  // false when the picture cannot be allocated
void kav_video_exit(void);
// A display driver's flush callback: copies the area (clipped to the picture)
// and calls kav_disp_flush_ready.
void kav_video_flush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *color_p);
void kav_video_get_sizes(int32_t *width, int32_t *height);
uint32_t kav_video_get_dpi(void);  // 0: unknown
void kav_video_set_input_source(void *source);
void kav_video_pump_events(void);
bool kav_video_wait_events(uint32_t ms);  // false on time-out
void kav_video_wake(void);                 // any thread
bool kav_video_should_close(void);
bool kav_video_layers_available(void);
void kav_video_set_title(const char *text);
void kav_video_set_open_size(int32_t width, int32_t height);  // 0 x 0 picks 800 x 480

// The headless picture, for tests and tools: rows of `width` BGRA pixels
// (null before kav_video_init).
const KavCGuiColor_t *kav_video_headless_pixels(int32_t *width, int32_t *height);
// Makes kav_video_should_close answer true, as closing a window would.
void kav_video_headless_request_close(void);
// The compositor's mover for the headless picture: fills `area` with the
// pixels found (dx, dy) before it, both clipped to the picture; false when
// nothing can move.
bool kav_video_headless_move(const KavCGuiArea_t *area, int32_t dx, int32_t dy);
