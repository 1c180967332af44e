// kavCCoreLib/crypto/KavCAesGcm.cpp
// Fronts of AES-GCM, the argument tests and the external backend's stubs.
#include "kavCCoreLib/crypto/KavCAesGcm.h"

#include "kavCCoreLib/crypto/KavCAesGcm_internal_checks.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"

namespace {
// Routes AES-GCM calls to an implementation and holds the argument checks that bound their input.
// The plain entry points go straight to the in-house code, while the variants with a backend
// argument choose between the in-house and the OpenSSL-named functions on each call. Those
// OpenSSL-named functions do no encryption here: they run the argument check and pass its status,
// with their own name, to a stub helper. For the 128-bit decryption, a full tag is simply the
// truncated-tag path with a length of 16.
constexpr uint64_t kMaxText = (uint64_t{0xFFFFFFFF} - 1) * 16;  // 2^32 - 2 blocks
// GCM stores the length of the additional data in bits in a 64-bit field: (2^61 - 1) * 8 = 2^64 -
// 8 still fits, while one byte more would give 2^64 and wrap to 0.
constexpr uint64_t kMaxAad = (uint64_t{1} << 61) - 1;           // bit length within 64 bits
}  // namespace

// Pointer errors take precedence over length errors, since the limits are tested only after the
// pointer check has passed. Nothing is read from or written to the buffers by the limit test
// itself.
kav_c_status_t kav_aesgcm_check_seal(const uint8_t *key, const uint8_t *nonce, const uint8_t *in, size_t len,
                                     const uint8_t *aad, size_t aad_len, const uint8_t *out, const uint8_t *tag) {
    const kav_c_status_t st = kav_aead_check_pointers(key, nonce, in, len, aad, aad_len, out, tag);
    if (st != KAV_OK) return st;
    // GCM counts blocks with 32 bits, and with a 96-bit nonce the first counter value masks the
    // tag, which leaves 2^32 - 2 blocks, or 68719476704 bytes, before key stream would repeat.
    // Widening to 64 bits keeps the comparison valid where size_t is narrower.
    if (static_cast<uint64_t>(len) > kMaxText || static_cast<uint64_t>(aad_len) > kMaxAad) return KAV_MEM_OVERRUN_ERR;
    return KAV_OK;
}

// Opening has the same pointer and length rules as sealing, so only the tag length is tested here;
// in stands for the ciphertext and out for the plaintext.
kav_c_status_t kav_aesgcm_check_open(const uint8_t *key, const uint8_t *nonce, const uint8_t *in, size_t len,
                                     const uint8_t *aad, size_t aad_len, const uint8_t *tag, size_t tag_len,
                                     const uint8_t *out) {
    // Accepts tags of 96 to 128 bits: 12 and 16 pass, 11 and 17 are refused before any pointer is
    // looked at.
    if (tag_len < 12 || tag_len > 16) return KAV_PARAM_ERR;
    return kav_aesgcm_check_seal(key, nonce, in, len, aad, aad_len, out, tag);
}

// Neither a key length nor a nonce length is passed, so the caller must supply buffers of the
// sizes the cipher expects. The status of the in-house code is returned unchanged.
kav_c_status_t KavCAesGcm_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                  size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                  uint8_t *out_ciphertext, uint8_t *out_tag) {
    return KavCAesGcmInhouse_encrypt(key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag);
}

// The tag carries no length argument: unlike the 128-bit variant, this one has no truncated-tag
// entry point, so the caller must provide a full tag.
kav_c_status_t KavCAesGcm_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                  size_t ciphertext_len, const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                  uint8_t *out_plaintext) {
    return KavCAesGcmInhouse_decrypt(key, nonce, ciphertext, ciphertext_len, aad, aad_len, tag, out_plaintext);
}

kav_c_status_t KavCAesGcm128_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                     size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                     uint8_t *out_ciphertext, uint8_t *out_tag) {
    return KavCAesGcm128Inhouse_encrypt(key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag);
}

kav_c_status_t KavCAesGcm128_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                     size_t ciphertext_len, const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                     uint8_t *out_plaintext) {
    // The 16 selects the full tag, so full and shortened tags share one decryption path and cannot
    // drift apart.
    return KavCAesGcm128Inhouse_decryptTruncatedTag(key, nonce, ciphertext, ciphertext_len, aad, aad_len, tag, 16,
                                                    out_plaintext);
}

// The caller's tag_len is forwarded as it is; this front does not test its range.
kav_c_status_t KavCAesGcm128_decryptTruncatedTag(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                                 size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                 const uint8_t *tag, size_t tag_len, uint8_t *out_plaintext) {
    return KavCAesGcm128Inhouse_decryptTruncatedTag(key, nonce, ciphertext, ciphertext_len, aad, aad_len, tag,
                                                    tag_len, out_plaintext);
}

// The two candidate functions take the same parameters in the same order, because a single
// argument list serves whichever is chosen. A change to one signature must therefore be made to
// the other as well.
kav_c_status_t KavCAesGcm_encryptWithBackend(KavCAesGcmBackend_t backend, const uint8_t *key, const uint8_t *nonce,
                                             const uint8_t *plaintext, size_t plaintext_len, const uint8_t *aad,
                                             size_t aad_len, uint8_t *out_ciphertext, uint8_t *out_tag) {
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCAesGcmInhouse_encrypt, KavCAesGcmOpenssl_encrypt, key,
                                 nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag);
}

// The decrypting pair must match in the same way, with the tag as an input placed before the
// output buffer.
kav_c_status_t KavCAesGcm_decryptWithBackend(KavCAesGcmBackend_t backend, const uint8_t *key, const uint8_t *nonce,
                                             const uint8_t *ciphertext, size_t ciphertext_len, const uint8_t *aad,
                                             size_t aad_len, const uint8_t *tag, uint8_t *out_plaintext) {
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCAesGcmInhouse_decrypt, KavCAesGcmOpenssl_decrypt, key,
                                 nonce, ciphertext, ciphertext_len, aad, aad_len, tag, out_plaintext);
}

kav_c_status_t KavCAesGcm128_encryptWithBackend(KavCAesGcmBackend_t backend, const uint8_t *key,
                                                const uint8_t *nonce, const uint8_t *plaintext, size_t plaintext_len,
                                                const uint8_t *aad, size_t aad_len, uint8_t *out_ciphertext,
                                                uint8_t *out_tag) {
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCAesGcm128Inhouse_encrypt, KavCAesGcm128Openssl_encrypt,
                                 key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag);
}

kav_c_status_t KavCAesGcm128_decryptWithBackend(KavCAesGcmBackend_t backend, const uint8_t *key,
                                                const uint8_t *nonce, const uint8_t *ciphertext,
                                                size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                const uint8_t *tag, uint8_t *out_plaintext) {
    // Goes through the truncated-tag variant with length 16, so the backend choice for 128-bit
    // decryption is made in one place.
    return KavCAesGcm128_decryptTruncatedTagWithBackend(backend, key, nonce, ciphertext, ciphertext_len, aad, aad_len,
                                                        tag, 16, out_plaintext);
}

kav_c_status_t KavCAesGcm128_decryptTruncatedTagWithBackend(KavCAesGcmBackend_t backend, const uint8_t *key,
                                                            const uint8_t *nonce, const uint8_t *ciphertext,
                                                            size_t ciphertext_len, const uint8_t *aad,
                                                            size_t aad_len, const uint8_t *tag, size_t tag_len,
                                                            uint8_t *out_plaintext) {
    // tag_len travels with the other arguments to the chosen function, so each backend has to
    // apply the tag length rule itself.
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCAesGcm128Inhouse_decryptTruncatedTag,
                                 KavCAesGcm128Openssl_decryptTruncatedTag, key, nonce, ciphertext, ciphertext_len,
                                 aad, aad_len, tag, tag_len, out_plaintext);
}

kav_c_status_t KavCAesGcmOpenssl_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                         size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                         uint8_t *out_ciphertext, uint8_t *out_tag) {
    // The check is evaluated before the helper runs, so the helper receives its finished status.
    // No output buffer is handed to the helper, which leaves ciphertext and tag unwritten.
    return kav_crypto_stub(
        kav_aesgcm_check_seal(key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag),
        "KavCAesGcmOpenssl_encrypt");
}

kav_c_status_t KavCAesGcmOpenssl_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                         size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                         const uint8_t *tag, uint8_t *out_plaintext) {
    // This signature has no tag length, so the check is given the full 16 bytes, which always
    // meets its range test.
    return kav_crypto_stub(
        kav_aesgcm_check_open(key, nonce, ciphertext, ciphertext_len, aad, aad_len, tag, 16, out_plaintext),
        "KavCAesGcmOpenssl_decrypt");
}

kav_c_status_t KavCAesGcm128Openssl_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                            size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                            uint8_t *out_ciphertext, uint8_t *out_tag) {
    // Key size plays no part in the check, so the 128-bit stub uses the same one.
    return kav_crypto_stub(
        kav_aesgcm_check_seal(key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag),
        "KavCAesGcm128Openssl_encrypt");
}

kav_c_status_t KavCAesGcm128Openssl_decryptTruncatedTag(const uint8_t *key, const uint8_t *nonce,
                                                        const uint8_t *ciphertext, size_t ciphertext_len,
                                                        const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                                        size_t tag_len, uint8_t *out_plaintext) {
    // Here the caller's tag_len reaches the range test, so a length of 8, for example, makes the
    // check yield KAV_PARAM_ERR.
    return kav_crypto_stub(
        kav_aesgcm_check_open(key, nonce, ciphertext, ciphertext_len, aad, aad_len, tag, tag_len, out_plaintext),
        "KavCAesGcm128Openssl_decryptTruncatedTag");
}
