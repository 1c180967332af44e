#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;

TEST_F(GuiTest, ClockCarryTable) {
    // SetUp's step started the clock. Each row: microseconds to the next step, tick gained.
    struct Row {
        int64_t us;
        uint32_t gained;
    };
    const Row rows[] = {
        {2500, 2},      // carries 500
        {400, 0},       // carries 900
        {700, 1},       // 1600: one more, 600 carried
        {90000000, 60000},  // a long pause counts as 60 s
        {-5000, 0},     // a clock going back counts as nothing
        {1000, 1},
    };
    for (const Row &r : rows) {
        const uint32_t before = kav_tick_get();
        advanceClockUs(r.us);
        KavCGuiApplication_step(0);
        EXPECT_EQ(kav_tick_get() - before, r.gained) << r.us;
    }
}

TEST_F(GuiTest, FirstStepAfterResetDoesNotAdvance) {
    KavCGuiApplication_reset();
    advanceClockUs(5000);
    const uint32_t before = kav_tick_get();
    KavCGuiApplication_step(0);
    EXPECT_EQ(kav_tick_get(), before);
    advanceClockUs(2500);
    KavCGuiApplication_step(0);
    EXPECT_EQ(kav_tick_get(), before + 2);
    advanceClockUs(400);
    KavCGuiApplication_step(0);
    EXPECT_EQ(kav_tick_get(), before + 2);
    advanceClockUs(700);
    KavCGuiApplication_step(0);
    EXPECT_EQ(kav_tick_get(), before + 3);  // 500 + 400 + 700: one more, 600 carried
}

std::vector<int> g_order;
void second(void *) { g_order.push_back(2); }
void first(void *) {
    g_order.push_back(1);
    EXPECT_TRUE(KavCGuiApplication_post(second, nullptr));
}

TEST_F(GuiTest, APostedCallbackThatPostsRunsTheSecondNextStepWithoutSleeping) {
    g_order.clear();
    ASSERT_TRUE(KavCGuiApplication_post(first, nullptr));
    const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
    EXPECT_TRUE(KavCGuiApplication_step(10000));
    EXPECT_EQ(g_order, (std::vector<int>{1}));
    EXPECT_TRUE(KavCGuiApplication_step(10000));
    EXPECT_EQ(g_order, (std::vector<int>{1, 2}));
    // The first step did not sleep (the queue was not empty); the second
    // found the post's wake still set and did not sleep either.
    EXPECT_LT(KavCMonotonicClock_elapsedUs(t0), 9000000);
}

TEST_F(GuiTest, QuitFromATimerEndsTheSameStepAndRunReturnsTheCode) {
    kav_timer_create([](KavCGuiTimer_t *) { KavCGuiApplication_quit(3); }, 0, nullptr);
    EXPECT_EQ(KavCGuiApplication_run(), 3);
    EXPECT_TRUE(KavCGuiApplication_isQuitting());
    EXPECT_EQ(KavCGuiApplication_exitCode(), 3);
    KavCGuiApplication_reset();
    EXPECT_FALSE(KavCGuiApplication_isQuitting());
    EXPECT_EQ(KavCGuiApplication_exitCode(), 0);
}

// A timer that holds the loop shows in the step's own time, on the real
// clock while the tick follows the fixture's.
TEST_F(GuiTest, AStepsOwnTimeHoldsItsSlowTimer) {
    KavCGuiTimer_t *slow = kav_timer_create([](KavCGuiTimer_t *) { kav_sleepms(30); }, 0, nullptr);
    EXPECT_TRUE(KavCGuiApplication_step(0));
    EXPECT_GE(KavCGuiApplication_lastStepUs(), 30000);
    kav_timer_del(slow);
    KavCGuiApplication_reset();
    EXPECT_EQ(KavCGuiApplication_lastStepUs(), 0);
}

TEST_F(GuiTest, ClosingTheWindowEndsRunWithZero) {
    kav_video_headless_request_close();
    EXPECT_EQ(KavCGuiApplication_run(), 0);
    kav_video_exit();  // the next init opens again
    ASSERT_TRUE(kav_video_init());
    EXPECT_FALSE(kav_video_should_close());
}

TEST_F(GuiTest, PostRefusesNullAndFailureAndResetDropsItems) {
    EXPECT_FALSE(KavCGuiApplication_post(nullptr, nullptr));
    {
        kavtest::FailNthAllocation fail(0);
        EXPECT_FALSE(KavCGuiApplication_post(first, nullptr));
        EXPECT_TRUE(fail.fired());
    }
    g_order.clear();
    ASSERT_TRUE(KavCGuiApplication_post(first, nullptr));
    KavCGuiApplication_reset();
    KavCGuiApplication_step(0);
    EXPECT_TRUE(g_order.empty());
}

void *wakeLater(void *) {
    kav_sleepms(50);
    KavCGuiApplication_wake();
    return nullptr;
}

TEST_F(GuiTest, WithoutTimersAndCapTheStepSleepsUntilWoken) {
    // Only the paused refresh and animation timers exist: nothing is due.
    EXPECT_EQ(kav_timer_handler(), 0xFFFFFFFFu);
    while (kav_video_wait_events(1)) {
    }  // a wake left over from earlier posts
    KavCThread_t *t = KavCThread_create(wakeLater, nullptr);
    ASSERT_NE(t, nullptr);
    const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
    EXPECT_TRUE(KavCGuiApplication_step(0xFFFFFFFFu));
    const int64_t waited = KavCMonotonicClock_elapsedUs(t0);
    t->join(t);
    EXPECT_GE(waited, 30000);
    EXPECT_LT(waited, 5000000);
}

// Many threads post numbered callbacks; each must run once, in each thread's order.
constexpr int kThreads = 8;
constexpr int kPerThread = 400;
struct Item {
    int thread;
    int seq;
};
std::vector<std::vector<int>> g_seen;
std::atomic<int> g_runs{0};
void record(void *p) {
    Item *it = static_cast<Item *>(p);
    g_seen[static_cast<size_t>(it->thread)].push_back(it->seq);
    ++g_runs;
}
std::vector<Item> g_items;
void *poster(void *arg) {
    const int th = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    for (int i = 0; i < kPerThread; ++i) {
        while (!KavCGuiApplication_post(record, &g_items[static_cast<size_t>(th * kPerThread + i)])) kav_sleepms(1);
    }
    return nullptr;
}

TEST_F(GuiTest, ManyThreadsPostingEachCallbackRunsOnceInOrder) {
    g_seen.assign(kThreads, {});
    g_items.clear();
    for (int th = 0; th < kThreads; ++th)
        for (int i = 0; i < kPerThread; ++i) g_items.push_back(Item{th, i});
    g_runs = 0;
    std::vector<KavCThread_t *> threads;
    for (int th = 0; th < kThreads; ++th) {
        threads.push_back(KavCThread_create(poster, reinterpret_cast<void *>(static_cast<intptr_t>(th))));
        ASSERT_NE(threads.back(), nullptr);
    }
    const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
    while (g_runs.load() < kThreads * kPerThread && KavCMonotonicClock_elapsedUs(t0) < 60000000)
        KavCGuiApplication_step(100);
    for (KavCThread_t *t : threads) t->join(t);
    KavCGuiApplication_step(0);
    ASSERT_EQ(g_runs.load(), kThreads * kPerThread);
    for (int th = 0; th < kThreads; ++th) {
        ASSERT_EQ(g_seen[static_cast<size_t>(th)].size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(g_seen[static_cast<size_t>(th)][static_cast<size_t>(i)], i);
    }
}

}  // namespace
