// kavCCoreLib/crypto/hmac/KavCPbkdf2.cpp
#include "kavCCoreLib/crypto/hmac/KavCPbkdf2.h"

#include <algorithm>
#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCCoreLib/util/KavCScopeExit.h"

namespace {

// HashLen of the identifier; 0 marks one this module refuses.
size_t hashLen(int32_t id) { return kav_digest_size(id); }

// HMAC with the pads' chaining values computed once: every U after the
// first is HMAC(password, U_prev) with a message shorter than one block, so
// each costs two compressions instead of four plus the key handling. The
// result is the HMAC's, bit for bit.
struct PadStates {
    // Set by prepare, which must run before macShort: block size, padding rule and output format
    // are read through it.
    const KavCDigestEngine *e;
    // State after absorbing one block of key XOR 0x36; outer is the same for 0x5c. Both stay
    // unchanged after prepare and serve all output blocks.
    uint64_t inner[8];
    uint64_t outer[8];
    uint64_t work[8];
    uint8_t block[KAV_DIGEST_MAX_BLOCK];
    uint8_t innerDigest[KAV_DIGEST_MAX_SIZE];
};

// Digest of (one block already absorbed in `state`) followed by msg, with
// msg_len small enough that its padding fits one block.
void finishShort(PadStates *p, const uint64_t *state, const uint8_t *msg, size_t msg_len, uint8_t *out) {
    const KavCDigestEngine *e = p->e;
    uint64_t *s = p->work;  // wiped with the rest of the record at the end
    // Works on a copy, because the saved pad state is the starting point of the next HMAC too.
    std::memcpy(s, state, sizeof p->work);
    std::memcpy(p->block, msg, msg_len);
    // The length counts the pad block already absorbed: a 32-byte message after a 64-byte block is
    // padded as 96 bytes.
    kav_digest_pad(e, s, p->block, static_cast<uint32_t>(msg_len), e->block + msg_len);
    kav_digest_store(e, s, out);
}

// HMAC as two short digests: inner pad and msg, then outer pad and that result. out is written
// only by the second, after msg has been consumed.
void macShort(PadStates *p, const uint8_t *msg, size_t msg_len, uint8_t *out) {
    finishShort(p, p->inner, msg, msg_len, p->innerDigest);
    finishShort(p, p->outer, p->innerDigest, p->e->size, out);
}

// Brings the key to exactly one block, then runs each pad through one compression. e and algo must
// name the same digest.
void prepare(PadStates *p, const KavCDigestEngine *e, int32_t algo, const uint8_t *key, size_t key_len,
             bool *ok) {
    p->e = e;
    uint8_t k0[KAV_DIGEST_MAX_BLOCK] = {};
    *ok = true;
    // A key of exactly one block is used as it stands; only a longer one is replaced by its
    // digest. The zeros already in k0 pad a shorter one.
    if (key_len > e->block) {
        *ok = kav_digest_hash(algo, key, key_len, k0) == KAV_OK;
    } else if (key_len > 0) {
        std::memcpy(k0, key, key_len);
    }
    for (int pass = 0; pass < 2; ++pass) {
        const uint8_t pad = pass == 0 ? 0x36 : 0x5c;
        uint64_t *state = pass == 0 ? p->inner : p->outer;
        for (size_t i = 0; i < e->block; ++i) p->block[i] = static_cast<uint8_t>(k0[i] ^ pad);
        // The IV may fill only part of the array: 8 words of 4 bytes leave the last 32 of 64 bytes
        // zero.
        std::memset(state, 0, sizeof p->inner);
        std::memcpy(state, e->iv, static_cast<size_t>(e->stateWords) * e->wordBytes);
        e->compress(state, p->block, 1);
    }
    kav_mem_secure_zero(k0, sizeof k0);
}

}  // namespace

kav_c_status_t KavCPbkdf2_deriveKey(int32_t hash_algo, const uint8_t *password, size_t password_len,
                                    const uint8_t *salt, size_t salt_len, uint32_t iterations, uint8_t *out_key,
                                    size_t out_key_len) {
    return KavCPbkdf2_deriveKeyWithBackend(KAV_HMAC_BACKEND_INHOUSE, hash_algo, password, password_len, salt,
                                           salt_len, iterations, out_key, out_key_len);
}

kav_c_status_t KavCPbkdf2_deriveKeyWithBackend(KavCHmacBackend_t backend, int32_t hash_algo,
                                               const uint8_t *password, size_t password_len, const uint8_t *salt,
                                               size_t salt_len, uint32_t iterations, uint8_t *out_key,
                                               size_t out_key_len) {
    if ((out_key == nullptr && out_key_len > 0) || (password == nullptr && password_len > 0)) return KAV_PARAM_ERR;
    if ((salt == nullptr && salt_len > 0) || static_cast<uint32_t>(backend) > 1 || iterations == 0)
        return KAV_PARAM_ERR;
    if (out_key_len == 0) return KAV_OK;
    const size_t len = hashLen(hash_algo);
    if (len == 0) return KAV_UNSUPPORTED;
    // The block number is a 32-bit field, so a partial last block lowers the allowed quotient by
    // one. Comparing quotients avoids a sum that could overflow.
    if (out_key_len / len > 0xFFFFFFFFu - (out_key_len % len != 0 ? 1 : 0)) return KAV_MEM_OVERRUN_ERR;
    if (salt_len > SIZE_MAX - 4) return KAV_MEM_OVERRUN_ERR;

    // Room for the salt and the four-byte block number, which is the only part rewritten per
    // block.
    const size_t saltCap = salt_len + 4;
    uint8_t *block = static_cast<uint8_t *>(kav_mem_alloc(saltCap));
    if (block == nullptr) return KAV_MEM_ERR;
    uint8_t u[2][256];
    uint8_t t[256];
    PadStates pads;
    // Set up as soon as block exists, so the error returns in the loop wipe and free as well.
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(block, saltCap);
        kav_mem_free(block);
        kav_mem_secure_zero(u, sizeof u);
        kav_mem_secure_zero(t, sizeof t);
        kav_mem_secure_zero(&pads, sizeof pads);
    });
    if (salt_len > 0) std::memcpy(block, salt, salt_len);

    // The pads are prepared once the first HMAC has accepted the password.
    bool prepared = false;
    // Rounds up: 40 bytes from a 32-byte digest give (40 + 31) / 32 = 2 blocks.
    const uint64_t blocks = (static_cast<uint64_t>(out_key_len) + len - 1) / len;
    for (uint64_t i = 1; i <= blocks; ++i) {
        kav_store_be32(block + salt_len, static_cast<uint32_t>(i));
        // U1 goes through the chosen backend, since salt and number can exceed one block. The
        // later U values come from macShort whichever backend was chosen.
        const kav_c_status_t st = KavCHmac_computeWithBackend(backend, hash_algo, password, password_len, block,
                                                              saltCap, u[0], sizeof u[0], nullptr);
        if (st != KAV_OK) return st;
        if (!prepared && iterations > 1) {
            bool ok = false;
            prepare(&pads, kav_digest_engine(hash_algo), hash_algo, password, password_len, &ok);
            if (!ok) return KAV_INTERNAL_ERR;
            prepared = true;
        }
        std::memcpy(t, u[0], len);
        for (uint32_t j = 2; j <= iterations; ++j) {
            // The two slots alternate: j = 2 reads u[0], where U1 was put, and writes u[1]; j = 3
            // does the reverse.
            const uint8_t *prev = u[j & 1];
            uint8_t *next = u[(j & 1) ^ 1];
            macShort(&pads, prev, len, next);
            for (size_t k = 0; k < len; ++k) t[k] ^= next[k];
        }
        // The last block may be cut: for 40 bytes, block 2 starts at offset 32 and gives 8.
        const size_t offset = static_cast<size_t>(i - 1) * len;
        std::memcpy(out_key + offset, t, std::min(len, out_key_len - offset));
    }
    return KAV_OK;
}
