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
// answers KAV_UNSUPPORTED (verification: false). The back ends and the
// constant-time core are in KavCCurve25519_internal.h.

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
