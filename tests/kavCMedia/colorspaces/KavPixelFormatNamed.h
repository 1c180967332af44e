// The pixel formats by the names the python models use for them.
#pragma once

#include "kavCMedia/frame/KavCMediaImageFrame.h"

#include <gtest/gtest.h>

#include <string>

namespace kavpixtest {

// Turns a format name into its enum value by exact, case-sensitive comparison. A name that matches
// nothing records a non-fatal gtest failure and still yields YUV444P, so the calling test runs on
// with a usable value but ends up failed.
inline KavCMedia_PixelFormat_t formatNamed(const std::string &name) {
    if (name == "yuv420p") return KAV_MEDIA_PIXEL_FORMAT_YUV420P;
    if (name == "yv12") return KAV_MEDIA_PIXEL_FORMAT_YV12;
    if (name == "nv12") return KAV_MEDIA_PIXEL_FORMAT_NV12;
    if (name == "yuv422p") return KAV_MEDIA_PIXEL_FORMAT_YUV422P;
    if (name == "yuv444p") return KAV_MEDIA_PIXEL_FORMAT_YUV444P;
    if (name == "gray16") return KAV_MEDIA_PIXEL_FORMAT_GRAY16;
    if (name == "yuv420p16") return KAV_MEDIA_PIXEL_FORMAT_YUV420P16;
    if (name == "yuv422p16") return KAV_MEDIA_PIXEL_FORMAT_YUV422P16;
    if (name == "yuv444p16") return KAV_MEDIA_PIXEL_FORMAT_YUV444P16;
    ADD_FAILURE() << "no format " << name;
    return KAV_MEDIA_PIXEL_FORMAT_YUV444P;
}

}  // namespace kavpixtest
