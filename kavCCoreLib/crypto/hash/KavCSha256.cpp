// kavCCoreLib/crypto/hash/KavCSha256.cpp
// Fronts of SHA-224/SHA-256 and the stubs of the external backend.
#include "kavCCoreLib/crypto/hash/KavCSha256.h"

#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

namespace {
// Checks arguments for SHA-224 and SHA-256 and routes each call to a backend. A streaming context
// goes through an init, then updates, then final or abort; magic marks it as live, and backend
// chooses the code for the calls that follow. The in-house path does the hashing, while the
// external functions refuse the work. Final and abort wipe the record, which also clears magic, so
// it is rejected until the next init.
constexpr uint64_t kMaxTotal = (uint64_t{1} << 61) - 1;

bool ready(const KavCSha256Ctx_t *ctx) { return ctx != nullptr && ctx->magic == KAV_SHA256_CTX_MAGIC; }
}  // namespace

kav_c_status_t KavCSha256_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    return KavCSha256Inhouse_hash(data, data_len, out_digest);
}

kav_c_status_t KavCSha256_hashWithBackend(KavCSha256Backend_t backend, const void *data, size_t data_len,
                                          uint8_t *out_digest) {
    switch (backend) {
    case KAV_SHA256_BACKEND_INHOUSE: return KavCSha256Inhouse_hash(data, data_len, out_digest);
    case KAV_SHA256_BACKEND_OPENSSL: return KavCSha256Openssl_hash(data, data_len, out_digest);
    }
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCSha256Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    // Arguments are checked before the refusal, so a bad pointer gives the same KAV_PARAM_ERR as
    // the in-house function.
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCSha256Openssl_hash");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCSha224_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    return KavCSha224Inhouse_hash(data, data_len, out_digest);
}

kav_c_status_t KavCSha224_hashWithBackend(KavCSha224Backend_t backend, const void *data, size_t data_len,
                                          uint8_t *out_digest) {
    switch (backend) {
    case KAV_SHA224_BACKEND_INHOUSE: return KavCSha224Inhouse_hash(data, data_len, out_digest);
    case KAV_SHA224_BACKEND_OPENSSL: return KavCSha224Openssl_hash(data, data_len, out_digest);
    }
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCSha224Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCSha224Openssl_hash");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCSha256_init(KavCSha256Ctx_t *ctx) {
    if (ctx == nullptr) return KAV_PARAM_ERR;
    std::memset(ctx, 0, sizeof *ctx);
    // The status can be dropped: this call fails only on a null context, which was ruled out
    // above.
    KavCSha256Inhouse_init(ctx);
    ctx->backend = KAV_SHA256_BACKEND_INHOUSE;
    // Set last, once the state and backend that ready vouches for are in place.
    ctx->magic = KAV_SHA256_CTX_MAGIC;
    return KAV_OK;
}

kav_c_status_t KavCSha256_initWithBackend(KavCSha256Ctx_t *ctx, KavCSha256Backend_t backend) {
    if (ctx == nullptr) return KAV_PARAM_ERR;
    std::memset(ctx, 0, sizeof *ctx);
    if (backend == KAV_SHA256_BACKEND_INHOUSE) return KavCSha256_init(ctx);
    if (backend != KAV_SHA256_BACKEND_OPENSSL) {
        kav_mem_secure_zero(ctx, sizeof *ctx);
        return KAV_PARAM_ERR;
    }
    // The stub refuses every request, so choosing the external backend ends in the branch below
    // with a zeroed record, and a later update is rejected for its missing magic.
    const kav_c_status_t st = KavCSha256Openssl_init(&ctx->evp);
    if (st != KAV_OK) {
        kav_mem_secure_zero(ctx, sizeof *ctx);
        return st;
    }
    ctx->backend = backend;
    ctx->magic = KAV_SHA256_CTX_MAGIC;
    return KAV_OK;
}

kav_c_status_t KavCSha256_update(KavCSha256Ctx_t *ctx, const void *data, size_t data_len) {
    if (!ready(ctx) || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    // Subtracting avoids an overflowing sum, and total_len never passes the limit, so the
    // difference cannot wrap. At a total of 2^61 - 2 one more byte is accepted and two are
    // refused. The limit keeps the bit count within 64 bits.
    if (static_cast<uint64_t>(data_len) > kMaxTotal - ctx->total_len) return KAV_PARAM_ERR;
    // The in-house core gets a pointer to total_len and does its own counting; adding the length
    // here as well would count it twice.
    if (ctx->backend == KAV_SHA256_BACKEND_INHOUSE) return KavCSha256Inhouse_update(ctx, data, data_len);
    const kav_c_status_t st = KavCSha256Openssl_update(ctx->evp, data, data_len);
    if (st == KAV_OK) ctx->total_len += data_len;
    return st;
}

kav_c_status_t KavCSha256_final(KavCSha256Ctx_t *ctx, uint8_t *out_digest) {
    // A rejected call returns before the wipe, so a null out_digest leaves the context usable.
    if (!ready(ctx) || out_digest == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = ctx->backend == KAV_SHA256_BACKEND_INHOUSE
                                  ? KavCSha256Inhouse_final(ctx, out_digest)
                                  : KavCSha256Openssl_final(&ctx->evp, out_digest);
    // Runs whatever the status, so a failed final cannot be repeated on the same context.
    kav_mem_secure_zero(ctx, sizeof *ctx);
    return st;
}

void KavCSha256_abort(KavCSha256Ctx_t *ctx) {
    if (ctx == nullptr) return;
    // The magic test has to come first: the external backend is enumerator 0, so a zeroed record
    // would match on backend alone.
    if (ready(ctx) && ctx->backend == KAV_SHA256_BACKEND_OPENSSL) KavCSha256Openssl_abort(&ctx->evp);
    kav_mem_secure_zero(ctx, sizeof *ctx);
}

kav_c_status_t KavCSha256Openssl_init(void **io_evp) {
    if (io_evp == nullptr) return KAV_PARAM_ERR;
    *io_evp = nullptr;
    kav_crypto_log_not_compiled("KavCSha256Openssl_init");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCSha256Openssl_update(void *, const void *, size_t) { return KAV_UNSUPPORTED; }

// Clears the caller's handle even though it reports KAV_UNSUPPORTED; a handle that is already null
// is a parameter error.
kav_c_status_t KavCSha256Openssl_final(void **io_evp, uint8_t *) {
    if (io_evp == nullptr || *io_evp == nullptr) return KAV_PARAM_ERR;
    *io_evp = nullptr;
    return KAV_UNSUPPORTED;
}

void KavCSha256Openssl_abort(void **io_evp) {
    if (io_evp != nullptr && *io_evp != nullptr) *io_evp = nullptr;
}
