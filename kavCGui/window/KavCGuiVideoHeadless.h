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

// Fake video layers for tests of their users: while on, the layer functions
// accept what the Direct3D presenter accepts and record every call's effect.
typedef struct KavCGuiHeadlessLayer_t {
    bool in_use, visible, under, yuv, bt709;
    int32_t order;
    int32_t rect[4];  // x, y, width, height
    int32_t clip[4];  // width or height 0: no clip
    int32_t pic_w, pic_h;
    uint32_t pictures;  // pictures set
    // FNV-1a of the last picture's samples, row by row without padding: BGRA
    // rows of width x 4 bytes, or the Y rows then the U and V rows.
    uint64_t hash;
} KavCGuiHeadlessLayer_t;
uint64_t kav_video_headless_hash(uint64_t hash, const uint8_t *rows, int32_t stride, int32_t row_bytes, int32_t count);
enum : uint64_t { KAV_VIDEO_HEADLESS_HASH_START = 14695981039346656037ull };
void kav_video_headless_fake_layers(bool on);  // off also drops every layer
const KavCGuiHeadlessLayer_t *kav_video_headless_layer(int32_t index);  // null for an index outside 0..7
uint32_t kav_video_headless_layer_calls(void);  // kav_video_layer_* calls made while on
// The fake layers still in use at the last kav_video_exit since they were
// turned on (-1: none since): a user that ended the video before giving its
// layers back leaves some.
int32_t kav_video_headless_layers_at_exit(void);
