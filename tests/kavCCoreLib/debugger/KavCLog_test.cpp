/*
 * Checks the console log functions, the levelled logger and the assertion handler by capturing
 * standard output or standard error and comparing the exact bytes, escape sequences included. The
 * colour mode, the level colours and the assertion hook outlive a single test, so a test that
 * changes one in this process puts it back before it ends. Logger tests each create their own
 * logger and read its lines through a callback or from standard error. Failures that must not
 * return run as death tests, in a child process.
 */
#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCCoreLib/asserts/KavCCheck.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/debugger/KavCLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Sets the colour mode for one scope and restores the earlier one on exit, even when an assertion
// returns early. Fixing the mode keeps the expected bytes independent of whether the output is a
// terminal.
class ColorMode {
public:
    explicit ColorMode(kav_console_color_mode_t m) : saved_(KavCConsoleColor_getMode()) { KavCConsoleColor_setMode(m); }
    ~ColorMode() { KavCConsoleColor_setMode(saved_); }

private:
    kav_console_color_mode_t saved_;
};

TEST(KavCLog, LevelsOutsideTheTableWritePlainText) {
    ColorMode always(KAV_CONSOLE_COLOR_MODE_ALWAYS);
    kavtest::CaptureFd out(1);
    KavCLog(2, "two\n");
    KavCLog(7, "seven\n");
    KavCLog(-1, "minus %d\n", 1);
    // A null format writes nothing, so the expected text ends with the line before.
    KavCLog(0, nullptr);
    EXPECT_EQ(out.text(), "two\nseven\nminus 1\n");
}

TEST(KavCLog, ColouredLevelPutsResetBeforeTheLineFeed) {
    ColorMode always(KAV_CONSOLE_COLOR_MODE_ALWAYS);
    kavtest::CaptureFd out(1);
    KavCLog(0, "E\n");
    KavCLog(1, "W");
    KavCLog(3, "d\n");
    // With a line feed at the end the reset goes in front of it, as in E, reset, line feed. "W"
    // has none, so its reset simply comes last and the next message follows on the same line.
    EXPECT_EQ(out.text(), "\x1b[1;91mE\x1b[0m\n\x1b[33mW\x1b[0m\x1b[2;36md\x1b[0m\n");
}

// The standard-error twin writes the same coloured text there, and nothing
// on standard output.
TEST(KavCLog, ErrTwinWritesOnStandardErrorOnly) {
    ColorMode always(KAV_CONSOLE_COLOR_MODE_ALWAYS);
    const std::string body(1000, 'y');
    kavtest::CaptureFd out(1);
    kavtest::CaptureFd err(2);
    KavCLogErr(0, "E\n");
    KavCLogErr(7, "seven %d\n", 7);
    // A message of 1000 characters without a line feed: the colour comes first and the reset last,
    // with nothing lost in between.
    KavCLogErr(1, "%s", body.c_str());
    KavCLogErr(1, nullptr);
    EXPECT_EQ(err.text(), "\x1b[1;91mE\x1b[0m\nseven 7\n\x1b[33m" + body + "\x1b[0m");
    EXPECT_EQ(out.text(), "");
}

TEST(KavCLog, LongMessagesUseThreeWritesAndKeepEverything) {
    ColorMode always(KAV_CONSOLE_COLOR_MODE_ALWAYS);
    const std::string body(1000, 'x');
    kavtest::CaptureFd out(1);
    KavCLog(0, "%s\n", body.c_str());
    // Long form: the reset follows the line feed.
    EXPECT_EQ(out.text(), "\x1b[1;91m" + body + "\n\x1b[0m");
}

TEST(KavCLog, NeverModeWritesPlainText) {
    ColorMode never(KAV_CONSOLE_COLOR_MODE_NEVER);
    kavtest::CaptureFd out(1);
    KavCLog(0, "plain %s\n", "error");
    // Even a colour and style asked for explicitly are dropped in this mode; only the "x" comes
    // out.
    KavCLogColor(KAV_CONSOLE_COLOR_GREEN, KAV_CONSOLE_STYLE_BOLD, "x");
    EXPECT_EQ(out.text(), "plain error\nx");
}

TEST(KavCLog, SetLevelColorIgnoresBadRows) {
    ColorMode always(KAV_CONSOLE_COLOR_MODE_ALWAYS);
    // Three calls that must change nothing: a row past the end, a colour out of range and a
    // negative row. Level 0 then still prints in its 1;91 and level 5 stays plain.
    KavCLog_setLevelColor(5, KAV_CONSOLE_COLOR_GREEN, 0);
    KavCLog_setLevelColor(0, static_cast<kav_console_color_t>(17), 0);
    KavCLog_setLevelColor(-1, KAV_CONSOLE_COLOR_GREEN, 0);
    {
        kavtest::CaptureFd out(1);
        KavCLog(0, "a");
        KavCLog(5, "b");
        EXPECT_EQ(out.text(), "\x1b[1;91ma\x1b[0mb");
    }
    // Row 4 is the last valid one, since 5 was refused above. Underline is code 4 and green is 32,
    // hence the 4;32 below.
    KavCLog_setLevelColor(4, KAV_CONSOLE_COLOR_GREEN, KAV_CONSOLE_STYLE_UNDERLINE);
    {
        kavtest::CaptureFd out(1);
        KavCLog(4, "c");
        EXPECT_EQ(out.text(), "\x1b[4;32mc\x1b[0m");
    }
    // The table outlives this test, so row 4 is set again; otherwise later output at level 4 would
    // stay green and underlined.
    KavCLog_setLevelColor(4, KAV_CONSOLE_COLOR_BRIGHT_BLACK, KAV_CONSOLE_STYLE_NONE);
}

TEST(KavCLog, ArgumentCheckIsSilentAndKeepsErrno) {
    kavtest::CaptureFd out(1);
    kavtest::CaptureFd err(2);
    // An arbitrary marker value: if the check changed errno on its way out, the comparison below
    // would show it.
    errno = 1234;
    // The macro returns from the function it stands in, so it is wrapped in a lambda that returns
    // a status; a null pointer then ends the lambda and not the test.
    auto f = [](int *p) -> kav_c_status_t {
        KAV_CHECK_PARAM(p != nullptr);
        return KAV_OK;
    };
    EXPECT_EQ(f(nullptr), KAV_PARAM_ERR);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

TEST(KavCLog, DispatchSplitsLinesInPlace) {
    // Must be a writable array, because the dispatcher cuts the text into lines in place. The line
    // feed at index 4, after "ab", becomes a terminator, and the empty first line produces no
    // output.
    char buffer[] = "\r\nab\ncd";
    std::string written;
    int rc;
    {
        kavtest::CaptureFd err(2);
        rc = log_dispatch_internal(3, -5, "f", 1, "fn", nullptr, nullptr, nullptr, nullptr, buffer);
        written = err.text();
    }
    EXPECT_EQ(rc, -5);
    EXPECT_EQ(written, "abcd");
    EXPECT_EQ(buffer[4], '\0');
    char other[] = "x";
    kavtest::CaptureFd err(2);
    // Bit 30 is dropped from the error value and the remaining 5 comes back negated, while the -5
    // above came back unchanged.
    EXPECT_EQ(log_dispatch_internal(0, 5 | (1 << 30), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, other),
              -5);
    // The smallest int has no positive counterpart and must come back as it is. It is written as a
    // subtraction because 2147483648 does not fit in an int.
    EXPECT_EQ(log_dispatch_internal(0, -2147483647 - 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    other),
              -2147483647 - 1);
}

// ---- leveled logger ----

struct Collected {
    std::vector<std::pair<int, std::string>> lines;
};

// Stores a copy of the text, so the lines can be compared after the logging call has returned.
void collect(void *cls, int level, const char *message) {
    static_cast<Collected *>(cls)->lines.emplace_back(level, message);
}

TEST(KavCLogger, FiltersAboveItsLevel) {
    KavCLogger_t *logger = KavCLogger_init();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(KavCLogger_getLevel(logger), 4);
    Collected c;
    KavCLogger_setCallback(logger, collect, &c);
    // A new logger stands at level 4: -1, 3 and 4 pass, 5 and 7 are dropped. Once the level is 7,
    // the second loop lets 5 and 7 through and drops 8.
    for (int level : {-1, 3, 4, 5, 7}) KavCLogger_log(logger, level, "at %d", level);
    KavCLogger_setLevel(logger, 7);
    for (int level : {5, 7, 8}) KavCLogger_log(logger, level, "at %d", level);
    const std::vector<std::pair<int, std::string>> expected = {
        {-1, "at -1"}, {3, "at 3"}, {4, "at 4"}, {5, "at 5"}, {7, "at 7"}};
    EXPECT_EQ(c.lines, expected);
    KavCLogger_destroy(logger);
    KavCLogger_destroy(nullptr);
}

TEST(KavCLogger, LongMessagesKeepTheirFirst4094Bytes) {
    KavCLogger_t *logger = KavCLogger_init();
    ASSERT_NE(logger, nullptr);
    const std::string big(5000, 'm');
    Collected c;
    KavCLogger_setCallback(logger, collect, &c);
    KavCLogger_log(logger, 3, "%s", big.c_str());
    ASSERT_EQ(c.lines.size(), 1u);
    // The last 906 of the 5000 bytes are cut. The callback receives the text without a line feed.
    EXPECT_EQ(c.lines[0].second, big.substr(0, 4094));

    // Removing the callback sends the lines to standard error again, where a line feed is added
    // after the 4094 bytes.
    KavCLogger_setCallback(logger, nullptr, nullptr);
    kavtest::CaptureFd err(2);
    KavCLogger_log(logger, 3, "%s", big.c_str());
    EXPECT_EQ(err.text(), big.substr(0, 4094) + "\n");
    KavCLogger_destroy(logger);
}

TEST(KavCLogger, StandardErrorLinesAndUtf8Fallback) {
    KavCLogger_t *logger = KavCLogger_init();
    ASSERT_NE(logger, nullptr);
    kavtest::CaptureFd err(2);
    KavCLogger_log(logger, 4, "dizureruz: %s", "plain");
    // A character no ANSI code page holds comes out byte for byte as UTF-8.
    KavCLogger_log(logger, 4, "box \xe2\x9c\x93 \xf0\x9f\x96\xa5");
    EXPECT_EQ(err.text(), "dizureruz: plain\nbox \xe2\x9c\x93 \xf0\x9f\x96\xa5\n");
    KavCLogger_destroy(logger);
    // A null result means that no converted copy was made, so there is nothing to release.
    char *local = KavCLogger_platformUtf8ToLocal("\xf0\x9f\x96\xa5");
    EXPECT_EQ(local, nullptr);
}

struct Reentrant {
    KavCLogger_t *logger;
    int depth = 0;
    std::vector<std::string> seen;
};

void reenter(void *cls, int, const char *message) {
    Reentrant *r = static_cast<Reentrant *>(cls);
    r->seen.emplace_back(message);
    // The counter is never lowered, so only the first message logs again: "outer" sees 0 and logs
    // "inner", which sees 1 and stops. Without it the callback would call itself without end.
    if (r->depth++ == 0) {
        // The logger's mutexes are recursive: logging from a callback works.
        KavCLogger_setLevel(r->logger, 6);
        // Level 6 gets through only because the level was raised just before; at the initial 4
        // this message would be filtered out.
        KavCLogger_log(r->logger, 6, "inner");
    }
}

TEST(KavCLogger, CallbackMayLogAgain) {
    Reentrant r;
    r.logger = KavCLogger_init();
    ASSERT_NE(r.logger, nullptr);
    KavCLogger_setCallback(r.logger, reenter, &r);
    KavCLogger_log(r.logger, 3, "outer");
    EXPECT_EQ(r.seen, (std::vector<std::string>{"outer", "inner"}));
    KavCLogger_destroy(r.logger);
}

struct Shared {
    KavCLogger_t *logger;
    // Atomic because the callback runs on six threads at once.
    std::atomic<int> count{0};
};

void countLine(void *cls, int, const char *) { static_cast<Shared *>(cls)->count++; }

TEST(KavCLogger, ManyThreadsLogAndReconfigure) {
    Shared s;
    s.logger = KavCLogger_init();
    ASSERT_NE(s.logger, nullptr);
    KavCLogger_setCallback(s.logger, countLine, &s);
    std::vector<KavCThread_t *> threads;
    for (int i = 0; i < 6; ++i) {
        threads.push_back(KavCThread_create(
            [](void *a) -> void * {
                Shared *sh = static_cast<Shared *>(a);
                for (int k = 0; k < 500; ++k) {
                    KavCLogger_log(sh->logger, 3, "line %d", k);
                    // Sets the values already in force, so the settings are rewritten while other
                    // threads log, yet no line may be filtered out or lost.
                    if (k % 100 == 0) KavCLogger_setLevel(sh->logger, 4);
                    if (k % 50 == 0) KavCLogger_setCallback(sh->logger, countLine, sh);
                }
                return nullptr;
            },
            &s));
        ASSERT_NE(threads.back(), nullptr);
    }
    // All threads must have ended before the count is read and before the logger and the local
    // state they use go away.
    for (KavCThread_t *t : threads) t->join(t);
    EXPECT_EQ(s.count.load(), 6 * 500);
    KavCLogger_destroy(s.logger);
}

// ---- assertions ----

struct HookCall {
    int calls = 0;
    std::string expr, file, func, msg;
    int line = 0;
    void *user = nullptr;
};

// Copies what it is given, so the test can look at it after the call. A null message becomes
// "(none)", since a std::string cannot be assigned from null. Answering CONTINUE is what lets
// KavCAssert_fail return to the test.
KavCAssertAction_t recordingHook(const char *expr, const char *file, int line, const char *func, const char *msg,
                                 void *user) {
    HookCall *h = static_cast<HookCall *>(user);
    h->calls++;
    h->expr = expr;
    h->file = file;
    h->line = line;
    h->func = func;
    h->msg = msg ? msg : "(none)";
    h->user = user;
    return KAV_ASSERT_ACTION_CONTINUE;
}

TEST(KavCAssert, ContinueReturnsAfterLoggingTheMessage) {
    ColorMode never(KAV_CONSOLE_COLOR_MODE_NEVER);
    HookCall h;
    KavCAssert_setHook(recordingHook, &h);
    kavtest::CaptureFd out(1);
    KavCAssert_fail("obj->base_spec_attr != NULL", "KavCObject.cpp", 42, "kav_obj_allocate_spec_attr",
                    "Out of memory");
    KavCAssert_fail("x", "f.cpp", 7, "g", nullptr);
    // The message appears in parentheses after the function name, and without one the parentheses
    // are left out as well.
    EXPECT_EQ(out.text(),
              "Assertion 'obj->base_spec_attr != NULL' failed at KavCObject.cpp:42, function "
              "kav_obj_allocate_spec_attr() (Out of memory)\n"
              "Assertion 'x' failed at f.cpp:7, function g()\n");
    // Each call overwrites the fields, so everything but the count describes the second failure.
    EXPECT_EQ(h.calls, 2);
    EXPECT_EQ(h.expr, "x");
    EXPECT_EQ(h.line, 7);
    EXPECT_EQ(h.msg, "(none)");
    EXPECT_EQ(h.user, &h);
    // The hook holds the address of a local variable and must be removed before that variable goes
    // out of scope.
    KavCAssert_setHook(nullptr, nullptr);
}

KavCAssertAction_t answer(const char *, const char *, int, const char *, const char *, void *user) {
    // The pointer itself carries the action as an integer; it refers to no memory and must not be
    // dereferenced.
    return static_cast<KavCAssertAction_t>(reinterpret_cast<intptr_t>(user));
}

// The message goes to standard output, which death tests do not see; what
// they show is that the call never returns.
TEST(KavCAssertDeathTest, HaltAbortAndNoHookAllStop) {
    // This style runs the test program again for each death statement instead of only forking. The
    // empty patterns below accept any output, so only the exit counts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(KavCAssert_fail("no hook", "f", 1, "g", nullptr), "");
    EXPECT_DEATH(
        {
            KavCAssert_setHook(answer, reinterpret_cast<void *>(KAV_ASSERT_ACTION_ABORT));
            KavCAssert_fail("abort", "f", 1, "g", nullptr);
        },
        "");
    EXPECT_DEATH(
        {
            KavCAssert_setHook(answer, reinterpret_cast<void *>(KAV_ASSERT_ACTION_HALT));
            KavCAssert_fail("halt", "f", 1, "g", nullptr);
        },
        "");
    // An answer that is neither ABORT, HALT nor CONTINUE must stop the program as well. The hook
    // is set inside the statement, so it changes the child process only.
    EXPECT_DEATH(
        {
            KavCAssert_setHook(answer, reinterpret_cast<void *>(intptr_t{9}));
            KavCAssert_fail("other", "f", 1, "g", nullptr);
        },
        "");
}

}  // namespace
