// Scrolling by moving pixels: the picture a run of scroll steps leaves on
// the headless screen must be the picture a full redraw gives, byte for
// byte, whether the steps moved pixels or were declined.
#include "KavGuiTestFixture.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/draw/KavCDrawLabel.h"
#include "kavCGui/draw/KavCDrawRect.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/img/KavCGuiImg.h"
#include "kavCGui/window/KavCGuiCompositor.h"
#include "kavCGui/window/KavCGuiSurface.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

KavCGuiColor_t argb(uint32_t v) {
    KavCGuiColor_t c;
    c.full = v;
    return c;
}

KavCGuiCoord_t cc(int32_t v) { return static_cast<KavCGuiCoord_t>(v); }

// The counter runs on through the whole process as far as these tests are concerned, so they
// compare it before and after a step instead of expecting a fixed number.
uint64_t movesDone() {
    uint64_t moves = 0;
    KavCGuiCompositor_getMoveStats(&moves, nullptr);
    return moves;
}

// A child that writes a line of text over its box, so that glyph edges
// move too.
void textCb(KavCGuiEvent_t *e) {
    if (kav_gui_event_get_code(e) != KAV_EVENT_DRAW_MAIN) return;
    KavCGuiObject_t *obj = kav_gui_event_get_current_target(e);
    KavCGuiDrawLabelDsc_t dsc;
    kav_draw_label_dsc_init(&dsc);
    dsc.font = &kav_font_brae_sans_14;
    dsc.color = argb(0xFF102030u);
    kav_draw_label(static_cast<KavCGuiDrawCtx_t *>(kav_gui_event_get_draw_ctx(e)), &dsc, &obj->coords,
                   "Scroll me: quick brown fox 0123", nullptr);
}

// Draws nothing; being registered is what counts. With a callback in the drawing, the pixels can
// no longer be assumed to shift with the scroll offset, so the move must be declined.
void drawMainCb(KavCGuiEvent_t *) {}

// Compares the picture on the headless screen with a full redraw, and owns the image buffers the
// scenes use. Image widgets only borrow their descriptors, so a buffer must live until the widgets
// are gone.
class ScrollMoveTest : public kavtest::GuiTest {
protected:
    void TearDown() override {
        GuiTest::TearDown();  // the image widgets go first: they borrow the descriptors
        for (KavCGuiImgDsc_t *d : bufs_) kav_img_buf_free(d);
        bufs_.clear();
    }

    // Returns a copy, because the next refresh draws into the same pixels and would change both
    // sides of a comparison.
    std::vector<KavCGuiColor_t> picture() const {
        int32_t w = 0, h = 0;
        const KavCGuiColor_t *px = kav_video_headless_pixels(&w, &h);
        return std::vector<KavCGuiColor_t>(px, px + static_cast<size_t>(w) * static_cast<size_t>(h));
    }

    // Redraws everything and tells whether the picture was already that.
    ::testing::AssertionResult matchesFullRedraw() {
        // Finishes the pending redraws first, so that before holds the final result of the steps.
        // Invalidating the whole screen then replaces whatever a move left behind. The screen is
        // fully redrawn afterwards, so the steps that follow start from a correct picture.
        kav_refr_now(disp_);
        const std::vector<KavCGuiColor_t> before = picture();
        const KavCGuiArea_t all{0, 0, cc(width_ - 1), cc(height_ - 1)};
        _kav_inv_area(disp_, &all);
        kav_refr_now(disp_);
        const std::vector<KavCGuiColor_t> after = picture();
        // Reports the first difference in row order and turns the index back into a position: on a
        // screen 800 wide, index 1605 is pixel (5, 2).
        for (size_t i = 0; i < after.size(); ++i)
            if (before[i].full != after[i].full)
                return ::testing::AssertionFailure()
                       << "pixel (" << i % static_cast<size_t>(width_) << ", " << i / static_cast<size_t>(width_)
                       << ") is " << std::hex << before[i].full << ", a redraw gives " << after[i].full;
        return ::testing::AssertionSuccess();
    }

    // Fills the pixels and their alpha with random bytes. bufs_ owns the result and the caller
    // borrows it; a failed allocation gives null and records nothing. One random number is used
    // per byte, so the size of an image shifts all later random choices.
    KavCGuiImgDsc_t *image(int w, int h, std::mt19937 &rng) {
        KavCGuiImgDsc_t *d = kav_img_buf_alloc(cc(w), cc(h), KAV_IMG_CF_COLOR_ALPHA);
        if (d == nullptr) return nullptr;
        bufs_.push_back(d);
        uint8_t *p = const_cast<uint8_t *>(d->data);
        for (uint32_t i = 0; i < d->data_size; ++i) p[i] = static_cast<uint8_t>(rng());
        return d;
    }

    KavCGuiObject_t *box(KavCGuiObject_t *parent, int x, int y, int w, int h, uint32_t color) {
        KavCGuiObject_t *o = kav_gui_obj_create(parent);
        kav_gui_obj_set_pos(o, cc(x), cc(y));
        kav_gui_obj_set_size(o, cc(w), cc(h));
        kav_obj_set_style_bg_color(o, argb(color), 0);
        kav_obj_set_style_bg_opa(o, 255, 0);
        return o;
    }

    std::vector<KavCGuiImgDsc_t *> bufs_;
};

// What a scene adds around its list; most of them must make a scroll
// decline, the rest check that what is under and over the list is judged
// right where the move goes ahead.
enum Feature : int {
    kPlain,
    kPlainAgain,
    kListTransparent,
    kListTransparentOverTranslucentPanel,
    kListTransparentOverEarlierSibling,
    kListTransparentOnDisplayBackground,
    kPanelClipsCorners,
    kPanelBorderPost,
    kPanelScrollbarOverList,
    kListTranslucent,
    kListGradient,
    kListOpacity,
    kListDrawCallback,
    kListScrollRedraw,
    kListKept,
    kListHidden,
    kFloatingChild,
    kLaterSiblingOver,
    kTopLayerOver,
    kScreenNotShown,
    kPendingRedrawOverList,
    kFeatureCount
};

// Indexed by Feature, so the order must match the enum. A missing entry at the end would be null,
// and a null pointer cannot be appended to a std::string.
const char *const kFeatureNames[kFeatureCount] = {
    "plain", "plain", "list transparent", "list transparent over a translucent panel",
    "list transparent over an earlier sibling", "list and screen transparent over the display's background",
    "panel clips its corners", "panel draws its border over its children", "panel scrollbar over the list",
    "list translucent", "list gradient", "list opacity", "list draw callback", "list redraws on scroll",
    "list kept", "list hidden", "floating child", "later sibling over the list", "top layer over the list",
    "screen not shown", "pending redraw over the list",
};

TEST_F(ScrollMoveTest, StepsLeaveThePictureOfAFullRedraw) {
    // The fixed seed makes a failing scene come back on the next run. The choices share one
    // sequence, so adding or removing a draw changes the scenes after it.
    std::mt19937 rng(20261215);
    // Both ends are included: pick(-20, 80) is a remainder from 0 to 100, less 20. lo must not be
    // above hi.
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    auto chance = [&](int percent) { return pick(0, 99) < percent; };
    auto rgb = [&] { return 0xFF000000u | static_cast<uint32_t>(rng() & 0xFFFFFFu); };
    uint64_t stepsTotal = 0, stepsMoved = 0;
    // 21 features, two scenes each, with different random choices: scenes 4 and 25 both get
    // kListTransparentOverEarlierSibling.
    for (int scene = 0; scene < 2 * kFeatureCount; ++scene) {
        const Feature feature = static_cast<Feature>(scene % kFeatureCount);
        SCOPED_TRACE("scene " + std::to_string(scene) + ": " + kFeatureNames[feature]);
        KavCGuiObject_t *scr = screen();
        kav_gui_obj_clean(scr);
        // The top layer is separate from the screen, so a box left there by kTopLayerOver needs
        // its own clean.
        kav_gui_obj_clean(kav_disp_get_layer_top(disp_));
        kav_obj_set_style_bg_color(scr, argb(rgb()), 0);
        // Cleaning removes children, not the screen's own styles. The scene over the display's
        // background sets this opacity to 0, so it is restored here.
        kav_obj_set_style_bg_opa(scr, 255, 0);
        kav_disp_set_bg_color(disp_, argb(rgb()));

        // The list's holder: the screen, a panel on it or a screen not shown.
        KavCGuiObject_t *hidden = nullptr;
        KavCGuiObject_t *holder = scr;
        if (feature == kScreenNotShown) {
            hidden = kav_gui_obj_create(nullptr);
            holder = hidden;
        } else if (chance(50) || (feature >= kListTransparentOverTranslucentPanel && feature <= kPanelScrollbarOverList)) {
            // The panel scenes restyle the holder, which therefore must not be the screen. Other
            // scenes get a panel about half the time, so plain lists are tried both ways.
            holder = box(scr, pick(0, 60), pick(0, 40), pick(500, 720), pick(300, 420), rgb());
        }
        KavCGuiObject_t *earlier = nullptr;
        // Created before the list and so drawn under it. It shows through the transparent list but
        // must not move with the content.
        if (feature == kListTransparentOverEarlierSibling) earlier = box(holder, pick(0, 300), pick(0, 200), 80, 80, rgb());
        // The position may be negative, so part of the list can be cut off by its holder and the
        // visible part is smaller than its box.
        KavCGuiObject_t *list = box(holder, pick(-20, 80), pick(-20, 60), pick(200, 460), pick(150, 330), rgb());
        kav_gui_obj_add_flag(list, KAV_GUI_OBJ_FLAG_SCROLLABLE);
        // The scrollbar does not travel with the content, so after a move its pixels need a redraw
        // even where the rest is right.
        kav_obj_set_style_width(list, cc(pick(3, 8)), KAV_GUI_PART_SCROLLBAR);
        kav_obj_set_style_bg_opa(list, 255, KAV_GUI_PART_SCROLLBAR);
        kav_obj_set_style_bg_color(list, argb(0xFF808080u), KAV_GUI_PART_SCROLLBAR);
        kav_obj_set_style_pad_right(list, cc(pick(0, 4)), KAV_GUI_PART_SCROLLBAR);
        if (chance(30)) kav_obj_set_scrollbar_mode(list, KAV_SCROLLBAR_MODE_ON);
        if (chance(40)) {
            kav_obj_set_style_border_width(list, cc(pick(1, 5)), 0);
            kav_obj_set_style_border_color(list, argb(rgb()), 0);
        }
        if (chance(30)) kav_obj_set_style_radius(list, cc(pick(2, 30)), 0);

        switch (feature) {
            case kListTransparent:
            case kListTransparentOverEarlierSibling: kav_obj_set_style_bg_opa(list, 0, 0); break;
            case kListTransparentOverTranslucentPanel:
                kav_obj_set_style_bg_opa(list, 0, 0);
                // With the panel translucent as well, what lies behind it also shows between the
                // list's children.
                kav_obj_set_style_bg_opa(holder, 200, 0);
                break;
            case kListTransparentOnDisplayBackground:
                kav_obj_set_style_bg_opa(list, 0, 0);
                kav_obj_set_style_bg_opa(holder, 0, 0);
                kav_obj_set_style_bg_opa(scr, 0, 0);
                break;
            case kPanelClipsCorners:
                kav_obj_set_style_radius(holder, cc(pick(10, 60)), 0);
                kav_obj_set_style_clip_corner(holder, 1, 0);
                break;
            case kPanelBorderPost:
                // This border is drawn after the children, so it lies still over whatever part of
                // the list reaches it.
                kav_obj_set_style_border_width(holder, cc(pick(4, 12)), 0);
                kav_obj_set_style_border_post(holder, 1, 0);
                break;
            case kPanelScrollbarOverList: {
                kav_gui_obj_add_flag(holder, KAV_GUI_OBJ_FLAG_SCROLLABLE);
                kav_obj_set_scrollbar_mode(holder, KAV_SCROLLBAR_MODE_ON);
                kav_obj_set_style_width(holder, 12, KAV_GUI_PART_SCROLLBAR);
                kav_obj_set_style_bg_opa(holder, 255, KAV_GUI_PART_SCROLLBAR);
                // The list fills the panel, so the panel's scrollbar is certain to lie over it.
                kav_gui_obj_set_pos(list, 0, 0);
                kav_gui_obj_set_size(list, kav_pct(100), kav_pct(100));
                break;
            }
            case kListTranslucent: kav_obj_set_style_bg_opa(list, 120, 0); break;
            case kListGradient:
                // A gradient's colour depends on the place, not on the content, so shifted pixels
                // could carry the wrong shade.
                kav_obj_set_style_bg_grad_dir(list, chance(50) ? KAV_GRAD_DIR_VER : KAV_GRAD_DIR_HOR, 0);
                kav_obj_set_style_bg_grad_color(list, argb(rgb()), 0);
                break;
            case kListOpacity: kav_obj_set_style_opa(list, 200, 0); break;
            case kListDrawCallback: kav_gui_obj_add_event_cb(list, drawMainCb, KAV_EVENT_DRAW_MAIN, nullptr); break;
            case kListScrollRedraw: kav_gui_obj_add_flag(list, KAV_GUI_OBJ_FLAG_SCROLL_REDRAW); break;
            case kListKept: KavCGuiObject_setKept(list, true); break;
            default: break;
        }

        // The content: boxes of every kind, text and images.
        const int rows = pick(4, 14);
        for (int r = 0; r < rows; ++r) {
            // The boxes may start outside the list and reach down to about 820, far beyond its
            // height of at most 330. Edges are therefore cut on different sides, and there is
            // content to scroll into view.
            const int x = pick(-60, 300), y = pick(-40, 700), w = pick(10, 260), h = pick(8, 120);
            const int kind = pick(0, 9);
            if (kind == 0) {
                KavCGuiObject_t *t = box(list, x, y, w, std::max(h, 20), rgb());
                kav_obj_set_style_bg_opa(t, static_cast<KavCGuiOpa_t>(pick(0, 255)), 0);
                kav_gui_obj_add_event_cb(t, textCb, KAV_EVENT_DRAW_MAIN, nullptr);
            } else if (kind == 1) {
                KavCGuiObject_t *im = kav_img_create(list);
                kav_img_set_src(im, image(pick(4, 40), pick(4, 40), rng));
                kav_gui_obj_set_pos(im, cc(x), cc(y));
                if (chance(50)) kav_img_set_angle(im, static_cast<int16_t>(pick(0, 3599)));
            } else {
                KavCGuiObject_t *b = box(list, x, y, w, h, rgb());
                kav_obj_set_style_bg_opa(b, static_cast<KavCGuiOpa_t>(chance(50) ? 255 : pick(0, 255)), 0);
                if (chance(40)) kav_obj_set_style_radius(b, cc(pick(1, 30)), 0);
                if (chance(30)) {
                    kav_obj_set_style_border_width(b, cc(pick(1, 4)), 0);
                    kav_obj_set_style_border_opa(b, static_cast<KavCGuiOpa_t>(pick(60, 255)), 0);
                }
                if (chance(20)) {
                    // A shadow reaches outside its object's box, so a strip redrawn by the box
                    // alone would miss part of it.
                    kav_obj_set_style_shadow_width(b, cc(pick(2, 16)), 0);
                    kav_obj_set_style_shadow_opa(b, 160, 0);
                }
                if (chance(10)) kav_obj_set_style_bg_grad_dir(b, KAV_GRAD_DIR_HOR, 0);
            }
        }
        switch (feature) {
            // A floating child keeps its place while the others scroll, so moving the list's
            // pixels would drag its image along.
            case kFloatingChild: kav_gui_obj_add_flag(box(list, 10, 10, 40, 40, 0xFFFF00FFu), KAV_GUI_OBJ_FLAG_FLOATING); break;
            case kLaterSiblingOver:
            case kTopLayerOver: {
                // The position below is read from the list's coords, which are not up to date
                // until the layout has run. At 40 pixels in, the box of 60 lies well within even
                // the smallest list, 200 by 150.
                kav_gui_obj_update_layout(scr);
                KavCGuiObject_t *over = box(feature == kTopLayerOver ? kav_disp_get_layer_top(disp_) : scr, 0, 0, 60, 60,
                                            0xFF00FF00u);
                kav_gui_obj_set_pos(over, cc(list->coords.x1 + 40), cc(list->coords.y1 + 40));
                break;
            }
            case kListHidden: kav_gui_obj_add_flag(list, KAV_GUI_OBJ_FLAG_HIDDEN); break;
            default: break;
        }
        if (earlier != nullptr) kav_gui_obj_move_to_index(earlier, 0);
        kav_refr_now(disp_);
        // Checks the scene before a step is taken, so a later difference must come from the steps
        // and not from drawing that does not repeat.
        ASSERT_TRUE(matchesFullRedraw());

        const int steps = pick(1, 12);
        for (int s = 0; s < steps; ++s) {
            int dx = 0, dy = 0;
            // Values 3 to 5 fall to the default, so half the steps are short vertical ones. A step
            // of 0 in both directions can occur too.
            switch (pick(0, 5)) {
                case 0: dx = pick(-30, 30); break;
                case 1: dx = pick(-30, 30), dy = pick(-30, 30); break;
                case 2: dy = pick(-400, 400); break;  // far: nothing left to move
                default: dy = pick(-40, 40); break;
            }
            if (chance(15) || feature == kPendingRedrawOverList) {  // a redraw pending where the step moves from
                const KavCGuiArea_t a{cc(pick(0, 700)), cc(pick(0, 400)), cc(pick(0, 799)), cc(pick(0, 479))};
                _kav_inv_area(disp_, &a);
                // The random area may miss the list, so the list itself is invalidated to make a
                // pending redraw over it certain.
                if (feature == kPendingRedrawOverList) kav_gui_obj_invalidate(list);
            }
            if (chance(10)) {  // content that changes between steps
                KavCGuiObject_t *c = kav_gui_obj_get_child(list, 0);
                // The child is waiting for a redraw when the step comes. If the pixels move, its
                // old colour moves with them, and the redraw has to happen at the new place.
                if (c != nullptr) kav_obj_set_style_bg_color(c, argb(rgb()), 0);
            }
            const uint64_t before = movesDone();
            // Without animation the scroll takes effect inside the call, so the counter can be
            // compared right after it.
            kav_obj_scroll_by(list, cc(dx), cc(dy), false);
            ++stepsTotal;
            stepsMoved += movesDone() - before;
            if (feature >= kListTranslucent) {
                ASSERT_EQ(movesDone(), before) << "the step must decline";
            }
            // Refreshing after some steps only lets several moves and pending redraws pile up on
            // one picture.
            if (chance(40)) kav_refr_now(disp_);
        }
        ASSERT_TRUE(matchesFullRedraw());
        if (hidden != nullptr) kav_gui_obj_del(hidden);
    }
    // Both ways were taken, often.
    EXPECT_GT(stepsMoved, stepsTotal / 5);
    EXPECT_LT(stepsMoved, stepsTotal - stepsTotal / 5);
}

// Global because the monitor callback is a lambda without captures. It holds the pixel count of
// the latest report, not a sum.
uint32_t g_redrawn = 0;

// The screen itself scrolled by 10 pixels, as a wheel notch does: the
// compositor moves the rest, and only the 10 rows that come into view and
// the scrollbar, where it was and where it is, are redrawn.
TEST_F(ScrollMoveTest, ATenPixelStepOfTheScreenRedrawsOnlyTheStripAndTheScrollbar) {
    KavCGuiObject_t *scr = screen();
    kav_obj_set_style_bg_color(scr, argb(0xFF203040u), 0);
    kav_obj_set_style_bg_opa(scr, 255, 0);
    kav_obj_set_style_width(scr, 6, KAV_GUI_PART_SCROLLBAR);
    kav_obj_set_style_bg_opa(scr, 255, KAV_GUI_PART_SCROLLBAR);
    // 40 rows at a distance of 50 reach down to 1990, so the screen can scroll. The sideways shift
    // of 0, 7 or 14 and the changing colour make a row at the wrong place visible.
    for (int r = 0; r < 40; ++r) box(scr, 20 + r % 3 * 7, r * 50, 600, 40, 0xFF000000u | static_cast<uint32_t>(r * 0x050301));
    kav_refr_now(disp_);
    drv_.monitor_cb = [](KavCGuiDispDrv_t *, uint32_t, uint32_t px) { g_redrawn = px; };
    KavCGuiCompositorReport_t report{};
    // Taking the report empties it, so the next one holds just the step's own move.
    KavCGuiCompositor_takeReport(&report);

    KavCGuiArea_t oldHor, oldVer;
    // Read before the scroll, since the old place of the bar cannot be asked for afterwards.
    kav_obj_get_scrollbar_area(scr, &oldHor, &oldVer);
    const uint64_t before = movesDone();
    kav_obj_scroll_by(scr, 0, -10, false);
    EXPECT_EQ(movesDone(), before + 1);
    KavCGuiArea_t hor, ver;
    kav_obj_get_scrollbar_area(scr, &hor, &ver);
    // The old bar counts twice: once where it stood, and once where the move carried its image.
    // The new bar comes on top of that.
    const uint32_t barPixels = 2 * kav_area_get_size(&oldVer) + kav_area_get_size(&ver);
    g_redrawn = 0;
    kav_refr_now(disp_);
    // The strip alone is 10 rows of 800, or 8000 pixels. The count must be above that, because the
    // bar is redrawn too, and at most the bar's pixels above it.
    EXPECT_GT(g_redrawn, 10u * 800u);
    EXPECT_LE(g_redrawn, 10u * 800u + barPixels);
    KavCGuiCompositor_takeReport(&report);
    ASSERT_EQ(report.move_count, 1u);
    // Rows 0 to 469 are the 470 that receive moved pixels; the last 10 of the 480 come into view
    // and are drawn anew.
    EXPECT_EQ(report.moves[0].y1, 0);
    EXPECT_EQ(report.moves[0].y2, 469);
    EXPECT_EQ(report.moves[0].dy, -10);
    EXPECT_TRUE(matchesFullRedraw());

    // Declined (the content is drawn by a callback of the screen's): the
    // screen is redrawn, and the compositor still hears of the move.
    kav_gui_obj_add_event_cb(scr, drawMainCb, KAV_EVENT_DRAW_MAIN, nullptr);
    // Clears what the full redraw may have reported, so the count of 1 below belongs to the
    // declined step.
    KavCGuiCompositor_takeReport(&report);
    kav_obj_scroll_by(scr, 0, -10, false);
    // Still the total from the first step: this one moved no pixels.
    EXPECT_EQ(movesDone(), before + 1);
    g_redrawn = 0;
    kav_refr_now(disp_);
    EXPECT_EQ(g_redrawn, 800u * 480u);
    KavCGuiCompositor_takeReport(&report);
    ASSERT_EQ(report.move_count, 1u);
    // The reported area now runs to the last row, unlike the 469 of the step that moved pixels,
    // while dy still tells how far the content went.
    EXPECT_EQ(report.moves[0].y2, 479);
    EXPECT_EQ(report.moves[0].dy, -10);
    EXPECT_TRUE(matchesFullRedraw());
}

}  // namespace
