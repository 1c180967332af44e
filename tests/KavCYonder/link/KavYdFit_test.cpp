// tests/KavCYonder/link/KavYdFit_test.cpp
#include "KavCYonder/link/KavYdFit.h"

#include "KavTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct ContainCase {
    const char *name;
    KavYdRect area;
    int32_t pw, ph;
    KavYdRect want;
};

TEST(KavYdFit, Contain) {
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

// python3 is the model: exact integer arithmetic with C's truncating division.
const char kModel[] = R"(
import sys
def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q
def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v
for line in sys.stdin:
    f = [int(v) for v in line.split()]
    if f[0] == 0:
        ax, ay, aw, ah, pw, ph = f[1:]
        if aw > 0 and ah > 0 and pw > 0 and ph > 0:
            if pw * ah < ph * aw:
                w = tdiv(pw * ah, ph); print(ax + tdiv(aw - w, 2), ay, w, ah)
            else:
                h = tdiv(ph * aw, pw); print(ax, ay + tdiv(ah - h, 2), aw, h)
        else:
            print(ax, ay, aw, ah)
    else:
        x, y, w, h, lw, lh, px, py = f[1:]
        if w <= 0 or h <= 0 or lw <= 0 or lh <= 0:
            print(0, 0, 0)
        else:
            inside = 1 if x <= px < x + w and y <= py < y + h else 0
            print(inside, tdiv(lw * clamp(px - x, 0, w - 1), w), tdiv(lh * clamp(py - y, 0, h - 1), h))
)";

TEST(KavYdFit, MatchesPythonModelOverGrid) {
    std::string probe;
    if (!kavtest::canRunTools() || !kavtest::runCommand("python3 -c pass", "", &probe)) {
        GTEST_SKIP() << "python3 is not reachable from this build";
    }
    const int32_t sizes[] = {-1, 0, 1, 2, 3, 7, 480, 481, 1080, 1919, 1920, 32767, 65535, 1000003, 2147483647};
    std::ostringstream in;
    std::vector<std::string> mine;
    for (int32_t aw : sizes)
        for (int32_t ah : sizes)
            for (int32_t pw : sizes)
                for (int32_t ph : {1, 3, 1080, 65535, 2147483647}) {
                    const KavYdRect area{-5, 9, aw, ah};
                    KavYdRect r{};
                    KavYdFit_contain(&r, &area, pw, ph);
                    in << "0 " << area.x << ' ' << area.y << ' ' << aw << ' ' << ah << ' ' << pw << ' ' << ph << '\n';
                    mine.push_back(std::to_string(r.x) + ' ' + std::to_string(r.y) + ' ' + std::to_string(r.w) + ' ' +
                                   std::to_string(r.h));
                }
    const int32_t points[] = {-2147483647 - 1, -1, 0, 1, 99, 100, 101, 959, 960, 2147483647};
    for (int32_t w : {-1, 0, 1, 960, 65535, 2147483647})
        for (int32_t lw : {0, 1, 1920, 32767, 2147483647})
            for (int32_t px : points)
                for (int32_t py : {-7, 0, 500}) {
                    const KavYdRect pic{100, -3, w, 540};
                    int32_t x = 0, y = 0;
                    const bool inside = KavYdFit_toBox(&pic, lw, 1080, px, py, &x, &y);
                    in << "1 100 -3 " << w << " 540 " << lw << " 1080 " << px << ' ' << py << '\n';
                    mine.push_back(std::to_string(inside ? 1 : 0) + ' ' + std::to_string(x) + ' ' + std::to_string(y));
                }
    std::string out;
    ASSERT_TRUE(kavtest::runPython(kModel, in.str(), &out));
    std::istringstream lines(out);
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(i, mine.size());
        EXPECT_EQ(mine[i], line) << "case " << i;
        ++i;
    }
    EXPECT_EQ(i, mine.size());
}

}  // namespace
