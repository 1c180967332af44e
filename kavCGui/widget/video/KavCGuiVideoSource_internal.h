// kavCGui/widget/video/KavCGuiVideoSource_internal.h
// The video view's source of decoded frames for "rtsp://" URLs: a session
// that receives, depacketizes and decodes on threads of its own into a
// bounded queue of frames. The view's worker uses only these four calls.
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/frame/KavCMediaImageFrame.h"

#include <cstdint>

struct KavCGuiVideoFrameSource_t;

// KAV_OK with the source running; another status when the session cannot
// be set up (nothing is left behind).
kav_c_status_t _KavCGuiVideoFrameSource_open(const char *url, uint32_t capacity,
                                             struct KavCGuiVideoFrameSource_t **out_source);
// KAV_OK with the oldest frame (the caller owns one reference); anything
// else when none came within the time.
kav_c_status_t _KavCGuiVideoFrameSource_pop(struct KavCGuiVideoFrameSource_t *source, uint32_t timeout_ms,
                                            KavCMedia_ImageFrame_t **out_frame);
bool _KavCGuiVideoFrameSource_failed(struct KavCGuiVideoFrameSource_t *source);
void _KavCGuiVideoFrameSource_close(struct KavCGuiVideoFrameSource_t **source);  // accepts null, clears it
