// kavCCoreLib/crypto/KavCChaCha20Poly1305Avx2.cpp
// AVX2 kernels: ChaCha20 on eight blocks at once (one block per 32-bit lane)
// and Poly1305 on four interleaved accumulators (one per 64-bit lane) that
// step by r^4 and are folded back with r^4, r^3, r^2 and r at the end. Both
// give the bytes of the scalar code; tests compare them on random input.
#include <immintrin.h>

#include <cstring>

#include "kavCCoreLib/crypto/KavCChaCha20Poly1305.h"
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305_internal.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

namespace {

// A rotation by 16 moves whole bytes, so one shuffle does it. The index list starts at the highest
// byte: within each word, result bytes 0 to 3 come from source bytes 2, 3, 0 and 1, which turns
// 0x11223344 into 0x33441122. The pattern is written twice because the shuffle works on each
// 128-bit half separately.
inline __m256i rotl16(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15,
                                                  14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
// Result byte 0 of each word comes from source byte 3 and the others move up by one, so 0x11223344
// becomes 0x22334411.
inline __m256i rotl8(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12,
                                                  15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));
}
// For distances that are not whole bytes, here 12 and 7. N must lie in 1..31 so that both shifts
// stay below the word size.
template <int N>
inline __m256i rotl(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

// One quarter round on eight blocks at once, updating its arguments in place. Each step uses the
// result of the step before it, so the statements can't be reordered.
inline void quarter(__m256i &a, __m256i &b, __m256i &c, __m256i &d) {
    a = _mm256_add_epi32(a, b); d = rotl16(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d); b = rotl<12>(_mm256_xor_si256(b, c));
    a = _mm256_add_epi32(a, b); d = rotl8(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d); b = rotl<7>(_mm256_xor_si256(b, c));
}

// Rows x[base..base+7] (lane j = word of block j) to the 32-byte halves of
// the eight blocks, XORed into the output.
inline void transposeXor(const __m256i *x, const uint8_t *in, uint8_t *out, size_t half) {
    // The unpack instructions work inside each 128-bit half. After this step t0 holds words 0 and
    // 1 of blocks 0 and 1 in its low half and of blocks 4 and 5 in its high half; t1 holds the
    // same for blocks 2, 3, 6 and 7.
    const __m256i t0 = _mm256_unpacklo_epi32(x[0], x[1]), t1 = _mm256_unpackhi_epi32(x[0], x[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(x[2], x[3]), t3 = _mm256_unpackhi_epi32(x[2], x[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(x[4], x[5]), t5 = _mm256_unpackhi_epi32(x[4], x[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(x[6], x[7]), t7 = _mm256_unpackhi_epi32(x[6], x[7]);
    // Now each register holds four consecutive words of two blocks: u0 has words 0..3 of block 0
    // and block 4, u1 of blocks 1 and 5, while u4 to u7 hold words 4..7 in the same block order.
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // Selector 0x20 joins the two low halves, giving blocks 0 to 3, and 0x31 joins the two high
    // halves, giving blocks 4 to 7. The array is therefore in block order.
    const __m256i blocks[8] = {
        _mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
        _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
        _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
        _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31),
    };
    for (int j = 0; j < 8; ++j) {
        // half is 0 for words 0..7 and 32 for words 8..15. With j = 3 and half = 32 the offset is
        // 224, the second half of block 3. Each 32 bytes are loaded before the same range is
        // stored, so in and out may be the same buffer.
        const size_t off = 64 * static_cast<size_t>(j) + half;
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + off));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + off), _mm256_xor_si256(m, blocks[j]));
    }
}

// ---- Poly1305 ----

constexpr uint32_t kMask26 = 0x3ffffff;

// a * b mod 2^130 - 5 on 26-bit limbs (partly reduced), for the powers of r.
void mulLimbs(const uint32_t a[5], const uint32_t b[5], uint32_t out[5]) {
    // A product of limbs i and j has weight 2^(26(i+j)). From i + j = 5 on, 2^130 is replaced by
    // 5, hence the multiples of five. For example a2 * b4 has weight 2^156 = 2^130 * 2^26 and so
    // enters d1 as a2 * s4.
    const uint64_t b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
    const uint64_t s1 = b1 * 5, s2 = b2 * 5, s3 = b3 * 5, s4 = b4 * 5;
    const uint64_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
    uint64_t d0 = a0 * b0 + a1 * s4 + a2 * s3 + a3 * s2 + a4 * s1;
    uint64_t d1 = a0 * b1 + a1 * b0 + a2 * s4 + a3 * s3 + a4 * s2;
    uint64_t d2 = a0 * b2 + a1 * b1 + a2 * b0 + a3 * s4 + a4 * s3;
    uint64_t d3 = a0 * b3 + a1 * b2 + a2 * b1 + a3 * b0 + a4 * s4;
    uint64_t d4 = a0 * b4 + a1 * b3 + a2 * b2 + a3 * b1 + a4 * b0;
    uint64_t c = d0 >> 26; d0 &= kMask26;
    d1 += c; c = d1 >> 26; d1 &= kMask26;
    d2 += c; c = d2 >> 26; d2 &= kMask26;
    d3 += c; c = d3 >> 26; d3 &= kMask26;
    d4 += c; c = d4 >> 26; d4 &= kMask26;
    // The carry out of limb 4 stands for a multiple of 2^130 and comes back into limb 0 times
    // five. Limb 1 takes the last carry without a further mask, so it may end slightly above 26
    // bits.
    d0 += c * 5; c = d0 >> 26; d0 &= kMask26;
    d1 += c;
    out[0] = static_cast<uint32_t>(d0);
    out[1] = static_cast<uint32_t>(d1);
    out[2] = static_cast<uint32_t>(d2);
    out[3] = static_cast<uint32_t>(d3);
    out[4] = static_cast<uint32_t>(d4);
}

// Element i holds limb i of four separate numbers, one in each 64-bit lane.
struct Vec5 {
    __m256i v[5];
};

// Four blocks into limbs with the lanes in the order of the 128-bit halves:
// blocks 0, 2, 1, 3 (the final powers of r follow the same order).
inline void loadBlocks(const uint8_t *m, Vec5 &out) {
    const __m256i mask = _mm256_set1_epi64x(kMask26);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(m + 32));
    // a holds blocks 0 and 1, b holds blocks 2 and 3. Interleaving inside the 128-bit halves puts
    // the low 64 bits of blocks 0, 2, 1, 3 into lo and their high 64 bits into hi.
    const __m256i lo = _mm256_unpacklo_epi64(a, b);
    const __m256i hi = _mm256_unpackhi_epi64(a, b);
    out.v[0] = _mm256_and_si256(lo, mask);
    out.v[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask);
    // Limb 2 covers bits 52..77 and crosses the 64-bit border: 12 bits come from the top of lo and
    // 14 from the bottom of hi.
    out.v[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask);
    out.v[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask);
    // Shifting by 40 leaves 24 bits, so no mask is needed. Bit 24 of this limb is bit 128 of the
    // block, the marker of a whole block, which is right because this kernel gets only whole
    // blocks.
    out.v[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24));
}

// h = h * r per lane with r's limbs (and 5 r) given per lane.
inline void mulVec(Vec5 &h, const Vec5 &r, const Vec5 &s) {
    // The multiplication reads just the low 32 bits of each lane. Limbs of h and r, and the
    // fivefold values in s, must therefore stay below 2^32.
    const __m256i mask = _mm256_set1_epi64x(kMask26);
    const __m256i h0 = h.v[0], h1 = h.v[1], h2 = h.v[2], h3 = h.v[3], h4 = h.v[4];
#define KAV_M(a, b) _mm256_mul_epu32(a, b)
    __m256i d0 = _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(KAV_M(h0, r.v[0]), KAV_M(h1, s.v[4])),
                                                   _mm256_add_epi64(KAV_M(h2, s.v[3]), KAV_M(h3, s.v[2]))),
                                  KAV_M(h4, s.v[1]));
    __m256i d1 = _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(KAV_M(h0, r.v[1]), KAV_M(h1, r.v[0])),
                                                   _mm256_add_epi64(KAV_M(h2, s.v[4]), KAV_M(h3, s.v[3]))),
                                  KAV_M(h4, s.v[2]));
    __m256i d2 = _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(KAV_M(h0, r.v[2]), KAV_M(h1, r.v[1])),
                                                   _mm256_add_epi64(KAV_M(h2, r.v[0]), KAV_M(h3, s.v[4]))),
                                  KAV_M(h4, s.v[3]));
    __m256i d3 = _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(KAV_M(h0, r.v[3]), KAV_M(h1, r.v[2])),
                                                   _mm256_add_epi64(KAV_M(h2, r.v[1]), KAV_M(h3, r.v[0]))),
                                  KAV_M(h4, s.v[4]));
    __m256i d4 = _mm256_add_epi64(_mm256_add_epi64(_mm256_add_epi64(KAV_M(h0, r.v[4]), KAV_M(h1, r.v[3])),
                                                   _mm256_add_epi64(KAV_M(h2, r.v[2]), KAV_M(h3, r.v[1]))),
                                  KAV_M(h4, r.v[0]));
#undef KAV_M
    // Two carry chains side by side (0 -> 1 -> 2 -> 3 and 3 -> 4 -> 0 -> 1):
    // the limbs end a little above 26 bits, which the next product takes.
    __m256i c0 = _mm256_srli_epi64(d0, 26), c3 = _mm256_srli_epi64(d3, 26);
    d0 = _mm256_and_si256(d0, mask);
    d3 = _mm256_and_si256(d3, mask);
    d1 = _mm256_add_epi64(d1, c0);
    d4 = _mm256_add_epi64(d4, c3);
    const __m256i c1 = _mm256_srli_epi64(d1, 26), c4 = _mm256_srli_epi64(d4, 26);
    d1 = _mm256_and_si256(d1, mask);
    d4 = _mm256_and_si256(d4, mask);
    d2 = _mm256_add_epi64(d2, c1);
    d0 = _mm256_add_epi64(d0, _mm256_add_epi64(c4, _mm256_slli_epi64(c4, 2)));  // + 5 c4
    const __m256i c2 = _mm256_srli_epi64(d2, 26);
    c0 = _mm256_srli_epi64(d0, 26);
    d2 = _mm256_and_si256(d2, mask);
    d0 = _mm256_and_si256(d0, mask);
    d3 = _mm256_add_epi64(d3, c2);
    d1 = _mm256_add_epi64(d1, c0);
    c3 = _mm256_srli_epi64(d3, 26);
    d3 = _mm256_and_si256(d3, mask);
    d4 = _mm256_add_epi64(d4, c3);
    h.v[0] = d0; h.v[1] = d1; h.v[2] = d2; h.v[3] = d3; h.v[4] = d4;
}

// The set intrinsic lists the highest lane first, so l0 ends up in lane 0. The 5ull makes the
// product 64 bits wide, and for limbs of about 26 bits it still fits the 32 bits that mulVec
// reads.
void setLanes(const uint32_t *l0, const uint32_t *l1, const uint32_t *l2, const uint32_t *l3, Vec5 &r, Vec5 &s) {
    for (int i = 0; i < 5; ++i) {
        r.v[i] = _mm256_set_epi64x(l3[i], l2[i], l1[i], l0[i]);
        s.v[i] = _mm256_set_epi64x(5ull * l3[i], 5ull * l2[i], 5ull * l1[i], 5ull * l0[i]);
    }
}

}  // namespace

// Only whole groups of eight are processed and a remainder is ignored, so callers pass a multiple
// of eight. The state is read only; advancing its counter is up to the caller.
void kav_chacha20_blocks_avx2(const uint32_t state[16], const uint8_t *in, uint8_t *out, size_t nblocks) {
    __m256i s[16];
    for (int i = 0; i < 16; ++i) s[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
    // Lane j gets the counter plus j. The addition wraps within 32 bits and does not carry into
    // the nonce words.
    s[12] = _mm256_add_epi32(s[12], _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    const __m256i eight = _mm256_set1_epi32(8);
    __m256i x[16];
    for (; nblocks >= 8; nblocks -= 8, in += 512, out += 512) {
        for (int i = 0; i < 16; ++i) x[i] = s[i];
        // Each pass does four column and four diagonal quarter rounds, so ten passes make the 20
        // rounds.
        for (int r = 0; r < 10; ++r) {
            quarter(x[0], x[4], x[8], x[12]);
            quarter(x[1], x[5], x[9], x[13]);
            quarter(x[2], x[6], x[10], x[14]);
            quarter(x[3], x[7], x[11], x[15]);
            quarter(x[0], x[5], x[10], x[15]);
            quarter(x[1], x[6], x[11], x[12]);
            quarter(x[2], x[7], x[8], x[13]);
            quarter(x[3], x[4], x[9], x[14]);
        }
        // The input state is added back before output. Without this the rounds could be run
        // backwards from known keystream to the key. It needs s with this group's counters, so
        // s[12] may move on only afterwards.
        for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], s[i]);
        transposeXor(x, in, out, 0);
        transposeXor(x + 8, in, out, 32);
        s[12] = _mm256_add_epi32(s[12], eight);
    }
    kav_mem_secure_zero(x, sizeof x);
    kav_mem_secure_zero(s, sizeof s);
}

// Absorbs the largest multiple of four blocks and returns that number; the caller must absorb the
// rest. For 7 blocks it returns 4, and for fewer than four it returns 0 with p untouched.
size_t kav_poly1305_blocks_avx2(Poly1305_t *p, const uint8_t *m, size_t nblocks) {
    const size_t total = nblocks & ~size_t{3};
    if (total == 0) return 0;
    uint32_t r1[5], r2[5], r3[5], r4[5];
    std::memcpy(r1, p->r, sizeof r1);
    // These give r^2, r^3 and r^4, the last by squaring r^2.
    mulLimbs(r1, r1, r2);
    mulLimbs(r2, r1, r3);
    mulLimbs(r2, r2, r4);
    Vec5 r4v, s4v, rFinal, sFinal;
    setLanes(r4, r4, r4, r4, r4v, s4v);
    // Each lane ends multiplied by r to the distance of its last block from
    // the end; the lanes hold blocks 0, 2, 1 and 3 of every four.
    setLanes(r4, r2, r3, r1, rFinal, sFinal);

    Vec5 h;
    loadBlocks(m, h);
    // The accumulator so far goes into lane 0 alone, next to block 0, which receives the highest
    // power of r. With 8 blocks lane 0 is multiplied by r^4 twice, giving (h + m0) * r^8 as the
    // sequential computation does.
    for (int i = 0; i < 5; ++i) h.v[i] = _mm256_add_epi64(h.v[i], _mm256_set_epi64x(0, 0, 0, p->h[i]));
    for (size_t done = 4; done < total; done += 4) {
        // Multiplying before adding means the newest four blocks have not yet met any power of r
        // when the loop ends. They get theirs from the final multiplication.
        mulVec(h, r4v, s4v);
        Vec5 msg;
        loadBlocks(m + 16 * done, msg);
        for (int i = 0; i < 5; ++i) h.v[i] = _mm256_add_epi64(h.v[i], msg.v[i]);
    }
    // For a single group the lanes now hold m0 * r^4, m2 * r^2, m1 * r^3 and m3 * r, with the old
    // h included in the first. Their sum is the new accumulator.
    mulVec(h, rFinal, sFinal);

    uint64_t sum[5];
    uint64_t lanes[4];
    for (int i = 0; i < 5; ++i) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), h.v[i]);
        // The lanes are sums modulo the same prime, so they can be added limb by limb. Four limbs
        // of about 26 bits are far from overflowing 64 bits.
        sum[i] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    uint64_t c = sum[0] >> 26;
    sum[0] &= kMask26;
    for (int i = 1; i < 5; ++i) {
        sum[i] += c;
        c = sum[i] >> 26;
        sum[i] &= kMask26;
    }
    sum[0] += c * 5;
    c = sum[0] >> 26;
    sum[0] &= kMask26;
    sum[1] += c;
    // The result is only partly reduced, and limb 1 may exceed 26 bits a little. Another block
    // function or polyFinish can continue from it.
    for (int i = 0; i < 5; ++i) p->h[i] = static_cast<uint32_t>(sum[i]);
    // The powers of r and the accumulator derive from the one-time key, so every copy held in
    // named locals is cleared.
    kav_mem_secure_zero(r2, sizeof r2);
    kav_mem_secure_zero(r3, sizeof r3);
    kav_mem_secure_zero(r4, sizeof r4);
    kav_mem_secure_zero(&r4v, sizeof r4v);
    kav_mem_secure_zero(&s4v, sizeof s4v);
    kav_mem_secure_zero(&rFinal, sizeof rFinal);
    kav_mem_secure_zero(&sFinal, sizeof sFinal);
    kav_mem_secure_zero(&h, sizeof h);
    kav_mem_secure_zero(sum, sizeof sum);
    kav_mem_secure_zero(lanes, sizeof lanes);
    kav_mem_secure_zero(r1, sizeof r1);
    return total;
}
