// kavCCoreLib/time/KavCMonotonicClockWin.cpp
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCCoreLib/thread/KavCThread.h"

#include <windows.h>

namespace {
KavCOnce_t g_freqOnce;
int64_t g_freq;

void readFrequency() {
    LARGE_INTEGER f;
    // A failed query stores 0, for which KavCMonotonicClock_countToUs returns 0.
    g_freq = QueryPerformanceFrequency(&f) ? f.QuadPart : 0;
}
}  // namespace

KavCMonotonicTick_t KavCMonotonicClock_now(void) {
    // Must run before the conversion below, since g_freq holds no frequency until readFrequency
    // has filled it.
    KavCOnce_call(&g_freqOnce, readFrequency);
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return KavCMonotonicClock_countToUs(c.QuadPart, g_freq);
}
