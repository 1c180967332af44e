// kavCCoreLib/crypto/hash/KavCSha1.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// SHA-1 (FIPS 180-4), one-shot only: key identifiers of certificates and
// revocation lists. Backends as every digest.

enum : uint32_t { KAV_SHA1_DIGEST_SIZE = 20, KAV_SHA1_BLOCK_SIZE = 64 };

typedef enum KavCSha1Backend : uint32_t {
    KAV_SHA1_BACKEND_OPENSSL = 0,
    KAV_SHA1_BACKEND_INHOUSE = 1,
} KavCSha1Backend_t;

// out_digest takes 20 bytes; limits and failures as KavCMd5_hash.
kav_c_status_t KavCSha1_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCSha1_hashWithBackend(KavCSha1Backend_t backend, const void *data, size_t data_len,
                                        uint8_t *out_digest);
kav_c_status_t KavCSha1Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCSha1Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest);
