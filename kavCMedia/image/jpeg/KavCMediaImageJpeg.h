// kavCMedia/image/jpeg/KavCMediaImageJpeg.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/image/KavCMediaImageBuffer.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegEncoder.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegMarkers.h"

#include <cstdint>

// The media library's public JPEG interface over the in-house codec. The
// external-library backend is a build option that is switched off: its
// entry points log and answer KAV_UNSUPPORTED. No shared state: calls on
// different inputs may run on several threads at once.

typedef enum KavCMedia_JpegBackend : uint32_t {
    KAV_MEDIA_JPEG_BACKEND_INHOUSE = 0,
    KAV_MEDIA_JPEG_BACKEND_LIBJPEG = 1,
} KavCMedia_JpegBackend_t;

typedef struct KavCMedia_JpegMetadata {
    bool hasIccProfile;
    uint8_t *iccProfile;  // owned by the metadata holder
    uint32_t iccProfileSize;
} KavCMedia_JpegMetadata_t;

typedef struct KavCMedia_JpegImageInfo {
    uint32_t width;
    uint32_t height;
    uint8_t componentCount;
    bool progressive;
    KavCMedia_JpegColorSpace_t colorSpace;
    bool hasIccProfile;
} KavCMedia_JpegImageInfo_t;

// True for data beginning with FF D8.
bool KavCMedia_ImageJpeg_probe(const uint8_t *data, uint32_t size);
// The header's facts (cleared first); the header's status.
kav_c_status_t KavCMedia_ImageJpeg_readInfo(const uint8_t *data, uint32_t size, KavCMedia_JpegImageInfo_t *outInfo);

// Decoding to RGBA8. *out_image is set to null before decoding and holds a
// new buffer (the caller's) on success. Metadata, when asked for, receives
// the assembled ICC profile (free with KavCMedia_JpegMetadata_destroy).
kav_c_status_t KavCMedia_ImageJpeg_decodeBuffer(const uint8_t *data, uint32_t size,
                                                KavCMedia_ImageBuffer_t **out_image);
kav_c_status_t KavCMedia_ImageJpeg_decodeBufferWithBackend(KavCMedia_JpegBackend_t backend, const uint8_t *data,
                                                           uint32_t size, KavCMedia_ImageBuffer_t **out_image);
// denominator 1, 2, 4 or 8.
kav_c_status_t KavCMedia_ImageJpeg_decodeBufferScaled(const uint8_t *data, uint32_t size, uint32_t denominator,
                                                      KavCMedia_ImageBuffer_t **out_image);
kav_c_status_t KavCMedia_ImageJpeg_decodeStream(void *stream, KavCMedia_ImageBuffer_t **out_image);
kav_c_status_t KavCMedia_ImageJpeg_decodeBufferExt(const uint8_t *data, uint32_t size,
                                                   KavCMedia_ImageBuffer_t **out_image,
                                                   KavCMedia_JpegMetadata_t *out_metadata);
kav_c_status_t KavCMedia_ImageJpeg_decodeBufferExtWithBackend(KavCMedia_JpegBackend_t backend, const uint8_t *data,
                                                              uint32_t size, KavCMedia_ImageBuffer_t **out_image,
                                                              KavCMedia_JpegMetadata_t *out_metadata);
// Converted to sRGB through an embedded RGB profile when there is a usable
// one; a profile that cannot be used leaves the pixels as decoded (status 0).
kav_c_status_t KavCMedia_ImageJpeg_decodeBufferColorManaged(const uint8_t *data, uint32_t size,
                                                            KavCMedia_ImageBuffer_t **out_image,
                                                            bool *out_wasColorManaged);
// The whole file is read first (its size taken in 64 bits: a file past a
// uint32 size is KAV_MEM_ERR, an empty one KAV_FORMAT_ERR, a missing one
// KAV_IO_OPEN_ERR).
kav_c_status_t KavCMedia_ImageJpeg_decodeFile(const char *path, KavCMedia_ImageBuffer_t **out_image);
kav_c_status_t KavCMedia_ImageJpeg_decodeFileExt(const char *path, KavCMedia_ImageBuffer_t **out_image,
                                                 KavCMedia_JpegMetadata_t *out_metadata);

// Encoding of an RGBA8 buffer (alpha ignored); on failure the outputs are
// null and 0. The plain forms use the encoder's defaults at quality 90.
kav_c_status_t KavCMedia_ImageJpeg_encodeBufferOptions(const KavCMedia_ImageBuffer_t *image,
                                                       const KavCMedia_JpegEncodeOptions_t *options,
                                                       uint8_t **out_data, uint32_t *out_size);
kav_c_status_t KavCMedia_ImageJpeg_encodeBuffer(const KavCMedia_ImageBuffer_t *image, uint8_t **out_data,
                                                uint32_t *out_size);
kav_c_status_t KavCMedia_ImageJpeg_encodeBufferWithBackend(KavCMedia_JpegBackend_t backend,
                                                           const KavCMedia_ImageBuffer_t *image, int quality,
                                                           uint8_t **out_data, uint32_t *out_size);
kav_c_status_t KavCMedia_ImageJpeg_encodeBufferExt(const KavCMedia_ImageBuffer_t *image, const uint8_t *iccProfile,
                                                   uint32_t iccProfileSize, uint8_t **out_data, uint32_t *out_size);
// Replaces `path` whole or not at all (the core's durable write):
// KAV_IO_OPEN_ERR when it cannot be made, KAV_IO_WRITE_ERR for a failed
// write, flush or close, or the encoder's status.
kav_c_status_t KavCMedia_ImageJpeg_encodeFile(const KavCMedia_ImageBuffer_t *image, const char *path);

// Frees the profile and clears the record; null is ignored.
void KavCMedia_JpegMetadata_destroy(KavCMedia_JpegMetadata_t *metadata);

// The external library's entry points (not built in: false, and 22 after one
// level-0 log line).
bool KavCMedia_ImageJpeg_libjpeg_available(void);
kav_c_status_t KavCMedia_ImageJpeg_libjpeg_decode(const uint8_t *data, uint32_t size,
                                                  KavCMedia_ImageBuffer_t **outImage, uint8_t **outIcc,
                                                  uint32_t *outIccSize);
kav_c_status_t KavCMedia_ImageJpeg_libjpeg_encode(const KavCMedia_ImageBuffer_t *image, int quality,
                                                  const uint8_t *icc, uint32_t iccSize, uint8_t **outData,
                                                  uint32_t *outSize);
