// kavCCoreLib/crypto/ec/KavCEcdh.cpp
#include "kavCCoreLib/crypto/ec/KavCEcdh.h"

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/ec/KavCEc_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

namespace {

// P-256 key pairs and ECDH shared secrets, behind entry points that choose a back end. The plain
// fronts go straight to the in-house functions, while the WithBackend ones switch on the caller's
// choice. The in-house functions check their pointers and leave the curve arithmetic to the
// KavCWeierstrassCt functions; the Openssl ones check the same pointers, log and report no
// support. The two helpers that take the curve as an argument also make the P-384 ECDSA keys.
constexpr size_t kP256Bytes = 32;

}  // namespace

// Draws the scalar straight into the caller's buffer, then multiplies G by it, with y written len
// bytes after x: offset 32 on P-256, 48 on P-384. Neither pointer is checked here, so callers must
// rule out null first.
kav_c_status_t _kav_ec_generate_key_pair(const KavCWeierstrassCtCurve_t *curve, uint8_t *out_private_key,
                                         uint8_t *out_public_key) {
    const size_t len = KavCWeierstrassCt_byteLength(curve);
    kav_c_status_t st = KavCWeierstrassCt_randomScalar(curve, out_private_key);
    if (st == KAV_OK) st = KavCWeierstrassCt_mulBase(curve, out_private_key, out_public_key, out_public_key + len);
    // Covers a failed draw and a failed multiplication alike; without it a scalar with no public
    // key would stay in the caller's buffer. The public-key buffer is not cleared, so its content
    // means nothing unless the status is KAV_OK.
    if (st != KAV_OK) kav_mem_secure_zero(out_private_key, len);
    return st;
}

// No range check on the scalar happens here: the status of mulBase is the answer. out_public_key
// needs room for twice len, so 64 bytes on P-256 and 96 on P-384.
kav_c_status_t _kav_ec_derive_public_key(const KavCWeierstrassCtCurve_t *curve, const uint8_t *private_key,
                                         uint8_t *out_public_key) {
    const size_t len = KavCWeierstrassCt_byteLength(curve);
    return KavCWeierstrassCt_mulBase(curve, private_key, out_public_key, out_public_key + len);
}

// ---- fronts ----

kav_c_status_t KavCEcdhP256_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key) {
    return KavCEcdhP256Inhouse_generateKeyPair(out_private_key, out_public_key);
}

kav_c_status_t KavCEcdhP256_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key) {
    return KavCEcdhP256Inhouse_derivePublicKey(private_key, out_public_key);
}

kav_c_status_t KavCEcdhP256_computeSharedSecret(const uint8_t *own_private_key, const uint8_t *own_public_key,
                                                const uint8_t *peer_public_key, uint8_t *out_shared_secret) {
    return KavCEcdhP256Inhouse_computeSharedSecret(own_private_key, own_public_key, peer_public_key,
                                                   out_shared_secret);
}

kav_c_status_t KavCEcdhP256_generateKeyPairWithBackend(KavCEcdhBackend_t backend, uint8_t *out_private_key,
                                                       uint8_t *out_public_key) {
    switch (backend) {
    case KAV_ECDH_BACKEND_INHOUSE: return KavCEcdhP256Inhouse_generateKeyPair(out_private_key, out_public_key);
    case KAV_ECDH_BACKEND_OPENSSL: return KavCEcdhP256Openssl_generateKeyPair(out_private_key, out_public_key);
    }
    // The enum has a fixed uint32_t base, so a value such as 2 can legally arrive, match neither
    // case and end here with the buffers untouched.
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCEcdhP256_derivePublicKeyWithBackend(KavCEcdhBackend_t backend, const uint8_t *private_key,
                                                       uint8_t *out_public_key) {
    switch (backend) {
    case KAV_ECDH_BACKEND_INHOUSE: return KavCEcdhP256Inhouse_derivePublicKey(private_key, out_public_key);
    case KAV_ECDH_BACKEND_OPENSSL: return KavCEcdhP256Openssl_derivePublicKey(private_key, out_public_key);
    }
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCEcdhP256_computeSharedSecretWithBackend(KavCEcdhBackend_t backend, const uint8_t *own_private_key,
                                                           const uint8_t *own_public_key,
                                                           const uint8_t *peer_public_key,
                                                           uint8_t *out_shared_secret) {
    switch (backend) {
    case KAV_ECDH_BACKEND_INHOUSE:
        return KavCEcdhP256Inhouse_computeSharedSecret(own_private_key, own_public_key, peer_public_key,
                                                       out_shared_secret);
    case KAV_ECDH_BACKEND_OPENSSL:
        return KavCEcdhP256Openssl_computeSharedSecret(own_private_key, own_public_key, peer_public_key,
                                                       out_shared_secret);
    }
    return KAV_PARAM_ERR;
}

// ---- in-house ----

kav_c_status_t KavCEcdhP256Inhouse_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key) {
    if (out_private_key == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    return _kav_ec_generate_key_pair(KavCWeierstrassCt_p256(), out_private_key, out_public_key);
}

kav_c_status_t KavCEcdhP256Inhouse_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key) {
    if (private_key == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    return _kav_ec_derive_public_key(KavCWeierstrassCt_p256(), private_key, out_public_key);
}

kav_c_status_t KavCEcdhP256Inhouse_computeSharedSecret(const uint8_t *own_private_key, const uint8_t *own_public_key,
                                                       const uint8_t *peer_public_key, uint8_t *out_shared_secret) {
    // own_public_key must be non-null although nothing below reads it.
    if (own_private_key == nullptr || own_public_key == nullptr || peer_public_key == nullptr ||
        out_shared_secret == nullptr) {
        return KAV_PARAM_ERR;
    }
    // The peer key splits at byte 32: bytes 0 to 31 are x, bytes 32 to 63 are y. The last argument
    // is null because the shared secret is x alone. A peer point off the curve is not caught in
    // this function itself; the status of mulPoint carries that answer.
    return KavCWeierstrassCt_mulPoint(KavCWeierstrassCt_p256(), own_private_key, peer_public_key,
                                      peer_public_key + kP256Bytes, out_shared_secret, nullptr);
}

// ---- external stubs ----

kav_c_status_t KavCEcdhP256Openssl_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key) {
    // Pointers are checked before the log call, so KAV_UNSUPPORTED also tells the caller that its
    // arguments passed. Neither buffer is written.
    if (out_private_key == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCEcdhP256Openssl_generateKeyPair");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCEcdhP256Openssl_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key) {
    if (private_key == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCEcdhP256Openssl_derivePublicKey");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCEcdhP256Openssl_computeSharedSecret(const uint8_t *own_private_key, const uint8_t *own_public_key,
                                                       const uint8_t *peer_public_key, uint8_t *out_shared_secret) {
    if (own_private_key == nullptr || own_public_key == nullptr || peer_public_key == nullptr ||
        out_shared_secret == nullptr) {
        return KAV_PARAM_ERR;
    }
    kav_crypto_log_not_compiled("KavCEcdhP256Openssl_computeSharedSecret");
    return KAV_UNSUPPORTED;
}
