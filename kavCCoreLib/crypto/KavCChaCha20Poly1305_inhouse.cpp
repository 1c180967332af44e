// kavCCoreLib/crypto/KavCChaCha20Poly1305_inhouse.cpp
// The in-house ChaCha20, Poly1305 and their AEAD (RFC 8439). ChaCha20 runs
// eight blocks at a time with AVX2 when the processor has it; Poly1305 keeps
// its accumulator in five 26-bit limbs with 64-bit products.
#include <cstring>

#include "kavCCoreLib/crypto/KavCChaCha20Poly1305.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305_internal.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCKernelFamily_internal.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

namespace {

// The layout is four constants, eight key words, the counter in word 12 and the nonce in words
// 13..15. Other code relies on word 12 when it advances the counter. Exactly 12 nonce bytes are
// read.
void setupStateWords(uint32_t state[16], const uint32_t keyWords[8], uint32_t counter, const uint8_t *nonce) {
    // The text is stored as little-endian words: 0x61707865 is the bytes 65 78 70 61, "expa".
    state[0] = 0x61707865;  // "expand 32-byte k"
    state[1] = 0x3320646e;
    state[2] = 0x79622d32;
    state[3] = 0x6b206574;
    for (int i = 0; i < 8; ++i) state[4 + i] = keyWords[i];
    state[12] = counter;
    for (int i = 0; i < 3; ++i) state[13 + i] = kav_load_le32(nonce + 4 * i);
}

// Reads exactly 32 bytes. Loading them as little-endian gives the same words on any host.
void loadKeyWords(const uint8_t *key, uint32_t keyWords[8]) {
    for (int i = 0; i < 8; ++i) keyWords[i] = kav_load_le32(key + 4 * i);
}

// For callers that have raw key bytes and no context. The words on the stack are a full copy of
// the key and are cleared once the state holds them.
void setupState(uint32_t state[16], const uint8_t *key, uint32_t counter, const uint8_t *nonce) {
    uint32_t words[8];
    loadKeyWords(key, words);
    setupStateWords(state, words, counter, nonce);
    kav_mem_secure_zero(words, sizeof words);
}

#define KAV_QR(a, b, c, d)             \
    do {                               \
        a += b; d ^= a; d = kav_rotl32(d, 16); \
        c += d; b ^= c; b = kav_rotl32(b, 12); \
        a += b; d ^= a; d = kav_rotl32(d, 8);  \
        c += d; b ^= c; b = kav_rotl32(b, 7);  \
    } while (0)

// Works on local copies, so the input state stays as it was and the caller can reuse it with the
// next counter.
void blockFunction(const uint32_t in[16], uint32_t out[16]) {
    uint32_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3], x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7],
             x8 = in[8], x9 = in[9], x10 = in[10], x11 = in[11], x12 = in[12], x13 = in[13], x14 = in[14],
             x15 = in[15];
    // The first four lines mix the columns of the 4x4 state, the next four its diagonals. Ten
    // passes give 20 rounds.
    for (int i = 0; i < 10; ++i) {
        KAV_QR(x0, x4, x8, x12);
        KAV_QR(x1, x5, x9, x13);
        KAV_QR(x2, x6, x10, x14);
        KAV_QR(x3, x7, x11, x15);
        KAV_QR(x0, x5, x10, x15);
        KAV_QR(x1, x6, x11, x12);
        KAV_QR(x2, x7, x8, x13);
        KAV_QR(x3, x4, x9, x14);
    }
    // Adding the input words makes the function one-way; the rounds alone can be inverted.
    out[0] = x0 + in[0]; out[1] = x1 + in[1]; out[2] = x2 + in[2]; out[3] = x3 + in[3];
    out[4] = x4 + in[4]; out[5] = x5 + in[5]; out[6] = x6 + in[6]; out[7] = x7 + in[7];
    out[8] = x8 + in[8]; out[9] = x9 + in[9]; out[10] = x10 + in[10]; out[11] = x11 + in[11];
    out[12] = x12 + in[12]; out[13] = x13 + in[13]; out[14] = x14 + in[14]; out[15] = x15 + in[15];
}
#undef KAV_QR

// ---- Poly1305 ----

constexpr uint32_t kMask26 = 0x3ffffff;

// Key bytes 0..15 become r and bytes 16..31 the pad added at the end. The limbs start at bits 0,
// 26, 52, 78 and 104, reached by overlapping loads: byte 3 is bit 24, and the shift by 2 gives bit
// 26.
void polyInit(Poly1305_t *p, const uint8_t key[32]) {
    p->r[0] = kav_load_le32(key + 0) & 0x3ffffff;
    // The masks also clear the bits of r that Poly1305 requires to be zero. Here bits 2..7 of the
    // limb are dropped, which are bits 28..33 of r: the top four of byte 3 and the low two of byte
    // 4.
    p->r[1] = (kav_load_le32(key + 3) >> 2) & 0x3ffff03;
    p->r[2] = (kav_load_le32(key + 6) >> 4) & 0x3ffc0ff;
    p->r[3] = (kav_load_le32(key + 9) >> 6) & 0x3f03fff;
    p->r[4] = (kav_load_le32(key + 12) >> 8) & 0x00fffff;
    for (int i = 0; i < 5; ++i) p->h[i] = 0;
    for (int i = 0; i < 4; ++i) p->pad[i] = kav_load_le32(key + 16 + 4 * i);
    p->leftover = 0;
}

// h = (h + m) * r mod 2^130 - 5 for each 16-byte block; hibit is 2^128 in
// limb 4 (1 << 24) for whole blocks, 0 for the padded last one.
void polyBlocksScalar(Poly1305_t *p, const uint8_t *m, size_t nblocks, uint32_t hibit) {
    const uint64_t r0 = p->r[0], r1 = p->r[1], r2 = p->r[2], r3 = p->r[3], r4 = p->r[4];
    // Products that reach 2^130 or more come back multiplied by five, since 2^130 = 5 modulo the
    // prime. The factors are prepared once for all blocks.
    const uint64_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
    uint64_t h0 = p->h[0], h1 = p->h[1], h2 = p->h[2], h3 = p->h[3], h4 = p->h[4];
    for (; nblocks > 0; --nblocks, m += 16) {
        h0 += kav_load_le32(m + 0) & kMask26;
        h1 += (kav_load_le32(m + 3) >> 2) & kMask26;
        h2 += (kav_load_le32(m + 6) >> 4) & kMask26;
        h3 += (kav_load_le32(m + 9) >> 6) & kMask26;
        // The shift leaves 24 bits, so no mask is needed and bit 24 is free for hibit.
        h4 += (kav_load_le32(m + 12) >> 8) | hibit;
        // Limbs of h stay near 27 bits after the addition and the s values are below 2^29, so the
        // five products sum without overflowing 64 bits.
        const uint64_t d0 = h0 * r0 + h1 * s4 + h2 * s3 + h3 * s2 + h4 * s1;
        uint64_t d1 = h0 * r1 + h1 * r0 + h2 * s4 + h3 * s3 + h4 * s2;
        uint64_t d2 = h0 * r2 + h1 * r1 + h2 * r0 + h3 * s4 + h4 * s3;
        uint64_t d3 = h0 * r3 + h1 * r2 + h2 * r1 + h3 * r0 + h4 * s4;
        uint64_t d4 = h0 * r4 + h1 * r3 + h2 * r2 + h3 * r1 + h4 * r0;
        uint64_t c = d0 >> 26;
        h0 = d0 & kMask26;
        d1 += c; c = d1 >> 26; h1 = d1 & kMask26;
        d2 += c; c = d2 >> 26; h2 = d2 & kMask26;
        d3 += c; c = d3 >> 26; h3 = d3 & kMask26;
        d4 += c; c = d4 >> 26; h4 = d4 & kMask26;
        // The carry out of limb 4 has weight 2^130 and re-enters limb 0 times five. The last carry
        // is left in h1, which may exceed 26 bits slightly until the next block or polyFinish.
        h0 += c * 5; c = h0 >> 26; h0 &= kMask26;
        h1 += c;
    }
    p->h[0] = static_cast<uint32_t>(h0);
    p->h[1] = static_cast<uint32_t>(h1);
    p->h[2] = static_cast<uint32_t>(h2);
    p->h[3] = static_cast<uint32_t>(h3);
    p->h[4] = static_cast<uint32_t>(h4);
}

// Fixes hibit for whole blocks so that the signature fits the kernel table. A padded last block
// must not come through here.
void polyFullBlocksScalar(Poly1305_t *p, const uint8_t *m, size_t nblocks) {
    polyBlocksScalar(p, m, nblocks, 1u << 24);
}

void polyFullBlocksAvx2(Poly1305_t *p, const uint8_t *m, size_t nblocks) {
    // The vector code takes a multiple of four and the scalar code continues on the same
    // accumulator. With 7 blocks, 4 go to the vector code and 3 follow from m + 64.
    const size_t done = kav_poly1305_blocks_avx2(p, m, nblocks);
    if (nblocks > done) polyBlocksScalar(p, m + 16 * done, nblocks - done, 1u << 24);
}

// Accepts a message in pieces of any size. On return leftover is 0..15 and those bytes wait in the
// buffer, so the result does not depend on how the message was split. Callers skip the call for an
// empty piece, whose pointer may be null.
void polyUpdate(const KavCChaChaKernels_t *k, Poly1305_t *p, const uint8_t *m, size_t len) {
    if (p->leftover > 0) {
        // Tops the buffer up to one block at most. With 10 bytes waiting and 20 new ones, 6
        // complete the block and 14 are left for the code below.
        const size_t take = len < 16 - p->leftover ? len : 16 - p->leftover;
        std::memcpy(p->buffer + p->leftover, m, take);
        p->leftover += take;
        m += take;
        len -= take;
        // The piece was too short to fill the block, so all of it is already buffered.
        if (p->leftover < 16) return;
        k->poly1305Blocks(p, p->buffer, 1);
        p->leftover = 0;
    }
    if (len >= 16) {
        // Whole blocks are absorbed straight from the message without a copy. The buffer is empty
        // at this point, which keeps the blocks in message order.
        k->poly1305Blocks(p, m, len / 16);
        m += len & ~size_t{15};
        len &= 15;
    }
    if (len > 0) {
        std::memcpy(p->buffer, m, len);
        p->leftover = len;
    }
}

void polyFinish(Poly1305_t *p, uint8_t tag[16]) {
    if (p->leftover > 0) {
        // The marker byte goes right after the message: with 5 bytes left, buffer[5] is set, which
        // is 2^40. Since leftover is at most 15 there is always room for it.
        p->buffer[p->leftover] = 1;
        std::memset(p->buffer + p->leftover + 1, 0, 16 - p->leftover - 1);
        // The marker is already inside the block, so hibit is 0. The scalar function is called
        // directly because the table's functions always set bit 128.
        polyBlocksScalar(p, p->buffer, 1, 0);
    }
    uint32_t h0 = p->h[0], h1 = p->h[1], h2 = p->h[2], h3 = p->h[3], h4 = p->h[4];
    // The block functions may leave limb 1 above 26 bits, so the carry starts there, runs up to
    // limb 4 and wraps into limb 0.
    uint32_t c = h1 >> 26;
    h1 &= kMask26;
    h2 += c; c = h2 >> 26; h2 &= kMask26;
    h3 += c; c = h3 >> 26; h3 &= kMask26;
    h4 += c; c = h4 >> 26; h4 &= kMask26;
    h0 += c * 5; c = h0 >> 26; h0 &= kMask26;
    h1 += c;
    // g = h + 5 - 2^130, chosen instead of h by mask when it does not borrow.
    uint32_t g0 = h0 + 5; c = g0 >> 26; g0 &= kMask26;
    uint32_t g1 = h1 + c; c = g1 >> 26; g1 &= kMask26;
    uint32_t g2 = h2 + c; c = g2 >> 26; g2 &= kMask26;
    uint32_t g3 = h3 + c; c = g3 >> 26; g3 &= kMask26;
    // Subtracting 2^26 in limb 4 subtracts 2^130. If h + 5 is below 2^130 this wraps and sets the
    // top bit. For h = 2^130 - 5 there is no wrap and g is 0, the correct residue.
    uint32_t g4 = h4 + c - (1u << 26);
    // A set top bit gives mask 0 and keeps h; a clear one gives all ones and takes g. There is no
    // branch on secret data.
    uint32_t mask = (g4 >> 31) - 1;  // all ones when g is the reduced value
    g0 &= mask; g1 &= mask; g2 &= mask; g3 &= mask; g4 &= mask;
    mask = ~mask;
    h0 = (h0 & mask) | g0;
    h1 = (h1 & mask) | g1;
    h2 = (h2 & mask) | g2;
    h3 = (h3 & mask) | g3;
    h4 = (h4 & mask) | g4;
    // To four 32-bit words, then + s mod 2^128.
    const uint32_t w0 = h0 | (h1 << 26);
    // Four 32-bit words are cut from five 26-bit limbs. This one takes the upper 20 bits of h1 and
    // the low 12 of h2. In the last word the shift drops whatever lies at 2^128 or above.
    const uint32_t w1 = (h1 >> 6) | (h2 << 20);
    const uint32_t w2 = (h2 >> 12) | (h3 << 14);
    const uint32_t w3 = (h3 >> 18) | (h4 << 8);
    uint64_t f = static_cast<uint64_t>(w0) + p->pad[0];
    kav_store_le32(tag + 0, static_cast<uint32_t>(f));
    // The upper half of f carries into the next word. The carry out of the fourth word is
    // discarded, which is the reduction modulo 2^128.
    f = static_cast<uint64_t>(w1) + p->pad[1] + (f >> 32);
    kav_store_le32(tag + 4, static_cast<uint32_t>(f));
    f = static_cast<uint64_t>(w2) + p->pad[2] + (f >> 32);
    kav_store_le32(tag + 8, static_cast<uint32_t>(f));
    f = static_cast<uint64_t>(w3) + p->pad[3] + (f >> 32);
    kav_store_le32(tag + 12, static_cast<uint32_t>(f));
    // Clears r, the pad and the accumulator. The object needs polyInit before it can be used
    // again.
    kav_mem_secure_zero(p, sizeof *p);
}

// The number of 64-byte blocks for len bytes fits what the counter leaves.
bool fitsCounter(uint32_t initial_counter, size_t len) {
    // Rounds up without adding 63 to len, which could overflow for lengths near the maximum.
    const uint64_t blocks = static_cast<uint64_t>(len / 64) + (len % 64 != 0 ? 1 : 0);
    // The 64-bit difference counts the values from the initial counter to 2^32 - 1. Counter 1
    // leaves 2^32 - 1 blocks, and counter 0xffffffff leaves one, so 64 bytes pass and 65 do not.
    return blocks <= (uint64_t{1} << 32) - initial_counter;
}

// Leaves state[12] at the next unused counter. Callers must have tested the length with
// fitsCounter, because the additions here wrap silently.
void chachaXor(const KavCChaChaKernels_t *k, uint32_t state[16], const uint8_t *in, size_t len, uint8_t *out) {
    if (len >= 64) {
        const size_t blocks = len / 64;
        k->chacha20Blocks(state, in, out, blocks);
        // The kernels take the state as const, so the counter is advanced here. Otherwise the tail
        // would reuse the keystream of the first block.
        state[12] += static_cast<uint32_t>(blocks);
        in += 64 * blocks;
        out += 64 * blocks;
        len -= 64 * blocks;
    }
    if (len > 0) {
        uint32_t ks[16];
        uint8_t bytes[64];
        blockFunction(state, ks);
        for (int i = 0; i < 16; ++i) kav_store_le32(bytes + 4 * i, ks[i]);
        for (size_t i = 0; i < len; ++i) out[i] = in[i] ^ bytes[i];
        // A partial block uses up a whole counter value and the rest of its keystream is thrown
        // away. A text split over several calls therefore continues correctly only at multiples of
        // 64 bytes.
        state[12] += 1;
        kav_mem_secure_zero(ks, sizeof ks);
        kav_mem_secure_zero(bytes, sizeof bytes);
    }
}

// Computes the tag over the ciphertext in both directions: sealing passes its output, opening its
// input. The one-time Poly1305 key depends on key and nonce, so it is derived anew on each call.
void aeadTag(const KavCChaCha20Poly1305Key_t *ctx, const uint8_t *nonce, const uint8_t *aad, size_t aad_len,
             const uint8_t *ct, size_t len, uint8_t tag[16]) {
    const KavCChaChaKernels_t *k = ctx->kernels;
    uint32_t state[16], block[16];
    uint8_t polyKey[32];
    // Block 0 is reserved for the one-time key, which is why the text is encrypted from counter 1.
    // Only the first 32 of its 64 bytes are used.
    setupStateWords(state, ctx->keyWords, 0, nonce);
    blockFunction(state, block);
    for (int i = 0; i < 8; ++i) kav_store_le32(polyKey + 4 * i, block[i]);
    Poly1305_t p;
    polyInit(&p, polyKey);
    kav_mem_secure_zero(state, sizeof state);
    kav_mem_secure_zero(block, sizeof block);
    kav_mem_secure_zero(polyKey, sizeof polyKey);
    static constexpr uint8_t kZeros[16] = {};
    if (aad_len > 0) polyUpdate(k, &p, aad, aad_len);
    // Zeros fill the AAD up to a multiple of 16 so that the ciphertext starts on a block border.
    // An AAD of 20 bytes gets 12 zeros; one of 32 gets none, where an untested formula would add
    // 16.
    if (aad_len % 16 != 0) polyUpdate(k, &p, kZeros, 16 - aad_len % 16);
    if (len > 0) polyUpdate(k, &p, ct, len);
    if (len % 16 != 0) polyUpdate(k, &p, kZeros, 16 - len % 16);
    uint8_t lens[16];
    // The lengths are in bytes and little-endian. They tell the padding apart from zero bytes that
    // belong to the data.
    kav_store_le64(lens, static_cast<uint64_t>(aad_len));
    kav_store_le64(lens + 8, static_cast<uint64_t>(len));
    polyUpdate(k, &p, lens, 16);
    polyFinish(&p, tag);
}

// The keystream from counter 1 over the text, with the key in the context.
void aeadXor(const KavCChaCha20Poly1305Key_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len,
             uint8_t *out) {
    // An empty text has no keystream to apply, and its pointers may be null.
    if (len == 0) return;
    uint32_t state[16];
    setupStateWords(state, ctx->keyWords, 1, nonce);
    chachaXor(ctx->kernels, state, in, len, out);
    kav_mem_secure_zero(state, sizeof state);
}

// Chooses one table for both algorithms, so a context doesn't mix scalar ChaCha20 with vector
// Poly1305 or the reverse.
const KavCChaChaKernels_t *chooseChaCha() {
    return kav_crypto_cpu_has(KAV_CPU_FEATURE_AVX2) ? &kav_chacha_kernels_avx2 : &kav_chacha_kernels_scalar;
}
using ChaChaFamily = kav::KernelFamily<KavCChaChaKernels_t, chooseChaCha>;

void chachaBlocksAvx2(const uint32_t state[16], const uint8_t *in, uint8_t *out, size_t nblocks) {
    // The vector kernel handles only multiples of eight. Of 21 blocks, 16 go there and 5 to the
    // scalar code, which starts at byte 1024.
    const size_t wide = nblocks & ~size_t{7};
    if (wide > 0) kav_chacha20_blocks_avx2(state, in, out, wide);
    if (nblocks > wide) {
        uint32_t s[16];
        // The state belongs to the caller and is const, so the counter for the remaining blocks is
        // moved on in a copy. That copy contains the key and is cleared afterwards.
        std::memcpy(s, state, sizeof s);
        s[12] += static_cast<uint32_t>(wide);
        kav_chacha20_blocks_scalar(s, in + 64 * wide, out + 64 * wide, nblocks - wide);
        kav_mem_secure_zero(s, sizeof s);
    }
}

}  // namespace

// Both tables must give identical bytes for the same input, since the choice depends on the
// processor.
const KavCChaChaKernels_t kav_chacha_kernels_scalar = {kav_chacha20_blocks_scalar, polyFullBlocksScalar};
const KavCChaChaKernels_t kav_chacha_kernels_avx2 = {chachaBlocksAvx2, polyFullBlocksAvx2};

const KavCChaChaKernels_t *kav_chacha_kernels(void) { return ChaChaFamily::active(); }

#if defined(KAV_TEST_HOOKS)
// Exists only in builds with the test hooks, where a test can select the table itself.
void _kav_chacha_kernels_force(const KavCChaChaKernels_t *t) { ChaChaFamily::force(t); }
#endif

// Binds the context to the table that is active now; later calls with this context keep using it.
kav_c_status_t kav_chacha20poly1305_key_init(KavCChaCha20Poly1305Key_t *ctx, const uint8_t *key, size_t key_len) {
    return kav_chacha20poly1305_key_init_with(ctx, kav_chacha_kernels(), key, key_len);
}

// All arguments are tested before anything is stored, so a refused call leaves the context
// unchanged. The key words are copied and the key buffer may be cleared afterwards. The table is
// kept by pointer and must outlive the context.
kav_c_status_t kav_chacha20poly1305_key_init_with(KavCChaCha20Poly1305Key_t *ctx, const KavCChaChaKernels_t *kernels,
                                                  const uint8_t *key, size_t key_len) {
    if (ctx == nullptr || kernels == nullptr || key == nullptr || key_len != 32) return KAV_PARAM_ERR;
    loadKeyWords(key, ctx->keyWords);
    ctx->kernels = kernels;
    return KAV_OK;
}

// A nonce must not be used twice with the same key: both the keystream and the one-time Poly1305
// key would repeat.
kav_c_status_t kav_chacha20poly1305_key_seal(const KavCChaCha20Poly1305Key_t *ctx, const uint8_t *nonce,
                                             const uint8_t *in, size_t len, const uint8_t *aad, size_t aad_len,
                                             uint8_t *out, uint8_t *tag) {
    if (ctx == nullptr) return KAV_PARAM_ERR;
    // The key is in the context; any non-null pointer passes the key test.
    const kav_c_status_t st = kav_aead_check_pointers(reinterpret_cast<const uint8_t *>(ctx->keyWords), nonce, in,
                                                      len, aad, aad_len, out, tag);
    if (st != KAV_OK) return st;
    // The count starts from 1 because block 0 supplies the Poly1305 key. The test comes before the
    // first write, so a refused text leaves both outputs alone.
    if (!fitsCounter(1, len)) return KAV_MEM_OVERRUN_ERR;
    // Encryption has to come first because the tag is computed over the ciphertext in out. This
    // order also works when in and out are the same buffer.
    aeadXor(ctx, nonce, in, len, out);
    aeadTag(ctx, nonce, aad, aad_len, out, len, tag);
    return KAV_OK;
}

kav_c_status_t kav_chacha20poly1305_key_open(const KavCChaCha20Poly1305Key_t *ctx, const uint8_t *nonce,
                                             const uint8_t *in, size_t len, const uint8_t *aad, size_t aad_len,
                                             const uint8_t *tag, uint8_t *out) {
    if (ctx == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = kav_aead_check_pointers(reinterpret_cast<const uint8_t *>(ctx->keyWords), nonce, in,
                                                      len, aad, aad_len, out, tag);
    if (st != KAV_OK) return st;
    if (!fitsCounter(1, len)) return KAV_MEM_OVERRUN_ERR;
    uint8_t expected[16];
    // The tag is computed while in still holds the ciphertext. With in-place decryption, writing
    // the plaintext first would destroy it.
    aeadTag(ctx, nonce, aad, aad_len, in, len, expected);
    const bool match = kav_mem_secure_compare(expected, tag, 16);
    // The expected value is the valid tag for this input, so it is cleared on both the matching
    // and the failing path.
    kav_mem_secure_zero(expected, sizeof expected);
    if (!match) return KAV_CRYPTO_AUTH_FAILED;
    aeadXor(ctx, nonce, in, len, out);
    return KAV_OK;
}

// Accepts null. It clears the table pointer along with the key, so the context must be initialised
// again before use.
void kav_chacha20poly1305_key_wipe(KavCChaCha20Poly1305Key_t *ctx) {
    if (ctx != nullptr) kav_mem_secure_zero(ctx, sizeof *ctx);
}

// Handles any number of blocks, including none, and counts in its own copy of the state. Each word
// is read before the same position is written, so it works in place.
void kav_chacha20_blocks_scalar(const uint32_t state[16], const uint8_t *in, uint8_t *out, size_t nblocks) {
    uint32_t s[16], ks[16];
    std::memcpy(s, state, sizeof s);
    for (; nblocks > 0; --nblocks, in += 64, out += 64) {
        blockFunction(s, ks);
        for (int i = 0; i < 16; ++i) kav_store_le32(out + 4 * i, kav_load_le32(in + 4 * i) ^ ks[i]);
        s[12] += 1;
    }
    kav_mem_secure_zero(s, sizeof s);
    kav_mem_secure_zero(ks, sizeof ks);
}

// Gives one raw keystream block for any counter value, 0 included. A single block gains nothing
// from the vector code, so no table is consulted.
kav_c_status_t KavCChaCha20Inhouse_block(const uint8_t *key, uint32_t counter, const uint8_t *nonce,
                                         uint8_t *out_block) {
    if (key == nullptr || nonce == nullptr || out_block == nullptr) return KAV_PARAM_ERR;
    uint32_t state[16], block[16];
    setupState(state, key, counter, nonce);
    blockFunction(state, block);
    for (int i = 0; i < 16; ++i) kav_store_le32(out_block + 4 * i, block[i]);
    kav_mem_secure_zero(state, sizeof state);
    kav_mem_secure_zero(block, sizeof block);
    return KAV_OK;
}

kav_c_status_t KavCChaCha20Inhouse_xor(const uint8_t *key, uint32_t initial_counter, const uint8_t *nonce,
                                       const uint8_t *input, size_t len, uint8_t *out) {
    if (key == nullptr || nonce == nullptr) return KAV_PARAM_ERR;
    // A null input or output is accepted only together with length 0, and this is settled before
    // the counter test.
    if (input == nullptr || out == nullptr) return len == 0 ? KAV_OK : KAV_PARAM_ERR;
    if (!fitsCounter(initial_counter, len)) return KAV_MEM_OVERRUN_ERR;
    if (len == 0) return KAV_OK;
    uint32_t state[16];
    setupState(state, key, initial_counter, nonce);
    chachaXor(kav_chacha_kernels(), state, input, len, out);
    kav_mem_secure_zero(state, sizeof state);
    return KAV_OK;
}

// The 32-byte key must serve for one message only. For an empty message the accumulator stays 0
// and the tag is simply key bytes 16..31.
kav_c_status_t KavCPoly1305Inhouse_mac(const uint8_t *key, const uint8_t *message, size_t message_len,
                                       uint8_t *out_tag) {
    if (key == nullptr || out_tag == nullptr || (message == nullptr && message_len > 0)) return KAV_PARAM_ERR;
    Poly1305_t p;
    polyInit(&p, key);
    if (message_len > 0) polyUpdate(kav_chacha_kernels(), &p, message, message_len);
    polyFinish(&p, out_tag);
    return KAV_OK;
}

kav_c_status_t KavCChaCha20Poly1305Inhouse_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                                   size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                                   uint8_t *out_ciphertext, uint8_t *out_tag) {
    // The pointers are tested before the key is copied into a context on the stack, so a bad
    // argument returns with nothing to clear.
    const kav_c_status_t st =
        kav_aead_check_pointers(key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag);
    if (st != KAV_OK) return st;
    KavCChaCha20Poly1305Key_t ctx;
    kav_chacha20poly1305_key_init(&ctx, key, 32);
    const kav_c_status_t result =
        kav_chacha20poly1305_key_seal(&ctx, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag);
    // Reached for every result of sealing, also for a text that is too long, so the key copy does
    // not stay on the stack.
    kav_chacha20poly1305_key_wipe(&ctx);
    return result;
}

kav_c_status_t KavCChaCha20Poly1305Inhouse_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                                   size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                   const uint8_t *tag, uint8_t *out_plaintext) {
    // The shared test takes the output before the tag, unlike this function and the opening call
    // below.
    const kav_c_status_t st =
        kav_aead_check_pointers(key, nonce, ciphertext, ciphertext_len, aad, aad_len, out_plaintext, tag);
    if (st != KAV_OK) return st;
    KavCChaCha20Poly1305Key_t ctx;
    kav_chacha20poly1305_key_init(&ctx, key, 32);
    const kav_c_status_t result =
        kav_chacha20poly1305_key_open(&ctx, nonce, ciphertext, ciphertext_len, aad, aad_len, tag, out_plaintext);
    // The context is wiped whether or not the tag matched, and the status is returned only after
    // that.
    kav_chacha20poly1305_key_wipe(&ctx);
    return result;
}
