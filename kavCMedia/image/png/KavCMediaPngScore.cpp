// kavCMedia/image/png/KavCMediaPngScore.cpp
#include "kavCMedia/image/png/KavCMediaPngScore_internal.h"

#include "kavCMath/cpu/KavCCpuFeatures.h"

// Scores a row by summing its bytes' signed magnitudes, so 255 counts 1 and 128 counts 128, with
// the AVX2 or scalar routine picked on first use.
uint64_t kav_png_score_scalar(const uint8_t *row, uint32_t n) {
    uint64_t s = 0;
    for (uint32_t i = 0; i < n; ++i) s += row[i] < 128 ? row[i] : 256u - row[i];
    return s;
}

KavCMediaPngScoreFn_t kav_png_score(void) {
    static const KavCMediaPngScoreFn_t chosen =
        KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2) ? kav_png_score_avx2 : kav_png_score_scalar;
    return chosen;
}
