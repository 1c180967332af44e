/*
 * Checks the default theme from display registration to teardown: the sizes and colours its styles
 * hold, the styles each widget receives, the colour filters, and the outcome when an allocation
 * fails. The value tests call initAt() to rebuild the theme, then look straight into the shared
 * style array by slot number through num() and color(). As that array outlives a single call,
 * tests that switch to dark colours or install a scheme finish with a light initAt(). The last
 * test does without the fixture because it needs the library initialised while no display exists
 * yet.
 */
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/font/KavCFont.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/widget/img/KavCGuiImg.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

// The fixture with the theme registration gave its display.
class ThemeTest : public kavtest::GuiTest {
protected:
    // gtest calls SetUp after the constructor, so the flag is already in place by then.
    ThemeTest() { keepTheme_ = true; }
};

// Slots of the style block the tests read.
enum : uint32_t {
    // The values are indices into _kav_theme_default_styles, so they must follow the order of that
    // array; the order in this list is free. ThemeClassRules also uses some slots as bare numbers,
    // such as 26 and 27, and those need the same care if the array is rearranged.
    kScreen = 0, kScrollbar = 1, kScrollbarActive = 2, kPanel = 3, kButton = 4, kPressDarken = 11,
    kDisableGrey = 12, kPadXs = 14, kPadS = 15, kPadM = 16, kGapM = 17, kFocusRing = 20, kKnob = 30,
    kCheckboxBox = 39, kSwitchInset = 41, kCalendarGrid = 51, kFillPrimary = 5, kFocusRingSecondary = 21,
    kTextboxCaret = 44, kTextboxHint = 45,
};

// Yields -99999 when the style does not hold the property, so a test can tell "not set" from a
// real 0. ThemeLightAndDarkColours relies on this to show that the dark button has no shadow
// opacity.
int32_t num(uint32_t slot, KavCGuiStyleProp_t prop) {
    KavCGuiStyleValue_t v{};
    if (!kav_style_get_prop(&_kav_theme_default_styles[slot], prop, &v)) return -99999;
    return v.num;
}
// A missing property gives 0, which is also what black gives, so an expected value of 0 would
// prove nothing here. The mask drops the top byte and leaves 0xRRGGBB for comparison.
uint32_t color(uint32_t slot, KavCGuiStyleProp_t prop) {
    KavCGuiStyleValue_t v{};
    if (!kav_style_get_prop(&_kav_theme_default_styles[slot], prop, &v)) return 0;
    return v.color.full & 0xFFFFFFu;
}

// Uses the same blue, red and font that RegistrationBuildsTheDefaultThemeOnce expects from
// registration, so a light call brings back the registered look. A null display is accepted too,
// as the allocation test shows.
KavCGuiTheme_t *initAt(KavCGuiDisp_t *d, bool dark = false) {
    return kav_theme_default_init(d, kav_palette_main(KAV_PALETTE_BLUE), kav_palette_main(KAV_PALETTE_RED), dark,
                                  &kav_font_brae_sans_14);
}

TEST_F(ThemeTest, RegistrationBuildsTheDefaultThemeOnce) {
    ASSERT_TRUE(kav_theme_default_is_inited());
    KavCGuiTheme_t *th = kav_theme_default_get();
    ASSERT_NE(th, nullptr);
    EXPECT_EQ(disp_->theme, th);
    EXPECT_EQ(th->disp, disp_);
    EXPECT_EQ(th->apply_cb, theme_apply);
    EXPECT_EQ(th->color_primary.full & 0xFFFFFFu, 0x2196F3u);
    EXPECT_EQ(th->color_secondary.full & 0xFFFFFFu, 0xF44336u);
    EXPECT_EQ(th->font_normal, &kav_font_brae_sans_14);
    EXPECT_EQ(th->flags, 0u);
    // A second display shares it.
    std::vector<KavCGuiColor_t> px(64 * 64);
    KavCGuiDispDrawBuf_t buf{};
    KavCGuiDispDrv_t drv{};
    kav_disp_draw_buf_init(&buf, px.data(), nullptr, 64 * 64);
    kav_disp_drv_init(&drv);
    drv.hor_res = 64;
    drv.ver_res = 64;
    drv.draw_buf = &buf;
    // Registration finds the theme already built: the new display gets the same pointer, while
    // th->disp keeps naming the first display.
    KavCGuiDisp_t *d2 = kav_disp_drv_register(&drv);
    ASSERT_NE(d2, nullptr);
    EXPECT_EQ(d2->theme, th);
    EXPECT_EQ(th->disp, disp_);
    // Removed before the function returns, while the driver, draw buffer and pixels it was
    // registered with are still alive on this stack frame.
    kav_disp_remove(d2);
}

TEST_F(ThemeTest, ThemeNumbersAtDpi130OnALargeDisplay) {
    EXPECT_EQ(num(kPadM, KAV_STYLE_PAD_TOP), 20);
    EXPECT_EQ(num(kPadS, KAV_STYLE_PAD_TOP), 11);
    EXPECT_EQ(num(kPadXs, KAV_STYLE_PAD_TOP), 7);
    EXPECT_EQ(num(kPanel, KAV_STYLE_RADIUS), 10);
    EXPECT_EQ(num(kButton, KAV_STYLE_RADIUS), 13);
    EXPECT_EQ(num(kScrollbar, KAV_STYLE_WIDTH), 4);
    EXPECT_EQ(num(kScrollbar, KAV_STYLE_PAD_LEFT), 6);
    EXPECT_EQ(num(kPanel, KAV_STYLE_BORDER_WIDTH), 2);
    EXPECT_EQ(num(kFocusRing, KAV_STYLE_OUTLINE_WIDTH), 2);
    EXPECT_EQ(num(kFocusRing, KAV_STYLE_OUTLINE_PAD), 2);
    EXPECT_EQ(num(kGapM, KAV_STYLE_PAD_ROW), 8);
    EXPECT_EQ(num(kKnob, KAV_STYLE_PAD_TOP), 5);
    EXPECT_EQ(num(kCheckboxBox, KAV_STYLE_RADIUS), 5);
    EXPECT_EQ(num(kButton, KAV_STYLE_SHADOW_OFS_Y), 2);
    // Opacities run from 0 to 255, so 102 is 40 percent and the active scrollbar is fully opaque.
    EXPECT_EQ(num(kScrollbar, KAV_STYLE_BG_OPA), 102);
    EXPECT_EQ(num(kScrollbarActive, KAV_STYLE_BG_OPA), 255);
    EXPECT_EQ(num(kPressDarken, KAV_STYLE_COLOR_FILTER_OPA), 35);
    EXPECT_EQ(num(kDisableGrey, KAV_STYLE_COLOR_FILTER_OPA), 127);
}

TEST_F(ThemeTest, ThemeSizesFollowDpiAndSizeClass) {
    // Each row has 13 columns: the dpi, the display width, then 11 expected sizes in the same
    // order as the entries of got. Adding a size means extending got, the table and this count
    // together.
    const auto rows = kavtest::oracleCases("gui_theme_dpx", 13, 20);
    for (const auto &r : rows) {
        const int dpi = std::stoi(r[0]);
        const int width = std::stoi(r[1]);
        SCOPED_TRACE("dpi " + r[0] + " width " + r[1]);
        // The driver is changed in place, and the following initAt() must pick the new values up
        // through disp_. The mask keeps the dpi within ten bits, at most 1023.
        drv_.dpi = static_cast<uint32_t>(dpi) & 0x3FFu;
        drv_.hor_res = static_cast<KavCGuiCoord_t>(width);
        ASSERT_NE(initAt(disp_), nullptr);
        const std::vector<int32_t> got = {
            num(kPadM, KAV_STYLE_PAD_LEFT),       num(kPadS, KAV_STYLE_PAD_ROW),
            num(kPadXs, KAV_STYLE_PAD_BOTTOM),    num(kPanel, KAV_STYLE_RADIUS),
            num(kButton, KAV_STYLE_RADIUS),       num(kScrollbar, KAV_STYLE_WIDTH),
            num(kScrollbar, KAV_STYLE_PAD_RIGHT), num(kPanel, KAV_STYLE_BORDER_WIDTH),
            num(kFocusRing, KAV_STYLE_OUTLINE_WIDTH), num(kCalendarGrid, KAV_STYLE_PAD_COLUMN),
            num(kSwitchInset, KAV_STYLE_PAD_TOP)};
        std::vector<int32_t> want;
        for (size_t i = 2; i < r.size(); ++i) want.push_back(std::stoi(r[i]));
        EXPECT_EQ(got, want);
    }
    drv_.dpi = 130;
    drv_.hor_res = static_cast<KavCGuiCoord_t>(width_);
}

TEST_F(ThemeTest, ThemeLightAndDarkColours) {
    struct Row {
        bool dark;
        uint32_t scr, card, text, grey;
    };
    const uint32_t greyL4 = kav_palette_lighten(KAV_PALETTE_GREY, 4).full & 0xFFFFFFu;
    const uint32_t greyD4 = kav_palette_darken(KAV_PALETTE_GREY, 4).full & 0xFFFFFFu;
    const uint32_t greyL2 = kav_palette_lighten(KAV_PALETTE_GREY, 2).full & 0xFFFFFFu;
    // Light comes before dark, so the second pass also shows that a rebuild drops properties the
    // new set lacks: the shadow opacity reads 127 at first and is absent afterwards.
    for (const Row &r : {Row{false, greyL4, 0xFFFFFF, greyD4, greyL2}, Row{true, 0x15171A, 0x282B30, 0xFFFFFF, 0x2F3237}}) {
        SCOPED_TRACE(r.dark);
        initAt(disp_, r.dark);
        EXPECT_EQ(color(kScreen, KAV_STYLE_BG_COLOR), r.scr);
        EXPECT_EQ(color(kPanel, KAV_STYLE_BG_COLOR), r.card);
        EXPECT_EQ(color(kScreen, KAV_STYLE_TEXT_COLOR), r.text);
        EXPECT_EQ(color(kPanel, KAV_STYLE_BORDER_COLOR), r.grey);
        // The button's shadow belongs to the light set only.
        EXPECT_EQ(num(kButton, KAV_STYLE_SHADOW_OPA), r.dark ? -99999 : 127);
    }
    // A scheme replaces the set at the next initialisation.
    const KavCGuiColor_t sc[4] = {kav_color_hex(0x010203), kav_color_hex(0x040506), kav_color_hex(0x070809),
                                  kav_color_hex(0x0A0B0C)};
    kav_theme_default_set_scheme(sc);
    // Setting a scheme alone changes nothing: the screen still has the dark background left by the
    // last loop pass. After initAt() it takes sc[0], and the panel border takes sc[3].
    EXPECT_EQ(color(kScreen, KAV_STYLE_BG_COLOR), 0x15171Au);
    initAt(disp_);
    EXPECT_EQ(color(kScreen, KAV_STYLE_BG_COLOR), 0x010203u);
    EXPECT_EQ(color(kPanel, KAV_STYLE_BORDER_COLOR), 0x0A0B0Cu);
    kav_theme_default_set_scheme(nullptr);
    initAt(disp_);
}

// Objects refer to the shared styles, so rebuilding those in place recolours an existing object
// from white to 0x282B30 without adding entries to its style list.
TEST_F(ThemeTest, ThemeRebuildReachesExistingObjects) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    const uint32_t styles = o->style_cnt;
    EXPECT_EQ(kav_obj_get_style_prop(o, KAV_GUI_PART_MAIN, KAV_STYLE_BG_COLOR).color.full & 0xFFFFFFu, 0xFFFFFFu);
    initAt(disp_, true);
    EXPECT_EQ(o->style_cnt, styles);  // nothing re-added
    EXPECT_EQ(kav_obj_get_style_prop(o, KAV_GUI_PART_MAIN, KAV_STYLE_BG_COLOR).color.full & 0xFFFFFFu, 0x282B30u);
    initAt(disp_);
}

TEST_F(ThemeTest, ThemeClassRules) {
    struct Row {
        const char *name;
        KavCGuiObject_t *obj;
        std::vector<std::pair<uint32_t, KavCGuiStyleSelector_t>> styles;
    };
    // Created without a parent, it is a screen and gets the kScreen style instead of kPanel. No
    // parent's deletion would take it along, hence the explicit delete at the end.
    KavCGuiObject_t *scr = kav_gui_obj_create(nullptr);
    KavCGuiObject_t *panel = kav_gui_obj_create(screen());
    KavCGuiObject_t *btn = kav_btn_create(screen());
    KavCGuiObject_t *box = kav_textbox_create(screen());
    const auto sel = [](uint32_t st) { return static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_MAIN) | st; };
    const KavCGuiStyleSelector_t scrollbar = KAV_GUI_PART_SCROLLBAR;
    const KavCGuiStyleSelector_t scrolled = scrollbar | KAV_STATE_SCROLLED;
    // Each row lists slot and selector pairs in the order the theme adds them, where a selector
    // combines a part with a state. Order matters because newer styles sit ahead of older ones. An
    // empty list means that the theme adds nothing, as for labels outside a text box.
    const std::vector<Row> rows = {
        {"button", btn, {{kButton, 0}, {5, 0}, {26, 0}, {kPressDarken, sel(KAV_STATE_PRESSED)}, {27, sel(KAV_STATE_PRESSED)},
                         {kFocusRing, sel(KAV_STATE_FOCUS_KEY)}, {25, sel(KAV_STATE_PRESSED)}, {7, sel(KAV_STATE_CHECKED)},
                         {kDisableGrey, sel(KAV_STATE_DISABLED)}}},
        {"label on a screen", kav_label_create(screen()), {}},
        {"label on a panel", kav_label_create(panel), {}},
        {"label on a button", kav_label_create(btn), {}},
        {"image widget", kav_img_create(panel), {}},
        {"text box", box, {{kPanel, 0}, {kPadS, 0}, {kFocusRing, KAV_STATE_FOCUS_KEY}, {kFocusRingSecondary, KAV_STATE_EDITED},
                           {kScrollbar, scrollbar}, {kScrollbarActive, scrolled},
                           {kTextboxCaret, static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_CURSOR) | KAV_STATE_FOCUSED},
                           {kTextboxHint, KAV_GUI_PART_CUSTOM_FIRST}}},
        {"label in a text box", kav_textbox_get_label(box), {{kFillPrimary, KAV_GUI_PART_SELECTED}}},
        {"screen", scr, {{kScreen, 0}, {kScrollbar, KAV_GUI_PART_SCROLLBAR}, {kScrollbarActive, static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_SCROLLBAR) | KAV_STATE_SCROLLED}}},
        {"base object", panel, {{kPanel, 0}, {kScrollbar, KAV_GUI_PART_SCROLLBAR}, {kScrollbarActive, static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_SCROLLBAR) | KAV_STATE_SCROLLED}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::pair<uint32_t, KavCGuiStyleSelector_t>> got;
        for (uint32_t i = 0; i < r.obj->style_cnt; ++i) {
            const auto &e = r.obj->styles[i];
            if (e.is_local || e.is_trans) continue;
            // Subtracting the array's start turns the style pointer back into its slot number.
            // That is only valid for pointers into the array, so local and transition styles are
            // skipped first.
            got.emplace_back(static_cast<uint32_t>(e.style - _kav_theme_default_styles), e.selector);
        }
        std::reverse(got.begin(), got.end());  // the newest style comes first
        EXPECT_EQ(got, r.styles);
    }
    kav_gui_obj_del(scr);
}

TEST_F(ThemeTest, ThemeColourFilters) {
    const KavCGuiColor_t c = kav_color_hex(0x204080);
    EXPECT_EQ(dark_color_filter_cb(nullptr, c, 35).full, kav_color_darken(c, 35).full);
    const KavCGuiColor_t g = kav_palette_lighten(KAV_PALETTE_GREY, 2);
    // 127 is the opacity kDisableGrey carries, as 35 above is that of kPressDarken. The blend
    // weights 128 and 127 add up to 255, so red becomes (32 * 128 + grey * 127) / 255, rounded
    // down.
    const KavCGuiColor_t m = grey_filter_cb(nullptr, c, 127);
    EXPECT_EQ(m.ch.red, (0x20u * 128u + g.ch.red * 127u) / 255u);
    EXPECT_EQ(m.ch.blue, (0x80u * 128u + g.ch.blue * 127u) / 255u);
    initAt(disp_, true);
    const KavCGuiColor_t gd = kav_palette_darken(KAV_PALETTE_GREY, 2);
    // Opacity 255 leaves the input colour no weight, so the result is the pure grey. This exposes
    // which grey the filter picks: the darkened one after a dark init, the lightened one after a
    // light init.
    EXPECT_EQ(grey_filter_cb(nullptr, c, 255).full & 0xFFFFFFu, gd.full & 0xFFFFFFu);
    initAt(disp_);
}

TEST(KavCGuiThemeDefaultLifecycle, NullWithoutMemoryAndRegistrationUnwinds) {
    kav_gui_init();
    EXPECT_FALSE(kav_theme_default_is_inited());
    EXPECT_EQ(kav_theme_default_get(), nullptr);
    {
        kavtest::FailNthAllocation fail(0);
        EXPECT_EQ(initAt(nullptr), nullptr);
        // Confirms that the null result came from the failed allocation and not from the null
        // display.
        EXPECT_TRUE(fail.fired());
    }
    EXPECT_FALSE(kav_theme_default_is_inited());
    std::vector<KavCGuiColor_t> px(64 * 64);
    KavCGuiDispDrawBuf_t buf{};
    KavCGuiDispDrv_t drv{};
    kav_disp_draw_buf_init(&buf, px.data(), nullptr, 64 * 64);
    kav_disp_drv_init(&drv);
    drv.hor_res = 64;
    drv.ver_res = 64;
    drv.draw_buf = &buf;
    int refused = 0;
    // Repeats the registration with a different allocation failing each time. An attempt may still
    // yield a display, which must then have the theme; otherwise no default display and no draw
    // context may remain.
    kavtest::forEachAllocationFailure([&](kavtest::FailNthAllocation &fail) {
        KavCGuiDisp_t *d = kav_disp_drv_register(&drv);
        // Disarmed before the checks, so that their own allocations and the display removal cannot
        // be hit. The return value tells whether the failure took place.
        const bool failed = fail.disarm();
        if (d != nullptr) {
            // A style an object could not take does not stop the display.
            EXPECT_EQ(d->theme, kav_theme_default_get());
            // Without this, a later refused attempt would still find a default display.
            kav_disp_remove(d);
            return;
        }
        EXPECT_TRUE(failed);
        ++refused;
        EXPECT_EQ(kav_disp_get_default(), nullptr);
        EXPECT_EQ(drv.draw_ctx, nullptr);
    });
    // Guards against a run in which registration never failed and the unwinding checks were never
    // reached.
    EXPECT_GT(refused, 0);
    kav_deinit();
    EXPECT_FALSE(kav_theme_default_is_inited());
}

}  // namespace
