// kavCMedia/image/jpeg/KavCMediaImageJpeg.cpp
// The facade's probing, encoding and backend stubs.
#include "kavCMedia/image/jpeg/KavCMediaImageJpeg.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/image/KavCMediaImageFile.h"

namespace {

// Recognises JPEG data, encodes pictures to memory or to a file, and answers for the libjpeg
// backend. The in-house encoding calls meet in KavCMedia_ImageJpeg_encodeBufferOptions, most of
// them through encodeWithQuality, which packs quality and colour profile into options. Encoded
// bytes belong to the caller and are released with kav_mem_free. The libjpeg functions are stubs
// that clear their outputs, log through this function and return KAV_UNSUPPORTED.
void notBuilt(const char *name) {
    KavCLog(0, "%s: _KAV_COMPILE_WITH_JPEG_ was not compiled into this build (no libjpeg) -- NOT SUPPORTED\n", name);
}

// The defaults are loaded first, so options not set here keep the encoder's own values. The
// profile is passed as the caller's pointer and must stay valid during the call. Quality is not
// checked here: callers pass 90 or a value already tested.
kav_c_status_t encodeWithQuality(const KavCMedia_ImageBuffer_t *image, int quality, const uint8_t *icc,
                                 uint32_t iccSize, uint8_t **out_data, uint32_t *out_size) {
    KavCMedia_JpegEncodeOptions_t o;
    KavCMedia_JpegEncoder_defaults(&o);
    o.quality = quality;
    o.iccProfile = icc;
    o.iccProfileSize = iccSize;
    return KavCMedia_ImageJpeg_encodeBufferOptions(image, &o, out_data, out_size);
}

}  // namespace

// Looks only at the start-of-image marker, so true does not mean that the rest can be decoded.
// Fewer than two bytes give false.
bool KavCMedia_ImageJpeg_probe(const uint8_t *data, uint32_t size) {
    return data != nullptr && size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
}

kav_c_status_t KavCMedia_ImageJpeg_encodeBufferOptions(const KavCMedia_ImageBuffer_t *image,
                                                       const KavCMedia_JpegEncodeOptions_t *options,
                                                       uint8_t **out_data, uint32_t *out_size) {
    KAV_CHECK_PARAM(image != NULL);
    KAV_CHECK_PARAM(out_data != NULL);
    KAV_CHECK_PARAM(out_size != NULL);
    *out_data = nullptr;
    *out_size = 0;
    uint8_t *data = nullptr;
    size_t size = 0;
    // Four channels and a row step of width * 4 match the packed rows of the image buffer: a width
    // of 100 gives 400 bytes.
    const kav_c_status_t st = KavCMedia_JpegEncoder_encode(image->data, image->width, image->height, 4,
                                                           size_t{image->width} * 4, options, &data, &size);
    // The outputs were cleared above, so a failed encode leaves null and 0, not values from an
    // earlier call.
    if (st != KAV_OK) return st;
    *out_data = data;  // the encoder refuses outputs of 4 GiB or more
    *out_size = static_cast<uint32_t>(size);
    return KAV_OK;
}

kav_c_status_t KavCMedia_ImageJpeg_encodeBuffer(const KavCMedia_ImageBuffer_t *image, uint8_t **out_data,
                                                uint32_t *out_size) {
    KAV_CHECK_PARAM(image != NULL);
    KAV_CHECK_PARAM(out_data != NULL);
    KAV_CHECK_PARAM(out_size != NULL);
    // Quality is fixed at 90 and no profile is embedded; KavCMedia_ImageJpeg_encodeBufferExt
    // differs only in passing a profile.
    return encodeWithQuality(image, 90, nullptr, 0, out_data, out_size);
}

kav_c_status_t KavCMedia_ImageJpeg_encodeBufferWithBackend(KavCMedia_JpegBackend_t backend,
                                                           const KavCMedia_ImageBuffer_t *image, int quality,
                                                           uint8_t **out_data, uint32_t *out_size) {
    KAV_CHECK_PARAM(image != NULL);
    KAV_CHECK_PARAM(out_data != NULL);
    KAV_CHECK_PARAM(out_size != NULL);
    // 0 and 101 are refused before the outputs are cleared, so they keep their old values; an
    // unknown backend is refused after the clearing.
    if (quality < 1 || quality > 100) return KAV_PARAM_ERR;
    *out_data = nullptr;
    *out_size = 0;
    switch (backend) {
    case KAV_MEDIA_JPEG_BACKEND_INHOUSE: return encodeWithQuality(image, quality, nullptr, 0, out_data, out_size);
    // There is no fallback to the in-house encoder: choosing this backend returns KAV_UNSUPPORTED
    // from the stub below.
    case KAV_MEDIA_JPEG_BACKEND_LIBJPEG:
        return KavCMedia_ImageJpeg_libjpeg_encode(image, quality, nullptr, 0, out_data, out_size);
    default: return KAV_PARAM_ERR;
    }
}

kav_c_status_t KavCMedia_ImageJpeg_encodeBufferExt(const KavCMedia_ImageBuffer_t *image, const uint8_t *iccProfile,
                                                   uint32_t iccProfileSize, uint8_t **out_data, uint32_t *out_size) {
    KAV_CHECK_PARAM(image != NULL);
    KAV_CHECK_PARAM(out_data != NULL);
    KAV_CHECK_PARAM(out_size != NULL);
    return encodeWithQuality(image, 90, iccProfile, iccProfileSize, out_data, out_size);
}

kav_c_status_t KavCMedia_ImageJpeg_encodeFile(const KavCMedia_ImageBuffer_t *image, const char *path) {
    KAV_CHECK_PARAM(image != NULL);
    KAV_CHECK_PARAM(path != NULL);
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    const kav_c_status_t st = KavCMedia_ImageJpeg_encodeBuffer(image, &bytes, &size);
    // Nothing has been written yet, so a failed encode leaves an existing file at the path as it
    // was.
    if (st != KAV_OK) return st;
    const kav_c_status_t wst = KavCMedia_ImageFile_writeDurable(path, bytes, size);
    // The bytes are released whether or not the write succeeded; its status was saved first.
    kav_mem_free(bytes);
    return wst;
}

// Releases only the profile; the record itself stays with the caller. The fields are reset so that
// a record used again does not point to freed memory or claim a profile.
void KavCMedia_JpegMetadata_destroy(KavCMedia_JpegMetadata_t *metadata) {
    if (metadata == nullptr) return;
    kav_mem_free(metadata->iccProfile);
    metadata->iccProfile = nullptr;
    metadata->iccProfileSize = 0;
    metadata->hasIccProfile = false;
}

// Agrees with the two stubs below, so a caller can ask before choosing this backend.
bool KavCMedia_ImageJpeg_libjpeg_available(void) { return false; }

kav_c_status_t KavCMedia_ImageJpeg_libjpeg_decode(const uint8_t *data, uint32_t size,
                                                  KavCMedia_ImageBuffer_t **outImage, uint8_t **outIcc,
                                                  uint32_t *outIccSize) {
    (void)data;
    (void)size;
    if (outImage != nullptr) *outImage = nullptr;
    if (outIcc != nullptr) {
        *outIcc = nullptr;
        // The size is cleared only together with the profile pointer; when outIcc is null,
        // outIccSize is left alone.
        if (outIccSize != nullptr) *outIccSize = 0;
    }
    notBuilt("KavCMedia_ImageJpeg_libjpeg_decode");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCMedia_ImageJpeg_libjpeg_encode(const KavCMedia_ImageBuffer_t *image, int quality,
                                                  const uint8_t *icc, uint32_t iccSize, uint8_t **outData,
                                                  uint32_t *outSize) {
    (void)image;
    (void)quality;
    (void)icc;
    (void)iccSize;
    // Clearing comes before the refusal, so a caller that releases its output on failure finds
    // null, not a stale pointer.
    if (outData != nullptr) *outData = nullptr;
    if (outSize != nullptr) *outSize = 0;
    notBuilt("KavCMedia_ImageJpeg_libjpeg_encode");
    return KAV_UNSUPPORTED;
}
