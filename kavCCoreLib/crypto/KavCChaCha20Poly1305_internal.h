// kavCCoreLib/crypto/KavCChaCha20Poly1305_internal.h
#pragma once
#include <cstddef>
#include <cstdint>

#include "kavCCoreLib/memory/KavCStatus.h"

// Poly1305's working state: r and the accumulator h in five 26-bit limbs,
// s as four words, and a partial block.
typedef struct Poly1305 {
    uint32_t r[5];
    uint32_t h[5];
    uint32_t pad[4];
    uint8_t buffer[16];
    size_t leftover;
} Poly1305_t;

// ChaCha20 over whole 64-byte blocks from the state's counter on (no counter
// checks); the AVX2 kernel takes multiples of 512 bytes.
void kav_chacha20_blocks_scalar(const uint32_t state[16], const uint8_t *in, uint8_t *out, size_t nblocks);
void kav_chacha20_blocks_avx2(const uint32_t state[16], const uint8_t *in, uint8_t *out, size_t nblocks);

// Runs of four blocks with AVX2 (h and r stay in the 26-bit form); returns
// the number of blocks it took (a multiple of 4, at least 4 when nblocks is).
size_t kav_poly1305_blocks_avx2(Poly1305_t *p, const uint8_t *m, size_t nblocks);

// The ChaCha20-Poly1305 kernel family (see
// kavCCoreLib/thread/KavCKernelFamily_internal.h). Both slots take any number
// of whole blocks; the AVX2 table runs what it can eight ChaCha20 blocks and
// four Poly1305 blocks at a time and the rest with the scalar code.
typedef struct KavCChaChaKernels {
    // out = in XOR the keystream of nblocks 64-byte blocks from state (whose
    // counter the caller advances).
    void (*chacha20Blocks)(const uint32_t state[16], const uint8_t *in, uint8_t *out, size_t nblocks);
    // Absorbs nblocks full 16-byte blocks.
    void (*poly1305Blocks)(Poly1305_t *p, const uint8_t *m, size_t nblocks);
} KavCChaChaKernels_t;
extern const KavCChaChaKernels_t kav_chacha_kernels_scalar;
extern const KavCChaChaKernels_t kav_chacha_kernels_avx2;
const KavCChaChaKernels_t *kav_chacha_kernels(void);  // chosen once
#if defined(KAV_TEST_HOOKS)
void _kav_chacha_kernels_force(const KavCChaChaKernels_t *t);  // null: choose again
#endif

// A keyed ChaCha20-Poly1305 context, the counterpart of KavCAesGcmKey_t
// (KavCAesGcm_internal.h): the key and the kernel table chosen when it was
// keyed; kav_chacha20poly1305_key_wipe is the one place that clears it.
typedef struct KavCChaCha20Poly1305Key {
    uint32_t keyWords[8];
    const KavCChaChaKernels_t *kernels;
} KavCChaCha20Poly1305Key_t;

// key_len must be 32 (KAV_PARAM_ERR otherwise, or for a null pointer).
kav_c_status_t kav_chacha20poly1305_key_init(KavCChaCha20Poly1305Key_t *ctx, const uint8_t *key, size_t key_len);
kav_c_status_t kav_chacha20poly1305_key_init_with(KavCChaCha20Poly1305Key_t *ctx, const KavCChaChaKernels_t *kernels,
                                                  const uint8_t *key, size_t key_len);
// As KavCChaCha20Poly1305_encrypt / _decrypt with the key in the context.
kav_c_status_t kav_chacha20poly1305_key_seal(const KavCChaCha20Poly1305Key_t *ctx, const uint8_t *nonce,
                                             const uint8_t *in, size_t len, const uint8_t *aad, size_t aad_len,
                                             uint8_t *out, uint8_t *tag);
kav_c_status_t kav_chacha20poly1305_key_open(const KavCChaCha20Poly1305Key_t *ctx, const uint8_t *nonce,
                                             const uint8_t *in, size_t len, const uint8_t *aad, size_t aad_len,
                                             const uint8_t *tag, uint8_t *out);
void kav_chacha20poly1305_key_wipe(KavCChaCha20Poly1305Key_t *ctx);  // accepts null
