// kavCCoreLib/crypto/KavCAesGcm.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// AES-GCM (NIST SP 800-38D) with a 12-byte nonce and a 16-byte tag:
// KavCAesGcm_* for 256-bit keys, KavCAesGcm128_* for 128-bit keys. The
// ciphertext is as long as the plaintext and may overwrite it in place.
// Empty texts and AAD may be null. Decryption checks the tag first and on a
// mismatch returns KAV_CRYPTO_AUTH_FAILED without writing anything.
//
// Failures: KAV_PARAM_ERR for a missing pointer (or a truncated tag length
// outside 12..16), KAV_MEM_OVERRUN_ERR for a text longer than 2^32 - 2 blocks
// or an AAD whose bit length does not fit 64 bits, KAV_UNSUPPORTED from the
// external backend's stubs.

typedef enum KavCAesGcmBackend : uint32_t {
    // Zero names a real backend rather than "none", so a zero-initialised variable of this type
    // already selects one.
    KAV_AESGCM_BACKEND_OPENSSL = 0,
    KAV_AESGCM_BACKEND_INHOUSE = 1,
} KavCAesGcmBackend_t;

// No length is passed for the fixed-size buffers: key must hold 32 bytes, nonce 12, and out_tag
// needs room for 16. A nonce must not repeat under one key: two messages would share a keystream,
// and the XOR of their ciphertexts would equal the XOR of their plaintexts.
kav_c_status_t KavCAesGcm_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                  size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                  uint8_t *out_ciphertext, uint8_t *out_tag);
// The tag covers the AAD, the ciphertext and both lengths, so aad must be the same bytes as at
// encryption. With ciphertext_len 0 the call still authenticates the AAD. Test the status before
// reading out_plaintext, which keeps its old content after a mismatch.
kav_c_status_t KavCAesGcm_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                  size_t ciphertext_len, const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                  uint8_t *out_plaintext);
// The key is 16 bytes here, yet the parameter types equal those of the 256-bit function, so the
// compiler cannot catch a mix-up: of a 32-byte key only the first half would be used.
kav_c_status_t KavCAesGcm128_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                     size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                     uint8_t *out_ciphertext, uint8_t *out_tag);
// There is no tag_len parameter, so tag must point to all 16 bytes; a shorter tag belongs in the
// truncated-tag function.
kav_c_status_t KavCAesGcm128_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                     size_t ciphertext_len, const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                     uint8_t *out_plaintext);
// Compares the first tag_len bytes of the tag only; tag_len 12..16 (shorter
// tags are too weak to accept).
kav_c_status_t KavCAesGcm128_decryptTruncatedTag(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                                 size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                 const uint8_t *tag, size_t tag_len, uint8_t *out_plaintext);

// AES-GCM is deterministic for a given key, nonce, AAD and text, so a message sealed by one
// backend opens with the other.
kav_c_status_t KavCAesGcm_encryptWithBackend(KavCAesGcmBackend_t backend, const uint8_t *key, const uint8_t *nonce,
                                             const uint8_t *plaintext, size_t plaintext_len, const uint8_t *aad,
                                             size_t aad_len, uint8_t *out_ciphertext, uint8_t *out_tag);
kav_c_status_t KavCAesGcm_decryptWithBackend(KavCAesGcmBackend_t backend, const uint8_t *key, const uint8_t *nonce,
                                             const uint8_t *ciphertext, size_t ciphertext_len, const uint8_t *aad,
                                             size_t aad_len, const uint8_t *tag, uint8_t *out_plaintext);
kav_c_status_t KavCAesGcm128_encryptWithBackend(KavCAesGcmBackend_t backend, const uint8_t *key,
                                                const uint8_t *nonce, const uint8_t *plaintext, size_t plaintext_len,
                                                const uint8_t *aad, size_t aad_len, uint8_t *out_ciphertext,
                                                uint8_t *out_tag);
kav_c_status_t KavCAesGcm128_decryptWithBackend(KavCAesGcmBackend_t backend, const uint8_t *key,
                                                const uint8_t *nonce, const uint8_t *ciphertext,
                                                size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                const uint8_t *tag, uint8_t *out_plaintext);
// tag_len counts bytes, not bits: a 96-bit tag is 12, while passing 96 falls outside the range and
// gives KAV_PARAM_ERR.
kav_c_status_t KavCAesGcm128_decryptTruncatedTagWithBackend(KavCAesGcmBackend_t backend, const uint8_t *key,
                                                            const uint8_t *nonce, const uint8_t *ciphertext,
                                                            size_t ciphertext_len, const uint8_t *aad,
                                                            size_t aad_len, const uint8_t *tag, size_t tag_len,
                                                            uint8_t *out_plaintext);

// Each call expands the key and derives the GHASH key material afresh, then wipes it. For many
// messages under one key, kav_aesgcm_key_init followed by kav_aesgcm_key_seal does that work once.
kav_c_status_t KavCAesGcmInhouse_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                         size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                         uint8_t *out_ciphertext, uint8_t *out_tag);
// Takes the same route as the 128-bit truncated-tag function, with the key length set to 32 and
// the tag length fixed at 16.
kav_c_status_t KavCAesGcmInhouse_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                         size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                         const uint8_t *tag, uint8_t *out_plaintext);
// Differs from the 256-bit version only in the key length handed on, 16 instead of 32, which leads
// to 10 AES rounds instead of 14.
kav_c_status_t KavCAesGcm128Inhouse_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                            size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                            uint8_t *out_ciphertext, uint8_t *out_tag);
// Also serves full tags: with tag_len 16 the whole tag is compared, which is why no separate
// full-tag 128-bit function stands beside it.
kav_c_status_t KavCAesGcm128Inhouse_decryptTruncatedTag(const uint8_t *key, const uint8_t *nonce,
                                                        const uint8_t *ciphertext, size_t ciphertext_len,
                                                        const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                                        size_t tag_len, uint8_t *out_plaintext);

// Has the parameter list of its in-house counterpart, so a caller can switch between the two
// without changing arguments. A KAV_UNSUPPORTED result means that no ciphertext or tag was
// produced, so the output buffers must not be sent.
kav_c_status_t KavCAesGcmOpenssl_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                         size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                         uint8_t *out_ciphertext, uint8_t *out_tag);
kav_c_status_t KavCAesGcmOpenssl_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                         size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                         const uint8_t *tag, uint8_t *out_plaintext);
kav_c_status_t KavCAesGcm128Openssl_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                            size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                            uint8_t *out_ciphertext, uint8_t *out_tag);
// As in the in-house group, the 128-bit decryption takes the tag length, and 16 asks for the full
// comparison.
kav_c_status_t KavCAesGcm128Openssl_decryptTruncatedTag(const uint8_t *key, const uint8_t *nonce,
                                                        const uint8_t *ciphertext, size_t ciphertext_len,
                                                        const uint8_t *aad, size_t aad_len, const uint8_t *tag,
                                                        size_t tag_len, uint8_t *out_plaintext);
