/*
 * Checks an LED widget's brightness limits and the colour and glow it draws. A draw callback
 * copies the rectangle descriptor the LED is about to paint, so tests can compare it with
 * hand-worked numbers, with a table of model results and with real pixels. The copy changes only
 * when the LED is drawn, so each change of style, colour or brightness must be followed by a
 * redraw before it is read.
 */
#include "kavCGui/widget/led/KavCLed.h"
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KavGuiWidgetKit.h"

namespace {

class LedTest : public kavtest::WidgetTest {
protected:
    // Sets up a white, opaque LED with a shadow of 15 and a spread of 5. White counts as 255 in
    // the colour arithmetic, so it leaves the LED's own colour unchanged and only the brightness
    // dims it.
    KavCGuiObject_t *make() {
        KavCGuiObject_t *l = kavCLed_create(screen());
        // EXPECT rather than ASSERT, since GoogleTest's fatal checks work only in functions that
        // return void.
        EXPECT_NE(l, nullptr);
        kav_gui_obj_set_pos(l, 40, 40);
        kav_obj_set_style_bg_opa(l, 255, 0);
        kav_obj_set_style_bg_color(l, kav_color_hex(0xFFFFFF), 0);
        kav_obj_set_style_shadow_width(l, 15, 0);
        kav_obj_set_style_shadow_spread(l, 5, 0);
        kav_gui_obj_add_event_cb(
            l,
            [](KavCGuiEvent_t *e) {
                auto *pd = static_cast<KavCGuiObjDrawPartDsc_t *>(kav_gui_event_get_draw_part_dsc(e));
                // Other kinds of draw parts also raise this event, and without the check they
                // would overwrite the copy.
                if (!kav_gui_obj_draw_part_check_type(pd, &kavCLed_class, 0)) return;
                // The descriptor is copied by value because it is read only after drawing has
                // finished. The lambda captures nothing, so the fixture arrives as user data.
                static_cast<LedTest *>(kav_gui_event_get_user_data(e))->seen_ = *pd->rect_dsc;
            },
            KAV_EVENT_DRAW_PART_BEGIN, this);
        return l;
    }
    KavCGuiDrawRectDsc_t seen_{};
};

TEST_F(LedTest, BrightnessSteps) {
    KavCGuiObject_t *l = make();
    EXPECT_EQ(kavCLed_getBrightness(l), 255);
    struct Step {
        const char *name;
        void (*call)(KavCGuiObject_t *);
        uint8_t bright;
    };
    // Each step starts from the brightness the one before it left. 167 and 168 sit on either side
    // of the toggle's limit, around the middle of 80 and 255: at 167 the LED still counts as off
    // and is switched on, at 168 it is switched off to 80.
    const Step steps[] = {
        {"too dark stores 80", [](KavCGuiObject_t *o) { kavCLed_setBrightness(o, 10); }, 80},
        {"on", kavCLed_on, 255},
        {"167", [](KavCGuiObject_t *o) { kavCLed_setBrightness(o, 167); }, 167},
        {"toggle from 167 turns on", kavCLed_toggle, 255},
        {"168", [](KavCGuiObject_t *o) { kavCLed_setBrightness(o, 168); }, 168},
        {"toggle from 168 turns off", kavCLed_toggle, 80},
        {"off", kavCLed_off, 80},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.call(l);
        EXPECT_EQ(kavCLed_getBrightness(l), s.bright);
    }
}

// Each styled colour becomes the LED's colour at that colour's brightness and
// the LED's; the glow grows with the brightness.
TEST_F(LedTest, ColoursAndGlowFollowTheBrightness) {
    KavCGuiObject_t *l = make();
    KavCGuiColor_t own{};
    own.ch.red = 200;
    own.ch.green = 100;
    own.ch.blue = 0;
    kavCLed_setColor(l, own);
    // At 80 the red channel is 200 x 80 / 255 = 62 (0x3E) and the green 100 x 80 / 255 = 31
    // (0x1F), cut to whole numbers. The glow is measured from the lowest brightness instead of
    // from 0: at 167 the shadow is (167 - 80) x 15 / (255 - 80) = 7 and the spread 87 x 5 / 175 =
    // 2, and at 80 both vanish.
    struct Case {
        uint8_t bright;
        uint32_t rgb;
        KavCGuiCoord_t shadow, spread;
    };
    // ((c x y) / 255 x b) / 255 with y = 255 for white.
    const Case cases[] = {{255, 0xC86400, 15, 5}, {80, 0x3E1F00, 0, 0}, {167, 0x824100, 7, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bright));
        kavCLed_setBrightness(l, c.bright);
        redraw();
        EXPECT_EQ(at(40 + 13, 40 + 13), c.rgb);
        EXPECT_EQ(seen_.bg_color.full & 0xFFFFFFu, c.rgb);
        // The LED dims through its colour channels, so the fill stays opaque at every brightness.
        EXPECT_EQ(seen_.bg_color.ch.alpha, 255);
        EXPECT_EQ(seen_.shadow_width, c.shadow);
        EXPECT_EQ(seen_.shadow_spread, c.spread);
    }
    // A grey styled colour dims the LED by its brightness: y = (3r + 4g + b) / 8.
    kav_obj_set_style_bg_color(l, kav_color_hex(0x804020), 0);  // y = (384 + 256 + 32) / 8 = 84
    // Back to 255 after the last case's 167, so the grey alone dims the colour: 200 x 84 / 255 =
    // 65 and 100 x 84 / 255 = 32.
    kavCLed_on(l);
    redraw();
    EXPECT_EQ(at(53, 53), ((200u * 84 / 255) << 16) | ((100u * 84 / 255) << 8));
}

// Colours and glow over random styled colours, LED colours and brightnesses,
// against a python model of the integer arithmetic.
TEST_F(LedTest, ColoursMatchTheModel) {
    KavCGuiObject_t *l = make();
    kav_gui_obj_set_size(l, 4, 4);
    auto hex = [](const std::string &s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16)); };
    // Fields 0 to 4 are the inputs: styled colour, LED colour, brightness, shadow width and
    // spread. Fields 5 to 7 are the expected colour, shadow width and spread. Colours are in hex,
    // the rest in decimal.
    for (const auto &c : kavtest::oracleCases("gui_led_color", 8, 200)) {
        SCOPED_TRACE(c[0] + " " + c[1] + " " + c[2]);
        kav_obj_set_style_bg_color(l, kav_color_hex(hex(c[0])), 0);
        kav_obj_set_style_shadow_width(l, static_cast<KavCGuiCoord_t>(std::stoi(c[3])), 0);
        kav_obj_set_style_shadow_spread(l, static_cast<KavCGuiCoord_t>(std::stoi(c[4])), 0);
        kavCLed_setColor(l, kav_color_hex(hex(c[1])));
        kavCLed_setBrightness(l, static_cast<uint8_t>(std::stoi(c[2])));
        refresh();
        // Stops at the first mismatch, and the trace above names the inputs that caused it.
        ASSERT_EQ(seen_.bg_color.full & 0xFFFFFFu, hex(c[5]));
        ASSERT_EQ(seen_.shadow_width, std::stoi(c[6]));
        ASSERT_EQ(seen_.shadow_spread, std::stoi(c[7]));
    }
}

class LedThemeTest : public kavtest::WidgetTest {
protected:
    LedThemeTest() { keepTheme_ = true; }
};

TEST_F(LedThemeTest, TakesThePrimaryColourAndARoundGlow) {
    KavCGuiObject_t *l = kavCLed_create(screen());
    // The colour is a field of the LED's own struct, so the generic object pointer is cast to
    // reach it. It must equal the theme's primary colour without any call to set it.
    EXPECT_EQ(reinterpret_cast<KavCLed_t *>(l)->color.full, kav_theme_default_get()->color_primary.full);
    EXPECT_EQ(kav_obj_get_style_prop(l, KAV_GUI_PART_MAIN, KAV_STYLE_RADIUS).num, 0x7FFF);
    EXPECT_EQ(kav_obj_get_style_prop(l, KAV_GUI_PART_MAIN, KAV_STYLE_SHADOW_WIDTH).num, 12);
    kav_gui_obj_set_size(l, 26, 26);
    redraw();
}

}  // namespace
