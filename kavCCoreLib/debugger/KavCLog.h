// kavCCoreLib/debugger/KavCLog.h
#pragma once
#include "kavCCoreLib/platform/KavCConsoleColor.h"

// The console log: the libraries' diagnostics on standard output, coloured by
// level (0 error, 1 warning, 2 report, 3 debug, 4 spare), never filtered.
// Messages start with their component ("TLS 1.3 client: ") and carry their
// own line break; nothing is appended.
void KavCLog(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void KavCLogColor(kav_console_color_t fg, unsigned style, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// Set at start-up, before other threads log.
void KavCLog_setLevelColor(int level, kav_console_color_t fg, unsigned style);

// The silent reporter of failed argument checks: writes nothing and leaves
// errno alone (see KAV_CHECK_PARAM in asserts/KavCCheck.h).
void KavCLog_assertFailedReturn(const char *text, const char *file, int line, const char *func);

// Writes each line of `buffer` (split in place at CR/LF) to descriptor 2.
int log_dispatch_internal(int level, int error, const char *file, int line, const char *func,
                          const char *object_field, const char *object, const char *extra_field,
                          const char *extra, char *buffer);
