// kavCMedia/h264/KavCMediaH264Transform.h
#pragma once
#include <cstdint>

// Scaling of parsed coefficient levels and the inverse transforms of H.264
// (the LevelScale tables, 4x4 and 8x8 block scaling, the Intra 16x16 luma DC
// and the chroma DC transforms, the 4x4 and 8x8 inverse transforms).
//
// Every scaled value is clamped to the range a conforming stream can reach at
// its bit depth, so levels from damaged data cannot overflow the transforms:
// products are formed in 64 bits and the clamped values leave ample headroom
// in the 32-bit transform arithmetic (see kMaxTransformInput).

// Inverse scans: raster position (row * size + column) of each scan index.
extern const uint8_t kav_h264_zigzag4x4[16];
// Scan order equal to raster order (DC arrays), for writers that take a scan.
extern const uint8_t kav_h264_identityScan[64];
extern const uint8_t kav_h264_zigzag8x8[64];
extern const uint8_t kav_h264_fieldScan4x4[16];
extern const uint8_t kav_h264_fieldScan8x8[64];
// The normalisation values v of LevelScale per qP % 6: 4x4 by position class
// (both even, both odd, other), 8x8 by the six classes of the 8x8 transform.
extern const int32_t kav_h264_normAdjust4x4[6][3];
extern const int32_t kav_h264_normAdjust8x8[6][6];

// The coefficient buffers of one macroblock, in raster positions per block.
typedef struct KavCMedia_H264Coeffs {
    int32_t coeff4x4[3][16][16];
    int32_t coeff8x8[3][4][64];
    int32_t dc[3][16];
} KavCMedia_H264Coeffs_t;

// Fills the LevelScale tables ([matrix][qP % 6][raster position]) from the six
// resolved 4x4 lists (intra Y, Cb, Cr, inter Y, Cb, Cr) and the six 8x8 lists
// (intra Y, inter Y, intra Cb, inter Cb, intra Cr, inter Cr), all in zig-zag
// order. The slice context owns the two tables; it passes them in here.
void KavCMedia_H264Transform_initLevelScale(int32_t levelScale4x4[6][6][16], int32_t levelScale8x8[6][6][64],
                                            const uint8_t lists4x4[6][16], const uint8_t lists8x8[6][64]);

// Block scaling in place. `levelScale` holds the 16 (64) entries of one
// matrix at qP % 6; qP is QP' (QP + 6 * (bitDepth - 8)), 0..87.
void KavCMedia_H264Transform_dequant4x4(int32_t coeff[16], const int32_t levelScale[16], int qP, bool skipDc,
                                        int bitDepth);
void KavCMedia_H264Transform_dequant8x8(int32_t coeff[64], const int32_t levelScale[64], int qP, int bitDepth);

// Inverse transforms of scaled coefficients into residuals (raster order),
// final (x + 32) >> 6 included. The input is left unchanged. The input values
// must lie within the clamp range of the scaling above.
void KavCMedia_H264Transform_idct4x4(const int32_t coeff[16], int32_t r[16]);
void KavCMedia_H264Transform_idct8x8(const int32_t coeff[64], int32_t r[64]);

// Intra 16x16 DC: 16 levels in parsing order and the macroblock's inverse 4x4
// scan -> 16 scaled DC values in raster order of the 4x4 blocks.
void KavCMedia_H264Transform_lumaDc(const int32_t dcScan[16], const uint8_t scan[16], int32_t levelScaleDc, int qP,
                                    int bitDepth, int32_t dcOut[16]);
// 4:2:0 chroma DC, in place (c0 c1; c2 c3).
void KavCMedia_H264Transform_chromaDc(int32_t dc[4], int32_t levelScaleDc, int qP, int bitDepth);
// 4:2:2 chroma DC: 8 levels in parsing order -> 8 values in raster order of
// the 2-wide grid of chroma 4x4 blocks. qPDc = QP'C + 3 and levelScaleDc the
// entry for qPDc % 6.
void KavCMedia_H264Transform_chromaDc422(const int32_t c[8], int32_t levelScaleDc, int qPDc, int bitDepth,
                                         int32_t dcOut[8]);

// Switching pictures (SP and SI slices, 8-bit 4:2:0 only).
// LevelScale2 of the requantisation, per QS % 6 and position class (both
// even, both odd, other).
extern const int32_t kav_h264_levelScale2[6][3];
// The forward core transform of a 4x4 block of samples (raster order).
void KavCMedia_H264Transform_forward4x4(const int32_t in[16], int32_t out[16]);
// New levels of one 4x4 block from its predicted coefficients cPred and its
// coded levels (raster order), quantised with QS. SP form (switching false):
// the levels are scaled with QP (levelScaleQp: the 16 entries of the block's
// matrix at QP % 6) and added before the requantisation; switching form (SI
// macroblocks, sp_for_switch_flag): the prediction alone is quantised and the
// levels added. skipDc leaves position 0 out (out[0] = 0).
void KavCMedia_H264Transform_spRequant4x4(const int32_t cPred[16], const int32_t levels[16],
                                          const int32_t levelScaleQp[16], int qp, int qs, bool switching, bool skipDc,
                                          int32_t out[16]);
// The same for the 4:2:0 chroma DC: cPredDc holds coefficient 0 of the four
// predicted blocks (raster), which go through the 2x2 Hadamard transform
// first; out gets the requantised DC levels (c0 c1; c2 c3), ready for
// KavCMedia_H264Transform_chromaDc with QS.
void KavCMedia_H264Transform_spRequantChromaDc(const int32_t cPredDc[4], const int32_t levels[4],
                                               int32_t levelScaleQpDc, int qp, int qs, bool switching,
                                               int32_t out[4]);

namespace kav_h264 {

// The largest magnitude a scaled coefficient can have (bit depth 14).
constexpr int32_t kMaxTransformInput = int32_t{1} << 21;

inline int32_t clampCoeff(int64_t v, int bitDepth) {
    const int64_t hi = (int64_t{1} << (bitDepth + 7)) - 1;
    const int64_t lo = -(int64_t{1} << (bitDepth + 7));
    return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

// One-dimensional 8-point inverse transform; input stride `ds`.
inline void idct8(const int32_t *d, int ds, int32_t out[8]) {
    const int32_t d0 = d[0], d1 = d[ds], d2 = d[2 * ds], d3 = d[3 * ds];
    const int32_t d4 = d[4 * ds], d5 = d[5 * ds], d6 = d[6 * ds], d7 = d[7 * ds];
    const int32_t a0 = d0 + d4, a4 = d0 - d4;
    const int32_t a2 = (d2 >> 1) - d6, a6 = d2 + (d6 >> 1);
    const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    const int32_t a1 = -d3 + d5 - d7 - (d7 >> 1);
    const int32_t a3 = d1 + d7 - d3 - (d3 >> 1);
    const int32_t a5 = -d1 + d7 + d5 + (d5 >> 1);
    const int32_t a7 = d3 + d5 + d1 + (d1 >> 1);
    const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
    const int32_t b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    out[0] = b0 + b7;
    out[1] = b2 + b5;
    out[2] = b4 + b3;
    out[3] = b6 + b1;
    out[4] = b6 - b1;
    out[5] = b4 - b3;
    out[6] = b2 - b5;
    out[7] = b0 - b7;
}

}  // namespace kav_h264
