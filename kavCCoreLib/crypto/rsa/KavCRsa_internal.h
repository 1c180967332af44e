// kavCCoreLib/crypto/rsa/KavCRsa_internal.h
#pragma once
// Shared by the RSA signature schemes: the digests they and MGF1 may use, by
// identifier (10 MD5, 20 SHA-1, 22 SHA-224, 23 SHA-256, 24 SHA-384, 25
// SHA-512), and the public operation of a verification.
#include "kavCCoreLib/crypto/rsa/KavCRsaKeyPair.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// data, length, 64-byte output.
typedef kav_c_status_t (*kav_rsa_hash_fn_t)(const void *data, size_t data_len, uint8_t *out_digest);

kav_rsa_hash_fn_t kav_rsa_hash_algo_to_fn(int32_t hash_algo);  // null for an unknown identifier
size_t kav_rsa_hash_algo_digest_size(int32_t hash_algo);        // 0 for an unknown identifier

// k = ceil(bits of n / 8), the length of a signature.
size_t kav_rsa_signature_length(const KavCRsaKeyPair_t *kp);
// sig^e mod n into k bytes. A signature of another length, or one whose value
// is not below n, is KAV_RSA_SIGNATURE_ERR; other failures keep their status.
kav_c_status_t kav_rsa_open_signature(const KavCRsaKeyPair_t *kp, const uint8_t *sig, size_t sig_len, uint8_t *out);
