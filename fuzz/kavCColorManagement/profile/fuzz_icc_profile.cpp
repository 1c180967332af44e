// The profile reader and its tag decoders over hostile bytes: every tag the
// table names is found inside the buffer and decoded as each type the
// library reads, curves are evaluated, and nothing leaks or runs past the
// bytes.
#include "kavCColorManagement/lut/KavCIccLut.h"
#include "kavCColorManagement/profile/KavCIccProfile.h"
#include "kavCColorManagement/transform/KavCIccTransform.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    // A copy of exactly `size` bytes, so that a read past the end shows.
    std::vector<uint8_t> bytes(data, data + size);
    KavCIccProfile_t p;
    if (KavCIccProfile_parse(bytes.data(), static_cast<uint32_t>(size), &p) != KAV_OK) return 0;
    for (uint32_t i = 0; i < p.tagCount; ++i) {
        const uint8_t *tag = nullptr;
        uint32_t tagSize = 0, type = 0;
        if (!KavCIccProfile_getTag(&p, p.tags[i].signature, &type, &tag, &tagSize)) abort();
        if (tag < bytes.data() || tagSize > size || static_cast<size_t>(tag - bytes.data()) > size - tagSize) abort();
        KavCIccXyz_t xyz;
        (void)KavCIccProfile_decodeXyz(tag, tagSize, &xyz);
        KavCIccCurve_t curve;
        if (KavCIccProfile_decodeCurve(tag, tagSize, &curve) == KAV_OK) {
            for (double x : {-0.5, 0.0, 0.25, 0.5, 1.0, 2.0}) {
                volatile double y = KavCIccTransform_evalCurve(&curve, x);
                volatile double z = KavCIccTransform_evalInverseCurve(&curve, y);
                (void)z;
            }
            KavCIccProfile_freeCurve(&curve);
        } else if (curve.sampledValues != nullptr) {
            abort();
        }
        char *text = nullptr;
        if (KavCIccProfile_decodeText(tag, tagSize, &text) == KAV_OK) {
            if (text == nullptr) abort();
            volatile size_t n = std::strlen(text);
            (void)n;
            kav_mem_free(text);
        } else if (text != nullptr) {
            abort();
        }
        if (tagSize <= (1u << 18)) {
            KavCIccLut_t lut;
            if (KavCIccLut_parse(tag, tagSize, &lut) == KAV_OK) KavCIccLut_destroy(&lut);
        }
    }
    KavCIccProfile_destroy(&p);
    return 0;
}
