// kavCMedia/image/jpeg/KavCMediaJpegColor.cpp
#include "kavCMedia/image/jpeg/KavCMediaJpegColor_internal.h"

#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/colorspaces/KavCColorSpaces.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegDecoder_internal.h"

KavCMediaJpegYccRowFn_t kav_jpeg_ycc_row(void) {
    static const KavCMediaJpegYccRowFn_t chosen =
        KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE2) ? kav_jpeg_ycc_row_sse2 : KavCColorSpaces_ycbcrRowToRgba8888;
    return chosen;
}

KavCMediaJpegH2v2Fn_t kav_jpeg_h2v2(void) {
    static const KavCMediaJpegH2v2Fn_t chosen =
        KavCCpu_hasFeatures(KAV_CPU_FEATURE_SSE2) ? kav_jpeg_h2v2_sse2 : KavCMedia_JpegUpsample_h2v2Fancy;
    return chosen;
}
