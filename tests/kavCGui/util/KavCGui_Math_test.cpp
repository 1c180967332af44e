// tests/kavCGui/util/KavCGui_Math_test.cpp
#include "kavCGui/util/KavCGui_Math.h"

#include "KavTestSupport.h"

#include <cmath>
#include <string>

namespace {

// Parses into 64 bits so that one helper serves signed and unsigned 32-bit fields alike. stoll
// throws on text that is not a number, which fails the test.
int64_t num(const std::string &s) { return std::stoll(s); }

TEST(KavCGuiMath, SineMatchesPython) {
    const auto cases = kavtest::oracleCases("gui_trigo", 2, 2000);
    for (const auto &c : cases) {
        ASSERT_EQ(kav_trigo_sin(static_cast<int16_t>(num(c[0]))), num(c[1])) << c[0];
    }
    // Full scale is 32767, so the sine of 30 degrees is half of it, 16383.
    EXPECT_EQ(sin0_90_table[30], 16383);
    EXPECT_EQ(sin0_90_table[45], 23170);
    EXPECT_EQ(sin0_90_table[60], 28377);
    EXPECT_EQ(kav_trigo_sin(-90), -32767);
    // Angles outside one turn are reduced first: 450 - 360 = 90.
    EXPECT_EQ(kav_trigo_sin(450), 32767);
    EXPECT_EQ(kav_trigo_sin(180), 0);
    EXPECT_EQ(kav_trigo_cos(0), 32767);
}

TEST(KavCGuiMath, BezierMatchesPython) {
    for (const auto &c : kavtest::oracleCases("gui_bezier", 6, 5000)) {
        ASSERT_EQ(kav_bezier3(static_cast<uint32_t>(num(c[0])), static_cast<uint32_t>(num(c[1])),
                              static_cast<uint32_t>(num(c[2])), static_cast<uint32_t>(num(c[3])),
                              static_cast<uint32_t>(num(c[4]))),
                  static_cast<uint32_t>(num(c[5])))
            << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " " << c[4];
    }
    // At time 0 and 1024 the curve must give the first and last control value exactly, with no
    // rounding error.
    EXPECT_EQ(kav_bezier3(0, 77, 1, 2, 3), 77u);
    EXPECT_EQ(kav_bezier3(1024, 1, 2, 3, 999), 999u);
}

TEST(KavCGuiMath, Atan2WithinTwoDegreesOfPython) {
    const auto cases = kavtest::oracleCases("gui_atan2", 3, 3000);
    for (const auto &c : cases) {
        const int32_t y = static_cast<int32_t>(num(c[0])), x = static_cast<int32_t>(num(c[1]));
        const uint16_t got = kav_atan2(y, x);
        // 360 is a legal result: a point just below the positive x axis, such as y -1, x 100,
        // gives 360 and not 0.
        ASSERT_LE(got, 360);
        double diff = std::fabs(got - std::stod(c[2]));
        // Measures the shorter way round the circle: 360 against 0.5 differs by 359.5, which
        // becomes 0.5.
        if (diff > 180) diff = 360 - diff;
        ASSERT_LE(diff, 2.0) << "y " << y << " x " << x << " got " << got << " want " << c[2];
    }
    struct Case { int32_t y, x; uint16_t deg; };
    const Case kCases[] = {{0, 5, 0}, {5, 0, 90}, {0, -5, 180}, {-5, 0, 270}, {5, 5, 45}, {-1, 100, 360}};
    for (const Case &c : kCases) EXPECT_EQ(kav_atan2(c.y, c.x), c.deg) << c.y << "," << c.x;
}

TEST(KavCGuiMath, MapMatchesPythonIn64Bits) {
    for (const auto &c : kavtest::oracleCases("gui_map", 6, 4000)) {
        ASSERT_EQ(kav_map(static_cast<int32_t>(num(c[0])), static_cast<int32_t>(num(c[1])),
                          static_cast<int32_t>(num(c[2])), static_cast<int32_t>(num(c[3])),
                          static_cast<int32_t>(num(c[4]))),
                  num(c[5]))
            << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " " << c[4];
    }
    // An input range of zero length would divide by zero. A value above it gives the upper output
    // and one below it the lower.
    EXPECT_EQ(kav_map(15, 10, 10, 0, 100), 100);
    EXPECT_EQ(kav_map(5, 10, 10, 0, 100), 0);
    // The input range may run downwards: 15 is halfway from 20 to 10.
    EXPECT_EQ(kav_map(15, 20, 10, 0, 100), 50);
}

TEST(KavCGuiMath, Xterm256MatchesPython) {
    for (const auto &c : kavtest::oracleCases("gui_xterm256", 4, 5000)) {
        ASSERT_EQ(kav_rgb_to_xterm256(static_cast<uint8_t>(num(c[0])), static_cast<uint8_t>(num(c[1])),
                                      static_cast<uint8_t>(num(c[2]))),
                  num(c[3]))
            << c[0] << " " << c[1] << " " << c[2];
    }
    EXPECT_EQ(kav_rgb_to_xterm256(255, 255, 255), 231);
    // Equal channels use the grey ramp, which starts at 232 in steps of 10 from 8: (128 - 8) / 10
    // = 12, so 244. Pure white and black take the ends of the colour cube.
    EXPECT_EQ(kav_rgb_to_xterm256(128, 128, 128), 244);
    EXPECT_EQ(kav_rgb_to_xterm256(0, 0, 0), 16);
}

}  // namespace
