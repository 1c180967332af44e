// The LUT parser and its application over hostile bytes: the first bytes
// give the input values (NaN and values outside 0..1 among them), the rest
// is the tag. Outputs of a parsed LUT stay within the tables' 0..1.
#include "kavCColorManagement/lut/KavCIccLut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8 || size > (1u << 20)) return 0;
    double in[KAV_ICC_LUT_MAX_CHANNELS];
    for (uint32_t i = 0; i < KAV_ICC_LUT_MAX_CHANNELS; ++i) {
        const uint8_t b = data[i];
        in[i] = b == 0xFF ? std::nan("") : (b == 0xFE ? HUGE_VAL : (static_cast<double>(b) - 20.0) / 200.0);
    }
    std::vector<uint8_t> tag(data + 8, data + size);
    KavCIccLut_t lut;
    if (KavCIccLut_parse(tag.data(), static_cast<uint32_t>(tag.size()), &lut) != KAV_OK) return 0;
    double out[KAV_ICC_LUT_MAX_CHANNELS];
    if (KavCIccLut_apply(&lut, in, out) != KAV_OK) abort();
    for (uint32_t k = 0; k < lut.outputChannels; ++k)
        if (!(out[k] >= -1e-9 && out[k] <= 1.0 + 1e-9)) abort();
    KavCIccLut_destroy(&lut);
    return 0;
}
