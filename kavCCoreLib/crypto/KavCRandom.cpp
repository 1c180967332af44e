// kavCCoreLib/crypto/KavCRandom.cpp
// The process-wide generator and CTR_DRBG (SP 800-90A 10.2 with AES-256,
// the derivation function of 10.3.2, no personalisation, no additional
// input).
#include "kavCCoreLib/crypto/KavCRandom.h"

#include <atomic>
#include <cstring>

#include "kavCCoreLib/crypto/KavCAesCore.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/KavCRandom_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

namespace {

// Serves random bytes from one shared generator state, set up by the first non-empty in-house
// request and used under a mutex from then on. A request passes the process check, is cut into
// pieces by KavCCtrDrbg_generate, and generateOne fills each piece by encrypting a running
// counter, then replaces key and counter. Entropy reaches a state only through derive and
// ctrDrbgUpdate, at instantiation and at each reseed. The KavCCtrDrbg functions take no lock
// themselves, so callers sharing a state must serialise their calls.
constexpr uint64_t kReseedInterval = 4096;
constexpr size_t kMaxRequest = 65536;  // 2^19 bits per request

KavCOnce_t g_once = {};
KavCMutex_t *g_mutex = nullptr;
KavCCtrDrbg_t g_drbg = {};
kav_c_status_t g_initStatus = KAV_INTERNAL_ERR;
uint64_t g_seededIn = 0;  // the process the state was last seeded in, under g_mutex

// Null selects KavCRandomEntropy_bytes.
std::atomic<KavCRandomEntropySource_t> g_entropy{nullptr};

kav_c_status_t entropy(uint8_t *out, size_t len) {
    const KavCRandomEntropySource_t source = g_entropy.load(std::memory_order_acquire);
    return source != nullptr ? source(out, len) : KavCRandomEntropy_bytes(out, len);
}

// The counter is big-endian, so the carry starts at the last byte: an ending 01 FF becomes 02 00.
// Sixteen FF bytes wrap to zero.
void increment(uint8_t v[16]) {
    // Modulo 2^128 over all sixteen bytes, without a data-dependent branch.
    unsigned carry = 1;
    for (int i = 15; i >= 0; --i) {
        const unsigned s = v[i] + carry;
        v[i] = static_cast<uint8_t>(s);
        carry = s >> 8;
    }
}

// Encrypts three successive counter values, XORs in the provided bytes and splits the 48 bytes
// into a new key (32) and a new counter (16). The round keys are expanded from the old key first,
// so overwriting it at the end is harmless to the three encryptions.
void ctrDrbgUpdate(KavCCtrDrbg_t *d, const uint8_t provided[48]) {
    KavCAes256RoundKeys_t rk;
    KavCAes256Core_expandKey(d->key, &rk);
    uint8_t temp[48];
    for (int i = 0; i < 3; ++i) {
        increment(d->v);
        KavCAes256Core_encryptBlock(&rk, d->v, temp + 16 * i);
    }
    for (int i = 0; i < 48; ++i) temp[i] ^= provided[i];
    std::memcpy(d->key, temp, 32);
    std::memcpy(d->v, temp + 32, 16);
    kav_mem_secure_zero(temp, sizeof temp);
    kav_mem_secure_zero(&rk, sizeof rk);
}

// Block_Cipher_df with 48 bytes to return, for inputs of 32 or 48 bytes.
void derive(const uint8_t *input, size_t len, uint8_t out[48]) {
    uint8_t s[16 + 8 + 48 + 8] = {};  // IV, L, N, input, 0x80, zero padding
    kav_store_be32(s + 16, static_cast<uint32_t>(len));
    kav_store_be32(s + 20, 48);
    std::memcpy(s + 24, input, len);
    s[24 + len] = 0x80;
    // Rounds header, input and the 0x80 byte up to whole blocks: 48 input bytes give 73, so 80,
    // which fills s exactly; 32 give 57, so 64. A longer input would need a larger s.
    const size_t total = (24 + len + 1 + 15) / 16 * 16;

    uint8_t k[32];
    for (int i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(i);
    KavCAes256RoundKeys_t rk;
    KavCAes256Core_expandKey(k, &rk);
    uint8_t temp[48];
    for (uint32_t i = 0; i < 3; ++i) {
        // The three passes read the same data, and only this counter makes their chaining values
        // differ.
        kav_store_be32(s, i);  // IV_i: i, then twelve zero bytes
        uint8_t cv[16] = {};
        for (size_t off = 0; off < total; off += 16) {
            // Each block is XORed into the previous result before encryption, so the final cv
            // depends on the whole input.
            for (size_t j = 0; j < 16; ++j) cv[j] ^= s[off + j];
            KavCAes256Core_encryptBlock(&rk, cv, cv);
        }
        std::memcpy(temp + 16 * i, cv, 16);
        kav_mem_secure_zero(cv, sizeof cv);
    }
    // The first 32 bytes of temp become the key and the last 16 the starting block; the output is
    // that block encrypted repeatedly, each result feeding the next.
    KavCAes256Core_expandKey(temp, &rk);
    uint8_t x[16];
    std::memcpy(x, temp + 32, 16);
    for (int i = 0; i < 3; ++i) {
        KavCAes256Core_encryptBlock(&rk, x, x);
        std::memcpy(out + 16 * i, x, 16);
    }
    kav_mem_secure_zero(s, sizeof s);
    kav_mem_secure_zero(temp, sizeof temp);
    kav_mem_secure_zero(x, sizeof x);
    kav_mem_secure_zero(&rk, sizeof rk);
}

kav_c_status_t seedFrom(KavCCtrDrbg_t *d, const uint8_t material[48]) {
    uint8_t seed[48];
    derive(material, 48, seed);
    // Key and counter start at zero, so the new state depends on the seed alone, unlike a reseed,
    // which mixes into the current state.
    std::memset(d->key, 0, sizeof d->key);
    std::memset(d->v, 0, sizeof d->v);
    ctrDrbgUpdate(d, seed);
    kav_mem_secure_zero(seed, sizeof seed);
    d->reseed_counter = 1;
    d->instantiated = true;
    return KAV_OK;
}

// One request of at most 64 KiB.
kav_c_status_t generateOne(KavCCtrDrbg_t *d, uint8_t *out, size_t len) {
    // The count starts at 1 and rises once per piece, so 4096 pieces are served before the 4097th
    // reseeds. If the entropy source fails, the state is left as it was and nothing is written.
    if (d->reseed_counter > kReseedInterval) {
        const kav_c_status_t st = KavCCtrDrbg_reseed(d);
        if (st != KAV_OK) return st;
    }
    KavCAes256RoundKeys_t rk;
    KavCAes256Core_expandKey(d->key, &rk);
    uint8_t block[16];
    while (len > 0) {
        increment(d->v);
        KavCAes256Core_encryptBlock(&rk, d->v, block);
        // A request for 40 bytes takes 16, 16 and 8; the rest of the last block is discarded,
        // never kept for a later call.
        const size_t take = len < 16 ? len : 16;
        std::memcpy(out, block, take);
        out += take;
        len -= take;
    }
    kav_mem_secure_zero(block, sizeof block);
    kav_mem_secure_zero(&rk, sizeof rk);
    static constexpr uint8_t kZeros[48] = {};
    // Even with zero input this replaces key and counter, so the state left behind no longer holds
    // the key that produced the output.
    ctrDrbgUpdate(d, kZeros);
    d->reseed_counter += 1;
    return KAV_OK;
}

// The outcome is kept in g_initStatus and not retried: after a failure here, later non-empty
// in-house requests return the same error.
void initOnce() {
    g_mutex = KavCMutex_create();
    g_initStatus = g_mutex == nullptr ? static_cast<kav_c_status_t>(KAV_MEM_ERR) : KavCCtrDrbg_instantiate(&g_drbg);
    g_seededIn = kav_random_process_id();
}

}  // namespace

kav_c_status_t KavCRandom_bytes(uint8_t *out, size_t len) { return KavCRandomInhouse_bytes(out, len); }

kav_c_status_t KavCRandom_bytesWithBackend(KavCRandomBackend_t backend, uint8_t *out, size_t len) {
    switch (backend) {
    case KAV_RANDOM_BACKEND_INHOUSE: return KavCRandomInhouse_bytes(out, len);
    case KAV_RANDOM_BACKEND_OPENSSL: return KavCRandomOpenssl_bytes(out, len);
    }
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCRandomInhouse_bytes(uint8_t *out, size_t len) {
    if (out == nullptr && len > 0) return KAV_PARAM_ERR;
    // Returning before the one-time setup lets an empty request succeed even where entropy is
    // unavailable.
    if (len == 0) return KAV_OK;
    KavCOnce_call(&g_once, initOnce);
    if (g_initStatus != KAV_OK) return g_initStatus;
    kav::MutexGuard lock(g_mutex);
    // A forked child holds a copy of the parent's state: without fresh
    // entropy both would produce the same bytes from here on.
    const uint64_t pid = kav_random_process_id();
    if (pid != g_seededIn) {
        const kav_c_status_t st = KavCCtrDrbg_reseed(&g_drbg);
        if (st != KAV_OK) {
            kav_mem_secure_zero(out, len);
            return st;
        }
        // Recorded only after a successful reseed, so a child whose reseed failed tries again on
        // its next request.
        g_seededIn = pid;
    }
    return KavCCtrDrbg_generate(&g_drbg, out, len);
}

kav_c_status_t KavCRandomOpenssl_bytes(uint8_t *out, size_t len) {
    if (out == nullptr && len > 0) return KAV_PARAM_ERR;
    if (len == 0) return KAV_OK;
    if (len > 2147483647u) return KAV_MEM_OVERRUN_ERR;
    kav_crypto_log_not_compiled("KavCRandomOpenssl_bytes");
    return KAV_UNSUPPORTED;
}

// The state is cleared first, so when entropy fails instantiated stays false and later generate or
// reseed calls answer KAV_PARAM_ERR.
kav_c_status_t KavCCtrDrbg_instantiate(KavCCtrDrbg_t *drbg) {
    if (drbg == nullptr) return KAV_PARAM_ERR;
    kav_mem_secure_zero(drbg, sizeof *drbg);
    uint8_t material[48];
    const kav_c_status_t st = entropy(material, sizeof material);
    if (st != KAV_OK) {
        kav_mem_secure_zero(material, sizeof material);
        return st;
    }
    seedFrom(drbg, material);
    kav_mem_secure_zero(material, sizeof material);
    return KAV_OK;
}

// Lays out 32 bytes of entropy input followed by 16 of nonce, the 48 bytes that
// KavCCtrDrbg_instantiate draws in one go, so fixed inputs give repeatable output.
kav_c_status_t KavCCtrDrbg_instantiateForTest(KavCCtrDrbg_t *drbg, const uint8_t *entropyInput,
                                              const uint8_t *nonce) {
    if (drbg == nullptr || entropyInput == nullptr || nonce == nullptr) return KAV_PARAM_ERR;
    kav_mem_secure_zero(drbg, sizeof *drbg);
    uint8_t material[48];
    std::memcpy(material, entropyInput, 32);
    std::memcpy(material + 32, nonce, 16);
    seedFrom(drbg, material);
    kav_mem_secure_zero(material, sizeof material);
    return KAV_OK;
}

// Draws 32 bytes rather than 48 and updates the existing key and counter with them. The state is
// touched only once entropy has arrived, so a failed reseed leaves it usable and its count
// unchanged.
kav_c_status_t KavCCtrDrbg_reseed(KavCCtrDrbg_t *drbg) {
    if (drbg == nullptr || !drbg->instantiated) return KAV_PARAM_ERR;
    uint8_t material[32], seed[48];
    const kav_c_status_t st = entropy(material, sizeof material);
    if (st != KAV_OK) {
        kav_mem_secure_zero(material, sizeof material);
        return st;
    }
    derive(material, sizeof material, seed);
    ctrDrbgUpdate(drbg, seed);
    drbg->reseed_counter = 1;
    kav_mem_secure_zero(material, sizeof material);
    kav_mem_secure_zero(seed, sizeof seed);
    return KAV_OK;
}

kav_c_status_t KavCCtrDrbg_generate(KavCCtrDrbg_t *drbg, uint8_t *out, size_t len) {
    if (drbg == nullptr || !drbg->instantiated || (out == nullptr && len > 0)) return KAV_PARAM_ERR;
    if (len == 0) return KAV_OK;
    for (size_t done = 0; done < len;) {
        // 150000 bytes become pieces of 65536, 65536 and 18928, each followed by its own state
        // update and counted separately towards the reseed interval.
        const size_t take = len - done < kMaxRequest ? len - done : kMaxRequest;
        const kav_c_status_t st = generateOne(drbg, out + done, take);
        if (st != KAV_OK) {
            kav_mem_secure_zero(out, len);  // no partial output passes for random bytes
            return st;
        }
        done += take;
    }
    return KAV_OK;
}

#if defined(KAV_TEST_HOOKS)
// Affects later draws only: a state already seeded keeps its contents until it is reseeded.
// Passing null returns to the default source.
KavCRandomEntropySource_t _kav_random_set_entropy_source(KavCRandomEntropySource_t source) {
    return g_entropy.exchange(source, std::memory_order_acq_rel);
}
#endif
