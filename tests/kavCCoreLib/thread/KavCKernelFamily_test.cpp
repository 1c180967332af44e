// The kernel-family pattern: the chooser runs once however many threads ask
// first, every caller sees the same table, and test builds can force one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kavCCoreLib/thread/KavCKernelFamily_internal.h"

namespace {

struct Ops {
    int (*value)(void);
};
int one() { return 1; }
int two() { return 2; }
const Ops kScalar = {one};
const Ops kWide = {two};

std::atomic<int> g_chosen{0};
const Ops *chooseWide() {
    g_chosen.fetch_add(1);
    // Long enough for racing first callers to pile up on the once-flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return &kWide;
}
using Family = kav::KernelFamily<Ops, chooseWide>;

}  // namespace

TEST(KavCKernelFamily, ChoosesOnceForEveryThread) {
    std::vector<std::thread> threads;
    std::vector<const Ops *> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = Family::active(); });
    for (std::thread &t : threads) t.join();
    for (const Ops *o : seen) EXPECT_EQ(o, &kWide);
    EXPECT_EQ(g_chosen.load(), 1);
    EXPECT_EQ(Family::active()->value(), 2);
    EXPECT_EQ(g_chosen.load(), 1);
}

#if defined(KAV_TEST_HOOKS)
TEST(KavCKernelFamily, TestBuildsForceATableAndChooseAgain) {
    Family::force(&kScalar);
    EXPECT_EQ(Family::active(), &kScalar);
    EXPECT_EQ(Family::active()->value(), 1);
    const int before = g_chosen.load();
    Family::force(nullptr);  // back to the processor's choice
    EXPECT_EQ(Family::active(), &kWide);
    EXPECT_EQ(g_chosen.load(), before + 1);
}
#endif
