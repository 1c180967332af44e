// A writer of CAVLC residual blocks, written from the coefficient syntax:
// the oracle of the block tests and the input maker of the benchmarks.
#pragma once
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"

#include "KavH264TestBits.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kavh264test {


// Turns a coefficient list into the bits of one CAVLC residual block. writeBlock emits the
// coefficient token, the trailing-one signs, the other levels, the total of zeros and the runs, in
// that order, with putCode looking up table codes and putLevel building level codes. Either helper
// returns false before writing anything if it has no code for its input; writeBlock passes that
// on, but bits written earlier stay in the writer.
inline bool putCode(BitWriter &w, const uint8_t *len, const uint8_t *bits, uint32_t sym) {
    if (len[sym] == 0) return false;  // no code for this symbol
    w.u(len[sym], bits[sym]);
    return true;
}

inline bool putLevel(BitWriter &w, int64_t levelCode, int suffixLength) {
    // Smallest prefix whose range holds levelCode.
    if (suffixLength == 0 && levelCode < 14) {
        w.u(static_cast<uint32_t>(levelCode) + 1, 1);
        return true;
    }
    // Prefix 14 takes a 4-bit suffix here, covering 14 to 29: code 20 becomes fourteen zeros, a
    // one, then 0110.
    if (suffixLength == 0 && levelCode < 30) {
        w.u(15, 1);
        w.u(4, static_cast<uint64_t>(levelCode - 14));
        return true;
    }
    // With suffixLength 2, code 13 gives prefix 3 and suffix 1: 0001, then 01.
    if (suffixLength > 0 && levelCode < (int64_t{15} << suffixLength)) {
        w.u(static_cast<uint32_t>(levelCode >> suffixLength) + 1, 1);
        w.u(static_cast<uint32_t>(suffixLength), static_cast<uint64_t>(levelCode) & ((1u << suffixLength) - 1));
        return true;
    }
    // Escape codes start at 30, not 15, when suffixLength is 0, hence the extra 15.
    int64_t rest = levelCode - (int64_t{15} << suffixLength) - (suffixLength == 0 ? 15 : 0);
    for (int p = 15; p < 32; ++p) {
        // Prefix p carries p - 3 suffix bits, so 15 covers rest 0 to 4095 and 16 covers 4096 to
        // 12287.
        const int64_t base = p == 15 ? 0 : (int64_t{1} << (p - 3)) - 4096;
        if (rest - base < (int64_t{1} << (p - 3))) {
            w.u(static_cast<uint32_t>(p) + 1, 1);
            w.u(static_cast<uint32_t>(p - 3), static_cast<uint64_t>(rest - base));
            return true;
        }
    }
    return false;  // too large to write
}

// Writes coeff (scan order, maxNumCoeff entries) as a residual block for nC.
inline bool writeBlock(BitWriter &w, const std::vector<int32_t> &coeff, int nC, int maxNumCoeff) {
    std::vector<int32_t> levels;  // highest frequency first
    std::vector<int> pos;
    for (int i = maxNumCoeff - 1; i >= 0; --i)
        if (coeff[static_cast<size_t>(i)] != 0) {
            levels.push_back(coeff[static_cast<size_t>(i)]);
            pos.push_back(i);
        }
    const int tc = static_cast<int>(levels.size());
    int t1 = 0;
    while (t1 < tc && t1 < 3 && std::abs(levels[static_cast<size_t>(t1)]) == 1) ++t1;
    // Each token table has 68 entries: 4 trailing-one counts for each tc from 0 to 16.
    const uint32_t sym = static_cast<uint32_t>(4 * tc + t1);
    bool ok;
    if (nC == -1) ok = putCode(w, kav_h264_chromaDcCoeffTokenLen, kav_h264_chromaDcCoeffTokenBits, sym);
    else if (nC == -2) ok = putCode(w, kav_h264_chromaDc422CoeffTokenLen, kav_h264_chromaDc422CoeffTokenBits, sym);
    else {
        const uint32_t tab = nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
        ok = putCode(w, kav_h264_coeffTokenLen + 68 * tab, kav_h264_coeffTokenBits + 68 * tab, sym);
    }
    if (!ok || tc == 0) return ok;
    int suffixLength = tc > 10 && t1 < 3 ? 1 : 0;
    for (int i = 0; i < tc; ++i) {
        const int64_t level = levels[static_cast<size_t>(i)];
        if (i < t1) {
            w.bit(level < 0);
            continue;
        }
        // Signs interleave: 1, -1, 2, -2 become 0, 1, 2, 3.
        int64_t code = level > 0 ? 2 * level - 2 : -2 * level - 1;
        // With fewer than three trailing ones, this level cannot be 1 or -1, so codes 0 and 1 are
        // free and 2 moves down to 0.
        if (i == t1 && t1 < 3) code -= 2;
        if (!putLevel(w, code, suffixLength)) return false;
        const int64_t mag = level < 0 ? -level : level;
        if (suffixLength == 0) suffixLength = 1;
        // Tested after the step from 0 to 1, so a first magnitude above 3 goes straight to 2.
        if (mag > (int64_t{3} << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
    }
    // Zeros below the highest coefficient: position 5 with tc 3 leaves 3.
    int zeros = pos.empty() ? 0 : pos[0] + 1 - tc;
    if (tc < maxNumCoeff) {
        const uint32_t z = static_cast<uint32_t>(zeros);
        if (maxNumCoeff == 4) ok = putCode(w, kav_h264_chromaDcTotalZerosLen + 4 * (tc - 1), kav_h264_chromaDcTotalZerosBits + 4 * (tc - 1), z);
        else if (maxNumCoeff == 8)
            ok = putCode(w, kav_h264_chromaDc422TotalZerosLen + 8 * (tc - 1), kav_h264_chromaDc422TotalZerosBits + 8 * (tc - 1), z);
        else ok = putCode(w, kav_h264_totalZerosLen + 16 * (tc - 1), kav_h264_totalZerosBits + 16 * (tc - 1), z);
    }
    // The lowest coefficient's run is not written; it equals the zeros left over.
    for (int i = 0; i < tc - 1 && zeros > 0; ++i) {
        const int run = pos[static_cast<size_t>(i)] - pos[static_cast<size_t>(i) + 1] - 1;
        const uint32_t row = static_cast<uint32_t>((zeros < 7 ? zeros : 7) - 1);
        ok = ok && putCode(w, kav_h264_runLen + 16 * row, kav_h264_runBits + 16 * row, static_cast<uint32_t>(run));
        zeros -= run;
    }
    return ok;
}

}  // namespace kavh264test
