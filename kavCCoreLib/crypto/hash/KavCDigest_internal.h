// kavCCoreLib/crypto/hash/KavCDigest_internal.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// Digest identifiers as every module that chooses a hash passes them (HMAC,
// HKDF, PBKDF2, MGF1, PSS, ECDSA, key pairs, certificates, TLS), and the
// in-house one-shot digest behind each.
enum : int32_t {
    KAV_DIGEST_MD5 = 10,
    KAV_DIGEST_SHA1 = 20,
    KAV_DIGEST_SHA224 = 22,
    KAV_DIGEST_SHA256 = 23,
    KAV_DIGEST_SHA384 = 24,
    KAV_DIGEST_SHA512 = 25,
};
enum : size_t { KAV_DIGEST_MAX_SIZE = 64, KAV_DIGEST_MAX_BLOCK = 128 };

size_t kav_digest_size(int32_t hash_algo);        // 0 for an unknown identifier
size_t kav_digest_block_size(int32_t hash_algo);  // 0 for an unknown identifier
// The in-house one-shot digest; KAV_UNSUPPORTED for an unknown identifier,
// otherwise the digest's own status.
kav_c_status_t kav_digest_hash(int32_t hash_algo, const void *data, size_t data_len, uint8_t *out_digest);

// The compression side of each digest, for code that keeps midway states
// across many messages (PBKDF2 keeps its HMAC pads' states for all of its
// iterations).
struct KavCDigestEngine {
    size_t size;          // digest bytes
    size_t block;         // block bytes
    unsigned wordBytes;   // 4, or 8 for SHA-384/SHA-512
    unsigned stateWords;  // words of the chaining value
    bool littleEndian;    // MD5: words and length little-endian
    const void *iv;       // stateWords words of wordBytes each
    void (*compress)(void *state, const uint8_t *blocks, size_t nblocks);
};
const KavCDigestEngine *kav_digest_engine(int32_t hash_algo);  // null for an unknown identifier

// The Merkle-Damgard scaffolding every digest shares: absorbing into a
// partial block, the final padding with its length field (8 bytes, 16 for
// 128-byte blocks; little-endian for MD5) and the serialised state. A total
// above 2^61 - 1 bytes (2^64 - 1 with 128-byte blocks) is refused
// (KAV_PARAM_ERR) and leaves state, block, fill and total as they were.
kav_c_status_t kav_digest_absorb(const KavCDigestEngine *e, void *state, uint8_t *block, uint32_t *fill,
                                 uint64_t *total, const uint8_t *data, size_t len);
void kav_digest_pad(const KavCDigestEngine *e, void *state, uint8_t *block, uint32_t fill, uint64_t total);
void kav_digest_store(const KavCDigestEngine *e, const void *state, uint8_t *out);  // e->size bytes

// A digest in progress over any engine (one-shot digests, HMAC).
struct KavCDigestRun {
    const KavCDigestEngine *e;
    uint64_t state[8];
    uint8_t block[KAV_DIGEST_MAX_BLOCK];
    uint32_t fill;
    uint64_t total;
};
void kav_digest_run_init(KavCDigestRun *r, const KavCDigestEngine *e);
kav_c_status_t kav_digest_run_update(KavCDigestRun *r, const void *data, size_t len);
void kav_digest_run_final(KavCDigestRun *r, uint8_t *out);  // writes e->size bytes and wipes the run
// The whole message at once; nothing is written to out on failure.
kav_c_status_t kav_digest_engine_hash(const KavCDigestEngine *e, const void *data, size_t len, uint8_t *out);

extern const KavCDigestEngine kav_digest_engine_md5;
extern const KavCDigestEngine kav_digest_engine_sha1;
extern const KavCDigestEngine kav_digest_engine_sha224;
extern const KavCDigestEngine kav_digest_engine_sha256;
extern const KavCDigestEngine kav_digest_engine_sha384;
extern const KavCDigestEngine kav_digest_engine_sha512;

// The compression kernels: the portable ones and those with the SHA
// extensions (need KAV_CPU_FEATURE_SHA, SSSE3 and SSE4.1).
void kav_sha1_blocks_scalar(uint32_t state[5], const uint8_t *data, size_t nblocks);
void kav_sha1_blocks_shani(uint32_t state[5], const uint8_t *data, size_t nblocks);
void kav_sha256_blocks_scalar(uint32_t state[8], const uint8_t *data, size_t nblocks);
void kav_sha256_blocks_shani(uint32_t state[8], const uint8_t *data, size_t nblocks);
extern const uint32_t kav_sha256_k[64];  // the round constants K256 of FIPS 180-4
void kav_sha512_blocks_scalar(uint64_t state[8], const uint8_t *data, size_t nblocks);

// The kernels with processor variants, one kernel family (see
// kavCCoreLib/thread/KavCKernelFamily_internal.h).
typedef struct KavCDigestKernels {
    void (*sha1Blocks)(uint32_t state[5], const uint8_t *data, size_t nblocks);
    void (*sha256Blocks)(uint32_t state[8], const uint8_t *data, size_t nblocks);
} KavCDigestKernels_t;
extern const KavCDigestKernels_t kav_digest_kernels_scalar;
extern const KavCDigestKernels_t kav_digest_kernels_shani;  // SHA extensions, SSSE3, SSE4.1
const KavCDigestKernels_t *kav_digest_kernels(void);        // chosen once
#if defined(KAV_TEST_HOOKS)
void _kav_digest_kernels_force(const KavCDigestKernels_t *t);  // null: choose again
#endif
