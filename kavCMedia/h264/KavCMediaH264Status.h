// kavCMedia/h264/KavCMediaH264Status.h
#pragma once
#include "kavCCoreLib/memory/KavCStatus.h"

// The worse of two statuses, the one rule by which the decoder and its
// threads merge them: memory over unsupported over a partial failure over
// any other failure (the first kept) over success.
inline kav_c_status_t KavCMedia_H264_worseStatus(kav_c_status_t a, kav_c_status_t b) {
    if (a == KAV_MEM_ERR || b == KAV_MEM_ERR) return KAV_MEM_ERR;
    if (a == KAV_UNSUPPORTED || b == KAV_UNSUPPORTED) return KAV_UNSUPPORTED;
    if (a == KAV_ERR || b == KAV_ERR) return KAV_ERR;
    return a != KAV_OK ? a : b;
}
