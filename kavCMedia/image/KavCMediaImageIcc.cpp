// kavCMedia/image/KavCMediaImageIcc.cpp
#include "kavCMedia/image/KavCMediaImageIcc.h"

#include "kavCColorManagement/profile/KavCIccProfile.h"
#include "kavCColorManagement/transform/KavCIccTransform.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

// Builds one converter from the embedded profile to sRGB and runs it in place over each picture in
// the list. Profile, source transform, target transform and converter are made in that order, and
// scope guards release them in reverse on every return.
bool KavCMedia_ImageIcc_toSrgb(const uint8_t *profileBytes, uint32_t profileSize, bool rgbOnly,
                               KavCMedia_ImageBuffer_t *const *images, uint32_t count) {
    if (profileBytes == nullptr || profileSize == 0) return false;
    KavCIccProfile_t profile;
    if (KavCIccProfile_parse(profileBytes, profileSize, &profile) != KAV_OK) return false;
    auto dropProfile = kav::scope_exit([&] { KavCIccProfile_destroy(&profile); });
    if (rgbOnly && profile.header.dataColourSpace != 0x52474220) return false;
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
    // The last step that can fail. It comes before the first pixel is changed, so a false result
    // never leaves some pictures converted and others not.
    if (KavCIccTransform_prepareRgba8(&src, &dst, cv) != KAV_OK) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const KavCMedia_ImageBuffer_t *img = images[i];
        // Null entries and pictures whose pixels were detached are skipped and do not make the
        // call fail.
        if (img == nullptr || img->data == nullptr) continue;
        KavCIccTransform_convertRgba8(cv, img->data, size_t{img->width} * img->height);
    }
    return true;
}
