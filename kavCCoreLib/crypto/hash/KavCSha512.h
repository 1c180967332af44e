// kavCCoreLib/crypto/hash/KavCSha512.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// SHA-384 and SHA-512 (FIPS 180-4): one-shot digests and a streaming SHA-512
// context. The plain entry points run the in-house code; the ones with a
// backend take KAV_SHA512_BACKEND_INHOUSE, the external member only reaches a
// stub that answers KAV_UNSUPPORTED, and any other value is KAV_PARAM_ERR.

enum : uint32_t {
    KAV_SHA384_DIGEST_SIZE = 48,
    KAV_SHA512_DIGEST_SIZE = 64,
    KAV_SHA512_BLOCK_SIZE = 128,
    KAV_SHA512_CTX_MAGIC = 0x53353132u,  // "S512"
};

typedef enum KavCSha384Backend : uint32_t {
    KAV_SHA384_BACKEND_OPENSSL = 0,
    KAV_SHA384_BACKEND_INHOUSE = 1,
} KavCSha384Backend_t;

typedef enum KavCSha512Backend : uint32_t {
    KAV_SHA512_BACKEND_OPENSSL = 0,
    KAV_SHA512_BACKEND_INHOUSE = 1,
} KavCSha512Backend_t;

// Owned by the caller (usually on its stack). After final or abort the whole
// record is zero and must be initialised again before further use.
typedef struct KavCSha512Ctx {
    uint32_t magic;  // KAV_SHA512_CTX_MAGIC while initialised
    KavCSha512Backend_t backend;
    void *evp;  // the external backend's context; null in-house
    uint64_t state[8];
    uint8_t block[128];
    uint32_t block_len;  // 0..127 between calls
    uint64_t total_len;  // message bytes absorbed so far
} KavCSha512Ctx_t;

// One-shot digests: out_digest takes 64 (SHA-384: 48) bytes; data may be null
// when data_len is 0.
kav_c_status_t KavCSha512_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCSha512_hashWithBackend(KavCSha512Backend_t backend, const void *data, size_t data_len,
                                          uint8_t *out_digest);
kav_c_status_t KavCSha512Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCSha512Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest);

kav_c_status_t KavCSha384_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCSha384_hashWithBackend(KavCSha384Backend_t backend, const void *data, size_t data_len,
                                          uint8_t *out_digest);
kav_c_status_t KavCSha384Inhouse_hash(const void *data, size_t data_len, uint8_t *out_digest);
kav_c_status_t KavCSha384Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest);

// Streaming SHA-512. A total that would overflow a 64-bit byte count is refused (KAV_PARAM_ERR)
// and the context keeps its earlier state.
kav_c_status_t KavCSha512_init(KavCSha512Ctx_t *ctx);
kav_c_status_t KavCSha512_initWithBackend(KavCSha512Ctx_t *ctx, KavCSha512Backend_t backend);
kav_c_status_t KavCSha512_update(KavCSha512Ctx_t *ctx, const void *data, size_t data_len);
kav_c_status_t KavCSha512_final(KavCSha512Ctx_t *ctx, uint8_t *out_digest);
void           KavCSha512_abort(KavCSha512Ctx_t *ctx);  // accepts null

kav_c_status_t KavCSha512Inhouse_init(KavCSha512Ctx_t *ctx);
kav_c_status_t KavCSha512Inhouse_update(KavCSha512Ctx_t *ctx, const void *data, size_t data_len);
kav_c_status_t KavCSha512Inhouse_final(KavCSha512Ctx_t *ctx, uint8_t *out_digest);

kav_c_status_t KavCSha512Openssl_init(void **io_evp);
kav_c_status_t KavCSha512Openssl_update(void *evp, const void *data, size_t data_len);
kav_c_status_t KavCSha512Openssl_final(void **io_evp, uint8_t *out_digest);
void           KavCSha512Openssl_abort(void **io_evp);

// The core under the streaming context: works on the state and block of a
// context and never touches magic, backend or evp.
void           kav_sha512_core_init(KavCSha512Ctx_t *ctx, const uint64_t *iv);
kav_c_status_t kav_sha512_core_update(KavCSha512Ctx_t *ctx, const uint8_t *data, size_t data_len);
