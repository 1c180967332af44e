// kavCCoreLib/platform/KavCConsoleColor.cpp
#include "kavCCoreLib/platform/KavCConsoleColor.h"
#include "kavCCoreLib/util/KavCAsciiCase_internal.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by the colour number: 0 is a filler that is not emitted, 1 to 8 give 30 to 37 and 9 to
// 16 give 90 to 97. The order must follow kav_console_color_t.
constexpr int g_fg_param[17] = {0, 30, 31, 32, 33, 34, 35, 36, 37, 90, 91, 92, 93, 94, 95, 96, 97};
// Runs in parallel with g_style_param: the bit at index i selects the parameter at index i, so
// underline (bit 8, index 3) gives 4 and reverse (index 4) gives 7.
constexpr unsigned g_style_bit[5] = {KAV_CONSOLE_STYLE_BOLD, KAV_CONSOLE_STYLE_DIM, KAV_CONSOLE_STYLE_ITALIC,
                                     KAV_CONSOLE_STYLE_UNDERLINE, KAV_CONSOLE_STYLE_REVERSE};
constexpr int g_style_param[5] = {1, 2, 3, 4, 7};
constexpr char g_reset_sequence[] = "\x1b[0m";
// Length of g_reset_sequence without its NUL. The buffer arithmetic below relies on the two
// agreeing.
constexpr size_t kResetLen = 4;

// Plain process-wide values: racing first decisions compute the same answer.
std::atomic<int> g_mode{KAV_CONSOLE_COLOR_MODE_AUTO};
// -1 until the variable has been read, then 0 or 1.
std::atomic<int> g_no_color_env{-1};
// One slot each for descriptors 0, 1 and 2, with the same -1, 0, 1 meaning.
std::atomic<signed char> g_supported[3] = {-1, -1, -1};

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

void KavCConsoleColor_setMode(kav_console_color_mode_t mode) {
    // The cast turns a negative value into a huge one, so one comparison rejects both ends of the
    // range and the old mode stays.
    if (static_cast<unsigned>(mode) > KAV_CONSOLE_COLOR_MODE_NEVER) return;
    g_mode.store(mode, std::memory_order_relaxed);
}

kav_console_color_mode_t KavCConsoleColor_getMode(void) {
    return static_cast<kav_console_color_mode_t>(g_mode.load(std::memory_order_relaxed));
}

// Compares without regard to case. On 9 *out_mode is left as it was, so a caller can preset a
// default.
int KavCConsoleColor_parseMode(const char *text, kav_console_color_mode_t *out_mode) {
    if (text == nullptr || out_mode == nullptr) return 8;
    static const char *const kAlways[] = {"always", "yes", "true", "on", "1"};
    static const char *const kNever[] = {"never", "no", "false", "off", "0"};
    if (kav_ascii_case_equal(text, "auto")) {
        *out_mode = KAV_CONSOLE_COLOR_MODE_AUTO;
        return 0;
    }
    for (const char *w : kAlways) {
        if (kav_ascii_case_equal(text, w)) {
            *out_mode = KAV_CONSOLE_COLOR_MODE_ALWAYS;
            return 0;
        }
    }
    for (const char *w : kNever) {
        if (kav_ascii_case_equal(text, w)) {
            *out_mode = KAV_CONSOLE_COLOR_MODE_NEVER;
            return 0;
        }
    }
    return 9;
}

// Each name returned is also accepted by parseMode; a value outside the enum reads as "auto".
const char *KavCConsoleColor_modeName(kav_console_color_mode_t mode) {
    if (mode == KAV_CONSOLE_COLOR_MODE_ALWAYS) return "always";
    if (mode == KAV_CONSOLE_COLOR_MODE_NEVER) return "never";
    return "auto";
}

// The explicit modes decide first, so ALWAYS wins over NO_COLOR and neither of them touches the
// environment or the descriptor. Only AUTO goes on to the cached NO_COLOR reading and then the
// cached probe.
bool KavCConsoleColor_isEnabledFor(int fd) {
    const int mode = g_mode.load(std::memory_order_relaxed);
    if (mode == KAV_CONSOLE_COLOR_MODE_NEVER) return false;
    if (mode == KAV_CONSOLE_COLOR_MODE_ALWAYS) return true;
    int env = g_no_color_env.load(std::memory_order_relaxed);
    if (env < 0) {
        env = _KavCConsoleColor_readNoColor() ? 1 : 0;
        g_no_color_env.store(env, std::memory_order_relaxed);
    }
    if (env == 1) return false;
    return KavCConsoleColor_platformSupports(fd);
}

// Answers for the descriptor alone, whatever the mode and NO_COLOR say. A descriptor above 2 has
// no cache slot and is probed on every call.
bool KavCConsoleColor_platformSupports(int fd) {
    if (fd < 0) return false;
    if (fd > 2) return _KavCConsoleColor_probe(fd);
    signed char cached = g_supported[fd].load(std::memory_order_relaxed);
    if (cached < 0) {
        cached = _KavCConsoleColor_probe(fd) ? 1 : 0;
        g_supported[fd].store(cached, std::memory_order_relaxed);
    }
    return cached == 1;
}

// The mode set by setMode is kept.
void _KavCConsoleColor_resetCaches(void) {
    g_no_color_env.store(-1, std::memory_order_relaxed);
    for (auto &s : g_supported) s.store(-1, std::memory_order_relaxed);
}

size_t KavCConsoleColor_sequence(char *out_buf, size_t buf_len, int fd, kav_console_color_t fg, unsigned style) {
    if (out_buf == nullptr || buf_len == 0) return 0;
    // Set before the early returns, so each later return of 0 leaves an empty string.
    out_buf[0] = '\0';
    if (!KavCConsoleColor_isEnabledFor(fd)) return 0;
    const unsigned color = static_cast<unsigned>(fg);
    const bool hasColor = color >= 1 && color <= 16;
    if (style == 0 && !hasColor) return 0;

    // The longest result is 15 characters: ESC, '[', "1;2;3;4;7;97" and 'm'.
    char seq[32];
    size_t n = 0;
    seq[n++] = '\x1b';
    seq[n++] = '[';
    bool first = true;
    // Writes one or two digits, which covers the tables' largest value, 97, and puts ';' ahead of
    // every parameter but the first.
    auto addParam = [&](int param) {
        if (!first) seq[n++] = ';';
        first = false;
        if (param >= 10) seq[n++] = static_cast<char>('0' + param / 10);
        seq[n++] = static_cast<char>('0' + param % 10);
    };
    // Styles come before the colour: bold with red gives ESC "[1;31m", 7 characters.
    for (int i = 0; i < 5; ++i) {
        if (style & g_style_bit[i]) addParam(g_style_param[i]);
    }
    if (hasColor) addParam(g_fg_param[color]);
    seq[n++] = 'm';
    // The sequence is stored whole or not at all, since a cut one would garble the terminal's
    // output.
    if (buf_len < n + 1) return 0;
    std::memcpy(out_buf, seq, n);
    out_buf[n] = '\0';
    return n;
}

const char *KavCConsoleColor_resetSequence(int fd) {
    return KavCConsoleColor_isEnabledFor(fd) ? g_reset_sequence : "";
}

// Makes the same sequence as vsnprintf does, so a buffer of this size takes the whole text as long
// as the colour decision for fd stays the same. Red "hi\n" needs 5 + 3 + 4 + 1 = 13 bytes.
size_t KavCConsoleColor_measure(int fd, kav_console_color_t fg, unsigned style, const char *format,
                                va_list vargs) {
    if (format == nullptr) return 0;
    char seq[32];
    const size_t seqLen = KavCConsoleColor_sequence(seq, sizeof seq, fd, fg, style);
    va_list copy;
    // Formatting uses up a va_list; working on a copy leaves the caller's usable for the vsnprintf
    // call that follows.
    va_copy(copy, vargs);
    const int textLen = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (textLen < 0) return 0;
    if (seqLen == 0) return static_cast<size_t>(textLen) + 1;
    return seqLen + static_cast<size_t>(textLen) + kResetLen + 1;
}

int KavCConsoleColor_vsnprintf(char *out_buf, size_t buf_len, int fd, kav_console_color_t fg, unsigned style,
                               const char *format, va_list vargs) {
    if (format == nullptr || out_buf == nullptr || buf_len == 0) return -1;
    char seq[32];
    const size_t seqLen = KavCConsoleColor_sequence(seq, sizeof seq, fd, fg, style);
    va_list copy;
    va_copy(copy, vargs);
    if (seqLen == 0) {
        const int n = std::vsnprintf(out_buf, buf_len, format, copy);
        va_end(copy);
        if (n < 0) return -1;
        // The C function returns the full length even when it cut the text; this returns what was
        // stored, so 10 characters into 8 bytes give 7.
        return static_cast<size_t>(n) < buf_len ? n : static_cast<int>(buf_len - 1);
    }
    // Demands space for sequence, reset and NUL even with no text, so a colour that is opened is
    // also closed.
    if (buf_len < seqLen + kResetLen + 1) {
        va_end(copy);
        return -1;
    }
    std::memcpy(out_buf, seq, seqLen);
    // At least 1 after the check above. Holding back the reset's bytes here means that long text
    // gets cut, not the reset.
    const size_t room = buf_len - seqLen - kResetLen;  // text plus its NUL
    const int n = std::vsnprintf(out_buf + seqLen, room, format, copy);
    va_end(copy);
    if (n < 0) return -1;
    size_t kept = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;

    char *text = out_buf + seqLen;
    size_t breaks = 0;
    while (breaks < 4 && breaks < kept && isLineBreak(text[kept - 1 - breaks])) ++breaks;
    // The breaks must move 4 bytes up before the reset is written over their old place. For red
    // "hi\n", kept is 3 and at is 2: '\n' goes to 6, the reset fills 2 to 5 and the NUL lands at
    // 7.
    const size_t at = kept - breaks;
    std::memmove(text + at + kResetLen, text + at, breaks);
    std::memcpy(text + at, g_reset_sequence, kResetLen);
    text[kept + kResetLen] = '\0';
    return static_cast<int>(seqLen + kept + kResetLen);
}

int KavCConsoleColor_snprintf(char *out_buf, size_t buf_len, int fd, kav_console_color_t fg, unsigned style,
                              const char *format, ...) {
    va_list va;
    va_start(va, format);
    const int n = KavCConsoleColor_vsnprintf(out_buf, buf_len, fd, fg, style, format, va);
    va_end(va);
    return n;
}
