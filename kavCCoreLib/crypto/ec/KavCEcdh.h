// kavCCoreLib/crypto/ec/KavCEcdh.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstddef>
#include <cstdint>

// ECDH on P-256 (the TLS secp256r1 key share). Private keys are 32 bytes,
// public keys x followed by y (64 bytes, no 0x04 prefix), the shared secret
// is the x coordinate of d * Q (32 bytes); all big-endian, fixed width.
// These keys are also the P-256 ECDSA keys.

typedef enum KavCEcdhBackend : uint32_t {
    KAV_ECDH_BACKEND_OPENSSL = 0,
    KAV_ECDH_BACKEND_INHOUSE = 1,
} KavCEcdhBackend_t;

// The private-key buffer is wiped when generation fails.
kav_c_status_t KavCEcdhP256_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key);
// KAV_INTERNAL_ERR for a private key 0 or not below n.
kav_c_status_t KavCEcdhP256_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key);
// own_public_key takes no part in the result. KAV_INTERNAL_ERR (nothing
// written) for an invalid private key or a peer point not on the curve.
kav_c_status_t KavCEcdhP256_computeSharedSecret(const uint8_t *own_private_key, const uint8_t *own_public_key,
                                                const uint8_t *peer_public_key, uint8_t *out_shared_secret);

kav_c_status_t KavCEcdhP256_generateKeyPairWithBackend(KavCEcdhBackend_t backend, uint8_t *out_private_key,
                                                       uint8_t *out_public_key);
kav_c_status_t KavCEcdhP256_derivePublicKeyWithBackend(KavCEcdhBackend_t backend, const uint8_t *private_key,
                                                       uint8_t *out_public_key);
kav_c_status_t KavCEcdhP256_computeSharedSecretWithBackend(KavCEcdhBackend_t backend, const uint8_t *own_private_key,
                                                           const uint8_t *own_public_key,
                                                           const uint8_t *peer_public_key,
                                                           uint8_t *out_shared_secret);

kav_c_status_t KavCEcdhP256Inhouse_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key);
kav_c_status_t KavCEcdhP256Inhouse_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key);
kav_c_status_t KavCEcdhP256Inhouse_computeSharedSecret(const uint8_t *own_private_key, const uint8_t *own_public_key,
                                                       const uint8_t *peer_public_key, uint8_t *out_shared_secret);

// External stubs: they check their buffers, then log and answer KAV_UNSUPPORTED.
kav_c_status_t KavCEcdhP256Openssl_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key);
kav_c_status_t KavCEcdhP256Openssl_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key);
kav_c_status_t KavCEcdhP256Openssl_computeSharedSecret(const uint8_t *own_private_key, const uint8_t *own_public_key,
                                                       const uint8_t *peer_public_key, uint8_t *out_shared_secret);
