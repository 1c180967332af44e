// kavCCoreLib/crypto/ec/KavCCurve25519.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// X25519 key agreement (RFC 7748) and Ed25519 signatures (RFC 8032, pure,
// no context) over one constant-time core. Keys, secrets and signatures are
// little-endian byte arrays as the RFCs have them: 32-byte X25519 keys and
// secrets, 32-byte Ed25519 seeds and public keys, 64-byte signatures (R then
// S). Any 32 bytes are a usable private key or seed. The plain entry points
// run the in-house code; the backend's external member reaches a stub that
// answers KAV_UNSUPPORTED (verification: false).

typedef enum KavCX25519Backend : uint32_t {
    KAV_X25519_BACKEND_OPENSSL = 0,
    KAV_X25519_BACKEND_INHOUSE = 1,
} KavCX25519Backend_t;

typedef enum KavCEddsa25519Backend : uint32_t {
    KAV_EDDSA25519_BACKEND_OPENSSL = 0,
    KAV_EDDSA25519_BACKEND_INHOUSE = 1,
} KavCEddsa25519Backend_t;

// A shared secret of 32 zero bytes (a peer key of small order) is refused
// with KAV_INTERNAL_ERR; the output then holds the zeros.
kav_c_status_t KavCX25519_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key);
kav_c_status_t KavCX25519_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key);
kav_c_status_t KavCX25519_computeSharedSecret(const uint8_t *private_key, const uint8_t *peer_public_key,
                                              uint8_t *out_shared_secret);
kav_c_status_t KavCX25519_generateKeyPairWithBackend(KavCX25519Backend_t backend, uint8_t *out_private_key,
                                                     uint8_t *out_public_key);
kav_c_status_t KavCX25519_derivePublicKeyWithBackend(KavCX25519Backend_t backend, const uint8_t *private_key,
                                                     uint8_t *out_public_key);
kav_c_status_t KavCX25519_computeSharedSecretWithBackend(KavCX25519Backend_t backend, const uint8_t *private_key,
                                                         const uint8_t *peer_public_key, uint8_t *out_shared_secret);
kav_c_status_t KavCX25519Inhouse_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key);
kav_c_status_t KavCX25519Inhouse_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key);
kav_c_status_t KavCX25519Inhouse_computeSharedSecret(const uint8_t *private_key, const uint8_t *peer_public_key,
                                                     uint8_t *out_shared_secret);
kav_c_status_t KavCX25519Openssl_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key);
kav_c_status_t KavCX25519Openssl_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key);
kav_c_status_t KavCX25519Openssl_computeSharedSecret(const uint8_t *private_key, const uint8_t *peer_public_key,
                                                     uint8_t *out_shared_secret);

kav_c_status_t KavCEddsa25519_generateKeyPair(uint8_t *out_seed, uint8_t *out_public_key);
kav_c_status_t KavCEddsa25519_derivePublicKey(const uint8_t *seed, uint8_t *out_public_key);
kav_c_status_t KavCEddsa25519_sign(const uint8_t *seed, const uint8_t *message, size_t message_len,
                                   uint8_t *out_signature);
bool           KavCEddsa25519_verify(const uint8_t *public_key, const uint8_t *message, size_t message_len,
                                     const uint8_t *signature);
kav_c_status_t KavCEddsa25519_generateKeyPairWithBackend(KavCEddsa25519Backend_t backend, uint8_t *out_seed,
                                                         uint8_t *out_public_key);
kav_c_status_t KavCEddsa25519_derivePublicKeyWithBackend(KavCEddsa25519Backend_t backend, const uint8_t *seed,
                                                         uint8_t *out_public_key);
kav_c_status_t KavCEddsa25519_signWithBackend(KavCEddsa25519Backend_t backend, const uint8_t *seed,
                                              const uint8_t *message, size_t message_len, uint8_t *out_signature);
bool           KavCEddsa25519_verifyWithBackend(KavCEddsa25519Backend_t backend, const uint8_t *public_key,
                                                const uint8_t *message, size_t message_len, const uint8_t *signature);
kav_c_status_t KavCEddsa25519Inhouse_generateKeyPair(uint8_t *out_seed, uint8_t *out_public_key);
kav_c_status_t KavCEddsa25519Inhouse_derivePublicKey(const uint8_t *seed, uint8_t *out_public_key);
kav_c_status_t KavCEddsa25519Inhouse_sign(const uint8_t *seed, const uint8_t *message, size_t message_len,
                                          uint8_t *out_signature);
bool           KavCEddsa25519Inhouse_verify(const uint8_t *public_key, const uint8_t *message, size_t message_len,
                                            const uint8_t *signature);
kav_c_status_t KavCEddsa25519Openssl_generateKeyPair(uint8_t *out_seed, uint8_t *out_public_key);
kav_c_status_t KavCEddsa25519Openssl_derivePublicKey(const uint8_t *seed, uint8_t *out_public_key);
kav_c_status_t KavCEddsa25519Openssl_sign(const uint8_t *seed, const uint8_t *message, size_t message_len,
                                          uint8_t *out_signature);
bool           KavCEddsa25519Openssl_verify(const uint8_t *public_key, const uint8_t *message, size_t message_len,
                                            const uint8_t *signature);

// The core (constant time in every secret input). Arguments are never null
// except where a null answer is stated.
void KavCCurve25519Ct_x25519(uint8_t *out, const uint8_t *scalar, const uint8_t *u);
void KavCCurve25519Ct_ed25519MulBase(uint8_t *out_encoded, const uint8_t *scalar);
void KavCCurve25519Ct_ed25519ReduceModL(uint8_t *out, const uint8_t *value);  // 64 bytes in, 32 out
void KavCCurve25519Ct_ed25519MulAddModL(uint8_t *out, const uint8_t *k, const uint8_t *a, const uint8_t *r);
bool KavCCurve25519Ct_ed25519IsCanonicalScalar(const uint8_t *s);      // s < L; null: false
bool KavCCurve25519Ct_ed25519IsValidEncoding(const uint8_t *encoded);  // decodes; null: false
bool KavCCurve25519Ct_ed25519HasSmallOrder(const uint8_t *encoded);    // order divides 8; null/undecodable: false
bool KavCCurve25519Ct_ed25519CheckEquation(const uint8_t *public_key, const uint8_t *r_encoded, const uint8_t *s,
                                           const uint8_t *k);
