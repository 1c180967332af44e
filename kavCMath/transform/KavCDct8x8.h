// kavCMath/transform/KavCDct8x8.h
#pragma once
#include <cstddef>
#include <cstdint>

// The integer 8x8 DCTs of the JPEG codec (Loeffler-Ligtenberg-Moschytz,
// 13-bit constants, 2 extra bits between the passes). Blocks are 64 int16 in
// natural (row-major) order, index v * 8 + u. The inverse transforms
// dequantise first (each coefficient times its quantisation entry) and write
// clamped 8-bit samples, rows `stride` bytes apart; the reduced ones write
// 4x4, 2x2 or 1x1 samples from a full coefficient block (scaled decoding).
// The forward transform takes level-shifted samples (sample - 128) and gives
// eight times the orthonormal coefficients.
//
// Any input is safe: arithmetic wraps in 32 bits. The SSE2 kernels (and
// the AVX2 inverse, which gives the SSE2 inverse's bytes for every input) give
// exactly the scalar kernels' results for every block whose dequantised
// coefficients and first-pass results fit 16 bits (every block made from
// 8-bit samples); beyond that only the scalar results are specified.
// No state but the kernel choice, made once on the first call.

typedef void (*KavCDct8x8_inverseFn)(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride);
typedef void (*KavCDct8x8_forwardFn)(const int16_t *in, int16_t *out);

void KavCDct8x8_inverse(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride);
void KavCDct8x8_inverse4x4(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride);
void KavCDct8x8_inverse2x2(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride);
void KavCDct8x8_inverse1x1(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride);
// The 8x8 inverse of a block whose coefficients past the DC are all zero:
// one value fills the block (the scalar kernel's, for any DC).
void KavCDct8x8_inverseDcOnly(int16_t dc, uint16_t quant, uint8_t *out, ptrdiff_t stride);
void KavCDct8x8_forward(const int16_t *in, int16_t *out);
// Two 8x8 inverses at once (block i from coef[i] and quant[i] to out[i],
// rows stride[i] apart): the bytes of two KavCDct8x8_inverse calls, in less
// time where the processor can hold both blocks in one register set.
typedef void (*KavCDct8x8_inversePairFn)(const int16_t *const coef[2], const uint16_t *const quant[2],
                                         uint8_t *const out[2], const ptrdiff_t stride[2]);
void KavCDct8x8_inversePair(const int16_t *const coef[2], const uint16_t *const quant[2], uint8_t *const out[2],
                            const ptrdiff_t stride[2]);

void KavCDct8x8_inverse_scalar(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride);
void KavCDct8x8_inverse_sse2(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride);
void KavCDct8x8_inverse_avx2(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride);
// The scalar twin of the pair: the scalar inverse twice.
void KavCDct8x8_inversePair_scalar(const int16_t *const coef[2], const uint16_t *const quant[2], uint8_t *const out[2],
                                   const ptrdiff_t stride[2]);
void KavCDct8x8_inversePair_avx2(const int16_t *const coef[2], const uint16_t *const quant[2], uint8_t *const out[2],
                                 const ptrdiff_t stride[2]);
void KavCDct8x8_inverse4x4_scalar(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride);
void KavCDct8x8_inverse2x2_scalar(const int16_t *coef, const uint16_t *quant, uint8_t *out, ptrdiff_t stride);
void KavCDct8x8_forward_scalar(const int16_t *in, int16_t *out);
void KavCDct8x8_forward_sse2(const int16_t *in, int16_t *out);

// The kernels in use (the selection runs if it has not yet).
KavCDct8x8_inverseFn KavCDct8x8_selectedInverse(void);
KavCDct8x8_forwardFn KavCDct8x8_selectedForward(void);
KavCDct8x8_inversePairFn KavCDct8x8_selectedInversePair(void);
