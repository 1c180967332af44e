// kavCCoreLib/crypto/KavCAesCore_internal.h
#pragma once
#include <cstddef>
#include <cstdint>

// The constant-time software cipher behind the AES cores, for the GCM
// kernels and the tests that compare them (the AES-NI twins are GCM's own,
// KavCAesGcm_internal.h). nk is the key length in 32-bit words (4 or 8);
// rounds = nk + 6. Round keys are (rounds + 1) blocks of 16 bytes.
bool kav_aes_use_aesni(void);  // AES-NI, PCLMULQDQ, SSSE3 and SSE4.1, allowed by the test mask
void kav_aes_expand_key_ct(const uint8_t *key, int nk, uint8_t *roundKeys);

// The bitsliced cipher works on four blocks at once from round keys turned
// into its own form.
typedef struct KavCAesBitsliced {
    uint64_t rk[15][8];
    int rounds;
} KavCAesBitsliced_t;
void kav_aes_ct_load_keys(KavCAesBitsliced_t *bs, const uint8_t *roundKeys, int rounds);
// Encrypts nblocks (1..4) blocks of 16 bytes.
void kav_aes_ct_encrypt(const KavCAesBitsliced_t *bs, const uint8_t *in, uint8_t *out, size_t nblocks);
