// kavCCoreLib/debugger/KavCLogger.h
#pragma once
#include "kavCCoreLib/thread/KavCThread.h"

#include <atomic>
#include <cstdint>

// The leveled logger of the application and the viewer. Levels are syslog's
// (3 error, 4 warning, 5 notice, 7 debug); a message above the logger's level
// is dropped before it is formatted. Each message goes to the callback, or as
// one line to standard error in the console's code page.
typedef void (*KavCLoggerCallback_t)(void *cls, int level, const char *message);

typedef struct KavCLogger {
    KavCMutex_t *lvl_mutex;  // guards level
    KavCMutex_t *cb_mutex;   // guards cls and callback; held while the callback runs
    std::atomic<int32_t> level;
    void *cls;
    KavCLoggerCallback_t callback;
} KavCLogger_t;

KavCLogger_t *KavCLogger_init(void);  // null when its mutexes cannot be made
void KavCLogger_destroy(KavCLogger_t *logger);
int  KavCLogger_getLevel(KavCLogger_t *logger);
void KavCLogger_setLevel(KavCLogger_t *logger, int level);
void KavCLogger_setCallback(KavCLogger_t *logger, KavCLoggerCallback_t callback, void *cls);
void KavCLogger_log(KavCLogger_t *logger, int level, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// UTF-8 to the console's code page as a new heap string (kav_mem_free), or
// null when the text cannot be represented or on any failure: the caller then
// writes the UTF-8 as it is. Always null on platforms whose consoles are UTF-8.
char *KavCLogger_platformUtf8ToLocal(const char *str);
