// kavCMedia/h264/KavCMediaH264Cavlc.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// CAVLC residual decoding of H.264: the variable-length-code tables of the
// coefficient syntax as lookup tables built once per decoder from compact
// (length, code) lists, and the decoding of one residual block into levels in
// scan order. The tables are read-only once built; any number of threads read
// them at once.

// One lookup table. Entry: 0 = no codeword has this prefix; otherwise bits
// 0..7 the code length (1..24) and bits 8.. the symbol; bit 31 set = a link,
// bits 0..30 the index of the second-level table of that 8-bit prefix.
typedef struct KavCMedia_H264Vlc {
    uint32_t *table;
    uint32_t firstBits;
    uint32_t secondBits;  // 0 for a one-level table
} KavCMedia_H264Vlc_t;

typedef struct KavCMedia_H264CavlcTables {
    KavCMedia_H264Vlc_t coeffToken[4];            // 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8, 8 <= nC
    KavCMedia_H264Vlc_t chromaDcCoeffToken;       // nC = -1
    KavCMedia_H264Vlc_t chromaDc422CoeffToken;    // nC = -2
    KavCMedia_H264Vlc_t totalZeros[15];           // TotalCoeff 1..15 of 4x4 blocks
    KavCMedia_H264Vlc_t chromaDcTotalZeros[3];    // TotalCoeff 1..3 (4:2:0 chroma DC)
    KavCMedia_H264Vlc_t chromaDc422TotalZeros[7]; // TotalCoeff 1..7 (4:2:2 chroma DC)
    KavCMedia_H264Vlc_t runBefore[7];             // zerosLeft 1..6, and above 6
} KavCMedia_H264CavlcTables_t;

// The source lists, rows concatenated in member order. Symbol of a
// coeff_token = 4 * TotalCoeff + TrailingOnes; of total_zeros and run_before
// the value itself. A length of 0 marks a symbol without a codeword.
extern const uint8_t kav_h264_coeffTokenLen[4 * 68];
extern const uint8_t kav_h264_coeffTokenBits[4 * 68];
extern const uint8_t kav_h264_chromaDcCoeffTokenLen[20];
extern const uint8_t kav_h264_chromaDcCoeffTokenBits[20];
extern const uint8_t kav_h264_chromaDc422CoeffTokenLen[36];
extern const uint8_t kav_h264_chromaDc422CoeffTokenBits[36];
extern const uint8_t kav_h264_totalZerosLen[15 * 16];
extern const uint8_t kav_h264_totalZerosBits[15 * 16];
extern const uint8_t kav_h264_chromaDcTotalZerosLen[3 * 4];
extern const uint8_t kav_h264_chromaDcTotalZerosBits[3 * 4];
extern const uint8_t kav_h264_chromaDc422TotalZerosLen[7 * 8];
extern const uint8_t kav_h264_chromaDc422TotalZerosBits[7 * 8];
extern const uint8_t kav_h264_runLen[7 * 16];
extern const uint8_t kav_h264_runBits[7 * 16];

// Builds one table from `count` (length, code) pairs: KAV_OK, KAV_MEM_ERR, or
// KAV_FORMAT_ERR for an inconsistent list (a length above 24, a code wider
// than its length, two codes sharing a prefix, no code at all).
kav_c_status_t KavCMedia_H264Vlc_build(KavCMedia_H264Vlc_t *vlc, const uint8_t *lens, const uint8_t *bits,
                                       uint32_t count);
void KavCMedia_H264Vlc_destroy(KavCMedia_H264Vlc_t *vlc);

// Decodes one codeword: the symbol, with the reader moved past it; -1 for an
// invalid code, with the reader unmoved. Past the end the window reads zeros.
inline int KavCMedia_H264Vlc_read(const KavCMedia_H264Vlc_t *vlc, KavCMedia_H264Bits_t *b) {
    const uint32_t w = KavCMedia_H264Bits_peek32(b);
    uint32_t e = vlc->table[w >> (32 - vlc->firstBits)];
    if (e & 0x80000000u) e = vlc->table[(e & 0x7FFFFFFFu) + ((w << vlc->firstBits) >> (32 - vlc->secondBits))];
    if (e == 0) return -1;
    b->pos += e & 0xFFu;
    return static_cast<int>(e >> 8);
}

// Clears `t` and builds all 38 tables; the first failure frees what was built
// and is returned (KAV_MEM_ERR or KAV_FORMAT_ERR).
kav_c_status_t KavCMedia_H264Cavlc_createTables(KavCMedia_H264CavlcTables_t *t);
// Frees every table present; safe on a cleared or partly built record.
void KavCMedia_H264Cavlc_destroyTables(KavCMedia_H264CavlcTables_t *t);

// Decodes one residual block: TotalCoeff (0..maxNumCoeff), or -1 for a
// malformed block. nC is -1 for 4:2:0 chroma DC, -2 for 4:2:2 chroma DC,
// else the predicted coefficient count; maxNumCoeff is 4, 8, 15 or 16;
// `coeffLevel` receives maxNumCoeff levels in scan order. Levels are not
// range-limited (magnitudes up to about 2^28); scaling clamps them. Bits read
// past the end of a plausible block are left to the caller's overrun check.
int KavCMedia_H264Cavlc_readResidualBlock(const KavCMedia_H264CavlcTables_t *t, KavCMedia_H264Bits_t *b, int nC,
                                          int32_t *coeffLevel, int maxNumCoeff);
// The same block written where the macroblock keeps it: the level of scan
// position k goes to dst[scan[step * k]], and only the non-zero ones, so
// `dst` must be cleared. A malformed block writes nothing. Inline up to an
// empty block (a third of them in coded 8x8 blocks): the call and its set-up
// cost more than such a block.
int KavCMedia_H264Cavlc_readCodedBlock(const KavCMedia_H264CavlcTables_t *t, KavCMedia_H264Bits_t *b,
                                       const KavCMedia_H264Vlc_t *ct, uint32_t entry, int32_t *dst,
                                       const uint8_t *scan, int step, int maxNumCoeff);
inline int KavCMedia_H264Cavlc_readResidualBlockTo(const KavCMedia_H264CavlcTables_t *t, KavCMedia_H264Bits_t *b,
                                                   int nC, int32_t *dst, const uint8_t *scan, int step,
                                                   int maxNumCoeff) {
    // coeff_token's table for nC 0..16 (the mean of two counts of at most 16).
    static constexpr uint8_t kTableOfNc[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    const KavCMedia_H264Vlc_t *ct = nC >= 0   ? &t->coeffToken[kTableOfNc[nC < 16 ? nC : 16]]
                                    : nC == -1 ? &t->chromaDcCoeffToken
                                               : &t->chromaDc422CoeffToken;
    const uint32_t entry = ct->table[KavCMedia_H264Bits_peek32(b) >> (32 - ct->firstBits)];
    // The symbol of TotalCoeff 0 is 0: its entry is its length alone.
    if (entry != 0 && entry < 0x100u) {
        b->pos += entry;
        return 0;
    }
    return KavCMedia_H264Cavlc_readCodedBlock(t, b, ct, entry, dst, scan, step, maxNumCoeff);
}

// --- Blocks read from a window kept in registers -----------------------------
// A macroblock's blocks are read from one 64-bit window that its caller keeps
// in registers from block to block, loaded again only when fewer bits are
// left than the next element may take: the stores and loads of the shared
// reader's position and the call around every block cost more than most
// blocks, which hold one to three levels.

// The next bits first in the top bit, `avail` of them loaded (zeros below
// them); the next is at end - avail. Past the end of the data the window
// reads zeros, as the reader does (the data is followed by zero padding).
typedef struct KavCMedia_H264CavlcWindow {
    uint64_t bits;
    size_t end;
    uint32_t avail;

    size_t pos() const { return end - avail; }
    void eat(uint32_t n) {
        bits <<= n;
        avail -= n;
    }
    void load(const KavCMedia_H264Bits_t *b, size_t p) {
        if (p >= b->sizeBits) {
            bits = 0;
            avail = 64;
        } else {
            uint64_t w;
            std::memcpy(&w, b->data + (p >> 3), 8);
            bits = __builtin_bswap64(w) << (p & 7);
            avail = 64 - static_cast<uint32_t>(p & 7);
        }
        end = p + avail;
    }
    // At least n bits (at most 57) loaded after it.
    void need(const KavCMedia_H264Bits_t *b, uint32_t n) {
        if (avail < n) load(b, pos());
    }
    // One code of a table whose codes the loaded bits hold: its symbol, or
    // -1 with the window unmoved.
    int code(const KavCMedia_H264Vlc_t *vlc) {
        uint32_t e = vlc->table[bits >> (64 - vlc->firstBits)];
        if (e & 0x80000000u) e = vlc->table[(e & 0x7FFFFFFFu) + ((bits << vlc->firstBits) >> (64 - vlc->secondBits))];
        if (e == 0) return -1;
        eat(e & 0xFFu);
        return static_cast<int>(e >> 8);
    }
} KavCMedia_H264CavlcWindow_t;

// Tables of the window's top bits for the short codes, built at compile time
// from the code lists.
typedef struct KavCMedia_H264CavlcDirect {
    // coeff_token by the top 8 bits, per table: the four nC ranges, then 4:2:0
    // chroma DC (KAV_H264_CAVLC_CHROMA_DC). Entry: the code length in bits
    // 0..4, TrailingOnes in bits 5..6, TotalCoeff in bits 7..11, so an empty
    // block's entry is its length alone; 0 for a longer code or none.
    uint16_t coeffToken[5][256];
    // total_zeros of 4x4 blocks by the top 6 bits, rows TotalCoeff 1..15:
    // the value in bits 0..3, the code length in bits 4..7; 0 for a longer
    // code (TotalCoeff 1 only) or none.
    uint8_t totalZeros[15][64];
    // total_zeros of 4:2:0 chroma DC by the top 3 bits, rows TotalCoeff 1..3.
    uint8_t chromaDcTotalZeros[3][8];
    // run_before with zerosLeft 1..6 by the top 3 bits: every 3-bit string
    // starts a code of these rows, and none runs past the zeros left. The run
    // in bits 0..3, the code length in bits 4..7.
    uint8_t shortRuns[6][8];
    // The levels of three trailing ones from their sign bits, first bit first.
    int32_t trailingOnes[8][3];
    // suffixLength grows past a level whose magnitude exceeds this, by suffixLength.
    int32_t suffixStep[7];
    // A level (not the first after fewer than three trailing ones) by
    // suffixLength and the top 8 bits: the level in bits 8..15 (signed), the
    // next suffixLength in bits 4..6, the code length in bits 0..3; 0 for a
    // code longer than 8 bits.
    uint16_t levels[7][256];
} KavCMedia_H264CavlcDirect_t;
extern const KavCMedia_H264CavlcDirect_t kav_h264_cavlcDirect;
constexpr uint32_t KAV_H264_CAVLC_CHROMA_DC = 4;

// total_zeros of a block of maxNum levels with tc < maxNum of them: the
// zeros, or -1 for no code or more zeros than the block has places.
__attribute__((always_inline)) inline int KavCMedia_H264Cavlc_readTotalZeros(const KavCMedia_H264CavlcTables_t *t,
                                                                             const KavCMedia_H264Bits_t *b,
                                                                             KavCMedia_H264CavlcWindow_t &win, int tc,
                                                                             int maxNum) {
    const KavCMedia_H264CavlcDirect_t &d = kav_h264_cavlcDirect;
    // Every total_zeros code is at most 9 bits.
    win.need(b, 9);
    int zeros;
    if (maxNum == 8) {
        zeros = win.code(&t->chromaDc422TotalZeros[tc - 1]);
    } else {
        const uint32_t z =
            maxNum == 4 ? d.chromaDcTotalZeros[tc - 1][win.bits >> 61] : d.totalZeros[tc - 1][win.bits >> 58];
        if (z != 0) {
            win.eat(z >> 4);
            return maxNum == 15 && tc + static_cast<int>(z & 15u) > 15 ? -1 : static_cast<int>(z & 15u);
        }
        zeros = win.code(&t->totalZeros[tc - 1]);
    }
    // Every row holds codes of 0..maxNum - tc zeros for 4, 8 and 16 levels.
    return maxNum == 15 && tc + zeros > 15 ? -1 : zeros;
}

// The levels, total_zeros and runs of a block whose coeff_token (TotalCoeff
// tc, 1..maxNum, and TrailingOnes t1) the window has just passed, with at
// least 3 bits left; the levels go to dst[scan[step * k]] for scan position
// k. TotalCoeff, or -1 for a malformed block with the window past its last
// whole element. Inline, so that a caller reading one kind of block (a
// constant maxNum and step) loses every branch on the kind.
__attribute__((always_inline)) inline int KavCMedia_H264Cavlc_readLevels(const KavCMedia_H264CavlcTables_t *t,
                                                                         const KavCMedia_H264Bits_t *b,
                                                                         KavCMedia_H264CavlcWindow_t &win, int tc,
                                                                         int t1, int32_t *dst, const uint8_t *scan,
                                                                         int step, int maxNum) {
    const KavCMedia_H264CavlcDirect_t &d = kav_h264_cavlcDirect;
    int32_t level[16];
    // The trailing ones' signs, at most 3 bits of the window.
    std::memcpy(level, d.trailingOnes[win.bits >> 61], sizeof(d.trailingOnes[0]));
    win.eat(static_cast<uint32_t>(t1));
    if (t1 < tc) {
        int suffixLength = tc > 10 && t1 < 3 ? 1 : 0;
        int i = t1;
        // Level i of any code, levelCode raised by bump; false for no level_prefix.
        const auto anyLevel = [&](int32_t bump) __attribute__((always_inline)) {
            const uint32_t top = static_cast<uint32_t>(win.bits >> 32);
            if (top == 0) return false;
            const int prefix = __builtin_clz(top);
            int32_t levelCode;
            if (prefix < 14 || (prefix == 14 && suffixLength != 0)) {
                // The prefix's one bit and the suffix read at once: at most 21 bits.
                const int32_t oneAndSuffix = static_cast<int32_t>((win.bits << prefix) >> (63 - suffixLength));
                levelCode = (prefix << suffixLength) + (oneAndSuffix - (1 << suffixLength));
                win.eat(static_cast<uint32_t>(prefix + 1 + suffixLength));
            } else {
                win.eat(static_cast<uint32_t>(prefix) + 1);
                win.need(b, 32);
                const int suffixSize = prefix == 14 ? 4 : prefix - 3;  // 4..28 bits
                const int32_t suffix = static_cast<int32_t>(win.bits >> (64 - suffixSize));
                win.eat(static_cast<uint32_t>(suffixSize));
                // At most 2^29 for a 31-zero prefix: 32 bits hold every step.
                levelCode = ((prefix < 15 ? prefix : 15) << suffixLength) + suffix;
                if (prefix >= 15 && suffixLength == 0) levelCode += 15;
                if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
            }
            levelCode += bump;
            const int32_t mag = (levelCode + 2) >> 1;
            const int32_t odd = -(levelCode & 1);
            level[i] = (mag ^ odd) - odd;
            suffixLength += suffixLength == 0;
            suffixLength += mag > d.suffixStep[suffixLength];
            return true;
        };
        // The first level after fewer than three trailing ones cannot be +-1.
        if (t1 < 3) {
            win.need(b, 32);
            if (!anyLevel(2)) return -1;
            ++i;
        }
        for (; i < tc; ++i) {
            win.need(b, 32);
            // Codes of at most 8 bits (most levels) from one entry.
            const uint32_t e = d.levels[suffixLength][win.bits >> 56];
            if (e != 0) {
                win.eat(e & 15u);
                level[i] = static_cast<int8_t>(e >> 8);
                suffixLength = static_cast<int>((e >> 4) & 7u);
            } else if (!anyLevel(0)) {
                return -1;
            }
        }
    }

    int zerosLeft = 0;
    if (tc < maxNum) {
        zerosLeft = KavCMedia_H264Cavlc_readTotalZeros(t, b, win, tc, maxNum);
        if (zerosLeft < 0) return -1;
    }
    int coeffNum = tc - 1 + zerosLeft;
    int i = 0;
    if (zerosLeft > 6) {
        // Runs with more than six zeros left can be malformed: their levels
        // are placed only once the zeros left are six or fewer.
        uint8_t at[16];
        for (; i < tc - 1 && zerosLeft > 6; ++i) {
            at[i] = scan[step * coeffNum];
            // Codes of at most 11 bits.
            win.need(b, 11);
            // 111..001 are runs 0..6, then a run of k + 4 for k zeros and a one (k 3..10).
            const uint32_t top3 = static_cast<uint32_t>(win.bits >> 61);
            int r;
            if (top3 != 0) {
                r = 7 - static_cast<int>(top3);
                win.eat(3);
            } else {
                const int zeros = win.bits == 0 ? 64 : __builtin_clzll(win.bits);
                if (zeros > 10) return -1;
                r = zeros + 4;
                win.eat(static_cast<uint32_t>(zeros) + 1);
            }
            if (r > zerosLeft) return -1;
            zerosLeft -= r;
            coeffNum -= r + 1;
        }
        for (int k = 0; k < i; ++k) dst[at[k]] = level[k];
    }
    for (; i < tc - 1 && zerosLeft > 0; ++i) {
        dst[scan[step * coeffNum]] = level[i];
        win.need(b, 3);
        const uint32_t e = d.shortRuns[zerosLeft - 1][win.bits >> 61];
        win.eat(e >> 4);
        zerosLeft -= static_cast<int>(e & 15u);
        coeffNum -= static_cast<int>(e & 15u) + 1;
    }
    for (; i < tc; ++i) dst[scan[step * coeffNum--]] = level[i];
    return tc;
}

// One block of a fixed kind from the window: luma-like blocks of 16 levels
// (4x4, step 1; a 4x4 block of an 8x8 one, step 4) or 15 (AC), with
// tokenTable the coeff_token table of their nC (0..3), or 4:2:0 chroma DC (4
// levels, KAV_H264_CAVLC_CHROMA_DC). Levels and the result as
// KavCMedia_H264Cavlc_readResidualBlockTo; on a malformed block the window
// stops where that leaves the reader.
template <int kMaxNum, int kStep>
__attribute__((always_inline)) inline int KavCMedia_H264Cavlc_readBlock(const KavCMedia_H264CavlcTables_t *t,
                                                                        const KavCMedia_H264Bits_t *b,
                                                                        KavCMedia_H264CavlcWindow_t &win,
                                                                        uint32_t tokenTable, int32_t *dst,
                                                                        const uint8_t *scan) {
    static_assert((kMaxNum == 16 && (kStep == 1 || kStep == 4)) || ((kMaxNum == 15 || kMaxNum == 4) && kStep == 1),
                  "4x4, 8x8, AC and 4:2:0 chroma DC blocks");
    // The longest coeff_token (16 bits) and three sign bits.
    win.need(b, 19);
    const uint32_t e = kav_h264_cavlcDirect.coeffToken[tokenTable][win.bits >> 56];
    if (e - 1u < 0x7Fu) {  // TotalCoeff 0
        win.eat(e);
        return 0;
    }
    int tc, t1;
    if (e != 0) {
        win.eat(e & 31u);
        tc = static_cast<int>(e >> 7);
        t1 = static_cast<int>((e >> 5) & 3u);
    } else {
        const int sym = win.code(kMaxNum == 4 ? &t->chromaDcCoeffToken : &t->coeffToken[tokenTable]);
        if (sym < 0) return -1;
        tc = sym >> 2;
        t1 = sym & 3;
        if (tc == 0) return 0;
    }
    // The tables hold TotalCoeff up to 16 (4 for chroma DC).
    if (kMaxNum == 15 && tc > 15) return -1;
    if (tc == 1 && t1 == 1) {
        // A lone +-1: a third to three quarters of the blocks with levels.
        const int32_t level = static_cast<int32_t>(win.bits >> 63) ? -1 : 1;
        win.eat(1);
        const int zeros = KavCMedia_H264Cavlc_readTotalZeros(t, b, win, 1, kMaxNum);
        if (zeros < 0) return -1;
        dst[scan[kStep * zeros]] = level;
        return 1;
    }
    return KavCMedia_H264Cavlc_readLevels(t, b, win, tc, t1, dst, scan, kStep, kMaxNum);
}
