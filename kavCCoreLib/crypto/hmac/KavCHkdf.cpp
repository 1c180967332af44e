// kavCCoreLib/crypto/hmac/KavCHkdf.cpp
#include "kavCCoreLib/crypto/hmac/KavCHkdf.h"

#include <algorithm>
#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {

// HashLen of the identifier; 0 marks one this module refuses.
size_t hashLen(int32_t id) { return kav_digest_size(id); }

// Builds the output from chained HMAC blocks: block i is the HMAC under prk of the previous block,
// info and the one-byte counter i. All argument checks come before the allocation, so the early
// returns have nothing to release. With checkPrk false a prk shorter than the digest is accepted.
kav_c_status_t expand(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *prk, size_t prk_len,
                      const uint8_t *info, size_t info_len, uint8_t *out_okm, size_t okm_len, bool checkPrk) {
    if (prk == nullptr || out_okm == nullptr || (info == nullptr && info_len > 0)) return KAV_PARAM_ERR;
    const size_t len = hashLen(hash_algo);
    if (len == 0) return KAV_UNSUPPORTED;
    if (checkPrk && prk_len < len) return KAV_PARAM_ERR;
    // Asking for no output succeeds, though the earlier checks still apply, including the one that
    // out_okm is not null.
    if (okm_len == 0) return KAV_OK;
    // The counter is a single byte starting at 1, so 255 blocks is the limit. For SHA-256 that is
    // 255 * 32 = 8160 bytes.
    if (okm_len > 255 * len) return KAV_MEM_OVERRUN_ERR;
    // Keeps the sum for scratchCap from wrapping, which would allocate too little for the copies
    // in the loop.
    if (info_len > SIZE_MAX - len - 1) return KAV_MEM_OVERRUN_ERR;

    // Room for the longest HMAC message: previous block, info and counter. With SHA-256 and 10
    // bytes of info this is 43 bytes; the first message uses just 11 of them, having no previous
    // block.
    const size_t scratchCap = info_len + len + 1;
    uint8_t *scratch = static_cast<uint8_t *>(kav_mem_alloc(scratchCap));
    if (scratch == nullptr) return KAV_MEM_ERR;
    uint8_t t[256];
    // Runs on every return below, including a failed HMAC. The wipe of scratch must come before
    // its release. It is set up after the null check, so scratch is valid here.
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(scratch, scratchCap);
        kav_mem_free(scratch);
        kav_mem_secure_zero(t, sizeof t);
    });
    size_t prevLen = 0;  // T(0) is empty
    size_t done = 0;
    // For 80 bytes with SHA-256 the loop runs three times and takes 32, 32 and 16 bytes.
    for (unsigned i = 1; done < okm_len; ++i) {
        // Copies the previous block out of t before the HMAC call below overwrites t with the new
        // one.
        std::memcpy(scratch, t, prevLen);
        if (info_len > 0) std::memcpy(scratch + prevLen, info, info_len);
        scratch[prevLen + info_len] = static_cast<uint8_t>(i);
        const kav_c_status_t st = KavCHmac_computeWithBackend(backend, hash_algo, prk, prk_len, scratch,
                                                              prevLen + info_len + 1, t, sizeof t, nullptr);
        if (st != KAV_OK) return st;
        // The last block may be cut short in the output, but t keeps the full block.
        const size_t take = std::min(len, okm_len - done);
        std::memcpy(out_okm + done, t, take);
        done += take;
        prevLen = len;
    }
    return KAV_OK;
}

}  // namespace

kav_c_status_t KavCHkdf_extract(int32_t hash_algo, const uint8_t *salt, size_t salt_len, const uint8_t *ikm,
                                size_t ikm_len, uint8_t *out_prk, size_t out_prk_cap, size_t *out_prk_len) {
    return KavCHkdf_extractWithBackend(KAV_HMAC_BACKEND_INHOUSE, hash_algo, salt, salt_len, ikm, ikm_len, out_prk,
                                       out_prk_cap, out_prk_len);
}

// Refuses a null ikm even when ikm_len is 0. out_prk_len is written on success alone.
kav_c_status_t KavCHkdf_extractWithBackend(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *salt,
                                           size_t salt_len, const uint8_t *ikm, size_t ikm_len, uint8_t *out_prk,
                                           size_t out_prk_cap, size_t *out_prk_len) {
    if (out_prk == nullptr || ikm == nullptr || (salt == nullptr && salt_len > 0)) return KAV_PARAM_ERR;
    const size_t len = hashLen(hash_algo);
    if (len == 0) return KAV_UNSUPPORTED;
    if (out_prk_cap < len) return KAV_MEM_BUFFER_ERR;
    // 64 bytes cover the largest digest HMAC offers, SHA-512, so salt_len = len below stays inside
    // the array.
    static constexpr uint8_t kZeros[64] = {};
    if (salt_len == 0) {
        salt = kZeros;
        salt_len = len;
    }
    const kav_c_status_t st =
        KavCHmac_computeWithBackend(backend, hash_algo, salt, salt_len, ikm, ikm_len, out_prk, out_prk_cap, nullptr);
    if (st == KAV_OK && out_prk_len != nullptr) *out_prk_len = len;
    return st;
}

kav_c_status_t KavCHkdf_expand(int32_t hash_algo, const uint8_t *prk, size_t prk_len, const uint8_t *info,
                               size_t info_len, uint8_t *out_okm, size_t okm_len) {
    return expand(KAV_HMAC_BACKEND_INHOUSE, hash_algo, prk, prk_len, info, info_len, out_okm, okm_len, true);
}

kav_c_status_t KavCHkdf_expandWithBackend(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *prk,
                                          size_t prk_len, const uint8_t *info, size_t info_len, uint8_t *out_okm,
                                          size_t okm_len) {
    return expand(backend, hash_algo, prk, prk_len, info, info_len, out_okm, okm_len, true);
}

// Skips the minimum prk length but keeps the other checks of expand, including the null check on
// prk.
kav_c_status_t KavCHkdf_expandWithBackendAllowShortPrk(KavCHmacBackend_t backend, int32_t hash_algo,
                                                       const uint8_t *prk, size_t prk_len, const uint8_t *info,
                                                       size_t info_len, uint8_t *out_okm, size_t okm_len) {
    return expand(backend, hash_algo, prk, prk_len, info, info_len, out_okm, okm_len, false);
}

kav_c_status_t KavCHkdf_deriveKey(int32_t hash_algo, const uint8_t *salt, size_t salt_len, const uint8_t *ikm,
                                  size_t ikm_len, const uint8_t *info, size_t info_len, uint8_t *out_okm,
                                  size_t okm_len) {
    return KavCHkdf_deriveKeyWithBackend(KAV_HMAC_BACKEND_INHOUSE, hash_algo, salt, salt_len, ikm, ikm_len, info,
                                         info_len, out_okm, okm_len);
}

// Does the extract step itself with a local prk, then calls expand. A null out_okm, null info with
// a length, or too large an okm_len is therefore reported by expand, after the extract HMAC has
// already run.
kav_c_status_t KavCHkdf_deriveKeyWithBackend(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *salt,
                                             size_t salt_len, const uint8_t *ikm, size_t ikm_len,
                                             const uint8_t *info, size_t info_len, uint8_t *out_okm,
                                             size_t okm_len) {
    if (ikm == nullptr || (salt == nullptr && salt_len > 0)) return KAV_PARAM_ERR;
    const size_t len = hashLen(hash_algo);
    if (len == 0) return KAV_UNSUPPORTED;
    static constexpr uint8_t kZeros[64] = {};
    if (salt_len == 0) {
        salt = kZeros;
        salt_len = len;
    }
    uint8_t prk[256];
    // The guard fires after expand has returned, so prk stays intact while it is used and is wiped
    // on failure too.
    auto wipe = kav::scope_exit([&] { kav_mem_secure_zero(prk, sizeof prk); });
    const kav_c_status_t st =
        KavCHmac_computeWithBackend(backend, hash_algo, salt, salt_len, ikm, ikm_len, prk, sizeof prk, nullptr);
    if (st != KAV_OK) return st;
    // Passes len, the digest size, and not the size of the array, since the HMAC fills just that
    // many bytes. It also meets the minimum length that expand checks.
    return expand(backend, hash_algo, prk, len, info, info_len, out_okm, okm_len, true);
}
