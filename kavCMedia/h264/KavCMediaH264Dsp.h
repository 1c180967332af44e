// kavCMedia/h264/KavCMediaH264Dsp.h
#pragma once
#include <cstddef>
#include <cstdint>

// The H.264 decoder's per-block sample kernels: fractional-sample
// interpolation, averaging and weighting of predictions, the filtering of one
// deblocking edge, and inverse transform plus add. One table holds them all;
// an 8-bit half works on byte samples, a 16-bit half on 16-bit samples of
// pictures deeper than 8 bits. Strides count samples. The kernels are pure:
// no state, no allocation, any number of threads at once.
//
// The table is a kernel family: one constant table per instruction set, the
// active one chosen once per process, and each decoder copies it into its own
// context (KavCMedia_H264Dsp_init) and never asks the processor again.

enum {
    KAV_H264_DEBLOCK_LUMA = 0,
    KAV_H264_DEBLOCK_LUMA_STRONG = 1,
    KAV_H264_DEBLOCK_CHROMA = 2,
    KAV_H264_DEBLOCK_CHROMA_STRONG = 3,
};

// The luma-style edges of one 16x16 block of 8-bit samples, described for
// deblockLumaMb: [0..3] the vertical edges left to right, [4..7] the
// horizontal ones top to bottom. Per edge one bS per four lines (0 leaves
// them alone, 4 and above filter strongly), the thresholds and the tc0 row
// (kav_h264_tc0) of the edge's indexA; byte 3 of a tc0 row is unused.
typedef struct KavCMedia_H264DeblockMb {
    uint8_t bS[8][4];
    uint8_t tc0[8][4];
    int16_t alpha[8];
    int16_t beta[8];
} KavCMedia_H264DeblockMb_t;

typedef struct KavCMedia_H264Dsp {
    // Quarter-sample luma prediction of a w x h block whose first sample is
    // src: it reads the block's own samples and, only along a direction
    // whose fraction is not 0, the two before and the three after them
    // (callers read blocks with whole vectors straight from the plane up to
    // its edges). So does lumaQpel16.
    void (*lumaQpel)(uint8_t *dst, ptrdiff_t dstStride, const uint8_t *src, ptrdiff_t srcStride, int w, int h,
                     int xFrac, int yFrac);
    // Eighth-sample chroma prediction of a w x h block: it reads the block's
    // own samples, the column right of them only when xFrac is not 0 and the
    // row below them only when yFrac is not 0. So do chromaEpel16 and
    // chromaEpelPair.
    void (*chromaEpel)(uint8_t *dst, ptrdiff_t dstStride, const uint8_t *src, ptrdiff_t srcStride, int w, int h,
                       int xFrac, int yFrac);
    void (*avg)(uint8_t *dst, ptrdiff_t dstStride, const uint8_t *a, ptrdiff_t aStride, const uint8_t *b,
                ptrdiff_t bStride, int w, int h);
    void (*weight)(uint8_t *dst, ptrdiff_t dstStride, const uint8_t *src, ptrdiff_t srcStride, int w, int h,
                   int logWD, int weight, int offset);
    void (*biweight)(uint8_t *dst, ptrdiff_t dstStride, const uint8_t *p0, const uint8_t *p1, ptrdiff_t stride,
                     int w, int h, int logWD, int w0, int w1, int offset);
    void (*deblockEdge)(uint8_t *q, ptrdiff_t across, ptrdiff_t along, int n, int alpha, int beta,
                        const int8_t *tc0, int kind);
    void (*idctAdd4)(uint8_t *dst, ptrdiff_t stride, const int32_t *coeff);
    void (*idctAdd8)(uint8_t *dst, ptrdiff_t stride, const int32_t *coeff);

    void (*lumaQpel16)(uint16_t *dst, ptrdiff_t dstStride, const uint16_t *src, ptrdiff_t srcStride, int w, int h,
                       int xFrac, int yFrac, int max);
    void (*chromaEpel16)(uint16_t *dst, ptrdiff_t dstStride, const uint16_t *src, ptrdiff_t srcStride, int w,
                         int h, int xFrac, int yFrac);
    void (*avg16)(uint16_t *dst, ptrdiff_t dstStride, const uint16_t *a, ptrdiff_t aStride, const uint16_t *b,
                  ptrdiff_t bStride, int w, int h);
    void (*weight16)(uint16_t *dst, ptrdiff_t dstStride, const uint16_t *src, ptrdiff_t srcStride, int w, int h,
                     int logWD, int weight, int offset, int max);
    void (*biweight16)(uint16_t *dst, ptrdiff_t dstStride, const uint16_t *p0, const uint16_t *p1,
                       ptrdiff_t stride, int w, int h, int logWD, int w0, int w1, int offset, int max);
    void (*deblockEdge16)(uint16_t *q, ptrdiff_t across, ptrdiff_t along, int n, int alpha, int beta,
                          const int16_t *tc0, int kind, int maxSample);
    void (*idctAdd4_16)(uint16_t *dst, ptrdiff_t stride, const int32_t *coeff, int max);
    void (*idctAdd8_16)(uint16_t *dst, ptrdiff_t stride, const int32_t *coeff, int max);

    // The eight edges of one block in the filter's order, all vertical ones
    // first; `q` is the block's top-left sample. Vertical edge 0 reads and
    // writes the four columns left of the block, horizontal edge 0 the four
    // rows above it, each only when one of its bS values is not 0.
    void (*deblockLumaMb)(uint8_t *q, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mb);
    // The same for the 8x8 blocks of both 4:2:0 chroma planes (cb, cr: their
    // top-left samples; one stride), chroma-style, each plane by its own
    // description: vertical edges [0] and [1] at columns 0 and 4, horizontal
    // ones [4] and [5] at rows 0 and 4, one bS per two lines; the other slots
    // are unused. The columns left of / rows above both blocks are read and
    // written when edge 0 of either plane has a strength (the walk gives both
    // planes the same strengths).
    void (*deblockChromaMb)(uint8_t *cb, uint8_t *cr, ptrdiff_t stride, const KavCMedia_H264DeblockMb_t *mbCb,
                            const KavCMedia_H264DeblockMb_t *mbCr);
    // chromaEpel of one block of both 8-bit chroma planes, which share the
    // vector and the strides: cb from srcCb, cr from srcCr.
    void (*chromaEpelPair)(uint8_t *cb, uint8_t *cr, ptrdiff_t dstStride, const uint8_t *srcCb,
                           const uint8_t *srcCr, ptrdiff_t srcStride, int w, int h, int xFrac, int yFrac);
    // Block scaling in place, as KavCMedia_H264Transform_dequant4x4 / 8x8;
    // levelScale is a row of KavCMedia_H264Transform_initLevelScale (the
    // vector kernels rely on its range).
    void (*dequant4x4)(int32_t *coeff, const int32_t *levelScale, int qP, bool skipDc, int bitDepth);
    void (*dequant8x8)(int32_t *coeff, const int32_t *levelScale, int qP, int bitDepth);
    // lumaQpel and chromaEpelPair of the second list's prediction of a block
    // predicted from two, averaged straight into the first list's already in
    // dst as avg averages them: dst = (dst + prediction + 1) >> 1. They read
    // what lumaQpel and chromaEpelPair read, and dst.
    void (*lumaQpelAvg)(uint8_t *dst, ptrdiff_t dstStride, const uint8_t *src, ptrdiff_t srcStride, int w, int h,
                        int xFrac, int yFrac);
    void (*chromaEpelPairAvg)(uint8_t *cb, uint8_t *cr, ptrdiff_t dstStride, const uint8_t *srcCb,
                              const uint8_t *srcCr, ptrdiff_t srcStride, int w, int h, int xFrac, int yFrac);
} KavCMedia_H264Dsp_t;

// Copies the process's kernel table (the fastest set this processor runs,
// chosen on the first call) into the caller's table.
void KavCMedia_H264Dsp_init(KavCMedia_H264Dsp_t *dsp);
// Copies the portable kernels, whatever the processor.
void KavCMedia_H264Dsp_initScalar(KavCMedia_H264Dsp_t *dsp);
// Writes the SSE4.1 kernels into every slot. Only for a processor
// with SSSE3 and SSE4.1; KavCMedia_H264Dsp_init asks before it installs them,
// and tests call it directly to hold each kernel to its portable twin.
void KavCMedia_H264Dsp_initSse41(KavCMedia_H264Dsp_t *dsp);
// The SSE4.1 set with the deblocking block kernels (deblockLumaMb,
// deblockChromaMb), 8-bit interpolation (lumaQpel, chromaEpelPair),
// averaging (avg, lumaQpelAvg, chromaEpelPairAvg), inverse transforms (idctAdd4, idctAdd8) and 8-bit scaling
// (dequant4x4, dequant8x8) in AVX2. Only for a processor with AVX2, which
// KavCMedia_H264Dsp_init asks for first.
void KavCMedia_H264Dsp_initAvx2(KavCMedia_H264Dsp_t *dsp);

// Test builds: make KavCMedia_H264Dsp_init hand out `table` (null restores the
// processor's choice). Not for production code.
void KavCMedia_H264Dsp_forceTableForTest(const KavCMedia_H264Dsp_t *table);
