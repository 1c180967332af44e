// kavCCoreLib/crypto/KavCChaCha20Poly1305.cpp
// Fronts of ChaCha20-Poly1305 and the external backend's stubs.
#include "kavCCoreLib/crypto/KavCChaCha20Poly1305.h"

#include "kavCCoreLib/crypto/KavCChaCha20Poly1305_internal.h"
#include "kavCCoreLib/crypto/KavCCrypto_internal.h"

kav_c_status_t KavCChaCha20Poly1305_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                            size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                            uint8_t *out_ciphertext, uint8_t *out_tag) {
    return KavCChaCha20Poly1305Inhouse_encrypt(key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext,
                                               out_tag);
}

kav_c_status_t KavCChaCha20Poly1305_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                            size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                            const uint8_t *tag, uint8_t *out_plaintext) {
    return KavCChaCha20Poly1305Inhouse_decrypt(key, nonce, ciphertext, ciphertext_len, aad, aad_len, tag,
                                               out_plaintext);
}

kav_c_status_t KavCChaCha20Poly1305_encryptWithBackend(KavCChaCha20Poly1305Backend_t backend, const uint8_t *key,
                                                       const uint8_t *nonce, const uint8_t *plaintext,
                                                       size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                                       uint8_t *out_ciphertext, uint8_t *out_tag) {
    switch (backend) {
    case KAV_CHACHA20_POLY1305_BACKEND_INHOUSE:
        return KavCChaCha20Poly1305Inhouse_encrypt(key, nonce, plaintext, plaintext_len, aad, aad_len,
                                                   out_ciphertext, out_tag);
    case KAV_CHACHA20_POLY1305_BACKEND_OPENSSL:
        return KavCChaCha20Poly1305Openssl_encrypt(key, nonce, plaintext, plaintext_len, aad, aad_len,
                                                   out_ciphertext, out_tag);
    }
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCChaCha20Poly1305_decryptWithBackend(KavCChaCha20Poly1305Backend_t backend, const uint8_t *key,
                                                       const uint8_t *nonce, const uint8_t *ciphertext,
                                                       size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                       const uint8_t *tag, uint8_t *out_plaintext) {
    switch (backend) {
    case KAV_CHACHA20_POLY1305_BACKEND_INHOUSE:
        return KavCChaCha20Poly1305Inhouse_decrypt(key, nonce, ciphertext, ciphertext_len, aad, aad_len, tag,
                                                   out_plaintext);
    case KAV_CHACHA20_POLY1305_BACKEND_OPENSSL:
        return KavCChaCha20Poly1305Openssl_decrypt(key, nonce, ciphertext, ciphertext_len, aad, aad_len, tag,
                                                   out_plaintext);
    }
    return KAV_PARAM_ERR;
}

kav_c_status_t KavCChaCha20Poly1305Openssl_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                                   size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                                   uint8_t *out_ciphertext, uint8_t *out_tag) {
    const kav_c_status_t st =
        kav_chacha20poly1305_check(key, nonce, plaintext, plaintext_len, aad, aad_len, out_ciphertext, out_tag);
    if (st != KAV_OK) return st;
    kav_crypto_log_not_compiled("KavCChaCha20Poly1305Openssl_encrypt");
    return KAV_UNSUPPORTED;
}

kav_c_status_t KavCChaCha20Poly1305Openssl_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                                   size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                   const uint8_t *tag, uint8_t *out_plaintext) {
    const kav_c_status_t st =
        kav_chacha20poly1305_check(key, nonce, ciphertext, ciphertext_len, aad, aad_len, out_plaintext, tag);
    if (st != KAV_OK) return st;
    kav_crypto_log_not_compiled("KavCChaCha20Poly1305Openssl_decrypt");
    return KAV_UNSUPPORTED;
}
