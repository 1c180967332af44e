// kavCCoreLib/crypto/hash/KavCSha512_inhouse.cpp
// The in-house SHA-384/SHA-512: the core over a context, the one-shot
// functions and the compression kernel.
#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/crypto/hash/KavCSha512.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

namespace {

// Produces SHA-384 and SHA-512 digests, in one shot or over a streaming context. The one-shot
// functions hand an engine record to the shared digest engine, while the streaming ones pass the
// context's state, block and counters to shared absorb, pad and store helpers with the SHA-512
// record. Both records name sha512Compress, which forwards to the block kernel at the end. A
// context has to go through init before update and through update before final, since the later
// steps take its state and counters as they find them.
constexpr uint64_t SHA384_IV[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                   0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                   0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
constexpr uint64_t SHA512_IV[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                   0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                   0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// Round i adds K512[i], so the order of the table is part of the algorithm and its 80 entries
// match the 80 rounds of the kernel.
constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

// Gives the kernel the untyped state parameter that the engine records expect. The pointer must
// refer to eight uint64_t words, because the cast cannot check that.
void sha512Compress(void *state, const uint8_t *p, size_t nblocks) {
    kav_sha512_blocks_scalar(static_cast<uint64_t *>(state), p, nblocks);
}

}  // namespace

// SHA-384 differs from SHA-512 in two entries, the digest size and the initial values. It runs the
// same compression over all eight state words, and its 48-byte digest is the first six of them.
// The initialiser is positional, so the entries must follow the field order of KavCDigestEngine.
const KavCDigestEngine kav_digest_engine_sha384 = {48, 128, 8, 8, false, SHA384_IV, sha512Compress};
const KavCDigestEngine kav_digest_engine_sha512 = {64, 128, 8, 8, false, SHA512_IV, sha512Compress};

// Null data passes when its length is 0, which gives the digest of the empty message.
kav_c_status_t KavCSha512Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    return kav_digest_engine_hash(&kav_digest_engine_sha512, data, data_len, out_digest);
}

kav_c_status_t KavCSha384Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    return kav_digest_engine_hash(&kav_digest_engine_sha384, data, data_len, out_digest);
}

kav_c_status_t KavCSha512Inhouse_init(KavCSha512Ctx_t *ctx) {
    if (ctx == nullptr) return KAV_PARAM_ERR;
    // Sets state, block and the two counters; magic, backend and evp keep whatever the caller put
    // there.
    kav_sha512_core_init(ctx, SHA512_IV);
    return KAV_OK;
}

kav_c_status_t KavCSha512Inhouse_update(KavCSha512Ctx_t *ctx, const void *data, size_t data_len) {
    if (ctx == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    return kav_sha512_core_update(ctx, static_cast<const uint8_t *>(data), data_len);
}

// Finishes in place: padding is compressed into ctx->state, and the digest is then read from that
// state. Afterwards the state no longer stands for the message prefix, so the context needs a new
// init before more data.
kav_c_status_t KavCSha512Inhouse_final(KavCSha512Ctx_t *ctx, uint8_t *out_digest) {
    if (ctx == nullptr || out_digest == nullptr) return KAV_PARAM_ERR;
    // Padding needs both counters: block_len says where it starts in the block, total_len gives
    // the message length it encodes. After 200 message bytes one block has been compressed,
    // block_len is 72 and total_len is 200.
    kav_digest_pad(&kav_digest_engine_sha512, ctx->state, ctx->block, ctx->block_len, ctx->total_len);
    kav_digest_store(&kav_digest_engine_sha512, ctx->state, out_digest);
    return KAV_OK;
}

void kav_sha512_core_init(KavCSha512Ctx_t *ctx, const uint64_t *iv) {
    // sizeof is taken on the array member, so this copies all 64 bytes and iv must hold eight
    // words.
    std::memcpy(ctx->state, iv, sizeof ctx->state);
    std::memset(ctx->block, 0, sizeof ctx->block);
    ctx->block_len = 0;
    ctx->total_len = 0;
}

// Passes both counters by address so that the absorb step can advance them along with the state.
// The context must already be initialised, as nothing here checks it.
kav_c_status_t kav_sha512_core_update(KavCSha512Ctx_t *ctx, const uint8_t *data, size_t data_len) {
    return kav_digest_absorb(&kav_digest_engine_sha512, ctx->state, ctx->block, &ctx->block_len, &ctx->total_len,
                             data, data_len);
}

// Compresses nblocks consecutive 128-byte blocks into state. The caller guarantees that data holds
// nblocks * 128 bytes; with nblocks 0 the state stays unchanged.
void kav_sha512_blocks_scalar(uint64_t state[8], const uint8_t *data, size_t nblocks) {
    // Holds a sliding window of the last 16 schedule words instead of all 80; word i lives in slot
    // i & 15.
    uint64_t w[16];
    uint64_t a, b, c, d, e, f, g, h;
    for (; nblocks > 0; --nblocks, data += 128) {
        a = state[0]; b = state[1]; c = state[2]; d = state[3];
        e = state[4]; f = state[5]; g = state[6]; h = state[7];
// One round without moving the eight registers: just d and h change, and the next call passes the
// names rotated by one place. t1 and t2 are computed before either write because t1 still needs
// the old h. wv must be expanded exactly once, since KAV_S512_W modifies the window.
#define KAV_S512_ROUND(a, b, c, d, e, f, g, h, i, wv)                                                  \
    do {                                                                                             \
        const uint64_t t1 = h + (kav_rotr64(e, 14) ^ kav_rotr64(e, 18) ^ kav_rotr64(e, 41)) +         \
                            (g ^ (e & (f ^ g))) + K512[i] + (wv);                                    \
        const uint64_t t2 = (kav_rotr64(a, 28) ^ kav_rotr64(a, 34) ^ kav_rotr64(a, 39)) +             \
                            ((a & b) | (c & (a | b)));                                               \
        d += t1;                                                                                     \
        h = t1 + t2;                                                                                 \
    } while (0)
// Computes schedule word i in place and yields it. The slot still holds word i - 16, which is why
// += supplies that term. For i = 16, w[0] gains terms from w[14], w[9] and w[1]. Calls must go in
// rising order of i, once per index, or the window holds the wrong words.
#define KAV_S512_W(i)                                                                                \
    (w[(i) & 15] += (kav_rotr64(w[((i) - 2) & 15], 19) ^ kav_rotr64(w[((i) - 2) & 15], 61) ^         \
                     (w[((i) - 2) & 15] >> 6)) +                                                     \
                    w[((i) - 7) & 15] +                                                              \
                    (kav_rotr64(w[((i) - 15) & 15], 1) ^ kav_rotr64(w[((i) - 15) & 15], 8) ^         \
                     (w[((i) - 15) & 15] >> 7)))
        // Words are big-endian whatever the host order. The message "abc" with its padding starts
        // with bytes 61 62 63 80, so w[0] becomes 0x6162638000000000.
        for (int i = 0; i < 16; ++i) w[i] = kav_load_be64(data + 8 * i);
        // Rounds 0 to 15 take the message words as loaded. They stay apart from the later rounds
        // because KAV_S512_W would overwrite the words. After eight calls the rotated names are
        // back in their starting places, so the body can repeat.
        for (int i = 0; i < 16; i += 8) {
            KAV_S512_ROUND(a, b, c, d, e, f, g, h, i + 0, w[i + 0]);
            KAV_S512_ROUND(h, a, b, c, d, e, f, g, i + 1, w[i + 1]);
            KAV_S512_ROUND(g, h, a, b, c, d, e, f, i + 2, w[i + 2]);
            KAV_S512_ROUND(f, g, h, a, b, c, d, e, i + 3, w[i + 3]);
            KAV_S512_ROUND(e, f, g, h, a, b, c, d, i + 4, w[i + 4]);
            KAV_S512_ROUND(d, e, f, g, h, a, b, c, i + 5, w[i + 5]);
            KAV_S512_ROUND(c, d, e, f, g, h, a, b, i + 6, w[i + 6]);
            KAV_S512_ROUND(b, c, d, e, f, g, h, a, i + 7, w[i + 7]);
        }
        // i runs from 16 to 72 in steps of eight, covering rounds 16 to 79.
        for (int i = 16; i < 80; i += 8) {
            KAV_S512_ROUND(a, b, c, d, e, f, g, h, i + 0, KAV_S512_W(i + 0));
            KAV_S512_ROUND(h, a, b, c, d, e, f, g, i + 1, KAV_S512_W(i + 1));
            KAV_S512_ROUND(g, h, a, b, c, d, e, f, i + 2, KAV_S512_W(i + 2));
            KAV_S512_ROUND(f, g, h, a, b, c, d, e, i + 3, KAV_S512_W(i + 3));
            KAV_S512_ROUND(e, f, g, h, a, b, c, d, i + 4, KAV_S512_W(i + 4));
            KAV_S512_ROUND(d, e, f, g, h, a, b, c, i + 5, KAV_S512_W(i + 5));
            KAV_S512_ROUND(c, d, e, f, g, h, a, b, i + 6, KAV_S512_W(i + 6));
            KAV_S512_ROUND(b, c, d, e, f, g, h, a, i + 7, KAV_S512_W(i + 7));
        }
#undef KAV_S512_W
#undef KAV_S512_ROUND
        // Adds the working values to the state the block started from, modulo 2^64; the next block
        // continues from the sum. The names line up with state[0] to state[7] because 80 rounds
        // are a whole number of eight-round rotations.
        state[0] += a; state[1] += b; state[2] += c; state[3] += d;
        state[4] += e; state[5] += f; state[6] += g; state[7] += h;
    }
    // The window still holds words derived from the last message block, so it is wiped once the
    // loop is done.
    kav_mem_secure_zero(w, sizeof w);
}
