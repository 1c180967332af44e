// kavCMedia/frame/KavCMediaImageFrame.cpp
#include "kavCMedia/frame/KavCMediaImageFrame.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

namespace {

// Creates, describes and frees reference-counted media frames, each holding either a picture of up
// to three planes or a block of audio samples. The create functions allocate the sample memory
// themselves, while the wrap functions adopt memory of the caller together with an optional free
// function. Both picture paths take their geometry from one layout computation, so strides and
// plane heights agree between them. The last release runs a destroy callback that gives back the
// samples and then the record. The getters check the kind before they read the payload and return
// neutral values for a null or mismatched frame.
constexpr uint64_t kMaxAudioBytes = 1073741824u;  // 1 GiB

// Serves mainly as a mark: destroyFrame compares the function pointer with it to recognise sample
// memory allocated here.
void ownedBlockFree(void *block) { kav_mem_free(block); }

// Runs when the last reference is dropped. The cast from the counter back to the frame holds only
// while `atomic` is the first member of the record.
void destroyFrame(KavCAtomicObject_t *atomic) {
    KavCMedia_ImageFrame_t *f = reinterpret_cast<KavCMedia_ImageFrame_t *>(atomic);
    if (f->freeFunc == ownedBlockFree) {
        kav_mem_free(f->bufferBase);
    } else if (f->freeFunc != nullptr) {
        // A wrapped frame with a null free function reaches neither branch: its samples are only
        // borrowed and must outlive the frame.
        f->freeFunc(f->freeUserData);
    }
    // The record goes last, since the free function and its argument are read from it.
    kav_mem_free(f);
}

// Zeroing first means that a field the caller does not set, such as the timecode, the sequence
// number or an unused plane, reads as zero or null.
KavCMedia_ImageFrame_t *newRecord(KavCMedia_ImageFrameKind_t kind) {
    auto *f = static_cast<KavCMedia_ImageFrame_t *>(kav_mem_alloc(sizeof(KavCMedia_ImageFrame_t)));
    if (f == nullptr) return nullptr;
    std::memset(static_cast<void *>(f), 0, sizeof(*f));
    KavCAtomicObject_init(&f->atomic, destroyFrame);
    f->kind = kind;
    return f;
}

// An oversized picture is reported as a memory error, not a parameter error. Zero sides pass here,
// so callers reject them beforehand.
kav_c_status_t checkPictureSize(uint32_t width, uint32_t height) {
    if (width > KAV_MEDIA_MAX_SIDE || height > KAV_MEDIA_MAX_SIDE) return KAV_MEM_ERR;
    // One side is widened before multiplying, as a 32-bit product could wrap and slip under the
    // limit.
    if (static_cast<uint64_t>(width) * height > KAV_MEDIA_MAX_PIXELS) return KAV_MEM_ERR;
    return KAV_OK;
}

bool isVideo(const KavCMedia_ImageFrame_t *f) { return f != nullptr && f->kind == KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO; }
bool isAudio(const KavCMedia_ImageFrame_t *f) { return f != nullptr && f->kind == KAV_MEDIA_IMAGE_FRAME_KIND_AUDIO; }

// The byte count of an audio block, in 64 bits: channels x sample size x
// samples can pass 2^32 long before the 1 GiB limit applies.
uint64_t audioBytes(KavCMedia_AudioSampleFormat_t fmt, uint32_t channels, uint32_t samples) {
    return static_cast<uint64_t>(channels) * KavCMedia_AudioSampleFormat_getBytesPerSample(fmt) * samples;
}

}  // namespace

// Gives the size of one component, not of a pixel: RGB24 yields 1 although a pixel takes 3 bytes.
// The ranges depend on the order of the enumerators, so a new format must be placed in the group
// of its sample size.
uint32_t KavCMedia_PixelFormat_getBytesPerSample(KavCMedia_PixelFormat_t format) {
    if (format >= KAV_MEDIA_PIXEL_FORMAT_RGB24 && format <= KAV_MEDIA_PIXEL_FORMAT_YUV444P) return 1;
    if (format >= KAV_MEDIA_PIXEL_FORMAT_GRAY16 && format <= KAV_MEDIA_PIXEL_FORMAT_YUV444P16) return 2;
    return 0;
}

// The 0 for an unknown format is what the create and wrap functions test to reject it.
uint32_t KavCMedia_AudioSampleFormat_getBytesPerSample(KavCMedia_AudioSampleFormat_t format) {
    switch (format) {
        case KAV_MEDIA_AUDIO_SAMPLE_FORMAT_U8: return 1;
        case KAV_MEDIA_AUDIO_SAMPLE_FORMAT_S16: return 2;
        case KAV_MEDIA_AUDIO_SAMPLE_FORMAT_S32: return 4;
        case KAV_MEDIA_AUDIO_SAMPLE_FORMAT_F32: return 4;
        default: return 0;
    }
}

// Computes the tightly packed layout, without row padding. Each output may be null if unwanted,
// but not all of them; the plane arrays need room for as many entries as the format has planes, at
// most three.
kav_c_status_t KavCMedia_PixelFormat_computeLayout(KavCMedia_PixelFormat_t format, uint32_t width, uint32_t height,
                                                   uint32_t *out_planeCount, uint32_t *out_planeWidth,
                                                   uint32_t *out_planeHeight, uint32_t *out_planeStride,
                                                   size_t *out_totalSize) {
    KAV_CHECK_PARAM(out_planeCount != NULL || out_planeWidth != NULL || out_planeHeight != NULL ||
                    out_planeStride != NULL || out_totalSize != NULL);
    KAV_CHECK_PARAM(width > 0 && height > 0);
    if (format < KAV_MEDIA_PIXEL_FORMAT_RGB24 || format > KAV_MEDIA_PIXEL_FORMAT_YUV444P16) return KAV_PARAM_ERR;

    // Halved chroma sides round up so that an odd last column or row keeps its chroma sample: a
    // 5x3 picture gets 3x2 chroma, not 2x1.
    const uint64_t w = width, h = height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint64_t bps = KavCMedia_PixelFormat_getBytesPerSample(format);
    uint32_t count = 0;
    uint64_t pw[3] = {0, 0, 0}, ph[3] = {0, 0, 0}, ps[3] = {0, 0, 0};
    switch (format) {
        case KAV_MEDIA_PIXEL_FORMAT_RGB24: count = 1; pw[0] = w; ph[0] = h; ps[0] = 3 * w; break;
        case KAV_MEDIA_PIXEL_FORMAT_RGBA8888:
        case KAV_MEDIA_PIXEL_FORMAT_BGRA8888: count = 1; pw[0] = w; ph[0] = h; ps[0] = 4 * w; break;
        case KAV_MEDIA_PIXEL_FORMAT_GRAY8:
        case KAV_MEDIA_PIXEL_FORMAT_GRAY16: count = 1; pw[0] = w; ph[0] = h; ps[0] = bps * w; break;
        case KAV_MEDIA_PIXEL_FORMAT_NV12:
            // The second plane interleaves two chroma components, so its width counts pairs while
            // its stride counts bytes. At 5x3 the planes take 5 x 3 = 15 and 6 x 2 = 12 bytes, 27
            // in all.
            count = 2; pw[0] = w; ph[0] = h; ps[0] = w; pw[1] = cw; ph[1] = ch; ps[1] = 2 * cw;
            break;
        case KAV_MEDIA_PIXEL_FORMAT_YUV420P:
        // Shares the geometry of YUV420P; nothing computed here tells the two chroma planes apart.
        case KAV_MEDIA_PIXEL_FORMAT_YV12:
        case KAV_MEDIA_PIXEL_FORMAT_YUV420P16:
            count = 3; pw[0] = w; ph[0] = h; pw[1] = pw[2] = cw; ph[1] = ph[2] = ch;
            break;
        case KAV_MEDIA_PIXEL_FORMAT_YUV422P:
        case KAV_MEDIA_PIXEL_FORMAT_YUV422P16:
            // Chroma is halved across but keeps the full height: at 5x3 each chroma plane is 3x3.
            count = 3; pw[0] = w; ph[0] = h; pw[1] = pw[2] = cw; ph[1] = ph[2] = h;
            break;
        // A format added inside the accepted range without a case of its own would land here and
        // be laid out as three full-size planes.
        default:  // the two 4:4:4 formats
            count = 3; pw[0] = pw[1] = pw[2] = w; ph[0] = ph[1] = ph[2] = h;
            break;
    }
    if (count == 3) {
        // The planar cases above leave their strides to this loop, which scales by the sample
        // size: YUV420P16 at 5x3 gets strides 10, 6 and 6, and 54 bytes in total.
        for (uint32_t i = 0; i < 3; ++i) ps[i] = pw[i] * bps;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Unbounded sizes are the caller's to limit, but a layout that cannot
        // be expressed in the record's 32-bit strides or in memory is refused.
        if (ps[i] > UINT32_MAX) return KAV_MEM_ERR;
        total += ps[i] * ph[i];
    }
    if (total > SIZE_MAX) return KAV_MEM_ERR;
    // Outputs are written only after the checks have passed, so a refused layout leaves the
    // caller's variables untouched.
    if (out_planeCount != nullptr) *out_planeCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        if (out_planeWidth != nullptr) out_planeWidth[i] = static_cast<uint32_t>(pw[i]);
        if (out_planeHeight != nullptr) out_planeHeight[i] = static_cast<uint32_t>(ph[i]);
        if (out_planeStride != nullptr) out_planeStride[i] = static_cast<uint32_t>(ps[i]);
    }
    if (out_totalSize != nullptr) *out_totalSize = static_cast<size_t>(total);
    return KAV_OK;
}

// Puts all planes into one block, so a single free returns them. The samples are not initialised
// here, and `out_frame` is written only on success.
kav_c_status_t KavCMedia_ImageFrame_createVideo(uint32_t width, uint32_t height, KavCMedia_PixelFormat_t pixelFormat,
                                                KavCMedia_ImageFrame_t **out_frame) {
    KAV_CHECK_PARAM(out_frame != NULL);
    KAV_CHECK_PARAM(width > 0 && height > 0);
    kav_c_status_t st = checkPictureSize(width, height);
    if (st != KAV_OK) return st;
    uint32_t count = 0, ph[3] = {0, 0, 0}, ps[3] = {0, 0, 0};
    size_t total = 0;
    st = KavCMedia_PixelFormat_computeLayout(pixelFormat, width, height, &count, nullptr, ph, ps, &total);
    if (st != KAV_OK) return st;
    auto *block = static_cast<uint8_t *>(kav_mem_alloc(total));
    if (block == nullptr) return KAV_MEM_ERR;
    KavCMedia_ImageFrame_t *f = newRecord(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO);
    if (f == nullptr) {
        // No frame exists yet to own the block, so it has to be freed by hand.
        kav_mem_free(block);
        return KAV_MEM_ERR;
    }
    KavCMedia_VideoPayload_t &v = f->payload.video;
    v.width = width;
    v.height = height;
    v.pixelFormat = pixelFormat;
    // Starts at the full width of the container, so 16-bit formats report 16 until setBitDepth
    // narrows it.
    v.bitDepth = 8 * KavCMedia_PixelFormat_getBytesPerSample(pixelFormat);
    v.planeCount = count;
    uint8_t *p = block;
    for (uint32_t i = 0; i < count; ++i) {
        v.planes[i].data = p;
        v.planes[i].stride = ps[i];
        v.planes[i].height = ph[i];
        // Planes follow each other without gaps: NV12 at 4x2 has its first plane at offset 0 and
        // its second at 8, in a block of 12 bytes.
        p += static_cast<size_t>(ps[i]) * ph[i];
    }
    f->bufferBase = block;
    f->freeFunc = ownedBlockFree;
    f->freeUserData = block;
    *out_frame = f;
    return KAV_OK;
}

// `sampleCount` is per channel: two channels of S16 with 1024 samples need 2 x 2 x 1024 = 4096
// bytes.
kav_c_status_t KavCMedia_ImageFrame_createAudio(KavCMedia_AudioSampleFormat_t sampleFormat, uint32_t sampleRate,
                                                uint32_t channelCount, uint32_t sampleCount,
                                                KavCMedia_ImageFrame_t **out_frame) {
    KAV_CHECK_PARAM(out_frame != NULL);
    KAV_CHECK_PARAM(sampleRate > 0 && channelCount > 0 && sampleCount > 0);
    if (KavCMedia_AudioSampleFormat_getBytesPerSample(sampleFormat) == 0) return KAV_PARAM_ERR;
    const uint64_t bytes = audioBytes(sampleFormat, channelCount, sampleCount);
    // A block of exactly the limit is still accepted.
    if (bytes > kMaxAudioBytes) return KAV_MEM_ERR;
    void *block = kav_mem_alloc(static_cast<size_t>(bytes));
    if (block == nullptr) return KAV_MEM_ERR;
    KavCMedia_ImageFrame_t *f = newRecord(KAV_MEDIA_IMAGE_FRAME_KIND_AUDIO);
    if (f == nullptr) {
        kav_mem_free(block);
        return KAV_MEM_ERR;
    }
    f->payload.audio = {sampleFormat, sampleRate, channelCount, sampleCount, block};
    f->bufferBase = block;
    f->freeFunc = ownedBlockFree;
    f->freeUserData = block;
    *out_frame = f;
    return KAV_OK;
}

// Adopts planes that may lie anywhere in memory. On failure the free function is not called, so
// the planes stay with the caller; on success it runs once, at the last release.
kav_c_status_t KavCMedia_ImageFrame_wrapVideo(uint32_t width, uint32_t height, KavCMedia_PixelFormat_t pixelFormat,
                                              uint8_t *const *planeData, const uint32_t *planeStride,
                                              KavCMedia_ImageFrameFreeFunc_t freeFunc, void *freeUserData,
                                              KavCMedia_ImageFrame_t **out_frame) {
    KAV_CHECK_PARAM(planeData != NULL);
    KAV_CHECK_PARAM(planeStride != NULL);
    KAV_CHECK_PARAM(out_frame != NULL);
    KAV_CHECK_PARAM(width > 0 && height > 0);
    kav_c_status_t st = checkPictureSize(width, height);
    if (st != KAV_OK) return st;
    uint32_t count = 0, ph[3] = {0, 0, 0}, ps[3] = {0, 0, 0};
    st = KavCMedia_PixelFormat_computeLayout(pixelFormat, width, height, &count, nullptr, ph, ps, nullptr);
    if (st != KAV_OK) return st;
    for (uint32_t i = 0; i < count; ++i) {
        if (planeData[i] == nullptr) return KAV_PARAM_ERR;
        // A larger stride is fine and covers padded rows; a smaller one would make rows overlap.
        // For YUV420P of width 5, the first plane accepts 8 and refuses 4.
        if (planeStride[i] < ps[i]) return KAV_PARAM_ERR;
    }
    KavCMedia_ImageFrame_t *f = newRecord(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO);
    if (f == nullptr) return KAV_MEM_ERR;
    KavCMedia_VideoPayload_t &v = f->payload.video;
    v.width = width;
    v.height = height;
    v.pixelFormat = pixelFormat;
    v.bitDepth = 8 * KavCMedia_PixelFormat_getBytesPerSample(pixelFormat);
    v.planeCount = count;
    // The caller's pointers and strides are copied into the record, so both arrays may go away
    // after the call. The heights come from the computed layout.
    for (uint32_t i = 0; i < count; ++i) v.planes[i] = {planeData[i], planeStride[i], ph[i]};
    f->freeFunc = freeFunc;
    f->freeUserData = freeUserData;
    *out_frame = f;
    return KAV_OK;
}

// Follows the ownership rules of wrapVideo. The size of `data` cannot be checked, so the caller
// must supply the whole block that the format and counts imply.
kav_c_status_t KavCMedia_ImageFrame_wrapAudio(KavCMedia_AudioSampleFormat_t sampleFormat, uint32_t sampleRate,
                                              uint32_t channelCount, uint32_t sampleCount, void *data,
                                              KavCMedia_ImageFrameFreeFunc_t freeFunc, void *freeUserData,
                                              KavCMedia_ImageFrame_t **out_frame) {
    KAV_CHECK_PARAM(data != NULL);
    KAV_CHECK_PARAM(out_frame != NULL);
    KAV_CHECK_PARAM(sampleRate > 0 && channelCount > 0 && sampleCount > 0);
    if (KavCMedia_AudioSampleFormat_getBytesPerSample(sampleFormat) == 0) return KAV_PARAM_ERR;
    if (audioBytes(sampleFormat, channelCount, sampleCount) > kMaxAudioBytes) return KAV_MEM_ERR;
    KavCMedia_ImageFrame_t *f = newRecord(KAV_MEDIA_IMAGE_FRAME_KIND_AUDIO);
    if (f == nullptr) return KAV_MEM_ERR;
    f->payload.audio = {sampleFormat, sampleRate, channelCount, sampleCount, data};
    f->freeFunc = freeFunc;
    f->freeUserData = freeUserData;
    *out_frame = f;
    return KAV_OK;
}

// Returns the same pointer, not a copy, so both holders share the samples, and each needs a
// release of its own.
KavCMedia_ImageFrame_t *KavCMedia_ImageFrame_retain(KavCMedia_ImageFrame_t *frame) {
    if (frame == nullptr) return nullptr;
    KavCAtomicObject_duplicate(&frame->atomic);
    return frame;
}

void KavCMedia_ImageFrame_release(KavCMedia_ImageFrame_t **frame) {
    if (frame == nullptr || *frame == nullptr) return;
    KavCMedia_ImageFrame_t *f = *frame;
    *frame = nullptr;
    KavCAtomicObject_release(&f->atomic);
}

// Only a snapshot: other threads may retain or release before the caller acts on the number.
int32_t KavCMedia_ImageFrame_getReferenceCount(const KavCMedia_ImageFrame_t *frame) {
    return frame == nullptr ? 0 : KavCAtomicObject_referenceCount(&frame->atomic);
}

// A null frame reports the video kind, so the result does not prove that there is a frame.
KavCMedia_ImageFrameKind_t KavCMedia_ImageFrame_getKind(const KavCMedia_ImageFrame_t *frame) {
    return frame == nullptr ? KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO : frame->kind;
}
uint32_t KavCMedia_ImageFrame_getWidth(const KavCMedia_ImageFrame_t *f) { return isVideo(f) ? f->payload.video.width : 0; }
uint32_t KavCMedia_ImageFrame_getHeight(const KavCMedia_ImageFrame_t *f) { return isVideo(f) ? f->payload.video.height : 0; }
KavCMedia_PixelFormat_t KavCMedia_ImageFrame_getPixelFormat(const KavCMedia_ImageFrame_t *f) {
    return isVideo(f) ? f->payload.video.pixelFormat : KAV_MEDIA_PIXEL_FORMAT_UNKNOWN;
}
uint32_t KavCMedia_ImageFrame_getBitDepth(const KavCMedia_ImageFrame_t *f) { return isVideo(f) ? f->payload.video.bitDepth : 0; }
uint32_t KavCMedia_ImageFrame_getPlaneCount(const KavCMedia_ImageFrame_t *f) { return isVideo(f) ? f->payload.video.planeCount : 0; }

// The index is held against the plane count of the format, so asking NV12 for plane 2 gives null
// although the record has three entries.
uint8_t *KavCMedia_ImageFrame_getPlaneData(KavCMedia_ImageFrame_t *f, uint32_t i) {
    return isVideo(f) && i < f->payload.video.planeCount ? f->payload.video.planes[i].data : nullptr;
}
const uint8_t *KavCMedia_ImageFrame_getPlaneDataConst(const KavCMedia_ImageFrame_t *f, uint32_t i) {
    return isVideo(f) && i < f->payload.video.planeCount ? f->payload.video.planes[i].data : nullptr;
}
// The stride is in bytes and may exceed the visible row in a wrapped frame, so rows must be
// stepped by it and not by the width.
uint32_t KavCMedia_ImageFrame_getPlaneStride(const KavCMedia_ImageFrame_t *f, uint32_t i) {
    return isVideo(f) && i < f->payload.video.planeCount ? f->payload.video.planes[i].stride : 0;
}
// Counts the rows of this plane, which for subsampled chroma are fewer than the picture height.
uint32_t KavCMedia_ImageFrame_getPlaneHeight(const KavCMedia_ImageFrame_t *f, uint32_t i) {
    return isVideo(f) && i < f->payload.video.planeCount ? f->payload.video.planes[i].height : 0;
}

KavCMedia_AudioSampleFormat_t KavCMedia_ImageFrame_getSampleFormat(const KavCMedia_ImageFrame_t *f) {
    return isAudio(f) ? f->payload.audio.sampleFormat : KAV_MEDIA_AUDIO_SAMPLE_FORMAT_UNKNOWN;
}
uint32_t KavCMedia_ImageFrame_getSampleRate(const KavCMedia_ImageFrame_t *f) { return isAudio(f) ? f->payload.audio.sampleRate : 0; }
uint32_t KavCMedia_ImageFrame_getChannelCount(const KavCMedia_ImageFrame_t *f) { return isAudio(f) ? f->payload.audio.channelCount : 0; }
uint32_t KavCMedia_ImageFrame_getSampleCount(const KavCMedia_ImageFrame_t *f) { return isAudio(f) ? f->payload.audio.sampleCount : 0; }
void *KavCMedia_ImageFrame_getAudioData(KavCMedia_ImageFrame_t *f) { return isAudio(f) ? f->payload.audio.data : nullptr; }
const void *KavCMedia_ImageFrame_getAudioDataConst(const KavCMedia_ImageFrame_t *f) {
    return isAudio(f) ? f->payload.audio.data : nullptr;
}

void KavCMedia_ImageFrame_setTimecode(KavCMedia_ImageFrame_t *frame, const KavCMedia_SmpteTimeCode_t *tc) {
    if (frame != nullptr && tc != nullptr) frame->timecode = *tc;
}
void KavCMedia_ImageFrame_getTimecode(const KavCMedia_ImageFrame_t *frame, KavCMedia_SmpteTimeCode_t *out_tc) {
    if (out_tc == nullptr) return;
    if (frame == nullptr) {
        // Without a frame the output is still cleared, so the caller does not read stale values.
        std::memset(out_tc, 0, sizeof(*out_tc));
        return;
    }
    *out_tc = frame->timecode;
}
void KavCMedia_ImageFrame_setSequenceNumber(KavCMedia_ImageFrame_t *frame, uint64_t seq) {
    if (frame != nullptr) frame->sequenceNumber = seq;
}
uint64_t KavCMedia_ImageFrame_getSequenceNumber(const KavCMedia_ImageFrame_t *frame) {
    return frame == nullptr ? 0 : frame->sequenceNumber;
}

// Records how many bits of each sample are meaningful; the samples themselves are not converted.
kav_c_status_t KavCMedia_ImageFrame_setBitDepth(KavCMedia_ImageFrame_t *f, uint32_t bitDepth) {
    KAV_CHECK_PARAM(f != NULL && f->kind == KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO);
    const uint32_t containerBits = 8 * KavCMedia_PixelFormat_getBytesPerSample(f->payload.video.pixelFormat);
    // An 8-bit container takes 8 alone, and a 16-bit one takes 9 to 16. So 10 is accepted for
    // YUV420P16 but refused for YUV420P, and 8 is refused for any 16-bit format.
    KAV_CHECK_PARAM(bitDepth >= 1 && bitDepth <= containerBits &&
                    (containerBits == 8 ? bitDepth == 8 : bitDepth > 8));
    f->payload.video.bitDepth = bitDepth;
    return KAV_OK;
}
