// tests/kavCGui/draw/KavCDrawSwLine_test.cpp
// The software line and polygon renderer: the width table and the dashes
// exactly, axis-aligned bands by the rules, skewed lines and polygons against
// python3's supersampled shapes (exact away from the edges), rounded ends,
// and the polygon cases that draw nothing.
#include "kavCGui/draw/KavCDrawSwLine.h"

#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/draw/KavCGuiPixelRun.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include "KavDrawTestCanvas.h"
#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include <cmath>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Opaque black, drawn on in white: a pixel's red byte is its coverage.
struct Canvas : kavtest::DrawCanvas {
    Canvas(int width, int height) : DrawCanvas(0, 0, width, height, 0xFF000000u) {}
    int red(int x, int y) const { return at(x, y).ch.red; }
    // The drawn pixels of a row as a string of '#' and '.'.
    std::string row(int y, int x1, int x2) const {
        std::string s;
        for (int x = x1; x <= x2; x++) s += red(x, y) ? '#' : '.';
        return s;
    }
};

KavCGuiDrawLineDsc_t white(int width) {
    KavCGuiDrawLineDsc_t d;
    kav_draw_line_dsc_init(&d);
    d.color.full = 0xFFFFFFFFu;
    d.width = static_cast<KavCGuiCoord_t>(width);
    return d;
}

KavCGuiPoint_t pt(int x, int y) { return {static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y)}; }

class KavCDrawSwLineTest : public kavtest::GuiTest {};

TEST_F(KavCDrawSwLineTest, WidthCorrectionTable) {
    for (int i = 0; i <= 32; i++)
        EXPECT_EQ(wcorr[i], std::lround(128.0 * std::sqrt(1.0 + (i / 32.0) * (i / 32.0)))) << i;
    EXPECT_EQ(wcorr[0], 128);
    EXPECT_EQ(wcorr[3], 129);
    EXPECT_EQ(wcorr[14], 140);
    EXPECT_EQ(wcorr[24], 160);
    EXPECT_EQ(wcorr[32], 181);
}

TEST_F(KavCDrawSwLineTest, AxisAlignedBandsAndDashes) {
    {
        Canvas cv(32, 16);
        KavCGuiDrawLineDsc_t d = white(1);
        const KavCGuiPoint_t a = pt(10, 5), b = pt(20, 5);
        kav_draw_sw_line(cv.ctx(), &d, &a, &b);
        EXPECT_EQ(cv.row(5, 8, 21), "..##########..");
        EXPECT_EQ(cv.row(4, 0, 31), std::string(32, '.'));
        d.width = 2;
        kav_draw_sw_line(cv.ctx(), &d, &a, &b);
        EXPECT_EQ(cv.row(4, 8, 21), "..##########..");  // the extra row above
        EXPECT_EQ(cv.row(6, 0, 31), std::string(32, '.'));
    }
    struct Case { int dashW, gap; const char *pattern; };
    const Case kCases[] = {
        {3, 2, "####..###..###..###..###..###..#"},
        {1, 1, "##.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#"},
        {4, 1, "#####.####.####.####.####.####.#"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.pattern);
        Canvas h(40, 40), v(40, 40);
        KavCGuiDrawLineDsc_t d = white(1);
        d.dash_width = static_cast<KavCGuiCoord_t>(c.dashW);
        d.dash_gap = static_cast<KavCGuiCoord_t>(c.gap);
        const KavCGuiPoint_t a = pt(0, 3), b = pt(32, 3), va = pt(3, 0), vb = pt(3, 32);
        kav_draw_sw_line(h.ctx(), &d, &a, &b);
        kav_draw_sw_line(v.ctx(), &d, &va, &vb);
        EXPECT_EQ(h.row(3, 0, 31), c.pattern);
        std::string col;
        for (int y = 0; y < 32; y++) col += v.red(3, y) ? '#' : '.';
        EXPECT_EQ(col, c.pattern);
        // A wider horizontal line repeats the pattern on every row.
        Canvas wide(40, 40);
        d.width = 3;
        kav_draw_sw_line(wide.ctx(), &d, &a, &b);
        for (int y = 2; y <= 4; y++) EXPECT_EQ(wide.row(y, 0, 31), c.pattern);
    }
}

TEST_F(KavCDrawSwLineTest, NothingForWidthZeroLowOpacityOrOnePoint) {
    Canvas cv(16, 16);
    KavCGuiDrawLineDsc_t d = white(0);
    const KavCGuiPoint_t a = pt(2, 2), b = pt(12, 9);
    kav_draw_sw_line(cv.ctx(), &d, &a, &b);
    d = white(3);
    d.opa = 2;
    kav_draw_sw_line(cv.ctx(), &d, &a, &b);
    d.opa = 255;
    kav_draw_sw_line(cv.ctx(), &d, &a, &a);
    for (const auto &p : cv.px) ASSERT_EQ(p.full, 0xFF000000u);
}

// Where the model's coverage is 0 or 255 with all eight neighbours the same,
// the picture must be exact; on the edge pixels between, any rounding.
void expectShape(const Canvas &cv, const std::string &want) {
    ASSERT_EQ(want.size(), 64u * 64u);
    auto m = [&](int x, int y) { return static_cast<uint8_t>(want[static_cast<size_t>(y * 64 + x)]); };
    int edge = 0;
    long sumGot = 0, sumWant = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            sumGot += cv.red(x, y);
            sumWant += m(x, y);
            const int v = m(x, y);
            bool flat = v == 0 || v == 255;
            for (int dy = -1; dy <= 1 && flat; dy++)
                for (int dx = -1; dx <= 1 && flat; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < 64 && ny < 64 && m(nx, ny) != v) flat = false;
                }
            if (!flat) {
                edge++;
                continue;
            }
            ASSERT_EQ(cv.red(x, y), v) << "at " << x << "," << y;
        }
    EXPECT_GT(edge, 0);
    // The edges' roundings even out: the drawn area is the shape's.
    EXPECT_NEAR(static_cast<double>(sumGot), static_cast<double>(sumWant), 0.05 * static_cast<double>(sumWant));
}

TEST_F(KavCDrawSwLineTest, SkewedLinesAndPolygonsMatchSupersampledShapes) {
    int lines = 0, polys = 0;
    const std::string text = kavtest::oracleText("gui_line_poly");
    std::istringstream in(text);
    std::string kind;
    while (in >> kind) {
        Canvas cv(64, 64);
        std::string hex;
        if (kind == "line") {
            int x1, y1, x2, y2, w, raw;
            in >> x1 >> y1 >> x2 >> y2 >> w >> raw >> hex;
            SCOPED_TRACE("line " + std::to_string(x1) + "," + std::to_string(y1) + " " + std::to_string(x2) + "," +
                         std::to_string(y2) + " width " + std::to_string(w) + (raw ? " raw" : ""));
            KavCGuiDrawLineDsc_t d = white(w);
            d.raw_end = raw & 1;
            const KavCGuiPoint_t a = pt(x1, y1), b = pt(x2, y2);
            kav_draw_sw_line(cv.ctx(), &d, &a, &b);
            lines++;
        } else {
            int n;
            in >> n;
            std::vector<KavCGuiPoint_t> p(static_cast<size_t>(n));
            std::string name = "poly";
            for (auto &q : p) {
                int x, y;
                in >> x >> y;
                q = pt(x, y);
                name += " " + std::to_string(x) + "," + std::to_string(y);
            }
            in >> hex;
            SCOPED_TRACE(name);
            KavCGuiDrawRectDsc_t d;
            kav_draw_rect_dsc_init(&d);
            kav_draw_sw_polygon(cv.ctx(), &d, p.data(), static_cast<uint16_t>(n));
            polys++;
        }
        expectShape(cv, kavtest::oracleBytes(hex));
        EXPECT_EQ(kav_draw_mask_get_cnt(), 0);
    }
    EXPECT_EQ(lines, 8);
    EXPECT_EQ(polys, 5);
}

// Only the band's columns of each row go through the masks, the line's own
// masks stepped from row to row: the picture is the one whole rows through
// the mask table give. Lines run far outside the canvas too, so that the
// band starts at a clipped row and the square ends of long steep lines are
// nearly horizontal (slope 0 in 1/1024).
void drawBothWays(const KavCGuiDrawLineDsc_t &d, const KavCGuiPoint_t &a, const KavCGuiPoint_t &b, Canvas &band,
                  Canvas &whole) {
    kav_draw_sw_line(band.ctx(), &d, &a, &b);
    _kav_draw_sw_line_force_full_rows(true);
    kav_draw_sw_line(whole.ctx(), &d, &a, &b);
    _kav_draw_sw_line_force_full_rows(false);
}

std::string lineName(int iter, const KavCGuiDrawLineDsc_t &d, const KavCGuiPoint_t &a, const KavCGuiPoint_t &b) {
    return "iter " + std::to_string(iter) + ": " + std::to_string(a.x) + "," + std::to_string(a.y) + " to " +
           std::to_string(b.x) + "," + std::to_string(b.y) + " width " + std::to_string(d.width) +
           (d.raw_end ? " raw" : "");
}

KavCGuiDrawLineDsc_t randomLine(kavtest::Rng &rng, int iter, KavCGuiPoint_t *a, KavCGuiPoint_t *b) {
    KavCGuiDrawLineDsc_t d = white(1 + static_cast<int>(rng.below(iter % 4 == 0 ? 40 : 8)));
    d.raw_end = rng.below(3) == 0;
    d.opa = static_cast<KavCGuiOpa_t>(rng.below(2) ? 255 : 120);
    const int reach = iter % 3 == 0 ? 6000 : 100;  // far ends: long lines through the canvas
    auto coord = [&](int span) { return static_cast<int>(rng.below(static_cast<uint64_t>(span))) - (span - 80) / 2; };
    *a = pt(coord(reach), coord(iter % 6 == 0 ? 100 : reach));
    *b = pt(coord(reach), coord(reach));
    return d;
}

TEST_F(KavCDrawSwLineTest, BandRowsEqualWholeRows) {
    kavtest::Rng rng(7133);
    for (int iter = 0; iter < 600; iter++) {
        KavCGuiPoint_t a, b;
        const KavCGuiDrawLineDsc_t d = randomLine(rng, iter, &a, &b);
        Canvas band(80, 80), whole(80, 80);
        if (iter % 5 == 0) band.clip = whole.clip = KavCGuiArea_t{10, 5, 60, 70};
        drawBothWays(d, a, b, band, whole);
        ASSERT_EQ(std::memcmp(band.px.data(), whole.px.data(), band.px.size() * 4), 0) << lineName(iter, d, a, b);
    }
}

// Masks other than the line's own, registered before it, cut the band the
// same way whether rows go through the table whole or only over their span,
// also when a free slot in the table puts the line's masks between them (the
// table is applied up to its first free slot).
TEST_F(KavCDrawSwLineTest, BandRowsEqualWholeRowsUnderOtherMasks) {
    const KavCGuiArea_t rounded{5, 8, 70, 66}, ring{20, 20, 50, 50};
    KavCGuiDrawMaskRadiusParam_t inner, outer;
    KavCGuiDrawMaskFadeParam_t fade;
    ASSERT_TRUE(kav_draw_mask_radius_init(&inner, &rounded, 18, false));
    ASSERT_TRUE(kav_draw_mask_radius_init(&outer, &ring, 9, true));
    kav_draw_mask_fade_init(&fade, &rounded, 255, 10, 40, 60);
    struct Layout {
        const char *name;
        std::vector<void *> slots;  // null: a slot left free
    };
    const Layout layouts[] = {
        {"rounded rectangle", {&inner}},
        {"outer ring, fade", {&outer, &fade}},
        {"free slot between ring and fade", {&outer, nullptr, &fade}},
        {"free slot first, fade after it", {nullptr, &fade, &inner}},
    };
    kavtest::Rng rng(9122);
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.name);
        int16_t placeholder = 0;
        std::vector<int16_t> held;
        for (void *m : l.slots) held.push_back(kav_draw_mask_add(m != nullptr ? m : &placeholder, nullptr));
        for (size_t k = 0; k < l.slots.size(); k++)
            if (l.slots[k] == nullptr) kav_draw_mask_remove_id(held[k]);
        for (int iter = 0; iter < 150; iter++) {
            KavCGuiPoint_t a, b;
            const KavCGuiDrawLineDsc_t d = randomLine(rng, iter, &a, &b);
            Canvas band(80, 80), whole(80, 80);
            drawBothWays(d, a, b, band, whole);
            ASSERT_EQ(std::memcmp(band.px.data(), whole.px.data(), band.px.size() * 4), 0) << lineName(iter, d, a, b);
        }
        for (size_t k = l.slots.size(); k-- > 0;)
            if (l.slots[k] != nullptr) kav_draw_mask_remove_id(held[k]);
        EXPECT_EQ(kav_draw_mask_get_cnt(), 0);
    }
    kav_draw_mask_free_param(&inner);
    kav_draw_mask_free_param(&outer);
}

// Steep lines go one run a row, their own masks followed and their pixels
// blended in place: the picture is the band rows' (and so the whole rows')
// over random backgrounds, for every opacity band of the blender, colours
// with any alpha, widths up to 40, lines from 45 degrees to one column in
// thousands of rows, square and raw ends, buffers that hold only part of the
// line and clip areas inside or beyond the buffer.
TEST_F(KavCDrawSwLineTest, SteepRunsEqualBandRows) {
    const KavCGuiOpa_t kOpas[] = {255, 254, 253, 252, 200, 120, 3};
    kavtest::Rng rng(7134);
    int drawn = 0;
    const uint64_t runsBefore = _kav_draw_sw_line_steep_runs();
    for (int iter = 0; iter < 1000; iter++) {
        KavCGuiDrawLineDsc_t d = white(1 + static_cast<int>(rng.below(iter % 4 == 0 ? 40 : 7)));
        d.raw_end = rng.below(3) == 0;
        d.opa = kOpas[rng.below(sizeof kOpas)];
        d.color.full = static_cast<uint32_t>(rng.next());
        // Steep: |dx| <= |dy|, from 45 degrees to nearly vertical, some
        // reaching far beyond the buffer.
        const int reach = iter % 3 == 0 ? 6000 : 120;
        const int dy = 1 + static_cast<int>(rng.below(static_cast<uint64_t>(reach)));
        const int kind = static_cast<int>(rng.below(4));
        const int adx = kind == 0 ? dy : kind == 1 ? 1 : 1 + static_cast<int>(rng.below(static_cast<uint64_t>(dy)));
        const int dx = rng.below(2) ? adx : -adx;
        const KavCGuiPoint_t a = pt(static_cast<int>(rng.below(120)) - 20 - dx / 2, static_cast<int>(rng.below(120)) - 20 - dy / 2);
        const KavCGuiPoint_t b = pt(a.x + dx, a.y + dy);
        const KavCGuiPoint_t &p1 = rng.below(2) ? a : b, &p2 = &p1 == &a ? b : a;
        const int bx = static_cast<int>(rng.below(30)) - 10, by = static_cast<int>(rng.below(30)) - 10;
        kavtest::DrawCanvas runs(bx, by, 90, 90), band(bx, by, 90, 90);
        for (size_t i = 0; i < runs.px.size(); i++) runs.px[i].full = band.px[i].full = static_cast<uint32_t>(rng.next());
        if (iter % 4 == 1) runs.clip = band.clip = KavCGuiArea_t{static_cast<KavCGuiCoord_t>(bx + 7), static_cast<KavCGuiCoord_t>(by + 3),
                                                                 static_cast<KavCGuiCoord_t>(bx + 70), static_cast<KavCGuiCoord_t>(by + 81)};
        if (iter % 4 == 2) runs.clip = band.clip = KavCGuiArea_t{-500, -500, 500, 500};
        const std::vector<KavCGuiColor_t> before = runs.px;
        kav_draw_sw_line(runs.ctx(), &d, &p1, &p2);
        _kav_draw_sw_line_force_band_rows(true);
        kav_draw_sw_line(band.ctx(), &d, &p1, &p2);
        _kav_draw_sw_line_force_band_rows(false);
        drawn += std::memcmp(runs.px.data(), before.data(), before.size() * 4) != 0;
        ASSERT_EQ(std::memcmp(runs.px.data(), band.px.data(), runs.px.size() * 4), 0)
            << lineName(iter, d, p1, p2) << " opa " << int{d.opa} << " buffer at " << bx << "," << by;
        ASSERT_EQ(kav_draw_mask_get_cnt(), 0);
    }
    EXPECT_GT(drawn, 650);
    EXPECT_GT(_kav_draw_sw_line_steep_runs() - runsBefore, 650u);  // the runs, not the band rows, drew them
}

// Steep lines through the last columns of the buffer's last rows: a run
// that a vector step would carry past the buffer stays inside it (the
// buffer is a block of its own, so a pixel beyond it trips the address
// checker), and the pictures still equal the band rows'.
TEST_F(KavCDrawSwLineTest, SteepRunsAtTheBuffersLastPixels) {
    for (int width = 1; width <= 5; width++)
        for (int x = 36; x <= 42; x++)
            for (int dx = -2; dx <= 2; dx++) {
                KavCGuiDrawLineDsc_t d = white(width);
                const KavCGuiPoint_t a = pt(x, 10), b = pt(x + dx == x ? x + 1 : x + dx, 60);
                Canvas runs(40, 40), band(40, 40);
                kav_draw_sw_line(runs.ctx(), &d, &a, &b);
                _kav_draw_sw_line_force_band_rows(true);
                kav_draw_sw_line(band.ctx(), &d, &a, &b);
                _kav_draw_sw_line_force_band_rows(false);
                ASSERT_EQ(std::memcmp(runs.px.data(), band.px.data(), runs.px.size() * 4), 0) << lineName(x, d, a, b);
            }
}

// Nearly vertical lines stay in one column for hundreds of rows, more than
// the runs gather at once: the picture is still the band rows', at every
// colour alpha, over a random background.
TEST_F(KavCDrawSwLineTest, SteepRunsDownLongColumns) {
    kavtest::Rng rng(7136);
    for (int width = 1; width <= 4; width++)
        for (int dx : {-2, -1, 1, 2}) {
            KavCGuiDrawLineDsc_t d = white(width);
            d.color.full = static_cast<uint32_t>(rng.next());
            const KavCGuiPoint_t a = pt(12, 3), b = pt(12 + dx, 3 + 1400 + 37 * width);
            kavtest::DrawCanvas runs(0, 0, 24, 1500), band(0, 0, 24, 1500);
            for (size_t i = 0; i < runs.px.size(); i++) runs.px[i].full = band.px[i].full = static_cast<uint32_t>(rng.next());
            kav_draw_sw_line(runs.ctx(), &d, &a, &b);
            _kav_draw_sw_line_force_band_rows(true);
            kav_draw_sw_line(band.ctx(), &d, &a, &b);
            _kav_draw_sw_line_force_band_rows(false);
            ASSERT_EQ(std::memcmp(runs.px.data(), band.px.data(), runs.px.size() * 4), 0) << lineName(dx, d, a, b);
        }
}

// Each kernel set in turn walks the steep columns: lines of widths 1 to 6
// down to the buffer's last row, from well inside it to its last column (so
// that the pixels after a run are there or not), over random backgrounds,
// equal the band rows' under the same set.
TEST_F(KavCDrawSwLineTest, SteepRunsEqualBandRowsInEveryKernelSet) {
    std::vector<KavCGuiPixelRunOps_t> sets(2);
    kav_pixel_run_ops_fill_scalar(&sets[0]);
    sets[1] = sets[0];
    kav_pixel_run_ops_fill_sse2(&sets[1]);
    if (KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) {
        sets.push_back(sets[1]);
        kav_pixel_run_ops_fill_avx2(&sets.back());
    }
    kavtest::Rng rng(7138);
    for (size_t k = 0; k < sets.size(); k++)
        for (int width = 1; width <= 6; width++)
            for (int x = 30; x <= 42; x++) {
                KavCGuiDrawLineDsc_t d = white(width);
                d.color.full = static_cast<uint32_t>(rng.next());
                const KavCGuiPoint_t a = pt(x, -3), b = pt(x + (x % 2 ? 2 : -2), 300);
                kavtest::DrawCanvas runs(0, 0, 40, 120), band(0, 0, 40, 120);
                for (size_t i = 0; i < runs.px.size(); i++)
                    runs.px[i].full = band.px[i].full = static_cast<uint32_t>(rng.next());
                kav_pixel_run_ops_force(&sets[k]);
                kav_draw_sw_line(runs.ctx(), &d, &a, &b);
                _kav_draw_sw_line_force_band_rows(true);
                kav_draw_sw_line(band.ctx(), &d, &a, &b);
                _kav_draw_sw_line_force_band_rows(false);
                kav_pixel_run_ops_force(nullptr);
                ASSERT_EQ(std::memcmp(runs.px.data(), band.px.data(), runs.px.size() * 4), 0)
                    << "kernel set " << k << " " << lineName(x, d, a, b);
            }
}

// The ends of steep lines, which the runs cut by the end masks' edges
// without setting the masks up: every width from 1 to 8, slopes from 45
// degrees to one column in 1024 rows and beyond it (where the sides' masks
// turn vertical and the band rows draw), ends inside the buffer, above,
// below and beside it, and clip areas that cut the rows around an end. The
// picture is the band rows' over a random background.
TEST_F(KavCDrawSwLineTest, SteepEndsEqualBandRows) {
    struct Slope {
        int dx, dy;
    };
    const Slope slopes[] = {{5, 5}, {-6, 6}, {6, 7}, {-7, 8}, {1, 2}, {-1, 3}, {1, 40}, {2, 300}, {-1, 700}, {1, 1024}, {-1, 1030}};
    struct Place {
        const char *name;
        int topY;     // the upper end's row, the buffer being rows 0 .. kH - 1
        int x;        // the upper end's column, the buffer being columns 0 .. kW - 1
        int clipY1;   // the clip's rows, within the buffer's
        int clipY2;
    };
    constexpr int kW = 40, kH = 1100;
    const Place places[] = {
        {"both ends inside", 20, 20, 0, kH - 1},
        {"upper end above the buffer", -2, 20, 0, kH - 1},
        {"lower end below the buffer", kH - 25, 20, 0, kH - 1},
        {"ends at the left border", 30, 0, 0, kH - 1},
        {"ends at the right border", 30, kW - 1, 0, kH - 1},
        {"clip through the upper end", 30, 20, 31, kH - 1},
        {"clip through the lower end", 30, 20, 0, 0},  // set from the line below
    };
    kavtest::Rng rng(7137);
    uint64_t steep = 0;
    for (int width = 1; width <= 8; width++)
        for (const Slope &sl : slopes)
            for (const Place &pl : places) {
                KavCGuiDrawLineDsc_t d = white(width);
                d.color.full = static_cast<uint32_t>(rng.next());
                d.opa = rng.below(3) == 0 ? 200 : 255;
                const KavCGuiPoint_t a = pt(pl.x, pl.topY), b = pt(pl.x + sl.dx, pl.topY + sl.dy);
                const int clipY2 = pl.clipY2 == 0 ? b.y - 1 : pl.clipY2;
                const uint64_t before = _kav_draw_sw_line_steep_runs();
                kavtest::DrawCanvas runs(0, 0, kW, kH), band(0, 0, kW, kH);
                for (size_t i = 0; i < runs.px.size(); i++) runs.px[i].full = band.px[i].full = static_cast<uint32_t>(rng.next());
                runs.clip = band.clip = KavCGuiArea_t{0, static_cast<KavCGuiCoord_t>(pl.clipY1), kW - 1,
                                                      static_cast<KavCGuiCoord_t>(clipY2)};
                kav_draw_sw_line(runs.ctx(), &d, &a, &b);
                steep += _kav_draw_sw_line_steep_runs() - before;
                _kav_draw_sw_line_force_band_rows(true);
                kav_draw_sw_line(band.ctx(), &d, &a, &b);
                _kav_draw_sw_line_force_band_rows(false);
                ASSERT_EQ(std::memcmp(runs.px.data(), band.px.data(), runs.px.size() * 4), 0)
                    << pl.name << ": " << lineName(0, d, a, b) << " opa " << int{d.opa};
            }
    // All but the slope beyond 1 in 1024 went the runs' way.
    EXPECT_EQ(steep, 8u * 10u * 7u);
}

// With another mask in the table the steep line is drawn by the band rows:
// the same picture either way.
TEST_F(KavCDrawSwLineTest, SteepLinesUnderOtherMasksEqualBandRows) {
    const KavCGuiArea_t rounded{5, 8, 70, 66};
    KavCGuiDrawMaskRadiusParam_t inner;
    ASSERT_TRUE(kav_draw_mask_radius_init(&inner, &rounded, 18, false));
    const int16_t id = kav_draw_mask_add(&inner, nullptr);
    const uint64_t runsBefore = _kav_draw_sw_line_steep_runs();
    kavtest::Rng rng(7135);
    for (int iter = 0; iter < 100; iter++) {
        KavCGuiDrawLineDsc_t d = white(1 + static_cast<int>(rng.below(9)));
        const KavCGuiPoint_t a = pt(static_cast<int>(rng.below(80)), static_cast<int>(rng.below(20)));
        const KavCGuiPoint_t b = pt(a.x + static_cast<int>(rng.below(21)) - 10, a.y + 30 + static_cast<int>(rng.below(50)));
        Canvas runs(80, 80), band(80, 80);
        kav_draw_sw_line(runs.ctx(), &d, &a, &b);
        _kav_draw_sw_line_force_band_rows(true);
        kav_draw_sw_line(band.ctx(), &d, &a, &b);
        _kav_draw_sw_line_force_band_rows(false);
        ASSERT_EQ(std::memcmp(runs.px.data(), band.px.data(), runs.px.size() * 4), 0) << lineName(iter, d, a, b);
    }
    EXPECT_EQ(_kav_draw_sw_line_steep_runs(), runsBefore);
    kav_draw_mask_remove_id(id);
    kav_draw_mask_free_param(&inner);
}

// A mask in the slot right after the ones a line would take is applied with
// the line's (the table runs up to its first free slot), one a slot further
// is not: with square ends (four masks) and raw ends (two), the picture is the
// band rows', and only the line that leaves a free slot before the other
// mask goes the runs' way.
TEST_F(KavCDrawSwLineTest, SteepLinesBesideMasksAfterFreeSlotsEqualBandRows) {
    const KavCGuiArea_t rounded{5, 8, 70, 66};
    KavCGuiDrawMaskRadiusParam_t inner;
    ASSERT_TRUE(kav_draw_mask_radius_init(&inner, &rounded, 18, false));
    int16_t placeholder = 0;
    for (const bool raw : {false, true})
        for (const int gap : {0, 1}) {
            const int slot = (raw ? 2 : 4) + gap;
            std::vector<int16_t> held;
            for (int k = 0; k < slot; k++) held.push_back(kav_draw_mask_add(&placeholder, nullptr));
            const int16_t id = kav_draw_mask_add(&inner, nullptr);
            ASSERT_EQ(id, slot);
            for (const int16_t h : held) kav_draw_mask_remove_id(h);
            KavCGuiDrawLineDsc_t d = white(3);
            d.raw_end = raw;
            const KavCGuiPoint_t a = pt(20, 2), b = pt(31, 75);
            const uint64_t before = _kav_draw_sw_line_steep_runs();
            Canvas runs(80, 80), band(80, 80);
            kav_draw_sw_line(runs.ctx(), &d, &a, &b);
            EXPECT_EQ(_kav_draw_sw_line_steep_runs() - before, gap == 1 ? 1u : 0u) << slot;
            _kav_draw_sw_line_force_band_rows(true);
            kav_draw_sw_line(band.ctx(), &d, &a, &b);
            _kav_draw_sw_line_force_band_rows(false);
            ASSERT_EQ(std::memcmp(runs.px.data(), band.px.data(), runs.px.size() * 4), 0) << "mask in slot " << slot;
            kav_draw_mask_remove_id(id);
        }
    EXPECT_EQ(kav_draw_mask_get_cnt(), 0);
    kav_draw_mask_free_param(&inner);
}

TEST_F(KavCDrawSwLineTest, RoundedEndsExtendByHalfTheWidthWithinTheClip) {
    Canvas cv(40, 20);
    KavCGuiDrawLineDsc_t d = white(6);
    d.round_start = d.round_end = 1;
    const KavCGuiPoint_t a = pt(10, 10), b = pt(30, 10);
    kav_draw_sw_line(cv.ctx(), &d, &a, &b);
    // Without the caps the band is x 10..29; the discs reach 3 further, but
    // the clip (ends grown by width / 2) stops them at 7 and 33.
    EXPECT_EQ(cv.red(7, 10), 255);
    EXPECT_EQ(cv.red(6, 10), 0);
    EXPECT_GT(cv.red(32, 10), 0);
    EXPECT_EQ(cv.red(34, 10), 0);
    EXPECT_EQ(cv.row(2, 0, 39), std::string(40, '.'));
}

TEST_F(KavCDrawSwLineTest, PolygonsThatDrawNothing) {
    KavCGuiDrawRectDsc_t d;
    kav_draw_rect_dsc_init(&d);
    Canvas cv(64, 64);
    // Two equal points of three, fewer than three points, a null array.
    const KavCGuiPoint_t two[] = {pt(5, 5), pt(5, 5), pt(30, 40)};
    kav_draw_sw_polygon(cv.ctx(), &d, two, 3);
    kav_draw_sw_polygon(cv.ctx(), &d, two, 2);
    kav_draw_sw_polygon(cv.ctx(), &d, nullptr, 5);
    for (const auto &p : cv.px) ASSERT_EQ(p.full, 0xFF000000u);
    // The first point repeated at the end draws as if given once.
    const KavCGuiPoint_t tri[] = {pt(10, 5), pt(55, 20), pt(25, 58)};
    const KavCGuiPoint_t triClosed[] = {pt(10, 5), pt(55, 20), pt(55, 20), pt(25, 58), pt(10, 5)};
    Canvas a(64, 64), b(64, 64);
    kav_draw_sw_polygon(a.ctx(), &d, tri, 3);
    kav_draw_sw_polygon(b.ctx(), &d, triClosed, 5);
    EXPECT_EQ(std::memcmp(a.px.data(), b.px.data(), a.px.size() * 4), 0);
    // With the mask table nearly full the edges' masks do not all fit: the
    // bounding box must not be filled, so nothing is drawn.
    std::vector<KavCGuiDrawMaskFadeParam_t> fill(15);
    const KavCGuiArea_t far{200, 200, 210, 210};
    for (auto &f : fill) {
        kav_draw_mask_fade_init(&f, &far, 255, 200, 255, 210);
        ASSERT_GE(kav_draw_mask_add(&f, nullptr), 0);
    }
    Canvas full(64, 64);
    kav_draw_sw_polygon(full.ctx(), &d, tri, 3);
    for (const auto &p : full.px) ASSERT_EQ(p.full, 0xFF000000u);
    EXPECT_EQ(kav_draw_mask_get_cnt(), 15);
    for (int i = 14; i >= 0; i--) kav_draw_mask_remove_id(static_cast<int16_t>(i));
    // A concave outline ends its walk instead of looping.
    const KavCGuiPoint_t dent[] = {pt(5, 5), pt(30, 40), pt(55, 5), pt(30, 60)};
    kav_draw_sw_polygon(cv.ctx(), &d, dent, 4);
    EXPECT_EQ(kav_draw_mask_get_cnt(), 0);
}

}  // namespace
