// kavCMedia/h264/KavCMediaH264Transform.cpp
#include "kavCMedia/h264/KavCMediaH264Transform.h"

using kav_h264::clampCoeff;

// Parsed coefficient levels become residual samples here, in steps the caller chains. The scaling
// lists are first multiplied into tables indexed by matrix, qP % 6 and raster position; block
// scaling then applies one table row in place, with qP / 6 as a power of two, and the inverse
// transforms turn the result into residuals. Luma and chroma DC levels take their own path, a
// Hadamard transform followed by scaling, and the 4x4 scaling can skip position 0 to leave such a
// value alone. Scaled values are clamped before they are stored, which the 32-bit inverse
// transforms rely on. The only shared state is constant tables.
const uint8_t kav_h264_identityScan[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
};
const uint8_t kav_h264_zigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

const uint8_t kav_h264_zigzag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Runs down the columns sooner than the zig-zag does: index 1 is position 4 (row 1, column 0),
// where the zig-zag has position 1.
const uint8_t kav_h264_fieldScan4x4[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

const uint8_t kav_h264_fieldScan8x8[64] = {
    0,  8,  16, 1,  9,  24, 32, 17, 2,  25, 40, 48, 56, 33, 10, 3,  18, 41, 49, 57, 26, 11,
    4,  19, 34, 42, 50, 58, 27, 12, 5,  20, 35, 43, 51, 59, 28, 13, 6,  21, 36, 44, 52, 60,
    29, 14, 22, 37, 45, 53, 61, 30, 7,  15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63};

// The columns follow the numbering of class4x4. Six rows are enough because a step of 6 in qP
// doubles the scale, which the exponent qP / 6 supplies.
const int32_t kav_h264_normAdjust4x4[6][3] = {
    {10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

const int32_t kav_h264_normAdjust8x8[6][6] = {
    {20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
    {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

namespace {

// Positions 0, 2, 8 and 10 give class 0, position 5 (row 1, column 1) class 1, and position 1
// class 2.
int class4x4(int pos) {
    const int i = pos >> 2, j = pos & 3;
    if ((i & 1) == 0 && (j & 1) == 0) return 0;
    if ((i & 1) == 1 && (j & 1) == 1) return 1;
    return 2;
}

// One position of each class: 0 gives 0, 9 gives 1, 18 gives 2, 1 gives 3, 2 gives 4 and 10 gives
// 5. What remains for class 5 is one odd coordinate and one that is 2 modulo 4.
int class8x8(int pos) {
    const int i = pos >> 3, j = pos & 7;
    if ((i & 3) == 0 && (j & 3) == 0) return 0;
    if ((i & 1) == 1 && (j & 1) == 1) return 1;
    if ((i & 3) == 2 && (j & 3) == 2) return 2;
    if (((i & 3) == 0 && (j & 1) == 1) || ((i & 1) == 1 && (j & 3) == 0)) return 3;
    if (((i & 3) == 0 && (j & 3) == 2) || ((i & 3) == 2 && (j & 3) == 0)) return 4;
    return 5;
}

// (v * ls) scaled by 2^(qP / 6 - shift) with rounding when the exponent is
// negative; the product and the scaling stay far inside 64 bits (|v| < 2^36,
// ls < 2^14, scale < 2^11).
inline int64_t scaleShift(int64_t v, int32_t ls, int qP, int shift) {
    const int e = qP / 6 - shift;
    const int64_t p = v * ls;
    // A multiplication, since p may be negative and shifting a negative value left is not defined
    // in older C++ standards.
    if (e >= 0) return p * (int64_t{1} << e);
    // Halves round upwards: with e = -2, p = 10 gives 12 >> 2 = 3 and p = -10 gives -8 >> 2 = -2.
    return (p + (int64_t{1} << (-e - 1))) >> -e;
}

}  // namespace

void KavCMedia_H264Transform_initLevelScale(int32_t levelScale4x4[6][6][16], int32_t levelScale8x8[6][6][64],
                                            const uint8_t lists4x4[6][16], const uint8_t lists8x8[6][64]) {
    for (int matrix = 0; matrix < 6; ++matrix) {
        for (int m = 0; m < 6; ++m) {
            for (int k = 0; k < 16; ++k) {
                // The lists are in zig-zag order even where a block's levels use the field scan;
                // storing by raster position makes the tables fit both. A list value of 16 at k =
                // 4 lands on position 5, class 1, and gives 16 * 16 = 256 for m = 0.
                const int pos = kav_h264_zigzag4x4[k];
                levelScale4x4[matrix][m][pos] = lists4x4[matrix][k] * kav_h264_normAdjust4x4[m][class4x4(pos)];
            }
            for (int k = 0; k < 64; ++k) {
                const int pos = kav_h264_zigzag8x8[k];
                levelScale8x8[matrix][m][pos] = lists8x8[matrix][k] * kav_h264_normAdjust8x8[m][class8x8(pos)];
            }
        }
    }
}

namespace {

// The scaling of scaleShift for a block of n levels, the exponent worked out
// once rather than per level; levels of 0 (most of them) stay 0.
inline void dequantBlock(int32_t *coeff, const int32_t *levelScale, int first, int n, int qP, int shift, int bitDepth) {
    const int e = qP / 6 - shift;
    if (e >= 0) {
        for (int i = first; i < n; ++i) {
            if (coeff[i] == 0) continue;
            coeff[i] = clampCoeff(int64_t{coeff[i]} * levelScale[i] * (int64_t{1} << e), bitDepth);
        }
        return;
    }
    // Reached only with e below 0, so the shift count is never negative. For qP 10 and shift 4, e
    // is -3 and round is 4: a level of 3 with scale 256 gives (768 + 4) >> 3 = 96.
    const int64_t round = int64_t{1} << (-e - 1);
    for (int i = first; i < n; ++i) {
        // Skipping changes no result, because the rounding term alone shifts down to 0.
        if (coeff[i] == 0) continue;
        coeff[i] = clampCoeff((int64_t{coeff[i]} * levelScale[i] + round) >> -e, bitDepth);
    }
}

}  // namespace

void KavCMedia_H264Transform_dequant4x4(int32_t coeff[16], const int32_t levelScale[16], int qP, bool skipDc,
                                        int bitDepth) {
    dequantBlock(coeff, levelScale, skipDc ? 1 : 0, 16, qP, 4, bitDepth);
}

void KavCMedia_H264Transform_dequant8x8(int32_t coeff[64], const int32_t levelScale[64], int qP, int bitDepth) {
    dequantBlock(coeff, levelScale, 0, 64, qP, 6, bitDepth);
}

void KavCMedia_H264Transform_idct4x4(const int32_t coeff[16], int32_t r[16]) {
    int32_t t[16];
    for (int i = 0; i < 4; ++i) {
        const int32_t *d = coeff + 4 * i;
        const int32_t e0 = d[0] + d[2], e1 = d[0] - d[2];
        // The halving drops the low bit of odd values, so rows before columns is part of the exact
        // result and the two passes cannot be swapped.
        const int32_t e2 = (d[1] >> 1) - d[3], e3 = d[1] + (d[3] >> 1);
        t[4 * i + 0] = e0 + e3;
        t[4 * i + 1] = e1 + e2;
        t[4 * i + 2] = e1 - e2;
        t[4 * i + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j) {
        const int32_t f0 = t[j], f1 = t[4 + j], f2 = t[8 + j], f3 = t[12 + j];
        const int32_t e0 = f0 + f2, e1 = f0 - f2;
        const int32_t e2 = (f1 >> 1) - f3, e3 = f1 + (f3 >> 1);
        // Adding 32 rounds the division by 64. A block with only coeff[0] = 64 gives (64 + 32) >>
        // 6 = 1 in all 16 places.
        r[j] = (e0 + e3 + 32) >> 6;
        r[4 + j] = (e1 + e2 + 32) >> 6;
        r[8 + j] = (e1 - e2 + 32) >> 6;
        r[12 + j] = (e0 - e3 + 32) >> 6;
    }
}

void KavCMedia_H264Transform_idct8x8(const int32_t coeff[64], int32_t r[64]) {
    int32_t t[64];
    for (int i = 0; i < 8; ++i) kav_h264::idct8(coeff + 8 * i, 1, t + 8 * i);
    int32_t col[8];
    for (int j = 0; j < 8; ++j) {
        // Reads column j of t with stride 8; idct8 writes its output contiguously, hence the col
        // buffer before the values are spread over r.
        kav_h264::idct8(t + j, 8, col);
        for (int i = 0; i < 8; ++i) r[8 * i + j] = (col[i] + 32) >> 6;
    }
}

void KavCMedia_H264Transform_lumaDc(const int32_t dcScan[16], const uint8_t scan[16], int32_t levelScaleDc, int qP,
                                    int bitDepth, int32_t dcOut[16]) {
    // Levels are unbounded 32-bit values from the entropy decoder, so the
    // Hadamard sums are formed in 64 bits before scaling and clamping.
    int64_t c[16];
    // The scan must name each of the 16 positions once, since c is not initialised otherwise. The
    // mask keeps the index inside c.
    for (int k = 0; k < 16; ++k) c[scan[k] & 15] = dcScan[k];
    int64_t t[16];
    for (int i = 0; i < 4; ++i) {
        const int64_t *d = c + 4 * i;
        const int64_t s01 = d[0] + d[1], d01 = d[0] - d[1], s23 = d[2] + d[3], d23 = d[2] - d[3];
        t[4 * i + 0] = s01 + s23;
        t[4 * i + 1] = s01 - s23;
        t[4 * i + 2] = d01 - d23;
        t[4 * i + 3] = d01 + d23;
    }
    for (int j = 0; j < 4; ++j) {
        const int64_t s01 = t[j] + t[4 + j], d01 = t[j] - t[4 + j];
        const int64_t s23 = t[8 + j] + t[12 + j], d23 = t[8 + j] - t[12 + j];
        const int64_t f[4] = {s01 + s23, s01 - s23, d01 - d23, d01 + d23};
        // i is the row and j the column of the 4x4 block the value belongs to. At qP 28 with scale
        // 256, e is -2, so a sum of 1 becomes (256 + 2) >> 2 = 64.
        for (int i = 0; i < 4; ++i) dcOut[4 * i + j] = clampCoeff(scaleShift(f[i], levelScaleDc, qP, 6), bitDepth);
    }
}

void KavCMedia_H264Transform_chromaDc(int32_t dc[4], int32_t levelScaleDc, int qP, int bitDepth) {
    // Copied out first because the results overwrite dc; the 64-bit type keeps the sums of four
    // from overflowing.
    const int64_t c0 = dc[0], c1 = dc[1], c2 = dc[2], c3 = dc[3];
    const int64_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    for (int i = 0; i < 4; ++i) {
        // Unlike scaleShift this adds no rounding term, so the result is rounded down: a product
        // of 60 gives 1 and -60 gives -2.
        const int64_t v = (f[i] * levelScaleDc * (int64_t{1} << (qP / 6))) >> 5;
        dc[i] = clampCoeff(v, bitDepth);
    }
}

void KavCMedia_H264Transform_chromaDc422(const int32_t c[8], int32_t levelScaleDc, int qPDc, int bitDepth,
                                         int32_t dcOut[8]) {
    // Rows of the 4 x 2 matrix in parsing order: (c0, c2), (c1, c5), (c3, c6), (c4, c7).
    static constexpr uint8_t kRow[4][2] = {{0, 2}, {1, 5}, {3, 6}, {4, 7}};
    int64_t g[4][2];
    // The two-point step across each row comes first, then the four-point step down each of the
    // two columns.
    for (int i = 0; i < 4; ++i) {
        const int64_t a = c[kRow[i][0]], b = c[kRow[i][1]];
        g[i][0] = a + b;
        g[i][1] = a - b;
    }
    for (int j = 0; j < 2; ++j) {
        const int64_t s01 = g[0][j] + g[1][j], d01 = g[0][j] - g[1][j];
        const int64_t s23 = g[2][j] + g[3][j], d23 = g[2][j] - g[3][j];
        const int64_t f[4] = {s01 + s23, s01 - s23, d01 - d23, d01 + d23};
        // With qPDc 33 and scale 224, e is -1 and a sum of 1 gives (224 + 1) >> 1 = 112.
        for (int i = 0; i < 4; ++i) dcOut[2 * i + j] = clampCoeff(scaleShift(f[i], levelScaleDc, qPDc, 6), bitDepth);
    }
}
