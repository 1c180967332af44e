// kavCCoreLib/crypto/KavCAesGcm_internal.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/crypto/KavCAesCore_internal.h"
#include "kavCCoreLib/memory/KavCStatus.h"

// A keyed AES-GCM context: everything that depends on the key alone (the
// round keys, the GHASH key with the AES-NI path's powers H^1..H^8, the
// bitsliced key schedule of the software path) and the kernel table chosen
// when it was keyed. The one-shot KavCAesGcm* functions key one on the
// stack; a caller that seals many records under one key (a TLS record layer
// holds one per direction) keys it once:
//
//   KavCAesGcmKey_t k;
//   if (kav_aesgcm_key_init(&k, key, 16) != KAV_OK) ...;
//   auto wipe = kav::scope_exit([&] { kav_aesgcm_key_wipe(&k); });
//   for (each record) kav_aesgcm_key_seal(&k, nonce, rec, len, hdr, 5, out, tag);
//
// The context holds key material: kav_aesgcm_key_wipe is the one place that
// clears it. A keyed context is read-only while sealing and opening, so
// threads may share one.

struct KavCAesKernels;

typedef struct KavCAesGcmKey {
    alignas(16) uint8_t roundKeys[15 * 16];  // (rounds + 1) blocks, FIPS 197 byte order
    alignas(16) uint8_t ghashKey[8 * 16];    // in the kernel table's own form
    KavCAesBitsliced_t bitsliced;            // software kernels only
    int rounds;                              // 10 or 14
    const struct KavCAesKernels *kernels;
} KavCAesGcmKey_t;

// key_len 16 or 32 (KAV_PARAM_ERR otherwise, or for a null pointer). Uses
// the active kernel table; _with takes one (tests compare the tables).
kav_c_status_t kav_aesgcm_key_init(KavCAesGcmKey_t *ctx, const uint8_t *key, size_t key_len);
kav_c_status_t kav_aesgcm_key_init_with(KavCAesGcmKey_t *ctx, const struct KavCAesKernels *kernels,
                                        const uint8_t *key, size_t key_len);
// As KavCAesGcm_encrypt / KavCAesGcm128_decryptTruncatedTag, with the key
// already in the context (tag_len 12..16).
kav_c_status_t kav_aesgcm_key_seal(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len,
                                   const uint8_t *aad, size_t aad_len, uint8_t *out, uint8_t *tag);
kav_c_status_t kav_aesgcm_key_open(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len,
                                   const uint8_t *aad, size_t aad_len, const uint8_t *tag, size_t tag_len,
                                   uint8_t *out);
void kav_aesgcm_key_wipe(KavCAesGcmKey_t *ctx);  // accepts null

// The AES kernel family (see kavCCoreLib/thread/KavCKernelFamily_internal.h):
// the constant-time software table and the AES-NI/PCLMULQDQ table give the
// same bytes; tests run both. Lengths were checked by the caller (at most
// 2^32 - 2 blocks of text); the nonce is 12 bytes.
typedef struct KavCAesKernels {
    void (*expandKey)(const uint8_t *key, int nk, uint8_t *roundKeys);
    void (*encryptBlock)(const uint8_t *roundKeys, int rounds, const uint8_t in[16], uint8_t out[16]);
    // Fills ghashKey (and bitsliced) from roundKeys and rounds.
    void (*gcmInit)(KavCAesGcmKey_t *ctx);
    // GCTR from inc32(J0): out = in XOR keystream (in place allowed).
    void (*gcmCtr)(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len, uint8_t *out);
    // The tag over aad and ciphertext.
    void (*gcmTag)(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *aad, size_t aad_len,
                   const uint8_t *ct, size_t len, uint8_t tag[16]);
    // GCTR and the tag in one pass over the data.
    void (*gcmSeal)(const KavCAesGcmKey_t *ctx, const uint8_t *nonce, const uint8_t *in, size_t len,
                    const uint8_t *aad, size_t aad_len, uint8_t *out, uint8_t tag[16]);
    // One GHASH multiplication Y = Y * H on blocks as they stand in the byte stream.
    void (*ghashMul)(uint8_t y[16], const uint8_t h[16]);
} KavCAesKernels_t;

extern const KavCAesKernels_t kav_aes_kernels_soft;
extern const KavCAesKernels_t kav_aes_kernels_aesni;  // AES-NI, PCLMULQDQ, SSSE3, SSE4.1
const KavCAesKernels_t *kav_aes_kernels(void);        // chosen once
#if defined(KAV_TEST_HOOKS)
void _kav_aes_kernels_force(const KavCAesKernels_t *t);  // null: choose again
#endif

// The multipliers by name, for the tests that compare them.
void kav_ghash_mul_soft(uint8_t y[16], const uint8_t h[16]);
void kav_ghash_mul_pclmul(uint8_t y[16], const uint8_t h[16]);
// The AES-NI block kernels, twins of the software ones of
// KavCAesCore_internal.h (same round-key layout).
void kav_aes_expand_key_aesni(const uint8_t *key, int nk, uint8_t *roundKeys);
void kav_aes_aesni_encrypt_block(const uint8_t *roundKeys, int rounds, const uint8_t in[16], uint8_t out[16]);
