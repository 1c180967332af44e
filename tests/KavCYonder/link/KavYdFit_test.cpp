// tests/KavCYonder/link/KavYdFit_test.cpp
#include "KavCYonder/link/KavYdFit.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the two mappings between a box's picture and the place it is drawn. KavYdFit_contain
// centres the largest rectangle of the picture's aspect in an area; KavYdFit_toBox takes a point
// on such a rectangle back to a picture pixel, clamps points outside it and says whether the point
// was inside. Hand-worked cases come first, then a grid of answers from a separate model.
struct ContainCase {
    const char *name;
    KavYdRect area;
    int32_t pw, ph;
    KavYdRect want;
};

TEST(KavYdFit, Contain) {
    // Divisions cut off the fraction. In the square area the height is 1000 * 1080 / 1920 = 562.5,
    // so 562, and y is (1000 - 562) / 2 = 219. A size of zero or less gives the area back
    // unchanged, and a very thin picture may end with width 0.
    const ContainCase cases[] = {
        {"wide picture, letterbox", {0, 0, 1600, 1000}, 1920, 1080, {0, 50, 1600, 900}},
        {"square area", {0, 0, 1000, 1000}, 1920, 1080, {0, 219, 1000, 562}},
        {"tall picture, pillarbox", {10, 20, 1000, 500}, 1080, 1920, {369, 20, 281, 500}},
        {"same aspect", {5, 5, 960, 540}, 1920, 1080, {5, 5, 960, 540}},
        {"zero picture width", {1, 2, 3, 4}, 0, 1080, {1, 2, 3, 4}},
        {"negative area", {1, 2, -3, 4}, 10, 10, {1, 2, -3, 4}},
        {"products beyond 32 bits", {0, 0, 2000000000, 2000000000}, 2000000000, 1000000000,
         {0, 500000000, 2000000000, 1000000000}},
        {"extreme aspect", {0, 0, 65535, 1}, 1, 65535, {32767, 0, 0, 1}},
    };
    for (const ContainCase &c : cases) {
        SCOPED_TRACE(c.name);
        KavYdRect r{-1, -1, -1, -1};
        KavYdFit_contain(&r, &c.area, c.pw, c.ph);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

TEST(KavYdFit, ToBox) {
    const KavYdRect pic{100, 50, 800, 450};
    struct Case { int32_t px, py; bool inside; int32_t x, y; };
    // The scale is 1920 / 800 = 2.4. The right and bottom edges are exclusive: 899 is the last
    // column inside and gives 799 * 2.4 = 1917.6, so 1917, and 900 is outside but clamps to that
    // same pixel. Each axis clamps on its own.
    const Case cases[] = {
        {100, 50, true, 0, 0},          {899, 499, true, 1917, 1077},  {50, 60, false, 0, 24},
        {2000, 60, false, 1917, 24},    {500, 275, true, 960, 540},     {900, 275, false, 1917, 540},
        {100, 500, false, 0, 1077},     {-2147483647 - 1, 2147483647, false, 0, 1077},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.px) + "," + std::to_string(c.py));
        int32_t x = -1, y = -1;
        EXPECT_EQ(KavYdFit_toBox(&pic, 1920, 1080, c.px, c.py, &x, &y), c.inside);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
    int32_t x = 7, y = 7;
    const KavYdRect empty{0, 0, 0, 10};
    // With no width to divide by, the answer is outside and the outputs are set to 0, not left at
    // 7.
    EXPECT_FALSE(KavYdFit_toBox(&empty, 10, 10, 0, 0, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    x = y = 7;
    EXPECT_FALSE(KavYdFit_toBox(&pic, 0, 10, 150, 60, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // A rectangle at the far right of the 32-bit range: x + w does not wrap.
    const KavYdRect far{2147483000, 0, 1000, 10};
    EXPECT_TRUE(KavYdFit_toBox(&far, 1000, 10, 2147483600, 5, &x, &y));
    EXPECT_EQ(x, 600);
}

// python3 is the model (exact integer arithmetic with C's truncating
// division) over a grid up to the 32-bit edges; its answers are made at
// build time.
TEST(KavYdFit, MatchesPythonModelOverGrid) {
    const auto number = [](const std::string &t) { return static_cast<int32_t>(std::stol(t)); };
    const auto contained = kavtest::oracleCases("yonder_fit_contain", 10, 15 * 15 * 15 * 5);
    // Columns 0 to 3 are the area, 4 and 5 the picture, 6 to 9 the expected rectangle.
    for (const auto &c : contained) {
        SCOPED_TRACE(c[2] + "x" + c[3] + " <- " + c[4] + "x" + c[5]);
        const KavYdRect area{number(c[0]), number(c[1]), number(c[2]), number(c[3])};
        KavYdRect r{};
        KavYdFit_contain(&r, &area, number(c[4]), number(c[5]));
        EXPECT_EQ(r.x, number(c[6]));
        EXPECT_EQ(r.y, number(c[7]));
        EXPECT_EQ(r.w, number(c[8]));
        EXPECT_EQ(r.h, number(c[9]));
    }
    const auto boxed = kavtest::oracleCases("yonder_fit_tobox", 11, 6 * 5 * 10 * 3);
    for (const auto &c : boxed) {
        SCOPED_TRACE("w " + c[2] + " lw " + c[4] + " at " + c[6] + "," + c[7]);
        const KavYdRect pic{number(c[0]), number(c[1]), number(c[2]), number(c[3])};
        int32_t x = 0, y = 0;
        const bool inside = KavYdFit_toBox(&pic, number(c[4]), number(c[5]), number(c[6]), number(c[7]), &x, &y);
        // Column 8 holds the inside answer as 0 or 1; the pixel is compared for outside points
        // too.
        EXPECT_EQ(inside ? 1 : 0, number(c[8]));
        EXPECT_EQ(x, number(c[9]));
        EXPECT_EQ(y, number(c[10]));
    }
}

}  // namespace
