// kavCMedia/image/png/KavCMediaImagePngColorManaged.cpp
// The colour-managed decoders: the picture (or every composited frame) from
// the embedded profile's device space to sRGB. A profile that cannot be used
// is a picture without colour management, never a failed decode.
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include "kavCColorManagement/profile/KavCIccProfile.h"
#include "kavCColorManagement/transform/KavCIccTransform.h"
#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

namespace {

// Converts the pictures through the record's profile; false (nothing
// touched) when the profile gives no usable pair of transforms.
bool convertWithProfile(const KavCMedia_PngMetadata_t &md, KavCMedia_ImageBuffer_t *const *images, uint32_t count) {
    if (!md.hasIccProfile || md.iccProfile == nullptr || md.iccProfileSize == 0) return false;
    KavCIccProfile_t profile;
    if (KavCIccProfile_parse(md.iccProfile, md.iccProfileSize, &profile) != KAV_OK) return false;
    auto dropProfile = kav::scope_exit([&] { KavCIccProfile_destroy(&profile); });
    KavCIccTransform_t src, dst;
    if (KavCIccTransform_buildDeviceToPcs(&profile, &src) != KAV_OK) return false;
    auto dropSrc = kav::scope_exit([&] { KavCIccTransform_destroy(&src); });
    // The pixels carry three colour values: a profile of another device
    // space (grey, CMYK) does not describe them.
    if (src.deviceChannels != 3) return false;
    if (KavCIccTransform_buildSrgbPcsToDevice(&dst) != KAV_OK) return false;
    auto dropDst = kav::scope_exit([&] { KavCIccTransform_destroy(&dst); });
    KavCIccRgba8Converter_t *cv = static_cast<KavCIccRgba8Converter_t *>(kav_mem_alloc(sizeof *cv));
    if (cv == nullptr) return false;
    auto dropCv = kav::scope_exit([&] { kav_mem_free(cv); });
    if (KavCIccTransform_prepareRgba8(&src, &dst, cv) != KAV_OK) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const KavCMedia_ImageBuffer_t *img = images[i];
        if (img == nullptr || img->data == nullptr) continue;
        KavCIccTransform_convertRgba8(cv, img->data, size_t{img->width} * img->height);
    }
    return true;
}

}  // namespace

kav_c_status_t KavCMedia_ImagePng_decodeBufferColorManaged(const uint8_t *data, uint32_t size,
                                                           KavCMedia_ImageBuffer_t **out_image,
                                                           bool *out_wasColorManaged) {
    KAV_CHECK_PARAM(data != nullptr);
    KAV_CHECK_PARAM(out_image != nullptr);
    KAV_CHECK_PARAM(size > 0);
    if (out_wasColorManaged != nullptr) *out_wasColorManaged = false;
    KavCMedia_PngMetadata_t md;
    std::memset(&md, 0, sizeof md);
    KavCMedia_ImageBuffer_t *img = nullptr;
    const kav_c_status_t st = KavCMedia_ImagePng_decodeBufferExt(data, size, &img, &md);
    auto dropMd = kav::scope_exit([&] { KavCMedia_PngMetadata_destroy(&md); });
    if (st != KAV_OK) return st;
    const bool managed = convertWithProfile(md, &img, 1);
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
    const kav_c_status_t st =
        KavCMedia_ImagePng_decodeBufferAnimExt(data, size, &frames, &delays, &count, out_loop_count, &md);
    auto dropMd = kav::scope_exit([&] { KavCMedia_PngMetadata_destroy(&md); });
    if (st != KAV_OK) return st;
    const bool managed = convertWithProfile(md, frames, count);
    if (out_wasColorManaged != nullptr) *out_wasColorManaged = managed;
    *out_frames = frames;
    *out_delays_ms = delays;
    *out_frame_cnt = count;
    return KAV_OK;
}
