// kavCMedia/image/png/KavCMediaImagePngColorManaged.cpp
// The colour-managed decoders: the picture (or every composited frame) from
// the embedded profile's device space to sRGB. A profile that cannot be used
// is a picture without colour management, never a failed decode.
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCMedia/image/KavCMediaImageIcc.h"

#include <cstring>

// Decodes a PNG, still or animated, and passes the pixels with the embedded profile to the sRGB
// conversion. Both functions work alike: decode into locals with a metadata record, convert, then
// hand the pictures to the caller. Only the decode can fail the call after the parameter checks;
// the conversion's result is merely reported through the optional flag. The metadata record lives
// just as long as the call.
kav_c_status_t KavCMedia_ImagePng_decodeBufferColorManaged(const uint8_t *data, uint32_t size,
                                                           KavCMedia_ImageBuffer_t **out_image,
                                                           bool *out_wasColorManaged) {
    KAV_CHECK_PARAM(data != nullptr);
    KAV_CHECK_PARAM(out_image != nullptr);
    KAV_CHECK_PARAM(size > 0);
    // Set before decoding, so a failed decode also reports false.
    if (out_wasColorManaged != nullptr) *out_wasColorManaged = false;
    KavCMedia_PngMetadata_t md;
    std::memset(&md, 0, sizeof md);
    KavCMedia_ImageBuffer_t *img = nullptr;
    const kav_c_status_t st = KavCMedia_ImagePng_decodeBufferExt(data, size, &img, &md);
    // Stands before the status check so that the record is destroyed on failure too; the zeroing
    // above gives it a defined state even if the decoder never filled it.
    auto dropMd = kav::scope_exit([&] { KavCMedia_PngMetadata_destroy(&md); });
    if (st != KAV_OK) return st;
    // The conversion gets the address of img, so out_image is set only afterwards.
    const bool managed = KavCMedia_ImageIcc_toSrgb(md.hasIccProfile ? md.iccProfile : nullptr, md.iccProfileSize, false, &img, 1);
    if (out_wasColorManaged != nullptr) *out_wasColorManaged = managed;
    *out_image = img;
    return KAV_OK;
}

kav_c_status_t KavCMedia_ImagePng_decodeBufferAnimColorManaged(const uint8_t *data, uint32_t size,
                                                               KavCMedia_ImageBuffer_t ***out_frames,
                                                               uint32_t **out_delays_ms, uint32_t *out_frame_cnt,
                                                               uint32_t *out_loop_count, bool *out_wasColorManaged) {
    KAV_CHECK_PARAM(data != nullptr);
    KAV_CHECK_PARAM(out_frames != nullptr && out_delays_ms != nullptr && out_frame_cnt != nullptr);
    KAV_CHECK_PARAM(size > 0);
    if (out_wasColorManaged != nullptr) *out_wasColorManaged = false;
    KavCMedia_PngMetadata_t md;
    std::memset(&md, 0, sizeof md);
    KavCMedia_ImageBuffer_t **frames = nullptr;
    uint32_t *delays = nullptr;
    uint32_t count = 0;
    // The loop count goes straight to the caller's pointer, which may be null; the other results
    // stay in locals until the conversion is done.
    const kav_c_status_t st =
        KavCMedia_ImagePng_decodeBufferAnimExt(data, size, &frames, &delays, &count, out_loop_count, &md);
    auto dropMd = kav::scope_exit([&] { KavCMedia_PngMetadata_destroy(&md); });
    if (st != KAV_OK) return st;
    // One call covers all the frames, since they share the file's single profile, and the flag
    // speaks for the whole set.
    const bool managed = KavCMedia_ImageIcc_toSrgb(md.hasIccProfile ? md.iccProfile : nullptr, md.iccProfileSize, false, frames, count);
    if (out_wasColorManaged != nullptr) *out_wasColorManaged = managed;
    *out_frames = frames;
    *out_delays_ms = delays;
    *out_frame_cnt = count;
    return KAV_OK;
}
