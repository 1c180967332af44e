#include "kavCCoreLib/io/KavCFileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(KavFileSystem, MillisecondClockMovesForward) {
    const uint64_t a = KavFileSystem_msTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t b = KavFileSystem_msTime();
    EXPECT_GE(b - a, 25u);
    EXPECT_LT(b - a, 5000u);
}
