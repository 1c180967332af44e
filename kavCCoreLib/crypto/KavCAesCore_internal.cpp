// kavCCoreLib/crypto/KavCAesCore_internal.cpp
// The constant-time software cipher behind the AES cores and the software
// GCM kernels.
//
// The software cipher is bitsliced: eight 64-bit words hold bit i of all 64
// bytes of four blocks, and every step is the same sequence of word
// operations whatever the key and data. The S-box is computed as FIPS 197
// defines it, the inverse in GF(2^8) (as x^254) followed by the affine map,
// so no table is ever indexed by a secret.
#include "kavCCoreLib/crypto/KavCAesCore_internal.h"

#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

namespace {

constexpr uint8_t RCON[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

typedef uint64_t Slice[8];

// Lane of byte k (FIPS order: column k / 4, row k % 4) of block b: rows are
// nibbles of a 16-bit group, so ShiftRows rotates nibbles and the column
// neighbours of MixColumns are one nibble apart.
constexpr unsigned laneOf(unsigned block, unsigned k) { return block * 16 + (k % 4) * 4 + k / 4; }

// Transposes an 8x8 bit matrix held as 8 bytes: bit c of byte r <-> bit r of
// byte c.
inline uint64_t transpose8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    return x ^ t ^ (t << 28);
}

void pack(const uint8_t *in, size_t nblocks, Slice q) {
    uint8_t lanes[64] = {};
    for (unsigned b = 0; b < nblocks; ++b)
        for (unsigned k = 0; k < 16; ++k) lanes[laneOf(b, k)] = in[16 * b + k];
    for (int i = 0; i < 8; ++i) q[i] = 0;
    for (unsigned g = 0; g < 8; ++g) {
        const uint64_t t = transpose8(kav_load_le64(lanes + 8 * g));
        for (int i = 0; i < 8; ++i) q[i] |= ((t >> (8 * i)) & 0xFF) << (8 * g);
    }
    kav_mem_secure_zero(lanes, sizeof lanes);
}

void unpack(const Slice q, size_t nblocks, uint8_t *out) {
    uint8_t lanes[64];
    for (unsigned g = 0; g < 8; ++g) {
        uint64_t t = 0;
        for (int i = 0; i < 8; ++i) t |= ((q[i] >> (8 * g)) & 0xFF) << (8 * i);
        kav_store_le64(lanes + 8 * g, transpose8(t));
    }
    for (unsigned b = 0; b < nblocks; ++b)
        for (unsigned k = 0; k < 16; ++k) out[16 * b + k] = lanes[laneOf(b, k)];
    kav_mem_secure_zero(lanes, sizeof lanes);
}

// Folds the degrees 8..14 of a product back with x^8 = x^4 + x^3 + x + 1.
inline void reduce(uint64_t p[15], Slice out) {
#pragma GCC unroll 7
    for (int k = 14; k >= 8; --k) {
        p[k - 4] ^= p[k];
        p[k - 5] ^= p[k];
        p[k - 7] ^= p[k];
        p[k - 8] ^= p[k];
    }
    for (int i = 0; i < 8; ++i) out[i] = p[i];
}

inline void gfMul(const Slice a, const Slice b, Slice out) {
    uint64_t p[15] = {};
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const uint64_t ai = a[i];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) p[i + j] ^= ai & b[j];
    }
    reduce(p, out);
}

inline void gfSquare(const Slice a, Slice out) {
    uint64_t p[15] = {};
    for (int i = 0; i < 8; ++i) p[2 * i] = a[i];
    reduce(p, out);
}

void subBytes(Slice q) {
    // x^254 = x^-1 (and 0 for 0): x^2, x^3, x^6, x^12, x^15, x^240, x^252, x^254.
    Slice x2, x3, x6, x12, x15, t, x252, inv;
    gfSquare(q, x2);
    gfMul(x2, q, x3);
    gfSquare(x3, x6);
    gfSquare(x6, x12);
    gfMul(x12, x3, x15);
    gfSquare(x15, t);
    gfSquare(t, t);
    gfSquare(t, t);
    gfSquare(t, t);
    gfMul(t, x12, x252);
    gfMul(x252, x2, inv);
    // Affine map: b_i ^ b_{i+4} ^ b_{i+5} ^ b_{i+6} ^ b_{i+7} ^ c_i, c = 0x63.
    for (int i = 0; i < 8; ++i) {
        uint64_t v = inv[i] ^ inv[(i + 4) & 7] ^ inv[(i + 5) & 7] ^ inv[(i + 6) & 7] ^ inv[(i + 7) & 7];
        if ((0x63 >> i) & 1) v = ~v;
        q[i] = v;
    }
}

inline uint64_t shiftRowsWord(uint64_t x) {
    return (x & 0x000F000F000F000FULL) | ((x >> 1) & 0x0070007000700070ULL) | ((x << 3) & 0x0080008000800080ULL) |
           ((x >> 2) & 0x0300030003000300ULL) | ((x << 2) & 0x0C000C000C000C00ULL) |
           ((x >> 3) & 0x1000100010001000ULL) | ((x << 1) & 0xE000E000E000E000ULL);
}

// The next row of the same column, and the row two further.
inline uint64_t rot1(uint64_t x) { return ((x >> 4) & 0x0FFF0FFF0FFF0FFFULL) | ((x << 12) & 0xF000F000F000F000ULL); }
inline uint64_t rot2(uint64_t x) { return ((x >> 8) & 0x00FF00FF00FF00FFULL) | ((x << 8) & 0xFF00FF00FF00FF00ULL); }

void mixColumns(Slice q) {
    // out = 2(a ^ a1) ^ (a ^ a1 ^ a2 ^ a3) ^ a, per bit plane.
    Slice t, u;
    for (int i = 0; i < 8; ++i) {
        t[i] = q[i] ^ rot1(q[i]);
        u[i] = t[i] ^ rot2(t[i]);
    }
    const uint64_t top = t[7];
    q[7] ^= t[6] ^ u[7];
    q[6] ^= t[5] ^ u[6];
    q[5] ^= t[4] ^ u[5];
    q[4] ^= t[3] ^ top ^ u[4];
    q[3] ^= t[2] ^ top ^ u[3];
    q[2] ^= t[1] ^ u[2];
    q[1] ^= t[0] ^ top ^ u[1];
    q[0] ^= top ^ u[0];
}

// S-box of up to 64 bytes at once (the key schedule's SubWord).
void subBytesOf(uint8_t *bytes, unsigned n) {
    Slice q = {};
    for (unsigned j = 0; j < n; ++j)
        for (int i = 0; i < 8; ++i) q[i] |= static_cast<uint64_t>((bytes[j] >> i) & 1) << j;
    subBytes(q);
    for (unsigned j = 0; j < n; ++j) {
        uint32_t b = 0;
        for (int i = 0; i < 8; ++i) b |= static_cast<uint32_t>((q[i] >> j) & 1) << i;
        bytes[j] = static_cast<uint8_t>(b);
    }
    kav_mem_secure_zero(q, sizeof q);
}

}  // namespace

bool kav_aes_use_aesni(void) {
    return kav_crypto_cpu_has(KAV_CPU_FEATURE_AES | KAV_CPU_FEATURE_PCLMUL | KAV_CPU_FEATURE_SSSE3 |
                              KAV_CPU_FEATURE_SSE4_1);
}

void kav_aes_expand_key_ct(const uint8_t *key, int nk, uint8_t *roundKeys) {
    const int words = 4 * (nk + 7);
    std::memcpy(roundKeys, key, static_cast<size_t>(nk) * 4);
    uint8_t temp[4];
    for (int i = nk; i < words; ++i) {
        std::memcpy(temp, roundKeys + 4 * (i - 1), 4);
        if (i % nk == 0) {
            const uint8_t first = temp[0];
            temp[0] = temp[1];
            temp[1] = temp[2];
            temp[2] = temp[3];
            temp[3] = first;
            subBytesOf(temp, 4);
            temp[0] ^= RCON[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            subBytesOf(temp, 4);
        }
        for (int j = 0; j < 4; ++j) roundKeys[4 * i + j] = roundKeys[4 * (i - nk) + j] ^ temp[j];
    }
    kav_mem_secure_zero(temp, sizeof temp);
}

void kav_aes_ct_load_keys(KavCAesBitsliced_t *bs, const uint8_t *roundKeys, int rounds) {
    bs->rounds = rounds;
    for (int r = 0; r <= rounds; ++r) {
        Slice q;
        pack(roundKeys + 16 * r, 1, q);
        for (int i = 0; i < 8; ++i) bs->rk[r][i] = q[i] * 0x0001000100010001ULL;  // into all four blocks
        kav_mem_secure_zero(q, sizeof q);
    }
}

void kav_aes_ct_encrypt(const KavCAesBitsliced_t *bs, const uint8_t *in, uint8_t *out, size_t nblocks) {
    Slice q;
    pack(in, nblocks, q);
    for (int i = 0; i < 8; ++i) q[i] ^= bs->rk[0][i];
    for (int r = 1; r < bs->rounds; ++r) {
        subBytes(q);
        for (int i = 0; i < 8; ++i) q[i] = shiftRowsWord(q[i]);
        mixColumns(q);
        for (int i = 0; i < 8; ++i) q[i] ^= bs->rk[r][i];
    }
    subBytes(q);
    for (int i = 0; i < 8; ++i) q[i] = shiftRowsWord(q[i]) ^ bs->rk[bs->rounds][i];
    unpack(q, nblocks, out);
    kav_mem_secure_zero(q, sizeof q);
}
