// kavCCoreLib/crypto/rsa/KavCRsaSignature.h
#pragma once
#include "kavCCoreLib/crypto/rsa/KavCRsaKeyPair.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// RSA signatures over precomputed digests (RFC 8017): RSASSA-PKCS1-v1_5 with
// the DigestInfo of the hash (parameters an explicit NULL), and RSASSA-PSS
// with MGF1 over the same hash, a salt as long as the digest and the
// trailer 0xBC. Hash identifiers: 10 MD5, 20 SHA-1, 22 SHA-224, 23 SHA-256,
// 24 SHA-384, 25 SHA-512; the digest must have that hash's length.
//
// Signing writes k = ceil(bits of n / 8) bytes and sets *inout_sig_len to k
// (on entry it is the capacity, which must be at least k). Verification
// answers KAV_OK or KAV_RSA_SIGNATURE_ERR.

kav_c_status_t KavCRsaPkcs1Sign_sign(const KavCRsaKeyPair_t *kp, int32_t hash_algo, const uint8_t *digest,
                                     size_t digest_len, uint8_t *out_sig, size_t *inout_sig_len);
kav_c_status_t KavCRsaPkcs1Sign_verify(const KavCRsaKeyPair_t *kp, int32_t hash_algo, const uint8_t *digest,
                                       size_t digest_len, const uint8_t *sig, size_t sig_len);
kav_c_status_t KavCRsaPss_sign(const KavCRsaKeyPair_t *kp, int32_t hash_algo, const uint8_t *digest,
                               size_t digest_len, uint8_t *out_sig, size_t *inout_sig_len);
kav_c_status_t KavCRsaPss_verify(const KavCRsaKeyPair_t *kp, int32_t hash_algo, const uint8_t *digest,
                                 size_t digest_len, const uint8_t *sig, size_t sig_len);
// mask_len bytes of MGF1 (RFC 8017 B.2.1) of the seed.
kav_c_status_t KavCMgf1_generate(int32_t hash_algo, const uint8_t *seed, size_t seed_len, uint8_t *out_mask,
                                 size_t mask_len);
