// kavCGui/widget/video/KavCGuiVideoSource.cpp
// The view's "rtsp://" source: the RTSP H.264 decoded source, whose session,
// assembler and decoder threads fill a bounded queue of frames.
#include "kavCGui/widget/video/KavCGuiVideoSource_internal.h"

#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/rtsp/KavCMediaRtspH264Source.h"

// Adapts the RTSP decoded source to the four calls the video view's worker makes. Open allocates a
// small holder and creates the source in it, pop takes frames from the source's own queue, and
// close destroys the source before its holder. The caller receives the holder only after creation
// succeeded, so it has either a running source or null.
struct KavCGuiVideoFrameSource_t {
    KavCMedia_RtspH264DecodedSource_t *rtsp;
};

kav_c_status_t _KavCGuiVideoFrameSource_open(const char *url, uint32_t capacity, KavCGuiVideoFrameSource_t **out_source) {
    if (out_source == nullptr) return KAV_PARAM_ERR;
    *out_source = nullptr;
    if (url == nullptr || capacity == 0) return KAV_PARAM_ERR;
    auto *s = static_cast<KavCGuiVideoFrameSource_t *>(kav_mem_alloc(sizeof(KavCGuiVideoFrameSource_t)));
    if (s == nullptr) return KAV_MEM_ERR;
    s->rtsp = nullptr;
    const kav_c_status_t st = KavCMedia_RtspH264DecodedSource_create(url, capacity, &s->rtsp);
    if (st != KAV_OK) {
        kav_mem_free(s);
        return st;
    }
    *out_source = s;
    return KAV_OK;
}

kav_c_status_t _KavCGuiVideoFrameSource_pop(KavCGuiVideoFrameSource_t *source, uint32_t timeout_ms,
                                            KavCMedia_ImageFrame_t **out_frame) {
    // Cleared before the checks, so a caller that ignores the status never meets a stale pointer.
    if (out_frame != nullptr) *out_frame = nullptr;
    if (source == nullptr || out_frame == nullptr) return KAV_PARAM_ERR;
    return KavCMedia_FrameQueue_popTimeout(KavCMedia_RtspH264DecodedSource_getFrameQueue(source->rtsp), timeout_ms,
                                           out_frame);
}

bool _KavCGuiVideoFrameSource_failed(KavCGuiVideoFrameSource_t *source) {
    // Null counts as failed, so that a loop polling this comes to an end.
    return source == nullptr || KavCMedia_RtspH264DecodedSource_isSessionFailed(source->rtsp);
}

void _KavCGuiVideoFrameSource_close(KavCGuiVideoFrameSource_t **source) {
    if (source == nullptr || *source == nullptr) return;
    KavCMedia_RtspH264DecodedSource_destroy(&(*source)->rtsp);
    kav_mem_free(*source);
    *source = nullptr;
}
