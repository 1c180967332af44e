// kavCCoreLib/crypto/hash/KavCSha512.cpp
// Fronts of SHA-384/SHA-512 and the stubs of the external backend.
#include "kavCCoreLib/crypto/hash/KavCSha512.h"

#include <cstring>

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"
#include "kavCCoreLib/memory/KavCMemory.h"

namespace {

// Checks arguments for SHA-384 and SHA-512 and routes them to the in-house code or to external
// stubs that refuse. Streaming is offered for SHA-512: an init marks the context with its magic,
// update and final accept it only while this test passes, and final or abort wipes it. The backend
// stored at init decides which implementation the later calls use.
bool ready(const KavCSha512Ctx_t *ctx) { return ctx != nullptr && ctx->magic == KAV_SHA512_CTX_MAGIC; }
}  // namespace

kav_c_status_t KavCSha512_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    return KavCSha512Inhouse_hash(data, data_len, out_digest);
}

kav_c_status_t KavCSha512_hashWithBackend(KavCSha512Backend_t backend, const void *data, size_t data_len,
                                          uint8_t *out_digest) {
    switch (backend) {
    case KAV_SHA512_BACKEND_INHOUSE: return KavCSha512Inhouse_hash(data, data_len, out_digest);
    case KAV_SHA512_BACKEND_OPENSSL: return KavCSha512Openssl_hash(data, data_len, out_digest);
    }
    // Values that match neither enumerator end here, with out_digest untouched.
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCSha512Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    // Bad pointers are reported as such; only a well-formed request is logged and answered with
    // KAV_UNSUPPORTED.
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCSha512Openssl_hash");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCSha384_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    return KavCSha384Inhouse_hash(data, data_len, out_digest);
}

kav_c_status_t KavCSha384_hashWithBackend(KavCSha384Backend_t backend, const void *data, size_t data_len,
                                          uint8_t *out_digest) {
    switch (backend) {
    case KAV_SHA384_BACKEND_INHOUSE: return KavCSha384Inhouse_hash(data, data_len, out_digest);
    case KAV_SHA384_BACKEND_OPENSSL: return KavCSha384Openssl_hash(data, data_len, out_digest);
    }
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCSha384Openssl_hash(const void *data, size_t data_len, uint8_t *out_digest) {
    if (out_digest == nullptr || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    kav_crypto_log_not_compiled("KavCSha384Openssl_hash");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCSha512_init(KavCSha512Ctx_t *ctx) {
    if (ctx == nullptr) return KAV_PARAM_ERR;
    // Clears leftovers of earlier use, including evp, which stays null for the in-house backend.
    std::memset(ctx, 0, sizeof *ctx);
    KavCSha512Inhouse_init(ctx);
    ctx->backend = KAV_SHA512_BACKEND_INHOUSE;
    // Written after the state and backend, so the mark appears only on a complete context.
    ctx->magic = KAV_SHA512_CTX_MAGIC;
    return KAV_OK;
}

kav_c_status_t KavCSha512_initWithBackend(KavCSha512Ctx_t *ctx, KavCSha512Backend_t backend) {
    if (ctx == nullptr) return KAV_PARAM_ERR;
    std::memset(ctx, 0, sizeof *ctx);
    // KavCSha512_init fills in the state, backend and magic itself, so nothing remains to be done
    // here.
    if (backend == KAV_SHA512_BACKEND_INHOUSE) return KavCSha512_init(ctx);
    // An unknown backend leaves a zeroed record without magic, which update and final then reject.
    if (backend != KAV_SHA512_BACKEND_OPENSSL) {
        kav_mem_secure_zero(ctx, sizeof *ctx);
        return KAV_PARAM_ERR;
    }
    const kav_c_status_t st = KavCSha512Openssl_init(&ctx->evp);
    // Taken whenever the external backend is chosen, because its init stub reports
    // KAV_UNSUPPORTED; the caller gets that status and a zeroed context.
    if (st != KAV_OK) {
        kav_mem_secure_zero(ctx, sizeof *ctx);
        return st;
    }
    ctx->backend = backend;
    ctx->magic = KAV_SHA512_CTX_MAGIC;
    return KAV_OK;
}

kav_c_status_t KavCSha512_update(KavCSha512Ctx_t *ctx, const void *data, size_t data_len) {
    if (!ready(ctx) || (data == nullptr && data_len > 0)) return KAV_PARAM_ERR;
    // Keeps the 64-bit byte count from wrapping; at a total of UINT64_MAX - 1 one more byte passes
    // and two do not. The bound is wider than for SHA-256 because SHA-512 encodes its length in
    // 128 bits.
    if (static_cast<uint64_t>(data_len) > UINT64_MAX - ctx->total_len) return KAV_PARAM_ERR;
    if (ctx->backend == KAV_SHA512_BACKEND_INHOUSE) return KavCSha512Inhouse_update(ctx, data, data_len);
    const kav_c_status_t st = KavCSha512Openssl_update(ctx->evp, data, data_len);
    // Counts only bytes the external backend accepted. The in-house branch has already returned,
    // so its bytes are not added here.
    if (st == KAV_OK) ctx->total_len += data_len;
    return st;
}

kav_c_status_t KavCSha512_final(KavCSha512Ctx_t *ctx, uint8_t *out_digest) {
    // Returning here skips the wipe, so the caller can try again with a valid out_digest.
    if (!ready(ctx) || out_digest == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st = ctx->backend == KAV_SHA512_BACKEND_INHOUSE
                                  ? KavCSha512Inhouse_final(ctx, out_digest)
                                  : KavCSha512Openssl_final(&ctx->evp, out_digest);
    // Clears state and buffered message bytes on success and failure alike; the status was saved
    // beforehand because the context is gone after this.
    kav_mem_secure_zero(ctx, sizeof *ctx);
    return st;
}

void KavCSha512_abort(KavCSha512Ctx_t *ctx) {
    if (ctx == nullptr) return;
    // The backend field counts only in a live context, so magic is tested before it. The external
    // handle has to be released before the wipe erases the pointer.
    if (ready(ctx) && ctx->backend == KAV_SHA512_BACKEND_OPENSSL) KavCSha512Openssl_abort(&ctx->evp);
    // Also done for a context that is not live, so a second abort is harmless.
    kav_mem_secure_zero(ctx, sizeof *ctx);
}

kav_c_status_t KavCSha512Openssl_init(void **io_evp) {
    if (io_evp == nullptr) return KAV_PARAM_ERR;
    *io_evp = nullptr;
    kav_crypto_log_not_compiled("KavCSha512Openssl_init");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCSha512Openssl_update(void *, const void *, size_t) { return KAV_UNSUPPORTED; }

// Distinguishes a missing handle, a parameter error, from a present one, which is cleared before
// the refusal.
kav_c_status_t KavCSha512Openssl_final(void **io_evp, uint8_t *) {
    if (io_evp == nullptr || *io_evp == nullptr) return KAV_PARAM_ERR;
    *io_evp = nullptr;
    return KAV_UNSUPPORTED;
}

// Accepts a null argument or a null handle and then does nothing.
void KavCSha512Openssl_abort(void **io_evp) {
    if (io_evp != nullptr && *io_evp != nullptr) *io_evp = nullptr;
}
