// kavCCoreLib/crypto/hash/KavCSha1_inhouse.cpp
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/crypto/hash/KavCSha1.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

namespace {

// Connects SHA-1 to the shared digest engine and holds the portable compression kernel. A one-shot
// hash checks its pointers and passes the engine descriptor to kav_digest_engine_hash; the
// descriptor's callback fetches the kernel table and calls its SHA-1 member. The scalar kernel
// updates the five-word state in place and takes whole blocks only, so padding has to be done
// before it is called.
constexpr uint32_t SHA1_IV[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// Turns the untyped state pointer back into 32-bit words. The table is fetched on every call, so
// the descriptor is tied to no particular kernel.
void sha1Compress(void *state, const uint8_t *p, size_t nblocks) {
    kav_digest_kernels()->sha1Blocks(static_cast<uint32_t *>(state), p, nblocks);
}

}  // namespace

// Starts with the digest and block sizes, 20 and 64 bytes. The initialiser is positional and must
// follow the member order of KavCDigestEngine.
const KavCDigestEngine kav_digest_engine_sha1 = {20, 64, 4, 5, false, SHA1_IV, sha1Compress};

kav_c_status_t KavCSha1Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    return kav_digest_engine_hash(&kav_digest_engine_sha1, data, data_len, out_digest);
}

void kav_sha1_blocks_scalar(uint32_t state[5], const uint8_t *p, size_t nblocks) {
    uint32_t w[16];
    for (; nblocks > 0; --nblocks, p += 64) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        // The schedule in a 16-word ring; the working variables rotate by
        // renaming across five rounds.
#define KAV_SHA1_W(i)                                                                                  \
    ((i) < 16 ? (w[(i) & 15] = kav_load_be32(p + 4 * (i)))                                             \
              : (w[(i) & 15] = kav_rotl32(w[((i) - 3) & 15] ^ w[((i) - 8) & 15] ^ w[((i) - 14) & 15] ^ \
                                              w[(i) & 15],                                             \
                                          1)))
// Changes only e and b; the shifted argument lists do the rest of the rotation. Expanding
// KAV_SHA1_W also stores the new word, so each round must run once and in order: round 16 reads
// slots 13, 8, 2 and 0, then overwrites slot 0.
#define KAV_SHA1_ROUND(a, b, c, d, e, f, k, i)                                                         \
    do {                                                                                             \
        e += kav_rotl32(a, 5) + (f) + (k) + KAV_SHA1_W(i);                                           \
        b = kav_rotl32(b, 30);                                                                       \
    } while (0)
// Takes the bit of c where b is set and of d elsewhere, without a complement.
#define KAV_SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define KAV_SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Majority of the three bits.
#define KAV_SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// After five rounds every name is back in its own role, so the loops can repeat this with i raised
// by 5.
#define KAV_SHA1_FIVE(F, k, i)                                                                         \
    do {                                                                                             \
        KAV_SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, (i) + 0);                                       \
        KAV_SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, (i) + 1);                                       \
        KAV_SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, (i) + 2);                                       \
        KAV_SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, (i) + 3);                                       \
        KAV_SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, (i) + 4);                                       \
    } while (0)
        for (int i = 0; i < 20; i += 5) KAV_SHA1_FIVE(KAV_SHA1_F1, 0x5a827999u, i);
        for (int i = 20; i < 40; i += 5) KAV_SHA1_FIVE(KAV_SHA1_F2, 0x6ed9eba1u, i);
        for (int i = 40; i < 60; i += 5) KAV_SHA1_FIVE(KAV_SHA1_F3, 0x8f1bbcdcu, i);
        // The same function as rounds 20 to 39; only the constant differs.
        for (int i = 60; i < 80; i += 5) KAV_SHA1_FIVE(KAV_SHA1_F2, 0xca62c1d6u, i);
#undef KAV_SHA1_FIVE
#undef KAV_SHA1_F3
#undef KAV_SHA1_F2
#undef KAV_SHA1_F1
#undef KAV_SHA1_ROUND
#undef KAV_SHA1_W
        // Adds the block's result to the state it started from; the next block reads the sum.
        state[0] += a; state[1] += b; state[2] += c; state[3] += d; state[4] += e;
    }
    // The ring still holds words derived from the message; one wipe after the last block is enough
    // because each block reuses it.
    kav_mem_secure_zero(w, sizeof w);
}
