// kavCCoreLib/time/KavCMonotonicClock.cpp
#include "kavCCoreLib/time/KavCMonotonicClock.h"

int64_t KavCMonotonicClock_countToUs(int64_t count, int64_t perSecond) {
    if (perSecond <= 0) return 0;
    // Whole seconds and the leftover counts are scaled apart, so only a value below perSecond is
    // multiplied before dividing: 25 counts at 10 per second give 2000000 + 500000.
    return (count / perSecond) * 1000000 + ((count % perSecond) * 1000000) / perSecond;
}

int64_t KavCMonotonicClock_diffUs(KavCMonotonicTick_t earlier, KavCMonotonicTick_t later) {
    return later - earlier;
}

int64_t KavCMonotonicClock_elapsedUs(KavCMonotonicTick_t since) {
    return KavCMonotonicClock_now() - since;
}
