// tests/KavCYonder/app/KavYdApp_test.cpp
#include "KavCYonder/app/KavYdApp.h"

#include "KavGuiTestFixture.h"

#include <gtest/gtest.h>

namespace {

// Checks the scaling of lengths by dpi with one table used twice: first with the dpi passed in,
// then with it read from the fixture's display driver, so both routes must agree.
struct DpxCase {
    uint32_t dpi;
    int32_t n;
    int32_t want;  // worked out by hand from (n x dpi + 80) / 160
};
// 24 at 96 dpi: (2304 + 80) / 160 drops its fraction to 14; 0 gives 80 / 160 = 0, raised to 1.
const DpxCase kDpxCases[] = {
    {96, 520, 312},  {96, 24, 14},   {96, 760, 456}, {96, 1, 1},    {96, 0, 1},
    {120, 520, 390}, {120, 24, 18},  {120, 8, 6},    {120, 1, 1},
    {144, 520, 468}, {144, 24, 22},  {144, 3, 3},    {144, 40, 36},
    {192, 520, 624}, {192, 24, 29},  {192, 3, 4},    {192, 1, 1},   {192, 100, 120},
};

TEST(KavYdApp, DpxRoundsToNearestAndNeverGivesZero) {
    for (const DpxCase &c : kDpxCases) {
        SCOPED_TRACE(testing::Message() << c.n << " at " << c.dpi << " dpi");
        EXPECT_EQ(ydDpxAt(c.n, c.dpi), c.want);
    }
    EXPECT_EQ(ydDpxAt(-50, 96), 1);
    EXPECT_EQ(ydDpxAt(INT32_MAX, 1023), INT32_MAX);  // no wrap
}

class KavYdAppDisplay : public kavtest::GuiTest {};

TEST_F(KavYdAppDisplay, DpxFollowsTheDefaultDisplaysDpi) {
    for (const DpxCase &c : kDpxCases) {
        SCOPED_TRACE(testing::Message() << c.n << " at " << c.dpi << " dpi");
        // Changes between rows, so a dpi remembered from the first call would fail at the 120
        // rows.
        drv_.dpi = c.dpi & 0x3FFu;
        EXPECT_EQ(ydDpx(c.n), c.want);
    }
}

}  // namespace
