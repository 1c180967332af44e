// kavCCoreLib/crypto/hash/KavCMd5_inhouse.cpp
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/crypto/hash/KavCMd5.h"
#include "kavCCoreLib/memory/KavCMemory.h"

namespace {

constexpr uint32_t MD5_K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr uint8_t MD5_S[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,  14, 20,
    5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

void md5Blocks(uint32_t *state, const uint8_t *p, size_t nblocks) {
    uint32_t x[16];
    for (; nblocks > 0; --nblocks, p += 64) {
        for (int i = 0; i < 16; ++i) x[i] = kav_load_le32(p + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = d ^ (b & (c ^ d));
                g = i;
            } else if (i < 32) {
                f = c ^ (d & (b ^ c));
                g = (5 * i + 1) & 15;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) & 15;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) & 15;
            }
            const uint32_t t = d;
            d = c;
            c = b;
            b += kav_rotl32(a + f + MD5_K[i] + x[g], MD5_S[i]);
            a = t;
        }
        state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    }
    kav_mem_secure_zero(x, sizeof x);
}

constexpr uint32_t MD5_IV[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

void md5Compress(void *state, const uint8_t *p, size_t nblocks) { md5Blocks(static_cast<uint32_t *>(state), p, nblocks); }

}  // namespace

const KavCDigestEngine kav_digest_engine_md5 = {16, 64, 4, 4, true, MD5_IV, md5Compress};

kav_c_status_t KavCMd5Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    return kav_digest_engine_hash(&kav_digest_engine_md5, data, data_len, out_digest);
}
