// kavCMedia/h264/KavCMediaH264TransformSp.cpp
// Transform-domain arithmetic of switching pictures (SP and SI slices): the
// prediction is transformed, combined with the coded levels and quantised
// again with QS, so that pictures predicted from different references can
// reconstruct identically.
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include <algorithm>

// Turns a predicted 4x4 block and its coded levels into levels on the QS scale.
// KavCMedia_H264Transform_forward4x4 brings the prediction into the transform domain, and the two
// requantising functions take such coefficients, one for 4x4 blocks and one for the four chroma DC
// values. Both pick a multiplier from this table by qs % 6 and a position class, and put the rest
// of QS into a shift. No state is kept between calls, and qp and qs must not be negative.
const int32_t kav_h264_levelScale2[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                            {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};

namespace {

// Position class of a raster 4x4 position: 0 both even, 1 both odd, 2 other.
int spClass(int pos) {
    // Position 5 is row 1, column 1 and gives class 1; position 10 is row 2, column 2 and gives 0;
    // position 1 gives 2. The class indexes both the table columns and kA, so their orders must
    // agree.
    const int i = pos >> 2, j = pos & 3;
    if ((i & 1) == 0 && (j & 1) == 0) return 0;
    if ((i & 1) == 1 && (j & 1) == 1) return 1;
    return 2;
}

// Damaged levels must not overflow the 64-bit requantisation; a conforming
// stream stays orders of magnitude inside this bound.
constexpr int64_t kSpLimit = int64_t{1} << 22;

int64_t bound(int64_t v) { return std::clamp(v, -kSpLimit, kSpLimit); }

// sign(v) * ((|v| * ls2 + 2^(shift - 1)) >> shift)
int64_t quantise(int64_t v, int32_t ls2, int shift) {
    // Rounding works on the magnitude, so v and -v give results that differ only in sign.
    const int64_t a = v < 0 ? -v : v;
    const int64_t q = (a * ls2 + (int64_t{1} << (shift - 1))) >> shift;
    return v < 0 ? -q : q;
}

}  // namespace

// Rows go first into t, then columns into out. As out is written only after all of in was read,
// both may be the same array. Nothing is scaled: sixteen ones give out[0] = 16 and zeros
// elsewhere.
void KavCMedia_H264Transform_forward4x4(const int32_t in[16], int32_t out[16]) {
    int32_t t[16];
    for (int i = 0; i < 4; ++i) {
        const int32_t *p = in + 4 * i;
        const int32_t s03 = p[0] + p[3], d03 = p[0] - p[3], s12 = p[1] + p[2], d12 = p[1] - p[2];
        t[4 * i + 0] = s03 + s12;
        t[4 * i + 1] = 2 * d03 + d12;
        t[4 * i + 2] = s03 - s12;
        t[4 * i + 3] = d03 - 2 * d12;
    }
    for (int j = 0; j < 4; ++j) {
        const int32_t s03 = t[j] + t[12 + j], d03 = t[j] - t[12 + j];
        const int32_t s12 = t[4 + j] + t[8 + j], d12 = t[4 + j] - t[8 + j];
        out[j] = s03 + s12;
        out[4 + j] = 2 * d03 + d12;
        out[8 + j] = s03 - s12;
        out[12 + j] = d03 - 2 * d12;
    }
}

void KavCMedia_H264Transform_spRequant4x4(const int32_t cPred[16], const int32_t levels[16],
                                          const int32_t levelScaleQp[16], int qp, int qs, bool switching, bool skipDc,
                                          int32_t out[16]) {
    static constexpr int32_t kA[3] = {16, 25, 20};
    const int shift = 15 + qs / 6;
    for (int k = skipDc ? 1 : 0; k < 16; ++k) {
        const int cls = spClass(k);
        const int32_t ls2 = kav_h264_levelScale2[qs % 6][cls];
        int64_t v;
        if (switching) {
            // When switching, the levels are already on the QS scale, so only the prediction is
            // quantised; qp and levelScaleQp play no part.
            v = bound(int64_t{levels[k]}) + quantise(cPred[k], ls2, shift);
        } else {
            // The power of two is multiplied in because the level may be negative. The final shift
            // rounds down: with scale 160, class 0 and qp 0, level 1 gives 2560 >> 10 = 2 and
            // level -1 gives -3.
            const int64_t deq = ((bound(int64_t{levels[k]}) * levelScaleQp[k] * kA[cls]) * (int64_t{1} << (qp / 6))) >> 10;
            v = quantise(bound(cPred[k] + deq), ls2, shift);
        }
        out[k] = static_cast<int32_t>(bound(v));
    }
    if (skipDc) out[0] = 0;
}

void KavCMedia_H264Transform_spRequantChromaDc(const int32_t cPredDc[4], const int32_t levels[4],
                                               int32_t levelScaleQpDc, int qp, int qs, bool switching,
                                               int32_t out[4]) {
    const int64_t c0 = cPredDc[0], c1 = cPredDc[1], c2 = cPredDc[2], c3 = cPredDc[3];
    // A 2x2 Hadamard transform: four DC values of 5 become 20, 0, 0, 0. The sums are larger than
    // single coefficients, hence one more bit in the quantising shift than for 4x4 blocks.
    const int64_t dcp[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    const int32_t ls2 = kav_h264_levelScale2[qs % 6][0];
    const int shift = 16 + qs / 6;
    for (int i = 0; i < 4; ++i) {
        int64_t v;
        if (switching) {
            v = bound(int64_t{levels[i]}) + quantise(dcp[i], ls2, shift);
        } else {
            const int64_t deq = ((bound(int64_t{levels[i]}) * levelScaleQpDc * 16) * (int64_t{1} << (qp / 6))) >> 9;
            v = quantise(bound(dcp[i] + deq), ls2, shift);
        }
        out[i] = static_cast<int32_t>(bound(v));
    }
}
