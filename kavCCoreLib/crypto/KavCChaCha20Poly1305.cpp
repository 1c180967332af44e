// kavCCoreLib/crypto/KavCChaCha20Poly1305.cpp
// Fronts of ChaCha20-Poly1305 and the external backend's stubs.
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305.h"

#include "kavCCoreLib/crypto/KavCCrypto_internal.h"

// This front has no argument tests of its own. The in-house code checks the pointers and the
// length, and its status goes back unchanged, so a new status there reaches callers of this
// function too.
kav_c_status_t KavCChaCha20Poly1305_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                            size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                            uint8_t *out_ciphertext, uint8_t *out_tag) {
    return KavCChaCha20Poly1305Inhouse_encrypt(key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext,
                                               out_tag);
}

// The tag comes before the output here, while encryption takes the output before the tag. Both are
// byte pointers, so a swapped pair of non-const buffers would still compile.
kav_c_status_t KavCChaCha20Poly1305_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                            size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                            const uint8_t *tag, uint8_t *out_plaintext) {
    return KavCChaCha20Poly1305Inhouse_decrypt(key, nonce, ciphertext, ciphertext_len, aad, aad_len, tag,
                                               out_plaintext);
}

// The two candidates must keep the same signature, because the one argument list after them has to
// fit either. A parameter added to one backend has to be added to the other and here.
kav_c_status_t KavCChaCha20Poly1305_encryptWithBackend(KavCChaCha20Poly1305Backend_t backend, const uint8_t *key,
                                                       const uint8_t *nonce, const uint8_t *plaintext,
                                                       size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                                       uint8_t *out_ciphertext, uint8_t *out_tag) {
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCChaCha20Poly1305Inhouse_encrypt,
                                 KavCChaCha20Poly1305Openssl_encrypt, key, nonce, plaintext, plaintext_len, aad,
                                 aad_len, out_ciphertext, out_tag);
}

// As in the encrypting variant, both candidates share one argument list, here in the order of
// decryption with the tag ahead of the output.
kav_c_status_t KavCChaCha20Poly1305_decryptWithBackend(KavCChaCha20Poly1305Backend_t backend, const uint8_t *key,
                                                       const uint8_t *nonce, const uint8_t *ciphertext,
                                                       size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                       const uint8_t *tag, uint8_t *out_plaintext) {
    return kav_crypto_by_backend(backend, KAV_PARAM_ERR, KavCChaCha20Poly1305Inhouse_decrypt,
                                 KavCChaCha20Poly1305Openssl_decrypt, key, nonce, ciphertext, ciphertext_len, aad,
                                 aad_len, tag, out_plaintext);
}

// The pointer test is evaluated first and its status is handed to the stub helper with the
// function's name. Nothing here encrypts or computes a tag.
kav_c_status_t KavCChaCha20Poly1305Openssl_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                                   size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                                   uint8_t *out_ciphertext, uint8_t *out_tag) {
    return kav_crypto_stub(
        kav_aead_check_pointers(key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag),
        "KavCChaCha20Poly1305Openssl_encrypt");
}

// The shared pointer test expects the output before the tag, so the last two arguments are passed
// in the reverse of this function's own parameter order.
kav_c_status_t KavCChaCha20Poly1305Openssl_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                                   size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                   const uint8_t *tag, uint8_t *out_plaintext) {
    return kav_crypto_stub(
        kav_aead_check_pointers(key, nonce, ciphertext, ciphertext_len, aad, aad_len, out_plaintext, tag),
        "KavCChaCha20Poly1305Openssl_decrypt");
}
