// kavCMedia/h264/KavCMediaH264Pagesposix.cpp
#include "kavCMedia/h264/KavCMediaH264Pages.h"

#include <sys/mman.h>

// Reports 2 MiB and passes the hint to madvise where MADV_HUGEPAGE exists; elsewhere reports 0 and
// ignores the hint.
size_t KavCMedia_H264Pages_hugeSize(void) {
#if defined(MADV_HUGEPAGE)
    return size_t{2} << 20;
#else
    return 0;
#endif
}

void KavCMedia_H264Pages_preferHuge(void *p, size_t len) {
#if defined(MADV_HUGEPAGE)
    (void)madvise(p, len, MADV_HUGEPAGE);
#else
    (void)p;
    (void)len;
#endif
}
