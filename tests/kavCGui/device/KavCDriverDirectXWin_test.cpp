// tests/kavCGui/device/KavCDriverDirectXWin_test.cpp
// The Direct3D 11 window and presenter under wine with a private X server:
// every picture is read back from the back buffer (a staging copy made just
// before the present) and compared with what the CPU makes of the same data.
#include "kavCGui/device/driver/KavCDriverDirectX.h"

#include "KavDxTestWindow.h"
#include "KavTestSupport.h"
#include "kavCCoreLib/asserts/KavCAssert.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/window/KavCGuiCompositor.h"
#include "kavCGui/window/KavCGuiVideo.h"
#include "kavCMedia/colorspaces/KavCMediaPixelConvert.h"

#include <windows.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t kW = 320;
constexpr int32_t kH = 200;

// One window and display for the whole suite: without a window manager
// every DestroyWindow costs seconds.
class Window : public kavtest::DxWindowTest<kW, kH> {
protected:
    void SetUp() override {
        DxWindowTest::SetUp();
        if (HasFatalFailure()) return;
        for (int32_t i = 0; i < 8; ++i) directx_layer_destroy(i);
        kav_video_pump_events();
    }

    // Flushes `px` (rows as wide as the area) as the last flush of a refresh,
    // which presents.
    static void flushLast(const KavCGuiArea_t &a, std::vector<KavCGuiColor_t> &px) {
        draw_buf_.flushing.store(1);
        draw_buf_.flushing_last.store(1);
        kav_video_flush(&drv_, &a, px.data());
    }
    static void flushPart(const KavCGuiArea_t &a, std::vector<KavCGuiColor_t> &px) {
        draw_buf_.flushing.store(1);
        draw_buf_.flushing_last.store(0);
        kav_video_flush(&drv_, &a, px.data());
    }
    static void fillGui(uint32_t colour) {
        std::vector<KavCGuiColor_t> px(static_cast<size_t>(kW * kH));
        for (auto &p : px) p.full = colour;
        flushLast(whole(), px);
    }
    static KavCGuiArea_t whole() { return {0, 0, kW - 1, kH - 1}; }
    static void present() { flushLast(KavCGuiArea_t{0, 0, -1, -1}, dummy_); }

    static inline KavCGuiDispDrawBuf_t &draw_buf_ = win_.draw_buf;
    static inline KavCGuiDispDrv_t &drv_ = win_.drv;
    static inline std::vector<KavCGuiColor_t> dummy_ = std::vector<KavCGuiColor_t>(1);
};

uint32_t rgbOf(uint32_t argb) { return argb & 0x00FFFFFFu; }

// Largest channel difference between a read-back pixel and an RGBA byte triple.
int channelDiff(uint32_t bgra, const uint8_t *rgba) {
    const int r = static_cast<int>((bgra >> 16) & 0xFF), g = static_cast<int>((bgra >> 8) & 0xFF),
              b = static_cast<int>(bgra & 0xFF);
    return std::max({std::abs(r - rgba[0]), std::abs(g - rgba[1]), std::abs(b - rgba[2])});
}

TEST_F(Window, TheShadersCompileAndLayersAreAvailable) {
    EXPECT_TRUE(kav_video_layers_available());
    int32_t w = 0, h = 0;
    kav_video_get_sizes(&w, &h);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    EXPECT_NE(directx_get_hwnd(), nullptr);
    EXPECT_TRUE(KavCGuiCompositor_canMove());
}

TEST_F(Window, TheGuiPictureIsPresentedOneTexelPerPixel) {
    std::vector<KavCGuiColor_t> px(static_cast<size_t>(kW * kH));
    std::mt19937 rng(7);
    for (auto &p : px) p.full = rng() | 0xFF000000u;
    flushLast(whole(), px);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            ASSERT_EQ(at(x, y), px[static_cast<size_t>(y * kW + x)].full) << x << "," << y;
}

// Areas hanging off each edge: only the part inside the texture is copied,
// starting from the area's first visible pixel.
TEST_F(Window, FlushesHangingOffEachEdgeLandWhereTheyBelong) {
    struct Case {
        const char *name;
        KavCGuiArea_t area;
    };
    const Case cases[] = {
        {"left", {-7, 20, 30, 40}},           {"top", {15, -9, 40, 30}},
        {"right", {300, 50, 340, 60}},        {"bottom", {100, 190, 130, 230}},
        {"all sides", {-3, -4, kW + 5, kH + 6}}, {"corner", {-10, -10, 4, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fillGui(0xFF000000u);
        const int32_t aw = c.area.x2 - c.area.x1 + 1, ah = c.area.y2 - c.area.y1 + 1;
        std::vector<KavCGuiColor_t> px(static_cast<size_t>(aw * ah));
        // Each pixel names its own place in the area.
        for (int32_t y = 0; y < ah; ++y)
            for (int32_t x = 0; x < aw; ++x) px[static_cast<size_t>(y * aw + x)].full = 0xFF000000u | static_cast<uint32_t>((y << 10) | x);
        flushLast(c.area, px);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const bool in = x >= c.area.x1 && x <= c.area.x2 && y >= c.area.y1 && y <= c.area.y2;
                const uint32_t want =
                    in ? 0xFF000000u | static_cast<uint32_t>(((y - c.area.y1) << 10) | (x - c.area.x1)) : 0xFF000000u;
                ASSERT_EQ(at(x, y), want) << x << "," << y;
            }
    }
}

TEST_F(Window, BgraLayersOverAndUnderTheGui) {
    // The GUI: opaque grey with a fully transparent hole (a punched canvas).
    std::vector<KavCGuiColor_t> gui(static_cast<size_t>(kW * kH));
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            gui[static_cast<size_t>(y * kW + x)].full = (x >= 40 && x < 100 && y >= 30 && y < 90) ? 0u : 0xFF808080u;
    const int32_t lw = 101, lh = 77;
    std::vector<uint32_t> pic(static_cast<size_t>(lw * lh));
    std::mt19937 rng(3);
    for (auto &p : pic) p = rng() | 0xFF000000u;
    const int32_t under = kav_video_layer_create();
    ASSERT_GE(under, 0);
    ASSERT_TRUE(kav_video_layer_set_bgra(under, pic.data(), lw, lh, lw * 4));
    kav_video_layer_set_rect(under, 20, 20, lw, lh, true);
    kav_video_layer_set_under(under, true);
    flushLast(whole(), gui);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const bool hole = x >= 40 && x < 100 && y >= 30 && y < 90;
            const uint32_t want = hole ? pic[static_cast<size_t>((y - 20) * lw + (x - 20))] : 0xFF808080u;
            ASSERT_EQ(rgbOf(at(x, y)), rgbOf(want)) << x << "," << y;
        }
    // Over the GUI the whole layer shows, hole or not.
    kav_video_layer_set_under(under, false);
    kav_video_pump_events();  // the layers changed: the pump presents
    for (int32_t y = 20; y < 20 + lh; ++y)
        for (int32_t x = 20; x < 20 + lw; ++x)
            ASSERT_EQ(rgbOf(at(x, y)), rgbOf(pic[static_cast<size_t>((y - 20) * lw + (x - 20))])) << x << "," << y;
    EXPECT_EQ(rgbOf(at(5, 5)), 0x808080u);
}

TEST_F(Window, YuvLayersMatchTheCpuConversion) {
    struct Case {
        const char *name;
        int32_t w, h;
        bool bt709;
    };
    const Case cases[] = {{"BT.601 odd", 317, 199, false}, {"BT.709 odd", 253, 181, true},
                          {"BT.709 1919x1079", 1919, 1079, true}, {"BT.601 1x1", 1, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        // Rows padded as a decoder pads them.
        const int32_t ys = (c.w + 63) / 64 * 64, cs = (cw + 63) / 64 * 64;
        std::vector<uint8_t> y(static_cast<size_t>(ys * c.h)), u(static_cast<size_t>(cs * ch)), v(u.size());
        // Any luma (the layer shows it one texel a pixel); chroma in blocks
        // of 8 x 8 samples, compared only where a pixel's chroma neighbours
        // share its block: the GPU interpolates chroma, the CPU takes the
        // co-sited sample, and the two agree only away from block edges.
        std::mt19937 rng(static_cast<uint32_t>(c.w));
        for (int32_t j = 0; j < c.h; ++j)
            for (int32_t i = 0; i < c.w; ++i) y[static_cast<size_t>(j * ys + i)] = static_cast<uint8_t>(16 + rng() % 220);
        for (int32_t j = 0; j < ch; ++j)
            for (int32_t i = 0; i < cw; ++i) {
                const uint32_t block = static_cast<uint32_t>((j / 8) * 64 + i / 8) * 2654435761u;
                u[static_cast<size_t>(j * cs + i)] = static_cast<uint8_t>(16 + (block >> 8) % 225);
                v[static_cast<size_t>(j * cs + i)] = static_cast<uint8_t>(16 + (block >> 20) % 225);
            }
        auto inside = [&](int32_t x, int32_t yy) {
            const int32_t ci = x / 2, cj = yy / 2;
            return ci % 8 != 0 && ci % 8 != 7 && cj % 8 != 0 && cj % 8 != 7 && ci + 1 < cw && cj + 1 < ch;
        };
        const int32_t layer = kav_video_layer_create();
        ASSERT_GE(layer, 0);
        ASSERT_TRUE(kav_video_layer_set_yuv420(layer, y.data(), ys, u.data(), cs, v.data(), cs, c.w, c.h, c.bt709));
        int32_t tw = 0, th = 0;
        ASSERT_TRUE(directx_test_layer_texture_size(layer, 1, &tw, &th));
        EXPECT_EQ(tw, cw);
        EXPECT_EQ(th, ch);
        kav_video_layer_set_rect(layer, 0, 0, c.w, c.h, true);
        present();
        std::vector<uint8_t> rgba(static_cast<size_t>(c.w * c.h * 4));
        const uint8_t *planes[3] = {y.data(), u.data(), v.data()};
        const uint32_t strides[3] = {static_cast<uint32_t>(ys), static_cast<uint32_t>(cs), static_cast<uint32_t>(cs)};
        ASSERT_EQ(KavCMedia_PixelConvert_toRgbaWithColorSpace(
                      KAV_MEDIA_PIXEL_FORMAT_YUV420P, static_cast<uint32_t>(c.w), static_cast<uint32_t>(c.h), planes,
                      strides, c.bt709 ? KAV_MEDIA_YUV_COLOR_SPACE_BT709 : KAV_MEDIA_YUV_COLOR_SPACE_BT601,
                      KAV_MEDIA_YUV_RANGE_LIMITED, rgba.data(), static_cast<uint32_t>(c.w * 4)),
                  KAV_OK);
        int worst = 0, wx = 0, wy = 0;
        for (int32_t yy = 0; yy < std::min(c.h, kH); ++yy)
            for (int32_t xx = 0; xx < std::min(c.w, kW); ++xx) {
                if (!inside(xx, yy)) continue;
                const int d = channelDiff(at(xx, yy), &rgba[static_cast<size_t>((yy * c.w + xx) * 4)]);
                if (d > worst) {
                    worst = d;
                    wx = xx;
                    wy = yy;
                }
            }
        const uint8_t *want = &rgba[static_cast<size_t>((wy * c.w + wx) * 4)];
        EXPECT_LE(worst, 2) << "at " << wx << "," << wy << " read back " << std::hex << at(wx, wy) << " cpu "
                            << int(want[0]) << " " << int(want[1]) << " " << int(want[2]);
        kav_video_layer_destroy(layer);
    }
}

TEST_F(Window, Bt601RedIsPureRed) {
    const int32_t layer = kav_video_layer_create();
    ASSERT_GE(layer, 0);
    std::vector<uint8_t> y(64 * 64, 81), u(32 * 32, 90), v(32 * 32, 240);
    ASSERT_TRUE(kav_video_layer_set_yuv420(layer, y.data(), 64, u.data(), 32, v.data(), 32, 64, 64, false));
    kav_video_layer_set_rect(layer, 10, 10, 64, 64, true);
    present();
    const uint32_t px = at(40, 40);
    EXPECT_GE((px >> 16) & 0xFF, 253u);
    EXPECT_LE((px >> 8) & 0xFF, 2u);
    EXPECT_LE(px & 0xFF, 2u);
}

TEST_F(Window, LayerRulesSizesOrderAndClip) {
    const int32_t a = kav_video_layer_create(), b = kav_video_layer_create();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    std::vector<uint32_t> wide(16385, 0xFF00FF00u);
    EXPECT_FALSE(kav_video_layer_set_bgra(a, wide.data(), 16385, 1, 16385 * 4));
    EXPECT_TRUE(kav_video_layer_set_bgra(a, wide.data(), 16384, 1, 16384 * 4));
    EXPECT_FALSE(kav_video_layer_set_bgra(a, wide.data(), 16, 1, 60));  // rows shorter than the width
    EXPECT_FALSE(kav_video_layer_set_bgra(a, nullptr, 16, 1, 64));
    EXPECT_FALSE(kav_video_layer_set_bgra(9, wide.data(), 16, 1, 64));
    std::vector<uint32_t> red(50 * 50, 0xFFFF0000u), blue(50 * 50, 0xFF0000FFu);
    ASSERT_TRUE(kav_video_layer_set_bgra(a, red.data(), 50, 50, 200));
    ASSERT_TRUE(kav_video_layer_set_bgra(b, blue.data(), 50, 50, 200));
    kav_video_layer_set_rect(a, 0, 0, 50, 50, true);
    kav_video_layer_set_rect(b, 25, 0, 50, 50, true);
    kav_video_layer_set_under(a, true);
    kav_video_layer_set_under(b, true);
    kav_video_layer_set_order(a, 2);
    kav_video_layer_set_order(b, 1);
    fillGui(0u);  // fully transparent GUI: the layers show everywhere they lie
    int32_t order[8];
    ASSERT_EQ(directx_test_draw_order(order, 8), 2u);
    EXPECT_EQ(order[0], b);
    EXPECT_EQ(order[1], a);
    EXPECT_EQ(rgbOf(at(30, 10)), 0xFF0000u);  // a, drawn last, covers b
    kav_video_layer_set_order(a, 1);
    present();
    ASSERT_EQ(directx_test_draw_order(order, 8), 2u);
    EXPECT_EQ(order[0], std::min(a, b));  // equal orders go by index
    // A clip of width 0 is no clip; a clip cuts the layer.
    kav_video_layer_set_clip(a, 0, 0, 0, 30);
    kav_video_layer_set_order(a, 5);
    present();
    EXPECT_EQ(rgbOf(at(30, 40)), 0xFF0000u);
    kav_video_layer_set_clip(a, 0, 0, 50, 20);
    present();
    EXPECT_EQ(rgbOf(at(30, 40)), 0x0000FFu);
    EXPECT_EQ(rgbOf(at(30, 10)), 0xFF0000u);
    EXPECT_EQ(rgbOf(at(10, 40)), 0x000000u);  // clipped away, the GUI is transparent black
    for (int i = 0; i < 6; ++i) EXPECT_GE(kav_video_layer_create(), 0);
    EXPECT_EQ(kav_video_layer_create(), -1);  // all 8 in use
}

// Under layers whose rectangle and clip hang off the window, cover it whole
// or overlap each other: the GUI around and over them is still all there,
// pixel for pixel, against a model of the composition.
TEST_F(Window, GuiAroundAndOverUnderLayersIsWhole) {
    struct Placed {
        int32_t rect[4];
        int32_t clip[4];
        uint32_t colour;
    };
    struct Case {
        const char *name;
        std::vector<Placed> layers;
    };
    const Case cases[] = {
        {"inside", {{{30, 20, 100, 60}, {0, 0, 0, 0}, 0xFFFF0000u}}},
        {"whole window", {{{0, 0, kW, kH}, {0, 0, 0, 0}, 0xFF00FF00u}}},
        {"larger than the window", {{{-40, -30, kW + 90, kH + 70}, {0, 0, 0, 0}, 0xFF0000FFu}}},
        {"off the left and bottom edges", {{{-25, 150, 80, 90}, {0, 0, 0, 0}, 0xFFFFFF00u}}},
        {"clipped to less than its rectangle", {{{10, 10, 200, 150}, {50, 40, 60, 30}, 0xFF00FFFFu}}},
        {"clip reaching past the rectangle", {{{60, 60, 50, 50}, {0, 0, kW, kH}, 0xFFFF00FFu}}},
        {"two overlapping", {{{0, 0, 150, 120}, {0, 0, 0, 0}, 0xFF800000u}, {{100, 80, 200, 100}, {0, 0, 0, 0}, 0xFF008000u}}},
    };
    // The GUI: opaque noise, fully transparent in a band across the middle
    // and in a square, so each layer shows through a part and is covered elsewhere.
    std::vector<KavCGuiColor_t> gui(static_cast<size_t>(kW * kH));
    std::mt19937 rng(11);
    auto hole = [](int32_t x, int32_t y) { return (y >= 70 && y < 130) || (x >= 10 && x < 60 && y >= 5 && y < 55); };
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) gui[static_cast<size_t>(y * kW + x)].full = hole(x, y) ? 0u : (rng() | 0xFF000000u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> ids;
        std::vector<std::vector<uint32_t>> pics;
        for (size_t i = 0; i < c.layers.size(); ++i) {
            const Placed &p = c.layers[i];
            const int32_t id = kav_video_layer_create();
            ASSERT_GE(id, 0);
            ids.push_back(id);
            pics.emplace_back(static_cast<size_t>(p.rect[2]) * static_cast<size_t>(p.rect[3]), p.colour);
            ASSERT_TRUE(kav_video_layer_set_bgra(id, pics.back().data(), p.rect[2], p.rect[3], p.rect[2] * 4));
            kav_video_layer_set_rect(id, p.rect[0], p.rect[1], p.rect[2], p.rect[3], true);
            kav_video_layer_set_clip(id, p.clip[0], p.clip[1], p.clip[2], p.clip[3]);
            kav_video_layer_set_under(id, true);
            kav_video_layer_set_order(id, static_cast<int32_t>(i));
        }
        flushLast(whole(), gui);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                uint32_t want = gui[static_cast<size_t>(y * kW + x)].full;
                if (want == 0u) {
                    for (const Placed &p : c.layers) {  // the last one drawn (highest order) wins
                        const bool clipped = p.clip[2] > 0 && p.clip[3] > 0;
                        const int32_t *s = clipped ? p.clip : p.rect;
                        if (x >= p.rect[0] && x < p.rect[0] + p.rect[2] && y >= p.rect[1] && y < p.rect[1] + p.rect[3] &&
                            x >= s[0] && x < s[0] + s[2] && y >= s[1] && y < s[1] + s[3])
                            want = p.colour;
                    }
                }
                ASSERT_EQ(rgbOf(at(x, y)), rgbOf(want)) << x << "," << y;
            }
        for (int32_t id : ids) kav_video_layer_destroy(id);
    }
}

// A layer picture replaces the whole previous one, whatever the rows'
// padding, also when two arrive between presents.
TEST_F(Window, EachLayerPictureReplacesTheLastWhole) {
    const int32_t w = 37, h = 23, yw = 1920, yh = 1080;
    const int32_t bgra = kav_video_layer_create(), yuv = kav_video_layer_create();
    ASSERT_GE(bgra, 0);
    ASSERT_GE(yuv, 0);
    std::mt19937 rng(5);
    std::vector<uint32_t> first(static_cast<size_t>(w * h)), second(static_cast<size_t>(w * h + 9 * h));
    for (auto &p : first) p = rng() | 0xFF000000u;
    for (auto &p : second) p = rng() | 0xFF000000u;
    kav_video_layer_set_rect(bgra, 200, 150, w, h, true);
    ASSERT_TRUE(kav_video_layer_set_bgra(bgra, first.data(), w, h, w * 4));
    // Luma only varies: grey pictures, exact after the conversion.
    std::vector<uint8_t> y0(static_cast<size_t>(yw * yh), 16), y1(y0.size(), 235), chroma(static_cast<size_t>(yw / 2 * yh / 2), 128);
    kav_video_layer_set_rect(yuv, 0, 0, kW, kH, true);
    kav_video_layer_set_order(yuv, 0);
    kav_video_layer_set_order(bgra, 1);
    ASSERT_TRUE(kav_video_layer_set_yuv420(yuv, y1.data(), yw, chroma.data(), yw / 2, chroma.data(), yw / 2, yw, yh, true));
    present();
    const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    EXPECT_LE(channelDiff(at(5, 5), white), 2);
    EXPECT_EQ(rgbOf(at(200, 150)), rgbOf(first[0]));
    ASSERT_TRUE(kav_video_layer_set_yuv420(yuv, y1.data(), yw, chroma.data(), yw / 2, chroma.data(), yw / 2, yw, yh, true));
    ASSERT_TRUE(kav_video_layer_set_yuv420(yuv, y0.data(), yw, chroma.data(), yw / 2, chroma.data(), yw / 2, yw, yh, true));
    ASSERT_TRUE(kav_video_layer_set_bgra(bgra, first.data(), w, h, w * 4));
    ASSERT_TRUE(kav_video_layer_set_bgra(bgra, second.data(), w, h, (w + 9) * 4));  // padded rows
    kav_video_pump_events();  // the layers changed: the pump presents
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            if (x >= 200 && x < 200 + w && y >= 150 && y < 150 + h)
                ASSERT_EQ(rgbOf(at(x, y)), rgbOf(second[static_cast<size_t>((y - 150) * (w + 9) + (x - 200))])) << x << "," << y;
            else
                ASSERT_LE(channelDiff(at(x, y), black), 2) << x << "," << y;
        }
}

// Large pictures reach their layer textures in copies of at most 480 KiB
// (under wine a larger one waits for the device), and every row lands where
// it belongs: the window shows the rows around the bands' seams.
TEST_F(Window, LargeLayerPicturesAreCopiedInBandsWhole) {
    constexpr uint64_t kMostBytes = 480 * 1024;
    const int32_t yw = 1920, yh = 1080, top = 400;  // the window shows rows 400..599: seams at 512 (Y) and 256 (BGRA)
    const int32_t ys = yw + 32, cs = yw / 2 + 16;
    auto luma = [](int32_t x, int32_t y) { return static_cast<uint8_t>(16 + (x * 3 + y * 7) % 220); };
    std::vector<uint8_t> y(static_cast<size_t>(ys * yh)), chroma(static_cast<size_t>(cs * yh / 2), 128);
    for (int32_t j = 0; j < yh; ++j)
        for (int32_t i = 0; i < yw; ++i) y[static_cast<size_t>(j * ys + i)] = luma(i, j);
    const int32_t layer = kav_video_layer_create();
    ASSERT_GE(layer, 0);
    kav_video_layer_set_rect(layer, 0, -top, yw, yh, true);
    directx_test_layer_copy_largest();
    ASSERT_TRUE(kav_video_layer_set_yuv420(layer, y.data(), ys, chroma.data(), cs, chroma.data(), cs, yw, yh, false));
    EXPECT_LE(directx_test_layer_copy_largest(), kMostBytes);
    present();
    for (int32_t wy = 0; wy < kH; ++wy)
        for (int32_t wx = 0; wx < kW; ++wx) {
            // BT.601 grey: (Y - 16) * 1.164.
            const int want = std::min(255, static_cast<int>((luma(wx, wy + top) - 16) * 1.164 + 0.5));
            const uint8_t grey[3] = {static_cast<uint8_t>(want), static_cast<uint8_t>(want), static_cast<uint8_t>(want)};
            ASSERT_LE(channelDiff(at(wx, wy), grey), 2) << wx << "," << wy;
        }

    std::vector<uint32_t> bgra(static_cast<size_t>(yw * yh));
    for (int32_t j = 0; j < yh; ++j)
        for (int32_t i = 0; i < yw; ++i)
            bgra[static_cast<size_t>(j * yw + i)] = 0xFF000000u | ((static_cast<uint32_t>(j) * 2654435761u + static_cast<uint32_t>(i)) >> 8);
    ASSERT_TRUE(kav_video_layer_set_bgra(layer, bgra.data(), yw, yh, yw * 4));
    EXPECT_LE(directx_test_layer_copy_largest(), kMostBytes);
    present();
    for (int32_t wy = 0; wy < kH; ++wy)
        for (int32_t wx = 0; wx < kW; ++wx)
            ASSERT_EQ(rgbOf(at(wx, wy)), rgbOf(bgra[static_cast<size_t>((wy + top) * yw + wx)])) << wx << "," << wy;
    kav_video_layer_destroy(layer);
}

// The GUI is blended over an under layer only where it holds pixels that
// are not fully transparent (flushed or moved there); a picture nothing is
// shown on costs no blend at all, and the picture stays the same either way.
TEST_F(Window, TheGuiIsBlendedOverAnUnderLayerOnlyWhereItIsLit) {
    constexpr uint32_t kLayer = 0xFF2040C0u, kGui = 0xFFE0A010u;
    const int32_t id = kav_video_layer_create();
    ASSERT_GE(id, 0);
    // The layer covers the right half; the GUI starts fully transparent.
    const int32_t lx = 160;
    std::vector<uint32_t> pic(static_cast<size_t>((kW - lx) * kH), kLayer);
    ASSERT_TRUE(kav_video_layer_set_bgra(id, pic.data(), kW - lx, kH, (kW - lx) * 4));
    kav_video_layer_set_rect(id, lx, 0, kW - lx, kH, true);
    kav_video_layer_set_under(id, true);
    fillGui(0u);
    struct Step {
        const char *name;
        KavCGuiArea_t flush;  // flushed with `colour` (x2 < x1: nothing)
        uint32_t colour;
        int32_t moveDx;       // the patch at (10..19, 50..59) moved right by this much (0: no move)
        uint32_t blends;
        int32_t x, y;         // a pixel and what it shows
        uint32_t shows;
    };
    const Step steps[] = {
        {"nothing over the picture", {0, 0, -1, -1}, 0, 0, 0, 200, 100, kLayer},
        {"a patch beside the picture", {10, 50, 19, 59}, kGui, 0, 0, 15, 55, kGui},
        {"a patch over the picture", {250, 100, 252, 102}, kGui, 0, 1, 251, 101, kGui},
        {"the patch cleared again", {250, 100, 252, 102}, 0, 0, 0, 251, 101, kLayer},
        {"the patch beside moved over it", {0, 0, -1, -1}, 0, 200, 1, 215, 55, kGui},
        {"the moved patch cleared", {210, 50, 219, 59}, 0, 0, 0, 215, 55, kLayer},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.name);
        if (st.moveDx != 0) {
            const KavCGuiArea_t dst{static_cast<KavCGuiCoord_t>(10 + st.moveDx), 50,
                                    static_cast<KavCGuiCoord_t>(19 + st.moveDx), 59};
            ASSERT_TRUE(KavCGuiCompositor_moveRoot(&dst, st.moveDx, 0));
        }
        if (st.flush.x2 >= st.flush.x1) {
            std::vector<KavCGuiColor_t> px(static_cast<size_t>((st.flush.x2 - st.flush.x1 + 1) * (st.flush.y2 - st.flush.y1 + 1)));
            for (auto &p : px) p.full = st.colour;
            flushLast(st.flush, px);
        } else {
            present();
        }
        EXPECT_EQ(directx_test_gui_blends(), st.blends);
        EXPECT_EQ(rgbOf(at(st.x, st.y)), rgbOf(st.shows));
        EXPECT_EQ(rgbOf(at(300, 190)), rgbOf(kLayer));  // far from every patch
    }
    kav_video_layer_destroy(id);
}

// Around and over an under layer the GUI is drawn from quads, in one draw
// for the bands around it and one for its blend, with no viewport or
// scissor of their own; the quads are written only when they change.
TEST_F(Window, TheGuiAroundAndOverAnUnderLayerIsDrawnFromQuadsWrittenWhenTheyChange) {
    constexpr uint32_t kLayer = 0xFF2040C0u, kGui = 0xFFE0A010u;
    const int32_t id = kav_video_layer_create();
    ASSERT_GE(id, 0);
    // The layer in the middle: GUI bands on all four sides.
    const int32_t lx = 64, ly = 64, lw = 160, lh = 96;  // on the lit tiles' edges
    std::vector<uint32_t> pic(static_cast<size_t>(lw * lh), kLayer);
    ASSERT_TRUE(kav_video_layer_set_bgra(id, pic.data(), lw, lh, lw * 4));
    kav_video_layer_set_rect(id, lx, ly, lw, lh, true);
    kav_video_layer_set_under(id, true);
    std::vector<KavCGuiColor_t> gui(static_cast<size_t>(kW * kH));
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            gui[static_cast<size_t>(y * kW + x)].full =
                x >= lx && x < lx + lw && y >= ly && y < ly + lh ? 0u : kGui;
    flushLast(whole(), gui);
    struct Step {
        const char *name;
        KavCGuiArea_t flush;  // flushed with `colour` (x2 < x1: nothing)
        uint32_t colour;
        uint32_t draws, cuts;  // of the present
        uint32_t writes;       // of the quads, at most
        int32_t x, y;          // a pixel inside the layer and what it shows
        uint32_t shows;
    };
    const Step steps[] = {
        // The GUI viewport, the layer's scissor and viewport; bands and layer.
        {"bands only", {0, 0, -1, -1}, 0, 2, 3, 1, 150, 100, kLayer},
        {"bands only again", {0, 0, -1, -1}, 0, 2, 3, 0, 150, 100, kLayer},
        // And the GUI viewport again for the blend.
        {"a patch over the layer", {150, 100, 152, 102}, kGui, 3, 4, 1, 151, 101, kGui},
        {"the same again", {0, 0, -1, -1}, 0, 3, 4, 0, 151, 101, kGui},
        {"the patch cleared", {150, 100, 152, 102}, 0, 2, 3, 1, 151, 101, kLayer},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.name);
        const uint32_t before = directx_test_quad_writes();
        if (st.flush.x2 >= st.flush.x1) {
            std::vector<KavCGuiColor_t> px(static_cast<size_t>((st.flush.x2 - st.flush.x1 + 1) * (st.flush.y2 - st.flush.y1 + 1)));
            for (auto &p : px) p.full = st.colour;
            flushLast(st.flush, px);
        } else {
            present();
        }
        uint32_t draws = 0, cuts = 0;
        directx_test_last_present_calls(&draws, &cuts);
        EXPECT_EQ(draws, st.draws);
        EXPECT_EQ(cuts, st.cuts);
        EXPECT_LE(directx_test_quad_writes() - before, st.writes);
        EXPECT_EQ(rgbOf(at(st.x, st.y)), rgbOf(st.shows));
        // Each band, and the layer away from the patch.
        EXPECT_EQ(rgbOf(at(10, 10)), rgbOf(kGui));
        EXPECT_EQ(rgbOf(at(10, 190)), rgbOf(kGui));
        EXPECT_EQ(rgbOf(at(40, 100)), rgbOf(kGui));
        EXPECT_EQ(rgbOf(at(300, 100)), rgbOf(kGui));
        EXPECT_EQ(rgbOf(at(lx, ly)), rgbOf(kLayer));
        EXPECT_EQ(rgbOf(at(lx + lw - 1, ly + lh - 1)), rgbOf(kLayer));
        EXPECT_EQ(rgbOf(at(lx - 1, ly)), rgbOf(kGui));
        EXPECT_EQ(rgbOf(at(lx + lw, ly + lh - 1)), rgbOf(kGui));
    }
    kav_video_layer_destroy(id);
}

// The YUV coefficients are written when a present needs another set than
// the buffer holds, not with every present.
TEST_F(Window, TheYuvCoefficientsAreWrittenOnlyWhenTheyChange) {
    const int32_t id = kav_video_layer_create();
    ASSERT_GE(id, 0);
    std::vector<uint8_t> luma(64 * 32, 120), chroma(32 * 16, 128);
    kav_video_layer_set_rect(id, 0, 0, kW, kH, true);
    const struct {
        const char *name;
        bool bt709;
        uint32_t writes;  // at most, for the two presents
    } cases[] = {{"BT.709", true, 1}, {"BT.709 again", true, 0}, {"BT.601", false, 1}, {"BT.601 again", false, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = directx_test_constant_writes();
        ASSERT_TRUE(kav_video_layer_set_yuv420(id, luma.data(), 64, chroma.data(), 32, chroma.data(), 32, 64, 32, c.bt709));
        present();
        present();
        EXPECT_LE(directx_test_constant_writes() - before, c.writes);
    }
    // Grey in either set: the luma's conversion.
    const uint8_t grey[3] = {121, 121, 121};
    EXPECT_LE(channelDiff(at(10, 10), grey), 2);
    kav_video_layer_destroy(id);
}

TEST_F(Window, MovesShiftGuiTexturePixels) {
    std::vector<KavCGuiColor_t> px(static_cast<size_t>(kW * kH));
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) px[static_cast<size_t>(y * kW + x)].full = 0xFF000000u | static_cast<uint32_t>(y << 8 | x % 256);
    flushLast(whole(), px);
    EXPECT_FALSE(directx_move(0, 0, 10, 10, 1, 0));    // the source would start left of the texture
    EXPECT_FALSE(directx_move(kW - 5, 0, 10, 10, 0, 0));  // beyond the right edge
    const KavCGuiArea_t dst{0, 10, kW - 1, kH - 1};
    ASSERT_TRUE(KavCGuiCompositor_moveRoot(&dst, 0, 10));
    present();
    EXPECT_EQ(at(5, 10), 0xFF000005u);
    EXPECT_EQ(at(7, kH - 1), 0xFF000000u | static_cast<uint32_t>((kH - 11) << 8 | 7));
    EXPECT_EQ(at(7, 3), 0xFF000000u | static_cast<uint32_t>(3 << 8 | 7));
}

// Every removal code makes the presenter recreate the device, log it and
// have the whole display redrawn; a recreation that fails ends the loop.
TEST_F(Window, DeviceLossRecreatesAndRedrawsEverything) {
    const uint32_t codes[] = {0x887A0005u, 0x887A0006u, 0x887A0007u, 0x887A0020u};
    std::vector<KavCGuiColor_t> px(static_cast<size_t>(kW * kH));
    for (size_t i = 0; i < px.size(); ++i) px[i].full = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        const uint32_t before = directx_test_recreations();
        disp_->inv_p = 0;
        directx_test_fail_presents(code, code, 1);
        kavtest::CaptureFd out(1);
        fillGui(0xFF102030u);
        const std::string text = out.text();
        EXPECT_EQ(directx_test_recreations(), before + 1);
        char line[160];
        std::snprintf(line, sizeof line,
                      "KavCDriverDirectXWin: D3D11 device lost (Present 0x%08x, reason 0x%08x) -- recreating", code,
                      code);
        EXPECT_NE(text.find(line), std::string::npos) << text;
        kav_video_pump_events();
        ASSERT_EQ(disp_->inv_p, 1u);  // the whole screen waits for the next refresh
        EXPECT_EQ(disp_->inv_areas[0].x2, kW - 1);
        EXPECT_EQ(disp_->inv_areas[0].y2, kH - 1);
        flushLast(whole(), px);  // what that refresh draws
        EXPECT_EQ(at(17, 33), px[33 * kW + 17].full);
        EXPECT_EQ(at(kW - 1, kH - 1), px.back().full);
        EXPECT_TRUE(kav_video_layers_available());
        disp_->inv_p = 0;
    }
    // A failed Present on a device that is not lost changes nothing.
    const uint32_t before = directx_test_recreations();
    directx_test_fail_presents(0x887A0001u, 0, 1);
    fillGui(0xFF102030u);
    EXPECT_EQ(directx_test_recreations(), before);
    EXPECT_FALSE(kav_video_should_close());
}

// While the device is still busy with the last present, a new one is put
// off rather than waited for in Present; the wait looks again within a few
// milliseconds, and the next pump presents once, the newest picture of the
// GUI and the layers.
TEST_F(Window, APresentWhileTheDeviceIsBusyIsMadeLaterWithTheNewestPicture) {
    fillGui(0xFF000000u);
    const int32_t layer = kav_video_layer_create();
    ASSERT_GE(layer, 0);
    std::vector<uint32_t> red(16 * 16, 0xFFFF0000u), blue(16 * 16, 0xFF0000FFu);
    kav_video_layer_set_rect(layer, 100, 50, 16, 16, true);
    directx_test_hold_frames(true);
    const uint32_t before = directx_test_presents();
    fillGui(0xFF203040u);
    ASSERT_TRUE(kav_video_layer_set_bgra(layer, red.data(), 16, 16, 16 * 4));
    kav_video_pump_events();
    EXPECT_TRUE(directx_test_present_deferred());
    EXPECT_EQ(directx_test_presents(), before);
    // The wait gives the system a few milliseconds, not the half second it
    // was asked for: the loop looks again soon.
    kav_video_wait_events(500);
    EXPECT_LE(directx_test_last_wait_ms(), 16u) << "the wait did not look again soon";
    fillGui(0xFF405060u);
    ASSERT_TRUE(kav_video_layer_set_bgra(layer, blue.data(), 16, 16, 16 * 4));
    kav_video_pump_events();
    EXPECT_EQ(directx_test_presents(), before);
    directx_test_hold_frames(false);
    kav_video_pump_events();
    EXPECT_FALSE(directx_test_present_deferred());
    EXPECT_EQ(directx_test_presents(), before + 1);
    EXPECT_EQ(at(3, 3), 0xFF405060u);
    EXPECT_EQ(rgbOf(at(105, 55)), 0x0000FFu);
    kav_video_pump_events();
    EXPECT_EQ(directx_test_presents(), before + 1) << "presented twice";
    kav_video_wait_events(20);
    EXPECT_EQ(directx_test_last_wait_ms(), 20u) << "a wait cut short with nothing put off";
    // A device lost while a present waits: the new device presents at once.
    directx_test_hold_frames(true);
    fillGui(0xFF102030u);
    ASSERT_TRUE(directx_test_present_deferred());
    directx_test_hold_frames(false);
    const uint32_t recreations = directx_test_recreations();
    directx_test_fail_presents(0x887A0005u, 0x887A0005u, 1);
    kav_video_pump_events();
    EXPECT_EQ(directx_test_recreations(), recreations + 1);
    EXPECT_FALSE(directx_test_present_deferred());
    kav_video_pump_events();
    fillGui(0xFF708090u);
    EXPECT_EQ(at(3, 3), 0xFF708090u);
    directx_layer_destroy(layer);
}

// Presents are put off only until one that drew a layer has been carried out
// (the device's first-use work done); after that each is made when asked.
TEST_F(Window, PresentsAreOnlyPutOffUntilALayerHasBeenDrawn) {
    directx_test_capture(false);
    const int32_t layer = kav_video_layer_create();
    ASSERT_GE(layer, 0);
    std::vector<uint32_t> green(8 * 8, 0xFF00FF00u);
    kav_video_layer_set_rect(layer, 10, 10, 8, 8, true);
    ASSERT_TRUE(kav_video_layer_set_bgra(layer, green.data(), 8, 8, 8 * 4));
    const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
    while (!directx_test_warmed_up() && KavCMonotonicClock_elapsedUs(t0) < 10000000) {
        present();
        kav_video_pump_events();
        kav_video_wait_events(5);
    }
    EXPECT_TRUE(directx_test_warmed_up());
    for (int i = 0; i < 10; ++i) {
        const uint32_t before = directx_test_presents();
        present();
        EXPECT_FALSE(directx_test_present_deferred());
        EXPECT_EQ(directx_test_presents(), before + 1);
    }
    directx_layer_destroy(layer);
    directx_test_capture(true);
}

TEST_F(Window, FullScreenKeysToggleAndRestoreThePlacement) {
    HWND hwnd = static_cast<HWND>(directx_get_hwnd());
    int32_t l0 = 0, t0 = 0, w0 = 0, h0 = 0;
    ASSERT_TRUE(kav_video_get_placement(&l0, &t0, &w0, &h0));
    EXPECT_EQ(w0, kW);
    EXPECT_EQ(h0, kH);
    struct Key {
        const char *name;
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        bool toggles;
    };
    const Key keys[] = {{"F11", WM_KEYDOWN, VK_F11, 0, true},
                        {"Alt+Enter", WM_SYSKEYDOWN, VK_RETURN, 1 << 29, true},
                        {"plain Enter", WM_SYSKEYDOWN, VK_RETURN, 0, false}};
    for (const Key &k : keys) {
        SCOPED_TRACE(k.name);
        SendMessageW(hwnd, k.msg, k.wp, k.lp);
        kav_video_pump_events();
        EXPECT_EQ(kav_video_is_fullscreen(), k.toggles);
        if (k.toggles) {
            EXPECT_FALSE(kav_video_get_placement(nullptr, nullptr, nullptr, nullptr));
        }
        SendMessageW(hwnd, k.msg, k.wp, k.lp);
        kav_video_pump_events();
        EXPECT_FALSE(kav_video_is_fullscreen());
        int32_t l = 0, t = 0, w = 0, h = 0;
        ASSERT_TRUE(kav_video_get_placement(&l, &t, &w, &h));
        EXPECT_EQ(l, l0);
        EXPECT_EQ(t, t0);
        EXPECT_EQ(w, w0);
        EXPECT_EQ(h, h0);
    }
    EXPECT_EQ(SendMessageW(hwnd, WM_SYSCHAR, L'\r', 1 << 29), 0);
}

TEST_F(Window, ResizeMakesANewTextureAndResolutionMinimiseDoesNot) {
    HWND hwnd = static_cast<HWND>(directx_get_hwnd());
    const int32_t sizes[][2] = {{400, 260}, {256, 144}, {kW, kH}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(s[0]);
        RECT r{0, 0, s[0], s[1]};
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
        kav_video_pump_events();
        int32_t w = 0, h = 0;
        kav_video_get_sizes(&w, &h);
        EXPECT_EQ(w, s[0]);
        EXPECT_EQ(h, s[1]);
        EXPECT_EQ(kav_disp_get_hor_res(disp_), s[0]);
        EXPECT_EQ(kav_disp_get_ver_res(disp_), s[1]);
        // A full redraw of the new size is what the window shows.
        std::vector<KavCGuiColor_t> px(static_cast<size_t>(w * h));
        for (size_t i = 0; i < px.size(); ++i) px[i].full = 0xFF000000u | static_cast<uint32_t>(i);
        const KavCGuiArea_t all{0, 0, static_cast<KavCGuiCoord_t>(w - 1), static_cast<KavCGuiCoord_t>(h - 1)};
        flushLast(all, px);
        int32_t rw = 0, rh = 0;
        directx_test_read_back(&rw, &rh);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        EXPECT_EQ(at(w - 1, h - 1), px.back().full);
        EXPECT_EQ(at(3, 2), px[static_cast<size_t>(2 * w + 3)].full);
    }
    // A direct-mode buffer too small for a larger window keeps the GUI size;
    // the window then shows black around the picture.
    drv_.direct_mode = 1;
    RECT big{0, 0, 400, 260};
    AdjustWindowRect(&big, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(hwnd, nullptr, 0, 0, big.right - big.left, big.bottom - big.top, SWP_NOMOVE | SWP_NOZORDER);
    kav_video_pump_events();
    int32_t gw = 0, gh = 0;
    kav_video_get_sizes(&gw, &gh);
    EXPECT_EQ(gw, kW);
    EXPECT_EQ(gh, kH);
    fillGui(0xFF405060u);
    int32_t bw = 0, bh = 0;
    directx_test_read_back(&bw, &bh);
    EXPECT_EQ(bw, 400);
    EXPECT_EQ(bh, 260);
    EXPECT_EQ(at(kW - 1, kH - 1), 0xFF405060u);
    EXPECT_EQ(at(390, 250), 0xFF000000u);
    EXPECT_EQ(at(kW + 5, 10), 0xFF000000u);
    drv_.direct_mode = 0;
    RECT back{0, 0, kW, kH};
    AdjustWindowRect(&back, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(hwnd, nullptr, 0, 0, back.right - back.left, back.bottom - back.top, SWP_NOMOVE | SWP_NOZORDER);
    kav_video_pump_events();

    ShowWindow(hwnd, SW_MINIMIZE);
    kav_video_pump_events();
    int32_t w = 0, h = 0;
    kav_video_get_sizes(&w, &h);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    EXPECT_FALSE(kav_video_get_placement(nullptr, nullptr, nullptr, nullptr));
    ShowWindow(hwnd, SW_RESTORE);
    kav_video_pump_events();
    kav_video_get_sizes(&w, &h);
    EXPECT_EQ(w, kW);
}

TEST_F(Window, TitleCutAtALetterStillShows) {
    std::string title(254, 'a');
    title += "\xE2\x82\xAC";  // the euro sign would straddle the 255-byte limit
    kav_video_set_title(title.c_str());
    wchar_t text[300];
    const int n = GetWindowTextW(static_cast<HWND>(directx_get_hwnd()), text, 300);
    EXPECT_EQ(n, 254);
    kav_video_set_title("dizureruz \xE2\x80\x94 box");
    EXPECT_EQ(GetWindowTextW(static_cast<HWND>(directx_get_hwnd()), text, 300), 15);
}

TEST_F(Window, WaitTimesOutAndWakeEndsIt) {
    // Window messages left by earlier tests end a wait too: take them first.
    bool timedOut = false;
    for (int i = 0; i < 50 && !timedOut; ++i) {
        kav_video_pump_events();
        timedOut = !kav_video_wait_events(5);
    }
    EXPECT_TRUE(timedOut);
    kav_video_wake();
    EXPECT_TRUE(kav_video_wait_events(1000));
}

TEST_F(Window, DpiIs96UnawareAndTheScreensOnceAware) {
    // Awareness is set before the window opens; this suite's window opened
    // unaware, so the DPI queries answer the default.
    EXPECT_EQ(directx_get_dpi(), 96u);
    EXPECT_EQ(kav_video_get_dpi(), 0u);
    // Made aware afterwards (wine refuses the awareness contexts, so the
    // older SetProcessDPIAware is what takes): the screen's logical DPI.
    kav_video_set_dpi_per_monitor();
    HDC screen = GetDC(nullptr);
    const uint32_t logical = static_cast<uint32_t>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(directx_get_dpi(), logical);
    if (std::getenv("KAV_UI_SCALE") == nullptr) {
        EXPECT_EQ(kav_video_get_ui_scale(), (logical * 256u + 48u) / 96u);
    }
}

// Last: closing the window. WM_CLOSE destroys it; no driver function acts on
// the dead window afterwards, and a recreation that fails ends the loop.
TEST_F(Window, ZClosingTheWindowEndsTheLoopAndLeavesNothingDangling) {
    HWND hwnd = static_cast<HWND>(directx_get_hwnd());
    directx_test_fail_device_creation(true);
    directx_test_fail_presents(0x887A0005u, 0x887A0005u, 1);
    fillGui(0xFF000000u);
    directx_test_fail_device_creation(false);
    EXPECT_TRUE(kav_video_should_close());
    EXPECT_FALSE(kav_video_layers_available());
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(directx_get_hwnd(), nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
    kav_video_set_title("after");
    kav_video_set_fullscreen(true);
    EXPECT_FALSE(kav_video_is_fullscreen());
    fillGui(0xFF000000u);
    kav_video_pump_events();
    EXPECT_TRUE(kav_video_should_close());
}

}  // namespace

namespace {

// A window opened per-monitor aware answers the screen's DPI. The ctest
// entry kavCGui.device.dpi144 runs this in a wine prefix whose LogPixels is
// 144 (wine refuses the awareness contexts, so the SetProcessDPIAware
// fallback is what makes the process aware there); elsewhere it is skipped.
TEST(Dpi, AnAwareWindowAnswersTheScreensDpi) {
    const char *want = std::getenv("KAV_TEST_DPI");
    if (want == nullptr) GTEST_SKIP() << "needs a prefix with a known LogPixels (KAV_TEST_DPI)";
    const uint32_t dpi = static_cast<uint32_t>(std::atoi(want));
    kav_video_set_dpi_per_monitor();
    kav_video_set_open_size(200, 120);
    ASSERT_TRUE(kav_video_init());
    EXPECT_EQ(directx_get_dpi(), dpi);
    EXPECT_EQ(kav_video_get_ui_scale(), (dpi * 256u + 48u) / 96u);
    EXPECT_EQ(kav_video_get_dpi(), 0u);  // the facade's answer, whatever the screen
    kav_video_exit();
}

}  // namespace

namespace {

// The size variables reach the window: a width of 1280 overrides the asked
// 1600, a height out of range counts as unset and leaves the asked 900.
TEST(SizeVariables, OverrideTheAskedSizeWhenInRange) {
    _putenv_s("KAV_DIRECTX_WIDTH", "1280");
    _putenv_s("KAV_DIRECTX_HEIGHT", "99999");
    kav_video_set_open_size(1600, 900);
    const bool opened = kav_video_init();
    _putenv_s("KAV_DIRECTX_WIDTH", "");
    _putenv_s("KAV_DIRECTX_HEIGHT", "");
    ASSERT_TRUE(opened);
    int32_t w = 0, h = 0;
    kav_video_get_sizes(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 900);
    RECT rc{};
    GetClientRect(static_cast<HWND>(directx_get_hwnd()), &rc);
    EXPECT_EQ(rc.right - rc.left, 1280);
    EXPECT_EQ(rc.bottom - rc.top, 900);
    kav_video_exit();
    EXPECT_EQ(directx_get_hwnd(), nullptr);
}

}  // namespace

namespace {

// A program about to end gives the idle device back and leaves its window to
// the process; a later full exit still takes the window and the class away,
// so the window opens again. The layer slot outlives the device (a release
// keeps the slots), so the case gives its slot back: run again in the same
// process (--gtest_repeat) it would otherwise find all eight taken by the
// ninth round. A failed check still ends the window, or every later round
// would fail to register the class.
TEST(ExitKeepingTheWindow, ReleasesTheDeviceAndLeavesTheWindow) {
    struct Ending {
        int32_t layer = -1;
        ~Ending() {
            kav_video_layer_destroy(layer);
            kav_video_exit();
        }
    } ending;
    kav_video_set_open_size(320, 200);
    ASSERT_TRUE(kav_video_init());
    const int32_t layer = kav_video_layer_create();
    ASSERT_GE(layer, 0);
    ending.layer = layer;
    std::vector<uint32_t> red(64 * 64, 0xFFFF0000u);
    ASSERT_TRUE(kav_video_layer_set_bgra(layer, red.data(), 64, 64, 64 * 4));
    kav_video_layer_set_rect(layer, 0, 0, 320, 200, true);
    // A captured present is read back, so the device has done all but the
    // present itself when the exit waits for it.
    directx_test_capture(true);
    kav_video_pump_events();
    directx_test_capture(false);
    HWND hwnd = static_cast<HWND>(directx_get_hwnd());
    // The last present may take wine's device longer than the driver's
    // bound on a loaded machine (it then leaves the device to the
    // process's end): the release is awaited here, with a generous bound.
    directx_test_drain_ms(120000);
    kav_video_exit_keep_window();
    directx_test_drain_ms(0);
    EXPECT_FALSE(kav_video_layers_available()) << "the device is still there";
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(directx_get_hwnd(), hwnd);
    kav_video_exit();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(directx_get_hwnd(), nullptr);
    ASSERT_TRUE(kav_video_init());
    EXPECT_TRUE(kav_video_layers_available());
}

}  // namespace
