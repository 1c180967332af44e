// kavCMedia/frame/KavCMediaImageFrame.h
#pragma once
#include "kavCCoreLib/foundation/KavCAtomicObject.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// Reference-counted media frames: a picture of up to three planes or a block
// of interleaved audio samples. A created frame owns one block with all its
// samples; a wrapped frame borrows memory and calls freeFunc on its last
// release (the frame pool takes its buffers back that way).

typedef enum KavCMedia_ImageFrameKind : uint32_t {
    // Zero, so a record cleared with memset counts as video until its kind is set. Packets use
    // this enum too, and KavCMedia_Packet_getMediaKind answers with this value for a null packet.
    KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO = 0,
    KAV_MEDIA_IMAGE_FRAME_KIND_AUDIO = 1,
} KavCMedia_ImageFrameKind_t;

// The values are codes, not rates: 4 stands for 29.97 and 5 for 30, so they must not enter
// arithmetic as frames per second. A zeroed time code carries the unknown rate.
typedef enum KavCMedia_SmpteFrameRate : uint32_t {
    KAV_MEDIA_SMPTE_FRAME_RATE_UNKNOWN = 0,
    KAV_MEDIA_SMPTE_FRAME_RATE_23_976 = 1,
    KAV_MEDIA_SMPTE_FRAME_RATE_24 = 2,
    KAV_MEDIA_SMPTE_FRAME_RATE_25 = 3,
    KAV_MEDIA_SMPTE_FRAME_RATE_29_97 = 4,
    KAV_MEDIA_SMPTE_FRAME_RATE_30 = 5,
    KAV_MEDIA_SMPTE_FRAME_RATE_50 = 6,
    KAV_MEDIA_SMPTE_FRAME_RATE_59_94 = 7,
    KAV_MEDIA_SMPTE_FRAME_RATE_60 = 8,
} KavCMedia_SmpteFrameRate_t;

// A label in hours, minutes, seconds and frames. The frames field counts within the second, so its
// upper end depends on rate: at 25 it runs from 0 to 24. The struct itself enforces no ranges.
typedef struct KavCMedia_SmpteTimeCode {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t frames;
    KavCMedia_SmpteFrameRate_t rate;
    // Drop-frame counting leaves out labels, not pictures, to keep 29.97 material close to clock
    // time. Labels 00 and 01 are skipped at the start of each minute except every tenth one, so
    // 00:00:59 frame 29 is followed by 00:01:00 frame 02.
    bool dropFrame;
} KavCMedia_SmpteTimeCode_t;

// The codes do not equal the sample widths: S32 is 3 but takes four bytes. Buffer sizes therefore
// need the width from KavCMedia_AudioSampleFormat_getBytesPerSample and not the enum value.
typedef enum KavCMedia_AudioSampleFormat : uint32_t {
    KAV_MEDIA_AUDIO_SAMPLE_FORMAT_UNKNOWN = 0,
    KAV_MEDIA_AUDIO_SAMPLE_FORMAT_U8 = 1,
    KAV_MEDIA_AUDIO_SAMPLE_FORMAT_S16 = 2,
    KAV_MEDIA_AUDIO_SAMPLE_FORMAT_S32 = 3,
    KAV_MEDIA_AUDIO_SAMPLE_FORMAT_F32 = 4,
} KavCMedia_AudioSampleFormat_t;

typedef enum KavCMedia_PixelFormat : uint32_t {
    KAV_MEDIA_PIXEL_FORMAT_UNKNOWN = 0,
    KAV_MEDIA_PIXEL_FORMAT_RGB24 = 1,
    KAV_MEDIA_PIXEL_FORMAT_RGBA8888 = 2,
    KAV_MEDIA_PIXEL_FORMAT_BGRA8888 = 3,
    KAV_MEDIA_PIXEL_FORMAT_GRAY8 = 4,
    KAV_MEDIA_PIXEL_FORMAT_YUV420P = 5,
    // Same subsampling as YUV420P, but the V plane comes before the U plane. Treating one as the
    // other swaps the two colour differences.
    KAV_MEDIA_PIXEL_FORMAT_YV12 = 6,
    // Two planes: luma, then U and V bytes in turn at half the width and height. A 1920x1080
    // picture has 540 chroma rows of 960 pairs, so 1920 bytes each.
    KAV_MEDIA_PIXEL_FORMAT_NV12 = 7,
    KAV_MEDIA_PIXEL_FORMAT_YUV422P = 8,
    KAV_MEDIA_PIXEL_FORMAT_YUV444P = 9,
    KAV_MEDIA_PIXEL_FORMAT_GRAY16 = 10,
    // The formats ending in 16 store two bytes per sample, so a luma row 1920 samples wide needs a
    // stride of at least 3840 bytes.
    KAV_MEDIA_PIXEL_FORMAT_YUV420P16 = 11,
    KAV_MEDIA_PIXEL_FORMAT_YUV422P16 = 12,
    KAV_MEDIA_PIXEL_FORMAT_YUV444P16 = 13,
} KavCMedia_PixelFormat_t;

// Pictures are bounded where they enter: per side and in total.
enum : uint32_t { KAV_MEDIA_MAX_SIDE = 65535u, KAV_MEDIA_MAX_PIXELS = 100000000u };

// Receives only userData, neither the frame nor the data pointer, so whatever is needed to find
// and return the buffer must be reachable from it. Packets use the same type.
typedef void (*KavCMedia_ImageFrameFreeFunc_t)(void *userData);

// Row y starts at data + y * stride, and a stride may be longer than the visible row, so a plane
// cannot be assumed to be packed. With a stride of 2048, row 2 starts at byte 4096. Both fields
// are 32 bits wide, so widen one before multiplying them.
typedef struct KavCMedia_ImagePlane {
    uint8_t *data;
    uint32_t stride;  // bytes
    uint32_t height;  // rows
} KavCMedia_ImagePlane_t;

typedef struct KavCMedia_VideoPayload {
    uint32_t width;
    uint32_t height;
    KavCMedia_PixelFormat_t pixelFormat;
    // Kept apart from pixelFormat because a two-byte sample may hold fewer meaningful bits, such
    // as 10.
    uint32_t bitDepth;
    uint32_t planeCount;
    KavCMedia_ImagePlane_t planes[3];
} KavCMedia_VideoPayload_t;

// Samples are interleaved: channel c at time t is element t * channelCount + c. In stereo, time 3
// of channel 1 is element 7.
typedef struct KavCMedia_AudioPayload {
    KavCMedia_AudioSampleFormat_t sampleFormat;
    uint32_t sampleRate;
    uint32_t channelCount;
    uint32_t sampleCount;
    void *data;
} KavCMedia_AudioPayload_t;

typedef struct KavCMedia_ImageFrame {
    // As the first member it shares the frame's address, so a pointer to it can be cast back to
    // the frame, which is how packets do it in destroyPacket.
    KavCAtomicObject_t atomic;
    KavCMedia_ImageFrameKind_t kind;
    KavCMedia_SmpteTimeCode_t timecode;
    uint64_t sequenceNumber;
    // kind tells which member is live. The two overlap in memory, so check kind before reading
    // either one directly.
    union {
        KavCMedia_VideoPayload_t video;
        KavCMedia_AudioPayload_t audio;
    } payload;
    void *bufferBase;
    KavCMedia_ImageFrameFreeFunc_t freeFunc;
    void *freeUserData;
} KavCMedia_ImageFrame_t;

// Both picture limits matter: 65535 * 65535 is 4294836225, which still fits in 32 bits but is far
// above KAV_MEDIA_MAX_PIXELS.
kav_c_status_t KavCMedia_ImageFrame_createVideo(uint32_t width, uint32_t height, KavCMedia_PixelFormat_t pixelFormat,
                                                KavCMedia_ImageFrame_t **out_frame);
kav_c_status_t KavCMedia_ImageFrame_createAudio(KavCMedia_AudioSampleFormat_t sampleFormat, uint32_t sampleRate,
                                                uint32_t channelCount, uint32_t sampleCount,
                                                KavCMedia_ImageFrame_t **out_frame);
// Strides are as given, but never below the plane's row: a shorter stride
// would make rows overlap and every reader run past the caller's memory.
kav_c_status_t KavCMedia_ImageFrame_wrapVideo(uint32_t width, uint32_t height, KavCMedia_PixelFormat_t pixelFormat,
                                              uint8_t *const *planeData, const uint32_t *planeStride,
                                              KavCMedia_ImageFrameFreeFunc_t freeFunc, void *freeUserData,
                                              KavCMedia_ImageFrame_t **out_frame);
// The samples are borrowed, so they must stay valid until the last reference is gone, not just for
// the duration of this call.
kav_c_status_t KavCMedia_ImageFrame_wrapAudio(KavCMedia_AudioSampleFormat_t sampleFormat, uint32_t sampleRate,
                                              uint32_t channelCount, uint32_t sampleCount, void *data,
                                              KavCMedia_ImageFrameFreeFunc_t freeFunc, void *freeUserData,
                                              KavCMedia_ImageFrame_t **out_frame);

KavCMedia_ImageFrame_t *KavCMedia_ImageFrame_retain(KavCMedia_ImageFrame_t *frame);
void KavCMedia_ImageFrame_release(KavCMedia_ImageFrame_t **frame);
int32_t KavCMedia_ImageFrame_getReferenceCount(const KavCMedia_ImageFrame_t *frame);

KavCMedia_ImageFrameKind_t KavCMedia_ImageFrame_getKind(const KavCMedia_ImageFrame_t *frame);
uint32_t KavCMedia_ImageFrame_getWidth(const KavCMedia_ImageFrame_t *frame);
uint32_t KavCMedia_ImageFrame_getHeight(const KavCMedia_ImageFrame_t *frame);
KavCMedia_PixelFormat_t KavCMedia_ImageFrame_getPixelFormat(const KavCMedia_ImageFrame_t *frame);
uint32_t KavCMedia_ImageFrame_getBitDepth(const KavCMedia_ImageFrame_t *frame);
uint32_t KavCMedia_ImageFrame_getPlaneCount(const KavCMedia_ImageFrame_t *frame);
// The pointer is borrowed from the frame. Keep a reference for as long as it is used, because the
// last release gives up the memory behind it.
uint8_t *KavCMedia_ImageFrame_getPlaneData(KavCMedia_ImageFrame_t *frame, uint32_t planeIndex);
const uint8_t *KavCMedia_ImageFrame_getPlaneDataConst(const KavCMedia_ImageFrame_t *frame, uint32_t planeIndex);
uint32_t KavCMedia_ImageFrame_getPlaneStride(const KavCMedia_ImageFrame_t *frame, uint32_t planeIndex);
uint32_t KavCMedia_ImageFrame_getPlaneHeight(const KavCMedia_ImageFrame_t *frame, uint32_t planeIndex);
KavCMedia_AudioSampleFormat_t KavCMedia_ImageFrame_getSampleFormat(const KavCMedia_ImageFrame_t *frame);
uint32_t KavCMedia_ImageFrame_getSampleRate(const KavCMedia_ImageFrame_t *frame);
uint32_t KavCMedia_ImageFrame_getChannelCount(const KavCMedia_ImageFrame_t *frame);
uint32_t KavCMedia_ImageFrame_getSampleCount(const KavCMedia_ImageFrame_t *frame);
void *KavCMedia_ImageFrame_getAudioData(KavCMedia_ImageFrame_t *frame);
const void *KavCMedia_ImageFrame_getAudioDataConst(const KavCMedia_ImageFrame_t *frame);
void KavCMedia_ImageFrame_setTimecode(KavCMedia_ImageFrame_t *frame, const KavCMedia_SmpteTimeCode_t *tc);
void KavCMedia_ImageFrame_getTimecode(const KavCMedia_ImageFrame_t *frame, KavCMedia_SmpteTimeCode_t *out_tc);
void KavCMedia_ImageFrame_setSequenceNumber(KavCMedia_ImageFrame_t *frame, uint64_t seq);
uint64_t KavCMedia_ImageFrame_getSequenceNumber(const KavCMedia_ImageFrame_t *frame);
// Unlike the other setters this one returns a status, so a caller must not assume that the new
// depth was taken.
kav_c_status_t KavCMedia_ImageFrame_setBitDepth(KavCMedia_ImageFrame_t *frame, uint32_t bitDepth);

uint32_t KavCMedia_PixelFormat_getBytesPerSample(KavCMedia_PixelFormat_t format);
uint32_t KavCMedia_AudioSampleFormat_getBytesPerSample(KavCMedia_AudioSampleFormat_t format);
// Any output may be null (at least one must not be); arrays take three
// entries and only the planes that exist are written. No size limit here.
kav_c_status_t KavCMedia_PixelFormat_computeLayout(KavCMedia_PixelFormat_t format, uint32_t width, uint32_t height,
                                                   uint32_t *out_planeCount, uint32_t *out_planeWidth,
                                                   uint32_t *out_planeHeight, uint32_t *out_planeStride,
                                                   size_t *out_totalSize);
