// kavCMedia/h264/KavCMediaH264PagesWin.cpp
#include "kavCMedia/h264/KavCMediaH264Pages.h"

// Large pages on Windows need a privilege the viewer does not hold.
void KavCMedia_H264Pages_preferHuge(void *, size_t) {}
