/*
 * Pins how a colour wheel stores its colour, renders its disc, draws itself and answers the
 * pointer, with the default theme left on. The setters and the pointer change hue, saturation and
 * value; a refresh then renders a disc for the current diameter and paints the knob over it. The
 * tests read the stored colour through the getters, the cached disc and its diameter straight from
 * the widget's struct, and the result from the headless screen. Geometry is valid only after a
 * layout update, and the disc exists only after a refresh. One test compares the disc pixel by
 * pixel with precomputed oracle cases.
 */
#include "kavCGui/widget/colorwheel/KavCGuiColorwheel.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/util/KavCGui_Math.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavGuiWidgetProbe.h"
#include "KavTestSupport.h"
#include "KavGuiTestIndev.h"

namespace {

uint32_t hex(const std::string &s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16)); }
int num(const std::string &s) { return std::atoi(s.c_str()); }

// Compares the three low bytes one at a time and ignores the top one. Comparing whole numbers
// would not do: 0x0000FF and 0x000100 differ by 1 as integers, but by 255 in the lowest channel.
bool within1(uint32_t a, uint32_t b) {
    for (int sh = 0; sh < 24; sh += 8) {
        const int d = static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((b >> sh) & 0xFF);
        if (d < -1 || d > 1) return false;
    }
    return true;
}

// The angle of (dx, dy) on screen (y down), as python's math.atan2 gives it.
double screenAngle(int dx, int dy) {
    const double a = std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / 3.14159265358979323846;
    // atan2 answers from -180 to 180, while hues run from 0 upwards, so negative angles gain a
    // full turn: (1, -1) gives -45 and becomes 315.
    return a < 0 ? a + 360.0 : a;
}
// Measures the distance around the circle, so that hues on both sides of 0 count as close. Hue 359
// against angle 0 differs by 359, which becomes min(359, 1) = 1 and passes. The 1e-9 absorbs
// floating-point rounding at exactly one degree.
bool hueNear(int hue, double angle) {
    double d = std::fabs(hue - angle);
    d = std::min(d, 360.0 - d);
    return d <= 1.0 + 1e-9;
}

class ColorwheelTest : public kavtest::GuiTest {
protected:
    // Set in the constructor because googletest runs it before SetUp, where the fixture prepares
    // the toolkit.
    ColorwheelTest() { keepTheme_ = true; }
    // Valid only for objects made by kav_colorwheel_create, as the cast itself checks nothing.
    KavCGuiColorwheel_t *fields(KavCGuiObject_t *o) { return reinterpret_cast<KavCGuiColorwheel_t *>(o); }
    // A wheel of 200 x 200 at (100, 50) without paddings: radius 100,
    // centre (200, 150).
    KavCGuiObject_t *makeWheel() {
        KavCGuiObject_t *w = kav_colorwheel_create(screen());
        kav_gui_obj_set_pos(w, 100, 50);
        kav_gui_obj_set_size(w, 200, 200);
        // The theme pads the wheel by 20 at this dpi, which would leave a disc of 200 - 2 * 20 =
        // 160. The local zeros override that, so the radius is 100 and a distance in pixels equals
        // a saturation in percent.
        kav_obj_set_style_pad_left(w, 0, 0);
        kav_obj_set_style_pad_right(w, 0, 0);
        kav_obj_set_style_pad_top(w, 0, 0);
        kav_obj_set_style_pad_bottom(w, 0, 0);
        kav_gui_obj_update_layout(screen());
        return w;
    }
};

TEST_F(ColorwheelTest, NewWheelIsFullRedAndTakesClicksNotScrolls) {
    KavCGuiObject_t *w = kav_colorwheel_create(screen());
    ASSERT_NE(w, nullptr);
    const KavCGuiColorHsv_t hsv = kav_colorwheel_get_hsv(w);
    EXPECT_EQ(hsv.h, 0);
    EXPECT_EQ(hsv.s, 100);
    EXPECT_EQ(hsv.v, 100);
    // The full value includes the opaque top byte; the screen comparisons further down mask it
    // off.
    EXPECT_EQ(kav_colorwheel_get_rgb(w).full, 0xFFFF0000u);
    EXPECT_TRUE(kav_gui_obj_has_flag(w, KAV_GUI_OBJ_FLAG_CLICKABLE));
    EXPECT_FALSE(kav_gui_obj_has_flag_any(w, KAV_GUI_OBJ_FLAG_SCROLLABLE | KAV_GUI_OBJ_FLAG_SCROLL_CHAIN));
    kav_gui_obj_update_layout(screen());
    EXPECT_EQ(kav_gui_obj_get_width(w), 130);
    EXPECT_EQ(kav_gui_obj_get_height(w), 130);
    // Creating and laying out a wheel renders nothing. The disc waits for the first draw.
    EXPECT_EQ(fields(w)->disc, nullptr);
}

TEST_F(ColorwheelTest, SettersKeepTheirRangesAndConvertRgb) {
    KavCGuiObject_t *w = kav_colorwheel_create(screen());
    struct Case {
        uint16_t h;
        uint8_t s, v;
        uint16_t wh;
        uint8_t ws, wv;
    };
    // Values past the range are clamped and not wrapped: hue 400 becomes 360, not 40, and 360
    // itself is kept apart from 0. The case {359, 0, 0} shows that black keeps its hue when it is
    // set as HSV.
    const Case cases[] = {{400, 150, 150, 360, 100, 100}, {359, 0, 0, 359, 0, 0}, {0xFFFF, 255, 101, 360, 100, 100},
                          {120, 50, 25, 120, 50, 25}};
    for (const Case &c : cases) {
        kav_colorwheel_set_hsv(w, c.h, c.s, c.v);
        const KavCGuiColorHsv_t got = kav_colorwheel_get_hsv(w);
        EXPECT_EQ(got.h, c.wh);
        EXPECT_EQ(got.s, c.ws);
        EXPECT_EQ(got.v, c.wv);
        EXPECT_EQ(kav_colorwheel_get_rgb(w).full, kav_color_hsv_to_rgb(c.wh, c.ws, c.wv).full);
    }
    // A colour set as RGB is stored as HSV, so the expectation goes through the same conversion.
    // The RGB value read back is not compared, because whole-number HSV cannot hold each RGB
    // colour exactly.
    for (const uint32_t rgb : {0x000000u, 0xFFFFFFu, 0x2196F3u, 0x80FF00u, 0x123456u}) {
        kav_colorwheel_set_rgb(w, kav_color_hex(rgb));
        const KavCGuiColorHsv_t want = kav_color_to_hsv(kav_color_hex(rgb));
        const KavCGuiColorHsv_t got = kav_colorwheel_get_hsv(w);
        EXPECT_EQ(got.h, want.h);
        EXPECT_EQ(got.s, want.s);
        EXPECT_EQ(got.v, want.v);
    }
    // Calls on other objects change and answer nothing.
    KavCGuiObject_t *plain = kav_gui_obj_create(screen());
    // A plain object answers value 0, whereas a fresh wheel would answer 100, so the two cannot be
    // confused.
    kav_colorwheel_set_hsv(plain, 10, 10, 10);
    kav_colorwheel_set_rgb(nullptr, kav_color_hex(0));
    EXPECT_EQ(kav_colorwheel_get_hsv(plain).v, 0);
}

// The disc takes its hue from the toolkit's integer atan2, which is within
// 2 degrees of the true angle; each channel is then within one level of
// colorsys at one of the whole hues that near.
TEST_F(ColorwheelTest, DiscMatchesColorsysAndAtan2AtThreeDiameters) {
    // Owns the rendered discs by diameter. The destructor frees them even when a failed ASSERT
    // returns from the test early.
    struct Discs : std::map<int, KavCGuiImgDsc_t *> {
        ~Discs() {
            for (auto &e : *this) kav_img_buf_free(e.second);
        }
    } discs;
    size_t inside = 0;
    // The columns are diameter, x, y, a flag that is "0" outside the disc, and five acceptable
    // colours in hex.
    for (const auto &c : kavtest::oracleCases("gui_colorwheel_disc", 9, 18000)) {
        const int d = num(c[0]), x = num(c[1]), y = num(c[2]);
        // A reference into the map: a new diameter starts as a null pointer, gets rendered below
        // and is stored at once, so the many pixels of one diameter share one disc.
        KavCGuiImgDsc_t *&disc = discs[d];
        if (disc == nullptr) disc = _kav_colorwheel_render_disc(d);
        ASSERT_NE(disc, nullptr);
        const KavCGuiColor_t px = kav_img_buf_get_px_color(disc, static_cast<KavCGuiCoord_t>(x),
                                                           static_cast<KavCGuiCoord_t>(y), KavCGuiColor_t{});
        const KavCGuiOpa_t a = kav_img_buf_get_px_alpha(disc, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y));
        // Outside the circle only the alpha counts, so the colour columns of such a row are not
        // looked at.
        if (c[3] == "0") {
            ASSERT_EQ(a, 0) << d << " at " << x << "," << y;
            continue;
        }
        ++inside;
        ASSERT_EQ(a, 255) << d << " at " << x << "," << y;
        const uint32_t rgb = px.full & 0xFFFFFFu;
        bool near = false;
        for (size_t k = 4; k < 9; ++k) near = near || within1(rgb, hex(c[k]));
        ASSERT_TRUE(near) << d << " at " << x << "," << y << ": " << std::hex << rgb << " vs " << c[4] << "/" << c[5]
                          << "/" << c[6] << "/" << c[7] << "/" << c[8];
    }
    // Without this, a data file holding nearly only outside pixels would pass without testing
    // colours.
    EXPECT_GT(inside, 9000u);
    // Zero, negative and odd diameters are refused with null, and so are 2048 and 4096.
    for (const int bad : {0, 1, 3, 2048, -2, 4096}) EXPECT_EQ(_kav_colorwheel_render_disc(bad), nullptr) << bad;
}

TEST_F(ColorwheelTest, DrawShowsTheDiscAndTheKnobAndRendersOncePerDiameter) {
    KavCGuiObject_t *w = makeWheel();
    kav_colorwheel_set_hsv(w, 90, 50, 60);  // knob below the centre, half-way out
    kav_refr_now(disp_);
    KavCGuiImgDsc_t *disc = fields(w)->disc;
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(fields(w)->disc_d, 200);
    // Away from the knob the screen shows the disc; the corners show the screen.
    for (const auto &p : {std::pair<int, int>{0, 100}, {150, 20}, {199, 100}, {100, 0}, {60, 60}}) {
        // The points are relative to the disc. Adding the wheel's position (100, 50) gives the
        // screen pixel, so (199, 100) is seen at (299, 150). The knob sits near (100, 149) on the
        // disc, away from these points.
        const KavCGuiColor_t c = kav_img_buf_get_px_color(disc, static_cast<KavCGuiCoord_t>(p.first),
                                                          static_cast<KavCGuiCoord_t>(p.second), KavCGuiColor_t{});
        EXPECT_EQ(kavtest::shownRgb(100 + p.first, 50 + p.second), c.full & 0xFFFFFFu) << p.first << "," << p.second;
    }
    // Disc pixel (1, 1) is about 140 pixels from the centre, beyond the radius of 100, so its
    // stored colour must not reach the screen.
    EXPECT_NE(kavtest::shownRgb(101, 51), kav_img_buf_get_px_color(disc, 1, 1, KavCGuiColor_t{}).full & 0xFFFFFFu);
    // Knob: m = 50, centre (200, 150 + (50 * 32767 >> 15)) = (200, 199),
    // half size 100 / 12 = 8, filled with the selected colour inside a
    // 2-pixel white ring.
    EXPECT_EQ(kavtest::shownRgb(200, 199), kav_color_hsv_to_rgb(90, 50, 60).full & 0xFFFFFFu);
    // This point and the next two lie 7 pixels from the knob's centre (200, 199), inside the ring
    // that fills the outer 2 of its 8 pixels.
    EXPECT_EQ(kavtest::shownRgb(200, 192), 0xFFFFFFu);
    EXPECT_EQ(kavtest::shownRgb(200, 206), 0xFFFFFFu);
    EXPECT_EQ(kavtest::shownRgb(193, 199), 0xFFFFFFu);
    // A redraw at the same size keeps the disc; a resize renders a new one.
    kav_gui_obj_invalidate(w);
    kav_refr_now(disp_);
    EXPECT_EQ(fields(w)->disc, disc);
    // The smaller side decides the diameter: 120 x 150 gives 120.
    kav_gui_obj_set_size(w, 120, 150);
    kav_refr_now(disp_);
    ASSERT_NE(fields(w)->disc, nullptr);
    EXPECT_EQ(fields(w)->disc_d, 120);
    EXPECT_EQ(fields(w)->disc->header.w, 120u);
}

TEST_F(ColorwheelTest, PressingSetsHueAndSaturationFromThePointer) {
    KavCGuiObject_t *w = makeWheel();
    // The callback writes to this local through its user data, so value-changed events must come
    // only while the test body runs.
    int changes = 0;
    kav_gui_obj_add_event_cb(
        w, [](KavCGuiEvent_t *e) { ++*static_cast<int *>(kav_gui_event_get_user_data(e)); }, KAV_EVENT_VALUE_CHANGED,
        &changes);
    kav_colorwheel_set_hsv(w, 123, 40, 70);
    kavtest::TestIndev p(KAV_INDEV_TYPE_POINTER, runMs);
    runMs(30);
    struct Case {
        int x, y;  // on screen; the centre is (200, 150)
        int sat;
        bool keepsHue;
    };
    // The distance from the centre over the radius of 100 is the saturation, cut to a whole number
    // and capped at 100. For (130, 80) it is sqrt(70 * 70 + 70 * 70) = 98.99, so 98; for (299,
    // 249) it is 140, so 100. Neighbouring cases differ in saturation, so each click brings a real
    // change to report.
    const Case cases[] = {
        {200, 150, 0, true},    // the exact centre keeps the hue
        {250, 150, 50, false},  // right: 0 degrees
        {200, 225, 75, false},  // below: 90
        {130, 80, 98, false},   // up-left: 225, distance 98.99
        {299, 249, 100, false}, // corner: outside the disc, saturation 100
        {201, 149, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const uint16_t hueBefore = kav_colorwheel_get_hsv(w).h;
        const int before = changes;
        p.click(static_cast<KavCGuiCoord_t>(c.x), static_cast<KavCGuiCoord_t>(c.y));
        const KavCGuiColorHsv_t hsv = kav_colorwheel_get_hsv(w);
        // Only growth is required, since one click may report more than one change.
        EXPECT_GT(changes, before);
        EXPECT_EQ(hsv.s, c.sat);
        // The pointer sets hue and saturation only; the value of 70 set at the start must survive.
        EXPECT_EQ(hsv.v, 70);
        if (c.keepsHue) {
            EXPECT_EQ(hsv.h, hueBefore);
        } else {
            EXPECT_TRUE(hueNear(hsv.h, screenAngle(c.x - 200, c.y - 150))) << hsv.h;
        }
    }
}

TEST_F(ColorwheelTest, NoMemoryForTheDiscDrawsNothingAndTriesAgainLater) {
    KavCGuiObject_t *w = makeWheel();
    kav_refr_now(disp_);
    kav_colorwheel_set_hsv(w, 0, 0, 100);
    // The wheel already holds a disc of 200 from the refresh above, so the redraws below need a
    // new allocation.
    kav_gui_obj_set_size(w, 198, 198);  // a new diameter needs a new disc
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        kav_gui_obj_invalidate(w);
        kav_refr_now(disp_);
        // disarm() tells whether an allocation was made to fail in this round. If none was, there
        // is nothing to check here.
        if (!fail.disarm()) return;
        // Either there is no disc or it has the new diameter. The old disc of 200 must not stay
        // behind as if it fitted.
        EXPECT_TRUE(fields(w)->disc == nullptr || fields(w)->disc_d == 198);
    });
    // A refresh redraws only invalidated areas, so the wheel has to be marked again before it can
    // make its next attempt.
    kav_gui_obj_invalidate(w);
    kav_refr_now(disp_);
    ASSERT_NE(fields(w)->disc, nullptr);
    EXPECT_EQ(fields(w)->disc_d, 198);
}

TEST_F(ColorwheelTest, ThemeRuleOfTheWheel) {
    KavCGuiObject_t *w = kav_colorwheel_create(screen());
    const kavtest::ThemeStyleList want = {{54, 0}, {16, 0}, {10, KAV_GUI_PART_KNOB}, {16, KAV_GUI_PART_KNOB}};
    EXPECT_EQ(kavtest::themeStyles(w), want);
    kav_gui_obj_update_layout(screen());
    // The large display's default pad at dpi 130 is 20: a disc of 90.
    kav_refr_now(disp_);
    // The wheel is 130 pixels wide by default, and 130 - 2 * 20 = 90.
    EXPECT_EQ(fields(w)->disc_d, 90);
}

}  // namespace
