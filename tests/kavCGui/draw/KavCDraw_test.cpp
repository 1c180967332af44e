// tests/kavCGui/draw/KavCDraw_test.cpp
#include "kavCGui/draw/KavCDraw.h"

#include "kavCGui/util/KavCGui_Math.h"

#include "KavTestSupport.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// A context that records which operations the front-ends reach.
struct Recorder {
    // Must stay the first member: the callbacks receive only the address of ctx, and self() turns
    // that address back into the Recorder. The empty braces also null each operation pointer,
    // which is what a Recorder built with withOps false relies on.
    KavCGuiDrawCtx_t ctx{};
    KavCGuiArea_t clip{-1000, -1000, 1000, 1000};
    std::vector<std::string> calls;
    // Holds copies rather than pointers, so a rectangle stays readable after the draw call that
    // passed it has returned. Only draw_rect appends here, so an index into rects counts
    // rectangles and does not line up with an index into calls once other operations are mixed in.
    std::vector<KavCGuiArea_t> rects;
    bool imgResult = true;
    Recorder(bool withOps = true) {
        // Points into this same object, so a Recorder must not be copied or moved: the copy's
        // context would still refer to the clip of the old one.
        ctx.clip_area = &clip;
        if (!withOps) return;
        // The lambdas capture nothing, because only then do they convert to the plain function
        // pointers the context stores. That is why each one finds its Recorder through self(). No
        // draw_img is installed here; tests that need one assign it themselves.
        ctx.draw_rect = [](KavCGuiDrawCtx_t *c, const KavCGuiDrawRectDsc_t *, const KavCGuiArea_t *a) {
            self(c)->calls.push_back("rect");
            self(c)->rects.push_back(*a);
        };
        ctx.draw_line = [](KavCGuiDrawCtx_t *c, const KavCGuiDrawLineDsc_t *, const KavCGuiPoint_t *,
                           const KavCGuiPoint_t *) { self(c)->calls.push_back("line"); };
        ctx.draw_arc = [](KavCGuiDrawCtx_t *c, const KavCGuiDrawArcDsc_t *, const KavCGuiPoint_t *, uint16_t,
                          uint16_t, uint16_t) { self(c)->calls.push_back("arc"); };
        ctx.draw_letter = [](KavCGuiDrawCtx_t *c, const KavCGuiDrawLabelDsc_t *, const KavCGuiPoint_t *,
                             uint32_t) { self(c)->calls.push_back("letter"); };
        ctx.draw_img_decoded = [](KavCGuiDrawCtx_t *c, const KavCGuiDrawImgDsc_t *, const KavCGuiArea_t *,
                                  const uint8_t *, KavCGuiImgCf_t) { self(c)->calls.push_back("decoded"); };
        ctx.wait_for_finish = [](KavCGuiDrawCtx_t *c) { self(c)->calls.push_back("wait"); };
    }
    // Valid only for a context embedded in a Recorder. Passing any other context here would read
    // unrelated memory.
    static Recorder *self(KavCGuiDrawCtx_t *c) { return reinterpret_cast<Recorder *>(c); }
};
static_assert(offsetof(Recorder, ctx) == 0, "the context leads the recorder");

TEST(KavCDraw, DescriptorDefaults) {
    KavCGuiDrawRectDsc_t r;
    // Filling with a non-zero pattern first exposes a field that the init call forgets: a one-byte
    // field would then read 90 (0x5A) instead of its default. The other three descriptors below
    // are prepared in the same way.
    std::memset(&r, 0x5A, sizeof r);
    kav_draw_rect_dsc_init(&r);
    EXPECT_EQ(r.radius, 0);
    EXPECT_EQ(r.blend_mode, KAV_BLEND_MODE_NORMAL);
    EXPECT_EQ(r.bg_opa, 255);
    EXPECT_EQ(r.bg_color.full, 0xFFFFFFFFu);
    EXPECT_EQ(r.bg_grad.stops_count, 2);
    EXPECT_EQ(r.bg_grad.stops[0].color.full, 0xFFFFFFFFu);
    EXPECT_EQ(r.bg_grad.stops[0].frac, 0);
    EXPECT_EQ(r.bg_grad.stops[1].color.full, 0xFF000000u);
    EXPECT_EQ(r.bg_grad.stops[1].frac, 255);
    EXPECT_EQ(r.bg_grad.dir, KAV_GRAD_DIR_NONE);
    EXPECT_EQ(r.bg_img_src, nullptr);
    EXPECT_EQ(r.bg_img_symbol_font, &kav_font_brae_sans_14);
    // Zero in all four bytes, alpha included, unlike the border and shadow colours, whose black
    // carries alpha 255. The outline colour below is zero in the same way.
    EXPECT_EQ(r.bg_img_recolor.full, 0u);
    EXPECT_EQ(r.bg_img_opa, 255);
    EXPECT_EQ(r.bg_img_recolor_opa, 0);
    EXPECT_EQ(r.bg_img_tiled, 0);
    EXPECT_EQ(r.border_color.full, 0xFF000000u);
    EXPECT_EQ(r.border_width, 0);
    EXPECT_EQ(r.border_opa, 255);
    EXPECT_EQ(r.border_post, 0);
    EXPECT_EQ(r.border_side, KAV_BORDER_SIDE_FULL);
    EXPECT_EQ(r.outline_color.full, 0u);
    EXPECT_EQ(r.outline_width, 0);
    EXPECT_EQ(r.outline_pad, 0);
    EXPECT_EQ(r.outline_opa, 255);
    EXPECT_EQ(r.shadow_color.full, 0xFF000000u);
    EXPECT_EQ(r.shadow_width, 0);
    EXPECT_EQ(r.shadow_ofs_x, 0);
    EXPECT_EQ(r.shadow_ofs_y, 0);
    EXPECT_EQ(r.shadow_spread, 0);
    EXPECT_EQ(r.shadow_opa, 255);

    KavCGuiDrawLineDsc_t l;
    std::memset(&l, 0x5A, sizeof l);
    kav_draw_line_dsc_init(&l);
    EXPECT_EQ(l.color.full, 0xFF000000u);
    EXPECT_EQ(l.width, 1);
    EXPECT_EQ(l.dash_width, 0);
    EXPECT_EQ(l.dash_gap, 0);
    EXPECT_EQ(l.opa, 255);
    // None of these fields is expected to be negative, so the sum is zero only when each of them
    // is. A failure does not tell which one was set.
    EXPECT_EQ(l.blend_mode + l.round_start + l.round_end + l.raw_end, 0);

    KavCGuiDrawArcDsc_t a;
    std::memset(&a, 0x5A, sizeof a);
    kav_draw_arc_dsc_init(&a);
    EXPECT_EQ(a.color.full, 0xFF000000u);
    EXPECT_EQ(a.width, 1);
    EXPECT_EQ(a.start_angle + a.end_angle, 0);
    EXPECT_EQ(a.img_src, nullptr);
    EXPECT_EQ(a.opa, 255);
    EXPECT_EQ(a.blend_mode + a.rounded, 0);

    KavCGuiDrawImgDsc_t i;
    std::memset(&i, 0x5A, sizeof i);
    kav_draw_img_dsc_init(&i);
    EXPECT_EQ(i.angle, 0);
    EXPECT_EQ(i.zoom, 256);
    EXPECT_EQ(i.pivot.x, 0);
    EXPECT_EQ(i.pivot.y, 0);
    // Opaque black here, whereas the rectangle's bg_img_recolor defaults to zero with alpha
    // included. The two defaults are not interchangeable.
    EXPECT_EQ(i.recolor.full, 0xFF000000u);
    EXPECT_EQ(i.recolor_opa, 0);
    EXPECT_EQ(i.opa, 255);
    EXPECT_EQ(i.blend_mode, 0);
    EXPECT_EQ(i.frame_id, 0);
    EXPECT_EQ(i.antialias, 1);
}

TEST(KavCDraw, FrontEndsFilterWhatCannotBeSeen) {
    KavCGuiDrawRectDsc_t r;
    kav_draw_rect_dsc_init(&r);
    struct RectCase { const char *name; KavCGuiArea_t a; bool drawn; };
    // Sizes are x2 - x1 + 1, so x 10 to 9 gives width 0 and x 10 to 10 gives 1. From -16384 to
    // 16383 the width is 32768, which a signed 16-bit coordinate turns into -32768, and the
    // rectangle is dropped; one column less gives 32767, the largest width that still draws.
    const RectCase rectCases[] = {
        {"x2 one left of x1", {10, 10, 9, 20}, false},
        {"y2 one above y1", {10, 10, 20, 9}, false},
        {"one pixel", {10, 10, 10, 10}, true},
        {"32768 wide wraps negative", {-16384, 0, 16383, 5}, false},
        {"32767 wide", {-16384, 0, 16382, 5}, true},
    };
    for (const RectCase &c : rectCases) {
        SCOPED_TRACE(c.name);
        // A new Recorder for each case keeps the call count at exactly what this one rectangle
        // caused.
        Recorder rec;
        kav_draw_rect(&rec.ctx, &r, &c.a);
        EXPECT_EQ(rec.calls.size(), c.drawn ? 1u : 0u);
    }

    KavCGuiDrawLineDsc_t l;
    kav_draw_line_dsc_init(&l);
    const KavCGuiPoint_t p1{0, 0}, p2{10, 10};
    struct LineCase { const char *name; KavCGuiCoord_t width; uint8_t opa; bool drawn; };
    // Each rejected case breaks one condition only: the width 0 line has full opacity and the
    // opacity 2 line has width 1, so a failure points at a single filter.
    const LineCase lineCases[] = {{"opa 2", 1, 2, false}, {"opa 3", 1, 3, true}, {"width 0", 0, 255, false}};
    for (const LineCase &c : lineCases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        l.width = c.width;
        l.opa = c.opa;
        kav_draw_line(&rec.ctx, &l, &p1, &p2);
        EXPECT_EQ(rec.calls.size(), c.drawn ? 1u : 0u);
    }

    KavCGuiDrawArcDsc_t a;
    kav_draw_arc_dsc_init(&a);
    struct ArcCase { const char *name; KavCGuiCoord_t width; uint8_t opa; uint16_t s, e; bool drawn; };
    // The angles are compared as given, not modulo 360: 90 to 90 is an empty arc, while 0 to 360
    // is a full circle and must be drawn.
    const ArcCase arcCases[] = {{"equal angles", 1, 255, 90, 90, false}, {"full circle", 1, 255, 0, 360, true},
                                {"opa 2", 1, 2, 0, 90, false},          {"width 0", 0, 255, 0, 90, false}};
    for (const ArcCase &c : arcCases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        a.width = c.width;
        a.opa = c.opa;
        kav_draw_arc(&rec.ctx, &a, &p1, 20, c.s, c.e);
        EXPECT_EQ(rec.calls.size(), c.drawn ? 1u : 0u);
    }

    // A context whose renderer for a primitive is not there draws nothing and does not crash.
    Recorder none(false);
    const KavCGuiArea_t area{0, 0, 9, 9};
    kav_draw_rect(&none.ctx, &r, &area);
    kav_draw_line(&none.ctx, &l, &p1, &p2);
    kav_draw_arc(&none.ctx, &a, &p1, 20, 0, 90);
    KavCGuiDrawImgDsc_t img;
    kav_draw_img_dsc_init(&img);
    const uint8_t px[4] = {};
    kav_draw_img_decoded(&none.ctx, &img, &area, px, KAV_IMG_CF_COLOR);
    kav_draw_wait_for_finish(&none.ctx);
    EXPECT_TRUE(none.calls.empty());

    Recorder rec;
    kav_draw_img_decoded(&rec.ctx, &img, &area, px, KAV_IMG_CF_COLOR);
    kav_draw_wait_for_finish(&rec.ctx);
    // Comparing the whole list checks the order and also that each front-end reaches its operation
    // exactly once.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"decoded", "wait"}));
}

TEST(KavCDraw, ImageFrontEndShowsTheErrorBoxForANullSource) {
    KavCGuiDrawImgDsc_t img;
    kav_draw_img_dsc_init(&img);
    const KavCGuiArea_t area{5, 6, 60, 40};
    // Opacity 0 must still give the box, so the null check has to come before the opacity filter.
    // With the two swapped, the first pass would record nothing.
    for (const uint8_t opa : {uint8_t{0}, uint8_t{255}}) {
        SCOPED_TRACE(opa);
        img.opa = opa;
        Recorder rec;
        kav_draw_img(&rec.ctx, &img, &area, nullptr);
        // Stops the test here when nothing was recorded, since the lines below index the first
        // element. Only the first call is pinned down; the box may draw more after its rectangle.
        ASSERT_FALSE(rec.calls.empty());
        EXPECT_EQ(rec.calls[0], "rect");
        EXPECT_EQ(rec.rects[0].x1, 5);
        EXPECT_EQ(rec.rects[0].y2, 40);
    }
    // A valid source at opacity 2 draws nothing, not even the box.
    const char *path = "A:img.bin";
    img.opa = 2;
    Recorder rec;
    kav_draw_img(&rec.ctx, &img, &area, path);
    EXPECT_TRUE(rec.calls.empty());
    // A context's own image operation that fails gets the box.
    img.opa = 255;
    Recorder own;
    // This operation records nothing itself, so whatever shows up in own.calls was drawn by the
    // front-end after seeing the result 0.
    own.ctx.draw_img = [](KavCGuiDrawCtx_t *, const KavCGuiDrawImgDsc_t *, const KavCGuiArea_t *, const void *) {
        return kav_res_t{0};
    };
    kav_draw_img(&own.ctx, &img, &area, path);
    ASSERT_FALSE(own.calls.empty());
    EXPECT_EQ(own.calls[0], "rect");
    Recorder ok;
    ok.ctx.draw_img = [](KavCGuiDrawCtx_t *, const KavCGuiDrawImgDsc_t *, const KavCGuiArea_t *, const void *) {
        return kav_res_t{1};
    };
    kav_draw_img(&ok.ctx, &img, &area, path);
    // An empty list shows two things: success suppresses the box, and the front-end does not also
    // draw the image through the other operations.
    EXPECT_TRUE(ok.calls.empty());
}

void expectArea(const KavCGuiArea_t &a, int x1, int y1, int x2, int y2) {
    EXPECT_EQ(a.x1, x1);
    EXPECT_EQ(a.y1, y1);
    EXPECT_EQ(a.x2, x2);
    EXPECT_EQ(a.y2, y2);
}

TEST(KavCDraw, ArcAreaExamples) {
    KavCGuiArea_t a;
    // Angles grow from the +x axis towards +y, which points down, so 0 to 90 covers the lower
    // right quarter: x from the centre 100 to 149 and y from 100 to 150.
    kav_draw_arc_get_area(100, 100, 50, 0, 90, 10, false, &a);
    expectArea(a, 100, 100, 149, 150);  // the table's 32767 makes 50 cos 0 come out as 49
    // Rounded ends widen the box by 6 on every side, which is 10 / 2 + 1 for width 10: 100 becomes
    // 94, 149 becomes 155 and 150 becomes 156.
    kav_draw_arc_get_area(100, 100, 50, 0, 90, 10, true, &a);
    expectArea(a, 94, 94, 155, 156);
    // A half turn already yields the box of the whole circle, 100 - 50 to 100 + 50 on both axes,
    // though the arc itself stays at or below the centre.
    kav_draw_arc_get_area(100, 100, 50, 0, 180, 10, false, &a);
    expectArea(a, 50, 50, 150, 150);
    kav_draw_arc_get_area(100, 100, 50, 30, 390, 10, false, &a);
    expectArea(a, 50, 50, 150, 150);
}

// Every case of the table must hold the whole ring between its angles: points
// sampled on the arc (radius ri..r) lie inside the area, allowing one pixel
// for the table's rounding.
TEST(KavCDraw, ArcAreaHoldsTheArc) {
    // The fixed seed together with plain remainders, instead of a library distribution, produces
    // the same arcs with every standard library, so a failure can be repeated.
    std::mt19937 rng(7);
    const double kPi = 3.14159265358979323846;
    for (int n = 0; n < 3000; n++) {
        // The length runs from 1 to 359, so neither an empty arc nor a full turn occurs. That lets
        // the code below read an end smaller than the start as a wrap past 360.
        const int s = static_cast<int>(rng() % 361), len = 1 + static_cast<int>(rng() % 359);
        int t = s + len;
        if (t > 360 && rng() % 2) t -= 360;  // both ways of writing an arc past 360
        // The width is at most r, so the inner radius r - w used for sampling stays between 0 and
        // r - 1.
        const int r = 5 + static_cast<int>(rng() % 200), w = 1 + static_cast<int>(rng() % static_cast<uint32_t>(r));
        const bool rounded = rng() % 2;
        KavCGuiArea_t a;
        kav_draw_arc_get_area(300, 300, static_cast<uint16_t>(r), static_cast<uint16_t>(s), static_cast<uint16_t>(t),
                              static_cast<KavCGuiCoord_t>(w), rounded, &a);
        // Undoes the wrapped form so that sampling runs forward: 300 to 40 becomes 300 to 400.
        const int to = t < s ? t + 360 : t;
        for (int i = 0; i <= 64; i++) {
            const double ang = (s + (to - s) * i / 64.0) * kPi / 180.0;
            // The two edges are enough: the ring points at one angle lie on the segment between
            // them, and a rectangle holding both ends of a segment holds all of it.
            for (const int rr : {r - w, r}) {
                const double x = 300 + rr * std::cos(ang), y = 300 + rr * std::sin(ang);
                if (x < a.x1 - 1 || x > a.x2 + 1 || y < a.y1 - 1 || y > a.y2 + 1) {
                    ADD_FAILURE() << "arc " << s << ".." << t << " r " << r << " w " << w << " point (" << x << ", "
                                  << y << ") outside (" << a.x1 << ", " << a.y1 << ", " << a.x2 << ", " << a.y2 << ")";
                    // One reported arc is enough; going on could repeat the same failure for
                    // thousands of points.
                    return;
                }
            }
        }
    }
}

}  // namespace
