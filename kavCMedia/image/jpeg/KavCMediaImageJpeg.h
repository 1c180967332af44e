// kavCMedia/image/jpeg/KavCMediaImageJpeg.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/image/KavCMediaImageBuffer.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegEncoder.h"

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

// True for data beginning with FF D8.
bool KavCMedia_ImageJpeg_probe(const uint8_t *data, uint32_t size);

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
