// Strict UTF-8 decoding and validation of arbitrary bytes: the vector and
// scalar validators agree, and both agree with a walk of the decoder.
#include "kavCCoreLib/string/KavCUtf8.h"
#include "kavCCoreLib/string/KavCUtf8_internal.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Walks the input one step at a time, recording whether each step decoded and how many code points
// were found. Those two results then judge the validators and the counter over the whole buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    bool walkValid = true;
    size_t points = 0;
    for (size_t off = 0; off < size;) {
        uint32_t cp = 0;
        const size_t n = kav_utf8_decode(text, size, off, &cp);
        const size_t next = kav_utf8_next(text, size, off);
        if (next <= off || next > size) abort();
        if (n == 0) {
            walkValid = false;
            // A failed decode must advance by exactly one byte.
            if (next != off + 1) abort();
        } else {
            char again[4];
            // Re-encoding catches overlong forms: C0 80 taken as code point 0 would encode to one
            // byte, not two.
            if (n != next - off || kav_utf8_encode(cp, again) != n || std::memcmp(again, text + off, n) != 0) abort();
            ++points;
        }
        off = next;
    }
    const bool scalar = kavUtf8ValidateScalar(text, size);
    if (scalar != walkValid || kav_utf8_validate(text, size) != walkValid) abort();
    // The feature test comes first because AVX2 instructions fault on a processor without them.
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2) && kavUtf8ValidateAvx2(text, size) != walkValid) abort();
    if (kav_utf8_codepointCount(text, size) != (walkValid ? points : SIZE_MAX)) abort();
    return 0;
}
