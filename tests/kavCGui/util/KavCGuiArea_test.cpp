/*
 * Checks the rectangle arithmetic of the GUI toolkit, in which both corners belong to the area, so
 * a width is x2 - x1 + 1. Small helpers build areas from plain ints, compare them corner by
 * corner, or expand them into sets of pixels. The intersection and overlap tests use those sets as
 * a brute-force reference; the rounded-corner and alignment tests use tables of worked numbers.
 * The tests share no state, so they can run in any order.
 */
#include "kavCGui/util/KavCGuiArea.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "KavTestSupport.h"

namespace {

// Corners are stored exactly as given, without sorting, so a test can build an empty area by
// passing x2 < x1. The casts let callers write int literals; values must fit a coordinate to
// arrive unchanged.
KavCGuiArea_t area(int x1, int y1, int x2, int y2) {
    KavCGuiArea_t a;
    kav_area_set(&a, static_cast<KavCGuiCoord_t>(x1), static_cast<KavCGuiCoord_t>(y1),
                 static_cast<KavCGuiCoord_t>(x2), static_cast<KavCGuiCoord_t>(y2));
    return a;
}

// The coordinates are compared as ints, so an expected value that does not fit a coordinate fails
// instead of wrapping into a match.
bool same(const KavCGuiArea_t &a, int x1, int y1, int x2, int y2) {
    return a.x1 == x1 && a.y1 == y1 && a.x2 == x2 && a.y2 == y2;
}

// Both loops include their end corner. An inverted area enters neither body and gives the empty
// set, which is the reference meaning of "no pixels" below.
std::set<std::pair<int, int>> pixels(const KavCGuiArea_t &a) {
    std::set<std::pair<int, int>> out;
    for (int y = a.y1; y <= a.y2; ++y)
        for (int x = a.x1; x <= a.x2; ++x) out.insert({x, y});
    return out;
}

TEST(KavCGuiArea, SizesAndSetters) {
    KavCGuiArea_t a = area(5, 6, 14, 25);
    EXPECT_EQ(kav_area_get_width(&a), 10);
    EXPECT_EQ(kav_area_get_height(&a), 20);
    EXPECT_EQ(kav_area_get_size(&a), 200u);
    // Resizing keeps the top-left corner: x2 = 5 + 3 - 1 = 7 and y2 = 6 + 4 - 1 = 9.
    kav_area_set_width(&a, 3);
    kav_area_set_height(&a, 4);
    EXPECT_TRUE(same(a, 5, 6, 7, 9));
    _kav_area_set_pos(&a, -2, 100);
    EXPECT_TRUE(same(a, -2, 100, 0, 103));
    // Each side moves outwards by the amount, so the width grows by twice as much: x -2..0 becomes
    // -4..2, from 3 to 7 wide.
    kav_area_increase(&a, 2, 1);
    EXPECT_TRUE(same(a, -4, 99, 2, 104));
    kav_area_move(&a, 10, -99);
    EXPECT_TRUE(same(a, 6, 0, 12, 5));

    const KavCGuiArea_t zero = area(10, 10, 9, 19);  // width 0, as a new child starts
    EXPECT_EQ(kav_area_get_width(&zero), 0);
    EXPECT_EQ(kav_area_get_size(&zero), 0u);
    // Width and height are both -4, and their product is +16, so the size cannot come from
    // multiplying alone.
    const KavCGuiArea_t inverted = area(10, 10, 5, 5);  // both sides negative: still no pixels
    EXPECT_EQ(kav_area_get_size(&inverted), 0u);
    const KavCGuiArea_t big = area(-8191, -8191, 8191, 8191);
    EXPECT_EQ(kav_area_get_size(&big), 16383u * 16383u);
}

TEST(KavCGuiArea, CoordinatesWrapAtSixteenBits) {
    KavCGuiArea_t a = area(32767, 0, 32767, 0);
    // Both corners move past 32767 together and wrap to -32768.
    kav_area_move(&a, 1, 0);
    EXPECT_EQ(a.x1, -32768);
    const KavCGuiArea_t wide = area(-20000, 0, 20000, 0);
    // The true width 40001 does not fit sixteen bits and comes back as -25535, so widths are only
    // meaningful up to 32767.
    EXPECT_EQ(kav_area_get_width(&wide), static_cast<KavCGuiCoord_t>(40001 - 65536));
}

TEST(KavCGuiArea, SpecialCoordinates) {
    EXPECT_EQ(kav_pct(0), 0x2000);
    EXPECT_EQ(kav_pct(100), 0x2064);
    // Negative percentages are stored as 1000 - p, here 1005, which keeps them apart from 0..1000.
    EXPECT_EQ(kav_pct(-5), 0x2000 | 1005);
    EXPECT_TRUE(kav_coord_is_pct(kav_pct(1000)));
    EXPECT_TRUE(kav_coord_is_pct(kav_pct(-1000)));
    EXPECT_FALSE(kav_coord_is_pct(KAV_SIZE_CONTENT));
    EXPECT_TRUE(kav_coord_is_spec(KAV_SIZE_CONTENT));
    EXPECT_FALSE(kav_coord_is_spec(KAV_COORD_MAX));
    EXPECT_FALSE(kav_coord_is_spec(KAV_COORD_MIN));
    // -1 has every bit set, including 0x2000 that marks the special values, so testing that bit
    // alone would take small negative coordinates for percentages.
    EXPECT_FALSE(kav_coord_is_spec(-1));
    // Encoding and decoding must be exact inverses over the whole range. ASSERT stops at the first
    // mismatch instead of reporting thousands.
    for (int p = -1000; p <= 1000; ++p) ASSERT_EQ(kav_coord_get_pct(kav_pct(p)), p);
    for (int c = KAV_COORD_MIN; c <= KAV_COORD_MAX; ++c) ASSERT_FALSE(kav_coord_is_spec(static_cast<KavCGuiCoord_t>(c)));
}

TEST(KavCGuiArea, IntersectJoinAndOverlapAgainstPixelSets) {
    KavCGuiArea_t res = area(1, 1, 1, 1);
    const KavCGuiArea_t left = area(0, 0, 9, 9);
    const KavCGuiArea_t right = area(10, 0, 19, 9);
    EXPECT_FALSE(_kav_area_intersect(&res, &left, &right));
    // The result is written even when nothing overlaps: x1 = max(0, 10) and x2 = min(9, 19), an
    // inverted area.
    EXPECT_TRUE(same(res, 10, 0, 9, 9));
    EXPECT_FALSE(_kav_area_is_on(&left, &right));
    const KavCGuiArea_t touching = area(9, 0, 19, 9);
    EXPECT_TRUE(_kav_area_is_on(&left, &touching));

    kavtest::Rng rng(28);
    for (int i = 0; i < 3000; ++i) {
        auto r = [&] { return static_cast<int>(rng.below(16)) - 4; };
        // The corners are drawn independently, so either area may be inverted, and the functions
        // have to agree with the pixel sets on empty input too.
        const KavCGuiArea_t a = area(r(), r(), r(), r());
        const KavCGuiArea_t b = area(r(), r(), r(), r());
        std::set<std::pair<int, int>> common;
        const auto pa = pixels(a);
        for (const auto &p : pixels(b))
            if (pa.count(p)) common.insert(p);
        KavCGuiArea_t out;
        const bool any = _kav_area_intersect(&out, &a, &b);
        ASSERT_EQ(any, !common.empty());
        ASSERT_EQ(_kav_area_is_on(&a, &b), !common.empty());
        if (any) {
            ASSERT_EQ(pixels(out), common);
        }
        KavCGuiArea_t alias = a;  // the result may be one of the inputs
        _kav_area_intersect(&alias, &alias, &b);
        // Compared even when there is no overlap, so the corners left behind by a failed
        // intersection must not depend on aliasing.
        ASSERT_TRUE(_kav_area_is_equal(&alias, &out));
        KavCGuiArea_t joined;
        _kav_area_join(&joined, &a, &b);
        // Join takes plain minima and maxima; an inverted input is not skipped but still
        // contributes its corners.
        ASSERT_EQ(joined.x1, std::min(a.x1, b.x1));
        ASSERT_EQ(joined.y2, std::max(a.y2, b.y2));
    }
}

TEST(KavCGuiArea, PointOnRoundedArea) {
    const KavCGuiArea_t a = area(0, 0, 99, 99);
    struct Case {
        const char *name;
        int x, y, radius;
        bool on;
    };
    // For radius 10 the top-left centre is (10,10). Point (2,3) gives 64 + 49 = 113 > 100 and is
    // off. A radius of 200 is cut to half the side, 50: (14,14) gives 2 * 36 * 36 = 2592 > 2500,
    // while (15,15) gives 2450.
    const Case cases[] = {
        {"corner pixel outside the arc", 0, 0, 10, false},
        {"inside the arc 49 + 49 <= 100", 3, 3, 10, true},
        {"on the circle edge", 10, 0, 10, true},
        {"just outside the circle", 2, 3, 10, false},
        {"bottom-left corner", 0, 99, 10, false},
        {"bottom-right corner", 99, 99, 10, false},
        {"top-right corner", 99, 0, 10, false},
        {"middle of an edge", 50, 0, 10, true},
        {"outside the rectangle", 100, 50, 0, false},
        {"radius 0 takes the corner", 0, 0, 0, true},
        {"radius limited to 50", 14, 14, 200, false},
        {"radius limited to 50, inside", 15, 15, 200, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const KavCGuiPoint_t p{static_cast<KavCGuiCoord_t>(c.x), static_cast<KavCGuiCoord_t>(c.y)};
        EXPECT_EQ(_kav_area_is_point_on(&a, &p, static_cast<KavCGuiCoord_t>(c.radius)), c.on);
    }
    // Every point of a rounded square against the circle test of its nearest corner centre.
    const KavCGuiArea_t s = area(10, 20, 40, 45);
    // Less than half of 31 x 26, so the reference formula needs no limit on the radius.
    const int r = 7;
    // The scan goes one pixel beyond each side to cover points outside the rectangle as well.
    for (int y = s.y1 - 1; y <= s.y2 + 1; ++y) {
        for (int x = s.x1 - 1; x <= s.x2 + 1; ++x) {
            bool expect = x >= s.x1 && x <= s.x2 && y >= s.y1 && y <= s.y2;
            if (expect) {
                // A point between the corner centres keeps its own coordinate. Only when both cx
                // and cy differ from it does it lie in a corner square, where the circle decides.
                const int cx = x <= s.x1 + r ? s.x1 + r : (x >= s.x2 - r ? s.x2 - r : x);
                const int cy = y <= s.y1 + r ? s.y1 + r : (y >= s.y2 - r ? s.y2 - r : y);
                if (cx != x && cy != y) expect = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
            }
            const KavCGuiPoint_t p{static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y)};
            ASSERT_EQ(_kav_area_is_point_on(&s, &p, r), expect) << x << "," << y;
        }
    }
}

TEST(KavCGuiArea, InsideAndOutside) {
    const KavCGuiArea_t holder = area(0, 0, 99, 99);
    EXPECT_TRUE(_kav_area_is_in(&holder, &holder, 0));  // equal areas, radius 0
    EXPECT_FALSE(_kav_area_is_in(&holder, &holder, 10));  // its corners are cut off
    const KavCGuiArea_t inner = area(3, 3, 96, 96);
    // The corner (3,3) lies 7 from the centre (10,10) on each axis, and 98 <= 100, so it just fits
    // inside the arc.
    EXPECT_TRUE(_kav_area_is_in(&inner, &holder, 10));
    const KavCGuiArea_t poking = area(-1, 10, 20, 20);
    EXPECT_FALSE(_kav_area_is_in(&poking, &holder, 0));

    const KavCGuiArea_t away = area(100, 0, 120, 10);
    EXPECT_TRUE(_kav_area_is_out(&away, &holder, 0));
    const KavCGuiArea_t overlapping = area(90, 90, 120, 120);
    EXPECT_FALSE(_kav_area_is_out(&overlapping, &holder, 0));
    const KavCGuiArea_t inCorner = area(97, 97, 120, 120);  // only in the cut-off corner
    // The nearest pixel (97,97) is 18 from the centre (79,79) on each axis: 648 > 400.
    EXPECT_TRUE(_kav_area_is_out(&inCorner, &holder, 20));
    EXPECT_FALSE(_kav_area_is_out(&inCorner, &holder, 0));
}

TEST(KavCGuiArea, AlignEveryKind) {
    const KavCGuiArea_t base = area(10, 20, 109, 69);  // 100 x 50
    // to_align is 11 x 7: halves 5 and 3, so mid x = 50 - 5, mid y = 25 - 3.
    struct Case {
        KavCGuiAlign_t align;
        int dx, dy;
    };
    // Offsets are from the base's top-left corner: right is 100 - 11 = 89 and bottom is 50 - 7 =
    // 43. The numbers 22 and 255 name no alignment and behave like the default, top left.
    const Case cases[] = {
        {KAV_ALIGN_DEFAULT, 0, 0},          {KAV_ALIGN_TOP_LEFT, 0, 0},
        {KAV_ALIGN_TOP_MID, 45, 0},         {KAV_ALIGN_TOP_RIGHT, 89, 0},
        {KAV_ALIGN_BOTTOM_LEFT, 0, 43},     {KAV_ALIGN_BOTTOM_MID, 45, 43},
        {KAV_ALIGN_BOTTOM_RIGHT, 89, 43},   {KAV_ALIGN_LEFT_MID, 0, 22},
        {KAV_ALIGN_RIGHT_MID, 89, 22},      {KAV_ALIGN_CENTER, 45, 22},
        {KAV_ALIGN_OUT_TOP_LEFT, 0, -7},    {KAV_ALIGN_OUT_TOP_MID, 45, -7},
        {KAV_ALIGN_OUT_TOP_RIGHT, 89, -7},  {KAV_ALIGN_OUT_BOTTOM_LEFT, 0, 50},
        {KAV_ALIGN_OUT_BOTTOM_MID, 45, 50}, {KAV_ALIGN_OUT_BOTTOM_RIGHT, 89, 50},
        {KAV_ALIGN_OUT_LEFT_TOP, -11, 0},   {KAV_ALIGN_OUT_LEFT_MID, -11, 22},
        {KAV_ALIGN_OUT_LEFT_BOTTOM, -11, 43}, {KAV_ALIGN_OUT_RIGHT_TOP, 100, 0},
        {KAV_ALIGN_OUT_RIGHT_MID, 100, 22}, {KAV_ALIGN_OUT_RIGHT_BOTTOM, 100, 43},
        {22, 0, 0},                         {255, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.align));
        // Starts far away, because the result must depend on the base and the offset only; the 11
        // x 7 size has to survive.
        KavCGuiArea_t a = area(-500, -500, -490, -494);
        kav_area_align(&base, &a, c.align, 3, -4);
        EXPECT_TRUE(same(a, 10 + c.dx + 3, 20 + c.dy - 4, 10 + c.dx + 3 + 10, 20 + c.dy - 4 + 6))
            << a.x1 << "," << a.y1 << "," << a.x2 << "," << a.y2;
    }
    const KavCGuiArea_t b2 = area(0, 0, 99, 49);
    KavCGuiArea_t t = area(0, 0, 9, 9);
    kav_area_align(&b2, &t, KAV_ALIGN_CENTER, 0, 0);
    EXPECT_TRUE(same(t, 45, 20, 54, 29));
    // t is still where the previous call left it, which must not matter.
    kav_area_align(&b2, &t, KAV_ALIGN_OUT_RIGHT_MID, 0, 0);
    EXPECT_TRUE(same(t, 100, 20, 109, 29));
    // Halves truncate toward zero: an odd base and an odd area.
    const KavCGuiArea_t odd = area(0, 0, 4, 4);  // 5 wide
    KavCGuiArea_t two = area(0, 0, 1, 1);        // 2 wide
    // 5 / 2 = 2 and 2 / 2 = 1, so the area starts at 2 - 1 = 1.
    kav_area_align(&odd, &two, KAV_ALIGN_CENTER, 0, 0);
    EXPECT_TRUE(same(two, 1, 1, 2, 2));
}

}  // namespace
