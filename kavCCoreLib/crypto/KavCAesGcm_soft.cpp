// kavCCoreLib/crypto/KavCAesGcm_soft.cpp
// GCM without processor support, in constant time: the bitsliced AES of
// KavCAesCore.cpp and a GHASH whose carry-less multiplication is built from
// ordinary integer multiplications of operands thinned to every fourth bit,
// so that no table is indexed by H or by the data.
#include <cstring>

#include "kavCCoreLib/crypto/KavCAesGcm_internal.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

namespace {

// Low 64 bits of the carry-less product. With every fourth bit kept, a
// column of an integer product sums at most 15 ones below bit 64 (16 only at
// bit 60 of x0*y0, whose carry leaves the word), so no carry reaches another
// bit of the same residue class.
inline uint64_t bmul64(uint64_t x, uint64_t y) {
    const uint64_t m0 = 0x1111111111111111ULL, m1 = 0x2222222222222222ULL, m2 = 0x4444444444444444ULL,
                   m3 = 0x8888888888888888ULL;
    const uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
    const uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
    const uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
    const uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
    const uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
    const uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
    return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

inline uint64_t rev64(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
    x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
    return __builtin_bswap64(x);
}

// Full 128-bit carry-less product of two words; the high half comes from the
// product of the bit-reversed operands.
inline void clmul64(uint64_t a, uint64_t b, uint64_t ra, uint64_t rb, uint64_t *hi, uint64_t *lo) {
    *lo = bmul64(a, b);
    *hi = rev64(bmul64(ra, rb)) >> 1;
}

// A field element as the block read big-endian: hi = bytes 0..7.
struct Elem {
    uint64_t hi, lo;
};

// H with its bit-reversed halves, computed once per message.
struct HKey {
    uint64_t hi, lo, mid, rhi, rlo, rmid;
};

HKey prepare(Elem h) {
    return HKey{h.hi, h.lo, h.hi ^ h.lo, rev64(h.hi), rev64(h.lo), rev64(h.hi ^ h.lo)};
}

Elem gfMul(Elem y, const HKey &h) {
    uint64_t p0, p1, p2, p3, m0, m1;
    const uint64_t ym = y.hi ^ y.lo;
    clmul64(y.lo, h.lo, rev64(y.lo), h.rlo, &p1, &p0);
    clmul64(y.hi, h.hi, rev64(y.hi), h.rhi, &p3, &p2);
    clmul64(ym, h.mid, rev64(ym), h.rmid, &m1, &m0);
    m0 ^= p0 ^ p2;
    m1 ^= p1 ^ p3;
    uint64_t x0 = p0, x1 = p1 ^ m0, x2 = p2 ^ m1, x3 = p3;
    // The product of the reflected values, shifted into place.
    x3 = (x3 << 1) | (x2 >> 63);
    x2 = (x2 << 1) | (x1 >> 63);
    x1 = (x1 << 1) | (x0 >> 63);
    x0 <<= 1;
    // Reduce with x^128 = x^7 + x^2 + x + 1 (reflected).
    const uint64_t d = x1 ^ (x0 << 63) ^ (x0 << 62) ^ (x0 << 57);
    const uint64_t h1 = d ^ (d >> 1) ^ (d >> 2) ^ (d >> 7);
    const uint64_t h0 = x0 ^ (x0 >> 1) ^ (d << 63) ^ (x0 >> 2) ^ (d << 62) ^ (x0 >> 7) ^ (d << 57);
    return Elem{x3 ^ h1, x2 ^ h0};
}

Elem load(const uint8_t *p) { return Elem{kav_load_be64(p), kav_load_be64(p + 8)}; }
void store(uint8_t *p, Elem e) {
    kav_store_be64(p, e.hi);
    kav_store_be64(p + 8, e.lo);
}

void absorb(Elem *y, const HKey &h, const uint8_t *p, size_t len) {
    for (; len >= 16; p += 16, len -= 16) {
        const Elem c = load(p);
        *y = gfMul(Elem{y->hi ^ c.hi, y->lo ^ c.lo}, h);
    }
    if (len > 0) {
        uint8_t last[16] = {};
        std::memcpy(last, p, len);
        const Elem c = load(last);
        *y = gfMul(Elem{y->hi ^ c.hi, y->lo ^ c.lo}, h);
    }
}

void counterBlock(const uint8_t *nonce, uint32_t n, uint8_t *out) {
    std::memcpy(out, nonce, 12);
    kav_store_be32(out + 12, n);
}

}  // namespace

namespace {

static_assert(sizeof(HKey) <= sizeof(KavCAesGcmKey_t::ghashKey), "the prepared H fits the context");

void softInit(KavCAesGcmKey_t *ctx) {
    kav_aes_ct_load_keys(&ctx->bitsliced, ctx->roundKeys, ctx->rounds);
    const uint8_t zero[16] = {};
    uint8_t h[16];
    kav_aes_ct_encrypt(&ctx->bitsliced, zero, h, 1);
    const HKey k = prepare(load(h));
    std::memcpy(ctx->ghashKey, &k, sizeof k);
    kav_mem_secure_zero(h, sizeof h);
}

void softCtr(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len, uint8_t *out) {
    uint8_t ctr[64], ks[64];
    uint32_t n = 2;  // inc32(J0); wraps modulo 2^32 by unsigned arithmetic
    while (len > 0) {
        const size_t blocks = len >= 64 ? 4 : (len + 15) / 16;
        for (size_t b = 0; b < blocks; ++b) counterBlock(nonce, n++, ctr + 16 * b);
        kav_aes_ct_encrypt(&ctx->bitsliced, ctr, ks, blocks);
        const size_t take = len < 64 ? len : 64;
        for (size_t i = 0; i < take; ++i) out[i] = in[i] ^ ks[i];
        in += take;
        out += take;
        len -= take;
    }
    kav_mem_secure_zero(ks, sizeof ks);
}

void softTag(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *aad, size_t aad_len,
             const uint8_t *ct, size_t len, uint8_t tag[16]) {
    uint8_t j0[16], ej0[16];
    counterBlock(nonce, 1, j0);
    kav_aes_ct_encrypt(&ctx->bitsliced, j0, ej0, 1);
    HKey h;
    std::memcpy(&h, ctx->ghashKey, sizeof h);
    Elem y{0, 0};
    if (aad_len > 0) absorb(&y, h, aad, aad_len);
    if (len > 0) absorb(&y, h, ct, len);
    uint8_t lens[16];
    kav_store_be64(lens, static_cast<uint64_t>(aad_len) * 8);
    kav_store_be64(lens + 8, static_cast<uint64_t>(len) * 8);
    absorb(&y, h, lens, 16);
    store(tag, y);
    for (int i = 0; i < 16; ++i) tag[i] ^= ej0[i];
    kav_mem_secure_zero(ej0, sizeof ej0);
    kav_mem_secure_zero(&h, sizeof h);
    kav_mem_secure_zero(&y, sizeof y);
}

void softSeal(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len, const uint8_t *aad,
              size_t aad_len, uint8_t *out, uint8_t tag[16]) {
    softCtr(ctx, nonce, in, len, out);
    softTag(ctx, nonce, aad, aad_len, out, len, tag);
}

void softEncryptBlock(const uint8_t *roundKeys, int rounds, const uint8_t in[16], uint8_t out[16]) {
    KavCAesBitsliced_t bs;
    kav_aes_ct_load_keys(&bs, roundKeys, rounds);
    kav_aes_ct_encrypt(&bs, in, out, 1);
    kav_mem_secure_zero(&bs, sizeof bs);
}

}  // namespace

const KavCAesKernels_t kav_aes_kernels_soft = {kav_aes_expand_key_ct, softEncryptBlock, softInit, softCtr,
                                               softTag,               softSeal,         kav_ghash_mul_soft};

void kav_ghash_mul_soft(uint8_t y[16], const uint8_t h[16]) {
    const HKey k = prepare(load(h));
    store(y, gfMul(load(y), k));
}
