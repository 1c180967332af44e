// tests/kavCGui/window/KavCGuiSurface_test.cpp
#include "kavCGui/window/KavCGuiSurface.h"

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/draw/KavCDrawMask.h"
#include "kavCGui/draw/KavCGuiDrawSw.h"
#include "kavCGui/draw/KavCGuiPixelRun.h"
#include "kavCGui/window/KavCGuiCompositor.h"

#include <map>
#include <vector>

namespace {

// A stand-in for the refresh's plain drawing: every object fills what of its
// coordinates lies in the clip area with its own colour (premultiplied, so
// semi-transparent colours compose like the blender's source-over), then its
// children follow. Objects listed in `punchers` punch their whole area.
struct Painter {
    std::map<const KavCGuiObject_t *, KavCGuiColor_t> colours;
    std::vector<const KavCGuiObject_t *> punchers;
    std::vector<KavCGuiArea_t> clips;  // the clip of every call for a kept object
    int calls = 0;
    KavCGuiObject_t *deleteWhileDrawn = nullptr;  // deleted by its own drawing
};
// paint receives only the context and the object, so it finds its settings and counters through
// this pointer. SetUp aims it at the running test's painter_, and paint dereferences it unchecked.
Painter *g_painter = nullptr;

// Paints the object, then its children, depth first. It serves both as the callback given to
// _KavCGuiSurface_draw and as the reference in plainFrame. calls rises even when nothing of the
// object lies in the clip, because a child is visited whenever the clip touches its parent.
void paint(KavCGuiDrawCtx_t *ctx, KavCGuiObject_t *obj) {
    Painter &p = *g_painter;
    ++p.calls;
    // The pointer is cleared before the deletion, and paint returns at once because obj no longer
    // exists: its coordinates and children must not be read after this.
    if (obj == p.deleteWhileDrawn) {
        p.deleteWhileDrawn = nullptr;
        kav_gui_obj_del(obj);
        return;
    }
    p.clips.push_back(*ctx->clip_area);
    KavCGuiArea_t a;
    if (_kav_area_intersect(&a, &obj->coords, ctx->clip_area) && _kav_area_intersect(&a, &a, ctx->buf_area)) {
        const KavCGuiColor_t c = p.colours[obj];
        const KavCGuiArea_t &b = *ctx->buf_area;
        auto *px = static_cast<KavCGuiColor_t *>(ctx->buf);
        for (int y = a.y1; y <= a.y2; ++y)
            for (int x = a.x1; x <= a.x2; ++x) {
                // Screen coordinates become an index relative to the buffer's origin: in a buffer
                // 200 wide that starts at (50, 40), the pixel (70, 70) is 30 * 200 + 20 = 6020.
                KavCGuiColor_t &d = px[(y - b.y1) * kav_area_get_width(&b) + (x - b.x1)];
                d = kav_pixel_lay_over_one(d, c);
            }
    }
    // Punching comes after the object's own fill, which would otherwise cover the hole, and before
    // the children, which may still paint into it.
    for (const KavCGuiObject_t *q : p.punchers)
        if (q == obj) KavCGuiCompositor_punch(ctx, &obj->coords);
    for (uint32_t i = 0; i < kav_gui_obj_get_child_cnt(obj); ++i) {
        KavCGuiObject_t *c = kav_gui_obj_get_child(obj, static_cast<int32_t>(i));
        // clip lives only for this pass of the loop, so the context gets the saved pointer back
        // before the next child. Children are cut to their parent's coordinates.
        const KavCGuiArea_t *saved = ctx->clip_area;
        KavCGuiArea_t clip;
        if (_kav_area_intersect(&clip, saved, &obj->coords)) {
            ctx->clip_area = &clip;
            paint(ctx, c);
            ctx->clip_area = saved;
        }
    }
}

KavCGuiColor_t argb(uint32_t v) {
    KavCGuiColor_t c;
    c.full = v;
    return c;
}

class Surface : public kavtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        KavCGuiSurface_setBudget(KAV_SURFACE_DEFAULT_BUDGET);
        g_painter = &painter_;
        frame_.assign(static_cast<size_t>(width_ * height_), argb(0xFF204060u));
        bufArea_ = KavCGuiArea_t{0, 0, static_cast<KavCGuiCoord_t>(width_ - 1), static_cast<KavCGuiCoord_t>(height_ - 1)};
        clip_ = bufArea_;
        // The context keeps bare pointers to these members: a test may assign to clip_ or fill
        // frame_ in place and the next draw sees it, but resizing frame_ could leave buf dangling.
        ctx_.buf = frame_.data();
        ctx_.buf_area = &bufArea_;
        ctx_.clip_area = &clip_;
    }
    void TearDown() override {
        g_painter = nullptr;
        GuiTest::TearDown();
    }

    KavCGuiObject_t *box(KavCGuiObject_t *parent, int x, int y, int w, int h, uint32_t colour) {
        KavCGuiObject_t *o = kav_gui_obj_create(parent);
        kav_gui_obj_set_pos(o, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y));
        kav_gui_obj_set_size(o, static_cast<KavCGuiCoord_t>(w), static_cast<KavCGuiCoord_t>(h));
        kav_gui_obj_update_layout(o);
        painter_.colours[o] = argb(colour);
        return o;
    }

    bool draw(KavCGuiObject_t *obj) { return _KavCGuiSurface_draw(&ctx_, obj, paint); }
    // Tests compare redraws, compositions and evictions as differences between two snapshots, so
    // what earlier drawing added does not matter. surfaces and bytes are read as current amounts,
    // which fall again when a surface goes.
    KavCGuiSurfaceStats_t stats() {
        KavCGuiSurfaceStats_t s{};
        KavCGuiSurface_getStats(&s);
        return s;
    }
    // The frame as plain drawing makes it from the same background.
    std::vector<KavCGuiColor_t> plainFrame(KavCGuiObject_t *obj) {
        std::vector<KavCGuiColor_t> f(frame_.size(), argb(0xFF204060u));
        // Only the buffer is swapped; area and clip stay those of ctx_. Because paint also adds to
        // calls and clips, tests must check those before they ask for a plain frame.
        KavCGuiDrawCtx_t ctx = ctx_;
        ctx.buf = f.data();
        paint(&ctx, obj);
        return f;
    }

    Painter painter_;
    std::vector<KavCGuiColor_t> frame_;
    KavCGuiArea_t bufArea_{};
    KavCGuiArea_t clip_{};
    KavCGuiDrawCtx_t ctx_{};
};

bool sameFrames(const std::vector<KavCGuiColor_t> &a, const std::vector<KavCGuiColor_t> &b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].full != b[i].full) return false;
    return true;
}

TEST_F(Surface, DrawnOnceComposedTwiceAndEqualToPlainDrawing) {
    KavCGuiObject_t *label = box(screen(), 50, 40, 200, 100, 0xFFAA0000u);
    box(label, 10, 10, 30, 30, 0x80400000u);  // semi-transparent child, premultiplied
    KavCGuiObject_setKept(label, true);
    EXPECT_TRUE(KavCGuiObject_isKept(label));
    const auto s0 = stats();
    ASSERT_TRUE(draw(label));
    ASSERT_TRUE(draw(label));
    const auto s1 = stats();
    EXPECT_EQ(s1.redraws - s0.redraws, 1u);
    EXPECT_EQ(s1.compositions - s0.compositions, 2u);
    EXPECT_EQ(s1.surfaces, 1u);
    EXPECT_EQ(s1.bytes, 200u * 100u * 4u);
    EXPECT_EQ(painter_.calls, 2);  // the label and its child, once
    // Composed twice over the same background: an opaque label hides the
    // first composition, so the frame equals one plain drawing.
    EXPECT_TRUE(sameFrames(frame_, plainFrame(label)));
    EXPECT_TRUE(_KavCGuiSurface_stands(label));
}

TEST_F(Surface, AChangeRedrawsOnlyItsDirtyRectangle) {
    KavCGuiObject_t *label = box(screen(), 50, 40, 200, 100, 0xFFAA0000u);
    KavCGuiObject_t *text = box(label, 20, 30, 40, 10, 0xFF00AA00u);
    KavCGuiObject_setKept(label, true);
    ASSERT_TRUE(draw(label));
    const auto s0 = stats();
    // Cleared so that clips[0] is the first clip of the second draw: the label itself, painted
    // with the area of the text, 400 pixels instead of all 20,000.
    painter_.clips.clear();
    painter_.colours[text] = argb(0xFF0000AAu);
    kav_gui_obj_invalidate(text);
    ASSERT_TRUE(draw(label));
    const auto s1 = stats();
    EXPECT_EQ(s1.redraws - s0.redraws, 1u);
    EXPECT_EQ(s1.pixels_redrawn - s0.pixels_redrawn, 40u * 10u);
    ASSERT_FALSE(painter_.clips.empty());
    EXPECT_TRUE(_kav_area_is_equal(&painter_.clips[0], &text->coords));
    EXPECT_TRUE(sameFrames(frame_, plainFrame(label)));
}

TEST_F(Surface, MovingTheKeptObjectKeepsItsSurfaceMovingAChildDoesNot) {
    KavCGuiObject_t *panel = box(screen(), 50, 40, 200, 100, 0xFFAA0000u);
    KavCGuiObject_t *child = box(panel, 20, 30, 40, 10, 0xFF00AA00u);
    KavCGuiObject_setKept(panel, true);
    ASSERT_TRUE(draw(panel));
    const auto s0 = stats();
    kav_gui_obj_set_pos(panel, 60, 45);
    kav_gui_obj_update_layout(panel);
    ASSERT_EQ(panel->coords.x1, 60);
    // The first draw left the panel at its old place, which plainFrame would not show, so the
    // background is restored before the comparison.
    std::fill(frame_.begin(), frame_.end(), argb(0xFF204060u));
    ASSERT_TRUE(draw(panel));
    const auto s1 = stats();
    EXPECT_EQ(s1.redraws, s0.redraws);
    EXPECT_TRUE(sameFrames(frame_, plainFrame(panel)));

    // The child covers columns 20 to 59 of the panel and then 25 to 64, so the joined area is
    // columns 20 to 64, 45 wide, in the same 10 rows: 450 pixels.
    kav_gui_obj_set_pos(child, 25, 30);
    kav_gui_obj_update_layout(child);
    ASSERT_TRUE(draw(panel));
    const auto s2 = stats();
    EXPECT_EQ(s2.redraws - s1.redraws, 1u);
    EXPECT_EQ(s2.pixels_redrawn - s1.pixels_redrawn, 45u * 10u);  // old and new place joined
    std::fill(frame_.begin(), frame_.end(), argb(0xFF204060u));
    ASSERT_TRUE(draw(panel));
    EXPECT_TRUE(sameFrames(frame_, plainFrame(panel)));
}

TEST_F(Surface, BudgetRules) {
    KavCGuiObject_t *big = box(screen(), 0, 0, 200, 200, 0xFF112233u);
    KavCGuiObject_setKept(big, true);
    // The object needs 200 * 200 * 4 = 160,000 bytes, more than the whole budget, so both tries
    // are refused and no surface stays.
    KavCGuiSurface_setBudget(100000);
    EXPECT_FALSE(draw(big));
    EXPECT_FALSE(draw(big));
    EXPECT_EQ(stats().surfaces, 0u);

    KavCGuiSurface_setBudget(0);
    EXPECT_FALSE(_KavCGuiSurface_stands(big));
    EXPECT_FALSE(draw(big));

    // Three 100 x 100 surfaces (40,000 bytes each); the least recently used
    // goes first when the budget shrinks.
    KavCGuiSurface_setBudget(KAV_SURFACE_DEFAULT_BUDGET);
    KavCGuiObject_t *o[3];
    for (int i = 0; i < 3; ++i) {
        o[i] = box(screen(), 300 + i * 110, 0, 100, 100, 0xFF000000u + static_cast<uint32_t>(i));
        KavCGuiObject_setKept(o[i], true);
        ASSERT_TRUE(draw(o[i]));
    }
    ASSERT_TRUE(draw(o[0]));  // o[1] is now the oldest
    // From oldest to newest use the order is now o[1], o[2], o[0]. Cutting 120,000 bytes to 80,000
    // drops o[1]; drawing it again needs 40,000 more, which drops o[2] and leaves o[0].
    const auto s0 = stats();
    KavCGuiSurface_setBudget(80000);
    const auto s1 = stats();
    EXPECT_EQ(s1.evictions - s0.evictions, 1u);
    EXPECT_EQ(s1.bytes, 80000u);
    ASSERT_TRUE(draw(o[1]));  // back, at the cost of o[2]
    EXPECT_EQ(stats().evictions - s1.evictions, 1u);
    const int before = painter_.calls;
    ASSERT_TRUE(draw(o[0]));
    EXPECT_EQ(painter_.calls, before);  // still kept: composed, not redrawn
}

TEST_F(Surface, APunchedHoleRefusesTheSurfaceForGood) {
    KavCGuiObject_t *panel = box(screen(), 50, 40, 200, 100, 0xFFAA0000u);
    KavCGuiObject_t *canvas = box(panel, 20, 20, 50, 40, 0xFF000000u);
    painter_.punchers.push_back(canvas);
    KavCGuiObject_setKept(panel, true);
    EXPECT_FALSE(draw(panel));  // drawn through the surface once, then refused
    EXPECT_EQ(stats().surfaces, 0u);
    EXPECT_FALSE(_KavCGuiSurface_stands(panel));
    const int calls = painter_.calls;
    EXPECT_FALSE(draw(panel));
    EXPECT_EQ(painter_.calls, calls);  // not drawn into a surface again
    EXPECT_EQ(_KavCGuiSurface_holed(), nullptr);  // nothing is being drawn now
    // Un-keeping and keeping again gives it a fresh chance.
    KavCGuiObject_setKept(panel, false);
    KavCGuiObject_setKept(panel, true);
    EXPECT_TRUE(_KavCGuiSurface_stands(panel));
}

TEST_F(Surface, MasksCutTheComposition) {
    KavCGuiObject_t *panel = box(screen(), 50, 40, 200, 100, 0xFFAA0000u);
    KavCGuiObject_setKept(panel, true);
    KavCGuiDrawMaskRadiusParam_t radius;
    ASSERT_TRUE(kav_draw_mask_radius_init(&radius, &panel->coords, 30, false));
    const int16_t id = kav_draw_mask_add(&radius, nullptr);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(draw(panel));
    kav_draw_mask_remove_id(id);
    kav_draw_mask_free_param(&radius);
    const auto at = [&](int x, int y) { return frame_[static_cast<size_t>(y * width_ + x)].full; };
    EXPECT_EQ(at(50, 40), 0xFF204060u);     // the rounded corner stays as it was
    EXPECT_EQ(at(249, 139), 0xFF204060u);
    EXPECT_EQ(at(150, 90), 0xFFAA0000u);    // the middle is covered
    EXPECT_EQ(at(50, 90), 0xFFAA0000u);     // the straight edge too
    // Edge pixels of the curve are blends of the two colours.
    bool blended = false;
    // Row 45 lies 25 rows above the centre of the corner circle, which is near (80, 70) with
    // radius 30, so the curve crosses it at about 80 - sqrt(900 - 625), near x = 63, inside the
    // searched range.
    for (int x = 50; x < 80; ++x)
        if (at(x, 45) != 0xFF204060u && at(x, 45) != 0xFFAA0000u) blended = true;
    EXPECT_TRUE(blended);
}

TEST_F(Surface, DeletionAndUnkeepingDropTheSurface) {
    KavCGuiObject_t *panel = box(screen(), 50, 40, 200, 100, 0xFFAA0000u);
    KavCGuiObject_setKept(panel, true);
    ASSERT_TRUE(draw(panel));
    EXPECT_EQ(stats().surfaces, 1u);
    KavCGuiObject_setKept(panel, false);
    EXPECT_EQ(stats().surfaces, 0u);
    EXPECT_FALSE(_KavCGuiSurface_stands(panel));
    KavCGuiObject_setKept(panel, true);
    ASSERT_TRUE(draw(panel));
    EXPECT_EQ(stats().surfaces, 1u);
    kav_gui_obj_del(panel);
    EXPECT_EQ(stats().surfaces, 0u);
    EXPECT_EQ(stats().bytes, 0u);
    KavCGuiObject_setKept(nullptr, true);
    EXPECT_FALSE(KavCGuiObject_isKept(nullptr));
}

TEST_F(Surface, AnObjectDeletedByItsOwnDrawingLeavesNoSurface) {
    KavCGuiObject_t *panel = box(screen(), 50, 40, 200, 100, 0xFFAA0000u);
    KavCGuiObject_setKept(panel, true);
    painter_.deleteWhileDrawn = panel;
    // paint deletes the panel in the middle of its redraw. The result is still true, so a caller
    // does not go on to draw an object that is gone, and the unfinished surface goes too.
    EXPECT_TRUE(draw(panel));
    EXPECT_EQ(stats().surfaces, 0u);
    EXPECT_EQ(stats().bytes, 0u);
    EXPECT_EQ(kav_gui_obj_get_child_cnt(screen()), 0u);
}

TEST_F(Surface, NothingToDrawOutsideTheClipAndRefusedArguments) {
    KavCGuiObject_t *panel = box(screen(), 50, 40, 200, 100, 0xFFAA0000u);
    KavCGuiObject_setKept(panel, true);
    // This clip starts at column 400 and row 300, while the panel ends at column 249 and row 139.
    // Nothing to draw counts as handled, so the result is true without a call of paint.
    clip_ = KavCGuiArea_t{400, 300, 500, 400};
    EXPECT_TRUE(draw(panel));
    EXPECT_EQ(painter_.calls, 0);
    EXPECT_FALSE(_KavCGuiSurface_draw(nullptr, panel, paint));
    EXPECT_FALSE(_KavCGuiSurface_draw(&ctx_, panel, nullptr));
    kav_gui_obj_add_flag(panel, KAV_GUI_OBJ_FLAG_OVERFLOW_VISIBLE);
    // With the full clip back, the false that follows comes from the overflow flag and not from an
    // empty intersection.
    clip_ = bufArea_;
    EXPECT_FALSE(draw(panel));
    EXPECT_FALSE(_KavCGuiSurface_stands(panel));
}

TEST_F(Surface, AllocationFailuresDrawPlainlyAndLeakNothing) {
    KavCGuiObject_t *panel = box(screen(), 50, 40, 200, 100, 0xFFAA0000u);
    KavCGuiObject_setKept(panel, true);
    KavCGuiDrawMaskRadiusParam_t radius;
    // The mask is made before the failures start, so its own setup cannot fail, and the drawing is
    // tried with a mask in force.
    ASSERT_TRUE(kav_draw_mask_radius_init(&radius, &panel->coords, 10, false));
    const int16_t id = kav_draw_mask_add(&radius, nullptr);
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        std::fill(frame_.begin(), frame_.end(), argb(0xFF204060u));
        const bool handled = draw(panel);
        if (!fail.disarm()) {
            EXPECT_TRUE(handled);
            return;
        }
        // After a failure either result is allowed, but a draw that reports true must have filled
        // the middle. The fresh background keeps an earlier round's pixels from passing for it.
        if (handled) {
            EXPECT_EQ(frame_[static_cast<size_t>(90 * width_ + 150)].full, 0xFFAA0000u);
        }
        // Un-keeping drops the surface, so the next round has to allocate it again instead of
        // composing a finished one.
        KavCGuiObject_setKept(panel, false);  // start afresh
        KavCGuiObject_setKept(panel, true);
    });
    kav_draw_mask_remove_id(id);
    kav_draw_mask_free_param(&radius);
}

}  // namespace
