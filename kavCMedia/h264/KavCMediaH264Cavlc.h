// kavCMedia/h264/KavCMediaH264Cavlc.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"
#include "kavCMedia/h264/KavCMediaH264Bitstream_internal.h"

#include <cstddef>
#include <cstdint>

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
