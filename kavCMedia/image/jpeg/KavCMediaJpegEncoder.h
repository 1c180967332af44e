// kavCMedia/image/jpeg/KavCMediaJpegEncoder.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// The JPEG encoder: 8-bit grey, RGB or RGBA pixels to a complete JFIF file in
// memory, baseline or extended sequential, or progressive, Huffman-coded
// (ITU-T T.81), with quantisation tables scaled from the Annex K examples,
// a choice of chroma sampling, optional optimal Huffman tables, restart
// intervals and an embedded ICC profile.

typedef enum KavCMedia_JpegSampling : uint32_t {
    KAV_MEDIA_JPEG_SAMPLING_420 = 0,
    KAV_MEDIA_JPEG_SAMPLING_422 = 1,
    KAV_MEDIA_JPEG_SAMPLING_440 = 2,
    KAV_MEDIA_JPEG_SAMPLING_444 = 3,
    KAV_MEDIA_JPEG_SAMPLING_GRAY = 4,  // one component (luma) whatever the input
} KavCMedia_JpegSampling_t;

typedef struct KavCMedia_JpegEncodeOptions {
    int quality;                        // 1..100
    KavCMedia_JpegSampling_t sampling;
    bool optimize;                      // optimal Huffman tables per scan
    bool progressive;
    bool baseline;                      // quantisation values at most 255
    uint32_t restartInterval;           // MCUs per restart interval, 0: none
    uint32_t restartRows;               // in rows of MCUs; wins when non-zero
    const uint8_t *iccProfile;          // embedded in APP2 segments (not owned)
    uint32_t iccProfileSize;            // at most 255 segments: 16,707,345 bytes
} KavCMedia_JpegEncodeOptions_t;

// Quality 90, 4:2:0, not optimised, sequential, baseline, no restarts, no
// profile. Null is ignored.
void KavCMedia_JpegEncoder_defaults(KavCMedia_JpegEncodeOptions_t *options);

// `pixels`: `height` rows `stride` bytes apart, each `width` pixels of
// `channels` bytes (1 grey; 3 R, G, B; 4 R, G, B, A with A ignored); at most
// 65535 pixels a side and 100,000,000 pixels. `options` may be null
// (defaults). On success *outData (freed by the caller with kav_mem_free)
// holds *outSize bytes; on failure they stay null and 0. KAV_PARAM_ERR for
// bad arguments or options (a profile needing more than 255 segments
// included), KAV_MEM_ERR when memory runs out or the file would reach 4 GiB.
kav_c_status_t KavCMedia_JpegEncoder_encode(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t channels,
                                            size_t stride, const KavCMedia_JpegEncodeOptions_t *options,
                                            uint8_t **outData, size_t *outSize);
