// kavCCoreLib/crypto/hmac/KavCHmac.cpp
#include "kavCCoreLib/crypto/hmac/KavCHmac.h"

#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {
constexpr size_t kMaxKey = 2147483647u;
// Short messages (every TLS and PBKDF2 use) go behind the pad on the stack;
// longer ones get a heap buffer.
constexpr size_t kStackMessage = 512;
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
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCHmacInhouse_compute(int32_t hash_algo, const uint8_t *key, size_t key_len, const uint8_t *data,
                                       size_t data_len, uint8_t *out_mac, size_t out_mac_cap, size_t *out_mac_len) {
    if (out_mac == nullptr || (key == nullptr && key_len > 0) || (data == nullptr && data_len > 0))
        return KAV_PARAM_ERR;
    if (key_len > kMaxKey) return KAV_MEM_OVERRUN_ERR;
    const size_t digest = kav_digest_size(hash_algo);
    const size_t block = kav_digest_block_size(hash_algo);
    if (digest == 0) return KAV_UNSUPPORTED;
    if (out_mac_cap < digest) return KAV_MEM_BUFFER_ERR;
    if (data_len > SIZE_MAX - block) return KAV_MEM_OVERRUN_ERR;

    uint8_t k0[KAV_DIGEST_MAX_BLOCK] = {};
    uint8_t ipad[KAV_DIGEST_MAX_BLOCK];
    uint8_t opad[KAV_DIGEST_MAX_BLOCK];
    uint8_t outer[3 * KAV_DIGEST_MAX_BLOCK];  // opad followed by the inner digest
    uint8_t local[kStackMessage];
    uint8_t *msg = nullptr;
    const size_t msgLen = block + data_len;
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(k0, sizeof k0);
        kav_mem_secure_zero(ipad, sizeof ipad);
        kav_mem_secure_zero(opad, sizeof opad);
        kav_mem_secure_zero(outer, sizeof outer);
        if (msg != nullptr) {
            kav_mem_secure_zero(msg, msgLen);
            if (msg != local) kav_mem_free(msg);
        }
    });

    if (key_len > block) {
        if (kav_digest_hash(hash_algo, key, key_len, k0) != KAV_OK) return KAV_INTERNAL_ERR;
    } else if (key_len > 0) {
        std::memcpy(k0, key, key_len);
    }
    for (size_t i = 0; i < block; ++i) {
        ipad[i] = static_cast<uint8_t>(k0[i] ^ 0x36);
        opad[i] = static_cast<uint8_t>(k0[i] ^ 0x5c);
    }
    kav_mem_secure_zero(k0, sizeof k0);

    msg = msgLen <= kStackMessage ? local : static_cast<uint8_t *>(kav_mem_alloc(msgLen));
    if (msg == nullptr) return KAV_MEM_ERR;
    std::memcpy(msg, ipad, block);
    if (data_len > 0) std::memcpy(msg + block, data, data_len);
    std::memcpy(outer, opad, block);
    if (kav_digest_hash(hash_algo, msg, msgLen, outer + block) != KAV_OK) return KAV_INTERNAL_ERR;
    if (kav_digest_hash(hash_algo, outer, block + digest, out_mac) != KAV_OK) return KAV_INTERNAL_ERR;
    if (out_mac_len != nullptr) *out_mac_len = digest;
    return KAV_OK;
}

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

bool KavCHmac_verifyWithBackend(KavCHmacBackend_t backend, int32_t hash_algo, const uint8_t *key, size_t key_len,
                                const uint8_t *data, size_t data_len, const uint8_t *expected_mac,
                                size_t expected_mac_len) {
    if (expected_mac == nullptr) return false;
    uint8_t mac[256];
    size_t macLen = 0;
    if (KavCHmac_computeWithBackend(backend, hash_algo, key, key_len, data, data_len, mac, sizeof mac, &macLen) !=
        KAV_OK)
        return false;
    const bool match = expected_mac_len == macLen && kav_mem_secure_compare(mac, expected_mac, macLen);
    kav_mem_secure_zero(mac, sizeof mac);
    return match;
}
