// kavCGui/window/KavCGuiVideoHeadless.h
#pragma once
#include "kavCGui/window/KavCGuiVideo.h"

#include <cstdint>

// The headless back end of the video facade, for tests and tools on both
// builds: no window, the flush copies into a BGRA picture in memory, the
// loop's wait sleeps on an event any thread can set, there are no video
// layers, DPI is unknown and the window settings are only stored.
// kav_video_init installs the compositor's mover over the picture.

// The picture: rows of `width` BGRA pixels (null before kav_video_init).
const KavCGuiColor_t *kav_video_headless_pixels(int32_t *width, int32_t *height);
// Makes kav_video_should_close answer true, as closing a window would.
void kav_video_headless_request_close(void);
// The compositor's mover for the picture: fills `area` with the pixels found
// (dx, dy) before it, both clipped to the picture; false when nothing can move.
bool kav_video_headless_move(const KavCGuiArea_t *area, int32_t dx, int32_t dy);
