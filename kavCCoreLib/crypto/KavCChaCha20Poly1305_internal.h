// kavCCoreLib/crypto/KavCChaCha20Poly1305_internal.h
#pragma once
#include <cstddef>
#include <cstdint>

// Poly1305's working state: r and the accumulator h in five 26-bit limbs,
// s as four words, and a partial block.
typedef struct Poly1305 {
    uint32_t r[5];
    uint32_t h[5];
    uint32_t pad[4];
    uint8_t buffer[16];
    size_t leftover;
} Poly1305_t;

// Runs of four blocks with AVX2 (h and r stay in the 26-bit form); returns
// the number of blocks it took (a multiple of 4, at least 4 when nblocks is).
size_t kav_poly1305_blocks_avx2(Poly1305_t *p, const uint8_t *m, size_t nblocks);
