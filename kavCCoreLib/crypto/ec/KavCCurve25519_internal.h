// kavCCoreLib/crypto/ec/KavCCurve25519_internal.h
#pragma once
// The back ends behind KavCCurve25519.h's entry points and the constant-time
// core they share; for the library and its tests.
#include "kavCCoreLib/crypto/ec/KavCCurve25519.h"

kav_c_status_t KavCX25519Inhouse_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key);
kav_c_status_t KavCX25519Inhouse_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key);
kav_c_status_t KavCX25519Inhouse_computeSharedSecret(const uint8_t *private_key, const uint8_t *peer_public_key,
                                                     uint8_t *out_shared_secret);
kav_c_status_t KavCX25519Openssl_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key);
kav_c_status_t KavCX25519Openssl_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key);
kav_c_status_t KavCX25519Openssl_computeSharedSecret(const uint8_t *private_key, const uint8_t *peer_public_key,
                                                     uint8_t *out_shared_secret);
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
// KAV_INTERNAL_ERR (out zeroed) when the curve's constants did not set up.
kav_c_status_t KavCCurve25519Ct_ed25519MulBase(uint8_t *out_encoded, const uint8_t *scalar);
void KavCCurve25519Ct_ed25519ReduceModL(uint8_t *out, const uint8_t *value);  // 64 bytes in, 32 out
void KavCCurve25519Ct_ed25519MulAddModL(uint8_t *out, const uint8_t *k, const uint8_t *a, const uint8_t *r);
bool KavCCurve25519Ct_ed25519IsCanonicalScalar(const uint8_t *s);      // s < L; null: false
bool KavCCurve25519Ct_ed25519IsValidEncoding(const uint8_t *encoded);  // decodes; null: false
bool KavCCurve25519Ct_ed25519HasSmallOrder(const uint8_t *encoded);    // order divides 8; null/undecodable: false
bool KavCCurve25519Ct_ed25519CheckEquation(const uint8_t *public_key, const uint8_t *r_encoded, const uint8_t *s,
                                           const uint8_t *k);
