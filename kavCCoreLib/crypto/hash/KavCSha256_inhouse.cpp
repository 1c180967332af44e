// kavCCoreLib/crypto/hash/KavCSha256_inhouse.cpp
// The in-house SHA-224/SHA-256: the core over a context, the one-shot
// functions and the portable compression kernel.
#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/crypto/hash/KavCSha256.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

namespace {

// Implements SHA-224 and SHA-256 on top of the shared digest engine, with one compression for
// both. One-shot calls pass a descriptor to kav_digest_engine_hash; streaming calls keep state,
// partial block and counters in the caller's context and pass them to the engine's absorb, pad and
// store steps. Either way the blocks reach a kernel through the table from kav_digest_kernels. The
// scalar kernel at the end is the portable one.
constexpr uint32_t SHA224_IV[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                   0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t SHA256_IV[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

// One constant per round, in round order. The scalar kernel reads them singly and the
// SHA-extension kernel four at a time from index 4 * g, so both depend on this layout.
alignas(16) const uint32_t kav_sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

// Gives the kernel the type it expects and looks the table up per call, so the descriptors below
// need not know which kernel runs.
void sha256Compress(void *state, const uint8_t *p, size_t nblocks) {
    kav_digest_kernels()->sha256Blocks(static_cast<uint32_t *>(state), p, nblocks);
}

}  // namespace

// Differs from the SHA-256 descriptor in the digest size, 28 instead of 32 bytes, and in the start
// values; the state is eight words in both.
const KavCDigestEngine kav_digest_engine_sha224 = {28, 64, 4, 8, false, SHA224_IV, sha256Compress};
const KavCDigestEngine kav_digest_engine_sha256 = {32, 64, 4, 8, false, SHA256_IV, sha256Compress};

kav_c_status_t KavCSha256Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    // Null data is accepted only together with a zero length.
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    return kav_digest_engine_hash(&kav_digest_engine_sha256, data, data_len, out_digest);
}

kav_c_status_t KavCSha224Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    return kav_digest_engine_hash(&kav_digest_engine_sha224, data, data_len, out_digest);
}

// Prepares only the hashing fields. The magic that KavCSha256_update insists on is set by
// KavCSha256_init, which calls this.
kav_c_status_t KavCSha256Inhouse_init(KavCSha256Ctx_t *ctx) {
    if (ctx == nullptr) return KAV_PARAM_ERR;
    kav_sha256_core_init(ctx, SHA256_IV);
    return KAV_OK;
}

// Checks pointers but not magic or backend; the public front has done that before it gets here.
kav_c_status_t KavCSha256Inhouse_update(KavCSha256Ctx_t *ctx, const void *data, size_t data_len) {
    if (ctx == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    return kav_sha256_core_update(ctx, static_cast<const uint8_t *>(data), data_len);
}

kav_c_status_t KavCSha256Inhouse_final(KavCSha256Ctx_t *ctx, uint8_t *out_digest) {
    if (ctx == nullptr || out_digest == nullptr) return KAV_PARAM_ERR;
    // Needs both counters: block_len says how much of the partial block is filled, total_len gives
    // the message length to encode. It works on the context's own state, so the context cannot
    // take more data afterwards.
    kav_digest_pad(&kav_digest_engine_sha256, ctx->state, ctx->block, ctx->block_len, ctx->total_len);
    // Must follow the padding, since only then does the state cover the final block. Wiping the
    // context is left to KavCSha256_final.
    kav_digest_store(&kav_digest_engine_sha256, ctx->state, out_digest);
    return KAV_OK;
}

// Copies 32 bytes, so iv must point to eight words. The caller supplies the start values; null is
// not checked for either pointer.
void kav_sha256_core_init(KavCSha256Ctx_t *ctx, const uint32_t *iv) {
    std::memcpy(ctx->state, iv, sizeof ctx->state);
    std::memset(ctx->block, 0, sizeof ctx->block);
    ctx->block_len = 0;
    ctx->total_len = 0;
}

// Passes block_len and total_len by address so that the engine can advance them, which is why the
// front adds nothing for this backend.
kav_c_status_t kav_sha256_core_update(KavCSha256Ctx_t *ctx, const uint8_t *data, size_t data_len) {
    return kav_digest_absorb(&kav_digest_engine_sha256, ctx->state, ctx->block, &ctx->block_len, &ctx->total_len,
                             data, data_len);
}

void kav_sha256_blocks_scalar(uint32_t state[8], const uint8_t *data, size_t nblocks) {
    uint32_t w[16];
    uint32_t a, b, c, d, e, f, g, h;
    for (; nblocks > 0; --nblocks, data += 64) {
        // Works on copies, because the block's starting state is needed again for the additions at
        // the end.
        a = state[0]; b = state[1]; c = state[2]; d = state[3];
        e = state[4]; f = state[5]; g = state[6]; h = state[7];
        // A 16-word ring for the schedule; eight rounds per step rotate the
        // working variables by renaming instead of moving them.
#define KAV_S256_ROUND(a, b, c, d, e, f, g, h, i, wv)                                                  \
    do {                                                                                             \
        const uint32_t t1 = h + (kav_rotr32(e, 6) ^ kav_rotr32(e, 11) ^ kav_rotr32(e, 25)) +          \
                            (g ^ (e & (f ^ g))) + kav_sha256_k[i] + (wv);                                    \
        const uint32_t t2 = (kav_rotr32(a, 2) ^ kav_rotr32(a, 13) ^ kav_rotr32(a, 22)) +              \
                            ((a & b) | (c & (a | b)));                                               \
        d += t1;                                                                                     \
        h = t1 + t2;                                                                                 \
    } while (0)
// The slot still holds the word from 16 rounds earlier, so += supplies that term of the schedule.
// For i = 16, slot 0 holds W0 and gains the mixed slot 14, slot 9 and the mixed slot 1. Each
// expansion changes the ring, so it may happen only once per round; KAV_S256_ROUND uses wv once
// for that reason.
#define KAV_S256_W(i)                                                                                \
    (w[(i) & 15] += (kav_rotr32(w[((i) - 2) & 15], 17) ^ kav_rotr32(w[((i) - 2) & 15], 19) ^         \
                     (w[((i) - 2) & 15] >> 10)) +                                                    \
                    w[((i) - 7) & 15] +                                                              \
                    (kav_rotr32(w[((i) - 15) & 15], 7) ^ kav_rotr32(w[((i) - 15) & 15], 18) ^        \
                     (w[((i) - 15) & 15] >> 3)))
        // Loads all 16 words up front, big-endian as SHA-256 defines them, so the ring is full
        // before round 16 starts to replace them.
        for (int i = 0; i < 16; ++i) w[i] = kav_load_be32(data + 4 * i);
        for (int i = 0; i < 16; i += 8) {
            // A round writes only the variables passed as d and h. The next line shifts the list
            // by one, so the h just written serves as a; after eight lines the names are back in
            // place.
            KAV_S256_ROUND(a, b, c, d, e, f, g, h, i + 0, w[i + 0]);
            KAV_S256_ROUND(h, a, b, c, d, e, f, g, i + 1, w[i + 1]);
            KAV_S256_ROUND(g, h, a, b, c, d, e, f, i + 2, w[i + 2]);
            KAV_S256_ROUND(f, g, h, a, b, c, d, e, i + 3, w[i + 3]);
            KAV_S256_ROUND(e, f, g, h, a, b, c, d, i + 4, w[i + 4]);
            KAV_S256_ROUND(d, e, f, g, h, a, b, c, i + 5, w[i + 5]);
            KAV_S256_ROUND(c, d, e, f, g, h, a, b, i + 6, w[i + 6]);
            KAV_S256_ROUND(b, c, d, e, f, g, h, a, i + 7, w[i + 7]);
        }
        // The remaining 48 rounds, in six steps of eight. Their order matters because each word is
        // built from slots that earlier rounds have updated.
        for (int i = 16; i < 64; i += 8) {
            KAV_S256_ROUND(a, b, c, d, e, f, g, h, i + 0, KAV_S256_W(i + 0));
            KAV_S256_ROUND(h, a, b, c, d, e, f, g, i + 1, KAV_S256_W(i + 1));
            KAV_S256_ROUND(g, h, a, b, c, d, e, f, i + 2, KAV_S256_W(i + 2));
            KAV_S256_ROUND(f, g, h, a, b, c, d, e, i + 3, KAV_S256_W(i + 3));
            KAV_S256_ROUND(e, f, g, h, a, b, c, d, i + 4, KAV_S256_W(i + 4));
            KAV_S256_ROUND(d, e, f, g, h, a, b, c, i + 5, KAV_S256_W(i + 5));
            KAV_S256_ROUND(c, d, e, f, g, h, a, b, i + 6, KAV_S256_W(i + 6));
            KAV_S256_ROUND(b, c, d, e, f, g, h, a, i + 7, KAV_S256_W(i + 7));
        }
#undef KAV_S256_W
#undef KAV_S256_ROUND
        // Adds the working variables to the starting state, modulo 2^32, to form the input of the
        // next block.
        state[0] += a; state[1] += b; state[2] += c; state[3] += d;
        state[4] += e; state[5] += f; state[6] += g; state[7] += h;
    }
    // The schedule held message words; one wipe per call covers every block.
    kav_mem_secure_zero(w, sizeof w);
}
