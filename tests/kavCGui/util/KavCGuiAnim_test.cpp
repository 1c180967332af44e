/*
 * Plays animations through the toolkit's own animation timer and compares the exact sequence of
 * values and events. A case fills in a record, often with make, and starts it; AnimTest::step then
 * moves the tick and runs the timers, and the callbacks append lines such as "v=5" or "v:ready" to
 * the log of the running fixture. The callbacks are plain functions, so they reach that log
 * through the static g_test, which is set between SetUp and TearDown. The path and speed functions
 * need no timer and are checked without the fixture.
 */
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/time/KavCGuiTimer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace {

class AnimTest : public ::testing::Test {
protected:
    void SetUp() override {
        kav_gui_init();
        log.clear();
        g_test = this;
    }
    void TearDown() override {
        // Shut down while g_test is still set, so that a callback run on the way out would still
        // find its log.
        kav_deinit();
        g_test = nullptr;
    }
    // Advances the tick and runs the timers (the animation timer among them).
    static void step(uint32_t ms) {
        kav_tick_inc(ms);
        kav_timer_handler();
    }

public:
    // Public because the logging callbacks are free functions outside the class.
    std::vector<std::string> log;
    static AnimTest *g_test;
};
AnimTest *AnimTest::g_test = nullptr;

// Reads var as a C string, as the other two loggers do, so they suit records whose var is a name;
// cases with another kind of var set callbacks of their own.
void logValue(void *var, int32_t v) {
    AnimTest::g_test->log.push_back(std::string(static_cast<const char *>(var)) + "=" + std::to_string(v));
}
void logReady(KavCGuiAnim_t *a) {
    AnimTest::g_test->log.push_back(std::string(static_cast<const char *>(a->var)) + ":ready");
}
void logStart(KavCGuiAnim_t *a) {
    AnimTest::g_test->log.push_back(std::string(static_cast<const char *>(a->var)) + ":start");
}

// The record may be a local, as kav_anim_start plays a copy of it. What is not set here keeps the
// defaults: value 0 to 100 in 500 ms.
KavCGuiAnim_t make(const char *var) {
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = const_cast<char *>(var);
    a.exec_cb = logValue;
    a.ready_cb = logReady;
    return a;
}

TEST(KavCGuiAnimPaths, MatchTheModelForEveryTime) {
    const auto cases = kavtest::oracleCases("gui_anim_paths", 6, 10000);
    const std::map<std::string, KavCGuiAnimPathCb_t> paths = {
        {"linear", kav_anim_path_linear},       {"step", kav_anim_path_step},
        {"ease_in", kav_anim_path_ease_in},     {"ease_out", kav_anim_path_ease_out},
        {"ease_in_out", kav_anim_path_ease_in_out}, {"overshoot", kav_anim_path_overshoot},
        {"bounce", kav_anim_path_bounce}};
    size_t checked = 0;
    for (const auto &c : cases) {
        // The fields of a row are the path name, start value, end value, total time, elapsed time
        // and expected value.
        KavCGuiAnim_t a;
        kav_anim_init(&a);
        a.start_value = std::stoi(c[1]);
        a.end_value = std::stoi(c[2]);
        a.time = std::stoi(c[3]);
        a.act_time = std::stoi(c[4]);
        ASSERT_EQ(paths.at(c[0])(&a), std::stoi(c[5])) << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " "
                                                        << c[4];
        ++checked;
    }
    // With few or no rows the loop above would pass without having tested much.
    EXPECT_GT(checked, 10000u);
    // The bounce's bends: t = 407 and 408 give t' = 993 and 1024 (408 lands on the end value).
    KavCGuiAnim_t b;
    kav_anim_init(&b);
    b.start_value = 0;
    b.end_value = 1024;
    // At a total time of 1024 the elapsed time equals the scaled position, 408 * 1024 / 1024 =
    // 408, so no rounding blurs the bend.
    b.time = 1024;
    b.act_time = 408;
    EXPECT_EQ(kav_anim_path_bounce(&b), 1024);
}

TEST(KavCGuiAnimMath, SpeedToTime) {
    // Speed is in units per second: 50 * 1000 / 100 = 500 ms.
    EXPECT_EQ(kav_anim_speed_to_time(100, 0, 50), 500u);
    // 2 * 1000 / 3000 rounds down to 0 and is raised to 1 ms.
    EXPECT_EQ(kav_anim_speed_to_time(3000, 0, 2), 1u);
    EXPECT_EQ(kav_anim_speed_to_time(100, 50, 0), 500u);
    EXPECT_EQ(kav_anim_speed_to_time(0, 0, 50), 0u);  // no division by zero
    EXPECT_EQ(kav_anim_speed_to_time(7, 3, 3), 1u);  // a distance of 0 still takes 1 ms
}

TEST_F(AnimTest, DefaultAnimationFirstStepAndEnd) {
    KavCGuiAnim_t a = make("v");
    kav_anim_start(&a);
    EXPECT_EQ(log, (std::vector<std::string>{"v=0"}));  // early apply: the start value at once
    step(30);
    EXPECT_EQ(log.back(), "v=5");  // t = 30 * 1024 / 500 = 61, 61 * 100 >> 10 = 5
    for (int i = 0; i < 15; ++i) step(30);  // 480 ms
    EXPECT_NE(log.back(), "v:ready");
    // 510 ms is past the end, so the time is held at 500: the end value comes first, then the
    // ready callback.
    step(30);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "v=100");
    EXPECT_EQ(log.back(), "v:ready");
    EXPECT_EQ(kav_anim_count_running(), 0u);
    // With nothing left to play the timer pauses, so it costs nothing until the next start.
    EXPECT_TRUE(_kav_anim_get_timer()->paused);
    step(30);
    EXPECT_EQ(log.back(), "v:ready");  // once
}

TEST_F(AnimTest, SameVarAndSetterReplaceWithoutReadyNullSetterAddsAnother) {
    KavCGuiAnim_t a = make("v");
    kav_anim_start(&a);
    // Same var and same setter, so this start takes the place of the first one and the count stays
    // 1.
    kav_anim_start(&a);
    EXPECT_EQ(kav_anim_count_running(), 1u);
    KavCGuiAnim_t b = make("v");
    b.exec_cb = nullptr;
    kav_anim_start(&b);
    kav_anim_start(&b);
    // A null setter replaces nothing, so both starts of b add to the one from a.
    EXPECT_EQ(kav_anim_count_running(), 3u);
    for (const auto &l : log) EXPECT_NE(l, "v:ready");
    EXPECT_NE(kav_anim_get(const_cast<char *>("v"), logValue), nullptr);
    EXPECT_TRUE(kav_anim_del(const_cast<char *>("v"), logValue));
    EXPECT_EQ(kav_anim_count_running(), 2u);
    // Null for both arguments matches each animation, here the remaining two; the second call
    // finds nothing and says so.
    EXPECT_TRUE(kav_anim_del(nullptr, nullptr));
    EXPECT_FALSE(kav_anim_del(nullptr, nullptr));
}

TEST_F(AnimTest, StartDelayWithAndWithoutEarlyApply) {
    KavCGuiAnim_t a = make("early");
    a.start_value = 10;
    // A negative elapsed time is the start delay, here 200 ms.
    a.act_time = -200;
    a.start_cb = logStart;
    KavCGuiAnim_t b = make("late");
    b.start_value = 20;
    b.act_time = -200;
    b.early_apply = 0;
    b.start_cb = logStart;
    kav_anim_start(&a);
    kav_anim_start(&b);
    EXPECT_EQ(log, (std::vector<std::string>{"early=10"}));
    for (int i = 0; i < 6; ++i) step(30);  // 180 ms
    EXPECT_EQ(log, (std::vector<std::string>{"early=10"}));
    step(30);  // 210: both delays over, 10 ms played
    // 10 ms give t = 10 * 1024 / 500 = 20. That adds 20 * 80 >> 10 = 1 to 20 and 20 * 90 >> 10 = 1
    // to 10. The animation started last is handled first, so "late" comes before "early".
    EXPECT_EQ(log, (std::vector<std::string>{"early=10", "late:start", "late=21", "early:start", "early=11"}));
}

TEST_F(AnimTest, RepeatWithPlaybackRunsForwardBackwardTwice) {
    KavCGuiAnim_t a = make("p");
    a.start_value = 0;
    a.end_value = 10;
    a.time = 100;
    a.playback_time = 100;
    a.repeat_cnt = 2;
    kav_anim_start(&a);
    std::vector<int> ends;
    // Each direction takes 100 ms, so steps of 50 land on both ends. The limit of 100 steps just
    // stops a run that does not finish.
    for (int i = 0; i < 100 && kav_anim_count_running() > 0; ++i) step(50);
    std::vector<std::string> extremes;
    for (const auto &l : log)
        if (l == "p=0" || l == "p=10" || l == "p:ready") extremes.push_back(l);
    EXPECT_EQ(extremes,
              (std::vector<std::string>{"p=0", "p=10", "p=0", "p=10", "p=0", "p:ready"}));
}

TEST_F(AnimTest, PlaytimeAndInfiniteRepeat) {
    KavCGuiAnim_t a = make("i");
    a.repeat_cnt = KAV_ANIM_REPEAT_INFINITE;
    KavCGuiAnim_t *r = kav_anim_start(&a);
    EXPECT_EQ(kav_anim_get_playtime(r), 0xFFFFFFFFu);
    // 3000 ms are six full rounds of 500 ms, and the animation is still there.
    for (int i = 0; i < 100; ++i) step(30);
    EXPECT_EQ(kav_anim_count_running(), 1u);
    KavCGuiAnim_t b = make("j");
    b.time = 100;
    b.playback_time = 40;
    b.playback_delay = 10;
    b.repeat_delay = 5;
    b.repeat_cnt = 3;
    KavCGuiAnim_t *rb = kav_anim_start(&b);
    // 100 + (40 + 10) + 2 * (10 + 5 + 40 + 100)
    EXPECT_EQ(kav_anim_get_playtime(rb), 460u);
}

// A setter that starts and deletes animations while the timer runs.
int g_advances = 0;
// Changes the animation list from inside the timer's walk, once by adding and once by deleting.
// The address of g_advances serves as a var that no other animation uses, and the null setter in
// the deletion matches whatever setter the record has.
void churn(void *, int32_t) {
    ++g_advances;
    KavCGuiAnim_t n;
    kav_anim_init(&n);
    n.var = &g_advances;
    n.exec_cb = [](void *, int32_t) {};
    kav_anim_start(&n);
    kav_anim_del(&g_advances, nullptr);
}
int g_other = 0;
void countOther(void *, int32_t) { ++g_other; }

TEST_F(AnimTest, ChangesDuringARunDoNotAdvanceOthersTwice) {
    KavCGuiAnim_t o;
    kav_anim_init(&o);
    o.var = &g_other;
    o.exec_cb = countOther;
    o.time = 10000;
    o.end_value = 10000;
    // Started before c, so it comes after c in the walk, and a scan begun again because of c's
    // changes could reach it twice.
    kav_anim_start(&o);
    KavCGuiAnim_t c;
    kav_anim_init(&c);
    static int churnVar;
    c.var = &churnVar;
    c.exec_cb = churn;
    c.time = 10000;
    c.end_value = 10000;
    kav_anim_start(&c);
    // The early apply at each start has already called the setters once, so the counters are
    // cleared here.
    g_advances = 0;
    g_other = 0;
    for (int i = 0; i < 10; ++i) step(30);
    EXPECT_EQ(g_other, 10);  // once per run, however often the list changed
    EXPECT_EQ(g_advances, 10);
}

void selfDelete(void *var, int32_t) { kav_anim_del(var, nullptr); }

TEST_F(AnimTest, SetterDeletingItsOwnAnimation) {
    static int var;
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = &var;
    a.exec_cb = selfDelete;
    // Keeps the setter from running inside kav_anim_start, so the deletion happens during the
    // timer's run.
    a.early_apply = 0;
    a.ready_cb = [](KavCGuiAnim_t *) { ADD_FAILURE() << "ready after deletion"; };
    kav_anim_start(&a);
    step(30);
    EXPECT_EQ(kav_anim_count_running(), 0u);
    // Deleted by its own early apply: the start gives null.
    a.early_apply = 1;
    EXPECT_EQ(kav_anim_start(&a), nullptr);
    EXPECT_EQ(kav_anim_count_running(), 0u);
}

TEST_F(AnimTest, StepPathsSetTheTimerToTheNextEnd) {
    KavCGuiAnim_t a = make("s");
    a.path_cb = kav_anim_path_step;
    a.time = 1000;
    kav_anim_start(&a);
    step(30);
    // A step path holds its value until the end, so the timer can sleep for the remaining 1000 -
    // 30 = 970 ms.
    EXPECT_EQ(_kav_anim_get_timer()->period, 970u);
    KavCGuiAnim_t b = make("l");
    kav_anim_start(&b);
    step(30);
    // The linear animation changes all the time, so one such entry brings the period back to 30
    // ms.
    EXPECT_EQ(_kav_anim_get_timer()->period, 30u);
}

TEST_F(AnimTest, StartFailsCleanly) {
    KavCGuiAnim_t a = make("f");
    kavtest::FailNthAllocation fail(0);
    EXPECT_EQ(kav_anim_start(&a), nullptr);
    EXPECT_TRUE(fail.fired());
    EXPECT_EQ(kav_anim_count_running(), 0u);
    // The early apply must not happen when the record could not be allocated.
    EXPECT_TRUE(log.empty());
}

TEST_F(AnimTest, VarPointingAtTheRecordFollowsTheCopy) {
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    // A var that points at the record itself would still name the caller's local after the copy,
    // so the start has to redirect it to the copy.
    a.var = &a;
    KavCGuiAnim_t *r = kav_anim_start(&a);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->var, r);
    kav_anim_del_all();
}

}  // namespace
