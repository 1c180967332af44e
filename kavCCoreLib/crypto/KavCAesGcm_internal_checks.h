// kavCCoreLib/crypto/KavCAesGcm_internal_checks.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// The argument tests shared by the in-house GCM and its stubs: 8 for a
// missing pointer or a tag length outside 12..16, 4 for a text past 2^32 - 2
// blocks (the 32-bit counter would wrap onto J0) or an AAD whose bit length
// does not fit 64 bits.
kav_c_status_t kav_aesgcm_check_seal(const uint8_t *key, const uint8_t *nonce, const uint8_t *in, size_t len,
                                     const uint8_t *aad, size_t aad_len, const uint8_t *out, const uint8_t *tag);
kav_c_status_t kav_aesgcm_check_open(const uint8_t *key, const uint8_t *nonce, const uint8_t *in, size_t len,
                                     const uint8_t *aad, size_t aad_len, const uint8_t *tag, size_t tag_len,
                                     const uint8_t *out);
