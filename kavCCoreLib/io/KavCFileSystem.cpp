// kavCCoreLib/io/KavCFileSystem.cpp
#include "kavCCoreLib/io/KavCFileSystem.h"

#include "kavCCoreLib/time/KavCMonotonicClock.h"

uint64_t KavFileSystem_msTime(void) { return static_cast<uint64_t>(KavCMonotonicClock_now() / 1000); }
