// Raw deflate from hostile bytes: decoded in place from a memory reader and
// a byte at a time through an unseekable stream; both must agree on the
// status, the output and the bytes consumed.
#include "kavCCoreLib/compression/KavCInflate.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const uint32_t limit = 1u << 20;
    void *mem = KavCMemStream_createReader(data, static_cast<uint32_t>(size));
    uint8_t *out1 = nullptr;
    uint32_t n1 = 0, used1 = 0;
    const kav_c_status_t st1 = KavCDecompress_Deflater_decompress(mem, limit, &out1, &n1, &used1);
    KavCMemStream_delete(&mem);

    void *mem2 = KavCMemStream_createReader(data, static_cast<uint32_t>(size));
    void *raw = KavCStream_raw_create(nullptr);
    KavCStream_set_base(raw, mem2);
    uint8_t *out2 = nullptr;
    uint32_t n2 = 0, used2 = 0;
    const kav_c_status_t st2 = KavCDecompress_Deflater_decompress(raw, limit, &out2, &n2, &used2);
    KavCStream_raw_delete(&raw);
    KavCMemStream_delete(&mem2);

    if (st1 != st2) abort();
    if (st1 == KAV_OK) {
        if (n1 != n2 || used1 != used2 || used1 > size || n1 > limit) abort();
        if (n1 != 0 && std::memcmp(out1, out2, n1) != 0) abort();
        kav_mem_free(out1);
        kav_mem_free(out2);
    }
    return 0;
}
