// kavCCoreLib/debugger/KavCLog.h
#pragma once
#include "kavCCoreLib/platform/KavCConsoleColor.h"

// The console log: the libraries' diagnostics on standard output, coloured by
// level (0 error, 1 warning, 2 report, 3 debug, 4 spare), never filtered.
// Messages start with their component ("TLS 1.3 client: ") and carry their
// own line break; nothing is appended.
// The C++ runtime of mingw-w64 formats through its own C99 printf (%zu,
// %lld), not the system's: the checks must follow that one.
#if defined(__MINGW32__)
#define KAV_LOG_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define KAV_LOG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KAV_LOG_PRINTF(f, a)
#endif
void KavCLog(int level, const char *format, ...) KAV_LOG_PRINTF(2, 3);
// The same on standard error: the diagnostics of components whose tools keep
// standard output for their results (the H.264 decoder's).
void KavCLogErr(int level, const char *format, ...) KAV_LOG_PRINTF(2, 3);
void KavCLogColor(kav_console_color_t fg, unsigned style, const char *format, ...) KAV_LOG_PRINTF(3, 4);
// Set at start-up, before other threads log.
void KavCLog_setLevelColor(int level, kav_console_color_t fg, unsigned style);

// The silent reporter of failed argument checks: writes nothing and leaves
// errno alone (see KAV_CHECK_PARAM in asserts/KavCCheck.h).
void KavCLog_assertFailedReturn(const char *text, const char *file, int line, const char *func);

// Writes each line of `buffer` (split in place at CR/LF) to descriptor 2.
int log_dispatch_internal(int level, int error, const char *file, int line, const char *func,
                          const char *object_field, const char *object, const char *extra_field,
                          const char *extra, char *buffer);
