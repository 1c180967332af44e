// kavCCoreLib/crypto/KavCChaCha20Poly1305.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// ChaCha20-Poly1305 (RFC 8439): 32-byte key, 12-byte nonce, 16-byte tag, the
// ciphertext as long as the plaintext (in place allowed). Empty texts and AAD
// may be null. Decryption checks the tag first and on a mismatch returns
// KAV_CRYPTO_AUTH_FAILED without writing anything. A text needing more
// blocks than the 32-bit counter leaves is refused with KAV_MEM_OVERRUN_ERR
// before anything is written.

typedef enum KavCChaCha20Poly1305Backend : uint32_t {
    KAV_CHACHA20_POLY1305_BACKEND_OPENSSL = 0,
    KAV_CHACHA20_POLY1305_BACKEND_INHOUSE = 1,
} KavCChaCha20Poly1305Backend_t;

kav_c_status_t KavCChaCha20Poly1305_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                            size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                            uint8_t *out_ciphertext, uint8_t *out_tag);
kav_c_status_t KavCChaCha20Poly1305_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                            size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                            const uint8_t *tag, uint8_t *out_plaintext);
kav_c_status_t KavCChaCha20Poly1305_encryptWithBackend(KavCChaCha20Poly1305Backend_t backend, const uint8_t *key,
                                                       const uint8_t *nonce, const uint8_t *plaintext,
                                                       size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                                       uint8_t *out_ciphertext, uint8_t *out_tag);
kav_c_status_t KavCChaCha20Poly1305_decryptWithBackend(KavCChaCha20Poly1305Backend_t backend, const uint8_t *key,
                                                       const uint8_t *nonce, const uint8_t *ciphertext,
                                                       size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                       const uint8_t *tag, uint8_t *out_plaintext);
kav_c_status_t KavCChaCha20Poly1305Inhouse_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                                   size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                                   uint8_t *out_ciphertext, uint8_t *out_tag);
kav_c_status_t KavCChaCha20Poly1305Inhouse_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                                   size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                   const uint8_t *tag, uint8_t *out_plaintext);
kav_c_status_t KavCChaCha20Poly1305Openssl_encrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *plaintext,
                                                   size_t plaintext_len, const uint8_t *aad, size_t aad_len,
                                                   uint8_t *out_ciphertext, uint8_t *out_tag);
kav_c_status_t KavCChaCha20Poly1305Openssl_decrypt(const uint8_t *key, const uint8_t *nonce, const uint8_t *ciphertext,
                                                   size_t ciphertext_len, const uint8_t *aad, size_t aad_len,
                                                   const uint8_t *tag, uint8_t *out_plaintext);

// The building blocks on their own. The block function needs every pointer;
// xor needs key and nonce, and with input or out null only len 0 (nothing to
// do); the MAC needs key and out_tag, and message when message_len > 0.
kav_c_status_t KavCChaCha20Inhouse_block(const uint8_t *key, uint32_t counter, const uint8_t *nonce,
                                         uint8_t *out_block);
kav_c_status_t KavCChaCha20Inhouse_xor(const uint8_t *key, uint32_t initial_counter, const uint8_t *nonce,
                                       const uint8_t *input, size_t len, uint8_t *out);
kav_c_status_t KavCPoly1305Inhouse_mac(const uint8_t *key, const uint8_t *message, size_t message_len,
                                       uint8_t *out_tag);
