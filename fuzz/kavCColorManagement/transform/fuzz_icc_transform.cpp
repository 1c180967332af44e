// Transform builds over hostile profiles: both directions, a few device and
// PCS values through them, and the RGBA8 converter against the two apply
// functions pixel by pixel (the colour-managed decoders' path).
#include "kavCColorManagement/profile/KavCIccProfile.h"
#include "kavCColorManagement/transform/KavCIccTransform.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Rounds half up to a byte and clamps at both ends: 0.5 gives 128, -0.01 gives 0 and 1.2 gives
// 255. A NaN fails both comparisons and so becomes 255. The reference pixels go through this, so
// it has to round just as the converter does.
uint8_t code(double v) {
    const double t = 255.0 * v + 0.5;
    return t < 0 ? 0 : static_cast<uint8_t>(t < 255 ? t : 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    KavCIccProfile_t p;
    if (KavCIccProfile_parse(bytes.data(), static_cast<uint32_t>(size), &p) != KAV_OK) return 0;
    KavCIccTransform_t fwd, back, srgb;
    const bool haveFwd = KavCIccTransform_buildDeviceToPcs(&p, &fwd) == KAV_OK;
    const bool haveBack = KavCIccTransform_buildPcsToDevice(&p, &back) == KAV_OK;
    KavCIccProfile_destroy(&p);  // transforms do not refer back to the profile
    if (KavCIccTransform_buildSrgbPcsToDevice(&srgb) != KAV_OK) abort();
    double dev[KAV_ICC_LUT_MAX_CHANNELS] = {0.0, 0.5, 1.0, 0.25, 0.75, 0.1, 0.9, 0.3};
    KavCIccXyz_t xyz;
    if (haveFwd) {
        // A refused value is fine; only a result reported as KAV_OK has to be finite.
        if (KavCIccTransform_applyDeviceToPcs(&fwd, dev, &xyz) == KAV_OK &&
            !(std::isfinite(xyz.x) && std::isfinite(xyz.y) && std::isfinite(xyz.z)))
            abort();
    }
    if (haveBack) {
        const KavCIccXyz_t probe = {0.4, 0.5, 0.3};
        double out[KAV_ICC_LUT_MAX_CHANNELS];
        if (KavCIccTransform_applyPcsToDevice(&back, &probe, out) == KAV_OK) {
            // Only the first deviceChannels entries are looked at, since the rest of out was never
            // initialised here.
            for (uint32_t i = 0; i < back.deviceChannels; ++i)
                if (!std::isfinite(out[i])) abort();
        }
    }
    if (haveFwd && fwd.deviceChannels == 3) {
        KavCIccRgba8Converter_t cv;
        if (KavCIccTransform_prepareRgba8(&fwd, &srgb, &cv) != KAV_OK) abort();
        uint8_t px[4 * 64];
        // Repeats the input over the 256 pixel bytes. The odd step of 73 varies even a one-byte
        // input, which then yields every byte value exactly once.
        for (uint32_t i = 0; i < sizeof px; ++i) px[i] = static_cast<uint8_t>(data[i % size] + i * 73);
        uint8_t ref[sizeof px];
        std::memcpy(ref, px, sizeof px);
        KavCIccTransform_convertRgba8(&cv, px, 64);
        for (uint32_t i = 0; i < 64; ++i) {
            uint8_t *r = ref + 4 * i;
            const double d[3] = {r[0] / 255.0, r[1] / 255.0, r[2] / 255.0};
            double o[3];
            // If either step refuses, the reference pixel keeps its original bytes, so the
            // converter must leave such a pixel untouched too. r[3] is never written, so alpha
            // must pass through unchanged.
            if (KavCIccTransform_applyDeviceToPcs(&fwd, d, &xyz) == KAV_OK &&
                KavCIccTransform_applyPcsToDevice(&srgb, &xyz, o) == KAV_OK) {
                r[0] = code(o[0]);
                r[1] = code(o[1]);
                r[2] = code(o[2]);
            }
        }
        // The match is exact, without a tolerance of one step.
        if (std::memcmp(px, ref, sizeof px) != 0) abort();
    }
    // fwd and back are destroyed only if their build succeeded; srgb was built on every path that
    // gets here.
    if (haveFwd) KavCIccTransform_destroy(&fwd);
    if (haveBack) KavCIccTransform_destroy(&back);
    KavCIccTransform_destroy(&srgb);
    return 0;
}
