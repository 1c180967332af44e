// kavCCoreLib/compression/KavCZlib.cpp
#include "kavCCoreLib/compression/KavCZlib.h"

#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/compression/KavCDeflate.h"
#include "kavCCoreLib/compression/KavCInflate.h"
#include "kavCCoreLib/hash/KavCChecksum.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

#include <cstring>

// Wraps raw deflate data in zlib framing and takes it apart again, wholly in memory. The plain
// entry points go straight to the in-house codec, while the backend forms choose by number between
// it and a stub that only reports KAV_UNSUPPORTED. Compression deflates into a growing memory
// writer, then copies the result between a two-byte header and a checksum. Decompression walks one
// reader through header, deflate data and trailer in that order, each step relying on the previous
// one having left the reader right behind its own bytes.
kav_c_status_t KavCZlib_compress(const uint8_t *data, uint32_t size, uint8_t **out_data, uint32_t *out_size) {
    return KavCCompression_Zlib_inhouse_compress(data, size, out_data, out_size);
}

// The backend is a plain int32_t, so a number outside the enum can arrive here; it gets
// KAV_PARAM_ERR and the outputs stay untouched.
kav_c_status_t KavCZlib_compressWithBackend(int32_t backend, const uint8_t *data, uint32_t size,
                                            uint8_t **out_data, uint32_t *out_size) {
    switch (backend) {
    case KAV_ZLIB_BACKEND_INHOUSE: return KavCCompression_Zlib_inhouse_compress(data, size, out_data, out_size);
    case KAV_ZLIB_BACKEND_ZLIB: return KavCCompression_Zlib_compress(data, size, out_data, out_size);
    default: return KAV_PARAM_ERR;
    }
}

kav_c_status_t KavCZlib_decompress(const uint8_t *data, uint32_t size, uint8_t **out_data, uint32_t *out_size) {
    return KavCCompression_Zlib_inhouse_decompressBounded(data, size, KAV_ZLIB_DEFAULT_MAX_OUTPUT, out_data,
                                                          out_size);
}

kav_c_status_t KavCZlib_decompressWithBackend(int32_t backend, const uint8_t *data, uint32_t size,
                                              uint8_t **out_data, uint32_t *out_size) {
    // The 0 stands for the expected size, which the bounded form ignores; the limit after it is
    // what bounds the output.
    return KavCZlib_decompressBoundedWithBackend(backend, data, size, 0, KAV_ZLIB_DEFAULT_MAX_OUTPUT, out_data,
                                                 out_size);
}

kav_c_status_t KavCZlib_decompressBounded(const uint8_t *data, uint32_t size, uint32_t, uint32_t max_size,
                                          uint8_t **out_data, uint32_t *out_size) {
    return KavCCompression_Zlib_inhouse_decompressBounded(data, size, max_size, out_data, out_size);
}

kav_c_status_t KavCZlib_decompressBoundedWithBackend(int32_t backend, const uint8_t *data, uint32_t size,
                                                     uint32_t, uint32_t max_size, uint8_t **out_data,
                                                     uint32_t *out_size) {
    switch (backend) {
    case KAV_ZLIB_BACKEND_INHOUSE:
        return KavCCompression_Zlib_inhouse_decompressBounded(data, size, max_size, out_data, out_size);
    case KAV_ZLIB_BACKEND_ZLIB:
        return KavCCompression_Zlib_decompressBounded(data, size, max_size, out_data, out_size);
    default: return KAV_PARAM_ERR;
    }
}

// The outputs are written only after the whole frame is built, so on failure the caller has
// nothing to free.
kav_c_status_t KavCCompression_Zlib_inhouse_compress(const uint8_t *data, uint32_t size, uint8_t **out_data,
                                                     uint32_t *out_size) {
    KAV_CHECK_PARAM(data != nullptr && out_data != nullptr && out_size != nullptr);
    void *writer = KavCMemStream_createWriter();
    if (writer == nullptr) return KAV_MEM_ERR;
    auto freeWriter = kav::scope_exit([&] { KavCMemStream_delete(&writer); });
    const kav_c_status_t st = KavCCompress_Deflater_compress(data, size, writer);
    // The memory writer refuses a write only when it cannot grow (the text
    // passing 4 GiB included), which the stream interface reports as I/O.
    if (st == KAV_IO_ERR) return KAV_MEM_ERR;
    if (st != KAV_OK) return st;

    const uint32_t adler = KavCHash_Adler32_compute(data, size);
    const uint32_t deflateLen = KavCMemStream_writerLength(writer);
    // Two header bytes plus four checksum bytes. The sum is made in 64 bits because it can pass
    // the 32-bit size: a deflate length of 0xFFFFFFF9 still fits exactly, 0xFFFFFFFA would wrap to
    // 0.
    const uint64_t total = uint64_t{deflateLen} + 6;
    if (total > UINT32_MAX) return KAV_MEM_OVERRUN_ERR;
    uint8_t *frame = static_cast<uint8_t *>(kav_mem_alloc(static_cast<size_t>(total)));
    if (frame == nullptr) return KAV_MEM_ERR;
    // Low nibble 8 names deflate, high nibble 7 a 32 KiB window. The second byte makes the pair a
    // multiple of 31, as readers check: 0x7801 is 30721, or 31 * 991.
    frame[0] = 0x78;
    frame[1] = 0x01;
    if (deflateLen != 0) std::memcpy(frame + 2, KavCMemStream_writerData(writer), deflateLen);
    kav_store_be32(frame + 2 + deflateLen, adler);
    *out_data = frame;
    *out_size = static_cast<uint32_t>(total);
    return KAV_OK;
}

// From the inflate call on, the output buffer belongs to this function until the very end, so each
// later failure has to free it before returning.
kav_c_status_t KavCCompression_Zlib_inhouse_decompressBounded(const uint8_t *data, uint32_t size,
                                                              uint32_t max_size, uint8_t **out_data,
                                                              uint32_t *out_size) {
    KAV_CHECK_PARAM(data != nullptr && out_data != nullptr && out_size != nullptr);
    if (size < 2) return KAV_FORMAT_ERR;
    void *reader = KavCMemStream_createReader(data, size);
    if (reader == nullptr) return KAV_MEM_ERR;
    auto freeReader = kav::scope_exit([&] { KavCMemStream_delete(&reader); });

    uint8_t header[2];
    if (KavCStream_read(reader, header, 2) != 2) return KAV_FORMAT_ERR;
    // Both bytes as one big-endian number must divide by 31, and the low nibble must be 8 for
    // deflate. Headers other than our own pass too: 0x789C is 30876, or 31 * 996.
    if (kav_load_be16(header) % 31 != 0 || (header[0] & 0x0F) != 8) return KAV_FORMAT_ERR;
    // This bit announces a preset dictionary, whose id would stand before the deflate data; the
    // stream is well formed but cannot be decoded here.
    if ((header[1] & 0x20) != 0) return KAV_UNSUPPORTED;

    uint8_t *out = nullptr;
    uint32_t outLen = 0;
    const kav_c_status_t st = KavCDecompress_Deflater_decompress(reader, max_size, &out, &outLen, nullptr);
    // Nothing to free: the decoder hands out a buffer only with KAV_OK.
    if (st != KAV_OK) return st;
    uint8_t trailer[4];
    // The length test comes first so that a short read never compares unset trailer bytes. The
    // checksum covers the decompressed bytes, not the deflate data.
    if (KavCStream_read(reader, trailer, 4) != 4 || kav_load_be32(trailer) != KavCHash_Adler32_compute(out, outLen)) {
        kav_mem_free(out);
        return KAV_FORMAT_ERR;
    }
    // The buffer is one stream: bytes after its trailer are not part of it,
    // and passing them over would let two different buffers read the same.
    uint8_t extra;
    if (KavCStream_read(reader, &extra, 1) != 0) {
        kav_mem_free(out);
        return KAV_FORMAT_ERR;
    }
    *out_data = out;
    *out_size = outLen;
    return KAV_OK;
}

// Bad arguments are reported before the missing backend, so a caller's mistake shows up in this
// build as well.
kav_c_status_t KavCCompression_Zlib_compress(const uint8_t *data, uint32_t, uint8_t **out_data,
                                             uint32_t *out_size) {
    KAV_CHECK_PARAM(data != nullptr && out_data != nullptr && out_size != nullptr);
    KavCLog(0, "KavCCompression_Zlib_compress: _KAV_COMPILE_WITH_ZLIB_ was not compiled into this build -- NOT "
               "SUPPORTED\n");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCCompression_Zlib_decompressBounded(const uint8_t *data, uint32_t, uint32_t,
                                                      uint8_t **out_data, uint32_t *out_size) {
    KAV_CHECK_PARAM(data != nullptr && out_data != nullptr && out_size != nullptr);
    KavCLog(0, "KavCCompression_Zlib_decompressBounded: _KAV_COMPILE_WITH_ZLIB_ was not compiled into this "
               "build -- NOT SUPPORTED\n");
    return KAV_UNSUPPORTED;
}
