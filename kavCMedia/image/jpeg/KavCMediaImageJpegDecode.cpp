// kavCMedia/image/jpeg/KavCMediaImageJpegDecode.cpp
// The facade's decoding half: header facts, buffers, streams and files,
// scaled, with ICC metadata or converted to sRGB.
#include "kavCMedia/image/jpeg/KavCMediaImageJpeg.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCMedia/image/KavCMediaImageFile.h"
#include "kavCMedia/image/KavCMediaImageIcc.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegDecoder.h"

#include <cstring>

namespace {

// Turns JPEG bytes, a stream or a file into an image buffer, or reads the header's facts alone.
// In-house decodes meet in decodeInhouse, which makes a decoder, sets its scale, decodes and, when
// metadata is wanted, takes the ICC profile out. The public functions check their arguments and
// differ mainly in what they pass to it. File input is first read into memory, and the
// colour-managed form decodes with a metadata record of its own, then converts the pixels through
// it. The libjpeg choice goes round decodeInhouse and fills the metadata itself. No state is kept
// here between calls.
void clearMetadata(KavCMedia_JpegMetadata_t *md) {
    if (md == nullptr) return;
    md->hasIccProfile = false;
    md->iccProfile = nullptr;
    md->iccProfileSize = 0;
}

// A non-null `stream` wins and `data` and `size` are then ignored. Both outputs are reset before
// anything can fail, so a caller may pass an uninitialised metadata record and still destroy it
// after an error.
kav_c_status_t decodeInhouse(const uint8_t *data, uint32_t size, void *stream, uint32_t denominator,
                             KavCMedia_ImageBuffer_t **out_image, KavCMedia_JpegMetadata_t *out_metadata) {
    *out_image = nullptr;
    clearMetadata(out_metadata);
    KavCMedia_JpegDecoder_t *dec = stream != nullptr ? KavCMedia_JpegDecoder_createFromStream(stream)
                                                     : KavCMedia_JpegDecoder_createFromMemory(data, size);
    if (dec == nullptr) return KAV_MEM_ERR;
    // Runs on each return below, so the early exits need no clean-up of their own.
    auto drop = kav::scope_exit([&] { KavCMedia_JpegDecoder_destroy(&dec); });
    // The scale has to be set before decodeToBuffer, which produces the pixels; 1 means full size.
    kav_c_status_t st = KavCMedia_JpegDecoder_setScale(dec, denominator);
    if (st != KAV_OK) return st;
    st = KavCMedia_JpegDecoder_decodeToBuffer(dec, out_image);
    // Without a metadata record the profile is never taken out of the decoder, and the decode
    // status is the whole answer.
    if (st != KAV_OK || out_metadata == nullptr) return st;
    uint32_t iccSize = 0;
    // The profile must outlive the decoder, which is destroyed on return, so it is taken over here
    // and then belongs to the metadata's holder. A picture without one still succeeds and leaves
    // the record cleared.
    uint8_t *icc = KavCMedia_JpegDecoder_takeIccProfile(dec, &iccSize);
    if (icc != nullptr) {
        out_metadata->hasIccProfile = true;
        out_metadata->iccProfile = icc;
        out_metadata->iccProfileSize = iccSize;
    }
    return KAV_OK;
}

// Reads the file into one block and decodes that at full size; a read error is returned as it is,
// with no decoder made.
kav_c_status_t decodeFileWith(const char *path, KavCMedia_ImageBuffer_t **out_image,
                              KavCMedia_JpegMetadata_t *out_metadata) {
    uint8_t *data = nullptr;
    uint32_t size = 0;
    const kav_c_status_t st = KavCMedia_ImageFile_readWhole(path, &data, &size);
    if (st != KAV_OK) return st;
    const kav_c_status_t dst = decodeInhouse(data, size, nullptr, 1, out_image, out_metadata);
    // Freed only after the decode, since the decoder reads from this block, and freed whether or
    // not the decode succeeded.
    kav_mem_free(data);
    return dst;
}

}  // namespace

// Stops after the header, so no pixels are decoded and no image buffer is made. A failure after
// the memset leaves the facts all zero.
kav_c_status_t KavCMedia_ImageJpeg_readInfo(const uint8_t *data, uint32_t size, KavCMedia_JpegImageInfo_t *outInfo) {
    KAV_CHECK_PARAM(data != NULL);
    KAV_CHECK_PARAM(outInfo != NULL);
    KAV_CHECK_PARAM(size > 0);
    std::memset(outInfo, 0, sizeof *outInfo);
    KavCMedia_JpegDecoder_t *dec = KavCMedia_JpegDecoder_createFromMemory(data, size);
    if (dec == nullptr) return KAV_MEM_ERR;
    auto drop = kav::scope_exit([&] { KavCMedia_JpegDecoder_destroy(&dec); });
    const kav_c_status_t st = KavCMedia_JpegDecoder_readHeader(dec);
    if (st != KAV_OK) return st;
    const KavCMedia_JpegInfo_t *info = KavCMedia_JpegDecoder_info(dec);
    if (info == nullptr) return KAV_FORMAT_ERR;
    // Copied field by field because `info` comes from the decoder, which is gone once this
    // function returns.
    outInfo->width = info->width;
    outInfo->height = info->height;
    outInfo->componentCount = info->componentCount;
    outInfo->progressive = info->progressive;
    outInfo->colorSpace = info->colorSpace;
    outInfo->hasIccProfile = info->hasIccProfile;
    return KAV_OK;
}

kav_c_status_t KavCMedia_ImageJpeg_decodeBuffer(const uint8_t *data, uint32_t size,
                                                KavCMedia_ImageBuffer_t **out_image) {
    KAV_CHECK_PARAM(data != NULL);
    KAV_CHECK_PARAM(out_image != NULL);
    KAV_CHECK_PARAM(size > 0);
    return decodeInhouse(data, size, nullptr, 1, out_image, nullptr);
}

kav_c_status_t KavCMedia_ImageJpeg_decodeBufferWithBackend(KavCMedia_JpegBackend_t backend, const uint8_t *data,
                                                           uint32_t size, KavCMedia_ImageBuffer_t **out_image) {
    KAV_CHECK_PARAM(data != NULL);
    KAV_CHECK_PARAM(out_image != NULL);
    KAV_CHECK_PARAM(size > 0);
    // A value outside the two known backends is answered with KAV_PARAM_ERR rather than falling
    // back to the in-house codec.
    switch (backend) {
    case KAV_MEDIA_JPEG_BACKEND_INHOUSE: return decodeInhouse(data, size, nullptr, 1, out_image, nullptr);
    case KAV_MEDIA_JPEG_BACKEND_LIBJPEG: return KavCMedia_ImageJpeg_libjpeg_decode(data, size, out_image, nullptr, nullptr);
    default: return KAV_PARAM_ERR;
    }
}

kav_c_status_t KavCMedia_ImageJpeg_decodeBufferScaled(const uint8_t *data, uint32_t size, uint32_t denominator,
                                                      KavCMedia_ImageBuffer_t **out_image) {
    KAV_CHECK_PARAM(data != NULL);
    KAV_CHECK_PARAM(out_image != NULL);
    KAV_CHECK_PARAM(size > 0);
    // Other factors are refused before a decoder is made: 3 or 0 gives KAV_PARAM_ERR, while 8 goes
    // on to setScale.
    if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8) return KAV_PARAM_ERR;
    return decodeInhouse(data, size, nullptr, denominator, out_image, nullptr);
}

kav_c_status_t KavCMedia_ImageJpeg_decodeStream(void *stream, KavCMedia_ImageBuffer_t **out_image) {
    KAV_CHECK_PARAM(stream != NULL);
    KAV_CHECK_PARAM(out_image != NULL);
    // The null data and zero size are placeholders, as the non-null stream decides the source.
    return decodeInhouse(nullptr, 0, stream, 1, out_image, nullptr);
}

// `out_metadata` is not checked because null is allowed: the call then does the same as
// decodeBuffer.
kav_c_status_t KavCMedia_ImageJpeg_decodeBufferExt(const uint8_t *data, uint32_t size,
                                                   KavCMedia_ImageBuffer_t **out_image,
                                                   KavCMedia_JpegMetadata_t *out_metadata) {
    KAV_CHECK_PARAM(data != NULL);
    KAV_CHECK_PARAM(out_image != NULL);
    KAV_CHECK_PARAM(size > 0);
    return decodeInhouse(data, size, nullptr, 1, out_image, out_metadata);
}

kav_c_status_t KavCMedia_ImageJpeg_decodeBufferExtWithBackend(KavCMedia_JpegBackend_t backend, const uint8_t *data,
                                                              uint32_t size, KavCMedia_ImageBuffer_t **out_image,
                                                              KavCMedia_JpegMetadata_t *out_metadata) {
    KAV_CHECK_PARAM(data != NULL);
    KAV_CHECK_PARAM(out_image != NULL);
    KAV_CHECK_PARAM(size > 0);
    switch (backend) {
    case KAV_MEDIA_JPEG_BACKEND_INHOUSE: return decodeInhouse(data, size, nullptr, 1, out_image, out_metadata);
    case KAV_MEDIA_JPEG_BACKEND_LIBJPEG: {
        // decodeInhouse does this clearing on its own path; here it must happen before the call so
        // that a failure leaves an empty record.
        clearMetadata(out_metadata);
        uint8_t *icc = nullptr;
        uint32_t iccSize = 0;
        // A null profile pointer tells the backend that no profile is wanted, so none comes back
        // that nobody would free.
        const kav_c_status_t st = KavCMedia_ImageJpeg_libjpeg_decode(data, size, out_image,
                                                                     out_metadata != nullptr ? &icc : nullptr, &iccSize);
        // The record is filled only on success and with a real profile, which keeps hasIccProfile
        // true exactly when iccProfile is non-null.
        if (st == KAV_OK && out_metadata != nullptr && icc != nullptr) {
            out_metadata->hasIccProfile = true;
            out_metadata->iccProfile = icc;
            out_metadata->iccProfileSize = iccSize;
        }
        return st;
    }
    default: return KAV_PARAM_ERR;
    }
}

kav_c_status_t KavCMedia_ImageJpeg_decodeBufferColorManaged(const uint8_t *data, uint32_t size,
                                                            KavCMedia_ImageBuffer_t **out_image,
                                                            bool *out_wasColorManaged) {
    KAV_CHECK_PARAM(data != NULL);
    KAV_CHECK_PARAM(out_image != NULL);
    KAV_CHECK_PARAM(size > 0);
    // Set before decoding, so the flag reads false on a failed decode as well.
    if (out_wasColorManaged != nullptr) *out_wasColorManaged = false;
    KavCMedia_JpegMetadata_t md;
    const kav_c_status_t st = decodeInhouse(data, size, nullptr, 1, out_image, &md);
    // `md` starts uninitialised; the guard can rely on it because decodeInhouse clears it before
    // its first return. The profile is needed only for the conversion below and is freed on
    // leaving.
    auto dropMd = kav::scope_exit([&] { KavCMedia_JpegMetadata_destroy(&md); });
    if (st != KAV_OK) return st;
    // The result goes only into the flag, never into the status: pixels that could not be
    // converted are still a successful decode. For a picture without a profile, null and 0 are
    // passed.
    const bool managed = KavCMedia_ImageIcc_toSrgb(md.iccProfile, md.iccProfileSize, true, out_image, 1);
    if (out_wasColorManaged != nullptr) *out_wasColorManaged = managed;
    return KAV_OK;
}

kav_c_status_t KavCMedia_ImageJpeg_decodeFile(const char *path, KavCMedia_ImageBuffer_t **out_image) {
    KAV_CHECK_PARAM(path != NULL);
    KAV_CHECK_PARAM(out_image != NULL);
    return decodeFileWith(path, out_image, nullptr);
}

kav_c_status_t KavCMedia_ImageJpeg_decodeFileExt(const char *path, KavCMedia_ImageBuffer_t **out_image,
                                                 KavCMedia_JpegMetadata_t *out_metadata) {
    KAV_CHECK_PARAM(path != NULL);
    KAV_CHECK_PARAM(out_image != NULL);
    return decodeFileWith(path, out_image, out_metadata);
}
