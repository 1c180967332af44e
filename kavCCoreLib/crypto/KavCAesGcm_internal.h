// kavCCoreLib/crypto/KavCAesGcm_internal.h
#pragma once
#include <cstddef>
#include <cstdint>

// The GCM kernels behind KavCAesGcm*: the AES-NI/PCLMULQDQ set and the
// constant-time software set give the same bytes; a test runs both. Round
// keys are (rounds + 1) blocks in FIPS 197 byte order; the nonce is 12 bytes.
// Lengths were checked by the caller (at most 2^32 - 2 blocks of text).

// GCTR from inc32(J0): out = in XOR keystream (in place allowed).
void kav_gcm_aesni_ctr(const uint8_t *roundKeys, int rounds, const uint8_t *nonce, const uint8_t *in, size_t len,
                       uint8_t *out);
// The tag over aad and ciphertext.
void kav_gcm_aesni_tag(const uint8_t *roundKeys, int rounds, const uint8_t *nonce, const uint8_t *aad,
                       size_t aad_len, const uint8_t *ct, size_t len, uint8_t tag[16]);
// GCTR and the tag in one pass over the data.
void kav_gcm_aesni_seal(const uint8_t *roundKeys, int rounds, const uint8_t *nonce, const uint8_t *in, size_t len,
                        const uint8_t *aad, size_t aad_len, uint8_t *out, uint8_t tag[16]);

void kav_gcm_soft_ctr(const uint8_t *roundKeys, int rounds, const uint8_t *nonce, const uint8_t *in, size_t len,
                      uint8_t *out);
void kav_gcm_soft_tag(const uint8_t *roundKeys, int rounds, const uint8_t *nonce, const uint8_t *aad,
                      size_t aad_len, const uint8_t *ct, size_t len, uint8_t tag[16]);

// One GHASH multiplication Y = Y * H on blocks as they stand in the byte
// stream, for the tests that compare the two multipliers.
void kav_ghash_mul_soft(uint8_t y[16], const uint8_t h[16]);
void kav_ghash_mul_pclmul(uint8_t y[16], const uint8_t h[16]);
