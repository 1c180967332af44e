// kavCMedia/image/jpeg/KavCMediaJpegDecoder.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/image/KavCMediaImageBuffer.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegMarkers.h"

#include <cstdint>

// The in-house JPEG decoder: one baseline, extended (8-bit) or progressive
// Huffman-coded picture with 1, 3 or 4 components to RGBA8 rows, optionally
// scaled down by 2, 4 or 8 in the inverse transform. Pictures of more than
// 100,000,000 pixels are refused when the header is read (KAV_MEM_ERR),
// whatever the scale. Truncated entropy data is not an error: the block
// where the data ends decodes from zero bits, and the rest of its scan, up
// to the next restart marker, is empty (grey on a sequential picture, the
// coefficients of earlier scans on a progressive one); missing restart
// markers blank the rest of their scan. What a file costs, in work and in
// memory, grows with its data, not with the scans times the picture.
// A decoder is used by one thread at a time.

typedef struct KavCMedia_JpegInfo {
    uint32_t width, height;
    uint8_t componentCount;
    bool progressive;
    KavCMedia_JpegColorSpace_t colorSpace;
    bool jfif, adobe;
    uint8_t adobeTransform;
    uint8_t hSamp[4], vSamp[4];
    uint16_t restartInterval;  // DRI in force at the first scan
    bool hasIccProfile;
} KavCMedia_JpegInfo_t;

// Called once per output row in increasing y with outWidth RGBA8 pixels; a
// non-zero status stops decoding and is returned by decode.
typedef kav_c_status_t (*KavCMedia_JpegRowFn)(void *user, uint32_t y, const uint8_t *rgba, uint32_t width);

typedef struct KavCMedia_JpegDecoder KavCMedia_JpegDecoder_t;

// Null for null data, size 0 or no memory. The bytes must outlive the decoder.
KavCMedia_JpegDecoder_t *KavCMedia_JpegDecoder_createFromMemory(const uint8_t *data, uint32_t size);
// Reads the core stream through a 65,536-byte window; null for a null stream.
KavCMedia_JpegDecoder_t *KavCMedia_JpegDecoder_createFromStream(void *stream);
void KavCMedia_JpegDecoder_destroy(KavCMedia_JpegDecoder_t **dec);  // accepts null, clears *dec

// Reads the markers up to the first scan, once.
kav_c_status_t KavCMedia_JpegDecoder_readHeader(KavCMedia_JpegDecoder_t *dec);
// Null for a null decoder or a header that fails.
const KavCMedia_JpegInfo_t *KavCMedia_JpegDecoder_info(KavCMedia_JpegDecoder_t *dec);
// 1, 2, 4 or 8 (else KAV_PARAM_ERR); KAV_ERR once decoding has started.
kav_c_status_t KavCMedia_JpegDecoder_setScale(KavCMedia_JpegDecoder_t *dec, uint32_t denominator);
// The size at the current scale (either pointer may be null); the header status.
kav_c_status_t KavCMedia_JpegDecoder_outputSize(KavCMedia_JpegDecoder_t *dec, uint32_t *outWidth,
                                                uint32_t *outHeight);
// Decodes the whole picture once; a second call gives KAV_ERR.
kav_c_status_t KavCMedia_JpegDecoder_decode(KavCMedia_JpegDecoder_t *dec, KavCMedia_JpegRowFn fn, void *user);
// The picture in a new buffer (the caller's), or *outImage null on failure.
kav_c_status_t KavCMedia_JpegDecoder_decodeToBuffer(KavCMedia_JpegDecoder_t *dec, KavCMedia_ImageBuffer_t **outImage);
// The embedded ICC profile in a new buffer (kav_mem_free), or null; outSize may be null.
uint8_t *KavCMedia_JpegDecoder_takeIccProfile(KavCMedia_JpegDecoder_t *dec, uint32_t *outSize);
