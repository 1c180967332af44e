// tests/kavCGui/widget/KavCGui3DCanvas_test.cpp
// The canvas against the headless back end: without layers, and with fake
// layers that record what the canvas asks of the presenter.
#include "kavCGui/widget/video/KavCGui3DCanvas.h"

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/window/KavCGuiCompositor.h"
#include "kavCGui/window/KavCGuiSurface.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

// Fixture for a 1920 x 1080 display with fake layers. The size is set in the constructor and the
// layer switch in SetUp before the base class starts, so both are in place when GuiTest::SetUp
// runs.
class Canvas : public kavtest::GuiTest {
protected:
    Canvas() {
        width_ = 1920;
        height_ = 1080;
    }
    void SetUp() override {
        KavCGuiCompositor_reset();
        // layers_ is read here and not in the constructor, so a derived fixture can still change
        // it in its own constructor.
        kav_video_headless_fake_layers(layers_);
        GuiTest::SetUp();
    }
    void TearDown() override {
        // The base class goes first, while the fake layers and the compositor are still there;
        // only then are both put back.
        GuiTest::TearDown();
        kav_video_headless_fake_layers(false);
        KavCGuiCompositor_reset();
    }
    KavCGuiObject_t *canvas(KavCGuiObject_t *parent, int x, int y, int w, int h) {
        KavCGuiObject_t *c = KavCGui3DCanvas_create(parent);
        kav_gui_obj_set_pos(c, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y));
        kav_gui_obj_set_size(c, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        // Resolves position and size at once, so that a picture set right afterwards is fitted to
        // the final rectangle.
        kav_gui_obj_update_layout(c);
        return c;
    }
    // The cast relies on the object being the first part of the canvas structure. The result is
    // dereferenced without a check, so the canvas must hold a layer. Tests keep the reference and
    // watch the record change.
    static const KavCGuiHeadlessLayer_t &layerOf(KavCGuiObject_t *c) {
        return *kav_video_headless_layer(reinterpret_cast<KavCGui3DCanvas_t *>(c)->layer);
    }
    bool picture(KavCGuiObject_t *c, int w, int h) {
        // The pixels live in the fixture, so they outlast the call. The next picture overwrites
        // them, whichever canvas it is for.
        pixels_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0xFF336699u);
        return KavCGui3DCanvas_setBgra(c, pixels_.data(), w, h, w * 4);
    }
    bool layers_ = true;
    std::vector<uint32_t> pixels_;
};

// The same fixture with the presenter offering no layers.
class CanvasWithoutLayers : public Canvas {
protected:
    CanvasWithoutLayers() { layers_ = false; }
};

TEST_F(CanvasWithoutLayers, IsAPlainBlackRectangle) {
    KavCGuiObject_t *c = canvas(screen(), 0, 0, 200, 100);
    EXPECT_FALSE(KavCGui3DCanvas_isAccelerated(c));
    std::vector<uint32_t> px(16, 0xFF000000u);
    EXPECT_FALSE(KavCGui3DCanvas_setBgra(c, px.data(), 4, 4, 16));
    // A 4 x 4 picture in 4:2:0 has 16 luma bytes and 2 x 2 = 4 bytes in each chroma plane; one
    // buffer serves as both.
    std::vector<uint8_t> y(16), uv(4);
    EXPECT_FALSE(KavCGui3DCanvas_setYuv420(c, y.data(), 4, uv.data(), 2, uv.data(), 2, 4, 4, false));
    // Without a layer these calls have nothing to act on; the canvas must come through them still
    // black and opaque.
    KavCGui3DCanvas_setFit(c, true);
    KavCGui3DCanvas_clear(c);
    KavCGui3DCanvas_refresh(c);
    EXPECT_EQ(kav_obj_get_style_prop(c, KAV_GUI_PART_MAIN, KAV_STYLE_BG_COLOR).color.full, 0xFF000000u);
    EXPECT_EQ(kav_obj_get_style_prop(c, KAV_GUI_PART_MAIN, KAV_STYLE_BG_OPA).num, 255);
    EXPECT_FALSE(kav_gui_obj_has_flag(c, KAV_GUI_OBJ_FLAG_SCROLLABLE));
    EXPECT_EQ(KavCGuiCompositor_countSurfaces(), 0u);
}

TEST_F(Canvas, LetterboxesStretchesAndClears) {
    struct Case {
        const char *name;
        int cw, ch, pw, ph;
        bool stretch;
        int x, y, w, h;
    };
    // x and y are relative to the canvas. The smaller of the two scale factors wins and the rest
    // is split evenly: 1920x1080 in 1600x1000 becomes 1600 x 900 with (1000 - 900) / 2 = 50 above.
    // 3840x2160 in 1000x600 gives a height of 562.5, cut to 562, and (600 - 562) / 2 = 19.
    const Case cases[] = {
        {"1920x1080 in 1600x1000", 1600, 1000, 1920, 1080, false, 0, 50, 1600, 900},
        {"stretched", 1600, 1000, 1920, 1080, true, 0, 0, 1600, 1000},
        {"3840x2160 in 1000x600", 1000, 600, 3840, 2160, false, 0, 19, 1000, 562},
        {"tall picture", 1000, 600, 300, 900, false, 400, 0, 200, 600},
        {"same shape", 800, 450, 1600, 900, false, 0, 0, 800, 450},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KavCGuiObject_t *c = canvas(screen(), 10, 20, k.cw, k.ch);
        ASSERT_TRUE(KavCGui3DCanvas_isAccelerated(c));
        KavCGui3DCanvas_setFit(c, k.stretch);
        ASSERT_TRUE(picture(c, k.pw, k.ph));
        const KavCGuiHeadlessLayer_t &l = layerOf(c);
        EXPECT_TRUE(l.under);
        EXPECT_TRUE(l.visible);
        EXPECT_EQ(l.rect[0], 10 + k.x);
        EXPECT_EQ(l.rect[1], 20 + k.y);
        EXPECT_EQ(l.rect[2], k.w);
        EXPECT_EQ(l.rect[3], k.h);
        EXPECT_EQ(l.pic_w, k.pw);
        // Clearing hides the layer but the canvas keeps it, so l still refers to the same record.
        KavCGui3DCanvas_clear(c);
        EXPECT_FALSE(l.visible);
        kav_gui_obj_del(c);
    }
}

TEST_F(Canvas, StacksAsTheTreeDoes) {
    KavCGuiObject_t *first = canvas(screen(), 0, 0, 100, 100);
    KavCGuiObject_t *panel = kav_gui_obj_create(screen());
    KavCGuiObject_t *second = canvas(panel, 0, 0, 100, 100);
    KavCGuiObject_t *inner = canvas(first, 10, 10, 50, 50);  // inside the first: above it
    for (KavCGuiObject_t *c : {first, second, inner}) ASSERT_TRUE(picture(c, 16, 9));
    // The order is a walk of the tree, parent before children and siblings by index: first, inner,
    // second. The order of creation does not count, as inner was made last.
    EXPECT_EQ(layerOf(first).order, 0);
    EXPECT_EQ(layerOf(inner).order, 1);
    EXPECT_EQ(layerOf(second).order, 2);
    KavCGuiObject_t *top = canvas(kav_disp_get_layer_top(disp_), 0, 0, 100, 100);
    ASSERT_TRUE(picture(top, 16, 9));
    // The display's top layer comes after the whole active screen.
    EXPECT_EQ(layerOf(top).order, 3);
    kav_gui_obj_move_to_index(panel, 0);  // the panel (and its canvas) now below the first
    // Moving an object does not ask the canvases to restack, so the test does. Refreshing one of
    // them renumbers all.
    KavCGui3DCanvas_refresh(first);
    EXPECT_EQ(layerOf(second).order, 0);
    EXPECT_EQ(layerOf(first).order, 1);
    EXPECT_EQ(layerOf(inner).order, 2);
    EXPECT_EQ(layerOf(top).order, 3);
}

// Random trees of objects and canvases under the four kinds of root: the
// orders match a python3 model of the stacking rule.
TEST_F(Canvas, StackingFollowsThePythonModel) {
    const auto cases = kavtest::oracleCases("gui_canvas_stacking", 2, 150);
    KavCGuiObject_t *other = kav_gui_obj_create(nullptr);  // a screen that is not active
    ASSERT_NE(other, nullptr);
    size_t line = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE("case " + std::to_string(++line));
        std::vector<KavCGuiObject_t *> nodes, canvases;
        // Each item is "parent:flag", separated by semicolons. The parent is a letter for one of
        // the four roots or the index of an earlier item, and the flag 1 makes a canvas. So
        // "a:0;0:1" is a plain object on the screen with a canvas inside it.
        std::stringstream ss(c[0]);
        std::string item;
        while (std::getline(ss, item, ';')) {
            const std::string p = item.substr(0, item.find(':'));
            const bool isCanvas = item.back() == '1';
            KavCGuiObject_t *parent = nullptr;
            if (p == "a") parent = screen();
            else if (p == "t") parent = kav_disp_get_layer_top(disp_);
            else if (p == "s") parent = kav_disp_get_layer_sys(disp_);
            else if (p == "o") parent = other;
            else parent = nodes[std::stoul(p)];
            KavCGuiObject_t *o = isCanvas ? KavCGui3DCanvas_create(parent) : kav_gui_obj_create(parent);
            ASSERT_NE(o, nullptr);
            nodes.push_back(o);
            if (isCanvas) canvases.push_back(o);
        }
        // One refresh has to order every canvas, under all roots. Each case needs at least one
        // canvas for this index to exist.
        KavCGui3DCanvas_refresh(canvases[0]);
        std::string got;
        // The orders are joined in the order of creation, the form in which the model gives them.
        for (KavCGuiObject_t *k : canvases) got += (got.empty() ? "" : ",") + std::to_string(layerOf(k).order);
        EXPECT_EQ(got, c[1]);
        // Children go with their parents: delete the roots' children.
        for (KavCGuiObject_t *root : {screen(), kav_disp_get_layer_top(disp_), kav_disp_get_layer_sys(disp_), other})
            kav_gui_obj_clean(root);
    }
    // Cleaning removed only its children; the extra screen was made once, outside the loop, and is
    // deleted here.
    kav_gui_obj_del(other);
}

TEST_F(Canvas, ClipsToWhatIsOnScreenAndHidesWithTheWidget) {
    KavCGuiObject_t *parent = kav_gui_obj_create(screen());
    kav_gui_obj_set_pos(parent, 100, 100);
    kav_gui_obj_set_size(parent, 200, 200);
    kav_gui_obj_update_layout(parent);
    KavCGuiObject_t *c = canvas(parent, 0, 100, 200, 200);  // the lower half hangs out of the parent
    // Stretched, so the layer rectangle equals the canvas and only the clip is affected by the
    // parent.
    KavCGui3DCanvas_setFit(c, true);
    ASSERT_TRUE(picture(c, 64, 64));
    const KavCGuiHeadlessLayer_t &l = layerOf(c);
    EXPECT_TRUE(l.visible);
    EXPECT_EQ(l.rect[1], 200);
    // The rectangle keeps its full size; cutting is left to the clip. The parent ends at y 300 and
    // the canvas starts at 200, so 100 rows remain visible.
    EXPECT_EQ(l.rect[3], 200);
    EXPECT_EQ(l.clip[0], 100);
    EXPECT_EQ(l.clip[1], 200);
    EXPECT_EQ(l.clip[2], 200);
    EXPECT_EQ(l.clip[3], 100);
    kav_gui_obj_add_flag(c, KAV_GUI_OBJ_FLAG_HIDDEN);
    // The layer is checked after a refresh, which is what applies the flag to it.
    KavCGui3DCanvas_refresh(c);
    EXPECT_FALSE(l.visible);
    // A rejected picture leaves the previous one.
    kav_gui_obj_clear_flag(c, KAV_GUI_OBJ_FLAG_HIDDEN);
    const uint32_t shown = l.pictures;
    std::vector<uint32_t> wide(16385);
    // A width of 16385 is refused. One row is enough to show it and keeps the buffer small.
    EXPECT_FALSE(KavCGui3DCanvas_setBgra(c, wide.data(), 16385, 1, 16385 * 4));
    EXPECT_EQ(l.pictures, shown);
    EXPECT_EQ(l.pic_w, 64);
}

TEST_F(Canvas, PunchesItsPictureAndMirrorsItInTheCompositor) {
    KavCGuiObject_t *c = canvas(screen(), 100, 50, 400, 200);
    ASSERT_TRUE(picture(c, 200, 50));  // letterboxed: 400 x 100 at y 100
    KavCGuiCompositorReport_t r{};
    // Takes the report of the first picture, so that later reports do not include it.
    KavCGuiCompositor_takeReport(&r);
    EXPECT_EQ(KavCGuiCompositor_countSurfaces(), 1u);

    std::vector<KavCGuiColor_t> buf(static_cast<size_t>(width_ * height_));
    // Grey marks pixels that nobody has written, so the hole and its surroundings can be told
    // apart.
    for (auto &p : buf) p.full = 0xFF808080u;
    KavCGuiArea_t bufArea{0, 0, static_cast<KavCGuiCoord_t>(width_ - 1), static_cast<KavCGuiCoord_t>(height_ - 1)};
    KavCGuiDrawCtx_t ctx{};
    ctx.buf = buf.data();
    ctx.buf_area = &bufArea;
    ctx.clip_area = &bufArea;
    kav_gui_event_send(c, KAV_EVENT_DRAW_MAIN, &ctx);
    const auto at = [&](int x, int y) { return buf[static_cast<size_t>(y * width_ + x)].full; };
    // The hole is written as 0, alpha included. The first and last picture pixels are both inside
    // it, while rows 99 and 200, still within the canvas but beyond the picture, stay untouched.
    EXPECT_EQ(at(100, 100), 0u);
    EXPECT_EQ(at(499, 199), 0u);
    EXPECT_EQ(at(300, 99), 0xFF808080u);
    EXPECT_EQ(at(300, 200), 0xFF808080u);

    // Moving the canvas moves the layer, the surface and the hole.
    kav_gui_obj_set_pos(c, 120, 50);
    kav_gui_obj_update_layout(c);
    kav_gui_event_send(c, KAV_EVENT_DRAW_POST, &ctx);
    // No refresh is called here: the layer has followed the new position by the time the draw
    // event is done.
    EXPECT_EQ(layerOf(c).rect[0], 120);
    // Setting the screen size and taking the report twice uses up the damage left by the move, so
    // the next report should begin with the new picture.
    KavCGuiCompositor_setScreenSize(width_, height_);
    KavCGuiCompositor_takeReport(&r);
    KavCGuiCompositor_takeReport(&r);
    ASSERT_TRUE(picture(c, 200, 50));
    KavCGuiCompositor_takeReport(&r);
    ASSERT_GE(r.damage_count, 1u);
    // Damage corners are inclusive and cover the picture without the bars: 120 + 400 - 1 = 519 and
    // 100 + 100 - 1 = 199.
    EXPECT_EQ(r.damage[0].x1, 120);
    EXPECT_EQ(r.damage[0].y1, 100);
    EXPECT_EQ(r.damage[0].x2, 519);
    EXPECT_EQ(r.damage[0].y2, 199);

    kav_gui_obj_del(c);
    EXPECT_EQ(KavCGuiCompositor_countSurfaces(), 0u);
    // This was the only canvas, so its layer is number 0; deleting the object must release both
    // the surface and the layer.
    EXPECT_FALSE(kav_video_headless_layer(0)->in_use);
}

TEST_F(Canvas, AKeptParentOfAPunchingCanvasIsDrawnPlainly) {
    KavCGuiObject_t *panel = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(panel, 300, 300);
    kav_gui_obj_update_layout(panel);
    KavCGuiObject_t *c = canvas(panel, 10, 10, 100, 100);
    ASSERT_TRUE(picture(c, 10, 10));
    // Keeping is switched on after the canvas has its picture, so the panel already contains a
    // hole when it is drawn.
    KavCGuiObject_setKept(panel, true);
    std::vector<KavCGuiColor_t> buf(static_cast<size_t>(width_ * height_));
    KavCGuiArea_t bufArea{0, 0, static_cast<KavCGuiCoord_t>(width_ - 1), static_cast<KavCGuiCoord_t>(height_ - 1)};
    KavCGuiDrawCtx_t ctx{};
    ctx.buf = buf.data();
    ctx.buf_area = &bufArea;
    ctx.clip_area = &bufArea;
    // Draws the object and its direct children, which is deep enough for one canvas in a panel. It
    // captures nothing, so it can be passed where a plain function pointer is wanted.
    auto drawTree = [](KavCGuiDrawCtx_t *dc, KavCGuiObject_t *o) {
        kav_gui_event_send(o, KAV_EVENT_DRAW_MAIN, dc);
        for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(o); ++i)
            kav_gui_event_send(kav_gui_obj_get_child(o, static_cast<int32_t>(i)), KAV_EVENT_DRAW_MAIN, dc);
    };
    // False means that the surface code did not draw the panel, so the caller has to. No kept
    // surface may be left standing either.
    EXPECT_FALSE(_KavCGuiSurface_draw(&ctx, panel, drawTree));
    EXPECT_FALSE(_KavCGuiSurface_stands(panel));
}

TEST_F(Canvas, TheNinthCanvasGetsNoLayer) {
    std::vector<KavCGuiObject_t *> cs;
    for (int i = 0; i < 9; ++i) cs.push_back(canvas(screen(), i * 10, 0, 10, 10));
    // Eight layers exist and are given out in order of creation. The ninth canvas is still
    // created, only without one.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(KavCGui3DCanvas_isAccelerated(cs[static_cast<size_t>(i)]));
    EXPECT_FALSE(KavCGui3DCanvas_isAccelerated(cs[8]));
    kav_gui_obj_del(cs[3]);
    // Deleting a canvas returns its layer, which the next new canvas picks up.
    EXPECT_TRUE(KavCGui3DCanvas_isAccelerated(canvas(screen(), 0, 0, 10, 10)));
}

}  // namespace
