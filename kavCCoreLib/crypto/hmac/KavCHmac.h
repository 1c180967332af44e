// kavCCoreLib/crypto/hmac/KavCHmac.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// HMAC (RFC 2104) over the one-shot digests, chosen by digest identifier
// (10 MD5, 20 SHA-1, 22 SHA-224, 23 SHA-256, 24 SHA-384, 25 SHA-512). No state
// survives a call; every buffer that held key material is wiped.

typedef enum KavCHmacBackend : uint32_t {
    KAV_HMAC_BACKEND_OPENSSL = 0,
    KAV_HMAC_BACKEND_INHOUSE = 1,
} KavCHmacBackend_t;

// Writes the full digest-size MAC to out_mac (out_mac_len, when given, gets
// its size). A key or message of length 0 may be null. Failures: 8 for null
// pointers, 4 for a key above 2^31 - 1 bytes or a message whose padded input
// would not fit, 22 for an unknown identifier, 3 when out_mac_cap is below the
// digest size, 11 when a digest fails. Nothing is written to out_mac on
// failure.
kav_c_status_t KavCHmac_compute(int32_t hash_algo, const uint8_t *key, size_t key_len, const uint8_t *data,
                                size_t data_len, uint8_t *out_mac, size_t out_mac_cap, size_t *out_mac_len);
kav_c_status_t KavCHmac_computeWithBackend(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *key,
                                           size_t key_len, const uint8_t *data, size_t data_len, uint8_t *out_mac,
                                           size_t out_mac_cap, size_t *out_mac_len);
kav_c_status_t KavCHmacInhouse_compute(int32_t hash_algo, const uint8_t *key, size_t key_len, const uint8_t *data,
                                       size_t data_len, uint8_t *out_mac, size_t out_mac_cap, size_t *out_mac_len);
kav_c_status_t KavCHmacOpenssl_compute(int32_t hash_algo, const uint8_t *key, size_t key_len, const uint8_t *data,
                                       size_t data_len, uint8_t *out_mac, size_t out_mac_cap, size_t *out_mac_len);

// True when expected_mac is the full MAC of data under key; compared without
// an early exit. A truncated MAC is never accepted.
bool KavCHmac_verify(int32_t hash_algo, const uint8_t *key, size_t key_len, const uint8_t *data, size_t data_len,
                     const uint8_t *expected_mac, size_t expected_mac_len);
bool KavCHmac_verifyWithBackend(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *key, size_t key_len,
                                const uint8_t *data, size_t data_len, const uint8_t *expected_mac,
                                size_t expected_mac_len);
