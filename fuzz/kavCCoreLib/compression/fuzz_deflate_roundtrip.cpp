// The compressor on arbitrary bytes: the raw deflate data and the zlib frame
// it writes must inflate back to exactly the input, and the raw data must be
// consumed to its last byte. The zlib frame compresses the same bytes again,
// so it is made for the inputs whose first byte is even only.
#include "kavCCoreLib/compression/KavCDeflate.h"
#include "kavCCoreLib/compression/KavCInflate.h"
#include "kavCCoreLib/compression/KavCZlib.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 18)) return 0;
    const auto n = static_cast<uint32_t>(size);

    void *mem = KavCMemStream_createWriter();
    if (mem == nullptr) return 0;
    const kav_c_status_t st = KavCCompress_Deflater_compress(data, n, mem);
    if (st == KAV_MEM_ERR) {
        KavCMemStream_delete(&mem);
        return 0;
    }
    if (st != KAV_OK) abort();
    const uint32_t packedLen = KavCMemStream_writerLength(mem);
    void *in = KavCMemStream_createReader(KavCMemStream_writerData(mem), packedLen);
    uint8_t *out = nullptr;
    uint32_t outLen = 0, used = 0;
    if (in == nullptr) abort();
    if (KavCDecompress_Deflater_decompress(in, n, &out, &outLen, &used) != KAV_OK) abort();
    if (outLen != n || used != packedLen) abort();
    if (n != 0 && std::memcmp(out, data, n) != 0) abort();
    kav_mem_free(out);
    KavCMemStream_delete(&in);
    KavCMemStream_delete(&mem);

    if (n != 0 && (data[0] & 1) != 0) return 0;
    uint8_t *framed = nullptr;
    uint32_t framedLen = 0;
    if (KavCZlib_compress(data, n, &framed, &framedLen) != KAV_OK) abort();
    uint8_t *back = nullptr;
    uint32_t backLen = 0;
    if (KavCZlib_decompressBounded(framed, framedLen, n, n, &back, &backLen) != KAV_OK) abort();
    if (backLen != n || (n != 0 && std::memcmp(back, data, n) != 0)) abort();
    kav_mem_free(back);
    kav_mem_free(framed);
    return 0;
}
