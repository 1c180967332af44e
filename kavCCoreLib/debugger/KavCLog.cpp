// kavCCoreLib/debugger/KavCLog.cpp
#include "kavCCoreLib/debugger/KavCLog.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
// Prints diagnostics to standard output or standard error, coloured where the descriptor allows
// it. The variadic entry points either look up colour and style by level or take them from the
// caller, then hand the argument list to logColored, which chooses between plain text, one
// buffered write and a three-part write. The lookup tables are process-wide and have no lock.
// log_dispatch_internal stands apart: it bypasses stdio, writes to descriptor 2 directly and turns
// an error number into a return value.
#define kavLowWrite(fd, p, n) _write((fd), (p), static_cast<unsigned>(n))
#else
#include <unistd.h>
#define kavLowWrite(fd, p, n) write((fd), (p), (n))
#endif

namespace {

// Indexed by level 0 to 4 in step with g_level_style; a new level needs a row in both and a wider
// bound in levelRow and KavCLog_setLevelColor.
kav_console_color_t g_level_fg[5] = {KAV_CONSOLE_COLOR_BRIGHT_RED, KAV_CONSOLE_COLOR_YELLOW,
                                     KAV_CONSOLE_COLOR_DEFAULT, KAV_CONSOLE_COLOR_CYAN,
                                     KAV_CONSOLE_COLOR_BRIGHT_BLACK};
unsigned g_level_style[5] = {KAV_CONSOLE_STYLE_BOLD, KAV_CONSOLE_STYLE_NONE, KAV_CONSOLE_STYLE_NONE,
                             KAV_CONSOLE_STYLE_DIM, KAV_CONSOLE_STYLE_NONE};

constexpr int kStdout = 1;
constexpr int kStderr = 2;
constexpr size_t kShortBuffer = 512;

void logColored(int fd, kav_console_color_t fg, unsigned style, const char *format, va_list va) {
    if (format == nullptr) return;
    std::FILE *out = fd == kStderr ? stderr : stdout;
    // Without a colour and style, or with colour off for this descriptor, no escape sequence may
    // reach the output.
    if ((fg == 0 && style == 0) || !KavCConsoleColor_isEnabledFor(fd)) {
        std::vfprintf(out, format, va);
        return;
    }
    // Measuring uses up an argument list, so it works on a copy and leaves va fresh for the real
    // formatting below.
    va_list measureArgs;
    va_copy(measureArgs, va);
    const size_t need = KavCConsoleColor_measure(fd, fg, style, format, measureArgs);
    va_end(measureArgs);
    if (need >= 1 && need <= kShortBuffer) {
        // One write, so a short message cannot interleave with another thread's.
        char buf[kShortBuffer];
        const int n = KavCConsoleColor_vsnprintf(buf, sizeof buf, fd, fg, style, format, va);
        if (n > 0) std::fwrite(buf, 1, static_cast<size_t>(n), out);
        return;
    }
    // Messages too long for the buffer, or whose measure came back as 0, go out in three calls, so
    // another thread's output can land between them.
    char seq[32];
    KavCConsoleColor_sequence(seq, sizeof seq, fd, fg, style);
    std::fputs(seq, out);
    std::vfprintf(out, format, va);
    std::fputs(KavCConsoleColor_resetSequence(fd), out);
}

// The cast turns negative levels into huge numbers, so one comparison covers both ends: -1 and 5
// both get row 2, the report colours.
unsigned levelRow(int level) { return static_cast<unsigned>(level) <= 4 ? static_cast<unsigned>(level) : 2u; }

}  // namespace

void KavCLog(int level, const char *format, ...) {
    const unsigned row = levelRow(level);
    va_list va;
    va_start(va, format);
    logColored(kStdout, g_level_fg[row], g_level_style[row], format, va);
    va_end(va);
}

void KavCLogErr(int level, const char *format, ...) {
    const unsigned row = levelRow(level);
    va_list va;
    va_start(va, format);
    logColored(kStderr, g_level_fg[row], g_level_style[row], format, va);
    va_end(va);
}

void KavCLogColor(kav_console_color_t fg, unsigned style, const char *format, ...) {
    va_list va;
    va_start(va, format);
    logColored(kStdout, fg, style, format, va);
    va_end(va);
}

void KavCLog_setLevelColor(int level, kav_console_color_t fg, unsigned style) {
    // An out-of-range level or colour is ignored silently; the level check also keeps the table
    // writes below in bounds.
    if (static_cast<unsigned>(level) > 4 || static_cast<unsigned>(fg) > 16) return;
    g_level_fg[level] = fg;
    g_level_style[level] = style;
}

void KavCLog_assertFailedReturn(const char *, const char *, int, const char *) {}

int log_dispatch_internal(int, int error, const char *, int, const char *, const char *, const char *,
                          const char *, const char *, char *buffer) {
    if (buffer == nullptr) {
        (void)!kavLowWrite(2, "buffer\n", 7);
        std::abort();
    }
    char *p = buffer;
    for (;;) {
        while (*p == '\n' || *p == '\r') ++p;
        if (*p == '\0') break;
        char *end = p;
        while (*end != '\0' && *end != '\n' && *end != '\r') ++end;
        // Has to be noted before the terminator is written over the line break, or every line
        // would look like the last one.
        const bool last = *end == '\0';
        *end = '\0';
        (void)!kavLowWrite(2, p, static_cast<size_t>(end - p));
        if (last) break;
        p = end + 1;
    }
    // Negating as unsigned keeps INT_MIN defined. The result is the negated magnitude with bit 30
    // cleared: 5 and -5 both return -5, and 0 returns 0.
    const unsigned magnitude = error < 0 ? 0u - static_cast<unsigned>(error) : static_cast<unsigned>(error);
    return static_cast<int>(-static_cast<int64_t>(magnitude & ~(1u << 30)));
}
