// kavCMedia/image/png/KavCMediaImagePng.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/image/KavCMediaImageBuffer.h"

#include <cstdint>

// The still PNG decoder: a PNG file in memory or on disk to RGBA with 8 or
// 16 bits a channel, with its colour metadata on request. Every decode is
// strict: a chunk that fails its CRC, a malformed critical chunk or image
// data that does not match the header ends it with a status and no picture.
// Limits: sides 1..65535, at most 100,000,000 pixels, inflated image data
// below 4 GiB.

inline constexpr uint8_t KAV_MEDIA_PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Colour metadata as found in the file, not validated. A later gAMA, cHRM,
// sRGB or cICP of the right length replaces an earlier one; only the first
// acceptable iCCP counts. The decoders zero the record before reading (so
// destroy a record that holds a profile before reusing it).
typedef struct KavCMedia_PngMetadata {
    bool hasGamma;
    uint32_t gamma;  // file gamma x 100000
    bool hasChromaticity;
    uint32_t whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;  // x 100000
    bool hasSrgb;
    uint8_t srgbRenderingIntent;
    bool hasCicp;
    uint8_t cicpColorPrimaries, cicpTransferCharacteristics, cicpMatrixCoefficients, cicpVideoFullRangeFlag;
    bool hasIccProfile;
    char iccProfileName[80];  // at most 79 bytes, NUL-terminated
    uint8_t *iccProfile;      // the inflated profile, owned by the record
    uint32_t iccProfileSize;
} KavCMedia_PngMetadata_t;

// True when data holds at least the 8 signature bytes.
bool KavCMedia_ImagePng_probe(const uint8_t *data, uint32_t size);

// The decoders hand a new picture out only on success (destroy it with
// KavCMedia_ImageBuffer_destroy / KavCMedia_ImageBuffer16_destroy).
// KAV_PARAM_ERR for null arguments or a zero size; KAV_FORMAT_ERR for
// malformed data; KAV_MEM_ERR for the size limits and for memory;
// KAV_UNSUPPORTED for 16-bit output of an interlaced picture or of a depth
// below 8, and for a zlib stream with a preset dictionary.
kav_c_status_t KavCMedia_ImagePng_decodeBuffer(const uint8_t *data, uint32_t size,
                                               KavCMedia_ImageBuffer_t **out_image);
// out_metadata may be null; an accepted profile is the caller's to free
// with KavCMedia_PngMetadata_destroy.
kav_c_status_t KavCMedia_ImagePng_decodeBufferExt(const uint8_t *data, uint32_t size,
                                                  KavCMedia_ImageBuffer_t **out_image,
                                                  KavCMedia_PngMetadata_t *out_metadata);
// 16-bit samples are taken as they are, 8-bit ones widened by 257.
kav_c_status_t KavCMedia_ImagePng_decodeBuffer16(const uint8_t *data, uint32_t size,
                                                 KavCMedia_ImageBuffer16_t **out_image);

// The whole file, then the buffer decoder. KAV_IO_OPEN_ERR, KAV_IO_SEEK_ERR,
// KAV_IO_TELL_ERR and KAV_IO_READ_ERR for the file's failures,
// KAV_FORMAT_ERR for an empty file, KAV_MEM_ERR for a file larger than a
// buffer decode takes (4 GiB - 1 bytes).
kav_c_status_t KavCMedia_ImagePng_decodeFile(const char *path, KavCMedia_ImageBuffer_t **out_image);
kav_c_status_t KavCMedia_ImagePng_decodeFileExt(const char *path, KavCMedia_ImageBuffer_t **out_image,
                                                KavCMedia_PngMetadata_t *out_metadata);
kav_c_status_t KavCMedia_ImagePng_decodeFile16(const char *path, KavCMedia_ImageBuffer16_t **out_image);

// Decodes to RGBA8, then converts a picture with an embedded profile to
// sRGB (the profile's device-to-PCS transform, then the built-in sRGB).
// Every problem with the profile (damaged, unparsable, no usable transform,
// a device side other than three channels) leaves the picture as decoded,
// with status 0 and *out_wasColorManaged false; pixels whose conversion
// fails keep their values. out_wasColorManaged may be null.
kav_c_status_t KavCMedia_ImagePng_decodeBufferColorManaged(const uint8_t *data, uint32_t size,
                                                           KavCMedia_ImageBuffer_t **out_image,
                                                           bool *out_wasColorManaged);

// Rewrites R, G and B through 255 * (v / 255)^(fileGamma / targetGamma);
// nothing happens when a gamma is 0 or the image is empty.
void KavCMedia_ImagePng_applyGamma(KavCMedia_ImageBuffer_t *image, uint32_t fileGamma, uint32_t targetGamma);

// Frees the profile the record holds (the record is the caller's); null is ignored.
void KavCMedia_PngMetadata_destroy(KavCMedia_PngMetadata_t *metadata);


// ---- encoder ----
// Always 8 bits a sample, never interlaced, one zlib stream in one IDAT
// chunk; each row takes the filter whose bytes score lowest (the sum of
// their magnitudes read as signed values; ties keep the lower filter type).
// The buffer forms hand out a new buffer (kav_mem_free) and its size only
// on success. KAV_PARAM_ERR for the checks below; KAV_MEM_ERR for filtered
// data of 4 GiB or more and for memory; KAV_IO_ERR when a write into the
// output stream fails.

// Colour type 6 from the RGBA8 pixels.
kav_c_status_t KavCMedia_ImagePng_encodeBuffer(const KavCMedia_ImageBuffer_t *image, uint8_t **out_data,
                                               uint32_t *out_size);
// With an embedded profile (iCCP) when iccProfile is given and its size is
// above 0; the name is cut to 79 bytes, and a null or empty name is written
// as "ICC Profile" (the chunk needs a name of at least one byte).
kav_c_status_t KavCMedia_ImagePng_encodeBufferExt(const KavCMedia_ImageBuffer_t *image, const uint8_t *iccProfile,
                                                  uint32_t iccProfileSize, const char *profileName,
                                                  uint8_t **out_data, uint32_t *out_size);
// Colour type 0 from the first width bytes of each row, rows stride bytes apart.
kav_c_status_t KavCMedia_ImagePng_encodeGreyBuffer(const uint8_t *grey, uint32_t width, uint32_t height,
                                                   uint32_t stride, uint8_t **out_data, uint32_t *out_size);
// The same bytes written to a file whole or not at all (the core's durable
// write): KAV_IO_OPEN_ERR when it cannot be created, KAV_IO_WRITE_ERR when
// a write, the flush to the disk or the close fails.
kav_c_status_t KavCMedia_ImagePng_encodeFile(const KavCMedia_ImageBuffer_t *image, const char *path);
kav_c_status_t KavCMedia_ImagePng_encodeGreyFile(const uint8_t *grey, uint32_t width, uint32_t height,
                                                 uint32_t stride, const char *path);

// ---- animated PNG ----
// An animation (acTL, one fcTL per frame, IDAT or fdAT data) composited on
// a canvas of the IHDR size, one full-canvas RGBA8 picture per frame. A
// plain PNG is not an animation here (KAV_FORMAT_ERR).

// True when the signature matches and, among the chunks before the first
// damaged one, there is an acTL of 8 bytes announcing at least one frame.
bool KavCMedia_ImagePng_isAnimated(const uint8_t *data, uint32_t size);
// On success the caller owns *out_frames (frame-count pictures, each freed
// with KavCMedia_ImageBuffer_destroy, the array with kav_mem_free) and
// *out_delays_ms (kav_mem_free); *out_loop_count (0: endless) is written
// when that pointer is not null. KAV_MEM_ERR also when the frames would
// hold more than 1 GiB of pixels, checked before anything is allocated.
kav_c_status_t KavCMedia_ImagePng_decodeBufferAnim(const uint8_t *data, uint32_t size,
                                                   KavCMedia_ImageBuffer_t ***out_frames, uint32_t **out_delays_ms,
                                                   uint32_t *out_frame_cnt, uint32_t *out_loop_count);
// Also the profile of an iCCP chunk (the other metadata stays zero).
kav_c_status_t KavCMedia_ImagePng_decodeBufferAnimExt(const uint8_t *data, uint32_t size,
                                                      KavCMedia_ImageBuffer_t ***out_frames,
                                                      uint32_t **out_delays_ms, uint32_t *out_frame_cnt,
                                                      uint32_t *out_loop_count, KavCMedia_PngMetadata_t *out_metadata);
// Decodes, then converts every composited frame to sRGB through the
// embedded profile as the still colour-managed decoder does (blending
// happens in the file's colour space, before the conversion).
kav_c_status_t KavCMedia_ImagePng_decodeBufferAnimColorManaged(const uint8_t *data, uint32_t size,
                                                               KavCMedia_ImageBuffer_t ***out_frames,
                                                               uint32_t **out_delays_ms, uint32_t *out_frame_cnt,
                                                               uint32_t *out_loop_count, bool *out_wasColorManaged);
kav_c_status_t KavCMedia_ImagePng_decodeFileAnim(const char *path, KavCMedia_ImageBuffer_t ***out_frames,
                                                 uint32_t **out_delays_ms, uint32_t *out_frame_cnt,
                                                 uint32_t *out_loop_count);
kav_c_status_t KavCMedia_ImagePng_decodeFileAnimExt(const char *path, KavCMedia_ImageBuffer_t ***out_frames,
                                                    uint32_t **out_delays_ms, uint32_t *out_frame_cnt,
                                                    uint32_t *out_loop_count, KavCMedia_PngMetadata_t *out_metadata);
