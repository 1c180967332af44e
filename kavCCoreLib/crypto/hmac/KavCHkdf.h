// kavCCoreLib/crypto/hmac/KavCHkdf.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/crypto/hmac/KavCHmac.h"
#include "kavCCoreLib/memory/KavCStatus.h"

// HKDF (RFC 5869) with separate extract and expand steps. The backend is the
// HMAC selector and goes to every HMAC call; the plain entry points use the
// in-house HMAC. Inputs of length 0 may be null, except the IKM. Every buffer
// that held key material is wiped on every path.

// PRK = HMAC(salt, IKM); an empty salt means HashLen zero bytes.
kav_c_status_t KavCHkdf_extract(int32_t hash_algo, const uint8_t *salt, size_t salt_len, const uint8_t *ikm,
                                size_t ikm_len, uint8_t *out_prk, size_t out_prk_cap, size_t *out_prk_len);
kav_c_status_t KavCHkdf_extractWithBackend(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *salt,
                                           size_t salt_len, const uint8_t *ikm, size_t ikm_len, uint8_t *out_prk,
                                           size_t out_prk_cap, size_t *out_prk_len);

// okm_len up to 255 * HashLen (KAV_MEM_OVERRUN_ERR beyond); a PRK shorter than
// HashLen is KAV_PARAM_ERR except through the AllowShortPrk form.
kav_c_status_t KavCHkdf_expand(int32_t hash_algo, const uint8_t *prk, size_t prk_len, const uint8_t *info,
                               size_t info_len, uint8_t *out_okm, size_t okm_len);
kav_c_status_t KavCHkdf_expandWithBackend(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *prk,
                                          size_t prk_len, const uint8_t *info, size_t info_len, uint8_t *out_okm,
                                          size_t okm_len);
kav_c_status_t KavCHkdf_expandWithBackendAllowShortPrk(KavCHmacBackend_t backend, int32_t hash_algo,
                                                       const uint8_t *prk, size_t prk_len, const uint8_t *info,
                                                       size_t info_len, uint8_t *out_okm, size_t okm_len);

// Extract then expand.
kav_c_status_t KavCHkdf_deriveKey(int32_t hash_algo, const uint8_t *salt, size_t salt_len, const uint8_t *ikm,
                                  size_t ikm_len, const uint8_t *info, size_t info_len, uint8_t *out_okm,
                                  size_t okm_len);
kav_c_status_t KavCHkdf_deriveKeyWithBackend(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *salt,
                                             size_t salt_len, const uint8_t *ikm, size_t ikm_len,
                                             const uint8_t *info, size_t info_len, uint8_t *out_okm,
                                             size_t okm_len);
