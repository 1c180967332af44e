// kavCCoreLib/compression/KavCZlib.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

// zlib streams (RFC 1950): header 0x78 0x01, raw deflate data and the
// big-endian Adler-32 of the uncompressed bytes, made and read in memory.
// Every output is a new buffer that the caller frees with kav_mem_free. The
// decompressors take one whole stream: a byte after the trailer is
// KAV_FORMAT_ERR.

typedef enum KavCZlibBackend_e {
    KAV_ZLIB_BACKEND_ZLIB = 0,     // the external library: not in this build, KAV_UNSUPPORTED
    KAV_ZLIB_BACKEND_INHOUSE = 1,
} KavCZlibBackend_t;

// Output limit of the entry points that take none: decompression is
// bounded wherever outside data reaches it.
enum : uint32_t { KAV_ZLIB_DEFAULT_MAX_OUTPUT = 64u * 1024 * 1024 };

kav_c_status_t KavCZlib_compress(const uint8_t *data, uint32_t size, uint8_t **out_data, uint32_t *out_size);
kav_c_status_t KavCZlib_compressWithBackend(int32_t backend, const uint8_t *data, uint32_t size,
                                            uint8_t **out_data, uint32_t *out_size);
// At most KAV_ZLIB_DEFAULT_MAX_OUTPUT bytes; use the bounded form for more.
kav_c_status_t KavCZlib_decompress(const uint8_t *data, uint32_t size, uint8_t **out_data, uint32_t *out_size);
kav_c_status_t KavCZlib_decompressWithBackend(int32_t backend, const uint8_t *data, uint32_t size,
                                              uint8_t **out_data, uint32_t *out_size);
// KAV_MEM_ERR when the output would pass max_size; expected_size is not used.
kav_c_status_t KavCZlib_decompressBounded(const uint8_t *data, uint32_t size, uint32_t expected_size,
                                          uint32_t max_size, uint8_t **out_data, uint32_t *out_size);
kav_c_status_t KavCZlib_decompressBoundedWithBackend(int32_t backend, const uint8_t *data, uint32_t size,
                                                     uint32_t expected_size, uint32_t max_size,
                                                     uint8_t **out_data, uint32_t *out_size);

kav_c_status_t KavCCompression_Zlib_inhouse_compress(const uint8_t *data, uint32_t size, uint8_t **out_data,
                                                     uint32_t *out_size);
kav_c_status_t KavCCompression_Zlib_inhouse_decompressBounded(const uint8_t *data, uint32_t size,
                                                              uint32_t max_size, uint8_t **out_data,
                                                              uint32_t *out_size);
// The external library's members: argument checks, then KAV_UNSUPPORTED.
kav_c_status_t KavCCompression_Zlib_compress(const uint8_t *data, uint32_t size, uint8_t **out_data,
                                             uint32_t *out_size);
kav_c_status_t KavCCompression_Zlib_decompressBounded(const uint8_t *data, uint32_t size, uint32_t max_size,
                                                      uint8_t **out_data, uint32_t *out_size);
