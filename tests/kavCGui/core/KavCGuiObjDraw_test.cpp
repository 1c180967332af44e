// tests/kavCGui/core/KavCGuiObjDraw_test.cpp
#include "kavCGui/core/KavCGuiObjDraw.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"

#include <gtest/gtest.h>

#include "KavGuiTestFixture.h"
#include "KavTestSupport.h"

namespace {

using kavtest::GuiTest;
// Stands for any part other than the main one, whose opacity is combined with that of the main
// part.
constexpr uint32_t kPart = KAV_GUI_PART_INDICATOR;

// Scales by o / 256, not by o / 255, so even sc(255, 255) is 254. This is why opacities from 253
// upwards are left out of the scaling: full opacity would otherwise lose a step.
uint8_t sc(uint32_t x, uint32_t o) { return static_cast<uint8_t>((x * o) >> 8); }

KavCGuiDrawRectDsc_t rectOf(KavCGuiObject_t *o, uint32_t part) {
    KavCGuiDrawRectDsc_t d;
    // The init must come first, because the filler looks at the opacities already in the
    // descriptor and leaves a feature alone if its opacity is 0.
    kav_draw_rect_dsc_init(&d);
    kav_gui_obj_init_draw_rect_dsc(o, part, &d);
    return d;
}

// Every pair of main-part and part opacity against the rule: nothing below
// 3, the part's opacity scaled by the main one below 253, every feature's
// opacity scaled by the result.
TEST_F(GuiTest, RectOpacityScalingOverAllPairs) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    // The four features get different opacities, 255, 200, 100 and 150, so a filler that mixed two
    // of them up would be noticed.
    kav_obj_set_style_bg_opa(o, 255, kPart);
    kav_obj_set_style_border_width(o, 2, kPart);
    kav_obj_set_style_border_opa(o, 200, kPart);
    kav_obj_set_style_outline_width(o, 1, kPart);
    kav_obj_set_style_outline_opa(o, 100, kPart);
    kav_obj_set_style_shadow_width(o, 4, kPart);
    kav_obj_set_style_shadow_opa(o, 150, kPart);
    // Stops the report after ten mismatches; a wrong rule could otherwise print a line for each of
    // up to 262144 comparisons.
    int failures = 0;
    for (uint32_t m = 0; m < 256 && failures < 10; m++) {
        kav_obj_set_style_opa(o, static_cast<KavCGuiOpa_t>(m), KAV_GUI_PART_MAIN);
        for (uint32_t p = 0; p < 256; p++) {
            kav_obj_set_style_opa(o, static_cast<KavCGuiOpa_t>(p), kPart);
            const KavCGuiDrawRectDsc_t d = rectOf(o, kPart);
            uint32_t want[4] = {255, 200, 100, 150};
            // Works out the expected values in three cases. An opacity of 2 or less on either side
            // gives 0. If both are 253 or more, the features keep their own values. Otherwise the
            // part's opacity is scaled by the main one, but only if the main one is below 253:
            // main 100 with part 255 gives 99, while main 254 with part 100 stays 100. The result
            // may itself drop to 2 or less, as with 3 and 3, where everything becomes 0.
            if (m <= 2 || p <= 2) {
                for (uint32_t &w : want) w = 0;
            } else if (m < 253 || p < 253) {
                const uint32_t eff = m < 253 ? sc(p, m) : p;
                for (uint32_t &w : want) w = sc(w, eff);
            }
            const uint32_t got[4] = {d.bg_opa, d.border_opa, d.outline_opa, d.shadow_opa};
            for (int i = 0; i < 4; i++) {
                if (got[i] != want[i] && failures++ < 10)
                    ADD_FAILURE() << "main " << m << " part " << p << " feature " << i << ": " << got[i] << " not " << want[i];
            }
        }
    }
    // The main part is never scaled by itself twice: 200 gives 255 * 200 >> 8.
    kav_obj_set_style_bg_opa(o, 255, KAV_GUI_PART_MAIN);
    kav_obj_set_style_opa(o, 200, KAV_GUI_PART_MAIN);
    // 255 * 200 >> 8 is 199. If the main opacity were applied to itself first, 200 would become
    // 156 and the background 155.
    EXPECT_EQ(rectOf(o, KAV_GUI_PART_MAIN).bg_opa, sc(255, 200));
    // The Part's example: main 128, part 200, background 255 -> 99.
    kav_obj_set_style_opa(o, 128, KAV_GUI_PART_MAIN);
    kav_obj_set_style_opa(o, 200, kPart);
    EXPECT_EQ(rectOf(o, kPart).bg_opa, 99);
}

TEST_F(GuiTest, RectFillerReadsItsStyles) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_obj_set_style_radius(o, 7, 0);
    kav_obj_set_style_bg_opa(o, 255, 0);
    kav_obj_set_style_bg_color(o, kav_color_hex(0x112233), 0);
    kav_obj_set_style_bg_grad_dir(o, KAV_GRAD_DIR_HOR, 0);
    kav_obj_set_style_bg_grad_color(o, kav_color_hex(0x445566), 0);
    kav_obj_set_style_bg_main_stop(o, 20, 0);
    kav_obj_set_style_bg_grad_stop(o, 220, 0);
    kav_obj_set_style_border_width(o, 3, 0);
    kav_obj_set_style_border_side(o, KAV_BORDER_SIDE_TOP, 0);
    kav_obj_set_style_border_color(o, kav_color_hex(0x778899), 0);
    kav_obj_set_style_shadow_width(o, 10, 0);
    kav_obj_set_style_shadow_ofs_x(o, -3, 0);
    kav_obj_set_style_shadow_ofs_y(o, 5, 0);
    kav_obj_set_style_shadow_spread(o, 2, 0);
    kav_obj_set_style_blend_mode(o, KAV_BLEND_MODE_ADDITIVE, 0);
    // The values above differ from one another where they can, so a field filled from the wrong
    // style shows up below.
    KavCGuiDrawRectDsc_t d = rectOf(o, 0);
    EXPECT_EQ(d.radius, 7);
    EXPECT_EQ(d.blend_mode, KAV_BLEND_MODE_ADDITIVE);
    EXPECT_EQ(d.bg_color.full, 0xFF112233u);
    EXPECT_EQ(d.bg_grad.dir, KAV_GRAD_DIR_HOR);
    // Without a gradient descriptor the two stops are put together from single styles: the first
    // takes the background colour and the main stop, the second the gradient colour and the
    // gradient stop.
    EXPECT_EQ(d.bg_grad.stops[0].color.full, 0xFF112233u);
    EXPECT_EQ(d.bg_grad.stops[0].frac, 20);
    EXPECT_EQ(d.bg_grad.stops[1].color.full, 0xFF445566u);
    EXPECT_EQ(d.bg_grad.stops[1].frac, 220);
    EXPECT_EQ(d.bg_grad.stops_count, 2);
    EXPECT_EQ(d.border_width, 3);
    EXPECT_EQ(d.border_side, KAV_BORDER_SIDE_TOP);
    EXPECT_EQ(d.border_color.full, 0xFF778899u);
    EXPECT_EQ(d.shadow_width, 10);
    EXPECT_EQ(d.shadow_ofs_x, -3);
    EXPECT_EQ(d.shadow_ofs_y, 5);
    EXPECT_EQ(d.shadow_spread, 2);

    // A whole gradient descriptor in the style wins over the single properties.
    KavCGuiGradDsc_t g{};
    g.dir = KAV_GRAD_DIR_VER;
    g.stops_count = 2;
    g.stops[0] = {kav_color_hex(0x010203), 5};
    g.stops[1] = {kav_color_hex(0x040506), 250};
    kav_obj_set_style_bg_grad(o, &g, 0);
    d = rectOf(o, 0);
    EXPECT_EQ(d.bg_grad.dir, KAV_GRAD_DIR_VER);
    EXPECT_EQ(d.bg_grad.stops[1].color.full, 0xFF040506u);

    // A caller that switched a feature off keeps it off.
    KavCGuiDrawRectDsc_t off;
    kav_draw_rect_dsc_init(&off);
    // The opacities are cleared after the init and before the fill, which is the order a caller
    // has to keep: the init would overwrite them and the fill has to see them.
    off.bg_opa = 0;
    off.shadow_opa = 0;
    kav_gui_obj_init_draw_rect_dsc(o, 0, &off);
    EXPECT_EQ(off.bg_opa, 0);
    EXPECT_EQ(off.shadow_opa, 0);
    // The styles ask for a shadow width of 10 and a background of 0x112233, yet the values from
    // the init remain. A feature that is switched off is skipped as a whole, not just made
    // transparent.
    EXPECT_EQ(off.shadow_width, 0);
    EXPECT_EQ(off.bg_color.full, 0xFFFFFFFFu);

    // A symbol background takes the text font and colour; a path the image recolour and tiling.
    static const char kSymbol[] = "\xEF\x80\x8C";
    kav_obj_set_style_bg_img_src(o, kSymbol, 0);
    kav_obj_set_style_text_color(o, kav_color_hex(0xABCDEF), 0);
    kav_obj_set_style_text_font(o, &kav_font_brae_sans_22, 0);
    kav_obj_set_style_bg_img_recolor(o, kav_color_hex(0x123456), 0);
    kav_obj_set_style_bg_img_recolor_opa(o, 90, 0);
    kav_obj_set_style_bg_img_tiled(o, 7, 0);
    d = rectOf(o, 0);
    EXPECT_EQ(d.bg_img_src, kSymbol);
    EXPECT_EQ(d.bg_img_symbol_font, &kav_font_brae_sans_22);
    // For a symbol the recolour field carries the text colour, not the recolour style of 0x123456,
    // and the recolour opacity and tiling styles are not read at all.
    EXPECT_EQ(d.bg_img_recolor.full, 0xFFABCDEFu);
    EXPECT_EQ(d.bg_img_recolor_opa, 0);
    EXPECT_EQ(d.bg_img_tiled, 0);
    static const char kPath[] = "A:img.bin";
    kav_obj_set_style_bg_img_src(o, kPath, 0);
    d = rectOf(o, 0);
    // For a path the symbol font is not taken from the text style, which still asks for the 22
    // font.
    EXPECT_EQ(d.bg_img_symbol_font, &kav_font_brae_sans_14);
    EXPECT_EQ(d.bg_img_recolor.full, 0xFF123456u);
    EXPECT_EQ(d.bg_img_recolor_opa, 90);
    // The style holds 7 but the descriptor reports 1, so any nonzero style value has to come out
    // as plain on.
    EXPECT_EQ(d.bg_img_tiled, 1);

    // Part opacity 2 turns every feature off; so does a main opacity of 2 for another part.
    kav_obj_set_style_opa(o, 2, 0);
    d = rectOf(o, 0);
    // The opacities are unsigned, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(d.bg_opa + d.border_opa + d.outline_opa + d.shadow_opa, 0);
    d = rectOf(o, kPart);
    EXPECT_EQ(d.bg_opa + d.border_opa + d.outline_opa + d.shadow_opa, 0);
}

// A colour filter reaches every colour the fillers store.
KavCGuiColor_t invert(const KavCGuiColorFilterDsc_t *, KavCGuiColor_t c, KavCGuiOpa_t) {
    // Flips red, green and blue and leaves alpha alone, so blue 0xFF0000FF turns into yellow
    // 0xFFFFFF00. A colour that skipped the filter differs clearly from one that passed through it
    // once.
    c.full ^= 0x00FFFFFFu;
    return c;
}

TEST_F(GuiTest, FillersApplyTheColourFilter) {
    static KavCGuiColorFilterDsc_t filter{invert, nullptr};
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_obj_set_style_color_filter_dsc(o, &filter, 0);
    kav_obj_set_style_color_filter_opa(o, 255, 0);
    kav_obj_set_style_bg_opa(o, 255, 0);
    kav_obj_set_style_bg_color(o, kav_color_hex(0x000000), 0);
    kav_obj_set_style_text_color(o, kav_color_hex(0x0000FF), 0);
    kav_obj_set_style_line_width(o, 2, 0);
    kav_obj_set_style_line_color(o, kav_color_hex(0x00FF00), 0);
    EXPECT_EQ(rectOf(o, 0).bg_color.full, 0xFFFFFFFFu);
    KavCGuiDrawLabelDsc_t l;
    kav_draw_label_dsc_init(&l);
    kav_gui_obj_init_draw_label_dsc(o, 0, &l);
    // The text colour was blue and the line colour green, so yellow here and magenta below prove
    // that each filler filters the colour it stores.
    EXPECT_EQ(l.color.full, 0xFFFFFF00u);
    KavCGuiDrawLineDsc_t ln;
    kav_draw_line_dsc_init(&ln);
    kav_gui_obj_init_draw_line_dsc(o, 0, &ln);
    EXPECT_EQ(ln.color.full, 0xFFFF00FFu);
}

// The label, image, line and arc fillers scale their own opacity by the
// part's opacity below 253 and stop at 2 or less, before or after.
TEST_F(GuiTest, OtherFillersScaleByThePartOpacity) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    kav_gui_obj_set_size(o, 41, 30);
    // The size takes effect with the layout update, and the image pivot checked below is derived
    // from it: half of 41 by 30, rounded down, is 20 and 15.
    kav_gui_obj_update_layout(o);
    kav_obj_set_style_text_opa(o, 180, 0);
    kav_obj_set_style_img_opa(o, 170, 0);
    kav_obj_set_style_line_width(o, 3, 0);
    kav_obj_set_style_line_opa(o, 160, 0);
    kav_obj_set_style_arc_width(o, 4, 0);
    kav_obj_set_style_arc_opa(o, 150, 0);
    kav_obj_set_style_text_color(o, kav_color_hex(0x102030), 0);
    for (uint32_t p = 0; p < 256; p++) {
        kav_obj_set_style_opa(o, static_cast<KavCGuiOpa_t>(p), 0);
        // The expected opacity for a feature whose own opacity is `own`. For the label, p = 100
        // gives 180 * 100 >> 8 = 70. At p = 4 the result is 2 and the colour is still left alone;
        // at p = 5 it is 3, the first value at which the colour is read.
        auto want = [&](uint32_t own) { return p >= 253 ? own : sc(own, p); };
        KavCGuiDrawLabelDsc_t l;
        kav_draw_label_dsc_init(&l);
        kav_gui_obj_init_draw_label_dsc(o, 0, &l);
        ASSERT_EQ(l.opa, want(180)) << p;
        // The colour is read only when the opacity stays above 2.
        ASSERT_EQ(l.color.full, want(180) > 2 ? 0xFF102030u : 0xFF000000u) << p;
        KavCGuiDrawImgDsc_t i;
        kav_draw_img_dsc_init(&i);
        kav_gui_obj_init_draw_img_dsc(o, 0, &i);
        ASSERT_EQ(i.opa, want(170)) << p;
        // The pivot is filled only after the opacity test, so at 2 or less there is nothing to
        // compare.
        if (want(170) > 2) {
            ASSERT_EQ(i.pivot.x, 20);
            ASSERT_EQ(i.pivot.y, 15);
        }
        KavCGuiDrawLineDsc_t ln;
        kav_draw_line_dsc_init(&ln);
        kav_gui_obj_init_draw_line_dsc(o, 0, &ln);
        ASSERT_EQ(ln.opa, want(160)) << p;
        KavCGuiDrawArcDsc_t a;
        kav_draw_arc_dsc_init(&a);
        kav_gui_obj_init_draw_arc_dsc(o, 0, &a);
        ASSERT_EQ(a.opa, want(150)) << p;
        // Unlike the label colour, the width is expected at every opacity, even 0, so it has to be
        // read before the filler stops.
        ASSERT_EQ(a.width, 4);
    }
}

TEST_F(GuiTest, ExtendedDrawSize) {
    KavCGuiObject_t *o = kav_gui_obj_create(screen());
    EXPECT_EQ(kav_gui_obj_calculate_ext_draw_size(o, 0), 0);
    kav_obj_set_style_shadow_width(o, 10, 0);
    kav_obj_set_style_shadow_ofs_x(o, -3, 0);
    kav_obj_set_style_shadow_ofs_y(o, 5, 0);
    kav_obj_set_style_shadow_spread(o, 2, 0);
    // The 13 adds up as half the shadow width 5, plus 1, plus the spread 2, plus 5 for the larger
    // of the two offsets without its sign.
    EXPECT_EQ(kav_gui_obj_calculate_ext_draw_size(o, 0), 13);
    kav_obj_set_style_outline_width(o, 4, 0);
    kav_obj_set_style_outline_pad(o, 12, 0);
    // The outline needs its width and its padding, 4 + 12 = 16. The larger of outline and shadow
    // counts, not their sum, so the 13 of the shadow drops out.
    EXPECT_EQ(kav_gui_obj_calculate_ext_draw_size(o, 0), 16);
    kav_obj_set_style_transform_width(o, 6, 0);
    // The transform width is added on top of that larger value: 16 + 6 = 22.
    EXPECT_EQ(kav_gui_obj_calculate_ext_draw_size(o, 0), 22);
    // A shadow that spreads inwards more than it reaches out counts 0; a transparent one nothing.
    kav_obj_set_style_outline_width(o, 0, 0);
    kav_obj_set_style_transform_width(o, 0, 0);
    kav_obj_set_style_shadow_spread(o, -20, 0);
    // By the same sum the shadow now reaches 5 + 1 - 20 + 5 = -9, which must not turn into a
    // negative size.
    EXPECT_EQ(kav_gui_obj_calculate_ext_draw_size(o, 0), 0);
    kav_obj_set_style_shadow_spread(o, 0, 0);
    kav_obj_set_style_shadow_opa(o, 2, 0);
    // With a spread of 0 this shadow would reach 11 pixels, so the 0 comes from its opacity of 2
    // alone.
    EXPECT_EQ(kav_gui_obj_calculate_ext_draw_size(o, 0), 0);
}

TEST_F(GuiTest, DrawPartDescriptor) {
    KavCGuiObjDrawPartDsc_t d;
    // Fills the descriptor with a pattern first, so that a field the init failed to set would not
    // be null or 0 by luck.
    std::memset(&d, 0x5A, sizeof d);
    KavCGuiDrawCtx_t ctx{};
    kav_gui_obj_draw_dsc_init(&d, &ctx);
    EXPECT_EQ(d.draw_ctx, &ctx);
    EXPECT_EQ(d.class_p, nullptr);
    EXPECT_EQ(d.rect_dsc, nullptr);
    EXPECT_EQ(d.type, 0u);
    // Both classes have the same empty content and differ only in their address, so the second
    // check below fails unless classes are compared by pointer.
    static const KavCGuiObjClass_t a{}, b{};
    d.class_p = &a;
    d.type = 3;
    // Class and type must both match; each of the two checks after this one changes just one of
    // them.
    EXPECT_TRUE(kav_gui_obj_draw_part_check_type(&d, &a, 3));
    EXPECT_FALSE(kav_gui_obj_draw_part_check_type(&d, &b, 3));
    EXPECT_FALSE(kav_gui_obj_draw_part_check_type(&d, &a, 4));
}

}  // namespace
