// kavCCoreLib/time/KavCMonotonicClock.h
#pragma once
#include <cstdint>

// Microseconds from an arbitrary origin; never goes back.
typedef int64_t KavCMonotonicTick_t;

KavCMonotonicTick_t KavCMonotonicClock_now(void);
// Converts a counter reading without overflowing for large counts; 0 when
// perSecond is not positive.
int64_t KavCMonotonicClock_countToUs(int64_t count, int64_t perSecond);
int64_t KavCMonotonicClock_diffUs(KavCMonotonicTick_t earlier, KavCMonotonicTick_t later);
int64_t KavCMonotonicClock_elapsedUs(KavCMonotonicTick_t since);
