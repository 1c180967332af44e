// The compressor on arbitrary bytes: the raw deflate data and the zlib frame
// it writes must inflate back to exactly the input, and the raw data must be
// consumed to its last byte. The zlib frame compresses the same bytes again,
// so it is made for the inputs whose first byte is even only. One short
// input in 64 (first byte 5 modulo 64; making threads is slow beside the
// rest) is also split into short segments parsed on three threads, which
// must give the bytes of one.
#include "kavCCoreLib/compression/KavCDeflate.h"
#include "kavCCoreLib/compression/KavCDeflate_internal.h"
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

    if (n >= 2 && n <= 16384 && data[0] % 64 == 5) {
        // A few segments: each thread's catch-up on a window costs as much
        // as the segment it precedes.
        const uint32_t segment = n / 6 + 64u + (uint32_t{data[1]} << 2);
        void *one = KavCMemStream_createWriter();
        void *three = KavCMemStream_createWriter();
        if (one == nullptr || three == nullptr) abort();
        const kav_c_status_t st1 = KavCDeflate_test_compress(data, n, one, 1, segment);
        const kav_c_status_t st3 = KavCDeflate_test_compress(data, n, three, 3, segment);
        if (st1 == KAV_OK && st3 == KAV_OK &&
            (KavCMemStream_writerLength(one) != KavCMemStream_writerLength(three) ||
             std::memcmp(KavCMemStream_writerData(one), KavCMemStream_writerData(three),
                         KavCMemStream_writerLength(one)) != 0))
            abort();
        if ((st1 != KAV_OK && st1 != KAV_MEM_ERR) || (st3 != KAV_OK && st3 != KAV_MEM_ERR)) abort();
        KavCMemStream_delete(&one);
        KavCMemStream_delete(&three);
    }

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
