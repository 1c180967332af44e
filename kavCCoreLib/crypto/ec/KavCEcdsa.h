// kavCCoreLib/crypto/ec/KavCEcdsa.h
#pragma once
#include "kavCCoreLib/crypto/ec/KavCWeierstrassCt.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// ECDSA on P-256 and P-384 over precomputed digests (FIPS 186-4; signatures
// as the DER SEQUENCE of two INTEGERs of RFC 3279). Keys: private 32/48
// bytes, public x followed by y (64/96 bytes), big-endian, fixed width.
//
// Nonces follow RFC 6979 (HMAC with the hash that matches the digest
// length), hedged with 32 fresh random bytes; when the random generator
// fails, signing goes on with the plain deterministic nonce and a warning.
//
// Verification is strict: the signature must be exactly one SEQUENCE of two
// minimal positive INTEGERs in DER, with nothing before, between or after,
// so a valid signature has exactly one encoding (no malleability).

typedef enum KavCEcdsaBackend : uint32_t {
    KAV_ECDSA_BACKEND_OPENSSL = 0,
    KAV_ECDSA_BACKEND_INHOUSE = 1,
} KavCEcdsaBackend_t;

typedef enum KavCEcOpensslCurve : uint32_t {
    KAV_EC_OPENSSL_CURVE_P256 = 0,
    KAV_EC_OPENSSL_CURVE_P384 = 1,
} KavCEcOpensslCurve_t;

// ---- fronts ----
// The DER signature is a new buffer the caller frees with kav_mem_free.
kav_c_status_t KavCEcdsaP256_sign(const uint8_t *private_key, const uint8_t *digest, size_t digest_len,
                                  uint8_t **out_der_signature, size_t *out_der_signature_len);
bool KavCEcdsaP256_verify(const uint8_t *public_key, const uint8_t *digest, size_t digest_len,
                          const uint8_t *der_signature, size_t der_signature_len);
kav_c_status_t KavCEcdsaP384_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key);
kav_c_status_t KavCEcdsaP384_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key);
kav_c_status_t KavCEcdsaP384_sign(const uint8_t *private_key, const uint8_t *digest, size_t digest_len,
                                  uint8_t **out_der_signature, size_t *out_der_signature_len);
bool KavCEcdsaP384_verify(const uint8_t *public_key, const uint8_t *digest, size_t digest_len,
                          const uint8_t *der_signature, size_t der_signature_len);

kav_c_status_t KavCEcdsaP256_signWithBackend(KavCEcdsaBackend_t backend, const uint8_t *private_key,
                                             const uint8_t *digest, size_t digest_len, uint8_t **out_der_signature,
                                             size_t *out_der_signature_len);
bool KavCEcdsaP256_verifyWithBackend(KavCEcdsaBackend_t backend, const uint8_t *public_key, const uint8_t *digest,
                                     size_t digest_len, const uint8_t *der_signature, size_t der_signature_len);
kav_c_status_t KavCEcdsaP384_generateKeyPairWithBackend(KavCEcdsaBackend_t backend, uint8_t *out_private_key,
                                                        uint8_t *out_public_key);
kav_c_status_t KavCEcdsaP384_derivePublicKeyWithBackend(KavCEcdsaBackend_t backend, const uint8_t *private_key,
                                                        uint8_t *out_public_key);
kav_c_status_t KavCEcdsaP384_signWithBackend(KavCEcdsaBackend_t backend, const uint8_t *private_key,
                                             const uint8_t *digest, size_t digest_len, uint8_t **out_der_signature,
                                             size_t *out_der_signature_len);
bool KavCEcdsaP384_verifyWithBackend(KavCEcdsaBackend_t backend, const uint8_t *public_key, const uint8_t *digest,
                                     size_t digest_len, const uint8_t *der_signature, size_t der_signature_len);

kav_c_status_t KavCEcdsaP256Inhouse_sign(const uint8_t *private_key, const uint8_t *digest, size_t digest_len,
                                         uint8_t **out_der_signature, size_t *out_der_signature_len);
bool KavCEcdsaP256Inhouse_verify(const uint8_t *public_key, const uint8_t *digest, size_t digest_len,
                                 const uint8_t *der_signature, size_t der_signature_len);

// ---- DER layer (always hedged) ----
kav_c_status_t KavCEcdsaDer_sign(const KavCWeierstrassCtCurve_t *curve, const uint8_t *private_key,
                                 const uint8_t *digest, size_t digest_len, uint8_t **out_der_signature,
                                 size_t *out_der_signature_len);
bool KavCEcdsaDer_verify(const KavCWeierstrassCtCurve_t *curve, const uint8_t *public_key, const uint8_t *digest,
                         size_t digest_len, const uint8_t *der_signature, size_t der_signature_len);

// ---- fixed-width core: r and s of byteLength bytes each ----
// hedged = false gives the plain RFC 6979 signature (tests, known answers).
kav_c_status_t KavCEcdsaCt_sign(const KavCWeierstrassCtCurve_t *curve, const uint8_t *private_key,
                                const uint8_t *digest, size_t digest_len, bool hedged, uint8_t *out_r,
                                uint8_t *out_s);
bool KavCEcdsaCt_verify(const KavCWeierstrassCtCurve_t *curve, const uint8_t *public_x, const uint8_t *public_y,
                        const uint8_t *digest, size_t digest_len, const uint8_t *r, const uint8_t *s);

// ---- external stubs: check their arguments, log, answer KAV_UNSUPPORTED ----
kav_c_status_t KavCEcdsaP256Openssl_sign(const uint8_t *private_key, const uint8_t *digest, size_t digest_len,
                                         uint8_t **out_der_signature, size_t *out_der_signature_len);
bool KavCEcdsaP256Openssl_verify(const uint8_t *public_key, const uint8_t *digest, size_t digest_len,
                                 const uint8_t *der_signature, size_t der_signature_len);
kav_c_status_t KavCEcOpenssl_generateKeyPair(KavCEcOpensslCurve_t curve, uint8_t *out_private_key,
                                             uint8_t *out_public_key);
kav_c_status_t KavCEcOpenssl_derivePublicKey(KavCEcOpensslCurve_t curve, const uint8_t *private_key,
                                             uint8_t *out_public_key);
kav_c_status_t KavCEcOpenssl_sign(KavCEcOpensslCurve_t curve, const uint8_t *private_key, const uint8_t *digest,
                                  size_t digest_len, uint8_t **out_der_signature, size_t *out_der_signature_len);
bool KavCEcOpenssl_verify(KavCEcOpensslCurve_t curve, const uint8_t *public_key, const uint8_t *digest,
                          size_t digest_len, const uint8_t *der_signature, size_t der_signature_len);
size_t KavCEcOpenssl_scalarSize(KavCEcOpensslCurve_t curve);  // 32, 48, or 0
