// kavCMedia/h264/KavCMediaH264Pagesposix.cpp
#include "kavCMedia/h264/KavCMediaH264Pages.h"

#include <sys/mman.h>

void KavCMedia_H264Pages_preferHuge(void *p, size_t len) {
#if defined(MADV_HUGEPAGE)
    (void)madvise(p, len, MADV_HUGEPAGE);
#else
    (void)p;
    (void)len;
#endif
}
