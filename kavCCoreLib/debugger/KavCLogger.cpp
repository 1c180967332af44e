// kavCCoreLib/debugger/KavCLogger.cpp
#include "kavCCoreLib/debugger/KavCLogger.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Filters messages by level and passes each one that remains to a callback or to standard error. A
// logger is built by init, shared between threads and released by destroy, which must come after
// the last use. The level and the callback pair have separate mutexes, so a slow callback does not
// hold up level changes. Except in getLevel and destroy, a null logger ends the process.
constexpr size_t kMessageBuffer = 4096;

[[noreturn]] void stopOnNull(const char *expr) {
    std::fprintf(stderr, "Assertion failed: %s\n", expr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// Running out of memory for the logger aborts, while a mutex that cannot be made gives null, so
// callers still have to check the result.
KavCLogger_t *KavCLogger_init(void) {
    void *mem = kav_mem_alloc(sizeof(KavCLogger_t));
    if (mem == nullptr) stopOnNull("logger");
    // The value initialisation nulls the mutex pointers and the callback; destroy relies on that
    // when only one mutex could be made.
    KavCLogger_t *logger = new (mem) KavCLogger_t{};
    logger->lvl_mutex = KavCMutex_create();
    logger->cb_mutex = KavCMutex_create();
    if (logger->lvl_mutex == nullptr || logger->cb_mutex == nullptr) {
        KavCLogger_destroy(logger);
        return nullptr;
    }
    // By default levels up to 4 (warning) pass and 5 (notice) is dropped.
    logger->level.store(4, std::memory_order_relaxed);
    return logger;
}

void KavCLogger_destroy(KavCLogger_t *logger) {
    if (logger == nullptr) return;
    if (logger->lvl_mutex) logger->lvl_mutex->destroy(logger->lvl_mutex);
    if (logger->cb_mutex) logger->cb_mutex->destroy(logger->cb_mutex);
    logger->~KavCLogger_t();
    kav_mem_free(logger);
}

int KavCLogger_getLevel(KavCLogger_t *logger) { return logger->level.load(std::memory_order_relaxed); }

void KavCLogger_setLevel(KavCLogger_t *logger, int level) {
    if (logger == nullptr) stopOnNull("logger");
    kav::MutexGuard guard(logger->lvl_mutex);
    logger->level.store(level, std::memory_order_relaxed);
}

// Both fields change under one lock, so a message never sees a new callback with an old cls. The
// call also waits for a callback running on another thread to return.
void KavCLogger_setCallback(KavCLogger_t *logger, KavCLoggerCallback_t callback, void *cls) {
    if (logger == nullptr) stopOnNull("logger");
    kav::MutexGuard guard(logger->cb_mutex);
    logger->callback = callback;
    logger->cls = cls;
}

void KavCLogger_log(KavCLogger_t *logger, int level, const char *fmt, ...) {
    if (logger == nullptr) stopOnNull("logger");
    int threshold;
    {
        kav::MutexGuard guard(logger->lvl_mutex);
        threshold = logger->level.load(std::memory_order_relaxed);
    }
    if (level > threshold || fmt == nullptr) return;

    char message[kMessageBuffer];
    va_list va;
    va_start(va, fmt);
    // Longer text is cut: with a size of 4095, at most 4094 characters and the terminator are
    // stored.
    const int n = std::vsnprintf(message, kMessageBuffer - 1, fmt, va);
    va_end(va);
    if (n < 0) message[0] = '\0';

    logger->cb_mutex->lock(logger->cb_mutex);
    if (logger->callback != nullptr) {
        logger->callback(logger->cls, level, message);
        logger->cb_mutex->unlock(logger->cb_mutex);
        return;
    }
    logger->cb_mutex->unlock(logger->cb_mutex);

    char *local = KavCLogger_platformUtf8ToLocal(message);
    std::fprintf(stderr, "%s\n", local != nullptr ? local : message);
    kav_mem_free(local);
}
