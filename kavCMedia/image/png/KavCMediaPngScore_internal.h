// kavCMedia/image/png/KavCMediaPngScore_internal.h
#pragma once
// The encoder's filter score: the sum over a filtered row of each byte's
// magnitude read as a signed value (b below 128, else 256 - b), in 64 bits.
// The AVX2 kernel gives the scalar twin's score for every row.
#include <cstdint>

uint64_t kav_png_score_scalar(const uint8_t *row, uint32_t n);
uint64_t kav_png_score_avx2(const uint8_t *row, uint32_t n);  // AVX2
// The kernel of this processor, chosen once.
typedef uint64_t (*KavCMediaPngScoreFn_t)(const uint8_t *row, uint32_t n);
KavCMediaPngScoreFn_t kav_png_score(void);
