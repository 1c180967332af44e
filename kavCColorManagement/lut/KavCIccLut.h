// kavCColorManagement/lut/KavCIccLut.h
#pragma once
#include "kavCColorManagement/pcs/KavCIccPcs.h"
#include "kavCCoreLib/memory/KavCStatus.h"

#include <cstdint>

// lut8Type ('mft1') and lut16Type ('mft2') tags as tables of doubles
// normalised to 0..1, and their application: matrix (three inputs only),
// input tables, a CLUT interpolated tetrahedrally for three inputs and
// multilinearly otherwise, output tables. The CLUT holds at most
// 100,000,000 nodes.
typedef struct KavCIccLut {
    uint8_t inputChannels;   // 1..8
    uint8_t outputChannels;  // 1..8
    uint8_t gridPoints;      // 1..255
    bool isLut16;            // 'mft2': the PCS values use the 16-bit encodings
    KavCIccMatrix3_t matrix;
    uint32_t inputTableSize;
    double **inputTables;  // inputChannels tables
    uint32_t outputTableSize;
    double **outputTables;  // outputChannels tables
    // gridPoints^inputChannels nodes of outputChannels values, the first
    // input varying slowest.
    double *clut;
} KavCIccLut_t;

inline constexpr uint32_t KAV_ICC_LUT_MAX_CHANNELS = 8;
inline constexpr uint32_t KAV_ICC_LUT_MAX_NODES = 100000000;

kav_c_status_t KavCIccLut_parse(const uint8_t *tagData, uint32_t tagSize, KavCIccLut_t *out_lut);
// Frees every table and zeroes the record; null is ignored.
void KavCIccLut_destroy(KavCIccLut_t *lut);
// input holds inputChannels values, output receives outputChannels. Values
// are clamped to 0..1 wherever a table is indexed (NaN reads as 0).
kav_c_status_t KavCIccLut_apply(const KavCIccLut_t *lut, const double *input, double *output);
