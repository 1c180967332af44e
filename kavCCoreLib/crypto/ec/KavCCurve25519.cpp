// kavCCoreLib/crypto/ec/KavCCurve25519.cpp
// X25519 and Ed25519: the fronts, the in-house functions over the
// constant-time core, and the external backend's stubs.
#include "kavCCoreLib/crypto/ec/KavCCurve25519_internal.h"

#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/crypto/hash/KavCSha512.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {

// The u-coordinate 9 of the X25519 base point, little-endian: the first byte is 9 and the
// initialiser zeroes the other 31. Multiplying this point by a private key gives the public key.
constexpr uint8_t base_u[32] = {9};
constexpr uint8_t all_zero[32] = {};

// SHA-512 of first (32 bytes), second (32 bytes, when given) and the message,
// joined in one wiped heap buffer.
kav_c_status_t hashParts(const uint8_t *first, const uint8_t *second, const uint8_t *message, size_t message_len,
                         uint8_t out_hash[64]) {
    const size_t head = second != nullptr ? 64 : 32;
    // Keeps the sum below from wrapping: with head at 64, a message_len of SIZE_MAX - 63 would
    // make total 0, and the copies would run past the end of the buffer.
    if (message_len > SIZE_MAX - head) return KAV_MEM_OVERRUN_ERR;
    const size_t total = head + message_len;
    uint8_t *buf = static_cast<uint8_t *>(kav_mem_alloc(total));
    if (buf == nullptr) {
        KavCLog(0, "Ed25519: unable to allocate %zu bytes to hash a message\n", total);
        return KAV_MEM_ERR;
    }
    std::memcpy(buf, first, 32);
    if (second != nullptr) std::memcpy(buf + 32, second, 32);
    // An empty message may come with a null pointer, which must not reach memcpy even for zero
    // bytes.
    if (message_len > 0) std::memcpy(buf + head, message, message_len);
    const kav_c_status_t st = KavCSha512_hash(buf, total, out_hash);
    // When signing, the buffer starts with the secret prefix, so it is wiped before it goes back
    // to the heap. The hash status is returned only afterwards, so a failed hash is wiped as well.
    kav_mem_secure_zero(buf, total);
    kav_mem_free(buf);
    return st;
}

// Shapes 32 little-endian bytes into an Ed25519 secret scalar: the low three bits are cleared,
// making it a multiple of the cofactor 8, bit 255 is cleared and bit 254 is set. A first byte of
// 0xFF becomes 0xF8; a last byte of 0x00 becomes 0x40 and one of 0xFF becomes 0x7F. The X25519
// functions don't call this, since the core's ladder does the same to its own copy of the key.
void clamp(uint8_t s[32]) {
    s[0] &= 248;
    s[31] &= 127;
    s[31] |= 64;
}

}  // namespace

// ---- X25519 ----

kav_c_status_t KavCX25519_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key) {
    return KavCX25519Inhouse_generateKeyPair(out_private_key, out_public_key);
}
kav_c_status_t KavCX25519_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key) {
    return KavCX25519Inhouse_derivePublicKey(private_key, out_public_key);
}
kav_c_status_t KavCX25519_computeSharedSecret(const uint8_t *private_key, const uint8_t *peer_public_key,
                                              uint8_t *out_shared_secret) {
    return KavCX25519Inhouse_computeSharedSecret(private_key, peer_public_key, out_shared_secret);
}

kav_c_status_t KavCX25519_generateKeyPairWithBackend(KavCX25519Backend_t backend, uint8_t *out_private_key,
                                                     uint8_t *out_public_key) {
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCX25519Inhouse_generateKeyPair,
                                 KavCX25519Openssl_generateKeyPair, out_private_key, out_public_key);
}

kav_c_status_t KavCX25519_derivePublicKeyWithBackend(KavCX25519Backend_t backend, const uint8_t *private_key,
                                                     uint8_t *out_public_key) {
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCX25519Inhouse_derivePublicKey,
                                 KavCX25519Openssl_derivePublicKey, private_key, out_public_key);
}

kav_c_status_t KavCX25519_computeSharedSecretWithBackend(KavCX25519Backend_t backend, const uint8_t *private_key,
                                                         const uint8_t *peer_public_key, uint8_t *out_shared_secret) {
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCX25519Inhouse_computeSharedSecret,
                                 KavCX25519Openssl_computeSharedSecret, private_key, peer_public_key,
                                 out_shared_secret);
}

kav_c_status_t KavCX25519Inhouse_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key) {
    if (out_private_key == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    // The random bytes are handed out as drawn, without clamping; the ladder clamps whenever the
    // key is used.
    const kav_c_status_t st = KavCRandom_bytes(out_private_key, 32);
    if (st != KAV_OK) {
        KavCLog(0, "X25519: the CSPRNG failed (status %d) while generating a private key\n", static_cast<int>(st));
        // Leaves zeros rather than partly filled bytes that a caller could mistake for a key. The
        // public key output has not been written at this point.
        kav_mem_secure_zero(out_private_key, 32);
        return st;
    }
    return KavCX25519Inhouse_derivePublicKey(out_private_key, out_public_key);
}

kav_c_status_t KavCX25519Inhouse_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key) {
    if (private_key == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    // Private keys that differ only in the clamped bits give the same public key: first bytes 0x00
    // and 0x07 both count as 0x00. The caller's key itself is not changed.
    KavCCurve25519Ct_x25519(out_public_key, private_key, base_u);
    return KAV_OK;
}

kav_c_status_t KavCX25519Inhouse_computeSharedSecret(const uint8_t *private_key, const uint8_t *peer_public_key,
                                                     uint8_t *out_shared_secret) {
    if (private_key == nullptr || peer_public_key == nullptr || out_shared_secret == nullptr) return KAV_PARAM_ERR;
    // No peer key is refused up front: the core ignores its top bit and reduces values of p or
    // more. The result is therefore what has to be checked.
    KavCCurve25519Ct_x25519(out_shared_secret, private_key, peer_public_key);
    // A peer key of small order gives the all-zero secret: refused.
    if (kav_mem_secure_compare(out_shared_secret, all_zero, 32)) return KAV_INTERNAL_ERR;
    return KAV_OK;
}

// Like the other stubs, this one checks its arguments before it answers, so a null pointer gives
// the same status as in the in-house function. The outputs are left untouched.
kav_c_status_t KavCX25519Openssl_generateKeyPair(uint8_t *out_private_key, uint8_t *out_public_key) {
    if (out_private_key == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCX25519Openssl_generateKeyPair");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCX25519Openssl_derivePublicKey(const uint8_t *private_key, uint8_t *out_public_key) {
    if (private_key == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCX25519Openssl_derivePublicKey");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCX25519Openssl_computeSharedSecret(const uint8_t *private_key, const uint8_t *peer_public_key,
                                                     uint8_t *out_shared_secret) {
    if (private_key == nullptr || peer_public_key == nullptr || out_shared_secret == nullptr) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCX25519Openssl_computeSharedSecret");
    return KAV_UNSUPPORTED;
}

// ---- Ed25519 ----

kav_c_status_t KavCEddsa25519_generateKeyPair(uint8_t *out_seed, uint8_t *out_public_key) {
    return KavCEddsa25519Inhouse_generateKeyPair(out_seed, out_public_key);
}
kav_c_status_t KavCEddsa25519_derivePublicKey(const uint8_t *seed, uint8_t *out_public_key) {
    return KavCEddsa25519Inhouse_derivePublicKey(seed, out_public_key);
}
kav_c_status_t KavCEddsa25519_sign(const uint8_t *seed, const uint8_t *message, size_t message_len,
                                   uint8_t *out_signature) {
    return KavCEddsa25519Inhouse_sign(seed, message, message_len, out_signature);
}
bool KavCEddsa25519_verify(const uint8_t *public_key, const uint8_t *message, size_t message_len,
                           const uint8_t *signature) {
    return KavCEddsa25519Inhouse_verify(public_key, message, message_len, signature);
}

kav_c_status_t KavCEddsa25519_generateKeyPairWithBackend(KavCEddsa25519Backend_t backend, uint8_t *out_seed,
                                                         uint8_t *out_public_key) {
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCEddsa25519Inhouse_generateKeyPair,
                                 KavCEddsa25519Openssl_generateKeyPair, out_seed, out_public_key);
}

kav_c_status_t KavCEddsa25519_derivePublicKeyWithBackend(KavCEddsa25519Backend_t backend, const uint8_t *seed,
                                                         uint8_t *out_public_key) {
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCEddsa25519Inhouse_derivePublicKey,
                                 KavCEddsa25519Openssl_derivePublicKey, seed, out_public_key);
}

kav_c_status_t KavCEddsa25519_signWithBackend(KavCEddsa25519Backend_t backend, const uint8_t *seed,
                                              const uint8_t *message, size_t message_len, uint8_t *out_signature) {
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCEddsa25519Inhouse_sign, KavCEddsa25519Openssl_sign, seed,
                                 message, message_len, out_signature);
}

bool KavCEddsa25519_verifyWithBackend(KavCEddsa25519Backend_t backend, const uint8_t *public_key,
                                      const uint8_t *message, size_t message_len, const uint8_t *signature) {
    // The fallback result is false here, not a status code: a nonzero status converted to bool
    // would read as a valid signature.
    return kav_crypto_by_backend(backend, false, KavCEddsa25519Inhouse_verify, KavCEddsa25519Openssl_verify, public_key,
                                 message, message_len, signature);
}

kav_c_status_t KavCEddsa25519Inhouse_generateKeyPair(uint8_t *out_seed, uint8_t *out_public_key) {
    if (out_seed == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    // The seed is the private key to keep. The secret scalar and the nonce prefix are both
    // recomputed from its hash at each use, so any 32 bytes will do.
    const kav_c_status_t st = KavCRandom_bytes(out_seed, 32);
    if (st != KAV_OK) {
        KavCLog(0, "Ed25519: the CSPRNG failed (status %d) while generating a seed\n", static_cast<int>(st));
        kav_mem_secure_zero(out_seed, 32);
        return st;
    }
    return KavCEddsa25519Inhouse_derivePublicKey(out_seed, out_public_key);
}

kav_c_status_t KavCEddsa25519Inhouse_derivePublicKey(const uint8_t *seed, uint8_t *out_public_key) {
    if (seed == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    uint8_t h[64];
    // Declared after h, so it runs while h still exists, and it covers the early return on a
    // failed hash too.
    auto wipe = kav::scope_exit([&] { kav_mem_secure_zero(h, sizeof h); });
    const kav_c_status_t st = KavCSha512_hash(seed, 32, h);
    if (st != KAV_OK) return st;
    // Only the lower half of the hash becomes the scalar. The upper half is the nonce prefix,
    // which matters to signing alone.
    clamp(h);
    // If the core's curve constants failed their check, this returns KAV_INTERNAL_ERR and the
    // public key output holds 32 zero bytes.
    return KavCCurve25519Ct_ed25519MulBase(out_public_key, h);
}

// Builds the signature (R, S) with R = r*B, k = SHA-512(R, public key, message) mod L and S = (k*a
// + r) mod L, where a is the clamped scalar and B the base point. No random bytes are drawn: the
// same seed and message give the same signature.
kav_c_status_t KavCEddsa25519Inhouse_sign(const uint8_t *seed, const uint8_t *message, size_t message_len,
                                          uint8_t *out_signature) {
    if (seed == nullptr || out_signature == nullptr || (message == nullptr && message_len > 0)) return KAV_PARAM_ERR;
    uint8_t h[64], a[32], prefix[32], publicKey[32], rHash[64], r[32], rEnc[32], kHash[64], k[32], s[32];
    // r needs wiping as much as a does: k can be computed from public data, so whoever learns r
    // can solve S = k*a + r for a. publicKey and rEnc are left out because both are public, rEnc
    // being the first half of the signature.
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(h, sizeof h);
        kav_mem_secure_zero(a, sizeof a);
        kav_mem_secure_zero(prefix, sizeof prefix);
        kav_mem_secure_zero(rHash, sizeof rHash);
        kav_mem_secure_zero(r, sizeof r);
        kav_mem_secure_zero(kHash, sizeof kHash);
        kav_mem_secure_zero(k, sizeof k);
        kav_mem_secure_zero(s, sizeof s);
    });
    kav_c_status_t st = KavCSha512_hash(seed, 32, h);
    if (st != KAV_OK) return st;
    std::memcpy(a, h, 32);
    clamp(a);
    std::memcpy(prefix, h + 32, 32);
    // The public key is recomputed from the seed instead of being taken from the caller. Signing
    // one message under two different public keys would keep r but change k, and the two S values
    // would then give away a.
    st = KavCCurve25519Ct_ed25519MulBase(publicKey, a);
    if (st != KAV_OK) return st;
    // The nonce depends on the secret prefix and the whole message, so another message gets
    // another r. Two signatures sharing r would reveal a, since S1 - S2 = (k1 - k2)*a modulo L.
    st = hashParts(prefix, nullptr, message, message_len, rHash);
    if (st != KAV_OK) return st;
    KavCCurve25519Ct_ed25519ReduceModL(r, rHash);
    st = KavCCurve25519Ct_ed25519MulBase(rEnc, r);
    if (st != KAV_OK) return st;
    // The order R, public key, message must match the hash in verification, which reads R from the
    // first 32 bytes of the signature.
    st = hashParts(rEnc, publicKey, message, message_len, kHash);
    if (st != KAV_OK) return st;
    KavCCurve25519Ct_ed25519ReduceModL(k, kHash);
    // The result is fully reduced, so S is below L and passes the canonical check that
    // verification makes.
    KavCCurve25519Ct_ed25519MulAddModL(s, k, a, r);
    // The output is written only once every step has succeeded, so a failure leaves it untouched.
    // The message is no longer read by now.
    std::memcpy(out_signature, rEnc, 32);
    std::memcpy(out_signature + 32, s, 32);
    return KAV_OK;
}

// Accepts when S*B equals R + k*A, with A the public key and k recomputed from the signature's R,
// the key and the message.
bool KavCEddsa25519Inhouse_verify(const uint8_t *public_key, const uint8_t *message, size_t message_len,
                                  const uint8_t *signature) {
    if (public_key == nullptr || signature == nullptr || (message == nullptr && message_len > 0)) return false;
    // S must be below L. Since L*B is the identity, S + L would satisfy the same equation and give
    // a second valid signature for one message. L - 1 passes; L itself is refused.
    if (!KavCCurve25519Ct_ed25519IsCanonicalScalar(signature + 32)) return false;
    uint8_t kHash[64], k[32];
    // A message too long to join or a failed allocation also ends as false, so callers cannot tell
    // it from a bad signature by the result.
    if (hashParts(signature, public_key, message, message_len, kHash) != KAV_OK) return false;
    KavCCurve25519Ct_ed25519ReduceModL(k, kHash);
    // Also refuses a public key or R that does not decode to a curve point or that has small
    // order. The two sides are compared directly, without multiplying by the cofactor.
    return KavCCurve25519Ct_ed25519CheckEquation(public_key, signature, signature + 32, k);
}

kav_c_status_t KavCEddsa25519Openssl_generateKeyPair(uint8_t *out_seed, uint8_t *out_public_key) {
    if (out_seed == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCEddsa25519Openssl_generateKeyPair");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCEddsa25519Openssl_derivePublicKey(const uint8_t *seed, uint8_t *out_public_key) {
    if (seed == nullptr || out_public_key == nullptr) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCEddsa25519Openssl_derivePublicKey");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCEddsa25519Openssl_sign(const uint8_t *seed, const uint8_t *message, size_t message_len,
                                          uint8_t *out_signature) {
    if (seed == nullptr || out_signature == nullptr || (message == nullptr && message_len > 0)) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCEddsa25519Openssl_sign");
    return KAV_UNSUPPORTED;
}

// False from this stub says nothing about the signature: valid ones get it too.
bool KavCEddsa25519Openssl_verify(const uint8_t *public_key, const uint8_t *message, size_t message_len,
                                  const uint8_t *signature) {
    if (public_key == nullptr || signature == nullptr || (message == nullptr && message_len > 0)) return false;
    kav_crypto_log_not_compiled("KavCEddsa25519Openssl_verify");
    return false;
}
