// tests/kavCGui/draw/KavCDrawMask_test.cpp
#include "kavCGui/draw/KavCDrawMask.h"

#include "KavTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every test leaves the table and the circle cache empty.
class KavCDrawMaskTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (int16_t i = 0; i < KAV_MASK_MAX_NUM; i++) kav_draw_mask_remove_id(i);
        _kav_draw_mask_cleanup();
        kav_mem_buf_free_all();
    }
};

// The mask's coverage over a grid: each row starts as 255 and is cut.
std::vector<uint8_t> render(void *param, int gx, int gy, int gw, int gh) {
    auto *common = static_cast<KavCGuiDrawMaskCommonDsc_t *>(param);
    std::vector<uint8_t> out;
    std::vector<KavCGuiOpa_t> row(static_cast<size_t>(gw));
    for (int y = gy; y < gy + gh; y++) {
        std::fill(row.begin(), row.end(), 255);
        const kav_draw_mask_res_t r = common->cb(row.data(), static_cast<KavCGuiCoord_t>(gx), static_cast<KavCGuiCoord_t>(y),
                                                 static_cast<KavCGuiCoord_t>(gw), param);
        if (r == KAV_DRAW_MASK_RES_TRANSPARENT) std::fill(row.begin(), row.end(), 0);
        if (r == KAV_DRAW_MASK_RES_FULL_COVER) {
            for (const uint8_t v : row) EXPECT_EQ(v, 255) << "full cover left a changed buffer";
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Edge pixels (partly covered, or next to a pixel of another coverage) may
// differ by `tolerance` levels; every other pixel is exactly 0 or 255.
void compareCoverage(const std::vector<uint8_t> &got, const std::string &want, int gw, int gh, int tolerance) {
    ASSERT_EQ(want.size(), got.size());
    int worst = 0;
    for (int y = 0; y < gh; y++)
        for (int x = 0; x < gw; x++) {
            const auto at = [&](int xx, int yy) { return static_cast<uint8_t>(want[static_cast<size_t>(yy * gw + xx)]); };
            const uint8_t w = at(x, y), g = got[static_cast<size_t>(y * gw + x)];
            bool edge = w != 0 && w != 255;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx >= 0 && yy >= 0 && xx < gw && yy < gh && at(xx, yy) != w) edge = true;
                }
            const int diff = std::abs(int(w) - int(g));
            if (edge) {
                worst = std::max(worst, diff);
                EXPECT_LE(diff, tolerance) << "edge pixel " << x << "," << y << " got " << int(g) << " want " << int(w);
            } else {
                EXPECT_EQ(g, w) << "pixel " << x << "," << y;
            }
        }
    ::testing::Test::RecordProperty("worst", worst);
}

TEST_F(KavCDrawMaskTest, ShapesMatchSupersampledCoverage) {
    const auto cases = kavtest::oracleCases("gui_mask_shapes", 12, 30);
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0] + " " + c[1] + " " + c[2] + " " + c[3] + " " + c[4] + " " + c[5] + " " + c[6]);
        const auto v = [&](size_t i) { return static_cast<KavCGuiCoord_t>(std::stoi(c[i])); };
        const int gx = v(7), gy = v(8), gw = v(9), gh = v(10);
        const std::string want = kavtest::oracleBytes(c[11]);
        std::vector<uint8_t> got;
        if (c[0] == "line") {
            KavCGuiDrawMaskLineParam_t p;
            kav_draw_mask_line_points_init(&p, v(1), v(2), v(3), v(4), static_cast<kav_draw_mask_line_side_t>(v(5)));
            got = render(&p, gx, gy, gw, gh);
        } else if (c[0] == "angle") {
            KavCGuiDrawMaskAngleParam_t p;
            kav_draw_mask_angle_init(&p, v(1), v(2), v(3), v(4));
            got = render(&p, gx, gy, gw, gh);
        } else {
            KavCGuiDrawMaskRadiusParam_t p;
            const KavCGuiArea_t rect{v(1), v(2), v(3), v(4)};
            ASSERT_TRUE(kav_draw_mask_radius_init(&p, &rect, v(5), v(6) != 0));
            got = render(&p, gx, gy, gw, gh);
            kav_draw_mask_free_param(&p);
        }
        // The corner tables are fixed in 1/16 steps, their 45-degree pixel
        // within 30 levels of the true coverage; the edges computed here
        // keep to 24.
        compareCoverage(got, want, gw, gh, c[0] == "radius" ? 32 : 24);
    }
}

TEST_F(KavCDrawMaskTest, CircleTablesMatchPythonPort) {
    const auto cases = kavtest::oracleCases("gui_mask_circle", 4, 160);
    for (const auto &c : cases) {
        const int r = std::stoi(c[0]);
        SCOPED_TRACE(r);
        const KavCGuiArea_t rect{0, 0, static_cast<KavCGuiCoord_t>(2 * r + 1), static_cast<KavCGuiCoord_t>(2 * r + 1)};
        KavCGuiDrawMaskRadiusParam_t p;
        ASSERT_TRUE(kav_draw_mask_radius_init(&p, &rect, static_cast<KavCGuiCoord_t>(r), false));
        ASSERT_NE(p.circle, nullptr);
        const std::string opa = kavtest::oracleBytes(c[1]);
        ASSERT_LE(opa.size(), 2 * (static_cast<size_t>(r) + 1));
        EXPECT_EQ(std::memcmp(p.circle->cir_opa, opa.data(), opa.size()), 0);
        EXPECT_EQ(kavtest::hexOf(p.circle->x_start_on_y, 2 * (static_cast<size_t>(r) + 1)), c[2]);
        EXPECT_EQ(kavtest::hexOf(p.circle->opa_start_on_y, 2 * (static_cast<size_t>(r) + 1)), c[3]);
        kav_draw_mask_free_param(&p);
        _kav_draw_mask_cleanup();
    }
}

// Every corner row up to the 45-degree pixel starts at least at that
// pixel's column: no row is left without entries (a notch cut into the
// corner, from radius 313 on: every radius from 300 to 459 and a sample
// beyond) and the rows stay in order.
TEST_F(KavCDrawMaskTest, CornerRowsHaveNoNotchAtAnyRadius) {
    for (KavCGuiCoord_t r = 2; r < 4096; r = static_cast<KavCGuiCoord_t>(r + (r >= 300 && r < 460 ? 1 : 17))) {
        const KavCGuiArea_t rect{0, 0, static_cast<KavCGuiCoord_t>(2 * r + 1), static_cast<KavCGuiCoord_t>(2 * r + 1)};
        KavCGuiDrawMaskRadiusParam_t p;
        ASSERT_TRUE(kav_draw_mask_radius_init(&p, &rect, r, false));
        const int c45 = (r * 723) >> 10;
        for (int k = 0; k < r; k++) {
            if (k <= c45) {
                ASSERT_GE(p.circle->x_start_on_y[k] + 4, c45) << "r " << r << " row " << k;
            }
            if (k > 0) {
                ASSERT_LE(p.circle->opa_start_on_y[k - 1], p.circle->opa_start_on_y[k]) << "r " << r << " row " << k;
            }
        }
        kav_draw_mask_free_param(&p);
        _kav_draw_mask_cleanup();
    }
}

// The count the table keeps against its slots, through a random walk of
// every call that fills or empties one, a stash emptying the table for a
// while included: a count kept wrong once stays wrong.
TEST_F(KavCDrawMaskTest, TableCountFollowsEverySlot) {
    std::vector<KavCGuiDrawMaskFadeParam_t> fades(20);
    const KavCGuiArea_t area{0, 0, 9, 9};
    for (auto &f : fades) kav_draw_mask_fade_init(&f, &area, 128, 0, 128, 9);
    int owners[3];
    void *const ids[4] = {nullptr, &owners[0], &owners[1], &owners[2]};
    auto slotsFilled = [] {
        int n = 0;
        for (const KavCGuiDrawMaskSaved_t &slot : _kav_draw_mask_list) n += slot.param != nullptr;
        return n;
    };
    kavtest::Rng rng(31);
    KavCGuiDrawMaskStash_t stash;
    bool stashed = false;
    int outerCnt = 0;
    for (int step = 0; step < 6000; step++) {
        const uint64_t op = rng.below(16);
        if (op < 7) {
            kav_draw_mask_add(&fades[rng.below(fades.size())], ids[rng.below(4)]);
        } else if (op < 12) {
            kav_draw_mask_remove_id(static_cast<int16_t>(static_cast<int>(rng.below(KAV_MASK_MAX_NUM + 4)) - 2));
        } else if (op < 14) {
            kav_draw_mask_remove_custom(ids[rng.below(4)]);
        } else if (!stashed) {
            outerCnt = slotsFilled();
            _kav_draw_mask_stash(&stash);
            stashed = true;
            ASSERT_EQ(kav_draw_mask_get_cnt(), 0) << "step " << step;
        } else {
            for (int16_t i = 0; i < KAV_MASK_MAX_NUM; i++) kav_draw_mask_remove_id(i);
            _kav_draw_mask_unstash(&stash);
            stashed = false;
            ASSERT_EQ(slotsFilled(), outerCnt) << "step " << step;
        }
        ASSERT_EQ(kav_draw_mask_get_cnt(), slotsFilled()) << "step " << step << " op " << op;
    }
}

TEST_F(KavCDrawMaskTest, TableAddApplyRemove) {
    std::vector<KavCGuiDrawMaskFadeParam_t> fades(17);
    const KavCGuiArea_t area{0, 0, 9, 9};
    for (auto &f : fades) kav_draw_mask_fade_init(&f, &area, 128, 0, 128, 9);
    for (int16_t i = 0; i < 16; i++) EXPECT_EQ(kav_draw_mask_add(&fades[static_cast<size_t>(i)], i < 2 ? &fades : nullptr), i);
    EXPECT_EQ(kav_draw_mask_add(&fades[16], nullptr), -1);
    EXPECT_EQ(kav_draw_mask_get_cnt(), 16);
    // A custom id registered twice clears both slots; the last one is returned.
    EXPECT_EQ(kav_draw_mask_remove_custom(&fades), &fades[1]);
    EXPECT_EQ(kav_draw_mask_get_cnt(), 14);
    // Slot 0 empty: the walk stops at once.
    KavCGuiOpa_t buf[4] = {255, 255, 255, 255};
    EXPECT_EQ(kav_draw_mask_apply(buf, 0, 0, 4), KAV_DRAW_MASK_RES_FULL_COVER);
    EXPECT_EQ(buf[0], 255);
    EXPECT_FALSE(kav_draw_mask_is_any(nullptr));
    const int16_t ids[3] = {-1, 2, 0};
    EXPECT_EQ(kav_draw_mask_apply_ids(buf, 0, 0, 4, ids, 3), KAV_DRAW_MASK_RES_CHANGED);
    EXPECT_EQ(buf[0], 128);
    EXPECT_EQ(kav_draw_mask_remove_id(-1), nullptr);
    EXPECT_EQ(kav_draw_mask_remove_id(2), &fades[2]);
    for (int16_t i = 0; i < 16; i++) kav_draw_mask_remove_id(i);
    EXPECT_EQ(kav_draw_mask_get_cnt(), 0);
    KavCGuiOpa_t untouched[2] = {7, 9};
    EXPECT_EQ(kav_draw_mask_apply(untouched, 0, 0, 2), KAV_DRAW_MASK_RES_FULL_COVER);
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(KavCDrawMaskTest, IsAnyLooksAtRadiusMasksReach) {
    KavCGuiDrawMaskRadiusParam_t rp;
    const KavCGuiArea_t rect{0, 0, 99, 99};
    ASSERT_TRUE(kav_draw_mask_radius_init(&rp, &rect, 10, false));
    kav_draw_mask_add(&rp, nullptr);
    const KavCGuiArea_t middle{40, 40, 60, 60}, corner{0, 0, 5, 5};
    EXPECT_TRUE(kav_draw_mask_is_any(nullptr));
    EXPECT_FALSE(kav_draw_mask_is_any(&middle));
    EXPECT_TRUE(kav_draw_mask_is_any(&corner));
    kav_draw_mask_remove_id(0);
    kav_draw_mask_free_param(&rp);
}

TEST_F(KavCDrawMaskTest, PartEdgeCases) {
    // Radius 50 on a 40 x 20 rectangle uses 10.
    KavCGuiDrawMaskRadiusParam_t rp;
    const KavCGuiArea_t r4020{0, 0, 39, 19};
    ASSERT_TRUE(kav_draw_mask_radius_init(&rp, &r4020, 50, false));
    EXPECT_EQ(rp.radius, 10);
    kav_draw_mask_free_param(&rp);

    // Fade 255 at row 0 to 0 at row 9.
    KavCGuiDrawMaskFadeParam_t fp;
    const KavCGuiArea_t a{0, 0, 9, 20};
    kav_draw_mask_fade_init(&fp, &a, 255, 0, 0, 9);
    const auto fadeAt = [&](KavCGuiCoord_t y) {
        KavCGuiOpa_t b = 255;
        kav_draw_mask_fade(&b, 0, y, 1, &fp);
        return b;
    };
    EXPECT_EQ(fadeAt(0), 255);
    EXPECT_EQ(fadeAt(1), 230);
    EXPECT_EQ(fadeAt(9), 0);
    EXPECT_EQ(fadeAt(15), 0);

    // Horizontal line at y 10: bottom keeps rows 10 and below, top rows 8 and above.
    for (const auto side : {KAV_DRAW_MASK_LINE_SIDE_BOTTOM, KAV_DRAW_MASK_LINE_SIDE_TOP}) {
        KavCGuiDrawMaskLineParam_t lp;
        kav_draw_mask_line_points_init(&lp, 0, 10, 50, 10, side);
        for (KavCGuiCoord_t y = 5; y < 14; y++) {
            KavCGuiOpa_t b[3] = {255, 255, 255};
            const bool kept = kav_draw_mask_line(b, 0, y, 3, &lp) == KAV_DRAW_MASK_RES_FULL_COVER;
            EXPECT_EQ(kept, side == KAV_DRAW_MASK_LINE_SIDE_BOTTOM ? y >= 10 : y <= 8) << "y " << y;
        }
    }

    // Polygon points are cleaned.
    const KavCGuiPoint_t pts[5] = {{0, 0}, {10, 0}, {10, 0}, {0, 10}, {0, 0}};
    KavCGuiDrawMaskPolygonParam_t pp;
    kav_draw_mask_polygon_init(&pp, pts, 5);
    ASSERT_EQ(pp.point_cnt, 3);
    EXPECT_EQ(pp.points[1].x, 10);
    EXPECT_EQ(pp.points[2].y, 10);
    kav_draw_mask_free_param(&pp);
    EXPECT_EQ(pp.points, nullptr);
}

// Slopes are formed in 64 bits: dx 1, dy 8191 overflowed 32.
TEST_F(KavCDrawMaskTest, LineSlopesOfSteepAndFlatLines) {
    KavCGuiDrawMaskLineParam_t lp;
    kav_draw_mask_line_points_init(&lp, 0, 0, 1, 8191, KAV_DRAW_MASK_LINE_SIDE_LEFT);
    EXPECT_EQ(lp.slope_yx, static_cast<int32_t>((int64_t{0x100000} * 8191) >> 10));
    EXPECT_EQ(lp.slope_xy, (0x100000 / 8191) >> 10);
    EXPECT_FALSE(lp.flat);
    kav_draw_mask_line_points_init(&lp, 5, 9, 0, 0, KAV_DRAW_MASK_LINE_SIDE_RIGHT);
    EXPECT_EQ(lp.p1.y, 0);  // ordered by y
    EXPECT_EQ(lp.origin.x, 0);
    EXPECT_EQ(lp.slope, (0x100000 / 9 * 5) >> 10);
    EXPECT_EQ(lp.aa_step, (0x100000 / 9 * 5) >> 12);
    EXPECT_TRUE(lp.inverted);
    // A run of 8000 pixels across the steep line does not overflow either.
    kav_draw_mask_line_points_init(&lp, -8000, 0, 8000, 1, KAV_DRAW_MASK_LINE_SIDE_TOP);
    std::vector<KavCGuiOpa_t> row(8190, 255);
    kav_draw_mask_line(row.data(), -4095, 0, 8190, &lp);
}

// A slanted record taken back row by row is the record started at each of
// those rows, and steps into the same row from there, whose columns a look
// without stepping finds too: random lines of every slope and side, started
// far above, inside and below their end points.
TEST_F(KavCDrawMaskTest, LineRowsTakenBackAreTheRowsStartedThere) {
    kavtest::Rng rng(5150);
    const kav_draw_mask_line_side_t sides[] = {KAV_DRAW_MASK_LINE_SIDE_LEFT, KAV_DRAW_MASK_LINE_SIDE_RIGHT,
                                               KAV_DRAW_MASK_LINE_SIDE_TOP, KAV_DRAW_MASK_LINE_SIDE_BOTTOM};
    int slanted = 0;
    for (int iter = 0; iter < 3000; iter++) {
        auto coord = [&](uint64_t span) {
            return static_cast<KavCGuiCoord_t>(static_cast<int64_t>(rng.below(span)) - static_cast<int64_t>(span / 2));
        };
        const uint64_t span = iter % 3 == 0 ? 16 : 2000;
        KavCGuiDrawMaskLineParam_t lp;
        kav_draw_mask_line_points_init(&lp, coord(span), coord(span), coord(span), coord(span), sides[rng.below(4)]);
        const int32_t y = static_cast<int32_t>(coord(3000));
        KavCGuiDrawMaskLineRows_t back;
        _kav_draw_mask_line_rows_init(&back, &lp, y);
        if (back.kind != 2) {
            kav_draw_mask_free_param(&lp);
            continue;
        }
        slanted++;
        for (int32_t k = 1; k <= 40; k++) {
            _kav_draw_mask_line_rows_back(&back);
            KavCGuiDrawMaskLineRows_t fresh;
            _kav_draw_mask_line_rows_init(&fresh, &lp, y - k);
            ASSERT_EQ(back.q, fresh.q) << iter << " row " << y - k;
            ASSERT_EQ(back.r, fresh.r) << iter << " row " << y - k;
            KavCGuiDrawMaskLineRows_t a = back, b = fresh;
            int64_t lo = 0, hi = 0;
            _kav_draw_mask_line_rows_peek(&back, &lo, &hi);
            _kav_draw_mask_line_rows_step(&a);
            _kav_draw_mask_line_rows_step(&b);
            ASSERT_EQ(a.a, b.a);
            ASSERT_EQ(a.b, b.b);
            ASSERT_EQ(a.lo, b.lo);
            ASSERT_EQ(a.hi, b.hi);
            ASSERT_EQ(lo, a.lo) << iter << " row " << y - k;
            ASSERT_EQ(hi, a.hi) << iter << " row " << y - k;
        }
        kav_draw_mask_free_param(&lp);
    }
    EXPECT_GT(slanted, 1500);
}

// The edge worked out from a mask's points without setting the mask up is
// the one the set-up mask's records follow, and it is refused exactly when
// those records would not be slanted: random lines of every slope and side
// value (also beyond the four sides), and the slopes at the edge of zero in
// 1/1024 (one column over 1024 or more rows, and one row over as many
// columns), where the mask takes the line as vertical or horizontal.
TEST_F(KavCDrawMaskTest, LineEdgeFromPointsIsTheSetUpMasksEdge) {
    kavtest::Rng rng(5151);
    struct Points {
        int x1, y1, x2, y2;
    };
    std::vector<Points> lines = {{0, 0, 1, 1024}, {0, 0, 1, 1025}, {0, 0, -1, 1024}, {0, 0, -1, 1025},
                                 {0, 0, 1024, 1}, {0, 0, 1025, 1},  {0, 0, -1024, 1}, {0, 0, -1025, 1},
                                 {5, 0, 3, 2047}, {5, 0, 7, 2049},  {0, 9, 700, 9},   {4, -3, 4, 60},
                                 {0, 0, 3000, -2}, {0, 0, -3000, 2}, {-8000, 0, 8000, 1}, {7, 7, 8, 8}};
    for (int iter = 0; iter < 3000; iter++) {
        const int span = iter % 3 == 0 ? 16 : iter % 3 == 1 ? 2000 : 6000;
        auto coord = [&] { return static_cast<int>(rng.below(static_cast<uint64_t>(span))) - span / 2; };
        lines.push_back({coord(), coord(), coord(), coord()});
    }
    int slanted = 0, refused = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        const Points &l = lines[i];
        for (int side = 0; side < 6; side++) {
            const auto c = [](int v) { return static_cast<KavCGuiCoord_t>(v); };
            const auto sd = static_cast<kav_draw_mask_line_side_t>(side);
            KavCGuiDrawMaskLineParam_t lp;
            kav_draw_mask_line_points_init(&lp, c(l.x1), c(l.y1), c(l.x2), c(l.y2), sd);
            const int32_t y = static_cast<int32_t>(rng.below(4000)) - 2000;
            KavCGuiDrawMaskLineRows_t want;
            _kav_draw_mask_line_rows_init(&want, &lp, y);
            KavCGuiDrawMaskLineEdge_t e;
            const bool got = _kav_draw_mask_line_points_edge(c(l.x1), c(l.y1), c(l.x2), c(l.y2), sd, &e);
            ASSERT_EQ(got, want.kind == 2) << "line " << i << " side " << side;
            kav_draw_mask_free_param(&lp);
            if (!got) {
                refused++;
                continue;
            }
            slanted++;
            KavCGuiDrawMaskLineRows_t rows;
            _kav_draw_mask_line_rows_init_edge(&rows, &e, y);
            ASSERT_EQ(rows.keep_left, want.keep_left) << "line " << i << " side " << side;
            ASSERT_EQ(rows.base, want.base) << "line " << i << " side " << side;
            ASSERT_EQ(rows.dy, want.dy) << "line " << i;
            ASSERT_EQ(rows.q, want.q) << "line " << i;
            ASSERT_EQ(rows.r, want.r) << "line " << i;
            ASSERT_EQ(rows.step_q, want.step_q) << "line " << i;
            ASSERT_EQ(rows.step_r, want.step_r) << "line " << i;
        }
    }
    EXPECT_GT(slanted, 10000);
    EXPECT_GT(refused, 40);
}

TEST_F(KavCDrawMaskTest, PolygonAllocationFailureLeavesSafeRecord) {
    const KavCGuiPoint_t pts[3] = {{0, 0}, {20, 0}, {0, 20}};
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiDrawMaskPolygonParam_t pp;
        std::memset(&pp, 0xCD, sizeof pp);
        kav_draw_mask_polygon_init(&pp, pts, 3);
        const bool failed = fail.disarm();
        EXPECT_EQ(pp.dsc.cb, kav_draw_mask_polygon);
        EXPECT_EQ(kav_draw_mask_add(&pp, nullptr), 0);
        KavCGuiOpa_t row[10];
        std::memset(row, 255, sizeof row);
        const kav_draw_mask_res_t r = kav_draw_mask_apply(row, 10, 5, 10);  // x 10..19 across the slanted edge
        if (failed) {
            EXPECT_EQ(pp.point_cnt, 0);
            EXPECT_EQ(r, KAV_DRAW_MASK_RES_TRANSPARENT);
        } else {
            EXPECT_EQ(pp.point_cnt, 3);
            EXPECT_NE(r, KAV_DRAW_MASK_RES_TRANSPARENT);
            EXPECT_EQ(row[3], 255);
            EXPECT_EQ(row[9], 0);  // x 19: right of the slanted edge
        }
        kav_draw_mask_remove_id(0);
        kav_draw_mask_free_param(&pp);
    });
}

// Four radii at once fill the cache; a fifth is made outside it and freed
// with its record; cleanup empties the cache.
TEST_F(KavCDrawMaskTest, CircleCacheLifecycle) {
    const KavCGuiArea_t rect{0, 0, 199, 199};
    KavCGuiDrawMaskRadiusParam_t p[6];
    for (int i = 0; i < 5; i++) ASSERT_TRUE(kav_draw_mask_radius_init(&p[i], &rect, static_cast<KavCGuiCoord_t>(10 + i), false));
    ASSERT_TRUE(kav_draw_mask_radius_init(&p[5], &rect, 10, false));
    EXPECT_EQ(p[5].circle, p[0].circle);
    EXPECT_EQ(p[0].circle->used_cnt, 2u);
    EXPECT_EQ(p[4].circle->life, -1);
    for (auto &q : p) kav_draw_mask_free_param(&q);
    for (const auto &c : _kav_circle_cache) EXPECT_EQ(c.used_cnt, 0u);
    _kav_draw_mask_cleanup();
    for (const auto &c : _kav_circle_cache) EXPECT_EQ(c.buf, nullptr);
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiDrawMaskRadiusParam_t q;
        const bool ok = kav_draw_mask_radius_init(&q, &rect, 33, false);
        if (!fail.disarm()) {
            EXPECT_TRUE(ok);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(q.radius, 0);
            EXPECT_EQ(q.circle, nullptr);
        }
        kav_draw_mask_free_param(&q);
        _kav_draw_mask_cleanup();
        kav_mem_buf_free_all();
    });
}

}  // namespace
