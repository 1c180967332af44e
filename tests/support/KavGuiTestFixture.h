#pragma once
// The GUI test fixture: every GUI test starts from a freshly initialised
// toolkit with one headless display (800 x 480 by default, a full-screen draw
// buffer, the headless flush, no theme unless asked for) and a fake monotonic clock, and ends by
// removing the display, shutting the toolkit down and resetting the loop, so
// that LeakSanitizer sees anything a test leaves behind.
#include <gtest/gtest.h>

#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/hal/KavCGuiDisp.h"

#include <cstdint>
#include <vector>

namespace kavtest {

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The fake clock the loop reads, in microseconds.
    static void advanceClockUs(int64_t us);
    // Advances the fake clock by `ms` and runs one loop step (which turns the
    // clock into ticks and runs the due timers) without sleeping.
    static void runMs(uint32_t ms);
    // Advances the tick directly and runs the timer handler.
    static void tickAndHandle(uint32_t ms);

    KavCGuiObject_t *screen() const;  // the display's active screen

    // Registration gives the display the default theme; unless a test keeps
    // it, the fixture takes it off again (and the screen's theme styles), so
    // that objects start unstyled and a test sets only what it checks.
    bool keepTheme_ = false;
    int32_t width_ = 800;
    int32_t height_ = 480;
    KavCGuiDispDrv_t drv_{};
    KavCGuiDispDrawBuf_t draw_buf_{};
    std::vector<KavCGuiColor_t> pixels_;
    KavCGuiDisp_t *disp_ = nullptr;
};

}  // namespace kavtest
