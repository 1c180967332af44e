// kavCCoreLib/crypto/hash/KavCMd5.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// MD5 (RFC 1321), one-shot only; kept for the formats that still name it.
// Backends as every digest: in-house, or the external stub (KAV_UNSUPPORTED).

enum : uint32_t { KAV_MD5_DIGEST_SIZE = 16, KAV_MD5_BLOCK_SIZE = 64 };

typedef enum KavCMd5Backend : uint32_t {
    KAV_MD5_BACKEND_OPENSSL = 0,
    KAV_MD5_BACKEND_INHOUSE = 1,
} KavCMd5Backend_t;

// out_digest takes 16 bytes; data may be null when data_len is 0. A message
// of 2^61 bytes or more is refused (KAV_PARAM_ERR).
kav_c_status_t KavCMd5_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCMd5_hashWithBackend(KavCMd5Backend_t backend, const void *data, size_t data_len,
                                       uint8_t *out_digest);
kav_c_status_t KavCMd5Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCMd5Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest);
