// kavCMedia/image/vision/KavCVisionImageJpeg.cpp
// The vision image's picture to and from JPEG.
#include "kavCMedia/image/vision/KavCVisionImage.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCMedia/image/jpeg/KavCMediaImageJpeg.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegEncoder.h"
#include "kavCMedia/image/vision/KavCVisionImage_internal.h"

// Converts a record's primary picture to JPEG bytes kept in the record, converts JPEG bytes back
// to a primary picture, and lends the kept bytes out. Encoding reads the picture slot and writes
// only the kept bytes and their length; decoding replaces only the slot, so bytes kept from an
// earlier encode may no longer match the picture. Both build their result aside and install it as
// the last step, so a failure leaves the record as it was. The record's mutex is not taken here.
kav_c_status_t KavCVisionImage_encodeJpeg(KavCVisionImage_t *image, int quality) {
    if (image == nullptr) {
        KavCLog(0, "KavCVisionImage_encodeJpeg: image must be non-NULL\n");
        return KAV_PARAM_ERR;
    }
    if (quality < 0 || quality > 100) {
        KavCLog(0, "KavCVisionImage_encodeJpeg: quality must be in [0,100]\n");
        return KAV_PARAM_ERR;
    }
    const KavVisionImageBuf_t *s = image->img;
    if (s == nullptr) {
        KavCLog(0, "KavCVisionImage_encodeJpeg: no primary image set\n");
        return KAV_INTERNAL_ERR;
    }
    if (s->channels != 1 && s->channels != 3) {
        KavCLog(0, "KavCVisionImage_encodeJpeg: only grey or BGR images are encoded\n");
        return KAV_INTERNAL_ERR;
    }
    KavCMedia_JpegEncodeOptions_t o;
    KavCMedia_JpegEncoder_defaults(&o);
    o.quality = quality == 0 ? 1 : quality;
    // Both sides are widened first, so the product is formed in size_t; at the 100,000,000 pixel
    // limit the colour copy below takes 300,000,000 bytes.
    const size_t pixels = static_cast<size_t>(s->width) * static_cast<size_t>(s->height);
    const uint8_t *src = s->data;
    uint8_t *rgb = nullptr;
    // The guard holds rgb by reference, so it frees whatever rgb points to on return, although the
    // buffer is allocated later.
    auto freeRgb = kav::scope_exit([&] { kav_mem_free(rgb); });
    if (s->channels == 3) {
        rgb = static_cast<uint8_t *>(kav_mem_alloc(pixels * 3));
        if (rgb == nullptr) {
            KavCLog(0, "KavCVisionImage_encodeJpeg: allocation failed\n");
            return KAV_MEM_ERR;
        }
        // Bytes 10, 20, 30 (B, G, R) become 30, 20, 10. The swap goes into a copy because the
        // record's picture must stay B, G, R.
        for (size_t i = 0; i < pixels; ++i) {
            rgb[3 * i] = s->data[3 * i + 2];
            rgb[3 * i + 1] = s->data[3 * i + 1];
            rgb[3 * i + 2] = s->data[3 * i];
        }
        src = rgb;
    }
    uint8_t *out = nullptr;
    size_t outLen = 0;
    const uint32_t channels = static_cast<uint32_t>(s->channels);
    // Rows have no padding, so a row is width x channels bytes: 640 pixels in colour give 1920.
    const kav_c_status_t st =
        KavCMedia_JpegEncoder_encode(src, static_cast<uint32_t>(s->width), static_cast<uint32_t>(s->height), channels,
                                     static_cast<size_t>(s->width) * channels, &o, &out, &outLen);
    if (st != KAV_OK) {
        KavCLog(0, "KavCVisionImage_encodeJpeg: the encoder failed\n");
        return st == KAV_MEM_ERR ? KAV_MEM_ERR : KAV_INTERNAL_ERR;
    }
    // The old bytes go only after the encoder succeeded, so a failed encode keeps the previous
    // JPEG. Pointers lent earlier by getJpegBuffer are invalid from here on. The record takes over
    // `out` without a copy.
    kav_mem_free(image->jpegBuf);
    image->jpegBuf = out;
    image->jpegLen = outLen;
    return KAV_OK;
}

// Reads the header for the component count, decodes to four bytes a pixel, then packs these into
// one or three channels for the slot.
kav_c_status_t KavCVisionImage_decodeJpeg(KavCVisionImage_t *image, const uint8_t *jpegData, size_t jpegLen) {
    if (image == nullptr || jpegData == nullptr || jpegLen == 0) {
        KavCLog(0, "KavCVisionImage_decodeJpeg: image and jpegData must both be non-NULL, and jpegLen non-zero\n");
        return KAV_PARAM_ERR;
    }
    KavCMedia_JpegImageInfo_t info;
    // The length is tested before the cast, which would cut 4294967297 down to 1.
    if (jpegLen > UINT32_MAX ||
        KavCMedia_ImageJpeg_readInfo(jpegData, static_cast<uint32_t>(jpegLen), &info) != KAV_OK) {
        KavCLog(0, "KavCVisionImage_decodeJpeg: malformed JPEG data\n");
        return KAV_FORMAT_ERR;
    }
    if (info.componentCount != 1 && info.componentCount != 3) {
        KavCLog(0, "KavCVisionImage_decodeJpeg: unsupported JPEG component count (only 1/grayscale or 3/color "
                   "supported)\n");
        return KAV_FORMAT_ERR;
    }
    KavCMedia_ImageBuffer_t *rgba = nullptr;
    const kav_c_status_t st = KavCMedia_ImageJpeg_decodeBuffer(jpegData, static_cast<uint32_t>(jpegLen), &rgba);
    if (st != KAV_OK) {
        KavCLog(0, "KavCVisionImage_decodeJpeg: malformed JPEG data\n");
        return st == KAV_MEM_ERR ? KAV_MEM_ERR : KAV_FORMAT_ERR;
    }
    auto dropRgba = kav::scope_exit([&] { KavCMedia_ImageBuffer_destroy(&rgba); });
    const int channels = info.componentCount == 1 ? 1 : 3;
    const size_t pixels = size_t{rgba->width} * rgba->height;
    uint8_t *px = static_cast<uint8_t *>(kav_mem_alloc(pixels * static_cast<size_t>(channels)));
    if (px == nullptr) {
        KavCLog(0, "KavCVisionImage_decodeJpeg: allocation failed\n");
        return KAV_MEM_ERR;
    }
    // px is freed on success too, since the slot receives its own copy.
    auto dropPx = kav::scope_exit([&] { kav_mem_free(px); });
    const uint8_t *src = rgba->data;
    if (channels == 1) {
        for (size_t i = 0; i < pixels; ++i) px[i] = src[4 * i];
    } else {
        for (size_t i = 0; i < pixels; ++i) {
            px[3 * i] = src[4 * i + 2];
            px[3 * i + 1] = src[4 * i + 1];
            px[3 * i + 2] = src[4 * i];
        }
    }
    return kav_vision_replace_slot(&image->img, "decodeJpeg", static_cast<int>(rgba->width),
                                   static_cast<int>(rgba->height), channels, px);
}

// The lent pointer holds at most until the next successful encode or the release of the record; on
// failure the outputs are not written.
kav_c_status_t KavCVisionImage_getJpegBuffer(const KavCVisionImage_t *image, const uint8_t **outData, size_t *outLen) {
    if (image == nullptr || outData == nullptr || outLen == nullptr) {
        KavCLog(0, "KavCVisionImage_getJpegBuffer: image, outData, and outLen must all be non-NULL\n");
        return KAV_PARAM_ERR;
    }
    if (image->jpegBuf == nullptr) {
        KavCLog(0, "KavCVisionImage_getJpegBuffer: no JPEG buffer set -- call encodeJpeg() first\n");
        return KAV_INTERNAL_ERR;
    }
    *outData = image->jpegBuf;
    *outLen = image->jpegLen;
    return KAV_OK;
}
