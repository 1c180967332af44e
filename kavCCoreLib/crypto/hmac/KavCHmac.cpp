// kavCCoreLib/crypto/hmac/KavCHmac.cpp
#include "kavCCoreLib/crypto/hmac/KavCHmac.h"

#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {
// Computes and verifies HMACs for a digest picked by identifier. The compute and verify entry
// points lead through a backend choice or straight to KavCHmacInhouse_compute, which runs the
// inner and then the outer hash over the shared digest engine. The OpenSSL entry point checks
// pointers, logs and reports KAV_UNSUPPORTED. Verification recomputes the full MAC and compares
// it, turning any error into false.
constexpr size_t kMaxKey = 2147483647u;
}  // namespace

kav_c_status_t KavCHmac_compute(int32_t hash_algo, const uint8_t *key, size_t key_len, const uint8_t *data,
                                size_t data_len, uint8_t *out_mac, size_t out_mac_cap, size_t *out_mac_len) {
    return KavCHmacInhouse_compute(hash_algo, key, key_len, data, data_len, out_mac, out_mac_cap, out_mac_len);
}

kav_c_status_t KavCHmac_computeWithBackend(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *key,
                                           size_t key_len, const uint8_t *data, size_t data_len, uint8_t *out_mac,
                                           size_t out_mac_cap, size_t *out_mac_len) {
    switch (backend) {
    case KAV_HMAC_BACKEND_INHOUSE:
        return KavCHmacInhouse_compute(hash_algo, key, key_len, data, data_len, out_mac, out_mac_cap, out_mac_len);
    case KAV_HMAC_BACKEND_OPENSSL:
        return KavCHmacOpenssl_compute(hash_algo, key, key_len, data, data_len, out_mac, out_mac_cap, out_mac_len);
    }
    // Reached when backend holds a value outside the two enumerators.
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCHmacInhouse_compute(int32_t hash_algo, const uint8_t *key, size_t key_len, const uint8_t *data,
                                       size_t data_len, uint8_t *out_mac, size_t out_mac_cap, size_t *out_mac_len) {
    if (out_mac == nullptr || (key == nullptr && key_len > 0) || (data == nullptr && data_len > 0))
        return KAV_PARAM_ERR;
    if (key_len > kMaxKey) return KAV_MEM_OVERRUN_ERR;
    const KavCDigestEngine *e = kav_digest_engine(hash_algo);
    if (e == nullptr) return KAV_UNSUPPORTED;
    const size_t digest = e->size;
    const size_t block = e->block;
    if (out_mac_cap < digest) return KAV_MEM_BUFFER_ERR;

    // The message streams behind the inner pad; nothing holds a copy of it.
    uint8_t k0[KAV_DIGEST_MAX_BLOCK] = {};
    uint8_t pad[KAV_DIGEST_MAX_BLOCK];
    uint8_t inner[KAV_DIGEST_MAX_SIZE];
    KavCDigestRun run;
    // Set up before the key is first copied, so each later return wipes the padded key, both pads,
    // the inner digest and the running hash state.
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(k0, sizeof k0);
        kav_mem_secure_zero(pad, sizeof pad);
        kav_mem_secure_zero(inner, sizeof inner);
        kav_mem_secure_zero(&run, sizeof run);
    });

    // A key longer than the block is replaced by its digest; one of exactly block size is used as
    // it is. With SHA-256, a 100-byte key becomes 32 digest bytes followed by 32 zeros, which the
    // zeroed k0 already provides.
    if (key_len > block) {
        if (kav_digest_engine_hash(e, key, key_len, k0) != KAV_OK) return KAV_INTERNAL_ERR;
    } else if (key_len > 0) {
        std::memcpy(k0, key, key_len);
    }
    // Covers the whole block, so the zero bytes after a short key turn into 0x36 as well.
    for (size_t i = 0; i < block; ++i) pad[i] = static_cast<uint8_t>(k0[i] ^ 0x36);
    kav_digest_run_init(&run, e);
    kav_digest_run_update(&run, pad, block);
    // Only a message whose padded input would pass the digest's length
    // field is refused here.
    if (kav_digest_run_update(&run, data, data_len) != KAV_OK) return KAV_MEM_OVERRUN_ERR;
    kav_digest_run_final(&run, inner);

    // Starts again from k0, because pad now holds the inner pad.
    for (size_t i = 0; i < block; ++i) pad[i] = static_cast<uint8_t>(k0[i] ^ 0x5c);
    // The same run object serves both hashes and must be reset before the outer one.
    kav_digest_run_init(&run, e);
    kav_digest_run_update(&run, pad, block);
    kav_digest_run_update(&run, inner, digest);
    // First write to out_mac, placed after the last failure return, so an error leaves the
    // caller's buffer untouched.
    kav_digest_run_final(&run, out_mac);
    if (out_mac_len != nullptr) *out_mac_len = digest;
    return KAV_OK;
}

// The identifier, capacity and length output are ignored, so null pointers give KAV_PARAM_ERR and
// all else KAV_UNSUPPORTED.
kav_c_status_t KavCHmacOpenssl_compute(int32_t, const uint8_t *key, size_t key_len, const uint8_t *data,
                                       size_t data_len, uint8_t *out_mac, size_t, size_t *) {
    if (out_mac == nullptr || (key == nullptr && key_len > 0) || (data == nullptr && data_len > 0))
        return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCHmacOpenssl_compute");
    return KAV_UNSUPPORTED;
}

bool KavCHmac_verify(int32_t hash_algo, const uint8_t *key, size_t key_len, const uint8_t *data, size_t data_len,
                     const uint8_t *expected_mac, size_t expected_mac_len) {
    return KavCHmac_verifyWithBackend(KAV_HMAC_BACKEND_INHOUSE, hash_algo, key, key_len, data, data_len,
                                      expected_mac, expected_mac_len);
}

// A false result does not tell a wrong MAC from a failed computation, such as an unknown
// identifier or an unsupported backend.
bool KavCHmac_verifyWithBackend(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *key, size_t key_len,
                                const uint8_t *data, size_t data_len, const uint8_t *expected_mac,
                                size_t expected_mac_len) {
    if (expected_mac == nullptr) return false;
    uint8_t mac[256];
    size_t macLen = 0;
    if (KavCHmac_computeWithBackend(backend, hash_algo, key, key_len, data, data_len, mac, sizeof mac, &macLen) !=
        KAV_OK)
        return false;
    // Lengths are compared first, so the byte comparison never reads past expected_mac. The first
    // 16 bytes of a SHA-256 MAC fail here, as 16 is not 32.
    const bool match = expected_mac_len == macLen && kav_mem_secure_compare(mac, expected_mac, macLen);
    // The computed MAC is the valid one for this data, so it is wiped whether or not it matched.
    kav_mem_secure_zero(mac, sizeof mac);
    return match;
}
