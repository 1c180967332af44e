// kavCMedia/h264/KavCMediaH264Cavlc.cpp
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

// Columns are TrailingOnes 0..3; a 0 length marks TrailingOnes > TotalCoeff.
constexpr uint8_t kav_h264_coeffTokenLen[] = {
    // 0 <= nC < 2
     1,  0,  0,  0,  // TotalCoeff 0
     6,  2,  0,  0,  // TotalCoeff 1
     8,  6,  3,  0,  // TotalCoeff 2
     9,  8,  7,  5,  // TotalCoeff 3
    10,  9,  8,  6,  // TotalCoeff 4
    11, 10,  9,  7,  // TotalCoeff 5
    13, 11, 10,  8,  // TotalCoeff 6
    13, 13, 11,  9,  // TotalCoeff 7
    13, 13, 13, 10,  // TotalCoeff 8
    14, 14, 13, 11,  // TotalCoeff 9
    14, 14, 14, 13,  // TotalCoeff 10
    15, 15, 14, 14,  // TotalCoeff 11
    15, 15, 15, 14,  // TotalCoeff 12
    16, 15, 15, 15,  // TotalCoeff 13
    16, 16, 16, 15,  // TotalCoeff 14
    16, 16, 16, 16,  // TotalCoeff 15
    16, 16, 16, 16,  // TotalCoeff 16
    // 2 <= nC < 4
     2,  0,  0,  0,  // TotalCoeff 0
     6,  2,  0,  0,  // TotalCoeff 1
     6,  5,  3,  0,  // TotalCoeff 2
     7,  6,  6,  4,  // TotalCoeff 3
     8,  6,  6,  4,  // TotalCoeff 4
     8,  7,  7,  5,  // TotalCoeff 5
     9,  8,  8,  6,  // TotalCoeff 6
    11,  9,  9,  6,  // TotalCoeff 7
    11, 11, 11,  7,  // TotalCoeff 8
    12, 11, 11,  9,  // TotalCoeff 9
    12, 12, 12, 11,  // TotalCoeff 10
    12, 12, 12, 11,  // TotalCoeff 11
    13, 13, 13, 12,  // TotalCoeff 12
    13, 13, 13, 13,  // TotalCoeff 13
    13, 14, 13, 13,  // TotalCoeff 14
    14, 14, 14, 13,  // TotalCoeff 15
    14, 14, 14, 14,  // TotalCoeff 16
    // 4 <= nC < 8
     4,  0,  0,  0,  // TotalCoeff 0
     6,  4,  0,  0,  // TotalCoeff 1
     6,  5,  4,  0,  // TotalCoeff 2
     6,  5,  5,  4,  // TotalCoeff 3
     7,  5,  5,  4,  // TotalCoeff 4
     7,  5,  5,  4,  // TotalCoeff 5
     7,  6,  6,  4,  // TotalCoeff 6
     7,  6,  6,  4,  // TotalCoeff 7
     8,  7,  7,  5,  // TotalCoeff 8
     8,  8,  7,  6,  // TotalCoeff 9
     9,  8,  8,  7,  // TotalCoeff 10
     9,  9,  8,  8,  // TotalCoeff 11
     9,  9,  9,  8,  // TotalCoeff 12
    10,  9,  9,  9,  // TotalCoeff 13
    10, 10, 10, 10,  // TotalCoeff 14
    10, 10, 10, 10,  // TotalCoeff 15
    10, 10, 10, 10,  // TotalCoeff 16
    // 8 <= nC
     6,  0,  0,  0,  // TotalCoeff 0
     6,  6,  0,  0,  // TotalCoeff 1
     6,  6,  6,  0,  // TotalCoeff 2
     6,  6,  6,  6,  // TotalCoeff 3
     6,  6,  6,  6,  // TotalCoeff 4
     6,  6,  6,  6,  // TotalCoeff 5
     6,  6,  6,  6,  // TotalCoeff 6
     6,  6,  6,  6,  // TotalCoeff 7
     6,  6,  6,  6,  // TotalCoeff 8
     6,  6,  6,  6,  // TotalCoeff 9
     6,  6,  6,  6,  // TotalCoeff 10
     6,  6,  6,  6,  // TotalCoeff 11
     6,  6,  6,  6,  // TotalCoeff 12
     6,  6,  6,  6,  // TotalCoeff 13
     6,  6,  6,  6,  // TotalCoeff 14
     6,  6,  6,  6,  // TotalCoeff 15
     6,  6,  6,  6,  // TotalCoeff 16
};
// Code values, right-aligned, at the same positions as the lengths: TotalCoeff 1 with TrailingOnes
// 1 in the first table is length 2, value 1, the string 01. A value of 0 can be a real code (six
// zero bits in the last table), so only the length tells whether a symbol exists.
constexpr uint8_t kav_h264_coeffTokenBits[] = {
    // 0 <= nC < 2
     1,  0,  0,  0,  // TotalCoeff 0
     5,  1,  0,  0,  // TotalCoeff 1
     7,  4,  1,  0,  // TotalCoeff 2
     7,  6,  5,  3,  // TotalCoeff 3
     7,  6,  5,  3,  // TotalCoeff 4
     7,  6,  5,  4,  // TotalCoeff 5
    15,  6,  5,  4,  // TotalCoeff 6
    11, 14,  5,  4,  // TotalCoeff 7
     8, 10, 13,  4,  // TotalCoeff 8
    15, 14,  9,  4,  // TotalCoeff 9
    11, 10, 13, 12,  // TotalCoeff 10
    15, 14,  9, 12,  // TotalCoeff 11
    11, 10, 13,  8,  // TotalCoeff 12
    15,  1,  9, 12,  // TotalCoeff 13
    11, 14, 13,  8,  // TotalCoeff 14
     7, 10,  9, 12,  // TotalCoeff 15
     4,  6,  5,  8,  // TotalCoeff 16
    // 2 <= nC < 4
     3,  0,  0,  0,  // TotalCoeff 0
    11,  2,  0,  0,  // TotalCoeff 1
     7,  7,  3,  0,  // TotalCoeff 2
     7, 10,  9,  5,  // TotalCoeff 3
     7,  6,  5,  4,  // TotalCoeff 4
     4,  6,  5,  6,  // TotalCoeff 5
     7,  6,  5,  8,  // TotalCoeff 6
    15,  6,  5,  4,  // TotalCoeff 7
    11, 14, 13,  4,  // TotalCoeff 8
    15, 10,  9,  4,  // TotalCoeff 9
    11, 14, 13, 12,  // TotalCoeff 10
     8, 10,  9,  8,  // TotalCoeff 11
    15, 14, 13, 12,  // TotalCoeff 12
    11, 10,  9, 12,  // TotalCoeff 13
     7, 11,  6,  8,  // TotalCoeff 14
     9,  8, 10,  1,  // TotalCoeff 15
     7,  6,  5,  4,  // TotalCoeff 16
    // 4 <= nC < 8
    15,  0,  0,  0,  // TotalCoeff 0
    15, 14,  0,  0,  // TotalCoeff 1
    11, 15, 13,  0,  // TotalCoeff 2
     8, 12, 14, 12,  // TotalCoeff 3
    15, 10, 11, 11,  // TotalCoeff 4
    11,  8,  9, 10,  // TotalCoeff 5
     9, 14, 13,  9,  // TotalCoeff 6
     8, 10,  9,  8,  // TotalCoeff 7
    15, 14, 13, 13,  // TotalCoeff 8
    11, 14, 10, 12,  // TotalCoeff 9
    15, 10, 13, 12,  // TotalCoeff 10
    11, 14,  9, 12,  // TotalCoeff 11
     8, 10, 13,  8,  // TotalCoeff 12
    13,  7,  9, 12,  // TotalCoeff 13
     9, 12, 11, 10,  // TotalCoeff 14
     5,  8,  7,  6,  // TotalCoeff 15
     1,  4,  3,  2,  // TotalCoeff 16
    // 8 <= nC
     3,  0,  0,  0,  // TotalCoeff 0
     0,  1,  0,  0,  // TotalCoeff 1
     4,  5,  6,  0,  // TotalCoeff 2
     8,  9, 10, 11,  // TotalCoeff 3
    12, 13, 14, 15,  // TotalCoeff 4
    16, 17, 18, 19,  // TotalCoeff 5
    20, 21, 22, 23,  // TotalCoeff 6
    24, 25, 26, 27,  // TotalCoeff 7
    28, 29, 30, 31,  // TotalCoeff 8
    32, 33, 34, 35,  // TotalCoeff 9
    36, 37, 38, 39,  // TotalCoeff 10
    40, 41, 42, 43,  // TotalCoeff 11
    44, 45, 46, 47,  // TotalCoeff 12
    48, 49, 50, 51,  // TotalCoeff 13
    52, 53, 54, 55,  // TotalCoeff 14
    56, 57, 58, 59,  // TotalCoeff 15
    60, 61, 62, 63,  // TotalCoeff 16
};
// 4:2:0 chroma DC, up to four levels. No code is longer than 8 bits, so one 8-bit lookup resolves
// every one.
constexpr uint8_t kav_h264_chromaDcCoeffTokenLen[] = {
     2,  0,  0,  0,  // TotalCoeff 0
     6,  1,  0,  0,  // TotalCoeff 1
     6,  6,  3,  0,  // TotalCoeff 2
     6,  7,  7,  6,  // TotalCoeff 3
     6,  8,  8,  7,  // TotalCoeff 4
};
// The two 8-bit codes 3 and 2 and the 7-bit code 0, which covers the 8-bit strings 0 and 1, fill
// the low end of the code space; directIsComplete relies on there being no gap.
constexpr uint8_t kav_h264_chromaDcCoeffTokenBits[] = {
     1,  0,  0,  0,  // TotalCoeff 0
     7,  1,  0,  0,  // TotalCoeff 1
     4,  6,  1,  0,  // TotalCoeff 2
     3,  3,  2,  5,  // TotalCoeff 3
     2,  3,  2,  0,  // TotalCoeff 4
};
// 4:2:2 chroma DC, up to eight levels. Codes reach 13 bits, so KavCMedia_H264Vlc_build splits this
// table into 8 first bits and 5 second bits.
constexpr uint8_t kav_h264_chromaDc422CoeffTokenLen[] = {
     1,  0,  0,  0,  // TotalCoeff 0
     7,  2,  0,  0,  // TotalCoeff 1
     7,  7,  3,  0,  // TotalCoeff 2
     9,  7,  7,  5,  // TotalCoeff 3
     9,  9,  7,  6,  // TotalCoeff 4
    10, 10,  9,  7,  // TotalCoeff 5
    11, 11, 10,  7,  // TotalCoeff 6
    12, 12, 11, 10,  // TotalCoeff 7
    13, 12, 12, 11,  // TotalCoeff 8
};
// A byte is enough even for 13-bit codes, because their leading bits are zeros.
constexpr uint8_t kav_h264_chromaDc422CoeffTokenBits[] = {
     1,  0,  0,  0,  // TotalCoeff 0
    15,  1,  0,  0,  // TotalCoeff 1
    14, 13,  1,  0,  // TotalCoeff 2
     7, 12, 11,  1,  // TotalCoeff 3
     6,  5, 10,  1,  // TotalCoeff 4
     7,  6,  4,  9,  // TotalCoeff 5
     7,  6,  5,  8,  // TotalCoeff 6
     7,  6,  5,  4,  // TotalCoeff 7
     7,  5,  4,  4,  // TotalCoeff 8
};

// Rows: TotalCoeff 1..15; columns: total_zeros 0..15.
constexpr uint8_t kav_h264_totalZerosLen[15 * 16] = {
    1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9,
    3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6, 0,
    4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6, 0, 0,
    5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5, 0, 0, 0,
    4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5, 0, 0, 0, 0,
    6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6, 0, 0, 0, 0, 0,
    6, 5, 3, 3, 3, 2, 3, 4, 3, 6, 0, 0, 0, 0, 0, 0,
    6, 4, 5, 3, 2, 2, 3, 3, 6, 0, 0, 0, 0, 0, 0, 0,
    6, 6, 4, 2, 2, 3, 2, 5, 0, 0, 0, 0, 0, 0, 0, 0,
    5, 5, 3, 2, 2, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    4, 4, 3, 3, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    4, 4, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    3, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// The first row uses 1, 2 and 3 as its 9-bit codes and leaves nine zero bits without a symbol, so
// that string must decode as an error.
constexpr uint8_t kav_h264_totalZerosBits[15 * 16] = {
    1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1,
    7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0, 0,
    5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0, 0, 0,
    3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0, 0, 0, 0,
    5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0,
    1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0,
    1, 1, 5, 4, 3, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 3, 3, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 1, 3, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 1, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 1, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// 4:2:0 chroma DC: rows TotalCoeff 1..3, columns total_zeros 0..3.
constexpr uint8_t kav_h264_chromaDcTotalZerosLen[3 * 4] = {
    1, 2, 3, 3,
    1, 2, 2, 0,
    1, 1, 0, 0,
};
// TotalCoeff 1 reads 1, 01, 001, 000 for total_zeros 0 to 3. Each row uses up its whole code
// space.
constexpr uint8_t kav_h264_chromaDcTotalZerosBits[3 * 4] = {
    1, 1, 1, 0,
    1, 1, 0, 0,
    1, 0, 0, 0,
};

// 4:2:2 chroma DC: rows TotalCoeff 1..7, columns total_zeros 0..7.
constexpr uint8_t kav_h264_chromaDc422TotalZerosLen[7 * 8] = {
    1, 3, 3, 4, 4, 4, 5, 5,
    3, 2, 3, 3, 3, 3, 3, 0,
    3, 3, 2, 2, 3, 3, 0, 0,
    3, 2, 2, 2, 3, 0, 0, 0,
    2, 2, 2, 2, 0, 0, 0, 0,
    2, 2, 1, 0, 0, 0, 0, 0,
    1, 1, 0, 0, 0, 0, 0, 0,
};
// As above, a 0 counts as a code only where the length is not 0: in the first row total_zeros 7 is
// the string 00000.
constexpr uint8_t kav_h264_chromaDc422TotalZerosBits[7 * 8] = {
    1, 2, 3, 2, 3, 1, 1, 0,
    0, 1, 1, 4, 5, 6, 7, 0,
    0, 1, 1, 2, 6, 7, 0, 0,
    6, 0, 1, 2, 7, 0, 0, 0,
    0, 1, 2, 3, 0, 0, 0, 0,
    0, 1, 1, 0, 0, 0, 0, 0,
    0, 1, 0, 0, 0, 0, 0, 0,
};

// Rows: zerosLeft 1..6 and above 6; columns run_before 0..15.
constexpr uint8_t kav_h264_runLen[7 * 16] = {
    1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    2, 2, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    2, 2, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    2, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0,
};
// In the last row, runs 7 to 14 are a single 1 after a growing row of zeros: run 7 is 0001 and run
// 14 is ten zeros and a 1.
constexpr uint8_t kav_h264_runBits[7 * 16] = {
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    3, 2, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    3, 0, 1, 3, 2, 5, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
};

namespace {

// Bounds the shifts and table sizes in KavCMedia_H264Vlc_build: at 24 bits a second level has 16
// index bits, and even 256 such tables start below the kLink bit.
constexpr uint32_t kMaxCodeLen = 24;
// Marks a first-level entry whose other bits are the start index of a second-level table, not a
// symbol and length.
constexpr uint32_t kLink = 0x80000000u;

using Tables = KavCMedia_H264CavlcTables_t;

// One kind of table: its members in the record and its source lists, the
// rows of `count` tables of `symbols` symbols each, concatenated.
struct TableKind {
    // Address of table i of this kind within a record; kinds with a single table ignore i. The
    // captureless lambdas convert to plain function pointers, which lets the list be constexpr.
    KavCMedia_H264Vlc_t *(*member)(Tables *t, uint32_t i);
    const uint8_t *lens;
    const uint8_t *bits;
    // A symbol is its position in the row. For coeff_token that is TotalCoeff * 4 + TrailingOnes,
    // hence 17 * 4 = 68 symbols.
    uint32_t symbols;
    uint32_t count;
    size_t listSize;  // bytes of each source list
};

// A new table member needs an entry here, or it is neither built nor destroyed. symbols and count
// must match the source lists, since forEachTable steps through them by these numbers.
constexpr TableKind kTableKinds[] = {
    {[](Tables *t, uint32_t i) { return &t->coeffToken[i]; }, kav_h264_coeffTokenLen, kav_h264_coeffTokenBits, 68, 4,
     sizeof kav_h264_coeffTokenLen},
    {[](Tables *t, uint32_t) { return &t->chromaDcCoeffToken; }, kav_h264_chromaDcCoeffTokenLen,
     kav_h264_chromaDcCoeffTokenBits, 20, 1, sizeof kav_h264_chromaDcCoeffTokenLen},
    {[](Tables *t, uint32_t) { return &t->chromaDc422CoeffToken; }, kav_h264_chromaDc422CoeffTokenLen,
     kav_h264_chromaDc422CoeffTokenBits, 36, 1, sizeof kav_h264_chromaDc422CoeffTokenLen},
    {[](Tables *t, uint32_t i) { return &t->totalZeros[i]; }, kav_h264_totalZerosLen, kav_h264_totalZerosBits, 16, 15,
     sizeof kav_h264_totalZerosLen},
    {[](Tables *t, uint32_t i) { return &t->chromaDcTotalZeros[i]; }, kav_h264_chromaDcTotalZerosLen,
     kav_h264_chromaDcTotalZerosBits, 4, 3, sizeof kav_h264_chromaDcTotalZerosLen},
    {[](Tables *t, uint32_t i) { return &t->chromaDc422TotalZeros[i]; }, kav_h264_chromaDc422TotalZerosLen,
     kav_h264_chromaDc422TotalZerosBits, 8, 7, sizeof kav_h264_chromaDc422TotalZerosLen},
    {[](Tables *t, uint32_t i) { return &t->runBefore[i]; }, kav_h264_runLen, kav_h264_runBits, 16, 7,
     sizeof kav_h264_runLen},
};

// Checks at compile time that each length list is exactly symbols * count bytes and that the
// counted tables (4 + 1 + 1 + 15 + 3 + 7 + 7 = 38) fill the record by size. A member added without
// a kind breaks the build.
constexpr bool kindsCoverTheRecord() {
    size_t tables = 0;
    for (const TableKind &k : kTableKinds) {
        if (static_cast<size_t>(k.symbols) * k.count != k.listSize) return false;
        tables += k.count;
    }
    return tables * sizeof(KavCMedia_H264Vlc_t) == sizeof(Tables);
}
static_assert(kindsCoverTheRecord(), "every table of the record has its rows in a source list");

// Visits every table of the record with its source rows, in member order,
// until f fails.
template <typename F> kav_c_status_t forEachTable(Tables *t, F &&f) {
    // The status is tested in the inner loop's condition, so after a failure the remaining kinds
    // are passed over without calling f, and the first error is returned.
    kav_c_status_t st = KAV_OK;
    for (const TableKind &k : kTableKinds) {
        for (uint32_t i = 0; i < k.count && st == KAV_OK; ++i) {
            st = f(k.member(t, i), k.lens + k.symbols * i, k.bits + k.symbols * i, k.symbols);
        }
    }
    return st;
}

}  // namespace

// Builds a lookup table indexed by the next bits of the stream. A code of length len fills every
// entry whose index starts with it, so one read gives symbol and length. Tables with codes of 10
// bits or more get a second level behind their first 8 bits. On success vlc owns the table until
// KavCMedia_H264Vlc_destroy; on failure vlc stays zeroed and nothing is left allocated.
kav_c_status_t KavCMedia_H264Vlc_build(KavCMedia_H264Vlc_t *vlc, const uint8_t *lens, const uint8_t *bits,
                                       uint32_t count) {
    // Done before any check, so every error return leaves a null table pointer.
    std::memset(vlc, 0, sizeof(*vlc));
    if (count == 0) return KAV_FORMAT_ERR;
    uint32_t maxLen = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t len = lens[j];
        if (len > kMaxCodeLen) return KAV_FORMAT_ERR;
        // The value must fit its length: value 5 with length 2 gives 5 >> 2 = 1 and is rejected,
        // as it would index outside its range. From length 8 on a byte always fits.
        if (len >= 1 && len <= 7 && (bits[j] >> len) != 0) return KAV_FORMAT_ERR;
        if (len > maxLen) maxLen = len;
    }
    // A list made only of zero lengths has no codes to look up.
    if (maxLen == 0) return KAV_FORMAT_ERR;

    // One level by default, at most 2^9 = 512 entries.
    uint32_t firstBits = maxLen, secondBits = 0, entries = 1u << maxLen;
    // Start of the second-level table for each 8-bit prefix. 0 can mean none, because second-level
    // tables begin at index 256 or later.
    uint32_t subIndex[256] = {};
    // The split saves memory: the first coeff_token table, with 16-bit codes, would need 65536
    // entries in one level. Its long codes share the prefixes 0 to 3, so two levels take 256 + 4 *
    // 256 = 1280.
    if (maxLen >= 10) {
        uint8_t *marked = static_cast<uint8_t *>(kav_mem_alloc(256));
        if (marked == nullptr) return KAV_MEM_ERR;
        std::memset(marked, 0, 256);
        for (uint32_t j = 0; j < count; ++j)
            if (lens[j] > 8) marked[(static_cast<uint32_t>(bits[j]) >> (lens[j] - 8)) & 0xFFu] = 1;
        firstBits = 8;
        secondBits = maxLen - 8;
        entries = 256;
        // Every marked prefix gets a full 2^secondBits entries, sized for the longest code of the
        // whole list, so the reader can use one shift for all of them.
        for (uint32_t p = 0; p < 256; ++p) {
            if (!marked[p]) continue;
            subIndex[p] = entries;
            entries += 1u << secondBits;
        }
        kav_mem_free(marked);
    }
    auto *table = static_cast<uint32_t *>(kav_mem_alloc(sizeof(uint32_t) * entries));
    if (table == nullptr) return KAV_MEM_ERR;
    // Zero means no code. The overlap check below and the readers depend on it, and a real entry
    // is never zero because its low byte holds a length of at least 1.
    std::memset(table, 0, sizeof(uint32_t) * entries);
    // Links go in before the symbols, so a short code that is also the prefix of a longer one hits
    // a used entry below and is refused.
    for (uint32_t p = 0; p < 256 && secondBits != 0; ++p)
        if (subIndex[p] != 0) table[p] = kLink | subIndex[p];

    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t len = lens[j];
        if (len == 0) continue;
        const uint32_t code = bits[j];
        uint32_t start, n;
        // For 4:2:0 chroma DC (maxLen 8) the code 001 starts at 1 << 5 = 32 and fills the 32
        // entries 32 to 63.
        if (len <= firstBits) {
            start = code << (firstBits - len);
            n = 1u << (firstBits - len);
        } else {
            // The first 8 bits choose the second-level table and the rest, left-aligned to
            // secondBits, the place in it. In the first coeff_token table, length 10 and value 6
            // give prefix 1 (table start 512) and remainder 2, shifted by 6 to 128: entries 640 to
            // 703.
            start = subIndex[(code >> (len - 8)) & 0xFFu] + ((code & ((1u << (len - 8)) - 1u)) << (maxLen - len));
            n = 1u << (maxLen - len);
        }
        for (uint32_t k = 0; k < n; ++k) {
            // A used entry means one code is a prefix of another, or equal to it, so the list
            // cannot be decoded unambiguously.
            if (table[start + k] != 0) {
                kav_mem_free(table);
                return KAV_FORMAT_ERR;
            }
            // The length is that of the whole code even in a second-level entry, so the reader
            // consumes it once.
            table[start + k] = (j << 8) | len;
        }
    }
    vlc->table = table;
    vlc->firstBits = firstBits;
    vlc->secondBits = secondBits;
    return KAV_OK;
}

// Accepts null. Clearing the pointer keeps a second call from freeing the same memory again.
void KavCMedia_H264Vlc_destroy(KavCMedia_H264Vlc_t *vlc) {
    if (vlc == nullptr) return;
    kav_mem_free(vlc->table);
    vlc->table = nullptr;
}

// The record must not hold tables already, since clearing it drops their pointers. The clearing is
// needed because a failure part way destroys all tables, including those not yet reached, whose
// pointers must not be garbage.
kav_c_status_t KavCMedia_H264Cavlc_createTables(KavCMedia_H264CavlcTables_t *t) {
    std::memset(t, 0, sizeof(*t));
    const kav_c_status_t st = forEachTable(
        t, [](KavCMedia_H264Vlc_t *v, const uint8_t *l, const uint8_t *c, uint32_t n) { return KavCMedia_H264Vlc_build(v, l, c, n); });
    if (st != KAV_OK) KavCMedia_H264Cavlc_destroyTables(t);
    return st;
}

void KavCMedia_H264Cavlc_destroyTables(KavCMedia_H264CavlcTables_t *t) {
    if (t == nullptr) return;
    // The callback always returns KAV_OK, so the walk does not stop early and every table is
    // released.
    forEachTable(t, [](KavCMedia_H264Vlc_t *v, const uint8_t *, const uint8_t *, uint32_t) {
        KavCMedia_H264Vlc_destroy(v);
        return KAV_OK;
    });
}

// Delivers levels by scanning position: the identity scan with step 1 puts the level of position i
// at coeffLevel[i]. The array needs room for maxNumCoeff entries and is cleared first, so
// positions without a level read 0.
int KavCMedia_H264Cavlc_readResidualBlock(const KavCMedia_H264CavlcTables_t *t, KavCMedia_H264Bits_t *b, int nC,
                                          int32_t *coeffLevel, int maxNumCoeff) {
    for (int i = 0; i < maxNumCoeff; ++i) coeffLevel[i] = 0;
    return KavCMedia_H264Cavlc_readResidualBlockTo(t, b, nC, coeffLevel, kav_h264_identityScan, 1, maxNumCoeff);
}

namespace {

// Symbol v of a code list whose code is at most topBits long, as the entry
// v | length << 4 at every topBits-bit string the code starts.
constexpr void spreadShortCodes(uint8_t *row, const uint8_t *len, const uint8_t *bits, uint32_t count,
                                uint32_t topBits) {
    for (uint32_t v = 0; v < count; ++v) {
        // Longer codes are left out and their strings keep entry 0.
        if (len[v] == 0 || len[v] > topBits) continue;
        // total_zeros 1 of the first row (length 3, value 3) with topBits 6 fills entries 24 to 31
        // with 1 | 3 << 4 = 49. Both parts must fit 4 bits, which holds for symbols up to 15 and
        // the lengths used here.
        const uint32_t first = static_cast<uint32_t>(bits[v]) << (topBits - len[v]);
        for (uint32_t k = 0; k < 1u << (topBits - len[v]); ++k) row[first + k] = static_cast<uint8_t>(v | uint32_t{len[v]} << 4);
    }
}

// Computes the short-code tables from the same lists as the run-time tables, so the two cannot
// disagree. Coeff_token tables 0 to 3 are the nC ranges and table 4 is 4:2:0 chroma DC.
constexpr KavCMedia_H264CavlcDirect_t buildDirect() {
    KavCMedia_H264CavlcDirect_t d{};
    for (uint32_t table = 0; table < 5; ++table) {
        const uint8_t *len = table < 4 ? kav_h264_coeffTokenLen + 68 * table : kav_h264_chromaDcCoeffTokenLen;
        const uint8_t *bits = table < 4 ? kav_h264_coeffTokenBits + 68 * table : kav_h264_chromaDcCoeffTokenBits;
        for (uint32_t sym = 0; sym < (table < 4 ? 68u : 20u); ++sym) {
            if (len[sym] == 0 || len[sym] > 8) continue;
            const uint32_t first = static_cast<uint32_t>(bits[sym]) << (8 - len[sym]);
            // Unlike the entries of KavCMedia_H264Vlc_build, the length is in the low 5 bits,
            // TrailingOnes in bits 5 and 6, TotalCoeff from bit 7. Chroma DC symbol 5 (one level,
            // a trailing one) with length 1 becomes 1 | 1 << 5 | 1 << 7 = 161 at 128 to 255.
            for (uint32_t k = 0; k < 1u << (8 - len[sym]); ++k)
                d.coeffToken[table][first + k] = static_cast<uint16_t>(len[sym] | (sym & 3) << 5 | (sym >> 2) << 7);
        }
    }
    // Six bits hold every code but the 7 to 9 bit ones of the first row.
    for (uint32_t row = 0; row < 15; ++row)
        spreadShortCodes(d.totalZeros[row], kav_h264_totalZerosLen + 16 * row, kav_h264_totalZerosBits + 16 * row, 16, 6);
    for (uint32_t row = 0; row < 3; ++row)
        spreadShortCodes(d.chromaDcTotalZeros[row], kav_h264_chromaDcTotalZerosLen + 4 * row,
                         kav_h264_chromaDcTotalZerosBits + 4 * row, 4, 3);
    // Only zerosLeft 1 to 6, where codes have at most 3 bits; the seventh row runs to 11 bits and
    // is left out.
    for (uint32_t row = 0; row < 6; ++row)
        spreadShortCodes(d.shortRuns[row], kav_h264_runLen + 16 * row, kav_h264_runBits + 16 * row, 16, 3);
    // s is the next three bits, first sign on top, and a 1 means negative: s = 4 (100) gives -1,
    // 1, 1.
    for (uint32_t s = 0; s < 8; ++s)
        for (uint32_t i = 0; i < 3; ++i) d.trailingOnes[s][i] = ((s >> (2 - i)) & 1) ? -1 : 1;
    // The magnitude above which suffixLength n grows by one, 3 << (n - 1) from n = 1. The last
    // value can never be exceeded, so suffixLength stops at 6.
    const int32_t steps[7] = {0, 3, 6, 12, 24, 48, INT32_MAX};
    for (uint32_t i = 0; i < 7; ++i) d.suffixStep[i] = steps[i];
    // Decodes each level code of up to 8 bits in advance. top starts at 1 because the prefix
    // search below needs a 1 bit to end; entry 0 stays 0.
    for (int suffixLength = 0; suffixLength < 7; ++suffixLength)
        for (uint32_t top = 1; top < 256; ++top) {
            int prefix = 0;
            while (((top << prefix) & 0x80u) == 0) ++prefix;
            const int len = prefix + 1 + suffixLength;
            // The code does not fit in 8 bits, so its entry stays 0.
            if (len > 8) continue;
            // With suffixLength 1 and top 01110000: prefix 1, length 3, suffix 1, levelCode 3,
            // magnitude (3 + 2) >> 1 = 2, and odd means negative, so the level is -2.
            const int32_t suffix = static_cast<int32_t>(top >> (8 - len)) & ((1 << suffixLength) - 1);
            const int32_t levelCode = (prefix << suffixLength) + suffix;
            const int32_t mag = (levelCode + 2) >> 1;
            // A suffixLength of 0 becomes 1 after any level, and can go to 2 at once: prefix 6
            // gives level 4, which is above 3.
            int next = suffixLength == 0 ? 1 : suffixLength;
            next += mag > steps[next];
            const int32_t level = (levelCode & 1) ? -mag : mag;
            // Level in the high byte as two's complement, next suffixLength from bit 4, length in
            // the low 4 bits. The largest magnitude is 64 (suffixLength 6, levelCode 127), so a
            // signed byte holds it. Level -2 of length 3 with next 1 is 0xFE13.
            d.levels[suffixLength][top] =
                static_cast<uint16_t>((static_cast<uint32_t>(level) & 0xFFu) << 8 | static_cast<uint32_t>(next) << 4 |
                                      static_cast<uint32_t>(len));
        }
    return d;
}

// Which direct entries must be there: every 3-bit string in the short runs'
// and chroma DC total_zeros' rows, and in every total_zeros row but the first
// (whose codes run to 9 bits) every 6-bit string.
constexpr bool directIsComplete(const KavCMedia_H264CavlcDirect_t &d) {
    // Also checks that a run is never longer than zerosLeft, which is row + 1, so a short run
    // cannot take more zeros than remain.
    for (uint32_t row = 0; row < 6; ++row)
        for (uint32_t k = 0; k < 8; ++k)
            if (d.shortRuns[row][k] == 0 || (d.shortRuns[row][k] & 15) > row + 1) return false;
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t k = 0; k < 8; ++k)
            if (d.chromaDcTotalZeros[row][k] == 0) return false;
    for (uint32_t row = 1; row < 15; ++row)
        for (uint32_t k = 0; k < 64; ++k)
            if (d.totalZeros[row][k] == 0) return false;
    // The four nC tables are not checked, as their codes longer than 8 bits leave zero entries on
    // purpose.
    for (uint32_t k = 0; k < 256; ++k)
        if (d.coeffToken[KAV_H264_CAVLC_CHROMA_DC][k] == 0) return false;
    return true;
}

// No total_zeros code of a block of 4, 8 or 16 levels leaves more zeros than
// the block has places: readLevels tests only blocks of 15.
constexpr bool totalZerosFitTheirBlocks() {
    // With tc levels in 16 places at most 16 - tc zeros fit, so for tc = 3 columns 14 and 15 must
    // be empty. Blocks of 15 share these rows and have one place less: one level with 15 zeros is
    // a valid code but does not fit, hence the test at run time.
    for (uint32_t tc = 1; tc <= 15; ++tc)
        for (uint32_t z = 17 - tc; z < 16; ++z)
            if (kav_h264_totalZerosLen[16 * (tc - 1) + z] != 0) return false;
    for (uint32_t tc = 1; tc <= 3; ++tc)
        for (uint32_t z = 5 - tc; z < 4; ++z)
            if (kav_h264_chromaDcTotalZerosLen[4 * (tc - 1) + z] != 0) return false;
    for (uint32_t tc = 1; tc <= 7; ++tc)
        for (uint32_t z = 9 - tc; z < 8; ++z)
            if (kav_h264_chromaDc422TotalZerosLen[8 * (tc - 1) + z] != 0) return false;
    return true;
}
static_assert(totalZerosFitTheirBlocks(), "total_zeros stays within blocks of 4, 8 and 16 levels");

}  // namespace

// Evaluated by the compiler, so these tables need no setup call and no memory allocation.
constexpr KavCMedia_H264CavlcDirect_t kav_h264_cavlcDirect = buildDirect();
static_assert(directIsComplete(kav_h264_cavlcDirect),
              "short runs, chroma DC codes and total_zeros past TotalCoeff 1 are never long");

// Finishes a block from its first-level coeff_token entry: resolves the code, then has readLevels
// read the rest and store it through scan and step. b->pos must still be at the start of the
// token, since the window is loaded from there. Returns the number of levels, or -1 for an unknown
// code, too many levels or a failure in readLevels.
int KavCMedia_H264Cavlc_readCodedBlock(const KavCMedia_H264CavlcTables_t *t, KavCMedia_H264Bits_t *b,
                                       const KavCMedia_H264Vlc_t *ct, uint32_t entry, int32_t *dst,
                                       const uint8_t *scan, int step, int maxNumCoeff) {
    KavCMedia_H264CavlcWindow_t win;
    win.load(b, b->pos);
    // Shifts out the first-level bits and uses the next secondBits as the index. Links exist only
    // in two-level tables, where secondBits is at least 2, so the right shift stays below 64.
    if (entry & kLink) entry = ct->table[(entry & ~kLink) + ((win.bits << ct->firstBits) >> (64 - ct->secondBits))];
    // No code matches. The position has not been stored yet, so the reader stays at the start of
    // the block.
    if (entry == 0) return -1;
    win.eat(entry & 0xFFu);
    // The symbol is TotalCoeff * 4 + TrailingOnes above an 8-bit length: entry 5386 (symbol 21,
    // length 10) gives 5386 >> 10 = 5 levels and 21 & 3 = 1 trailing one.
    const int totalCoeff = static_cast<int>(entry >> 10), trailingOnes = static_cast<int>((entry >> 8) & 3);
    int result = totalCoeff;
    // The nC tables code up to 16 levels whatever the block size, so a block of 15 can meet a
    // count that is too large. It must be refused before readLevels gets it. A count of 0 leaves
    // dst untouched.
    if (totalCoeff > maxNumCoeff) result = -1;
    else if (totalCoeff != 0)
        result = KavCMedia_H264Cavlc_readLevels(t, b, win, totalCoeff, trailingOnes, dst, scan, step, maxNumCoeff);
    // A malformed block leaves the reader past its last whole element, as
    // the element-by-element reads did.
    b->pos = win.pos();
    return result;
}
