// kavCMedia/colorspaces/KavCMediaPixelConvert.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/frame/KavCMediaImageFrame.h"
#include "kavCMedia/image/KavCMediaImageBuffer.h"

#include <cstdint>

// Conversion of pictures between the media pixel formats and 8-bit RGBA,
// with BT.601 or BT.709 coefficients in limited or full range, and of whole
// frames to and from RGBA image buffers. Chroma is taken from (and written
// to) the sample co-sited with the top-left pixel of its block: no
// interpolation, no averaging. Every computed value rounds halves up and
// clamps to 0..255.

typedef enum KavCMedia_YuvColorSpace : uint32_t {
    KAV_MEDIA_YUV_COLOR_SPACE_BT601 = 0,
    KAV_MEDIA_YUV_COLOR_SPACE_BT709 = 1,
} KavCMedia_YuvColorSpace_t;

typedef enum KavCMedia_YuvRange : uint32_t {
    KAV_MEDIA_YUV_RANGE_LIMITED = 0,   // luma 16..235, chroma 16..240
    KAV_MEDIA_YUV_RANGE_FULL = 1,      // 0..255
} KavCMedia_YuvRange_t;

// Planes and strides (bytes) hold as many entries as the format has planes.
// Formats 1..9 only; alpha is 255 except for RGBA8888 and BGRA8888 (copied).
kav_c_status_t KavCMedia_PixelConvert_toRgbaWithColorSpace(KavCMedia_PixelFormat_t srcFormat, uint32_t width,
                                                          uint32_t height, const uint8_t *const *srcPlanes,
                                                          const uint32_t *srcStrides,
                                                          KavCMedia_YuvColorSpace_t colorSpace,
                                                          KavCMedia_YuvRange_t range, uint8_t *out_rgba,
                                                          uint32_t out_stride);
kav_c_status_t KavCMedia_PixelConvert_toRgba(KavCMedia_PixelFormat_t srcFormat, uint32_t width, uint32_t height,
                                            const uint8_t *const *srcPlanes, const uint32_t *srcStrides,
                                            uint8_t *out_rgba, uint32_t out_stride);
kav_c_status_t KavCMedia_PixelConvert_fromRgbaWithColorSpace(uint32_t width, uint32_t height, const uint8_t *rgba,
                                                            uint32_t rgbaStride, KavCMedia_PixelFormat_t dstFormat,
                                                            KavCMedia_YuvColorSpace_t colorSpace,
                                                            KavCMedia_YuvRange_t range, uint8_t *const *dstPlanes,
                                                            const uint32_t *dstStrides);
kav_c_status_t KavCMedia_PixelConvert_fromRgba(uint32_t width, uint32_t height, const uint8_t *rgba,
                                              uint32_t rgbaStride, KavCMedia_PixelFormat_t dstFormat,
                                              uint8_t *const *dstPlanes, const uint32_t *dstStrides);

// A new buffer (the caller owns it) of the frame's picture; 16-bit formats
// are reduced to 8 bits first.
kav_c_status_t KavCMedia_PixelConvert_frameToImageBufferWithColorSpace(const KavCMedia_ImageFrame_t *frame,
                                                                      KavCMedia_YuvColorSpace_t colorSpace,
                                                                      KavCMedia_YuvRange_t range,
                                                                      KavCMedia_ImageBuffer_t **out_buffer);
kav_c_status_t KavCMedia_PixelConvert_frameToImageBuffer(const KavCMedia_ImageFrame_t *frame,
                                                        KavCMedia_ImageBuffer_t **out_buffer);
// A new video frame (the caller owns its reference) of the buffer's picture.
kav_c_status_t KavCMedia_PixelConvert_imageBufferToFrameWithColorSpace(const KavCMedia_ImageBuffer_t *buffer,
                                                                      KavCMedia_PixelFormat_t targetFormat,
                                                                      KavCMedia_YuvColorSpace_t colorSpace,
                                                                      KavCMedia_YuvRange_t range,
                                                                      KavCMedia_ImageFrame_t **out_frame);
kav_c_status_t KavCMedia_PixelConvert_imageBufferToFrame(const KavCMedia_ImageBuffer_t *buffer,
                                                        KavCMedia_PixelFormat_t targetFormat,
                                                        KavCMedia_ImageFrame_t **out_frame);

// The 8-bit planes of a frame: 16-bit formats reduced into one scratch
// block (freed by the destructor), other formats borrowed as they are.
struct KavCMedia_FramePlanes8 {
    KavCMedia_PixelFormat_t format;
    const uint8_t *planes[3];
    uint32_t strides[3];
    uint8_t *scratch;
    KavCMedia_FramePlanes8() : format(KAV_MEDIA_PIXEL_FORMAT_UNKNOWN), planes(), strides(), scratch(nullptr) {}
    ~KavCMedia_FramePlanes8();
    KavCMedia_FramePlanes8(const KavCMedia_FramePlanes8 &) = delete;
    KavCMedia_FramePlanes8 &operator=(const KavCMedia_FramePlanes8 &) = delete;
};
// KAV_MEM_ERR when the scratch block cannot be allocated.
kav_c_status_t KavCMedia_PixelConvert_framePlanes8(const KavCMedia_ImageFrame_t *frame, KavCMedia_FramePlanes8 *out);

// A new vision image (one reference, the caller's) whose primary picture is
// the frame's in B, G, R bytes; 16-bit formats are reduced to 8 bits first.
// An audio frame gives KAV_UNSUPPORTED; on failure *out_image is not written.
struct KavCVisionImage;
kav_c_status_t KavCMedia_PixelConvert_frameToVisionImageWithColorSpace(const KavCMedia_ImageFrame_t *frame,
                                                                      KavCMedia_YuvColorSpace_t colorSpace,
                                                                      KavCMedia_YuvRange_t range,
                                                                      struct KavCVisionImage **out_image);
kav_c_status_t KavCMedia_PixelConvert_frameToVisionImage(const KavCMedia_ImageFrame_t *frame,
                                                        struct KavCVisionImage **out_image);
