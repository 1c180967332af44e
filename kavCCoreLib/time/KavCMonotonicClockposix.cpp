// kavCCoreLib/time/KavCMonotonicClockposix.cpp
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <time.h>

KavCMonotonicTick_t KavCMonotonicClock_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before multiplying, so a 32-bit time_t cannot overflow; nanoseconds
    // are truncated.
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
