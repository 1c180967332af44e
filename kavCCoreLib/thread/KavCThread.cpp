// kavCCoreLib/thread/KavCThread.cpp
#include "kavCCoreLib/thread/KavCThread.h"

// Shorthands over KavCThread_createFull that pass stack size 0, so the platform's default stack
// applies, and hand back its null on failure.
KavCThread_t *KavCThread_createWithPriority(KavCThreadFunc_t func, void *arg, int priority) {
    return KavCThread_createFull(func, arg, priority, 0);
}

KavCThread_t *KavCThread_create(KavCThreadFunc_t func, void *arg) {
    return KavCThread_createFull(func, arg, KAV_THREAD_PRIORITY_NORMAL, 0);
}
