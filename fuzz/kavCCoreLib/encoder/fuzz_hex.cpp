// Hexadecimal decoding of arbitrary text: the active kernels agree with a
// pair-by-pair decode, and what decodes encodes back to the lower-cased text.
#include "kavCCoreLib/encoder/KavCHex.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Decodes the even-length part of the input and compares status and bytes with a scalar reference,
// then encodes the result back. Long enough inputs also run the AVX2 block kernel directly against
// the scalar block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *hex = reinterpret_cast<const char *>(data);
    // Clearing the low bit drops an odd last character: size 7 gives len 6.
    const size_t len = size & ~static_cast<size_t>(1);
    std::vector<uint8_t> out(len / 2 + 1), ref(len / 2 + 1);
    const kav_c_status_t st = KavCHex_hexDecode(hex, len, out.data());
    kav_c_status_t expected = KAV_OK;
    for (size_t i = 0; i < len; i += 2) {
        // Stops at the first bad pair, leaving ref partly filled, so ref is compared only when
        // decoding succeeded.
        if (kavHexScalarDecodeByte(hex + i, &ref[i / 2]) != KAV_OK) {
            expected = KAV_FORMAT_ERR;
            break;
        }
    }
    if (st != expected) abort();
    // This writes to the same out that is compared next, so a refused odd length must also leave
    // the decoded bytes alone.
    if (size % 2 == 1 && KavCHex_hexDecode(hex, size, out.data()) != KAV_PARAM_ERR) abort();
    if (st == KAV_OK) {
        if (std::memcmp(out.data(), ref.data(), len / 2) != 0) abort();
        std::vector<char> back(len + 1);
        if (KavCHex_hexEncode(out.data(), len / 2, back.data()) != KAV_OK) abort();
        for (size_t i = 0; i < len; ++i)
            if (back[i] != static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])))) abort();
    }
    // A block is 32 characters to 16 bytes, and the CPU check keeps AVX2 instructions off
    // processors without them.
    if (size >= 32 && KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) {
        uint8_t a[16], s[16];
        const kav_c_status_t ra = kavHexAvx2DecodeBlock(hex, a);
        if (ra != kavHexScalarDecodeBlock(hex, s)) abort();
        if (ra == KAV_OK && std::memcmp(a, s, 16) != 0) abort();
    }
    return 0;
}
