// kavCCoreLib/crypto/hmac/KavCPbkdf2.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/crypto/hmac/KavCHmac.h"
#include "kavCCoreLib/memory/KavCStatus.h"

// PBKDF2 (RFC 8018) with HMAC as the PRF over the digest identifiers of the
// HMAC. The backend is the HMAC selector (values above 1: KAV_PARAM_ERR).
// Inputs of length 0 may be null. The salt block, the U and T blocks and the
// pad states are wiped on every path.
// PBKDF2-HMAC; iterations at least 1, out_key_len up to HashLen * (2^32 - 1).
kav_c_status_t KavCPbkdf2_deriveKey(int32_t hash_algo, const uint8_t *password, size_t password_len,
                                    const uint8_t *salt, size_t salt_len, uint32_t iterations, uint8_t *out_key,
                                    size_t out_key_len);
kav_c_status_t KavCPbkdf2_deriveKeyWithBackend(KavCHmacBackend_t backend, int32_t hash_algo,
                                               const uint8_t *password, size_t password_len, const uint8_t *salt,
                                               size_t salt_len, uint32_t iterations, uint8_t *out_key,
                                               size_t out_key_len);
