// tests/kavCGui/draw/KavCDrawSwRect_test.cpp
#include "kavCGui/draw/KavCDrawSwRect.h"

#include "kavCCoreLib/hash/KavCChecksum.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/draw/KavCDraw.h"
#include "kavCGui/draw/KavCDrawMask.h"

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kCx = 10, kCy = 20, kCw = 48, kCh = 40;

// The picture the oracle draws into: 48 x 40 at (10, 20), from its generator.
struct Canvas {
    KavCGuiDrawSwCtx_t sw{};
    KavCGuiArea_t bufArea{kCx, kCy, kCx + kCw - 1, kCy + kCh - 1};
    KavCGuiArea_t clip = bufArea;
    std::vector<KavCGuiColor_t> px;
    Canvas() : px(kCw * kCh) {
        uint32_t st = 5;
        auto *b = reinterpret_cast<uint8_t *>(px.data());
        for (size_t i = 0; i < px.size() * 4; i++) {
            st = st * 1103515245u + 12345u;
            b[i] = static_cast<uint8_t>(st >> 24);
        }
        kav_draw_sw_init_ctx(nullptr, ctx());
        sw.base_draw.buf = px.data();
        sw.base_draw.buf_area = &bufArea;
        sw.base_draw.clip_area = &clip;
    }
    KavCGuiDrawCtx_t *ctx() { return &sw.base_draw; }
    KavCGuiColor_t at(int x, int y) const { return px[static_cast<size_t>((y - kCy) * kCw + (x - kCx))]; }
    uint32_t crc() const {
        return KavCHash_Crc32_compute(reinterpret_cast<const uint8_t *>(px.data()), static_cast<uint32_t>(px.size() * 4));
    }
};

KavCGuiColor_t hexColor(const std::string &s) {
    KavCGuiColor_t c;
    c.full = static_cast<uint32_t>(std::stoul(s, nullptr, 16));
    return c;
}

// The descriptor and clip of one oracle line (fields 1..32).
struct RectCase {
    KavCGuiArea_t area;
    KavCGuiArea_t clip;
    KavCGuiDrawRectDsc_t dsc;
};

RectCase parseCase(const std::vector<std::string> &f) {
    RectCase c;
    auto n = [&](size_t i) { return static_cast<int16_t>(std::stoi(f[i])); };
    auto u8 = [&](size_t i) { return static_cast<uint8_t>(std::stoi(f[i])); };
    c.area = {n(1), n(2), n(3), n(4)};
    c.clip = {n(5), n(6), n(7), n(8)};
    KavCGuiDrawRectDsc_t &d = c.dsc;
    kav_draw_rect_dsc_init(&d);
    d.radius = n(9);
    d.blend_mode = u8(10);
    d.bg_opa = u8(11);
    d.bg_color = hexColor(f[12]);
    d.bg_grad.dir = static_cast<KavCGuiGradDir_t>(u8(13) & 7);
    d.bg_grad.stops_count = u8(14);
    d.bg_grad.stops[0].color = hexColor(f[15]);
    d.bg_grad.stops[0].frac = u8(16);
    d.bg_grad.stops[1].color = hexColor(f[17]);
    d.bg_grad.stops[1].frac = u8(18);
    d.border_color = hexColor(f[19]);
    d.border_width = n(20);
    d.border_opa = u8(21);
    d.border_side = static_cast<KavCGuiBorderSide_t>(u8(22) & 31);
    d.outline_color = hexColor(f[23]);
    d.outline_width = n(24);
    d.outline_pad = n(25);
    d.outline_opa = u8(26);
    d.shadow_color = hexColor(f[27]);
    d.shadow_width = n(28);
    d.shadow_ofs_x = n(29);
    d.shadow_ofs_y = n(30);
    d.shadow_spread = n(31);
    d.shadow_opa = u8(32);
    return c;
}

std::vector<std::vector<std::string>> rectLines(const char *kind) {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(kavtest::oracleText("gui_rect"));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string w; fields >> w;) f.push_back(w);
        if (!f.empty() && f[0] == kind) out.push_back(f);
    }
    return out;
}

Canvas drawCase(const RectCase &c) {
    Canvas cv;
    cv.clip = c.clip;
    kav_draw_rect(cv.ctx(), &c.dsc, &c.area);
    return cv;
}

// Plain and gradient backgrounds, square borders and the shadows of square
// objects, pixel for pixel against python3's port of the integer rules.
TEST(KavCDrawSwRect, SquareShapesMatchPythonModel) {
    const auto cases = rectLines("exact");
    ASSERT_GE(cases.size(), 230u);
    int failures = 0;
    for (const auto &f : cases) {
        ASSERT_EQ(f.size(), 34u);
        const RectCase c = parseCase(f);
        const Canvas cv = drawCase(c);
        if (cv.crc() != static_cast<uint32_t>(std::stoul(f[33], nullptr, 16))) {
            std::string line;
            for (size_t i = 1; i < 33; i++) line += f[i] + " ";
            ADD_FAILURE() << "case " << line;
            if (++failures > 10) return;
        }
        EXPECT_EQ(kav_draw_mask_get_cnt(), 0u) << "a mask left registered";
    }
}

// Rounded backgrounds, borders and outlines against the supersampled shape:
// exact away from the edge, within 32 levels on it (the masks' own rounding
// plus the sampling's); the comparator reports the largest channel
// difference and how many pixels exceed the tolerance.
TEST(KavCDrawSwRect, RoundedShapesMatchSupersampledShape) {
    const auto cases = rectLines("shape");
    ASSERT_GE(cases.size(), 15u);
    constexpr int kTolerance = 32;
    for (const auto &f : cases) {
        ASSERT_EQ(f.size(), 35u);
        const RectCase c = parseCase(f);
        SCOPED_TRACE("area " + f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " radius " + f[9] + " border " + f[20] +
                     " side " + f[22] + " outline " + f[24]);
        const Canvas cv = drawCase(c);
        const std::string expected = kavtest::oracleBytes(f[33]), edge = kavtest::oracleBytes(f[34]);
        ASSERT_EQ(expected.size(), cv.px.size() * 4);
        ASSERT_EQ(edge.size(), cv.px.size());
        int maxEdge = 0, over = 0, interiorDiffs = 0;
        for (size_t i = 0; i < cv.px.size(); i++) {
            int diff = 0;
            for (int ch = 0; ch < 4; ch++) {
                const int got = (cv.px[i].full >> (8 * ch)) & 0xFF;
                const int want = static_cast<uint8_t>(expected[i * 4 + static_cast<size_t>(ch)]);
                diff = std::max(diff, std::abs(got - want));
            }
            if (edge[i] != 0) {
                maxEdge = std::max(maxEdge, diff);
                if (diff > kTolerance) over++;
            } else if (diff != 0) {
                if (interiorDiffs++ < 3)
                    ADD_FAILURE() << "interior pixel (" << kCx + static_cast<int>(i) % kCw << ", "
                                  << kCy + static_cast<int>(i) / kCw << ") differs by " << diff;
            }
        }
        EXPECT_EQ(over, 0) << "largest edge difference " << maxEdge << ", " << over << " pixels over " << kTolerance;
        EXPECT_EQ(interiorDiffs, 0);
        EXPECT_EQ(kav_draw_mask_get_cnt(), 0u);
    }
}

KavCGuiDrawRectDsc_t rectDsc() {
    KavCGuiDrawRectDsc_t d;
    kav_draw_rect_dsc_init(&d);
    return d;
}

// Small opaque rounded fills (dots, round line ends) write their pixels
// themselves: the picture the blender gives, for sizes from one pixel,
// every radius, fills reaching past the clip and the buffer (and clips past
// the buffer), opacities from
// 253 (and one below, which the blender draws either way) and any colour
// alpha.
TEST(KavCDrawSwRect, SmallRoundedFillsEqualTheBlenders) {
    kavtest::Rng rng(7131);
    for (int iter = 0; iter < 800; iter++) {
        KavCGuiDrawRectDsc_t d;
        kav_draw_rect_dsc_init(&d);
        d.bg_color.full = static_cast<uint32_t>(rng.next());
        const KavCGuiOpa_t kOpas[] = {255, 254, 253, 200};
        d.bg_opa = kOpas[rng.below(4)];
        const int w = 1 + static_cast<int>(rng.below(iter % 5 == 0 ? 60 : 12));
        const int h = 1 + static_cast<int>(rng.below(iter % 5 == 0 ? 60 : 12));
        d.radius = static_cast<KavCGuiCoord_t>(rng.below(3) == 0 ? 0x7FFF : rng.below(static_cast<uint64_t>(h + 2)));
        const int x = kCx - 6 + static_cast<int>(rng.below(kCw + 4)), y = kCy - 6 + static_cast<int>(rng.below(kCh + 4));
        const KavCGuiArea_t a{static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y),
                              static_cast<KavCGuiCoord_t>(x + w - 1), static_cast<KavCGuiCoord_t>(y + h - 1)};
        Canvas own, blender;
        if (iter % 3 == 1) own.clip = blender.clip = KavCGuiArea_t{kCx + 5, kCy + 3, kCx + 40, kCy + 30};
        if (iter % 3 == 2) own.clip = blender.clip = KavCGuiArea_t{kCx - 20, kCy - 20, kCx + kCw + 20, kCy + kCh + 20};
        kav_draw_sw_rect(own.ctx(), &d, &a);
        _kav_draw_sw_rect_force_blender(true);
        kav_draw_sw_rect(blender.ctx(), &d, &a);
        _kav_draw_sw_rect_force_blender(false);
        ASSERT_EQ(std::memcmp(own.px.data(), blender.px.data(), own.px.size() * 4), 0) << "iter " << iter << ": " << x << "," << y << " " << w << "x" << h
                                            << " radius " << d.radius << " opa " << int{d.bg_opa};
        ASSERT_EQ(kav_draw_mask_get_cnt(), 0);
    }
}

// Opaque rounded fills of every width and height 1..40 (those the buffer
// holds whole from the corner pixels the thread keeps, the others row by
// row) against the blender, each draw compared at once: radii 0 .. circle,
// the shape whole at two places (the second finds the kept pixels), cut by
// the buffer (under its own clip and a wider one) and by the clip on each
// side, the previous shape again (kept
// shapes replaced and found), and the shape in a narrower buffer (other
// offsets for the same shape).
TEST(KavCDrawSwRect, KeptRoundedShapesEqualTheBlenders) {
    Canvas own, blender;
    Canvas narrowOwn, narrowBlender;  // rows 7 pixels shorter over the same memory
    for (Canvas *c : {&narrowOwn, &narrowBlender}) c->bufArea.x2 = c->clip.x2 = static_cast<KavCGuiCoord_t>(kCx + kCw - 8);
    kavtest::Rng rng(2027);
    KavCGuiDrawRectDsc_t d;
    kav_draw_rect_dsc_init(&d);
    KavCGuiDrawRectDsc_t prev = d;
    int prevW = 0, prevH = 0;
    // Draws d (or the previous shape) over w x h at (x, y) through `clip`
    // into both pictures of a pair and compares them.
    auto check = [&](Canvas &a, Canvas &b, const KavCGuiDrawRectDsc_t &dsc, int w, int h, int x, int y,
                     const KavCGuiArea_t &clip, const char *what) {
        const KavCGuiArea_t area{static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y),
                                 static_cast<KavCGuiCoord_t>(x + w - 1), static_cast<KavCGuiCoord_t>(y + h - 1)};
        a.clip = b.clip = clip;
        kav_draw_sw_rect(a.ctx(), &dsc, &area);
        _kav_draw_sw_rect_force_blender(true);
        kav_draw_sw_rect(b.ctx(), &dsc, &area);
        _kav_draw_sw_rect_force_blender(false);
        a.clip = b.clip = a.bufArea;
        return ::testing::AssertionResult(std::memcmp(a.px.data(), b.px.data(), a.px.size() * 4) == 0)
               << what << ": " << w << "x" << h << " at " << x << "," << y << " radius " << dsc.radius;
    };
    const KavCGuiArea_t inner{kCx + 6, kCy + 5, kCx + kCw - 7, kCy + kCh - 6};
    const KavCGuiArea_t outer{kCx - 50, kCy - 50, kCx + kCw + 50, kCy + kCh + 50};
    for (int w = 1; w <= 40; w++) {
        for (int h = 1; h <= 40; h++) {
            const int half = std::min(w, h) / 2;
            std::vector<int> radii{0x7FFF};
            for (int r = 0; r <= half; r++)
                if (half <= 8 || r <= 3 || r >= half - 1) radii.push_back(r);
            for (const int r : radii) {
                d.radius = static_cast<KavCGuiCoord_t>(r);
                d.bg_color.full = static_cast<uint32_t>(rng.next());
                const int fx = kCx + static_cast<int>(rng.below(static_cast<uint64_t>(kCw - w + 1)));
                const int fy = kCy + static_cast<int>(rng.below(static_cast<uint64_t>(kCh - h + 1)));
                ASSERT_TRUE(check(own, blender, d, w, h, fx, fy, own.bufArea, "whole"));
                ASSERT_TRUE(check(own, blender, d, w, h, kCx + kCw - w, kCy + kCh - h, own.bufArea, "whole again"));
                if (prevW != 0) {
                    ASSERT_TRUE(check(own, blender, prev, prevW, prevH, kCx + (kCw - prevW) / 2, kCy + (kCh - prevH) / 2,
                                      own.bufArea, "previous"));
                }
                ASSERT_TRUE(check(own, blender, d, w, h, fx, fy, own.bufArea, "whole after the previous"));
                if (h > 1) {  // the same width and radius, found while the taller shape is kept
                    ASSERT_TRUE(check(own, blender, d, w, h - 1, fx, fy, own.bufArea, "one row shorter"));
                }
                // Past each side of the buffer, then of a clip inside it, by half the shape.
                const int cutX[4] = {kCx - w / 2 - 1, kCx + kCw - (w + 1) / 2, fx, fx};
                const int cutY[4] = {fy, fy, kCy - h / 2 - 1, kCy + kCh - (h + 1) / 2};
                const int clipX[4] = {inner.x1 - w / 2 - 1, inner.x2 - (w + 1) / 2 + 1, inner.x1, inner.x1};
                const int clipY[4] = {inner.y1, inner.y1, inner.y1 - h / 2 - 1, inner.y2 - (h + 1) / 2 + 1};
                for (int side = 0; side < 4; side++) {
                    ASSERT_TRUE(check(own, blender, d, w, h, cutX[side], cutY[side], own.bufArea, "cut by the buffer"))
                        << " side " << side;
                    ASSERT_TRUE(check(own, blender, d, w, h, cutX[side], cutY[side], outer,
                                      "cut by the buffer inside a wider clip"))
                        << " side " << side;
                    ASSERT_TRUE(check(own, blender, d, w, h, clipX[side], clipY[side], inner, "cut by the clip"))
                        << " side " << side;
                }
                if (w <= kCw - 7) {
                    ASSERT_TRUE(check(narrowOwn, narrowBlender, d, w, h, kCx, kCy + kCh - h, narrowOwn.bufArea,
                                      "narrower buffer"));
                }
                prev = d;
                prevW = w;
                prevH = h;
                ASSERT_EQ(kav_draw_mask_get_cnt(), 0);
            }
        }
    }
}

// A dot whose radius tables cannot be had is drawn as the mask then gives
// it (the plain rectangle) and is not kept: with memory back, the same
// shape comes out round again, as the blender draws it.
// A dot with anything more than its opaque rounded fill to draw, or a mask
// to go through, leaves the dot entry for the layers that draw the rest:
// each case against the blender.
TEST(KavCDrawSwRect, DotWithMoreToDrawIsDrawnWhole) {
    struct Case {
        const char *what;
        void (*set)(KavCGuiDrawRectDsc_t &d);
    };
    static const char kSymbol[] = "o";
    const Case cases[] = {
        {"plain", [](KavCGuiDrawRectDsc_t &) {}},
        {"shadow", [](KavCGuiDrawRectDsc_t &d) { d.shadow_width = 4; d.shadow_ofs_x = 2; }},
        {"background symbol", [](KavCGuiDrawRectDsc_t &d) { d.bg_img_src = kSymbol; }},
        {"border", [](KavCGuiDrawRectDsc_t &d) { d.border_width = 2; d.border_color = kav_color_hex(0xF0E010); }},
        {"border on one side", [](KavCGuiDrawRectDsc_t &d) { d.border_width = 1; d.border_side = KAV_BORDER_SIDE_TOP; }},
        {"outline", [](KavCGuiDrawRectDsc_t &d) { d.outline_width = 2; d.outline_color = kav_color_hex(0x10E0F0); }},
        {"gradient", [](KavCGuiDrawRectDsc_t &d) { d.bg_grad.dir = KAV_GRAD_DIR_VER; }},
        {"translucent", [](KavCGuiDrawRectDsc_t &d) { d.bg_opa = 200; }},
        {"additive", [](KavCGuiDrawRectDsc_t &d) { d.blend_mode = KAV_BLEND_MODE_ADDITIVE; }},
    };
    const KavCGuiArea_t dots[2] = {{24, 30, 35, 41}, {24, 30, 31, 37}};
    KavCGuiDrawMaskFadeParam_t fade;
    const KavCGuiArea_t fadeArea{kCx, kCy, kCx + kCw - 1, kCy + kCh - 1};
    kav_draw_mask_fade_init(&fade, &fadeArea, 255, 30, 40, 40);
    for (const bool masked : {false, true}) {
        for (const Case &c : cases) {
            for (const KavCGuiArea_t &dot : dots) {
                KavCGuiDrawRectDsc_t d = rectDsc();
                d.radius = 0x7FFF;
                d.bg_color = kav_color_hex(0x204060);
                c.set(d);
                const int16_t id = masked ? kav_draw_mask_add(&fade, nullptr) : int16_t{-1};
                Canvas own, blender;
                kav_draw_sw_rect(own.ctx(), &d, &dot);
                _kav_draw_sw_rect_force_blender(true);
                kav_draw_sw_rect(blender.ctx(), &d, &dot);
                _kav_draw_sw_rect_force_blender(false);
                kav_draw_mask_remove_id(id);
                EXPECT_EQ(std::memcmp(own.px.data(), blender.px.data(), own.px.size() * 4), 0)
                    << c.what << (masked ? ", under a mask" : "") << ", " << kav_area_get_width(&dot) << " wide";
            }
        }
    }
    EXPECT_EQ(kav_draw_mask_get_cnt(), 0);
    kav_mem_buf_free_all();
}

TEST(KavCDrawSwRect, KeptShapeWithoutTablesIsNotKept) {
    KavCGuiDrawRectDsc_t d = rectDsc();
    d.radius = 0x7FFF;
    d.bg_color = kav_color_hex(0x204060);
    const KavCGuiArea_t dot{20, 28, 28, 36};
    const KavCGuiArea_t others[2] = {{30, 40, 32, 42}, {30, 40, 33, 43}};
    int fired = 0;
    for (int64_t n = 0; n < 64; n++) {
        Canvas scratch;
        for (const KavCGuiArea_t &o : others) kav_draw_sw_rect(scratch.ctx(), &d, &o);  // the dot no longer kept
        _kav_draw_mask_cleanup();  // nor its circle tables
        kav_mem_buf_free_all();
        kavtest::FailNthAllocation fail(n);
        kav_draw_sw_rect(scratch.ctx(), &d, &dot);
        if (!fail.disarm()) break;
        fired++;
        Canvas own, blender;
        kav_draw_sw_rect(own.ctx(), &d, &dot);
        _kav_draw_sw_rect_force_blender(true);
        kav_draw_sw_rect(blender.ctx(), &d, &dot);
        _kav_draw_sw_rect_force_blender(false);
        ASSERT_EQ(std::memcmp(own.px.data(), blender.px.data(), own.px.size() * 4), 0) << "allocation " << n;
    }
    EXPECT_GT(fired, 0);
    kav_mem_buf_free_all();
}

TEST(KavCDrawSwRect, BackgroundOpacityTwoStillDrawsTheRest) {
    KavCGuiDrawRectDsc_t d = rectDsc();
    d.bg_opa = 2;
    d.border_width = 2;
    d.border_color = kav_color_hex(0x00FF00);
    d.outline_width = 1;
    d.outline_pad = 2;
    d.outline_color = kav_color_hex(0x0000FF);
    d.shadow_width = 4;
    d.shadow_ofs_y = 6;
    const KavCGuiArea_t a{20, 28, 40, 44};
    Canvas ref;
    Canvas cv;
    kav_draw_rect(cv.ctx(), &d, &a);
    EXPECT_EQ(cv.at(30, 36).full, ref.at(30, 36).full);   // no background
    EXPECT_EQ(cv.at(20, 36).full, 0xFF00FF00u);            // the border
    EXPECT_EQ(cv.at(30, 26).full, 0xFF0000FFu);            // the outline, one pixel off the object
    EXPECT_NE(cv.at(30, 50).full, ref.at(30, 50).full);    // the shadow below it
}

// A shadow under a centred object is symmetric, fades outwards and stays
// inside the shadow area; rounded or not, cut out or not. (Where the corners
// of a small shadow meet, the top corner takes the middle row, so the
// shapes here keep the corners apart.)
TEST(KavCDrawSwRect, ShadowIsSymmetricAndFades) {
    for (const int radius : {0, 3, 6}) {
        for (const uint8_t bgOpa : {uint8_t{255}, uint8_t{254}}) {
            SCOPED_TRACE("radius " + std::to_string(radius) + " bg_opa " + std::to_string(bgOpa));
            KavCGuiDrawRectDsc_t d = rectDsc();
            d.radius = static_cast<KavCGuiCoord_t>(radius);
            d.bg_opa = 0;
            d.shadow_width = 10;
            d.shadow_color = kav_color_hex(0x000000);
            Canvas cv;
            for (auto &p : cv.px) p.full = 0xFFFFFFFFu;
            const KavCGuiArea_t a{24, 30, 43, 49};  // centred on 33.5, 39.5
            if (bgOpa != 255) {
                d.bg_opa = bgOpa;
                d.bg_color = kav_color_hex(0xFFFFFF);
            }
            kav_draw_rect(cv.ctx(), &d, &a);
            for (int y = kCy; y < kCy + kCh; y++) {
                for (int x = kCx; x < kCx + kCw; x++) {
                    const uint32_t v = cv.at(x, y).full;
                    ASSERT_EQ(v, cv.at(24 + 43 - x, y).full) << x << ", " << y;
                    if (30 + 49 - y >= kCy && 30 + 49 - y < kCy + kCh) {
                        ASSERT_EQ(v, cv.at(x, 30 + 49 - y).full) << x << ", " << y;
                    }
                    // S = the area grown by 10 / 2 + 1 = 6.
                    if (x < 18 || x > 49 || y < 24 || y > 55) {
                        ASSERT_EQ(v, 0xFFFFFFFFu) << x << ", " << y;
                    }
                }
            }
            // Darker towards the object along the middle row, left of it.
            for (int x = 18; x < 23; x++) EXPECT_GE(cv.at(x, 40).ch.red, cv.at(x + 1, 40).ch.red) << x;
            EXPECT_LT(cv.at(23, 40).ch.red, 255);
            if (bgOpa != 255) {
                EXPECT_EQ(cv.at(33, 40).full, 0xFFFFFFFFu);  // cut out under the object
            }
        }
    }
}

TEST(KavCDrawSwRect, GradientRowsAndCache) {
    // Stops at 0 and 255 over 100 rows: row 0 is exactly the first colour and
    // only row 99 exactly the second.
    KavCGuiGradDsc_t g{};
    g.stops[0] = {kav_color_hex(0x102030), 0};
    g.stops[1] = {kav_color_hex(0xF0E0D0), 255};
    g.stops_count = 2;
    g.dir = KAV_GRAD_DIR_VER;
    KavCGuiGradCache_t *m = kav_gradient_get(&g, 10, 100);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 100);
    EXPECT_EQ(m->map[0].full, 0xFF102030u);
    EXPECT_EQ(m->map[99].full, 0xFFF0E0D0u);
    for (int i = 1; i < 99; i++) {
        EXPECT_NE(m->map[i].full, 0xFFF0E0D0u) << i;
        EXPECT_EQ(m->map[i].ch.alpha, 255) << i;
    }
    EXPECT_TRUE(m->not_cached);
    kav_gradient_cleanup(m);

    // Counts of 0 and above 2 read only the stops there are.
    for (const uint8_t count : {uint8_t{0}, uint8_t{1}, uint8_t{3}, uint8_t{255}}) {
        g.stops_count = count;
        for (int i = 0; i < 100; i += 7) {
            const KavCGuiColor_t c = kav_gradient_calculate(&g, 100, static_cast<KavCGuiCoord_t>(i));
            if (count < 2) {
                EXPECT_EQ(c.full, 0xFF102030u);
            }
        }
    }
    g.stops_count = 2;

    // A sized cache answers by content: an equal gradient in another
    // descriptor gets the same entry, another size or other stops do not.
    kav_gradient_set_cache_size(4096);
    KavCGuiGradCache_t *a = kav_gradient_get(&g, 10, 100);
    KavCGuiGradDsc_t copy = g;
    KavCGuiGradCache_t *b = kav_gradient_get(&copy, 10, 100);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a->not_cached);
    EXPECT_EQ(a->life, 2u);
    KavCGuiGradCache_t *c = kav_gradient_get(&copy, 10, 101);
    EXPECT_NE(c, a);
    copy.stops[1].frac = 200;
    KavCGuiGradCache_t *d = kav_gradient_get(&copy, 10, 100);
    EXPECT_NE(d, a);
    EXPECT_NE(d->map[80].full, a->map[80].full);
    // Filling the cache drops the least used entries; the maps move with them.
    for (int h = 1; h < 40; h++) {
        KavCGuiGradCache_t *e = kav_gradient_get(&g, 5, static_cast<KavCGuiCoord_t>(h * 3));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->map[0].full, 0xFF102030u);
        EXPECT_EQ(e->map[e->count - 1].full, 0xFFF0E0D0u);
        kav_gradient_cleanup(e);
    }
    // An entry larger than the whole cache is a block of its own.
    KavCGuiGradCache_t *big = kav_gradient_get(&g, 10, 2000);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(big->not_cached);
    kav_gradient_cleanup(big);
    kav_gradient_free_cache();
}

// Every scratch buffer and mask the renderer takes can fail: it then draws
// less, never crashes, and leaves no mask registered.
TEST(KavCDrawSwRect, AllocationFailuresDrawLessAndLeaveNoMask) {
    KavCGuiDrawRectDsc_t d = rectDsc();
    d.radius = 8;
    d.border_width = 2;
    d.shadow_width = 10;
    d.outline_width = 2;
    d.bg_grad.dir = KAV_GRAD_DIR_HOR;
    d.bg_opa = 200;
    const KavCGuiArea_t a{20, 28, 45, 50};
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        kav_mem_buf_free_all();
        Canvas cv;
        kav_draw_rect(cv.ctx(), &d, &a);
        fail.disarm();
        EXPECT_EQ(kav_draw_mask_get_cnt(), 0u);
    });
    kav_mem_buf_free_all();
}

}  // namespace

namespace {

// A picture as the background: centred, or tiled from the top left and cut
// only by the clip area. Decoders come with the toolkit's start-up.
class KavCDrawSwRectImg : public kavtest::GuiTest {};

TEST_F(KavCDrawSwRectImg, BackgroundImageCentredAndTiled) {
    KavCGuiImgDsc_t *img = kav_img_buf_alloc(3, 2, KAV_IMG_CF_COLOR);
    ASSERT_NE(img, nullptr);
    const uint32_t rgb[6] = {0x110000, 0x220000, 0x330000, 0x001100, 0x002200, 0x003300};
    for (int i = 0; i < 6; i++) kav_img_buf_set_px_color(img, static_cast<KavCGuiCoord_t>(i % 3), static_cast<KavCGuiCoord_t>(i / 3),
                                 kav_color_hex(rgb[i]));
    KavCGuiDrawRectDsc_t d;
    kav_draw_rect_dsc_init(&d);
    d.bg_opa = 0;
    d.bg_img_src = img;
    const KavCGuiArea_t a{20, 30, 29, 36};  // 10 x 7
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiled" : "centred");
        d.bg_img_tiled = tiled;
        Canvas cv;
        for (auto &p : cv.px) p.full = 0xFFFFFFFFu;
        cv.clip = {10, 20, 28, 59};  // cuts the last column of the area
        kav_draw_rect(cv.ctx(), &d, &a);
        // Centred: x = 20 - 1 + 5 = 24, y = 30 - 1 + 3 = 32. Tiled: the last
        // row of tiles reaches past the area (to 37), the clip cuts at 28.
        for (int y = kCy; y < kCy + kCh; y++) {
            for (int x = kCx; x < kCx + kCw; x++) {
                uint32_t want = 0xFFFFFF;
                if (tiled && x >= 20 && x <= 28 && y >= 30 && y <= 37) want = rgb[((y - 30) % 2) * 3 + (x - 20) % 3];
                if (!tiled && x >= 24 && x <= 26 && y >= 32 && y <= 33) want = rgb[(y - 32) * 3 + (x - 24)];
                ASSERT_EQ(cv.at(x, y).full & 0xFFFFFFu, want) << x << "," << y;
            }
        }
    }
    kav_img_buf_free(img);
}

}  // namespace

namespace {

// A border band thicker than half its shape: the top and bottom bands meet,
// and every ring pixel is still blended once (twice at 128 would darken it).
TEST(KavCDrawSwRect, ThickBandBorderBlendsEveryPixelOnce) {
    KavCGuiDrawRectDsc_t d;
    kav_draw_rect_dsc_init(&d);
    d.bg_opa = 0;
    d.radius = 4;
    d.border_width = 20;
    d.border_opa = 128;
    d.border_color = kav_color_hex(0x000000);
    const KavCGuiArea_t a{12, 22, 51, 51};  // 40 x 30: the bands of 20 overlap
    Canvas cv;
    for (auto &p : cv.px) p.full = 0xFFFFFFFFu;
    kav_draw_rect(cv.ctx(), &d, &a);
    for (int y = 26; y <= 47; y++)
        for (int x = 16; x <= 47; x++) ASSERT_EQ(cv.at(x, y).full, 0xFF7F7F7Fu) << x << "," << y;
}

}  // namespace
