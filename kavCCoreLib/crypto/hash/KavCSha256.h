// kavCCoreLib/crypto/hash/KavCSha256.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// SHA-224 and SHA-256 (FIPS 180-4): one-shot digests and a streaming SHA-256
// context. The plain entry points run the in-house code; the ones with a
// backend take KAV_SHA256_BACKEND_INHOUSE, the external member only reaches a
// stub that answers KAV_UNSUPPORTED, and any other value is KAV_PARAM_ERR.

enum : uint32_t {
    KAV_SHA224_DIGEST_SIZE = 28,
    KAV_SHA256_DIGEST_SIZE = 32,
    KAV_SHA256_BLOCK_SIZE = 64,
    KAV_SHA256_CTX_MAGIC = 0x53323536u,  // "S256"
};

typedef enum KavCSha224Backend : uint32_t {
    KAV_SHA224_BACKEND_OPENSSL = 0,
    KAV_SHA224_BACKEND_INHOUSE = 1,
} KavCSha224Backend_t;

typedef enum KavCSha256Backend : uint32_t {
    KAV_SHA256_BACKEND_OPENSSL = 0,
    KAV_SHA256_BACKEND_INHOUSE = 1,
} KavCSha256Backend_t;

// Owned by the caller (usually on its stack). After final or abort the whole
// record is zero and must be initialised again before further use.
typedef struct KavCSha256Ctx {
    uint32_t magic;  // KAV_SHA256_CTX_MAGIC while initialised
    KavCSha256Backend_t backend;
    void *evp;  // the external backend's context; null in-house
    uint32_t state[8];
    uint8_t block[64];
    uint32_t block_len;  // 0..63 between calls
    uint64_t total_len;  // message bytes absorbed so far
} KavCSha256Ctx_t;

// One-shot digests: out_digest takes 32 (SHA-224: 28) bytes; data may be null
// when data_len is 0.
kav_c_status_t KavCSha256_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCSha256_hashWithBackend(KavCSha256Backend_t backend, const void *data, size_t data_len,
                                          uint8_t *out_digest);
kav_c_status_t KavCSha256Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCSha256Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest);

kav_c_status_t KavCSha224_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCSha224_hashWithBackend(KavCSha224Backend_t backend, const void *data, size_t data_len,
                                          uint8_t *out_digest);
kav_c_status_t KavCSha224Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCSha224Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest);

// Streaming SHA-256. A total beyond 2^61 - 1 bytes is refused (KAV_PARAM_ERR)
// and the context keeps its earlier state.
kav_c_status_t KavCSha256_init(KavCSha256Ctx_t *ctx);
kav_c_status_t KavCSha256_initWithBackend(KavCSha256Ctx_t *ctx, KavCSha256Backend_t backend);
kav_c_status_t KavCSha256_update(KavCSha256Ctx_t *ctx, const void *data, size_t data_len);
kav_c_status_t KavCSha256_final(KavCSha256Ctx_t *ctx, uint8_t *out_digest);
void           KavCSha256_abort(KavCSha256Ctx_t *ctx);  // accepts null

kav_c_status_t KavCSha256Inhouse_init(KavCSha256Ctx_t *ctx);
kav_c_status_t KavCSha256Inhouse_update(KavCSha256Ctx_t *ctx, const void *data, size_t data_len);
kav_c_status_t KavCSha256Inhouse_final(KavCSha256Ctx_t *ctx, uint8_t *out_digest);

kav_c_status_t KavCSha256Openssl_init(void **io_evp);
kav_c_status_t KavCSha256Openssl_update(void *evp, const void *data, size_t data_len);
kav_c_status_t KavCSha256Openssl_final(void **io_evp, uint8_t *out_digest);
void           KavCSha256Openssl_abort(void **io_evp);

// The core under the streaming context: works on the state and block of a
// context and never touches magic, backend or evp.
void           kav_sha256_core_init(KavCSha256Ctx_t *ctx, const uint32_t *iv);
kav_c_status_t kav_sha256_core_update(KavCSha256Ctx_t *ctx, const uint8_t *data, size_t data_len);
