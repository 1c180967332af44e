// kavCCoreLib/crypto/ec/KavCEcdsaCt.cpp
// The fixed-width ECDSA core: r and s as byteLength-byte strings.
#include "kavCCoreLib/crypto/ec/KavCEcdsa.h"

#include "kavCCoreLib/crypto/KavCRandom.h"
#include "kavCCoreLib/crypto/hmac/KavCHmac.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

namespace {

// The longer of the two curve widths, P-384's; on P-256 the buffers of this size use their first
// 32 bytes.
constexpr size_t kMaxBytes = 48;
constexpr size_t kHedgeBytes = 32;
// Room for the private key, the reduced digest and the hedge: 48 + 48 + 32 = 128 bytes on P-384,
// while P-256 fills at most 96.
constexpr size_t kMaxSeed = 2 * kMaxBytes + kHedgeBytes;
constexpr int kMaxCandidates = 32;

// The RFC 6979 generator of one signing call, on the caller's stack.
struct NonceDrbg_t {
    // key and value are sized for the 64-byte hash; only their first hash_len bytes take part in
    // the HMACs.
    int32_t hash_algo;
    size_t hash_len;
    uint8_t key[64];    // K
    uint8_t value[64];  // V
};

// bits2int of RFC 6979 followed by one reduction modulo n: the leftmost
// byteLength bytes of the digest, right-aligned. Both orders are whole bytes.
void digestToScalar(const KavCWeierstrassCtCurve_t *curve, const uint8_t *digest, size_t digest_len, uint8_t *z) {
    const size_t len = KavCWeierstrassCt_byteLength(curve);
    // On P-256 a 64-byte digest keeps its first 32 bytes, and a 20-byte one gets 12 zero bytes in
    // front.
    const size_t take = digest_len < len ? digest_len : len;
    std::memset(z, 0, len);
    std::memcpy(z + (len - take), digest, take);
    // A single subtraction is enough because n has its top bit set, so a string of this width is
    // below 2n. Working in place is fine: the value is loaded before the output is written.
    KavCWeierstrassCt_reduceModOrder(curve, z, z);
}

// Lengths without a case of their own, 32 among them, take the default with its 32-byte output.
void hashForDigestLength(size_t digest_len, int32_t *algo, size_t *len) {
    switch (digest_len) {
    case 20: *algo = 20, *len = 20; return;
    case 28: *algo = 22, *len = 28; return;
    case 48: *algo = 24, *len = 48; return;
    case 64: *algo = 25, *len = 64; return;
    default: *algo = 23, *len = 32; return;
    }
}

kav_c_status_t drbgHmac(const NonceDrbg_t *g, const uint8_t *data, size_t len, uint8_t *out) {
    // The callers pass g->key or g->value as out, which are inputs too. The result lands here
    // first, so a failed HMAC leaves the state as it was.
    uint8_t mac[64];
    const kav_c_status_t st = KavCHmac_computeWithBackend(KAV_HMAC_BACKEND_INHOUSE, g->hash_algo, g->key, g->hash_len,
                                                          data, len, mac, sizeof mac, nullptr);
    if (st == KAV_OK) std::memcpy(out, mac, g->hash_len);
    kav_mem_secure_zero(mac, sizeof mac);
    return st;
}

// K = HMAC_K(V || separator || data), V = HMAC_K(V).
kav_c_status_t drbgUpdate(NonceDrbg_t *g, uint8_t separator, const uint8_t *data, size_t len) {
    // data may be at most kMaxSeed bytes, since nothing below checks len against this buffer.
    uint8_t work[64 + 1 + kMaxSeed];
    std::memcpy(work, g->value, g->hash_len);
    work[g->hash_len] = separator;
    if (len != 0) std::memcpy(work + g->hash_len + 1, data, len);
    // The order matters: the new K is stored first, and V is then computed under it.
    kav_c_status_t st = drbgHmac(g, work, g->hash_len + 1 + len, g->key);
    if (st == KAV_OK) st = drbgHmac(g, g->value, g->hash_len, g->value);
    kav_mem_secure_zero(work, sizeof work);
    return st;
}

kav_c_status_t drbgInit(NonceDrbg_t *g, size_t digest_len, const uint8_t *seed, size_t seed_len) {
    hashForDigestLength(digest_len, &g->hash_algo, &g->hash_len);
    std::memset(g->value, 0x01, sizeof g->value);
    std::memset(g->key, 0x00, sizeof g->key);
    kav_c_status_t st = drbgUpdate(g, 0x00, seed, seed_len);
    if (st == KAV_OK) st = drbgUpdate(g, 0x01, seed, seed_len);
    return st;
}

// Concatenates successive V blocks and drops the tail of the last. A 48-byte nonce with a 32-byte
// hash takes two rounds, 32 bytes and then 16.
kav_c_status_t drbgGenerate(NonceDrbg_t *g, uint8_t *out, size_t len) {
    size_t done = 0;
    while (done < len) {
        const kav_c_status_t st = drbgHmac(g, g->value, g->hash_len, g->value);
        if (st != KAV_OK) return st;
        const size_t take = len - done < g->hash_len ? len - done : g->hash_len;
        std::memcpy(out + done, g->value, take);
        done += take;
    }
    return KAV_OK;
}

}  // namespace

kav_c_status_t KavCEcdsaCt_sign(const KavCWeierstrassCtCurve_t *curve, const uint8_t *private_key,
                                const uint8_t *digest, size_t digest_len, bool hedged, uint8_t *out_r,
                                uint8_t *out_s) {
    if (curve == nullptr || private_key == nullptr || digest == nullptr || digest_len == 0 || out_r == nullptr ||
        out_s == nullptr) {
        return KAV_PARAM_ERR;
    }
    // Zero and values from n upward are refused. This return and the one above leave out_r and
    // out_s untouched; later failures zero them.
    if (!KavCWeierstrassCt_isValidScalar(curve, private_key)) return KAV_INTERNAL_ERR;
    const size_t len = KavCWeierstrassCt_byteLength(curve);

    NonceDrbg_t g;
    uint8_t seed[kMaxSeed], z[kMaxBytes], k[kMaxBytes], rx[kMaxBytes], r[kMaxBytes], s[kMaxBytes], ry[kMaxBytes];
    digestToScalar(curve, digest, digest_len, z);
    std::memcpy(seed, private_key, len);
    std::memcpy(seed + len, z, len);
    size_t seed_len = 2 * len;
    if (hedged) {
        // seed_len grows only on success, so whatever a failed call left in the buffer stays out
        // of the seed and the nonce is the plain deterministic one.
        const kav_c_status_t rs = KavCRandom_bytes(seed + seed_len, kHedgeBytes);
        if (rs == KAV_OK) {
            seed_len += kHedgeBytes;
        } else {
            KavCLog(1, "ECDSA: the CSPRNG failed (status %d) -- signing with a deterministic RFC 6979 nonce, unhedged\n",
                    static_cast<int>(rs));
        }
    }

    kav_c_status_t st = drbgInit(&g, digest_len, seed, seed_len);
    bool done = false;
    for (int attempt = 0; st == KAV_OK && !done && attempt < kMaxCandidates; ++attempt) {
        // drbgInit leaves the state ready for the first candidate; each retry must first step K
        // and V, as RFC 6979 prescribes.
        if (attempt != 0) st = drbgUpdate(&g, 0x00, nullptr, 0);
        if (st == KAV_OK) st = drbgGenerate(&g, k, len);
        if (st != KAV_OK) break;
        // A refused candidate says nothing about the key: the next one is
        // drawn from an independent state.
        if (!KavCWeierstrassCt_isValidScalar(curve, k)) continue;
        if (KavCWeierstrassCt_mulBase(curve, k, rx, ry) != KAV_OK) continue;
        // The x coordinate is below p, which is larger than n on both curves, so it can reach n
        // and needs this reduction.
        KavCWeierstrassCt_reduceModOrder(curve, rx, r);
        // With r = 0 the private key would drop out of s = (z + r d) / k.
        if (KavCWeierstrassCt_isZero(r, len)) continue;
        KavCWeierstrassCt_ecdsaSignatureS(curve, k, r, private_key, z, s);
        // A zero s has no inverse, and verification refuses it.
        if (KavCWeierstrassCt_isZero(s, len)) continue;
        done = true;
    }
    // All candidates were refused without any HMAC failing, so the status has to be set here.
    if (st == KAV_OK && !done) st = KAV_INTERNAL_ERR;
    if (st == KAV_OK) {
        std::memcpy(out_r, r, len);
        std::memcpy(out_s, s, len);
    } else {
        KavCLog(0, "ECDSA: signing failed (status %d)\n", static_cast<int>(st));
        kav_mem_secure_zero(out_r, len);
        kav_mem_secure_zero(out_s, len);
    }
    // k is as sensitive as the key: with a published r and s it gives d = (s k - z) / r mod n. The
    // generator state and the seed lead to k, so they are wiped too, on success and on failure.
    kav_mem_secure_zero(&g, sizeof g);
    kav_mem_secure_zero(seed, sizeof seed);
    kav_mem_secure_zero(z, sizeof z);
    kav_mem_secure_zero(k, sizeof k);
    kav_mem_secure_zero(rx, sizeof rx);
    kav_mem_secure_zero(ry, sizeof ry);
    kav_mem_secure_zero(r, sizeof r);
    kav_mem_secure_zero(s, sizeof s);
    return st;
}

bool KavCEcdsaCt_verify(const KavCWeierstrassCtCurve_t *curve, const uint8_t *public_x, const uint8_t *public_y,
                        const uint8_t *digest, size_t digest_len, const uint8_t *r, const uint8_t *s) {
    if (curve == nullptr || public_x == nullptr || public_y == nullptr || digest == nullptr || digest_len == 0 ||
        r == nullptr || s == nullptr) {
        return false;
    }
    // Both must lie in 1 to n - 1; a zero s could not be inverted for the scalars below.
    if (!KavCWeierstrassCt_isValidScalar(curve, r) || !KavCWeierstrassCt_isValidScalar(curve, s)) return false;
    const size_t len = KavCWeierstrassCt_byteLength(curve);
    uint8_t z[kMaxBytes], u1[kMaxBytes], u2[kMaxBytes], x[kMaxBytes];
    digestToScalar(curve, digest, digest_len, z);
    // u1 = z / s and u2 = r / s mod n, so u1 G + u2 Q gives back the signer's point k G.
    KavCWeierstrassCt_ecdsaVerificationScalars(curve, s, z, r, u1, u2);
    bool infinity = true;
    // Also fails when the public key is not a point on the curve, so callers need no check of
    // their own.
    if (KavCWeierstrassCt_mulAdd(curve, u1, u2, public_x, public_y, x, nullptr, &infinity) != KAV_OK) return false;
    // Signing reduced its x the same way; without this a valid signature whose x is n or more
    // would be refused.
    KavCWeierstrassCt_reduceModOrder(curve, x, x);
    const bool match = kav_mem_secure_compare(x, r, len);
    return !infinity && match;
}
