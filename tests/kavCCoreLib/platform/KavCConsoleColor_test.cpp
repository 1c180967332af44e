/*
 * Checks when console text gets colour escape sequences and exactly which bytes are written. The
 * mode is process-wide, and so is the cached answer to whether NO_COLOR is set; tests that depend
 * on the mode therefore hold a ModeGuard, and those that change the variable reset the caches
 * before asking again. Formatting and measuring go through small variadic helpers, so the
 * predicted size can be compared with the real output. Support by the stream itself is tried on a
 * pseudo-terminal and a pipe, or on Windows with a file.
 */
#include "kavCCoreLib/platform/KavCConsoleColor.h"
#include "kavCCoreLib/platform/KavCEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KavTestSupport.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>
#endif

namespace {

// Sets a mode for one scope and puts the former one back, even when an ASSERT leaves the test
// early. The constructor does not touch the caches, so a test that changes NO_COLOR has to reset
// them itself.
class ModeGuard {
public:
    // The old mode is read in the initialiser, before the body sets the new one; the other way
    // round the guard would restore its own mode.
    explicit ModeGuard(kav_console_color_mode_t m) : saved_(KavCConsoleColor_getMode()) { KavCConsoleColor_setMode(m); }
    ~ModeGuard() {
        KavCConsoleColor_setMode(saved_);
        // Drops the NO_COLOR answer cached during this test, so the next one does not inherit it.
        _KavCConsoleColor_resetCaches();
    }

private:
    kav_console_color_mode_t saved_;
};

// A null value removes the variable.
void setEnv(const char *name, const char *value) {
#if defined(_WIN32)
    // The Windows runtime removes a variable that is given an empty value, so null and "" have the
    // same effect here, unlike in the branch below.
    _putenv_s(name, value ? value : "");
#else
    if (value) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

TEST(KavCConsoleColor, ParseModeTable) {
    struct Case { const char *text; int status; kav_console_color_mode_t mode; };
    // Words match without regard to case but are not trimmed: "always " with its trailing blank is
    // refused. In the rows with status 9 the mode column is only a filler.
    const Case cases[] = {
        {"auto", 0, KAV_CONSOLE_COLOR_MODE_AUTO},   {"AUTO", 0, KAV_CONSOLE_COLOR_MODE_AUTO},
        {"ALWAYS", 0, KAV_CONSOLE_COLOR_MODE_ALWAYS}, {"On", 0, KAV_CONSOLE_COLOR_MODE_ALWAYS},
        {"yes", 0, KAV_CONSOLE_COLOR_MODE_ALWAYS},  {"true", 0, KAV_CONSOLE_COLOR_MODE_ALWAYS},
        {"1", 0, KAV_CONSOLE_COLOR_MODE_ALWAYS},    {"0", 0, KAV_CONSOLE_COLOR_MODE_NEVER},
        {"never", 0, KAV_CONSOLE_COLOR_MODE_NEVER}, {"No", 0, KAV_CONSOLE_COLOR_MODE_NEVER},
        {"false", 0, KAV_CONSOLE_COLOR_MODE_NEVER}, {"OFF", 0, KAV_CONSOLE_COLOR_MODE_NEVER},
        {"maybe", 9, KAV_CONSOLE_COLOR_MODE_AUTO},  {"", 9, KAV_CONSOLE_COLOR_MODE_AUTO},
        {"always ", 9, KAV_CONSOLE_COLOR_MODE_AUTO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kav_console_color_mode_t m = KAV_CONSOLE_COLOR_MODE_AUTO;
        EXPECT_EQ(KavCConsoleColor_parseMode(c.text, &m), c.status);
        // The mode is compared only after success; what a failed parse leaves in m is not checked.
        if (c.status == 0) {
            EXPECT_EQ(m, c.mode);
        }
    }
    kav_console_color_mode_t m;
    EXPECT_EQ(KavCConsoleColor_parseMode(nullptr, &m), 8);
    EXPECT_EQ(KavCConsoleColor_parseMode("on", nullptr), 8);
    EXPECT_STREQ(KavCConsoleColor_modeName(KAV_CONSOLE_COLOR_MODE_ALWAYS), "always");
    EXPECT_STREQ(KavCConsoleColor_modeName(KAV_CONSOLE_COLOR_MODE_NEVER), "never");
    int unknownMode = 9;  // not a constant: the point is a value outside the enumeration
    EXPECT_STREQ(KavCConsoleColor_modeName(static_cast<kav_console_color_mode_t>(unknownMode)), "auto");
}

TEST(KavCConsoleColor, SetModeIgnoresUnknownValues) {
    ModeGuard g(KAV_CONSOLE_COLOR_MODE_NEVER);
    KavCConsoleColor_setMode(static_cast<kav_console_color_mode_t>(3));
    EXPECT_EQ(KavCConsoleColor_getMode(), KAV_CONSOLE_COLOR_MODE_NEVER);
}

TEST(KavCConsoleColor, SequencesInAlwaysMode) {
    ModeGuard g(KAV_CONSOLE_COLOR_MODE_ALWAYS);
    struct Case { kav_console_color_t fg; unsigned style; const char *seq; };
    // Style codes come first in ascending order and the colour comes last. Style 31 is 1+2+4+8+16,
    // five bits giving 1;2;3;4;7, followed by 97 for the colour. The unknown colour 17 is left out
    // while its style still counts, and with nothing to set the result is empty, not a bare
    // "\x1b[m".
    const Case cases[] = {
        {KAV_CONSOLE_COLOR_BRIGHT_RED, KAV_CONSOLE_STYLE_BOLD, "\x1b[1;91m"},
        {KAV_CONSOLE_COLOR_CYAN, KAV_CONSOLE_STYLE_DIM, "\x1b[2;36m"},
        {KAV_CONSOLE_COLOR_DEFAULT, KAV_CONSOLE_STYLE_UNDERLINE, "\x1b[4m"},
        {KAV_CONSOLE_COLOR_BLACK, 0, "\x1b[30m"},
        {KAV_CONSOLE_COLOR_BRIGHT_WHITE, 31, "\x1b[1;2;3;4;7;97m"},
        {KAV_CONSOLE_COLOR_DEFAULT, 0, ""},
        {static_cast<kav_console_color_t>(17), 0, ""},
        {static_cast<kav_console_color_t>(17), KAV_CONSOLE_STYLE_REVERSE, "\x1b[7m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << c.fg << " style " << c.style);
        char buf[32];
        const size_t n = KavCConsoleColor_sequence(buf, sizeof buf, 1, c.fg, c.style);
        EXPECT_EQ(n, std::strlen(c.seq));
        EXPECT_STREQ(buf, c.seq);
    }
    // Too small for the sequence and its NUL: nothing.
    // The bold bright red sequence is 7 bytes.
    char tiny[8] = "xxxxxxx";
    EXPECT_EQ(KavCConsoleColor_sequence(tiny, 7, 1, KAV_CONSOLE_COLOR_BRIGHT_RED, KAV_CONSOLE_STYLE_BOLD), 0u);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(KavCConsoleColor_sequence(tiny, 8, 1, KAV_CONSOLE_COLOR_BRIGHT_RED, KAV_CONSOLE_STYLE_BOLD), 7u);
    EXPECT_STREQ(tiny, "\x1b[1;91m");
    EXPECT_STREQ(KavCConsoleColor_resetSequence(1), "\x1b[0m");
    EXPECT_TRUE(KavCConsoleColor_isEnabledFor(-1));  // ALWAYS means always
}

TEST(KavCConsoleColor, NeverModeGivesNothingEvenOnATerminal) {
    ModeGuard g(KAV_CONSOLE_COLOR_MODE_NEVER);
    // Starts as "x" so that the check for "" proves the call wrote the terminator.
    char buf[32] = "x";
    EXPECT_EQ(KavCConsoleColor_sequence(buf, sizeof buf, 1, KAV_CONSOLE_COLOR_RED, 0), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_STREQ(KavCConsoleColor_resetSequence(1), "");
    EXPECT_FALSE(KavCConsoleColor_isEnabledFor(1));
}

// Uses a fixed colour without style on descriptor 1, so the frame around the text is 5 bytes of
// sequence and 4 bytes of reset.
int colored(char *buf, size_t len, const char *format, ...) {
    va_list va;
    va_start(va, format);
    const int n = KavCConsoleColor_vsnprintf(buf, len, 1, KAV_CONSOLE_COLOR_BRIGHT_RED, 0, format, va);
    va_end(va);
    return n;
}

// Must pass the same descriptor, colour and style as colored, or the sizes would no longer
// correspond. The result includes the NUL.
size_t measure(const char *format, ...) {
    va_list va;
    va_start(va, format);
    const size_t n = KavCConsoleColor_measure(1, KAV_CONSOLE_COLOR_BRIGHT_RED, 0, format, va);
    va_end(va);
    return n;
}

TEST(KavCConsoleColor, ResetGoesBeforeTrailingLineBreaks) {
    ModeGuard g(KAV_CONSOLE_COLOR_MODE_ALWAYS);
    struct Case { const char *name; const char *text; const char *expected; };
    // Line breaks at the end move behind the reset, and "\r\n" moves as a pair. Of five line feeds
    // only four move, so the first stays inside the coloured part. Empty text still gets both the
    // sequence and the reset.
    const Case cases[] = {
        {"one line feed", "error\n", "\x1b[91merror\x1b[0m\n"},
        {"no break", "error", "\x1b[91merror\x1b[0m"},
        {"CR LF", "x\r\n", "\x1b[91mx\x1b[0m\r\n"},
        {"five line feeds keep one before", "a\n\n\n\n\n", "\x1b[91ma\n\x1b[0m\n\n\n\n"},
        {"only breaks", "\n\n", "\x1b[91m\x1b[0m\n\n"},
        {"empty", "", "\x1b[91m\x1b[0m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[128];
        const int n = colored(buf, sizeof buf, "%s", c.text);
        EXPECT_STREQ(buf, c.expected);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
    }
}

TEST(KavCConsoleColor, MeasuredSizeFitsExactly) {
    ModeGuard g(KAV_CONSOLE_COLOR_MODE_ALWAYS);
    const size_t need = measure("%s %d\n", "value", 42);
    // 5 bytes of sequence, 9 for "value 42\n", 4 of reset and 1 for the NUL: 19.
    EXPECT_EQ(need, 5 + 9 + 4 + 1);
    std::string buf(need, '\0');
    EXPECT_EQ(colored(buf.data(), need, "%s %d\n", "value", 42), static_cast<int>(need - 1));
    EXPECT_STREQ(buf.c_str(), "\x1b[91mvalue 42\x1b[0m\n");
    // One byte less: the text loses one character and the reset still follows.
    EXPECT_EQ(colored(buf.data(), need - 1, "%s %d\n", "value", 42), static_cast<int>(need - 2));
    EXPECT_STREQ(buf.c_str(), "\x1b[91mvalue 42\x1b[0m");
    // No room for sequence and reset.
    EXPECT_EQ(colored(buf.data(), 9, "%s", "x"), -1);
    EXPECT_EQ(colored(nullptr, 64, "%s", "x"), -1);
    EXPECT_EQ(colored(buf.data(), 64, nullptr), -1);
}

TEST(KavCConsoleColor, PlainWhenNothingToSet) {
    ModeGuard g(KAV_CONSOLE_COLOR_MODE_ALWAYS);
    char buf[8];
    // No colour and no style means no frame. The result is the 7 characters stored, where the
    // standard snprintf would report the full 10.
    EXPECT_EQ(KavCConsoleColor_snprintf(buf, sizeof buf, 1, KAV_CONSOLE_COLOR_DEFAULT, 0, "%s", "plain text"), 7);
    EXPECT_STREQ(buf, "plain t");
    // Needed beside measure, which is tied to bright red; this one measures text without a frame,
    // so "abc" gives 3 + 1.
    auto measurePlain = [](const char *f, ...) {
        va_list va;
        va_start(va, f);
        const size_t n = KavCConsoleColor_measure(1, KAV_CONSOLE_COLOR_DEFAULT, 0, f, va);
        va_end(va);
        return n;
    };
    EXPECT_EQ(measurePlain("%s", "abc"), 4u);
    EXPECT_EQ(measurePlain(nullptr), 0u);
}

TEST(KavCConsoleColor, NoColorIsReadOnceAndOnlyWhenNonEmpty) {
    ModeGuard g(KAV_CONSOLE_COLOR_MODE_AUTO);
    setEnv("NO_COLOR", "1");
    // The reset must follow the change of the variable: the next query reads it and keeps the
    // answer.
    _KavCConsoleColor_resetCaches();
    EXPECT_FALSE(KavCConsoleColor_isEnabledFor(1));
    // Cached: clearing the variable later changes nothing.
    setEnv("NO_COLOR", nullptr);
    EXPECT_FALSE(KavCConsoleColor_isEnabledFor(1));
    // Empty value: colours follow the console.
    setEnv("NO_COLOR", "");
    _KavCConsoleColor_resetCaches();
    // Compared with the platform's answer and not with a constant, since the test may run on a
    // terminal or with redirected output.
    EXPECT_EQ(KavCConsoleColor_isEnabledFor(1), KavCConsoleColor_platformSupports(1));
    setEnv("NO_COLOR", nullptr);
    EXPECT_FALSE(KavCConsoleColor_platformSupports(-3));
}

// The variable as the environment module sets it (on Windows the process
// environment, which the C runtime's copy does not follow).
TEST(KavCConsoleColor, NoColorSetThroughTheEnvironmentModuleCounts) {
    ModeGuard g(KAV_CONSOLE_COLOR_MODE_AUTO);
    ASSERT_EQ(KavCEnvironment_set("NO_COLOR", "1"), KAV_OK);
    _KavCConsoleColor_resetCaches();
    EXPECT_TRUE(_KavCConsoleColor_readNoColor());
    EXPECT_FALSE(KavCConsoleColor_isEnabledFor(1));
    ASSERT_EQ(KavCEnvironment_set("NO_COLOR", ""), KAV_OK);
    // No cache reset is needed before this call, because it reads the variable afresh.
    EXPECT_FALSE(_KavCConsoleColor_readNoColor());
    setEnv("NO_COLOR", nullptr);
}

#if !defined(_WIN32)
TEST(KavCConsoleColor, TerminalYesPipeNo) {
    ModeGuard g(KAV_CONSOLE_COLOR_MODE_AUTO);
    setEnv("NO_COLOR", nullptr);
    _KavCConsoleColor_resetCaches();
    // The slave end behaves as a real terminal, so the test does not depend on where its own
    // output goes.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_TRUE(KavCConsoleColor_platformSupports(slave));
    EXPECT_TRUE(KavCConsoleColor_isEnabledFor(slave));
    char buf[32];
    EXPECT_GT(KavCConsoleColor_sequence(buf, sizeof buf, slave, KAV_CONSOLE_COLOR_RED, 0), 0u);
    // Same mode and same cached variable as for the terminal: the descriptor alone makes the
    // difference.
    EXPECT_FALSE(KavCConsoleColor_isEnabledFor(fds[1]));
    EXPECT_EQ(KavCConsoleColor_sequence(buf, sizeof buf, fds[1], KAV_CONSOLE_COLOR_RED, 0), 0u);
    setEnv("NO_COLOR", "yes");
    _KavCConsoleColor_resetCaches();
    // NO_COLOR outweighs a stream that does support colours.
    EXPECT_FALSE(KavCConsoleColor_isEnabledFor(slave));
    setEnv("NO_COLOR", nullptr);
    close(master);
    close(slave);
    close(fds[0]);
    close(fds[1]);
}
#else
TEST(KavCConsoleColor, PipeIsNotAConsole) {
    ModeGuard g(KAV_CONSOLE_COLOR_MODE_AUTO);
    setEnv("NO_COLOR", nullptr);
    _KavCConsoleColor_resetCaches();
    kavtest::TempDir dir;
    // A file on disk serves as the stream that is not a console.
    FILE *f = std::fopen(dir.file("out.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(KavCConsoleColor_platformSupports(fileno(f)));
    std::fclose(f);
}
#endif

}  // namespace
