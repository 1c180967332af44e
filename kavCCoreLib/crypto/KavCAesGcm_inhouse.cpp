// kavCCoreLib/crypto/KavCAesGcm_inhouse.cpp
// The in-house AES-GCM: the keyed context, the kernel family's choice
// (AES-NI/PCLMULQDQ or the constant-time software kernels) and the one-shot
// functions over a context keyed for one message.
#include <cstring>

#include "kavCCoreLib/crypto/KavCAesGcm.h"
#include "kavCCoreLib/crypto/KavCAesGcm_internal.h"
#include "kavCCoreLib/crypto/KavCAesGcm_internal_checks.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCKernelFamily_internal.h"

namespace {

// The AES-NI table executes instructions that not every x86 processor has, so it may be chosen
// only after this test.
const KavCAesKernels_t *chooseAes() {
    return kav_aes_use_aesni() ? &kav_aes_kernels_aesni : &kav_aes_kernels_soft;
}
using AesFamily = kav::KernelFamily<KavCAesKernels_t, chooseAes>;

// The one-shot functions: a context keyed on the stack for the one message.
kav_c_status_t sealOnce(const uint8_t *key, size_t key_len, const uint8_t *nonce, const uint8_t *in, size_t len,
                        const uint8_t *aad, size_t aad_len, uint8_t *out, uint8_t *tag) {
    // Arguments are checked before any key material is put on the stack, so this early return has
    // nothing to wipe.
    const kav_c_status_t st = kav_aesgcm_check_seal(key, nonce, in, len, aad, aad_len, out, tag);
    if (st != KAV_OK) return st;
    KavCAesGcmKey_t ctx;
    // The status is not looked at: the callers below pass 16 or 32, the two lengths that keying
    // accepts.
    kav_aesgcm_key_init(&ctx, key, key_len);
    ctx.kernels->gcmSeal(&ctx, nonce, in, len, aad, aad_len, out, tag);
    // The context has no destructor, so a return added between keying and this line would leave
    // the round keys on the stack.
    kav_aesgcm_key_wipe(&ctx);
    return KAV_OK;
}

kav_c_status_t openOnce(const uint8_t *key, size_t key_len, const uint8_t *nonce, const uint8_t *in, size_t len,
                        const uint8_t *aad, size_t aad_len, const uint8_t *tag, size_t tag_len, uint8_t *out) {
    const kav_c_status_t st = kav_aesgcm_check_open(key, nonce, in, len, aad, aad_len, tag, tag_len, out);
    if (st != KAV_OK) return st;
    KavCAesGcmKey_t ctx;
    kav_aesgcm_key_init(&ctx, key, key_len);
    // The result is held in a variable so that the wipe runs after a tag mismatch as well as after
    // success.
    const kav_c_status_t result = kav_aesgcm_key_open(&ctx, nonce, in, len, aad, aad_len, tag, tag_len, out);
    kav_aesgcm_key_wipe(&ctx);
    return result;
}

}  // namespace

const KavCAesKernels_t *kav_aes_kernels(void) { return AesFamily::active(); }

#if defined(KAV_TEST_HOOKS)
// Affects contexts keyed afterwards; one already keyed goes on using the table stored in its
// kernels field.
void _kav_aes_kernels_force(const KavCAesKernels_t *t) { AesFamily::force(t); }
#endif

kav_c_status_t kav_aesgcm_key_init(KavCAesGcmKey_t *ctx, const uint8_t *key, size_t key_len) {
    return kav_aesgcm_key_init_with(ctx, kav_aes_kernels(), key, key_len);
}

kav_c_status_t kav_aesgcm_key_init_with(KavCAesGcmKey_t *ctx, const KavCAesKernels_t *kernels, const uint8_t *key,
                                        size_t key_len) {
    if (ctx == nullptr || kernels == nullptr || key == nullptr) return KAV_PARAM_ERR;
    // 24-byte keys are refused because the kernels know only 10 and 14 rounds. On either error the
    // context is left as it was.
    if (key_len != 16 && key_len != 32) return KAV_PARAM_ERR;
    // 16 bytes give nk 4 and 10 rounds, 32 bytes give nk 8 and 14 rounds.
    const int nk = static_cast<int>(key_len / 4);
    ctx->rounds = nk + 6;
    // Stored with the key because ghashKey has a form private to its table; later calls must go
    // through this pointer and not ask for the active table again.
    ctx->kernels = kernels;
    kernels->expandKey(key, nk, ctx->roundKeys);
    // Encrypts the zero block to get the GHASH key, so both rounds and roundKeys must be set by
    // now.
    kernels->gcmInit(ctx);
    return KAV_OK;
}

kav_c_status_t kav_aesgcm_key_seal(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len,
                                   const uint8_t *aad, size_t aad_len, uint8_t *out, uint8_t *tag) {
    // Has to come before the check below, which already reads through ctx.
    if (ctx == nullptr) return KAV_PARAM_ERR;
    // The key is in the context; any non-null pointer passes the key test.
    const kav_c_status_t st = kav_aesgcm_check_seal(ctx->roundKeys, nonce, in, len, aad, aad_len, out, tag);
    if (st != KAV_OK) return st;
    ctx->kernels->gcmSeal(ctx, nonce, in, len, aad, aad_len, out, tag);
    return KAV_OK;
}

kav_c_status_t kav_aesgcm_key_open(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len,
                                   const uint8_t *aad, size_t aad_len, const uint8_t *tag, size_t tag_len,
                                   uint8_t *out) {
    if (ctx == nullptr) return KAV_PARAM_ERR;
    const kav_c_status_t st =
        kav_aesgcm_check_open(ctx->roundKeys, nonce, in, len, aad, aad_len, tag, tag_len, out);
    if (st != KAV_OK) return st;
    // The tag first: nothing is written unless it matches.
    uint8_t expected[16];
    // Computes the full 16-byte tag over the ciphertext in in. This must precede decryption: in
    // place, gcmCtr would replace the very bytes the tag covers.
    ctx->kernels->gcmTag(ctx, nonce, aad, aad_len, in, len, expected);
    // The length is tag_len, not 16, since a truncated tag has no bytes beyond it; with tag_len 12
    // the last four bytes of expected are ignored.
    const bool match = kav_mem_secure_compare(expected, tag, tag_len);
    // After a mismatch expected holds the correct tag for a message that was rejected, so it is
    // cleared before either return.
    kav_mem_secure_zero(expected, sizeof expected);
    if (!match) return KAV_CRYPTO_AUTH_FAILED;
    // With an empty text only the AAD is authenticated and out, which may be null then, is not
    // passed on.
    if (len > 0) ctx->kernels->gcmCtr(ctx, nonce, in, len, out);
    return KAV_OK;
}

void kav_aesgcm_key_wipe(KavCAesGcmKey_t *ctx) {
    // Clears rounds and the kernels pointer as well, so a wiped context must be keyed again before
    // the next seal or open.
    if (ctx != nullptr) kav_mem_secure_zero(ctx, sizeof *ctx);
}

kav_c_status_t KavCAesGcmInhouse_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                         size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                         uint8_t *out_ciphertext, uint8_t *out_tag) {
    // The 32 is what makes this AES-256: key is a bare pointer, so the caller must provide that
    // many bytes.
    return sealOnce(key, 32, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag);
}

kav_c_status_t KavCAesGcmInhouse_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                         size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                         const uint8_t *tag, uint8_t *out_plaintext) {
    // Fixing the tag length at 16 means that a 256-bit message is accepted here only with its full
    // tag.
    return openOnce(key, 32, nonce, ciphertext, ciphertext_len, aad, aad_len, tag, 16, out_plaintext);
}

kav_c_status_t KavCAesGcm128Inhouse_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                            size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                            uint8_t *out_ciphertext, uint8_t *out_tag) {
    return sealOnce(key, 16, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag);
}

kav_c_status_t KavCAesGcm128Inhouse_decryptTruncatedTag(const uint8_t *key, const uint8_t *nonce,
                                                        const uint8_t *ciphertext, size_t ciphertext_len,
                                                        const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                                        size_t tag_len, uint8_t *out_plaintext) {
    // tag_len is passed on as given; the check in openOnce rejects values outside 12..16 before
    // the key is expanded.
    return openOnce(key, 16, nonce, ciphertext, ciphertext_len, aad, aad_len, tag, tag_len, out_plaintext);
}
