// tests/kavCGui/draw/KavCDrawSwArc_test.cpp
// The software arc renderer: the quadrant path against the one-call path
// byte for byte (colours at every opacity and image sources), every pixel
// inside kav_draw_arc_get_area, the full-ring and angle rules, pies, and the
// round end squares.
#include "kavCGui/draw/KavCDrawSwArc.h"

#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"

#include "KavDrawTestCanvas.h"
#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A patterned background, so that any write shows.
struct Canvas : kavtest::DrawCanvas {
    // The value at each pixel depends only on its index, so two canvases of one size start out
    // identical and can be compared byte for byte after drawing. The top byte is forced to 0xFF,
    // leaving the pattern in the lower 24 bits.
    Canvas(int width, int height) : DrawCanvas(0, 0, width, height) {
        for (size_t i = 0; i < px.size(); i++) px[i].full = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    }
};

// The init call comes first, so that fields not set here, such as `rounded` and `img_src`, hold
// their defaults until a test overrides them.
KavCGuiDrawArcDsc_t arcDsc(int width, KavCGuiOpa_t opa) {
    KavCGuiDrawArcDsc_t d;
    kav_draw_arc_dsc_init(&d);
    d.color.full = 0xFF30C0E0u;
    d.width = static_cast<KavCGuiCoord_t>(width);
    d.opa = opa;
    return d;
}

class KavCDrawSwArcTest : public kavtest::GuiTest {};

TEST_F(KavCDrawSwArcTest, QuadrantPathEqualsOneCallAndStaysInItsArea) {
    kavtest::Rng rng(7134);
    KavCGuiImgDsc_t *img = kav_img_buf_alloc(128, 128, KAV_IMG_CF_COLOR);
    ASSERT_NE(img, nullptr);
    rng.fill(const_cast<uint8_t *>(img->data), img->data_size);
    int quadrantDraws = 0;
    for (int iter = 0; iter < 300; iter++) {
        // Radius 11 to 60 with a centre at 60 to 67 keeps the whole circle on the 128-pixel
        // canvas: 60 - 60 = 0 and 67 + 60 = 127. The width runs from 1 to r, so pies occur too.
        const int r = 11 + static_cast<int>(rng.below(50));
        const int width = 1 + static_cast<int>(rng.below(static_cast<uint64_t>(r)));
        // Angles run up to 719 and in either order, so wrapping past 360 is exercised as well.
        const int s = static_cast<int>(rng.below(720)), e = static_cast<int>(rng.below(720));
        // About half the draws are fully opaque, the others use 3 to 252; an opacity of 2 draws
        // nothing, as AngleRules checks.
        KavCGuiDrawArcDsc_t d = arcDsc(width, static_cast<KavCGuiOpa_t>(rng.below(2) ? 255 : 3 + rng.below(250)));
        d.rounded = rng.below(3) == 0;
        if (iter % 5 == 0) d.img_src = img;
        const KavCGuiPoint_t c{static_cast<KavCGuiCoord_t>(60 + rng.below(8)), static_cast<KavCGuiCoord_t>(60 + rng.below(8))};
        Canvas quad(128, 128), one(128, 128);
        if (iter % 7 == 0) quad.clip = one.clip = KavCGuiArea_t{30, 10, 100, 90};
        const std::vector<KavCGuiColor_t> before = quad.px;
        kav_draw_sw_arc(quad.ctx(), &d, &c, static_cast<uint16_t>(r), static_cast<uint16_t>(s), static_cast<uint16_t>(e));
        // The switch outlives the call, so it must be turned off again before the next iteration;
        // left on, both canvases would take the same path and the comparison would prove nothing.
        _kav_draw_sw_arc_force_one_call(true);
        kav_draw_sw_arc(one.ctx(), &d, &c, static_cast<uint16_t>(r), static_cast<uint16_t>(s), static_cast<uint16_t>(e));
        _kav_draw_sw_arc_force_one_call(false);
        const std::string what = "iter " + std::to_string(iter) + " r " + std::to_string(r) + " w " +
                                 std::to_string(width) + " " + std::to_string(s) + ".." + std::to_string(e) +
                                 (d.rounded ? " rounded" : "") + (d.img_src ? " image" : "");
        ASSERT_EQ(std::memcmp(quad.px.data(), one.px.data(), quad.px.size() * 4), 0) << what;
        // Masks a draw adds must be gone when it returns, or they would cut later draws.
        ASSERT_EQ(kav_draw_mask_get_cnt(), 0) << what;
        // The part of the turn left undrawn, from end back round to start: 300..60 gives 240,
        // 10..350 gives 20. Only draws with a gap of at least 61 are counted, and the total
        // checked after the loop shows that enough such arcs were compared.
        const int gap = ((s % 360) - (e % 360) + 360) % 360;
        if (s != e && e != s + 360 && s != e + 360 && gap >= 61) quadrantDraws++;
        KavCGuiArea_t area;
        kav_draw_arc_get_area(c.x, c.y, static_cast<uint16_t>(r), static_cast<uint16_t>(s), static_cast<uint16_t>(e),
                              static_cast<KavCGuiCoord_t>(width), d.rounded, &area);
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++) {
                const size_t i = static_cast<size_t>(y * 128 + x);
                // Only pixels that changed count as written; the reported area may be larger than
                // the arc, but never smaller.
                if (quad.px[i].full == before[i].full) continue;
                ASSERT_TRUE(x >= area.x1 && x <= area.x2 && y >= area.y1 && y <= area.y2)
                    << what << ": " << x << "," << y << " outside " << area.x1 << "," << area.y1 << " " << area.x2
                    << "," << area.y2;
            }
    }
    EXPECT_GT(quadrantDraws, 100);
    kav_img_buf_free(img);
}

std::vector<KavCGuiColor_t> drawn(int s, int e, int width, int r = 30, KavCGuiOpa_t opa = 255) {
    Canvas cv(80, 80);
    const KavCGuiArea_t all = cv.bufArea;
    (void)all;
    for (auto &p : cv.px) p.full = 0xFF000000u;
    KavCGuiDrawArcDsc_t d = arcDsc(width, opa);
    const KavCGuiPoint_t c{40, 40};
    kav_draw_sw_arc(cv.ctx(), &d, &c, static_cast<uint16_t>(r), static_cast<uint16_t>(s), static_cast<uint16_t>(e));
    return cv.px;
}

// Sizes are not compared: both buffers must have the same length, as those from `drawn` do.
bool same(const std::vector<KavCGuiColor_t> &a, const std::vector<KavCGuiColor_t> &b) {
    return std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

TEST_F(KavCDrawSwArcTest, AngleRules) {
    const auto ring = drawn(0, 360, 6);
    EXPECT_TRUE(same(ring, drawn(10, 370, 6)));  // end = start + 360: the full ring
    EXPECT_TRUE(same(ring, drawn(370, 10, 6)));
    // Angles are reduced by whole turns: 400..460 is 40..100.
    EXPECT_TRUE(same(drawn(400, 460, 6), drawn(40, 100, 6)));
    const auto nothing = drawn(90, 90, 6);
    for (const auto &p : nothing) ASSERT_EQ(p.full, 0xFF000000u);
    EXPECT_TRUE(same(nothing, drawn(0, 200, 0)));
    EXPECT_TRUE(same(nothing, drawn(0, 200, 6, 30, 2)));
    // The full ring has its hole; a width reaching the radius is a pie.
    EXPECT_EQ(ring[40 * 80 + 40].full, 0xFF000000u);
    // Pixel (68, 40) lies 28 right of the centre, inside the band from 24 to 30.
    EXPECT_EQ(ring[40 * 80 + 68].full, 0xFF30C0E0u);
    const auto pie = drawn(0, 90, 40);
    // y grows downwards, so 0..90 is the lower right quarter: (45, 45) is inside it, (35, 35)
    // opposite.
    EXPECT_EQ(pie[45 * 80 + 45].full, 0xFF30C0E0u);
    EXPECT_EQ(pie[35 * 80 + 35].full, 0xFF000000u);
    EXPECT_TRUE(same(pie, drawn(0, 90, 30)));
}

TEST_F(KavCDrawSwArcTest, RoundEndSquares) {
    // `want` is relative to the arc's centre, with inclusive corners. An even width cannot be
    // centred, so 10 spans -5..4, while 11 spans -5..5.
    struct Case { int angle, r, w; KavCGuiArea_t want; };
    const Case kCases[] = {
        {0, 50, 10, {40, -5, 49, 4}},
        {90, 50, 10, {-5, 40, 4, 49}},
        {180, 50, 10, {-50, -5, -41, 4}},
        {270, 50, 11, {-5, -50, 5, -40}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.angle);
        KavCGuiArea_t a;
        get_rounded_area(static_cast<int16_t>(c.angle), static_cast<KavCGuiCoord_t>(c.r), static_cast<uint8_t>(c.w), &a);
        EXPECT_EQ(a.x2 - a.x1 + 1, c.w);
        EXPECT_EQ(a.y2 - a.y1 + 1, c.w);
        EXPECT_EQ(a.x1, c.want.x1);
        EXPECT_EQ(a.y1, c.want.y1);
        EXPECT_EQ(a.x2, c.want.x2);
        EXPECT_EQ(a.y2, c.want.y2);
    }
    // Rounded ends add a disc at each end beyond the sector.
    Canvas plain(120, 120), rounded(120, 120);
    for (auto *cv : {&plain, &rounded})
        for (auto &p : cv->px) p.full = 0xFF000000u;
    KavCGuiDrawArcDsc_t d = arcDsc(10, 255);
    const KavCGuiPoint_t c{60, 60};
    kav_draw_sw_arc(plain.ctx(), &d, &c, 50, 0, 90);
    d.rounded = 1;
    kav_draw_sw_arc(rounded.ctx(), &d, &c, 50, 0, 90);
    // Just above the start (angle 0 points right): only the cap reaches there.
    EXPECT_EQ(plain.px[57 * 120 + 105].full, 0xFF000000u);
    // Pixel (105, 57) is 45 right of and 3 above the centre, within the end square 40..49 by -5..4
    // from the first case.
    EXPECT_EQ(rounded.px[57 * 120 + 105].full, 0xFF30C0E0u);
}

}  // namespace
