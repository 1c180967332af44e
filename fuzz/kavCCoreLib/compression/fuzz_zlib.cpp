// zlib frames from hostile bytes, with a small output limit.
#include "kavCCoreLib/compression/KavCZlib.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20) || size == 0) return 0;
    uint8_t *out = nullptr;
    uint32_t n = 0;
    const kav_c_status_t st = KavCZlib_decompressBounded(data, static_cast<uint32_t>(size), 0, 1u << 20, &out, &n);
    // Any refusal is an acceptable outcome for hostile bytes. Success must keep to the limit
    // passed in, 1 MiB or 1048576 bytes, and hands over a buffer to free.
    if (st == KAV_OK) {
        if (n > (1u << 20)) abort();
        kav_mem_free(out);
    }
    return 0;
}
