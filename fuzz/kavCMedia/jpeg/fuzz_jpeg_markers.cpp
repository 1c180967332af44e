// The marker reader over hostile bytes: it walks every scan header to the
// end, each scan's components lie in the frame, and the walk ends.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegMarkers.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    KavCMedia_JpegSource_t src;
    KavCMedia_JpegSource_initMemory(&src, data, static_cast<uint32_t>(size));
    KavCMedia_JpegMarkerReader_t r;
    if (KavCMedia_JpegMarkerReader_init(&r, &src) != KAV_OK) abort();
    for (int i = 0; i < 100000; ++i) {
        KavCMedia_JpegScan_t scan;
        bool atEnd = false;
        if (KavCMedia_JpegMarkerReader_nextScan(&r, &scan, &atEnd) != KAV_OK || atEnd) break;
        if (!r.haveFrame || scan.componentCount < 1 || scan.componentCount > r.frame.componentCount) abort();
        for (int c = 0; c < scan.componentCount; ++c)
            if (scan.components[c].componentIndex >= r.frame.componentCount) abort();
        if (src.pos > src.len) abort();
        // Restart points as the decoder meets them, between the scans.
        if (size != 0 && (data[static_cast<size_t>(i) % size] & 1) != 0) KavCMedia_JpegMarkerReader_readRestart(&r);
    }
    uint32_t n = 1;
    uint8_t *icc = KavCMedia_JpegMarkerReader_takeIccProfile(&r, &n);
    if ((icc == nullptr) != (n == 0)) abort();
    kav_mem_free(icc);
    KavCMedia_JpegMarkerReader_destroy(&r);
    return 0;
}
