// kavCGui/widget/video/KavCGuiVideoSource.cpp
// The RTSP client is not part of the build yet: every session fails to
// start, which the view reports as a failed source.
#include "kavCGui/widget/video/KavCGuiVideoSource_internal.h"

kav_c_status_t _KavCGuiVideoFrameSource_open(const char *url, uint32_t, KavCGuiVideoFrameSource_t **out_source) {
    if (out_source == nullptr) return KAV_PARAM_ERR;
    *out_source = nullptr;
    if (url == nullptr) return KAV_PARAM_ERR;
    return KAV_UNSUPPORTED;
}

kav_c_status_t _KavCGuiVideoFrameSource_pop(KavCGuiVideoFrameSource_t *, uint32_t, KavCMedia_ImageFrame_t **out_frame) {
    if (out_frame != nullptr) *out_frame = nullptr;
    return KAV_PARAM_ERR;
}

bool _KavCGuiVideoFrameSource_failed(KavCGuiVideoFrameSource_t *) { return true; }

void _KavCGuiVideoFrameSource_close(KavCGuiVideoFrameSource_t **source) {
    if (source != nullptr) *source = nullptr;
}
