// kavCMedia/h264/KavCMediaH264Cavlc.cpp
#include "kavCMedia/h264/KavCMediaH264Cavlc.h"
#include "kavCMedia/h264/KavCMediaH264Transform.h"

#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstring>

// Columns are TrailingOnes 0..3; a 0 length marks TrailingOnes > TotalCoeff.
const uint8_t kav_h264_coeffTokenLen[] = {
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
const uint8_t kav_h264_coeffTokenBits[] = {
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
const uint8_t kav_h264_chromaDcCoeffTokenLen[] = {
     2,  0,  0,  0,  // TotalCoeff 0
     6,  1,  0,  0,  // TotalCoeff 1
     6,  6,  3,  0,  // TotalCoeff 2
     6,  7,  7,  6,  // TotalCoeff 3
     6,  8,  8,  7,  // TotalCoeff 4
};
const uint8_t kav_h264_chromaDcCoeffTokenBits[] = {
     1,  0,  0,  0,  // TotalCoeff 0
     7,  1,  0,  0,  // TotalCoeff 1
     4,  6,  1,  0,  // TotalCoeff 2
     3,  3,  2,  5,  // TotalCoeff 3
     2,  3,  2,  0,  // TotalCoeff 4
};
const uint8_t kav_h264_chromaDc422CoeffTokenLen[] = {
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
const uint8_t kav_h264_chromaDc422CoeffTokenBits[] = {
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
const uint8_t kav_h264_totalZerosLen[15 * 16] = {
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
const uint8_t kav_h264_totalZerosBits[15 * 16] = {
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
const uint8_t kav_h264_chromaDcTotalZerosLen[3 * 4] = {
    1, 2, 3, 3,
    1, 2, 2, 0,
    1, 1, 0, 0,
};
const uint8_t kav_h264_chromaDcTotalZerosBits[3 * 4] = {
    1, 1, 1, 0,
    1, 1, 0, 0,
    1, 0, 0, 0,
};

// 4:2:2 chroma DC: rows TotalCoeff 1..7, columns total_zeros 0..7.
const uint8_t kav_h264_chromaDc422TotalZerosLen[7 * 8] = {
    1, 3, 3, 4, 4, 4, 5, 5,
    3, 2, 3, 3, 3, 3, 3, 0,
    3, 3, 2, 2, 3, 3, 0, 0,
    3, 2, 2, 2, 3, 0, 0, 0,
    2, 2, 2, 2, 0, 0, 0, 0,
    2, 2, 1, 0, 0, 0, 0, 0,
    1, 1, 0, 0, 0, 0, 0, 0,
};
const uint8_t kav_h264_chromaDc422TotalZerosBits[7 * 8] = {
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

constexpr uint32_t kMaxCodeLen = 24;
constexpr uint32_t kLink = 0x80000000u;

using Tables = KavCMedia_H264CavlcTables_t;

// One kind of table: its members in the record and its source lists, the
// rows of `count` tables of `symbols` symbols each, concatenated.
struct TableKind {
    KavCMedia_H264Vlc_t *(*member)(Tables *t, uint32_t i);
    const uint8_t *lens;
    const uint8_t *bits;
    uint32_t symbols;
    uint32_t count;
    size_t listSize;  // bytes of each source list
};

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
    kav_c_status_t st = KAV_OK;
    for (const TableKind &k : kTableKinds) {
        for (uint32_t i = 0; i < k.count && st == KAV_OK; ++i) {
            st = f(k.member(t, i), k.lens + k.symbols * i, k.bits + k.symbols * i, k.symbols);
        }
    }
    return st;
}

}  // namespace

kav_c_status_t KavCMedia_H264Vlc_build(KavCMedia_H264Vlc_t *vlc, const uint8_t *lens, const uint8_t *bits,
                                       uint32_t count) {
    std::memset(vlc, 0, sizeof(*vlc));
    if (count == 0) return KAV_FORMAT_ERR;
    uint32_t maxLen = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t len = lens[j];
        if (len > kMaxCodeLen) return KAV_FORMAT_ERR;
        if (len >= 1 && len <= 7 && (bits[j] >> len) != 0) return KAV_FORMAT_ERR;
        if (len > maxLen) maxLen = len;
    }
    if (maxLen == 0) return KAV_FORMAT_ERR;

    uint32_t firstBits = maxLen, secondBits = 0, entries = 1u << maxLen;
    uint32_t subIndex[256] = {};
    if (maxLen >= 10) {
        uint8_t *marked = static_cast<uint8_t *>(kav_mem_alloc(256));
        if (marked == nullptr) return KAV_MEM_ERR;
        std::memset(marked, 0, 256);
        for (uint32_t j = 0; j < count; ++j)
            if (lens[j] > 8) marked[(static_cast<uint32_t>(bits[j]) >> (lens[j] - 8)) & 0xFFu] = 1;
        firstBits = 8;
        secondBits = maxLen - 8;
        entries = 256;
        for (uint32_t p = 0; p < 256; ++p) {
            if (!marked[p]) continue;
            subIndex[p] = entries;
            entries += 1u << secondBits;
        }
        kav_mem_free(marked);
    }
    auto *table = static_cast<uint32_t *>(kav_mem_alloc(sizeof(uint32_t) * entries));
    if (table == nullptr) return KAV_MEM_ERR;
    std::memset(table, 0, sizeof(uint32_t) * entries);
    for (uint32_t p = 0; p < 256 && secondBits != 0; ++p)
        if (subIndex[p] != 0) table[p] = kLink | subIndex[p];

    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t len = lens[j];
        if (len == 0) continue;
        const uint32_t code = bits[j];
        uint32_t start, n;
        if (len <= firstBits) {
            start = code << (firstBits - len);
            n = 1u << (firstBits - len);
        } else {
            start = subIndex[(code >> (len - 8)) & 0xFFu] + ((code & ((1u << (len - 8)) - 1u)) << (maxLen - len));
            n = 1u << (maxLen - len);
        }
        for (uint32_t k = 0; k < n; ++k) {
            if (table[start + k] != 0) {
                kav_mem_free(table);
                return KAV_FORMAT_ERR;
            }
            table[start + k] = (j << 8) | len;
        }
    }
    vlc->table = table;
    vlc->firstBits = firstBits;
    vlc->secondBits = secondBits;
    return KAV_OK;
}

void KavCMedia_H264Vlc_destroy(KavCMedia_H264Vlc_t *vlc) {
    if (vlc == nullptr) return;
    kav_mem_free(vlc->table);
    vlc->table = nullptr;
}

kav_c_status_t KavCMedia_H264Cavlc_createTables(KavCMedia_H264CavlcTables_t *t) {
    std::memset(t, 0, sizeof(*t));
    const kav_c_status_t st = forEachTable(
        t, [](KavCMedia_H264Vlc_t *v, const uint8_t *l, const uint8_t *c, uint32_t n) { return KavCMedia_H264Vlc_build(v, l, c, n); });
    if (st != KAV_OK) KavCMedia_H264Cavlc_destroyTables(t);
    return st;
}

void KavCMedia_H264Cavlc_destroyTables(KavCMedia_H264CavlcTables_t *t) {
    if (t == nullptr) return;
    forEachTable(t, [](KavCMedia_H264Vlc_t *v, const uint8_t *, const uint8_t *, uint32_t) {
        KavCMedia_H264Vlc_destroy(v);
        return KAV_OK;
    });
}

int KavCMedia_H264Cavlc_readResidualBlock(const KavCMedia_H264CavlcTables_t *t, KavCMedia_H264Bits_t *b, int nC,
                                          int32_t *coeffLevel, int maxNumCoeff) {
    for (int i = 0; i < maxNumCoeff; ++i) coeffLevel[i] = 0;
    return KavCMedia_H264Cavlc_readResidualBlockTo(t, b, nC, coeffLevel, kav_h264_identityScan, 1, maxNumCoeff);
}

namespace {

// The block's bits, read from one 64-bit window refilled at most once per
// syntax element: the per-read bounds check and load of the shared reader
// cost more than the decoding itself. Bits past the end read as zero, as
// the reader's do (the data is followed by zero padding).
struct Window {
    uint64_t bits;   // the next bits, first in the top bit
    uint32_t avail;  // how many of them are loaded (at least 32 after fill)
    size_t pos;

    void fill(const KavCMedia_H264Bits_t *b) {
        if (pos >= b->sizeBits) {
            bits = 0;
            avail = 64;
            return;
        }
        uint64_t w;
        std::memcpy(&w, b->data + (pos >> 3), 8);
        bits = __builtin_bswap64(w) << (pos & 7);
        avail = 64 - static_cast<uint32_t>(pos & 7);
    }
    // Every element is at most 32 bits but a long level suffix, which
    // refills after its prefix.
    void need32(const KavCMedia_H264Bits_t *b) {
        if (avail < 32) fill(b);
    }
    void eat(uint32_t n) {
        bits <<= n;
        avail -= n;
        pos += n;
    }
    // One code of a table (codes of at most 24 bits): its symbol, or -1.
    int code(const KavCMedia_H264Vlc_t *vlc) {
        uint32_t e = vlc->table[bits >> (64 - vlc->firstBits)];
        if (e & kLink) e = vlc->table[(e & ~kLink) + ((bits << vlc->firstBits) >> (64 - vlc->secondBits))];
        if (e == 0) return -1;
        eat(e & 0xFFu);
        return static_cast<int>(e >> 8);
    }
};

// A malformed block leaves the reader past its last whole element, as the
// element-by-element reads did.
int failAt(KavCMedia_H264Bits_t *b, const Window &win) {
    b->pos = win.pos;
    return -1;
}

// suffixLength grows past a level whose magnitude exceeds 3 << (suffixLength - 1), up to 6.
constexpr int32_t kSuffixStep[7] = {0, 3, 6, 12, 24, 48, INT32_MAX};

// The levels of three trailing ones from their sign bits, first bit first.
constexpr struct TrailingOnes {
    int32_t v[8][3];
    constexpr TrailingOnes() : v() {
        for (int s = 0; s < 8; ++s)
            for (int i = 0; i < 3; ++i) v[s][i] = ((s >> (2 - i)) & 1) ? -1 : 1;
    }
} kTrailingOnes;

// run_before with at most six zeros left, by the next 3 bits: every 3-bit
// string starts a code of these rows, and none runs past the zeros left.
// Entry: the run in bits 0..3, the code length in bits 4..7.
constexpr struct ShortRuns {
    uint8_t v[6][8];
    constexpr ShortRuns() : v() {
        for (int row = 0; row < 6; ++row)
            for (int run = 0; run < 16; ++run) {
                const int len = kav_h264_runLen[16 * row + run];
                if (len == 0) continue;
                const int first = kav_h264_runBits[16 * row + run] << (3 - len);
                for (int k = 0; k < 1 << (3 - len); ++k) v[row][first + k] = static_cast<uint8_t>(run | len << 4);
            }
    }
    constexpr bool complete() const {
        for (int row = 0; row < 6; ++row)
            for (int k = 0; k < 8; ++k)
                if (v[row][k] == 0 || (v[row][k] & 15) > row + 1) return false;
        return true;
    }
} kShortRuns;
static_assert(kShortRuns.complete(), "runs with six zeros or fewer left are never malformed");

}  // namespace

int KavCMedia_H264Cavlc_readCodedBlock(const KavCMedia_H264CavlcTables_t *t, KavCMedia_H264Bits_t *b,
                                       const KavCMedia_H264Vlc_t *ct, uint32_t entry, int32_t *dst,
                                       const uint8_t *scan, int step, int maxNumCoeff) {
    Window win;
    win.pos = b->pos;
    win.fill(b);
    if (entry & kLink) entry = ct->table[(entry & ~kLink) + ((win.bits << ct->firstBits) >> (64 - ct->secondBits))];
    if (entry == 0) return -1;
    win.eat(entry & 0xFFu);
    const int totalCoeff = static_cast<int>(entry >> 10), trailingOnes = static_cast<int>((entry >> 8) & 3);
    if (totalCoeff == 0) {
        b->pos = win.pos;
        return 0;
    }
    if (totalCoeff > maxNumCoeff) return failAt(b, win);

    int32_t level[16];
    // The trailing ones' signs, at most 3 bits of the window.
    std::memcpy(level, kTrailingOnes.v[win.bits >> 61], sizeof(kTrailingOnes.v[0]));
    win.eat(static_cast<uint32_t>(trailingOnes));

    int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    // The first level after fewer than three trailing ones cannot be +-1.
    int32_t bump = trailingOnes < 3 ? 2 : 0;
    for (int i = trailingOnes; i < totalCoeff; ++i) {
        win.need32(b);
        const uint32_t top = static_cast<uint32_t>(win.bits >> 32);
        if (top == 0) return failAt(b, win);
        const int prefix = __builtin_clz(top);
        int32_t levelCode;
        if (prefix < 14 || (prefix == 14 && suffixLength != 0)) {
            // The prefix's one bit and the suffix read at once: at most 21 bits.
            const int32_t oneAndSuffix = static_cast<int32_t>((win.bits << prefix) >> (63 - suffixLength));
            levelCode = (prefix << suffixLength) + (oneAndSuffix - (1 << suffixLength));
            win.eat(static_cast<uint32_t>(prefix + 1 + suffixLength));
        } else {
            win.eat(static_cast<uint32_t>(prefix) + 1);
            win.need32(b);
            const int suffixSize = prefix == 14 ? 4 : prefix - 3;  // 4..28 bits
            const int32_t suffix = static_cast<int32_t>(win.bits >> (64 - suffixSize));
            win.eat(static_cast<uint32_t>(suffixSize));
            // At most 2^29 for a 31-zero prefix: 32 bits hold every step.
            levelCode = ((prefix < 15 ? prefix : 15) << suffixLength) + suffix;
            if (prefix >= 15 && suffixLength == 0) levelCode += 15;
            if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
        }
        levelCode += bump;
        bump = 0;
        const int32_t mag = (levelCode + 2) >> 1;
        const int32_t odd = -(levelCode & 1);
        level[i] = (mag ^ odd) - odd;
        suffixLength += suffixLength == 0;
        suffixLength += mag > kSuffixStep[suffixLength];
    }

    int zerosLeft = 0;
    if (totalCoeff < maxNumCoeff) {
        const KavCMedia_H264Vlc_t *tz = maxNumCoeff == 4   ? &t->chromaDcTotalZeros[totalCoeff - 1]
                                        : maxNumCoeff == 8 ? &t->chromaDc422TotalZeros[totalCoeff - 1]
                                                           : &t->totalZeros[totalCoeff - 1];
        win.need32(b);
        zerosLeft = win.code(tz);
        if (zerosLeft < 0 || totalCoeff + zerosLeft > maxNumCoeff) return failAt(b, win);
    }
    int coeffNum = totalCoeff - 1 + zerosLeft;
    int i = 0;
    if (zerosLeft > 6) {
        // Runs with more than six zeros left can be malformed: their levels
        // are placed only once the zeros left are six or fewer.
        uint8_t at[16];
        for (; i < totalCoeff - 1 && zerosLeft > 6; ++i) {
            at[i] = scan[step * coeffNum];
            win.need32(b);
            // 111..001 are runs 0..6, then a run of k + 4 for k zeros and a one (k 3..10).
            const uint32_t top3 = static_cast<uint32_t>(win.bits >> 61);
            int r;
            if (top3 != 0) {
                r = 7 - static_cast<int>(top3);
                win.eat(3);
            } else {
                const int zeros = win.bits == 0 ? 64 : __builtin_clzll(win.bits);
                if (zeros > 10) return failAt(b, win);
                r = zeros + 4;
                win.eat(static_cast<uint32_t>(zeros) + 1);
            }
            if (r > zerosLeft) return failAt(b, win);
            zerosLeft -= r;
            coeffNum -= r + 1;
        }
        for (int k = 0; k < i; ++k) dst[at[k]] = level[k];
    }
    for (; i < totalCoeff - 1 && zerosLeft > 0; ++i) {
        dst[scan[step * coeffNum]] = level[i];
        win.need32(b);
        const uint32_t e = kShortRuns.v[zerosLeft - 1][win.bits >> 61];
        win.eat(e >> 4);
        zerosLeft -= static_cast<int>(e & 15u);
        coeffNum -= static_cast<int>(e & 15u) + 1;
    }
    for (; i < totalCoeff; ++i) dst[scan[step * coeffNum--]] = level[i];
    b->pos = win.pos;
    return totalCoeff;
}
