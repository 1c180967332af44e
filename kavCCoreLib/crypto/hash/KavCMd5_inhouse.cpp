// kavCCoreLib/crypto/hash/KavCMd5_inhouse.cpp
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/crypto/hash/KavCDigest_internal.h"
#include "kavCCoreLib/crypto/hash/KavCMd5.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/util/KavCByteOrder.h"

namespace {

// Supplies MD5 as an engine record for the shared digest code: the step constants, the start value
// and a compression function over 64-byte blocks. KavCMd5Inhouse_hash checks its pointers and
// passes the record to kav_digest_engine_hash, which buffers, pads and serialises, calling back
// through md5Compress for each run of whole blocks. The chaining value lives in the caller's
// state, so nothing here is kept between calls.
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
// Each step spelled out with the words in locals: a loop choosing the round
// function and word index per step leaves branches and an indexed array
// behind at -O1, and runs at a third of the speed under the sanitizers
// (which hash every picture the decoder tests make).
void md5Blocks(uint32_t *state, const uint8_t *p, size_t nblocks) {
// A bitwise choice without a branch: where b has a 1 bit the result is c, since d ^ c ^ d = c, and
// elsewhere it is d.
#define KAV_MD5_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// The same choice with d as selector: b where d has a 1 bit, c elsewhere.
#define KAV_MD5_F2(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define KAV_MD5_F3(b, c, d) ((b) ^ (c) ^ (d))
#define KAV_MD5_F4(b, c, d) ((c) ^ ((b) | ~(d)))
// Only the first register changes, and sums wrap modulo 2^32 as MD5 requires. Callers rotate the
// register names instead of moving values: step 0 writes a, step 1 writes d and reads the new a in
// the b position. After four steps the names are back in their first order.
#define KAV_MD5_STEP(F, a, b, c, d, x, i, s) a = b + kav_rotl32(a + F(b, c, d) + (x) + MD5_K[i], s)
    for (; nblocks > 0; --nblocks, p += 64) {
        // Read as little-endian whatever the host order: bytes 01 02 03 04 become 0x04030201.
        const uint32_t x0 = kav_load_le32(p), x1 = kav_load_le32(p + 4), x2 = kav_load_le32(p + 8),
                       x3 = kav_load_le32(p + 12), x4 = kav_load_le32(p + 16), x5 = kav_load_le32(p + 20),
                       x6 = kav_load_le32(p + 24), x7 = kav_load_le32(p + 28), x8 = kav_load_le32(p + 32),
                       x9 = kav_load_le32(p + 36), x10 = kav_load_le32(p + 40), x11 = kav_load_le32(p + 44),
                       x12 = kav_load_le32(p + 48), x13 = kav_load_le32(p + 52), x14 = kav_load_le32(p + 56),
                       x15 = kav_load_le32(p + 60);
        // Work on copies, because the old chaining value is needed again after the 64 steps.
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        // Steps 0 to 15 take the message words in order, with rotations 7, 12, 17, 22 repeating.
        KAV_MD5_STEP(KAV_MD5_F1, a, b, c, d, x0, 0, 7); KAV_MD5_STEP(KAV_MD5_F1, d, a, b, c, x1, 1, 12);
        KAV_MD5_STEP(KAV_MD5_F1, c, d, a, b, x2, 2, 17); KAV_MD5_STEP(KAV_MD5_F1, b, c, d, a, x3, 3, 22);
        KAV_MD5_STEP(KAV_MD5_F1, a, b, c, d, x4, 4, 7); KAV_MD5_STEP(KAV_MD5_F1, d, a, b, c, x5, 5, 12);
        KAV_MD5_STEP(KAV_MD5_F1, c, d, a, b, x6, 6, 17); KAV_MD5_STEP(KAV_MD5_F1, b, c, d, a, x7, 7, 22);
        KAV_MD5_STEP(KAV_MD5_F1, a, b, c, d, x8, 8, 7); KAV_MD5_STEP(KAV_MD5_F1, d, a, b, c, x9, 9, 12);
        KAV_MD5_STEP(KAV_MD5_F1, c, d, a, b, x10, 10, 17); KAV_MD5_STEP(KAV_MD5_F1, b, c, d, a, x11, 11, 22);
        KAV_MD5_STEP(KAV_MD5_F1, a, b, c, d, x12, 12, 7); KAV_MD5_STEP(KAV_MD5_F1, d, a, b, c, x13, 13, 12);
        KAV_MD5_STEP(KAV_MD5_F1, c, d, a, b, x14, 14, 17); KAV_MD5_STEP(KAV_MD5_F1, b, c, d, a, x15, 15, 22);
        // Steps 16 to 31 take word (5i + 1) mod 16: step 16 gives 81 mod 16 = 1, step 17 gives 86
        // mod 16 = 6.
        KAV_MD5_STEP(KAV_MD5_F2, a, b, c, d, x1, 16, 5); KAV_MD5_STEP(KAV_MD5_F2, d, a, b, c, x6, 17, 9);
        KAV_MD5_STEP(KAV_MD5_F2, c, d, a, b, x11, 18, 14); KAV_MD5_STEP(KAV_MD5_F2, b, c, d, a, x0, 19, 20);
        KAV_MD5_STEP(KAV_MD5_F2, a, b, c, d, x5, 20, 5); KAV_MD5_STEP(KAV_MD5_F2, d, a, b, c, x10, 21, 9);
        KAV_MD5_STEP(KAV_MD5_F2, c, d, a, b, x15, 22, 14); KAV_MD5_STEP(KAV_MD5_F2, b, c, d, a, x4, 23, 20);
        KAV_MD5_STEP(KAV_MD5_F2, a, b, c, d, x9, 24, 5); KAV_MD5_STEP(KAV_MD5_F2, d, a, b, c, x14, 25, 9);
        KAV_MD5_STEP(KAV_MD5_F2, c, d, a, b, x3, 26, 14); KAV_MD5_STEP(KAV_MD5_F2, b, c, d, a, x8, 27, 20);
        KAV_MD5_STEP(KAV_MD5_F2, a, b, c, d, x13, 28, 5); KAV_MD5_STEP(KAV_MD5_F2, d, a, b, c, x2, 29, 9);
        KAV_MD5_STEP(KAV_MD5_F2, c, d, a, b, x7, 30, 14); KAV_MD5_STEP(KAV_MD5_F2, b, c, d, a, x12, 31, 20);
        // Steps 32 to 47 take word (3i + 5) mod 16: step 32 gives 101 mod 16 = 5, step 33 gives
        // 104 mod 16 = 8.
        KAV_MD5_STEP(KAV_MD5_F3, a, b, c, d, x5, 32, 4); KAV_MD5_STEP(KAV_MD5_F3, d, a, b, c, x8, 33, 11);
        KAV_MD5_STEP(KAV_MD5_F3, c, d, a, b, x11, 34, 16); KAV_MD5_STEP(KAV_MD5_F3, b, c, d, a, x14, 35, 23);
        KAV_MD5_STEP(KAV_MD5_F3, a, b, c, d, x1, 36, 4); KAV_MD5_STEP(KAV_MD5_F3, d, a, b, c, x4, 37, 11);
        KAV_MD5_STEP(KAV_MD5_F3, c, d, a, b, x7, 38, 16); KAV_MD5_STEP(KAV_MD5_F3, b, c, d, a, x10, 39, 23);
        KAV_MD5_STEP(KAV_MD5_F3, a, b, c, d, x13, 40, 4); KAV_MD5_STEP(KAV_MD5_F3, d, a, b, c, x0, 41, 11);
        KAV_MD5_STEP(KAV_MD5_F3, c, d, a, b, x3, 42, 16); KAV_MD5_STEP(KAV_MD5_F3, b, c, d, a, x6, 43, 23);
        KAV_MD5_STEP(KAV_MD5_F3, a, b, c, d, x9, 44, 4); KAV_MD5_STEP(KAV_MD5_F3, d, a, b, c, x12, 45, 11);
        KAV_MD5_STEP(KAV_MD5_F3, c, d, a, b, x15, 46, 16); KAV_MD5_STEP(KAV_MD5_F3, b, c, d, a, x2, 47, 23);
        // Steps 48 to 63 take word 7i mod 16: step 49 gives 343 mod 16 = 7, step 51 gives 357 mod
        // 16 = 5.
        KAV_MD5_STEP(KAV_MD5_F4, a, b, c, d, x0, 48, 6); KAV_MD5_STEP(KAV_MD5_F4, d, a, b, c, x7, 49, 10);
        KAV_MD5_STEP(KAV_MD5_F4, c, d, a, b, x14, 50, 15); KAV_MD5_STEP(KAV_MD5_F4, b, c, d, a, x5, 51, 21);
        KAV_MD5_STEP(KAV_MD5_F4, a, b, c, d, x12, 52, 6); KAV_MD5_STEP(KAV_MD5_F4, d, a, b, c, x3, 53, 10);
        KAV_MD5_STEP(KAV_MD5_F4, c, d, a, b, x10, 54, 15); KAV_MD5_STEP(KAV_MD5_F4, b, c, d, a, x1, 55, 21);
        KAV_MD5_STEP(KAV_MD5_F4, a, b, c, d, x8, 56, 6); KAV_MD5_STEP(KAV_MD5_F4, d, a, b, c, x15, 57, 10);
        KAV_MD5_STEP(KAV_MD5_F4, c, d, a, b, x6, 58, 15); KAV_MD5_STEP(KAV_MD5_F4, b, c, d, a, x13, 59, 21);
        KAV_MD5_STEP(KAV_MD5_F4, a, b, c, d, x4, 60, 6); KAV_MD5_STEP(KAV_MD5_F4, d, a, b, c, x11, 61, 10);
        KAV_MD5_STEP(KAV_MD5_F4, c, d, a, b, x2, 62, 15); KAV_MD5_STEP(KAV_MD5_F4, b, c, d, a, x9, 63, 21);
        // Adding the old value makes the block function hard to run backwards; the 64 steps alone
        // are invertible. The next block starts from these sums.
        state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    }
#undef KAV_MD5_STEP
#undef KAV_MD5_F4
#undef KAV_MD5_F3
#undef KAV_MD5_F2
#undef KAV_MD5_F1
}

// Held as host-order words, since kav_digest_run_init copies them unchanged into the state; byte
// order matters only when the digest is stored.
constexpr uint32_t MD5_IV[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Gives md5Blocks the void pointer signature of the engine's compress member; calling it through a
// cast function pointer would be undefined behaviour.
void md5Compress(void *state, const uint8_t *p, size_t nblocks) { md5Blocks(static_cast<uint32_t *>(state), p, nblocks); }

}  // namespace

// Positional, so the order must follow KavCDigestEngine. Four state words of 4 bytes make the
// 16-byte digest, and true selects little-endian for both the length field and the output.
const KavCDigestEngine kav_digest_engine_md5 = {16, 64, 4, 4, true, MD5_IV, md5Compress};

kav_c_status_t KavCMd5Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    // Needed here because the engine path does not check pointers itself. An empty message passes
    // and is hashed as a single block of padding.
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    return kav_digest_engine_hash(&kav_digest_engine_md5, data, data_len, out_digest);
}
