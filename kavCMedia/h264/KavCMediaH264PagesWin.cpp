// kavCMedia/h264/KavCMediaH264PagesWin.cpp
#include "kavCMedia/h264/KavCMediaH264Pages.h"

// Reports no huge pages, so the hint does nothing.
size_t KavCMedia_H264Pages_hugeSize(void) { return 0; }

void KavCMedia_H264Pages_preferHuge(void *, size_t) {}
