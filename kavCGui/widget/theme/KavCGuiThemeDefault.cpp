// kavCGui/widget/theme/KavCGuiThemeDefault.cpp
#include "kavCGui/widget/theme/KavCGuiThemeDefault.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCGui/widget/arc/KavCGuiArc.h"
#include "kavCGui/widget/bar/KavCGuiBar.h"
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"
#include "kavCGui/widget/button/KavCGuiButton.h"
#include "kavCGui/widget/calendar/KavCGuiCalendar.h"
#include "kavCGui/widget/chart/KavCGuiChart.h"
#include "kavCGui/widget/checkbox/KavCGuiCheckbox.h"
#include "kavCGui/widget/colorwheel/KavCGuiColorwheel.h"
#include "kavCGui/widget/dropdown/KavCGuiDropdown.h"
#include "kavCGui/widget/keyboard/KavCGuiKeyboard.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/led/KavCLed.h"
#include "kavCGui/widget/line/KavCGuiLine.h"
#include "kavCGui/widget/list/KavCGuiList.h"
#include "kavCGui/widget/menu/KavCGuiMenu.h"
#include "kavCGui/widget/meter/KavCGuiMeter.h"
#include "kavCGui/widget/msgbox/KavCMessageBox.h"
#include "kavCGui/widget/roller/KavCGuiRoller.h"
#include "kavCGui/widget/slider/KavCGuiSlider.h"
#include "kavCGui/widget/spinbox/KavCGuiSpinbox.h"
#include "kavCGui/widget/switch/KavCGuiSwitch.h"
#include "kavCGui/widget/table/KavCGuiTable.h"
#include "kavCGui/widget/tabview/KavCGuiTabview.h"
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"
#include "kavCGui/widget/textview/KavCGuiTextView.h"
#include "kavCGui/widget/tileview/KavCGuiTileview.h"
#include "kavCGui/widget/win/KavCGuiWinWidget.h"

#include <algorithm>

// Keeps one block of shared styles and hands them to objects by a table of rules.
// kav_theme_default_init allocates the block, records colours, font and display in the single
// theme object, and has styleInit fill the slots. theme_apply then looks up an object's class and
// its place in the tree and adds the styles of the first matching group of rules. A second init
// refills the same block instead of allocating another, so the addresses of the styles stay valid
// until _kav_theme_default_deinit frees them. A colour scheme set by the caller takes effect at
// the next init.
KavCGuiStyle_t *_kav_theme_default_styles = nullptr;

namespace {

// The slots of the style block; 31 and 72 stay unused.
enum Slot : uint32_t {
    // The values are indexes into the style block. The explicit 32 and 73 pin the numbers after
    // the two gaps, so a name added before a gap must use the gap up, or two slots would share an
    // index.
    screen_look, scrollbar_look, scrollbar_active, panel_look, button_look, fill_primary, fill_primary_faint,
    fill_secondary, fill_secondary_faint, fill_grey, fill_panel, press_darken, disable_grey, pad_none, pad_xs, pad_s,
    pad_m, gap_m, line_gap_l, text_centred, focus_ring_primary, focus_ring_secondary, round_full, round_none,
    corner_clip, grow_on_press, trans_after_delay, trans_at_once, anim_200ms, anim_120ms, knob_fill,
    arc_track = 32, arc_fill_primary, chart_series_look, chart_point, chart_scale, chart_grid, dropdown_list_height,
    checkbox_box, checkbox_tick, switch_knob_inset, line_thin, table_cell_rule, textbox_caret, textbox_hint_text,
    textview_caret, textview_gutter, textview_current_line, meter_tick, meter_hub, calendar_grid, calendar_day,
    calendar_head, colorwheel_ring, menu_frame, menu_entry, menu_sidebar, menu_main, menu_page_pad, menu_header,
    menu_header_button, menu_group, menu_press, menu_divider, message_box_width, message_box_buttons,
    message_box_shade, keyboard_key, list_frame, list_entry, list_entry_grow, tab_focus_inset = 73, tab_underline,
    led_glow,
};
// Appending a slot without raising the count fails to compile here. Otherwise S would hand out an
// address past the end of the allocation.
static_assert(led_glow + 1 == KAV_THEME_DEFAULT_STYLE_CNT, "the style block holds every slot");

constexpr KavCGuiCoord_t kCircle = 0x7FFF;
constexpr KavCGuiCoord_t kPct100 = 0x2000 | 100;

// The address of this object is the theme's identity: init compares it with the display's theme,
// and kav_theme_default_get returns it.
KavCGuiTheme_t theme{};
// Tells styleInit whether the slots already hold styles, which have to be reset, or raw memory,
// which has to be initialised.
bool inited = false;
uint8_t disp_size = 1;  // 1 large, 2 medium, 3 small
// Worked out at the start of styleInit, before any slot is filled; helpers such as caret read them
// from here.
KavCGuiColor_t color_scr, color_card, color_text, color_grey;
bool scheme_set = false;
// In the order screen, card, text, grey. The values count only while scheme_set is true.
KavCGuiColor_t scheme[4];
// Styles refer to these by address, so they live at file scope and outlast styleInit.
KavCGuiStyleTransitionDsc_t trans_delayed, trans_normal;
// No count is passed along with this list, so the closing 0 marks its end and has to stay last.
const uint32_t trans_props[] = {KAV_STYLE_BG_OPA,         KAV_STYLE_BG_COLOR,         KAV_STYLE_TRANSFORM_WIDTH,
                                KAV_STYLE_TRANSFORM_HEIGHT, KAV_STYLE_TRANSLATE_Y,     KAV_STYLE_TRANSLATE_X,
                                KAV_STYLE_TRANSFORM_ZOOM, KAV_STYLE_TRANSFORM_ANGLE,  KAV_STYLE_COLOR_FILTER_OPA,
                                KAV_STYLE_COLOR_FILTER_DSC, 0};
// Also referred to by address from the press_darken and disable_grey styles.
KavCGuiColorFilterDsc_t dark_filter, grey_filter;
// The symbol font's check mark, U+F00C.
const char kCheckMark[] = "\xEF\x80\x8C";

bool isDark() { return (theme.flags & 1u) != 0; }

// Scales a length meant for 160 dpi, rounding to nearest through the added 80: 24 at 130 dpi is
// 3200 / 160 = 20, and 5 at 320 dpi is 10. The minimum of 1 keeps thin lines from vanishing on
// coarse displays. It also turns negative lengths into 1, which is why callers scale first and
// then use neg.
int32_t dpxWith(uint32_t dpi, int32_t n) { return std::max<int32_t>(1, (static_cast<int32_t>(dpi) * n + 80) / 160); }
// Depends on theme.disp, so init sets the display before it calls styleInit.
KavCGuiCoord_t dpx(int32_t n) { return static_cast<KavCGuiCoord_t>(dpxWith(kav_disp_get_dpi(theme.disp), n)); }

// The paddings and radii shrink with the size class on top of the dpi scaling. At 160 dpi this one
// gives 24, 20 or 16 for large, medium and small.
KavCGuiCoord_t padDef() { return disp_size == 1 ? dpx(24) : disp_size == 2 ? dpx(20) : dpx(16); }
KavCGuiCoord_t padSmall() { return disp_size == 1 ? dpx(14) : disp_size == 2 ? dpx(12) : dpx(10); }
KavCGuiCoord_t padTiny() { return disp_size == 1 ? dpx(8) : disp_size == 2 ? dpx(6) : dpx(2); }
// Medium and small displays share a radius here, while radiusBtn tells all three classes apart.
KavCGuiCoord_t radiusDef() { return disp_size == 1 ? dpx(12) : dpx(8); }
KavCGuiCoord_t radiusBtn() { return disp_size == 1 ? dpx(16) : disp_size == 2 ? dpx(12) : dpx(8); }
// Integer division drops the half, so 7 becomes 3.
KavCGuiCoord_t halved(KavCGuiCoord_t v) { return static_cast<KavCGuiCoord_t>(v / 2); }
KavCGuiCoord_t neg(KavCGuiCoord_t v) { return static_cast<KavCGuiCoord_t>(-v); }

KavCGuiColor_t grey() { return kav_palette_main(KAV_PALETTE_GREY); }
KavCGuiColor_t white() { return kav_color_hex(0xFFFFFF); }

// Valid between init and deinit; there is no check for a missing block. kBare and kPadBySize are
// not slots and must not be passed.
KavCGuiStyle_t *S(Slot s) { return &_kav_theme_default_styles[s]; }

// Sets the four sides and leaves the gaps between children alone; pad6 sets both.
void pad4(KavCGuiStyle_t *s, KavCGuiCoord_t v) {
    kav_style_set_pad_top(s, v);
    kav_style_set_pad_bottom(s, v);
    kav_style_set_pad_left(s, v);
    kav_style_set_pad_right(s, v);
}
void gap2(KavCGuiStyle_t *s, KavCGuiCoord_t v) {
    kav_style_set_pad_row(s, v);
    kav_style_set_pad_column(s, v);
}
void pad6(KavCGuiStyle_t *s, KavCGuiCoord_t v) {
    pad4(s, v);
    gap2(s, v);
}
// Opacity runs from 0 to 255, so the 51 used for faint fills is a fifth and 25 about a tenth.
void bg(KavCGuiStyle_t *s, KavCGuiColor_t c, KavCGuiOpa_t opa) {
    kav_style_set_bg_color(s, c);
    kav_style_set_bg_opa(s, opa);
}
// Shared by the text box and the text view so their carets look alike. The negative left padding
// is scaled before the sign is changed, because dpx cannot return a value below 1.
void caret(KavCGuiStyle_t *s) {
    kav_style_set_border_color(s, color_text);
    kav_style_set_border_width(s, dpx(2));
    kav_style_set_pad_left(s, neg(dpx(1)));
    kav_style_set_border_side(s, 4);
    kav_style_set_anim_time(s, 400);
}

// Runs on each init and rewrites the slots where they lie. The order is fixed: base colours, then
// the descriptors, then clearing the slots, then filling them, since the later steps read what the
// earlier ones set.
void styleInit() {
    const bool dark = isDark();
    color_scr = dark ? kav_color_hex(0x15171A) : kav_palette_lighten(KAV_PALETTE_GREY, 4);
    color_card = dark ? kav_color_hex(0x282B30) : white();
    color_text = dark ? kav_palette_lighten(KAV_PALETTE_GREY, 5) : kav_palette_darken(KAV_PALETTE_GREY, 4);
    color_grey = dark ? kav_color_hex(0x2F3237) : kav_palette_lighten(KAV_PALETTE_GREY, 2);
    // A caller's scheme replaces the four base colours in light and dark alike. The accents still
    // come from init, and the dark flag still chooses tones such as those of the scrollbar and the
    // gutter text.
    if (scheme_set) {
        color_scr = scheme[0];
        color_card = scheme[1];
        color_text = scheme[2];
        color_grey = scheme[3];
    }
    // Both transitions take 80, but the first waits 70 before it starts. Buttons, drop-downs,
    // sliders and check boxes get the waiting one for the resting state and the other for the
    // pressed state.
    kav_style_transition_dsc_init(&trans_delayed, trans_props, kav_anim_path_linear, 80, 70);
    kav_style_transition_dsc_init(&trans_normal, trans_props, kav_anim_path_linear, 80, 0);
    dark_filter.filter_cb = dark_color_filter_cb;
    grey_filter.filter_cb = grey_filter_cb;

    for (uint32_t i = 0; i < KAV_THEME_DEFAULT_STYLE_CNT; ++i) {
        // The first pass meets memory straight from the allocator, which a reset would misread as
        // an existing style. Later passes must reset instead, so that no property of the previous
        // look lingers in a slot that does not set it again.
        if (inited) kav_style_reset(&_kav_theme_default_styles[i]);
        else kav_style_init(&_kav_theme_default_styles[i]);
    }
    const KavCGuiColor_t primary = theme.color_primary;
    const KavCGuiColor_t secondary = theme.color_secondary;

    KavCGuiStyle_t *s = S(screen_look);
    bg(s, color_scr, 255);
    kav_style_set_text_color(s, color_text);
    // Without a font the property stays unset rather than being set to null.
    if (theme.font_normal != nullptr) kav_style_set_text_font(s, theme.font_normal);
    gap2(s, padSmall());

    s = S(scrollbar_look);
    kav_style_set_bg_color(s, dark ? kav_palette_darken(KAV_PALETTE_GREY, 2) : grey());
    kav_style_set_radius(s, kCircle);
    pad4(s, dpx(7));
    kav_style_set_width(s, dpx(5));
    // 102 of 255 is 40 percent. The scrolled state overrides just this opacity with 255, and since
    // opacity is in trans_props the bar fades between the two.
    kav_style_set_bg_opa(s, 102);
    kav_style_set_transition(s, &trans_normal);
    kav_style_set_bg_opa(S(scrollbar_active), 255);

    // The common card look, added first for many classes. Later rules of the same class adjust
    // parts of it: a text box follows it with pad_s, a table with no padding and no radius.
    s = S(panel_look);
    kav_style_set_radius(s, radiusDef());
    bg(s, color_card, 255);
    kav_style_set_border_color(s, color_grey);
    kav_style_set_border_width(s, dpx(2));
    kav_style_set_border_post(s, 1);
    kav_style_set_text_color(s, color_text);
    pad4(s, padDef());
    gap2(s, padSmall());
    kav_style_set_line_color(s, grey());
    kav_style_set_line_width(s, dpx(1));

    s = S(button_look);
    kav_style_set_radius(s, radiusBtn());
    bg(s, color_grey, 255);
    // The shadow belongs to the light look. With the dark flag set these properties stay unset,
    // and the button stands out by its fill alone.
    if (!dark) {
        const uint32_t defDpi = kav_disp_get_dpi(nullptr);
        kav_style_set_shadow_color(s, grey());
        kav_style_set_shadow_width(s, static_cast<KavCGuiCoord_t>(dpxWith(defDpi, 3)));
        kav_style_set_shadow_opa(s, 127);
        kav_style_set_shadow_ofs_y(s, dpx(dpxWith(defDpi, 4)));
    }
    kav_style_set_text_color(s, color_text);
    kav_style_set_pad_left(s, padDef());
    kav_style_set_pad_right(s, padDef());
    kav_style_set_pad_top(s, padSmall());
    kav_style_set_pad_bottom(s, padSmall());
    gap2(s, dpx(5));

    // Solid accents carry white text. The faint ones below are a fifth opaque and use the accent
    // itself for the text, as white would be lost on a pale ground.
    bg(S(fill_primary), primary, 255);
    kav_style_set_text_color(S(fill_primary), white());
    bg(S(fill_primary_faint), primary, 51);
    kav_style_set_text_color(S(fill_primary_faint), primary);
    bg(S(fill_secondary), secondary, 255);
    kav_style_set_text_color(S(fill_secondary), white());
    bg(S(fill_secondary_faint), secondary, 51);
    kav_style_set_text_color(S(fill_secondary_faint), secondary);
    // The two neutral fills put the normal text colour back, which matters where they are laid
    // over an accent fill or a button.
    bg(S(fill_grey), color_grey, 255);
    kav_style_set_text_color(S(fill_grey), color_text);
    bg(S(fill_panel), color_card, 255);
    kav_style_set_text_color(S(fill_panel), color_text);

    // A filter works on whatever colour the object has, so this one style darkens primary, grey
    // and panel fills alike and needs no variant for each. 35 of 255 is about 14 percent, and the
    // 127 of disable_grey about half.
    kav_style_set_color_filter_dsc(S(press_darken), &dark_filter);
    kav_style_set_color_filter_opa(S(press_darken), 35);
    kav_style_set_color_filter_dsc(S(disable_grey), &grey_filter);
    kav_style_set_color_filter_opa(S(disable_grey), 127);

    // The same property set at four steps, from nothing up to the full default. pad_none is needed
    // to cancel the padding that panel_look or screen_look brought along.
    pad6(S(pad_none), 0);
    pad6(S(pad_xs), padTiny());
    pad6(S(pad_s), padSmall());
    pad6(S(pad_m), padDef());
    // Changes just the gaps, so it can be added without disturbing the padding of the sides.
    gap2(S(gap_m), dpx(10));
    kav_style_set_text_line_space(S(line_gap_l), dpx(20));
    kav_style_set_text_align(S(text_centred), 2);

    // The rules use the primary ring for focus by key and the secondary one while an object is
    // being edited, so the colour tells the user which mode is on.
    s = S(focus_ring_primary);
    kav_style_set_outline_color(s, primary);
    kav_style_set_outline_width(s, dpx(3));
    kav_style_set_outline_pad(s, dpx(3));
    kav_style_set_outline_opa(s, 127);
    s = S(focus_ring_secondary);
    kav_style_set_outline_color(s, secondary);
    kav_style_set_outline_width(s, dpx(3));
    kav_style_set_outline_opa(s, 127);

    kav_style_set_radius(S(round_full), kCircle);
    kav_style_set_radius(S(round_none), 0);
    kav_style_set_clip_corner(S(corner_clip), 1);
    kav_style_set_border_post(S(corner_clip), 1);
    // Width and height of the transform are both in trans_props, so the growth is animated by the
    // transition style the same rules add.
    kav_style_set_transform_width(S(grow_on_press), dpx(3));
    kav_style_set_transform_height(S(grow_on_press), dpx(3));
    // Transitions are slots of their own, so a class can take either one without a copy of its
    // other styles.
    kav_style_set_transition(S(trans_after_delay), &trans_delayed);
    kav_style_set_transition(S(trans_at_once), &trans_normal);
    kav_style_set_anim_time(S(anim_200ms), 200);
    kav_style_set_anim_time(S(anim_120ms), 120);

    // The base for the knobs of sliders, arcs and switches. The switch lays fill_panel and
    // switch_knob_inset over it, which replace the colour and the padding and leave the round
    // shape.
    s = S(knob_fill);
    bg(s, primary, 255);
    pad4(s, dpx(6));
    kav_style_set_radius(s, kCircle);

    // Serves both the track and the indicator of an arc, which gives the two the same width and
    // rounded ends. arc_fill_primary then changes the colour of the indicator and nothing else.
    s = S(arc_track);
    kav_style_set_arc_color(s, color_grey);
    kav_style_set_arc_width(s, dpx(15));
    kav_style_set_arc_rounded(s, 1);
    kav_style_set_arc_color(S(arc_fill_primary), primary);

    // Used for the series and for the chart's cursor, so a change here alters both.
    s = S(chart_series_look);
    kav_style_set_line_width(s, dpx(3));
    kav_style_set_radius(s, dpx(3));
    kav_style_set_width(s, dpx(8));
    kav_style_set_height(s, dpx(8));
    kav_style_set_pad_column(s, dpx(2));
    s = S(chart_point);
    kav_style_set_radius(s, kCircle);
    kav_style_set_width(s, dpx(8));
    kav_style_set_height(s, dpx(8));
    bg(s, primary, 255);
    s = S(chart_scale);
    kav_style_set_line_width(s, dpx(1));
    kav_style_set_line_color(s, color_text);
    pad4(s, dpx(2));
    kav_style_set_text_color(s, grey());
    // Added after panel_look and pad_s on a chart: it takes back the panel's border_post, replaces
    // the line colour with the softer grey and the column gap with its own.
    s = S(chart_grid);
    kav_style_set_border_post(s, 0);
    kav_style_set_pad_column(s, dpx(10));
    kav_style_set_line_color(s, color_grey);

    // This height and the width of line_thin are given as they are, without dpx, so they do not
    // grow with the display's dpi.
    kav_style_set_max_height(S(dropdown_list_height), 260);

    s = S(checkbox_box);
    pad4(s, dpx(3));
    kav_style_set_border_width(s, dpx(2));
    kav_style_set_border_color(s, primary);
    bg(s, color_card, 255);
    // Half the default radius, so the small box keeps corners in proportion to the panels.
    kav_style_set_radius(s, halved(radiusDef()));
    s = S(checkbox_tick);
    // The mark is a character, not a picture, so the text colour and font set below decide how it
    // is drawn. The string is passed by address and therefore has static storage.
    kav_style_set_bg_img_src(s, kCheckMark);
    kav_style_set_text_color(s, white());
    kav_style_set_text_font(s, theme.font_small);
    s = S(switch_knob_inset);
    // Negative padding makes the knob smaller than the switch around it. It must come after
    // knob_fill in the rules, whose positive padding it replaces.
    pad4(s, neg(dpx(4)));
    kav_style_set_bg_color(s, white());

    kav_style_set_line_width(S(line_thin), 1);
    kav_style_set_line_color(S(line_thin), color_text);
    s = S(table_cell_rule);
    kav_style_set_border_width(s, dpx(1));
    kav_style_set_border_color(s, color_grey);
    kav_style_set_border_side(s, 3);
    caret(S(textbox_caret));
    kav_style_set_text_color(S(textbox_hint_text),
                             dark ? kav_palette_darken(KAV_PALETTE_GREY, 2) : kav_palette_lighten(KAV_PALETTE_GREY, 1));
    // A slot of its own, though equal to textbox_caret today, so the text view's caret can change
    // without touching the text box.
    caret(S(textview_caret));
    s = S(textview_gutter);
    bg(s, color_grey, 255);
    kav_style_set_text_color(s, dark ? kav_palette_darken(KAV_PALETTE_GREY, 2) : kav_palette_darken(KAV_PALETTE_GREY, 1));
    // The text view reads these two paddings for the part this style is added to and builds its
    // gutter width from them, so a change also moves the wrap width. If they were missing,
    // gutterPad would use the width of a space on each side.
    kav_style_set_pad_left(s, dpx(8));
    kav_style_set_pad_right(s, dpx(8));
    // About a tenth opaque, so text and selection stay readable on the marked line. The rules tie
    // it to the gutter's part in the checked state.
    bg(S(textview_current_line), primary, 25);

    s = S(meter_tick);
    kav_style_set_line_width(s, dpx(5));
    kav_style_set_line_color(s, color_text);
    kav_style_set_width(s, dpx(20));
    kav_style_set_height(s, dpx(20));
    kav_style_set_pad_left(s, dpx(15));
    s = S(meter_hub);
    kav_style_set_radius(s, kCircle);
    bg(s, color_text, 255);
    kav_style_set_width(s, dpx(15));
    kav_style_set_height(s, dpx(15));

    pad4(S(calendar_grid), padSmall());
    // Days stand half as far apart as the grid stands from its edge: a padding of 14 gives a gap
    // of 7.
    gap2(S(calendar_grid), halved(padSmall()));
    s = S(calendar_day);
    kav_style_set_border_width(s, dpx(1));
    kav_style_set_border_color(s, color_grey);
    // A fifth of the card colour, so the day cells stay lighter than a full button.
    bg(s, color_card, 51);
    s = S(calendar_head);
    kav_style_set_pad_left(s, padSmall());
    kav_style_set_pad_right(s, padSmall());
    kav_style_set_pad_top(s, padSmall());
    kav_style_set_pad_bottom(s, padTiny());
    gap2(s, padSmall());
    kav_style_set_arc_width(S(colorwheel_ring), dpx(10));

    // Laid over panel_look: it removes padding, rounding and border but keeps the panel's colours,
    // so the menu's own sections fill it from edge to edge.
    s = S(menu_frame);
    pad6(s, 0);
    kav_style_set_radius(s, 0);
    kav_style_set_clip_corner(s, 1);
    kav_style_set_border_side(s, 0);
    s = S(menu_entry);
    pad6(s, padSmall());
    kav_style_set_border_width(s, dpx(1));
    // About a tenth opaque. With the text colour this gives a faint line that works in the light
    // and the dark look.
    kav_style_set_border_opa(s, 25);
    kav_style_set_border_color(s, color_text);
    kav_style_set_border_side(s, 0);
    s = S(menu_sidebar);
    pad6(s, 0);
    kav_style_set_border_width(s, dpx(1));
    kav_style_set_border_opa(s, 25);
    kav_style_set_border_color(s, color_text);
    kav_style_set_border_side(s, 8);
    pad6(S(menu_main), 0);
    s = S(menu_page_pad);
    kav_style_set_pad_left(s, 0);
    kav_style_set_pad_right(s, 0);
    gap2(s, 0);
    s = S(menu_header);
    kav_style_set_pad_left(s, padSmall());
    kav_style_set_pad_right(s, padSmall());
    kav_style_set_pad_top(s, padTiny());
    kav_style_set_pad_bottom(s, padTiny());
    gap2(s, padSmall());
    // Follows the normal button styles in the rules and undoes them: no shadow, no fill, and the
    // normal text colour in place of white. menu_press then supplies the feedback while the button
    // is held.
    s = S(menu_header_button);
    pad4(s, padTiny());
    kav_style_set_shadow_opa(s, 0);
    kav_style_set_bg_opa(s, 0);
    kav_style_set_text_color(s, color_text);
    // Clipping at the corners keeps the entries inside from covering the rounded edge of the
    // group.
    s = S(menu_group);
    kav_style_set_radius(s, radiusDef());
    kav_style_set_clip_corner(s, 1);
    bg(s, color_card, 255);
    kav_style_set_text_color(s, color_text);
    bg(S(menu_press), grey(), 51);
    // A divider is empty space: the fill is made transparent and the two paddings alone give it
    // height.
    kav_style_set_bg_opa(S(menu_divider), 0);
    kav_style_set_pad_top(S(menu_divider), padTiny());
    kav_style_set_pad_bottom(S(menu_divider), padTiny());

    // Limits the box to the full width available, so a long message has to wrap.
    kav_style_set_max_width(S(message_box_width), kPct100);
    pad4(S(message_box_buttons), dpx(4));
    bg(S(message_box_shade), grey(), 127);
    // Keys use button_look first; this removes its shadow, since keys stand close together. On
    // small displays the radius is halved, for example from 8 to 4 at 160 dpi.
    kav_style_set_shadow_width(S(keyboard_key), 0);
    kav_style_set_radius(S(keyboard_key), disp_size == 3 ? halved(radiusDef()) : radiusDef());

    // Top and bottom padding are 0 so that entries begin right at the edge, and clipping keeps the
    // first and last one inside the rounded corners.
    s = S(list_frame);
    kav_style_set_pad_left(s, padDef());
    kav_style_set_pad_right(s, padDef());
    kav_style_set_pad_top(s, 0);
    kav_style_set_pad_bottom(s, 0);
    gap2(s, 0);
    kav_style_set_clip_corner(s, 1);
    s = S(list_entry);
    kav_style_set_border_width(s, dpx(1));
    kav_style_set_border_color(s, color_grey);
    kav_style_set_border_side(s, 1);
    pad4(s, padSmall());
    kav_style_set_pad_column(s, padSmall());
    // The same amount as the side padding of list_frame, so a pressed or focused entry widens
    // across the padding up to the edge of the list. The two values have to change together.
    kav_style_set_transform_width(S(list_entry_grow), padDef());

    // Overrides the gap of focus_ring_primary with a negative one, which draws the ring inside the
    // tab instead of outside it. For that it must follow the ring in the rules.
    kav_style_set_outline_pad(S(tab_focus_inset), neg(dpx(2)));
    s = S(tab_underline);
    kav_style_set_border_color(s, primary);
    kav_style_set_border_width(s, static_cast<KavCGuiCoord_t>(dpx(2) * 2));
    kav_style_set_border_side(s, 1);
    s = S(led_glow);
    bg(s, white(), 255);
    kav_style_set_bg_grad_color(s, grey());
    kav_style_set_radius(s, kCircle);
    // The glow is a white shadow around the round body, widened further by the spread below.
    kav_style_set_shadow_width(s, dpx(15));
    kav_style_set_shadow_color(s, white());
    kav_style_set_shadow_spread(s, dpx(5));
}

// ---- which styles new objects take ----

// Where an object stands, which decides the rules of some classes.
enum class Place : uint8_t {
    any,             // wherever it stands (with a parent)
    screen,          // no parent: a screen, whatever its class
    in_calendar,     // a child of a calendar
    in_tabview,      // a child of a tab view
    tabview_page,    // a child of a child of a tab view
    window_header,   // the first child of a window widget
    window_content,  // the second child of a window widget
    in_menu_header,  // a child of a menu's sidebar or main header
    in_textbox,      // a child of a text box
    in_message_box,  // a child of a message box
};

// Not slots of the style block: the object stays bare, and the keyboard's
// padding, which follows the display's size class.
constexpr uint32_t kBare = KAV_THEME_DEFAULT_STYLE_CNT;
// Both markers lie past the last slot, so they cannot collide with a style. theme_apply has to
// deal with them before it calls S.
constexpr uint32_t kPadBySize = KAV_THEME_DEFAULT_STYLE_CNT + 1;

// Joins part and state into one value, so their bits must not overlap. More states can be added
// the same way, as in kItems | kPressed.
constexpr KavCGuiStyleSelector_t sel(KavCGuiPart_t part, KavCGuiState_t state = KAV_STATE_DEFAULT) {
    return part | state;
}

// One style added to the objects of a class standing in a place, with its
// selector. The rows of one class and place are added in order; the first
// class and place that match an object give all of its styles. A null class
// matches every class.
struct ThemeRule {
    // Compared by address. Rows that share class and place form one group, and the group ends at
    // the first row that differs in either.
    const KavCGuiObjClass_t *cls;
    Place place;
    // A Slot value or one of the two markers kBare and kPadBySize, hence a plain integer rather
    // than a Slot.
    uint32_t slot;
    // Several rows may use the same selector; the later style then overrides what the earlier one
    // set, so their order is part of the look.
    KavCGuiStyleSelector_t selector;
};

constexpr KavCGuiStyleSelector_t kMain = KAV_GUI_PART_MAIN;
constexpr KavCGuiStyleSelector_t kScrollbar = sel(KAV_GUI_PART_SCROLLBAR);
constexpr KavCGuiStyleSelector_t kScrolled = sel(KAV_GUI_PART_SCROLLBAR, KAV_STATE_SCROLLED);
constexpr KavCGuiStyleSelector_t kItems = sel(KAV_GUI_PART_ITEMS);
constexpr KavCGuiStyleSelector_t kIndicator = sel(KAV_GUI_PART_INDICATOR);
constexpr KavCGuiStyleSelector_t kKnob = sel(KAV_GUI_PART_KNOB);
constexpr KavCGuiStyleSelector_t kSelected = sel(KAV_GUI_PART_SELECTED);
constexpr KavCGuiStyleSelector_t kCursor = sel(KAV_GUI_PART_CURSOR);
constexpr KavCGuiStyleSelector_t kTicks = sel(KAV_GUI_PART_TICKS);
constexpr KavCGuiStyleSelector_t kCustom = sel(KAV_GUI_PART_CUSTOM_FIRST);
// From here on the selectors name a state alone. Used by themselves they mean the main part;
// joined to one of the parts above they narrow that part to the state.
constexpr KavCGuiStyleSelector_t kFocusKey = KAV_STATE_FOCUS_KEY;
constexpr KavCGuiStyleSelector_t kEdited = KAV_STATE_EDITED;
constexpr KavCGuiStyleSelector_t kPressed = KAV_STATE_PRESSED;
constexpr KavCGuiStyleSelector_t kChecked = KAV_STATE_CHECKED;
constexpr KavCGuiStyleSelector_t kDisabled = KAV_STATE_DISABLED;

// The search stops at the first match, so the order carries meaning. Rows for a special place
// stand before the Place::any rows of their class, or they would not be reached: a button matrix
// in a calendar must be found before the general one. Rows of a group must stay next to each
// other, as a row moved away from its group is not read. The screen rows come first and match any
// class, so an object without a parent takes these three styles whatever it is.
const ThemeRule kThemeRules[] = {
    {nullptr, Place::screen, screen_look, kMain},
    {nullptr, Place::screen, scrollbar_look, kScrollbar},
    {nullptr, Place::screen, scrollbar_active, kScrolled},

    {&kav_gui_obj_class, Place::in_calendar, kBare, kMain},  // the calendar's header
    {&kav_btnmatrix_class, Place::in_calendar, calendar_grid, kMain},
    {&kav_btnmatrix_class, Place::in_calendar, focus_ring_primary, kFocusKey},
    {&kav_btnmatrix_class, Place::in_calendar, focus_ring_secondary, kEdited},
    {&kav_btnmatrix_class, Place::in_calendar, calendar_day, kItems},
    {&kav_btnmatrix_class, Place::in_calendar, press_darken, kItems | kPressed},
    {&kav_btnmatrix_class, Place::in_calendar, disable_grey, kItems | kDisabled},
    {&kav_btnmatrix_class, Place::in_calendar, focus_ring_primary, kItems | kFocusKey},
    {&kav_btnmatrix_class, Place::in_calendar, focus_ring_secondary, kItems | kEdited},
    {&kav_calendar_class, Place::any, panel_look, kMain},
    {&kav_calendar_class, Place::any, pad_none, kMain},
    {&kav_calendar_header_arrow_class, Place::any, calendar_head, kMain},
    {&kav_tileview_class, Place::any, screen_look, kMain},
    {&kav_tileview_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_tileview_class, Place::any, scrollbar_active, kScrolled},
    {&kav_tileview_tile_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_tileview_tile_class, Place::any, scrollbar_active, kScrolled},
    {&kav_colorwheel_class, Place::any, colorwheel_ring, kMain},
    {&kav_colorwheel_class, Place::any, pad_m, kMain},
    {&kav_colorwheel_class, Place::any, fill_panel, kKnob},
    {&kav_colorwheel_class, Place::any, pad_m, kKnob},
    {&kav_chart_class, Place::any, panel_look, kMain},
    {&kav_chart_class, Place::any, pad_s, kMain},
    {&kav_chart_class, Place::any, chart_grid, kMain},
    {&kav_chart_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_chart_class, Place::any, scrollbar_active, kScrolled},
    {&kav_chart_class, Place::any, chart_series_look, kItems},
    {&kav_chart_class, Place::any, chart_point, kIndicator},
    {&kav_chart_class, Place::any, chart_scale, kTicks},
    {&kav_chart_class, Place::any, chart_series_look, kCursor},

    {&kav_gui_obj_class, Place::in_tabview, kBare, kMain},  // the tab view's content
    {&kav_gui_obj_class, Place::tabview_page, pad_m, kMain},
    {&kav_gui_obj_class, Place::tabview_page, scrollbar_look, kScrollbar},
    {&kav_gui_obj_class, Place::tabview_page, scrollbar_active, kScrolled},
    {&kav_gui_obj_class, Place::window_header, fill_grey, kMain},
    {&kav_gui_obj_class, Place::window_header, pad_xs, kMain},
    {&kav_gui_obj_class, Place::window_content, screen_look, kMain},
    {&kav_gui_obj_class, Place::window_content, pad_m, kMain},
    {&kav_gui_obj_class, Place::window_content, scrollbar_look, kScrollbar},
    {&kav_gui_obj_class, Place::window_content, scrollbar_active, kScrolled},
    {&kav_gui_obj_class, Place::any, panel_look, kMain},
    {&kav_gui_obj_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_gui_obj_class, Place::any, scrollbar_active, kScrolled},

    // A button in a menu header is flat: the menu's two styles follow the
    // button's own.
    {&kav_gui_btn_class, Place::in_menu_header, button_look, kMain},
    {&kav_gui_btn_class, Place::in_menu_header, fill_primary, kMain},
    {&kav_gui_btn_class, Place::in_menu_header, trans_after_delay, kMain},
    {&kav_gui_btn_class, Place::in_menu_header, press_darken, kPressed},
    {&kav_gui_btn_class, Place::in_menu_header, trans_at_once, kPressed},
    {&kav_gui_btn_class, Place::in_menu_header, focus_ring_primary, kFocusKey},
    {&kav_gui_btn_class, Place::in_menu_header, grow_on_press, kPressed},
    {&kav_gui_btn_class, Place::in_menu_header, fill_secondary, kChecked},
    {&kav_gui_btn_class, Place::in_menu_header, disable_grey, kDisabled},
    {&kav_gui_btn_class, Place::in_menu_header, menu_header_button, kMain},
    {&kav_gui_btn_class, Place::in_menu_header, menu_press, kPressed},
    {&kav_gui_btn_class, Place::any, button_look, kMain},
    {&kav_gui_btn_class, Place::any, fill_primary, kMain},
    {&kav_gui_btn_class, Place::any, trans_after_delay, kMain},
    {&kav_gui_btn_class, Place::any, press_darken, kPressed},
    {&kav_gui_btn_class, Place::any, trans_at_once, kPressed},
    {&kav_gui_btn_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_gui_btn_class, Place::any, grow_on_press, kPressed},
    {&kav_gui_btn_class, Place::any, fill_secondary, kChecked},
    {&kav_gui_btn_class, Place::any, disable_grey, kDisabled},

    {&kav_textbox_class, Place::any, panel_look, kMain},
    {&kav_textbox_class, Place::any, pad_s, kMain},
    {&kav_textbox_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_textbox_class, Place::any, focus_ring_secondary, kEdited},
    {&kav_textbox_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_textbox_class, Place::any, scrollbar_active, kScrolled},
    {&kav_textbox_class, Place::any, textbox_caret, kCursor | KAV_STATE_FOCUSED},
    {&kav_textbox_class, Place::any, textbox_hint_text, kCustom},
    {&kav_label_class, Place::in_textbox, fill_primary, kSelected},

    {&kav_spinbox_class, Place::any, panel_look, kMain},
    {&kav_spinbox_class, Place::any, pad_s, kMain},
    {&kav_spinbox_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_spinbox_class, Place::any, focus_ring_secondary, kEdited},
    {&kav_spinbox_class, Place::any, fill_primary, kCursor},
    {&kav_textview_class, Place::any, panel_look, kMain},
    {&kav_textview_class, Place::any, pad_s, kMain},
    {&kav_textview_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_textview_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_textview_class, Place::any, scrollbar_active, kScrolled},
    {&kav_textview_class, Place::any, textview_caret, kCursor | KAV_STATE_FOCUSED},
    {&kav_textview_class, Place::any, fill_primary, kSelected},
    {&kav_textview_class, Place::any, textview_gutter, kCustom},
    {&kav_textview_class, Place::any, textview_current_line, kCustom | kChecked},
    {&kav_widget_window_class, Place::any, corner_clip, kMain},

    {&kav_roller_class, Place::any, panel_look, kMain},
    {&kav_roller_class, Place::any, anim_200ms, kMain},
    {&kav_roller_class, Place::any, line_gap_l, kMain},
    {&kav_roller_class, Place::any, text_centred, kMain},
    {&kav_roller_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_roller_class, Place::any, focus_ring_secondary, kEdited},
    {&kav_roller_class, Place::any, fill_primary, kSelected},
    {&kav_gui_dropdown_class, Place::any, panel_look, kMain},
    {&kav_gui_dropdown_class, Place::any, pad_s, kMain},
    {&kav_gui_dropdown_class, Place::any, trans_after_delay, kMain},
    {&kav_gui_dropdown_class, Place::any, trans_at_once, kPressed},
    {&kav_gui_dropdown_class, Place::any, press_darken, kPressed},
    {&kav_gui_dropdown_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_gui_dropdown_class, Place::any, focus_ring_secondary, kEdited},
    {&kav_gui_dropdown_class, Place::any, trans_at_once, kIndicator},
    {&kav_gui_dropdownlist_class, Place::any, panel_look, kMain},
    {&kav_gui_dropdownlist_class, Place::any, corner_clip, kMain},
    {&kav_gui_dropdownlist_class, Place::any, line_gap_l, kMain},
    {&kav_gui_dropdownlist_class, Place::any, dropdown_list_height, kMain},
    {&kav_gui_dropdownlist_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_gui_dropdownlist_class, Place::any, scrollbar_active, kScrolled},
    {&kav_gui_dropdownlist_class, Place::any, fill_panel, kSelected},
    {&kav_gui_dropdownlist_class, Place::any, fill_primary, kSelected | kChecked},
    {&kav_gui_dropdownlist_class, Place::any, press_darken, kSelected | kPressed},
    {&kav_gui_list_class, Place::any, panel_look, kMain},
    {&kav_gui_list_class, Place::any, list_frame, kMain},
    {&kav_gui_list_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_gui_list_class, Place::any, scrollbar_active, kScrolled},
    {&kav_list_text_class, Place::any, fill_grey, kMain},
    {&kav_list_text_class, Place::any, list_entry_grow, kMain},
    {&kav_list_btn_class, Place::any, fill_panel, kMain},
    {&kav_list_btn_class, Place::any, list_entry, kMain},
    {&kav_list_btn_class, Place::any, fill_primary, kFocusKey},
    {&kav_list_btn_class, Place::any, list_entry_grow, kFocusKey},
    {&kav_list_btn_class, Place::any, list_entry_grow, kPressed},
    {&kav_list_btn_class, Place::any, press_darken, kPressed},
    {&kav_menu_class, Place::any, panel_look, kMain},
    {&kav_menu_class, Place::any, menu_frame, kMain},
    {&kav_menu_sidebar_cont_class, Place::any, menu_sidebar, kMain},
    {&kav_menu_sidebar_cont_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_menu_sidebar_cont_class, Place::any, scrollbar_active, kScrolled},
    {&kav_menu_main_cont_class, Place::any, menu_main, kMain},
    {&kav_menu_main_cont_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_menu_main_cont_class, Place::any, scrollbar_active, kScrolled},
    {&kav_menu_cont_class, Place::any, menu_entry, kMain},
    {&kav_menu_cont_class, Place::any, menu_press, kPressed},
    {&kav_menu_cont_class, Place::any, fill_primary_faint, kPressed | kChecked},
    {&kav_menu_cont_class, Place::any, fill_primary_faint, kChecked},
    {&kav_menu_sidebar_header_cont_class, Place::any, menu_header, kMain},
    {&kav_menu_sidebar_header_cont_class, Place::any, menu_press, kPressed},
    {&kav_menu_main_header_cont_class, Place::any, menu_header, kMain},
    {&kav_menu_main_header_cont_class, Place::any, menu_press, kPressed},
    {&kav_menu_page_class, Place::any, menu_page_pad, kMain},
    {&kav_menu_page_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_menu_page_class, Place::any, scrollbar_active, kScrolled},
    {&kav_menu_section_class, Place::any, menu_group, kMain},
    {&kav_menu_separator_class, Place::any, menu_divider, kMain},
    {&kavCMessageBox_class, Place::any, panel_look, kMain},
    {&kavCMessageBox_class, Place::any, message_box_width, kMain},
    {&kavCMessageBox_backdrop_class, Place::any, message_box_shade, kMain},
    {&kav_btnmatrix_class, Place::in_message_box, message_box_buttons, kMain},
    {&kav_btnmatrix_class, Place::in_message_box, gap_m, kMain},
    {&kav_btnmatrix_class, Place::in_message_box, button_look, kItems},
    {&kav_btnmatrix_class, Place::in_message_box, press_darken, kItems | kPressed},
    {&kav_btnmatrix_class, Place::in_message_box, disable_grey, kItems | kDisabled},
    {&kav_btnmatrix_class, Place::in_message_box, fill_primary, kItems | kChecked},
    {&kav_btnmatrix_class, Place::in_message_box, fill_primary_faint, kItems | kFocusKey},
    {&kav_btnmatrix_class, Place::in_message_box, fill_secondary_faint, kItems | kEdited},

    {&kav_gui_bar_class, Place::any, fill_primary_faint, kMain},
    {&kav_gui_bar_class, Place::any, round_full, kMain},
    {&kav_gui_bar_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_gui_bar_class, Place::any, focus_ring_secondary, kEdited},
    {&kav_gui_bar_class, Place::any, fill_primary, kIndicator},
    {&kav_gui_bar_class, Place::any, round_full, kIndicator},
    {&kav_gui_slider_class, Place::any, fill_primary_faint, kMain},
    {&kav_gui_slider_class, Place::any, round_full, kMain},
    {&kav_gui_slider_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_gui_slider_class, Place::any, focus_ring_secondary, kEdited},
    {&kav_gui_slider_class, Place::any, fill_primary, kIndicator},
    {&kav_gui_slider_class, Place::any, round_full, kIndicator},
    {&kav_gui_slider_class, Place::any, knob_fill, kKnob},
    {&kav_gui_slider_class, Place::any, grow_on_press, kKnob | kPressed},
    {&kav_gui_slider_class, Place::any, trans_after_delay, kKnob},
    {&kav_gui_slider_class, Place::any, trans_at_once, kKnob | kPressed},
    {&kav_checkbox_class, Place::any, gap_m, kMain},
    {&kav_checkbox_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_checkbox_class, Place::any, disable_grey, kIndicator | kDisabled},
    {&kav_checkbox_class, Place::any, checkbox_box, kIndicator},
    {&kav_checkbox_class, Place::any, fill_primary, kIndicator | kChecked},
    {&kav_checkbox_class, Place::any, checkbox_tick, kIndicator | kChecked},
    {&kav_checkbox_class, Place::any, press_darken, kIndicator | kPressed},
    {&kav_checkbox_class, Place::any, grow_on_press, kIndicator | kPressed},
    {&kav_checkbox_class, Place::any, trans_at_once, kIndicator | kPressed},
    {&kav_checkbox_class, Place::any, trans_after_delay, kIndicator},
    {&kav_switch_class, Place::any, fill_grey, kMain},
    {&kav_switch_class, Place::any, round_full, kMain},
    {&kav_switch_class, Place::any, anim_120ms, kMain},
    {&kav_switch_class, Place::any, disable_grey, kDisabled},
    {&kav_switch_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_switch_class, Place::any, fill_primary, kIndicator | kChecked},
    {&kav_switch_class, Place::any, round_full, kIndicator},
    {&kav_switch_class, Place::any, disable_grey, kIndicator | kDisabled},
    {&kav_switch_class, Place::any, knob_fill, kKnob},
    {&kav_switch_class, Place::any, fill_panel, kKnob},
    {&kav_switch_class, Place::any, switch_knob_inset, kKnob},
    {&kav_switch_class, Place::any, disable_grey, kKnob | kDisabled},
    {&kav_switch_class, Place::any, trans_at_once, kIndicator | kChecked},
    {&kav_switch_class, Place::any, trans_at_once, kIndicator},
    {&kavCLed_class, Place::any, led_glow, kMain},
    {&kav_arc_class, Place::any, arc_track, kMain},
    {&kav_arc_class, Place::any, arc_track, kIndicator},
    {&kav_arc_class, Place::any, arc_fill_primary, kIndicator},
    {&kav_arc_class, Place::any, knob_fill, kKnob},
    {&kav_spinner_class, Place::any, arc_track, kMain},
    {&kav_spinner_class, Place::any, arc_track, kIndicator},
    {&kav_spinner_class, Place::any, arc_fill_primary, kIndicator},
    {&kav_meter_class, Place::any, panel_look, kMain},
    {&kav_meter_class, Place::any, round_full, kMain},
    {&kav_meter_class, Place::any, meter_tick, kTicks},
    {&kav_meter_class, Place::any, meter_hub, kIndicator},
    {&kav_line_class, Place::any, line_thin, kMain},

    {&kav_btnmatrix_class, Place::in_tabview, fill_panel, kMain},  // the tab buttons
    {&kav_btnmatrix_class, Place::in_tabview, focus_ring_primary, kFocusKey},
    {&kav_btnmatrix_class, Place::in_tabview, tab_focus_inset, kFocusKey},
    {&kav_btnmatrix_class, Place::in_tabview, press_darken, kItems | kPressed},
    {&kav_btnmatrix_class, Place::in_tabview, fill_primary_faint, kItems | kChecked},
    {&kav_btnmatrix_class, Place::in_tabview, tab_underline, kItems | kChecked},
    {&kav_btnmatrix_class, Place::in_tabview, focus_ring_primary, kItems | kFocusKey},
    {&kav_btnmatrix_class, Place::in_tabview, focus_ring_secondary, kItems | kEdited},
    {&kav_btnmatrix_class, Place::in_tabview, tab_focus_inset, kItems | kFocusKey},
    {&kav_btnmatrix_class, Place::any, panel_look, kMain},
    {&kav_btnmatrix_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_btnmatrix_class, Place::any, focus_ring_secondary, kEdited},
    {&kav_btnmatrix_class, Place::any, button_look, kItems},
    {&kav_btnmatrix_class, Place::any, disable_grey, kItems | kDisabled},
    {&kav_btnmatrix_class, Place::any, press_darken, kItems | kPressed},
    {&kav_btnmatrix_class, Place::any, fill_primary, kItems | kChecked},
    {&kav_btnmatrix_class, Place::any, focus_ring_primary, kItems | kFocusKey},
    {&kav_btnmatrix_class, Place::any, focus_ring_secondary, kItems | kEdited},
    {&kav_keyboard_class, Place::any, screen_look, kMain},
    {&kav_keyboard_class, Place::any, kPadBySize, kMain},
    {&kav_keyboard_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_keyboard_class, Place::any, focus_ring_secondary, kEdited},
    {&kav_keyboard_class, Place::any, button_look, kItems},
    {&kav_keyboard_class, Place::any, disable_grey, kItems | kDisabled},
    {&kav_keyboard_class, Place::any, fill_panel, kItems},
    {&kav_keyboard_class, Place::any, keyboard_key, kItems},
    {&kav_keyboard_class, Place::any, press_darken, kItems | kPressed},
    {&kav_keyboard_class, Place::any, fill_grey, kItems | kChecked},
    {&kav_keyboard_class, Place::any, fill_primary_faint, kItems | kFocusKey},
    {&kav_keyboard_class, Place::any, fill_secondary_faint, kItems | kEdited},
    {&kav_table_class, Place::any, panel_look, kMain},
    {&kav_table_class, Place::any, pad_none, kMain},
    {&kav_table_class, Place::any, round_none, kMain},
    {&kav_table_class, Place::any, focus_ring_primary, kFocusKey},
    {&kav_table_class, Place::any, focus_ring_secondary, kEdited},
    {&kav_table_class, Place::any, scrollbar_look, kScrollbar},
    {&kav_table_class, Place::any, scrollbar_active, kScrolled},
    {&kav_table_class, Place::any, fill_panel, kItems},
    {&kav_table_class, Place::any, table_cell_rule, kItems},
    {&kav_table_class, Place::any, pad_m, kItems},
    {&kav_table_class, Place::any, press_darken, kItems | kPressed},
    {&kav_table_class, Place::any, fill_primary, kItems | kFocusKey},
    {&kav_table_class, Place::any, fill_secondary, kItems | kEdited},
    {&kav_tabview_class, Place::any, screen_look, kMain},
    {&kav_tabview_class, Place::any, pad_none, kMain},
};

// Looks at the direct parent alone. Screens have already been caught by the first rows of the
// table, so the object itself has a parent when this is asked.
bool parentIs(const KavCGuiObject_t *obj, const KavCGuiObjClass_t *cls) {
    return kav_gui_obj_check_type(kav_gui_obj_get_parent(obj), cls);
}

// Answers for the moment of the call: moving or reordering an object later does not change the
// styles it was given.
bool standsIn(const KavCGuiObject_t *obj, Place place) {
    switch (place) {
        case Place::any: return true;
        case Place::screen: return kav_gui_obj_get_parent(obj) == nullptr;
        case Place::in_calendar: return parentIs(obj, &kav_calendar_class);
        case Place::in_tabview: return parentIs(obj, &kav_tabview_class);
        // One level deeper than in_tabview: the tab view is the grandparent here, with the content
        // object between. That content object matches in_tabview and stays bare, while the pages
        // inside it get padding and scrollbars.
        case Place::tabview_page: return parentIs(kav_gui_obj_get_parent(obj), &kav_tabview_class);
        case Place::window_header:
            // Header and content are told apart by position alone, so this relies on the window
            // creating its header first and its content second. Further children match neither and
            // fall through to the general rows.
            return parentIs(obj, &kav_widget_window_class) && kav_gui_obj_get_index(obj) == 0;
        case Place::window_content:
            return parentIs(obj, &kav_widget_window_class) && kav_gui_obj_get_index(obj) == 1;
        case Place::in_menu_header:
            // The sidebar and the main area have header classes of their own, and a button is
            // treated the same in both.
            return parentIs(obj, &kav_menu_sidebar_header_cont_class) ||
                   parentIs(obj, &kav_menu_main_header_cont_class);
        // Used for the label inside a text box, to colour its selection. A label elsewhere matches
        // no row and gets no style from this theme.
        case Place::in_textbox: return parentIs(obj, &kav_textbox_class);
        case Place::in_message_box: return parentIs(obj, &kavCMessageBox_class);
    }
    // Each enumerator returns above, so this is reached just for a value outside the enum, which
    // then matches nothing.
    return false;
}

}  // namespace

// May be called again to change colours, font or the dark flag: the block is kept and refilled,
// and objects using the old look are told to refresh. Returns null if the first allocation fails,
// before the theme has been touched.
KavCGuiTheme_t *kav_theme_default_init(KavCGuiDisp_t *disp, KavCGuiColor_t color_primary,
                                       KavCGuiColor_t color_secondary, bool dark, const KavCGuiFont_t *font) {
    if (_kav_theme_default_styles == nullptr) {
        void *block = kav_mem_alloc(sizeof(KavCGuiStyle_t) * KAV_THEME_DEFAULT_STYLE_CNT);
        if (block == nullptr) return nullptr;
        _kav_theme_default_styles = static_cast<KavCGuiStyle_t *>(block);
        inited = false;
    }
    const KavCGuiCoord_t hor = kav_disp_get_hor_res(nullptr);
    // Widths up to 320 count as small, 321 to 719 as medium and 720 or more as large. The class
    // must be known before styleInit, which chooses paddings and radii by it.
    disp_size = hor <= 320 ? 3 : hor < 720 ? 2 : 1;
    // The whole theme is filled in before styleInit runs, because that reads the display for
    // scaling, the flags for light or dark, and the accents and fonts.
    theme.disp = disp;
    theme.color_primary = color_primary;
    theme.color_secondary = color_secondary;
    // One font serves all three sizes, so text set in the small or large font looks like normal
    // text.
    theme.font_small = font;
    theme.font_normal = font;
    theme.font_large = font;
    theme.apply_cb = theme_apply;
    theme.flags = dark ? 1u : 0u;
    styleInit();
    // Refreshes objects after the slots hold their new values. It is skipped when the given
    // display uses another theme, where nothing would change.
    if (disp == nullptr || kav_disp_get_theme(disp) == &theme) kav_obj_report_style_change(nullptr);
    // Set after styleInit so that the first run initialises the slots; from here on they are reset
    // instead.
    inited = true;
    return &theme;
}

// Null before the first init and again after deinit. The block, not the theme object, is what
// tells whether the theme exists.
KavCGuiTheme_t *kav_theme_default_get(void) { return _kav_theme_default_styles != nullptr ? &theme : nullptr; }

bool kav_theme_default_is_inited(void) { return _kav_theme_default_styles != nullptr; }

// Takes effect at the next kav_theme_default_init, as the slots already filled are not touched.
// Null goes back to the built-in colours, also from the next init on.
void kav_theme_default_set_scheme(const KavCGuiColor_t *colors) {
    if (colors == nullptr) {
        scheme_set = false;
        return;
    }
    // Reads exactly four colours, so the caller's array must hold at least that many. They are
    // copied, and the array need not outlive the call.
    std::copy(colors, colors + 4, scheme);
    scheme_set = true;
}

// Addresses of slots are invalid after this, so objects must no longer use them. A colour scheme
// is not cleared and applies again if the theme is created anew. A second call does nothing.
void _kav_theme_default_deinit(void) {
    if (_kav_theme_default_styles == nullptr) return;
    // Each style is reset before the block goes, so that a style can release what it holds.
    for (uint32_t i = 0; i < KAV_THEME_DEFAULT_STYLE_CNT; ++i) kav_style_reset(&_kav_theme_default_styles[i]);
    kav_mem_free(_kav_theme_default_styles);
    _kav_theme_default_styles = nullptr;
    inited = false;
    theme = KavCGuiTheme_t{};
}

// An existing theme is returned as it is, whatever display is asked for, and keeps scaling by the
// display it was created with. Otherwise a light theme in blue and red is made for this display,
// which may return null if memory runs out.
KavCGuiTheme_t *_kav_theme_default_for_disp(KavCGuiDisp_t *disp) {
    if (kav_theme_default_is_inited()) return kav_theme_default_get();
    return kav_theme_default_init(disp, kav_palette_main(KAV_PALETTE_BLUE), kav_palette_main(KAV_PALETTE_RED), false,
                                  &kav_font_brae_sans_14);
}

// The theme and its styles stay in use; just the pointer is dropped, so a later init or scaling
// does not reach a display that is gone.
void _kav_theme_default_forget_disp(const KavCGuiDisp_t *disp) {
    if (theme.disp == disp) theme.disp = nullptr;
}

// The opacity stored in the style arrives as the amount to darken by, which is 35 for
// press_darken. The descriptor is not needed.
KavCGuiColor_t dark_color_filter_cb(const KavCGuiColorFilterDsc_t *, KavCGuiColor_t color, KavCGuiOpa_t opa) {
    return kav_color_darken(color, opa);
}

KavCGuiColor_t grey_filter_cb(const KavCGuiColorFilterDsc_t *, KavCGuiColor_t color, KavCGuiOpa_t opa) {
    // Chosen at each call rather than stored, so a switch between light and dark changes disabled
    // objects without refilling anything here.
    const KavCGuiColor_t g = isDark() ? kav_palette_darken(KAV_PALETTE_GREY, 2) : kav_palette_lighten(KAV_PALETTE_GREY, 2);
    // The weights n and opa add up to 255. With opa 127, a channel of 200 over a grey of 100 gives
    // (200 * 128 + 100 * 127) / 255, about 150.
    const uint32_t n = 255u - opa;
    KavCGuiColor_t r;
    r.ch.blue = static_cast<uint8_t>(kav_color_div255(color.ch.blue * n + g.ch.blue * opa));
    r.ch.green = static_cast<uint8_t>(kav_color_div255(color.ch.green * n + g.ch.green * opa));
    r.ch.red = static_cast<uint8_t>(kav_color_div255(color.ch.red * n + g.ch.red * opa));
    // Alpha is mixed towards 255 instead of the grey's own alpha, so an opaque colour stays
    // opaque.
    r.ch.alpha = static_cast<uint8_t>(kav_color_div255(color.ch.alpha * n + 255u * opa));
    return r;
}

// Works in two steps: find the first row that matches class and place, then add that row and the
// ones after it for as long as both stay the same. Before init or after deinit it leaves the
// object alone.
void theme_apply(KavCGuiTheme_t *, KavCGuiObject_t *obj) {
    if (obj == nullptr || _kav_theme_default_styles == nullptr) return;
    constexpr size_t n = sizeof kThemeRules / sizeof kThemeRules[0];
    size_t i = 0;
    while (i < n && !((kThemeRules[i].cls == nullptr || kav_gui_obj_check_type(obj, kThemeRules[i].cls)) &&
                      standsIn(obj, kThemeRules[i].place)))
        ++i;
    // When nothing matched, i equals n and the j < n test ends the loop before the table is read
    // past its end.
    for (size_t j = i; j < n && kThemeRules[j].cls == kThemeRules[i].cls && kThemeRules[j].place == kThemeRules[i].place;
         ++j) {
        uint32_t slot = kThemeRules[j].slot;
        // The row exists to stop the search: a plain object in a calendar or tab view would
        // otherwise reach the general rows and get a panel's border and padding.
        if (slot == kBare) break;
        // Large displays use the small padding and the others the tiny one. The marker must become
        // a real slot before S is called, as its value lies outside the block.
        if (slot == kPadBySize) slot = disp_size == 1 ? pad_s : pad_xs;
        kavCGuiObject_addStyle(obj, S(static_cast<Slot>(slot)), kThemeRules[j].selector);
    }
}
