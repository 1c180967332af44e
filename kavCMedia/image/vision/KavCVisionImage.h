// kavCMedia/image/vision/KavCVisionImage.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <cstddef>
#include <cstdint>

// A camera picture travelling through a vision pipeline with its camera id,
// frame number, capture time and type, an optional foreground picture and
// rectangles, and its JPEG bytes once encoded. Pictures are 8-bit grey (1
// channel) or B, G, R (3 channels), rows back to back, at most 65535 pixels
// a side and 100,000,000 pixels.
//
// Only the reference count is guarded (use/dispose lock the record's
// mutex); a record shared between threads is read-only for its holders, or
// its writers are serialised by the caller. Failures log one line at level 0
// and leave the record as it was.

typedef enum KavCVisionImageType : int {
    KAV_VISION_IMAGE_TYPE_RAW = 0,
    KAV_VISION_IMAGE_TYPE_INTERLACED = 1,
    KAV_VISION_IMAGE_TYPE_JPEG = 8,  // a label for the caller; nothing interprets it
} KavCVisionImageType_t;

typedef enum KavCVisionImageFontSize : int {
    KAV_VISION_IMAGE_FONT_SIZE_NORMAL = 0,   // 14 pixels (also any unknown value)
    KAV_VISION_IMAGE_FONT_SIZE_HIGH = 1,     // 22 pixels
    KAV_VISION_IMAGE_FONT_SIZE_EXTREME = 2,  // 28 pixels
} KavCVisionImageFontSize_t;

typedef struct KavVisionImageBuf {
    int width;
    int height;
    int channels;
    uint8_t *data;  // width x height x channels, owned
} KavVisionImageBuf_t;

typedef struct KavCVisionImageRect {
    int x, y, w, h;
    int extra1, extra2;  // carried for the caller
} KavCVisionImageRect_t;

typedef struct KavCVisionImage {
    int refCount;
    KavCMutex_t *mutex;  // guards refCount only
    int cameraId;
    int frameNumber;
    int64_t timestampUsec;
    KavCVisionImageType_t imageType;
    KavVisionImageBuf_t *img;
    KavVisionImageBuf_t *fgImg;
    KavCVisionImageRect_t *fgRects;
    int fgRectCount;
    int fgRectCapacity;
    uint8_t *jpegBuf;
    size_t jpegLen;
} KavCVisionImage_t;

kav_c_status_t KavCVisionImage_create(KavCVisionImage_t **outImage);
void KavCVisionImage_use(KavCVisionImage_t *image);
void KavCVisionImage_dispose(KavCVisionImage_t **image);  // frees at the last reference; always clears *image
kav_c_status_t KavCVisionImage_clone(const KavCVisionImage_t *src, KavCVisionImage_t **outImage);
kav_c_status_t KavCVisionImage_clear(KavCVisionImage_t *image);

kav_c_status_t KavCVisionImage_setCameraId(KavCVisionImage_t *image, int cameraId);
int KavCVisionImage_getCameraId(const KavCVisionImage_t *image);
kav_c_status_t KavCVisionImage_setFrameNumber(KavCVisionImage_t *image, int frameNumber);
int KavCVisionImage_getFrameNumber(const KavCVisionImage_t *image);
kav_c_status_t KavCVisionImage_setTimestamp(KavCVisionImage_t *image, int64_t timestampUsec);
int64_t KavCVisionImage_getTimestamp(const KavCVisionImage_t *image);
kav_c_status_t KavCVisionImage_setImageType(KavCVisionImage_t *image, KavCVisionImageType_t type);
KavCVisionImageType_t KavCVisionImage_getImageType(const KavCVisionImage_t *image);

// The pixels are copied; the new picture replaces the old one.
kav_c_status_t KavCVisionImage_setImageData(KavCVisionImage_t *image, int width, int height, int channels,
                                           const uint8_t *data);
kav_c_status_t KavCVisionImage_getImageInfo(const KavCVisionImage_t *image, int *outWidth, int *outHeight,
                                           int *outChannels);
uint8_t *KavCVisionImage_getImageData(KavCVisionImage_t *image);  // owned by the record, or null
bool KavCVisionImage_hasImage(const KavCVisionImage_t *image);
kav_c_status_t KavCVisionImage_setForegroundImageData(KavCVisionImage_t *image, int width, int height, int channels,
                                                     const uint8_t *data);
kav_c_status_t KavCVisionImage_getForegroundImageInfo(const KavCVisionImage_t *image, int *outWidth, int *outHeight,
                                                     int *outChannels);
uint8_t *KavCVisionImage_getForegroundImageData(KavCVisionImage_t *image);
bool KavCVisionImage_hasForegroundImage(const KavCVisionImage_t *image);

kav_c_status_t KavCVisionImage_addForegroundRect(KavCVisionImage_t *image, const KavCVisionImageRect_t *rect);
int KavCVisionImage_getForegroundRectCount(const KavCVisionImage_t *image);
kav_c_status_t KavCVisionImage_getForegroundRect(const KavCVisionImage_t *image, int index,
                                                KavCVisionImageRect_t *outRect);
void KavCVisionImage_clearForegroundRects(KavCVisionImage_t *image);

// Rows top..bottom (cut to the picture) become (v >> 2) | 0x80.
kav_c_status_t KavCVisionImage_bandDim(KavCVisionImage_t *image, int top, int bottom);
// A caption: the band of the font's height above the base line y is
// dimmed, then the text drawn from x.
kav_c_status_t KavCVisionImage_textOut(KavCVisionImage_t *image, int x, int y, const char *text);
kav_c_status_t KavCVisionImage_textOutSized(KavCVisionImage_t *image, int x, int y, const char *text,
                                           KavCVisionImageFontSize_t size);
kav_c_status_t KavCVisionImage_drawCameraIcon(KavCVisionImage_t *image, int x, int y, KavCVisionImageFontSize_t size);
// One B, G, R pixel scaled so that its largest channel nears 255.
void KavCVisionImage_pixelConvertRgbMax(const uint8_t *srcRgb, uint8_t *destRgb);

// Encodes the primary picture (grey, or B, G, R turned to R, G, B) with the
// encoder's defaults at `quality` (0 counts as 1) and keeps the bytes; the
// type is not changed. KAV_PARAM_ERR for a quality outside 0..100,
// KAV_INTERNAL_ERR without a picture or when the encoder refuses it.
kav_c_status_t KavCVisionImage_encodeJpeg(KavCVisionImage_t *image, int quality);
// Replaces the primary picture by the decoded JPEG (grey for one component,
// B, G, R for three); the kept JPEG bytes and the other fields stay.
// KAV_FORMAT_ERR for unusable data, KAV_MEM_ERR when memory runs out.
kav_c_status_t KavCVisionImage_decodeJpeg(KavCVisionImage_t *image, const uint8_t *jpegData, size_t jpegLen);
// Lends the kept JPEG bytes (owned by the record); KAV_INTERNAL_ERR before
// any encode.
kav_c_status_t KavCVisionImage_getJpegBuffer(const KavCVisionImage_t *image, const uint8_t **outData, size_t *outLen);
