/*
 * Drives the timer handler with a tick that the cases move by hand, so due times are exact to the
 * millisecond. Most cases create timers whose callback appends its user_data string to g_runs,
 * advance the tick, call kav_timer_handler and then compare the recorded runs and the returned
 * wait. The order matters: a timer's period counts from the tick at its creation, so the tick is
 * moved after that. g_runs, g_other and g_created are globals that outlive a case, so the cases
 * clear or set them before they count.
 */
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/hal/KavCGuiTick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

// Timers alone: the toolkit started without a display, so only the
// animation timer (paused while nothing animates) exists besides the test's.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { kav_gui_init(); }
    void TearDown() override { kav_deinit(); }
};

std::vector<std::string> g_runs;

void logRun(KavCGuiTimer_t *t) { g_runs.push_back(static_cast<const char *>(t->user_data)); }

TEST(KavCGuiTick, ElapsedAcrossTheWrap) {
    _kav_tick_reset();
    kav_tick_inc(0xFFFFFFF0u);
    const uint32_t prev = kav_tick_get();
    // 0xFFFFFFF0 + 0x20 passes 2^32 and leaves 0x10. The unsigned difference 0x10 - 0xFFFFFFF0
    // still gives 0x20, the 32 ms that really passed.
    kav_tick_inc(0x20);
    EXPECT_EQ(kav_tick_get(), 0x10u);
    EXPECT_EQ(kav_tick_elaps(prev), 32u);
    // This case has no fixture, so it puts the shared tick back to 0 itself.
    _kav_tick_reset();
}

TEST_F(TimerTest, FirstRunComesOnePeriodAfterCreation) {
    // Moved before the creation, so a timer that counted from tick 0 would be due at once and fail
    // the check below.
    kav_tick_inc(1000);
    g_runs.clear();
    KavCGuiTimer_t *t = kav_timer_create(logRun, 30, const_cast<char *>("t"));
    ASSERT_NE(t, nullptr);
    kav_tick_inc(29);
    // 29 of the 30 ms have passed, so the handler asks to be called again in 1.
    EXPECT_EQ(kav_timer_handler(), 1u);
    EXPECT_TRUE(g_runs.empty());
    kav_tick_inc(1);
    EXPECT_EQ(kav_timer_handler(), 30u);
    EXPECT_EQ(g_runs.size(), 1u);
    // Makes the timer due although the tick has not moved since its last run.
    kav_timer_ready(t);
    kav_timer_handler();
    EXPECT_EQ(g_runs.size(), 2u);
    kav_timer_reset(t);
    kav_timer_handler();
    EXPECT_EQ(g_runs.size(), 2u);
}

TEST_F(TimerTest, NextDueTime) {
    KavCGuiTimer_t *a = kav_timer_create(logRun, 100, const_cast<char *>("a"));
    KavCGuiTimer_t *b = kav_timer_create(logRun, 50, const_cast<char *>("b"));
    KavCGuiTimer_t *p = kav_timer_create(logRun, 10, const_cast<char *>("p"));
    kav_timer_pause(p);
    kav_tick_inc(75);
    // a has 25 left; b ran just now and has 50; set b so 7 are left.
    b->last_run = kav_tick_get() - 43;
    g_runs.clear();
    // The handler returns the smallest remaining time: 100 - 75 = 25 for a, 50 - 43 = 7 for b.
    EXPECT_EQ(kav_timer_handler(), 7u);
    EXPECT_TRUE(g_runs.empty());  // the paused timer is long due and still does not run
    kav_timer_pause(a);
    kav_timer_pause(b);
    // With each timer paused, the animation timer included, there is no next due time and the
    // largest value stands for that.
    EXPECT_EQ(kav_timer_handler(), 0xFFFFFFFFu);
    kav_timer_del(a);
    kav_timer_del(b);
    kav_timer_del(p);
    EXPECT_EQ(kav_timer_handler(), 0xFFFFFFFFu);
    kav_timer_resume(kav_timer_get_next(nullptr));  // the animation timer, due at once
    // A null argument gives the head of the list, so a null successor of the head means a single
    // timer.
    EXPECT_EQ(kav_timer_get_next(kav_timer_get_next(nullptr)), nullptr);
}

TEST_F(TimerTest, RepeatCountRunsThatOftenThenTheTimerIsGone) {
    KavCGuiTimer_t *t = kav_timer_create(logRun, 10, const_cast<char *>("r"));
    kav_timer_set_repeat_count(t, 3);
    g_runs.clear();
    // Five periods pass for three allowed runs, so two turns are left to show that no fourth run
    // comes.
    for (int i = 0; i < 5; ++i) {
        kav_tick_inc(10);
        kav_timer_handler();
    }
    EXPECT_EQ(g_runs.size(), 3u);
    EXPECT_EQ(kav_timer_get_next(kav_timer_get_next(nullptr)), nullptr);  // only the animation timer is left
    // Count 0: deleted without a call.
    KavCGuiTimer_t *z = kav_timer_create(logRun, 10, const_cast<char *>("z"));
    kav_timer_set_repeat_count(z, 0);
    // The tick has not moved since z was created, so z goes without its period having passed.
    kav_timer_handler();
    EXPECT_EQ(g_runs.size(), 3u);
    EXPECT_EQ(kav_timer_get_next(kav_timer_get_next(nullptr)), nullptr);
}

KavCGuiTimer_t *g_other = nullptr;
// Clears g_other after the deletion, so a later run of the same callback does not delete that
// timer a second time.
void deleteOther(KavCGuiTimer_t *t) {
    g_runs.push_back(static_cast<const char *>(t->user_data));
    if (g_other != nullptr) {
        kav_timer_del(g_other);
        g_other = nullptr;
    }
}
void deleteSelf(KavCGuiTimer_t *t) {
    // The name is read before the deletion, because t must not be used after it.
    g_runs.push_back(static_cast<const char *>(t->user_data));
    kav_timer_del(t);
}

TEST_F(TimerTest, DeletionInACallbackRestartsTheScanWithoutRunningTwice) {
    // List order is newest first: c, b, a.
    KavCGuiTimer_t *a = kav_timer_create(logRun, 10, const_cast<char *>("a"));
    g_other = a;
    kav_timer_create(deleteOther, 10, const_cast<char *>("b"));
    kav_timer_create(logRun, 10, const_cast<char *>("c"));
    g_runs.clear();
    kav_tick_inc(10);
    kav_timer_handler();
    // a was due as well, but b deleted it before its turn came, so it leaves no entry.
    EXPECT_EQ(g_runs, (std::vector<std::string>{"c", "b"}));  // c ran before the restart and is not due again
    // s is the newest and so runs first; g_other is null by now, which leaves b just logging.
    kav_timer_create(deleteSelf, 5, const_cast<char *>("s"));
    g_runs.clear();
    kav_tick_inc(10);
    kav_timer_handler();
    EXPECT_EQ(g_runs, (std::vector<std::string>{"s", "c", "b"}));
}

int g_created = 0;
void periodZeroCreates(KavCGuiTimer_t *) {
    ++g_created;
    // The list grows while the handler walks it. With period 0 the calling timer is still due
    // after its run, so a scan that ran it again would create timers without end.
    KavCGuiTimer_t *n = kav_timer_create(nullptr, 1000, nullptr);
    kav_timer_set_repeat_count(n, 1);
}

TEST_F(TimerTest, PeriodZeroTimerThatCreatesTimersRunsOncePerCall) {
    kav_timer_create(periodZeroCreates, 0, nullptr);
    g_created = 0;
    EXPECT_EQ(kav_timer_handler(), 0u);  // still due: it runs again at the next call
    EXPECT_EQ(g_created, 1);
    kav_timer_handler();
    EXPECT_EQ(g_created, 2);
}

TEST_F(TimerTest, IdlePercentage) {
    kav_tick_inc(1);
    kav_timer_handler();  // too early: the first span began at 0
    // A timer that spends 100 ms of the handler's time.
    KavCGuiTimer_t *busy = kav_timer_create([](KavCGuiTimer_t *) { kav_tick_inc(100); }, 400, nullptr);
    // Created at tick 1, busy is due at 401, and its callback moves the tick on to 501 while the
    // handler is still running.
    kav_tick_inc(400);
    kav_timer_handler();
    // 501 ms of loop time with 100 ms in timers: 100 * 100 / 501 = 19, idle 81.
    EXPECT_EQ(kav_timer_get_idle(), 81u);
    kav_timer_del(busy);
    // 500 ms pass with no callback using any of them, so the whole span counts as idle.
    kav_tick_inc(500);
    kav_timer_handler();
    EXPECT_EQ(kav_timer_get_idle(), 100u);
}

TEST_F(TimerTest, ReentryAndDisabledAndTheStuckTickWarning) {
    // The nested call happens inside a callback, while the outer handler is still walking the
    // list; it must return 1 and print the message checked below.
    kav_timer_create([](KavCGuiTimer_t *) { EXPECT_EQ(kav_timer_handler(), 1u); }, 0, nullptr);
    kavtest::CaptureFd out(1);
    kav_tick_inc(1);
    kav_timer_handler();
    EXPECT_NE(out.text().find("kav_timer_handler already running, concurrent calls are not allowed, returning\n"),
              std::string::npos);
    kav_timer_enable(false);
    EXPECT_EQ(kav_timer_handler(), 1u);
    kav_timer_enable(true);
}

TEST_F(TimerTest, StuckTickIsReportedOnThe101stRun) {
    // The handler has to see an unchanged tick on each call: 100 calls stay silent and the next
    // one prints.
    _kav_tick_reset();
    kavtest::CaptureFd out(1);
    for (int i = 0; i < 100; ++i) kav_timer_handler();
    EXPECT_EQ(out.text().find("it seems kav_tick_inc() is not called"), std::string::npos);
    kav_timer_handler();
    EXPECT_NE(out.text().find("kav_timer_handler: it seems kav_tick_inc() is not called.\n"), std::string::npos);
}

TEST_F(TimerTest, CreateFailsCleanly) {
    kavtest::FailNthAllocation fail(0);
    EXPECT_EQ(kav_timer_create(logRun, 10, nullptr), nullptr);
    EXPECT_TRUE(fail.fired());
    // Lets the allocation of the basic timer below succeed.
    fail.disarm();
    KavCGuiTimer_t *b = kav_timer_create_basic();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->period, 500u);
    EXPECT_EQ(b->repeat_count, -1);
    EXPECT_EQ(b->timer_cb, nullptr);
}

TEST_F(TimerTest, ShutdownInsideACallbackStopsTheHandler) {
    // The callback takes down the whole toolkit, timer list included, so the handler must not
    // touch a timer once it returns.
    kav_timer_create([](KavCGuiTimer_t *) { kav_deinit(); }, 1, nullptr);
    kav_tick_inc(1);
    EXPECT_EQ(kav_timer_handler(), 1u);
    EXPECT_FALSE(kav_gui_is_initialized());
    // TearDown then shuts down this second start.
    kav_gui_init();  // and it starts again
    EXPECT_TRUE(kav_gui_is_initialized());
}

}  // namespace
