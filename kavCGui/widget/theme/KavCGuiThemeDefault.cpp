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

KavCGuiStyle_t *_kav_theme_default_styles = nullptr;

namespace {

// The slots of the style block; 31 and 72 stay unused.
enum Slot : uint32_t {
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
static_assert(led_glow + 1 == KAV_THEME_DEFAULT_STYLE_CNT, "the style block holds every slot");

constexpr KavCGuiCoord_t kCircle = 0x7FFF;
constexpr KavCGuiCoord_t kPct100 = 0x2000 | 100;

KavCGuiTheme_t theme{};
bool inited = false;
uint8_t disp_size = 1;  // 1 large, 2 medium, 3 small
KavCGuiColor_t color_scr, color_card, color_text, color_grey;
bool scheme_set = false;
KavCGuiColor_t scheme[4];
KavCGuiStyleTransitionDsc_t trans_delayed, trans_normal;
const uint32_t trans_props[] = {KAV_STYLE_BG_OPA,         KAV_STYLE_BG_COLOR,         KAV_STYLE_TRANSFORM_WIDTH,
                                KAV_STYLE_TRANSFORM_HEIGHT, KAV_STYLE_TRANSLATE_Y,     KAV_STYLE_TRANSLATE_X,
                                KAV_STYLE_TRANSFORM_ZOOM, KAV_STYLE_TRANSFORM_ANGLE,  KAV_STYLE_COLOR_FILTER_OPA,
                                KAV_STYLE_COLOR_FILTER_DSC, 0};
KavCGuiColorFilterDsc_t dark_filter, grey_filter;
// The symbol font's check mark, U+F00C.
const char kCheckMark[] = "\xEF\x80\x8C";

bool isDark() { return (theme.flags & 1u) != 0; }

int32_t dpxWith(uint32_t dpi, int32_t n) { return std::max<int32_t>(1, (static_cast<int32_t>(dpi) * n + 80) / 160); }
KavCGuiCoord_t dpx(int32_t n) { return static_cast<KavCGuiCoord_t>(dpxWith(kav_disp_get_dpi(theme.disp), n)); }

KavCGuiCoord_t padDef() { return disp_size == 1 ? dpx(24) : disp_size == 2 ? dpx(20) : dpx(16); }
KavCGuiCoord_t padSmall() { return disp_size == 1 ? dpx(14) : disp_size == 2 ? dpx(12) : dpx(10); }
KavCGuiCoord_t padTiny() { return disp_size == 1 ? dpx(8) : disp_size == 2 ? dpx(6) : dpx(2); }
KavCGuiCoord_t radiusDef() { return disp_size == 1 ? dpx(12) : dpx(8); }
KavCGuiCoord_t radiusBtn() { return disp_size == 1 ? dpx(16) : disp_size == 2 ? dpx(12) : dpx(8); }
KavCGuiCoord_t halved(KavCGuiCoord_t v) { return static_cast<KavCGuiCoord_t>(v / 2); }
KavCGuiCoord_t neg(KavCGuiCoord_t v) { return static_cast<KavCGuiCoord_t>(-v); }

KavCGuiColor_t grey() { return kav_palette_main(KAV_PALETTE_GREY); }
KavCGuiColor_t white() { return kav_color_hex(0xFFFFFF); }

KavCGuiStyle_t *S(Slot s) { return &_kav_theme_default_styles[s]; }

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
void bg(KavCGuiStyle_t *s, KavCGuiColor_t c, KavCGuiOpa_t opa) {
    kav_style_set_bg_color(s, c);
    kav_style_set_bg_opa(s, opa);
}
void caret(KavCGuiStyle_t *s) {
    kav_style_set_border_color(s, color_text);
    kav_style_set_border_width(s, dpx(2));
    kav_style_set_pad_left(s, neg(dpx(1)));
    kav_style_set_border_side(s, 4);
    kav_style_set_anim_time(s, 400);
}

void styleInit() {
    const bool dark = isDark();
    color_scr = dark ? kav_color_hex(0x15171A) : kav_palette_lighten(KAV_PALETTE_GREY, 4);
    color_card = dark ? kav_color_hex(0x282B30) : white();
    color_text = dark ? kav_palette_lighten(KAV_PALETTE_GREY, 5) : kav_palette_darken(KAV_PALETTE_GREY, 4);
    color_grey = dark ? kav_color_hex(0x2F3237) : kav_palette_lighten(KAV_PALETTE_GREY, 2);
    if (scheme_set) {
        color_scr = scheme[0];
        color_card = scheme[1];
        color_text = scheme[2];
        color_grey = scheme[3];
    }
    kav_style_transition_dsc_init(&trans_delayed, trans_props, kav_anim_path_linear, 80, 70);
    kav_style_transition_dsc_init(&trans_normal, trans_props, kav_anim_path_linear, 80, 0);
    dark_filter.filter_cb = dark_color_filter_cb;
    grey_filter.filter_cb = grey_filter_cb;

    for (uint32_t i = 0; i < KAV_THEME_DEFAULT_STYLE_CNT; ++i) {
        if (inited) kav_style_reset(&_kav_theme_default_styles[i]);
        else kav_style_init(&_kav_theme_default_styles[i]);
    }
    const KavCGuiColor_t primary = theme.color_primary;
    const KavCGuiColor_t secondary = theme.color_secondary;

    KavCGuiStyle_t *s = S(screen_look);
    bg(s, color_scr, 255);
    kav_style_set_text_color(s, color_text);
    if (theme.font_normal != nullptr) kav_style_set_text_font(s, theme.font_normal);
    gap2(s, padSmall());

    s = S(scrollbar_look);
    kav_style_set_bg_color(s, dark ? kav_palette_darken(KAV_PALETTE_GREY, 2) : grey());
    kav_style_set_radius(s, kCircle);
    pad4(s, dpx(7));
    kav_style_set_width(s, dpx(5));
    kav_style_set_bg_opa(s, 102);
    kav_style_set_transition(s, &trans_normal);
    kav_style_set_bg_opa(S(scrollbar_active), 255);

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

    bg(S(fill_primary), primary, 255);
    kav_style_set_text_color(S(fill_primary), white());
    bg(S(fill_primary_faint), primary, 51);
    kav_style_set_text_color(S(fill_primary_faint), primary);
    bg(S(fill_secondary), secondary, 255);
    kav_style_set_text_color(S(fill_secondary), white());
    bg(S(fill_secondary_faint), secondary, 51);
    kav_style_set_text_color(S(fill_secondary_faint), secondary);
    bg(S(fill_grey), color_grey, 255);
    kav_style_set_text_color(S(fill_grey), color_text);
    bg(S(fill_panel), color_card, 255);
    kav_style_set_text_color(S(fill_panel), color_text);

    kav_style_set_color_filter_dsc(S(press_darken), &dark_filter);
    kav_style_set_color_filter_opa(S(press_darken), 35);
    kav_style_set_color_filter_dsc(S(disable_grey), &grey_filter);
    kav_style_set_color_filter_opa(S(disable_grey), 127);

    pad6(S(pad_none), 0);
    pad6(S(pad_xs), padTiny());
    pad6(S(pad_s), padSmall());
    pad6(S(pad_m), padDef());
    gap2(S(gap_m), dpx(10));
    kav_style_set_text_line_space(S(line_gap_l), dpx(20));
    kav_style_set_text_align(S(text_centred), 2);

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
    kav_style_set_transform_width(S(grow_on_press), dpx(3));
    kav_style_set_transform_height(S(grow_on_press), dpx(3));
    kav_style_set_transition(S(trans_after_delay), &trans_delayed);
    kav_style_set_transition(S(trans_at_once), &trans_normal);
    kav_style_set_anim_time(S(anim_200ms), 200);
    kav_style_set_anim_time(S(anim_120ms), 120);

    s = S(knob_fill);
    bg(s, primary, 255);
    pad4(s, dpx(6));
    kav_style_set_radius(s, kCircle);

    s = S(arc_track);
    kav_style_set_arc_color(s, color_grey);
    kav_style_set_arc_width(s, dpx(15));
    kav_style_set_arc_rounded(s, 1);
    kav_style_set_arc_color(S(arc_fill_primary), primary);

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
    s = S(chart_grid);
    kav_style_set_border_post(s, 0);
    kav_style_set_pad_column(s, dpx(10));
    kav_style_set_line_color(s, color_grey);

    kav_style_set_max_height(S(dropdown_list_height), 260);

    s = S(checkbox_box);
    pad4(s, dpx(3));
    kav_style_set_border_width(s, dpx(2));
    kav_style_set_border_color(s, primary);
    bg(s, color_card, 255);
    kav_style_set_radius(s, halved(radiusDef()));
    s = S(checkbox_tick);
    kav_style_set_bg_img_src(s, kCheckMark);
    kav_style_set_text_color(s, white());
    kav_style_set_text_font(s, theme.font_small);
    s = S(switch_knob_inset);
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
    caret(S(textview_caret));
    s = S(textview_gutter);
    bg(s, color_grey, 255);
    kav_style_set_text_color(s, dark ? kav_palette_darken(KAV_PALETTE_GREY, 2) : kav_palette_darken(KAV_PALETTE_GREY, 1));
    kav_style_set_pad_left(s, dpx(8));
    kav_style_set_pad_right(s, dpx(8));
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
    gap2(S(calendar_grid), halved(padSmall()));
    s = S(calendar_day);
    kav_style_set_border_width(s, dpx(1));
    kav_style_set_border_color(s, color_grey);
    bg(s, color_card, 51);
    s = S(calendar_head);
    kav_style_set_pad_left(s, padSmall());
    kav_style_set_pad_right(s, padSmall());
    kav_style_set_pad_top(s, padSmall());
    kav_style_set_pad_bottom(s, padTiny());
    gap2(s, padSmall());
    kav_style_set_arc_width(S(colorwheel_ring), dpx(10));

    s = S(menu_frame);
    pad6(s, 0);
    kav_style_set_radius(s, 0);
    kav_style_set_clip_corner(s, 1);
    kav_style_set_border_side(s, 0);
    s = S(menu_entry);
    pad6(s, padSmall());
    kav_style_set_border_width(s, dpx(1));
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
    s = S(menu_header_button);
    pad4(s, padTiny());
    kav_style_set_shadow_opa(s, 0);
    kav_style_set_bg_opa(s, 0);
    kav_style_set_text_color(s, color_text);
    s = S(menu_group);
    kav_style_set_radius(s, radiusDef());
    kav_style_set_clip_corner(s, 1);
    bg(s, color_card, 255);
    kav_style_set_text_color(s, color_text);
    bg(S(menu_press), grey(), 51);
    kav_style_set_bg_opa(S(menu_divider), 0);
    kav_style_set_pad_top(S(menu_divider), padTiny());
    kav_style_set_pad_bottom(S(menu_divider), padTiny());

    kav_style_set_max_width(S(message_box_width), kPct100);
    pad4(S(message_box_buttons), dpx(4));
    bg(S(message_box_shade), grey(), 127);
    kav_style_set_shadow_width(S(keyboard_key), 0);
    kav_style_set_radius(S(keyboard_key), disp_size == 3 ? halved(radiusDef()) : radiusDef());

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
    kav_style_set_transform_width(S(list_entry_grow), padDef());

    kav_style_set_outline_pad(S(tab_focus_inset), neg(dpx(2)));
    s = S(tab_underline);
    kav_style_set_border_color(s, primary);
    kav_style_set_border_width(s, static_cast<KavCGuiCoord_t>(dpx(2) * 2));
    kav_style_set_border_side(s, 1);
    s = S(led_glow);
    bg(s, white(), 255);
    kav_style_set_bg_grad_color(s, grey());
    kav_style_set_radius(s, kCircle);
    kav_style_set_shadow_width(s, dpx(15));
    kav_style_set_shadow_color(s, white());
    kav_style_set_shadow_spread(s, dpx(5));
}

void add(KavCGuiObject_t *obj, Slot s, KavCGuiStyleSelector_t sel = 0) { kavCGuiObject_addStyle(obj, S(s), sel); }

void addScrollbars(KavCGuiObject_t *obj) {
    add(obj, scrollbar_look, KAV_GUI_PART_SCROLLBAR);
    add(obj, scrollbar_active, static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_SCROLLBAR) | KAV_STATE_SCROLLED);
}

// The header and content of a window widget, known by their index.
bool applyWindowPart(KavCGuiObject_t *obj) {
    if (!kav_gui_obj_check_type(kav_gui_obj_get_parent(obj), &kav_widget_window_class)) return false;
    const uint32_t i = kav_gui_obj_get_index(obj);
    if (i == 0) {
        add(obj, fill_grey);
        add(obj, pad_xs);
    } else if (i == 1) {
        add(obj, screen_look);
        add(obj, pad_m);
        addScrollbars(obj);
    } else {
        return false;
    }
    return true;
}

// The tile view, calendar, chart and colour wheel: true when the object is
// one of theirs (or a plain object inside a calendar, which stays bare).
bool applyViewsAndPickers(KavCGuiObject_t *obj) {
    const bool inCalendar = kav_gui_obj_check_type(kav_gui_obj_get_parent(obj), &kav_calendar_class);
    if (inCalendar && kav_gui_obj_check_type(obj, &kav_gui_obj_class)) return true;  // the header: bare
    if (inCalendar && kav_gui_obj_check_type(obj, &kav_btnmatrix_class)) {
        const KavCGuiStyleSelector_t items = KAV_GUI_PART_ITEMS;
        add(obj, calendar_grid);
        add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
        add(obj, focus_ring_secondary, KAV_STATE_EDITED);
        add(obj, calendar_day, items);
        add(obj, press_darken, items | KAV_STATE_PRESSED);
        add(obj, disable_grey, items | KAV_STATE_DISABLED);
        add(obj, focus_ring_primary, items | KAV_STATE_FOCUS_KEY);
        add(obj, focus_ring_secondary, items | KAV_STATE_EDITED);
    } else if (kav_gui_obj_check_type(obj, &kav_calendar_class)) {
        add(obj, panel_look);
        add(obj, pad_none);
    } else if (kav_gui_obj_check_type(obj, &kav_calendar_header_arrow_class)) {
        add(obj, calendar_head);
    } else if (kav_gui_obj_check_type(obj, &kav_tileview_class)) {
        add(obj, screen_look);
        addScrollbars(obj);
    } else if (kav_gui_obj_check_type(obj, &kav_tileview_tile_class)) {
        addScrollbars(obj);
    } else if (kav_gui_obj_check_type(obj, &kav_colorwheel_class)) {
        add(obj, colorwheel_ring);
        add(obj, pad_m);
        add(obj, fill_panel, KAV_GUI_PART_KNOB);
        add(obj, pad_m, KAV_GUI_PART_KNOB);
    } else if (kav_gui_obj_check_type(obj, &kav_chart_class)) {
        add(obj, panel_look);
        add(obj, pad_s);
        add(obj, chart_grid);
        addScrollbars(obj);
        add(obj, chart_series_look, KAV_GUI_PART_ITEMS);
        add(obj, chart_point, KAV_GUI_PART_INDICATOR);
        add(obj, chart_scale, KAV_GUI_PART_TICKS);
        add(obj, chart_series_look, KAV_GUI_PART_CURSOR);
    } else {
        return false;
    }
    return true;
}

// The option widgets: roller, drop-down and its list, list, menu, message box.
bool applyOptionWidgets(KavCGuiObject_t *obj) {
    if (kav_gui_obj_check_type(obj, &kav_roller_class)) {
        add(obj, panel_look);
        add(obj, anim_200ms);
        add(obj, line_gap_l);
        add(obj, text_centred);
        add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
        add(obj, focus_ring_secondary, KAV_STATE_EDITED);
        add(obj, fill_primary, KAV_GUI_PART_SELECTED);
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kav_gui_dropdown_class)) {
        add(obj, panel_look);
        add(obj, pad_s);
        add(obj, trans_after_delay);
        add(obj, trans_at_once, KAV_STATE_PRESSED);
        add(obj, press_darken, KAV_STATE_PRESSED);
        add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
        add(obj, focus_ring_secondary, KAV_STATE_EDITED);
        add(obj, trans_at_once, KAV_GUI_PART_INDICATOR);
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kav_gui_dropdownlist_class)) {
        constexpr KavCGuiStyleSelector_t sel = KAV_GUI_PART_SELECTED;
        add(obj, panel_look);
        add(obj, corner_clip);
        add(obj, line_gap_l);
        add(obj, dropdown_list_height);
        addScrollbars(obj);
        add(obj, fill_panel, sel);
        add(obj, fill_primary, sel | KAV_STATE_CHECKED);
        add(obj, press_darken, sel | KAV_STATE_PRESSED);
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kav_gui_list_class)) {
        add(obj, panel_look);
        add(obj, list_frame);
        addScrollbars(obj);
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kav_list_text_class)) {
        add(obj, fill_grey);
        add(obj, list_entry_grow);
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kav_list_btn_class)) {
        add(obj, fill_panel);
        add(obj, list_entry);
        add(obj, fill_primary, KAV_STATE_FOCUS_KEY);
        add(obj, list_entry_grow, KAV_STATE_FOCUS_KEY);
        add(obj, list_entry_grow, KAV_STATE_PRESSED);
        add(obj, press_darken, KAV_STATE_PRESSED);
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kav_menu_class)) {
        add(obj, panel_look);
        add(obj, menu_frame);
    } else if (kav_gui_obj_check_type(obj, &kav_menu_sidebar_cont_class)) {
        add(obj, menu_sidebar);
        addScrollbars(obj);
    } else if (kav_gui_obj_check_type(obj, &kav_menu_main_cont_class)) {
        add(obj, menu_main);
        addScrollbars(obj);
    } else if (kav_gui_obj_check_type(obj, &kav_menu_cont_class)) {
        add(obj, menu_entry);
        add(obj, menu_press, KAV_STATE_PRESSED);
        add(obj, fill_primary_faint, KAV_STATE_PRESSED | KAV_STATE_CHECKED);
        add(obj, fill_primary_faint, KAV_STATE_CHECKED);
    } else if (kav_gui_obj_check_type(obj, &kav_menu_sidebar_header_cont_class) ||
               kav_gui_obj_check_type(obj, &kav_menu_main_header_cont_class)) {
        add(obj, menu_header);
        add(obj, menu_press, KAV_STATE_PRESSED);
    } else if (kav_gui_obj_check_type(obj, &kav_menu_page_class)) {
        add(obj, menu_page_pad);
        addScrollbars(obj);
    } else if (kav_gui_obj_check_type(obj, &kav_menu_section_class)) {
        add(obj, menu_group);
    } else if (kav_gui_obj_check_type(obj, &kav_menu_separator_class)) {
        add(obj, menu_divider);
    } else if (kav_gui_obj_check_type(obj, &kavCMessageBox_class)) {
        add(obj, panel_look);
        add(obj, message_box_width);
    } else if (kav_gui_obj_check_type(obj, &kavCMessageBox_backdrop_class)) {
        add(obj, message_box_shade);
    } else if (kav_gui_obj_check_type(obj, &kav_btnmatrix_class) &&
               kav_gui_obj_check_type(kav_gui_obj_get_parent(obj), &kavCMessageBox_class)) {
        constexpr KavCGuiStyleSelector_t items = KAV_GUI_PART_ITEMS;
        add(obj, message_box_buttons);
        add(obj, gap_m);
        add(obj, button_look, items);
        add(obj, press_darken, items | KAV_STATE_PRESSED);
        add(obj, disable_grey, items | KAV_STATE_DISABLED);
        add(obj, fill_primary, items | KAV_STATE_CHECKED);
        add(obj, fill_primary_faint, items | KAV_STATE_FOCUS_KEY);
        add(obj, fill_secondary_faint, items | KAV_STATE_EDITED);
    } else {
        return false;
    }
    return true;
}

// Spin box, text view and window widget.
void applyTextWidgets(KavCGuiObject_t *obj) {
    if (kav_gui_obj_check_type(obj, &kav_spinbox_class)) {
        add(obj, panel_look);
        add(obj, pad_s);
        add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
        add(obj, focus_ring_secondary, KAV_STATE_EDITED);
        add(obj, fill_primary, KAV_GUI_PART_CURSOR);
    } else if (kav_gui_obj_check_type(obj, &kav_textview_class)) {
        add(obj, panel_look);
        add(obj, pad_s);
        add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
        addScrollbars(obj);
        add(obj, textview_caret, static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_CURSOR) | KAV_STATE_FOCUSED);
        add(obj, fill_primary, KAV_GUI_PART_SELECTED);
        add(obj, textview_gutter, KAV_GUI_PART_CUSTOM_FIRST);
        add(obj, textview_current_line, static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_CUSTOM_FIRST) | KAV_STATE_CHECKED);
    } else if (kav_gui_obj_check_type(obj, &kav_widget_window_class)) {
        add(obj, corner_clip);
    }
}

// A button in a menu header is flat.
void addMenuHeaderButton(KavCGuiObject_t *obj) {
    const KavCGuiObject_t *parent = kav_gui_obj_get_parent(obj);
    if (!kav_gui_obj_check_type(parent, &kav_menu_sidebar_header_cont_class) &&
        !kav_gui_obj_check_type(parent, &kav_menu_main_header_cont_class))
        return;
    add(obj, menu_header_button);
    add(obj, menu_press, KAV_STATE_PRESSED);
}

// ---- button matrix, keyboard, tab view, table ----

bool childOfTabview(const KavCGuiObject_t *obj) {
    return kav_gui_obj_check_type(kav_gui_obj_get_parent(obj), &kav_tabview_class);
}

// A base object in a tab view: its content (bare) or a page; false for any other.
bool applyBaseInTabview(KavCGuiObject_t *obj) {
    if (childOfTabview(obj)) return true;
    if (!childOfTabview(kav_gui_obj_get_parent(obj))) return false;
    add(obj, pad_m);
    addScrollbars(obj);
    return true;
}

void applyTabBtns(KavCGuiObject_t *obj) {
    add(obj, fill_panel);
    add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
    add(obj, tab_focus_inset, KAV_STATE_FOCUS_KEY);
    const KavCGuiStyleSelector_t items = KAV_GUI_PART_ITEMS;
    add(obj, press_darken, items | KAV_STATE_PRESSED);
    add(obj, fill_primary_faint, items | KAV_STATE_CHECKED);
    add(obj, tab_underline, items | KAV_STATE_CHECKED);
    add(obj, focus_ring_primary, items | KAV_STATE_FOCUS_KEY);
    add(obj, focus_ring_secondary, items | KAV_STATE_EDITED);
    add(obj, tab_focus_inset, items | KAV_STATE_FOCUS_KEY);
}

void applyBtnmatrix(KavCGuiObject_t *obj) {
    if (childOfTabview(obj)) {
        applyTabBtns(obj);
        return;
    }
    add(obj, panel_look);
    add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
    add(obj, focus_ring_secondary, KAV_STATE_EDITED);
    const KavCGuiStyleSelector_t items = KAV_GUI_PART_ITEMS;
    add(obj, button_look, items);
    add(obj, disable_grey, items | KAV_STATE_DISABLED);
    add(obj, press_darken, items | KAV_STATE_PRESSED);
    add(obj, fill_primary, items | KAV_STATE_CHECKED);
    add(obj, focus_ring_primary, items | KAV_STATE_FOCUS_KEY);
    add(obj, focus_ring_secondary, items | KAV_STATE_EDITED);
}

void applyKeyboard(KavCGuiObject_t *obj) {
    add(obj, screen_look);
    add(obj, disp_size == 1 ? pad_s : pad_xs);
    add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
    add(obj, focus_ring_secondary, KAV_STATE_EDITED);
    const KavCGuiStyleSelector_t items = KAV_GUI_PART_ITEMS;
    add(obj, button_look, items);
    add(obj, disable_grey, items | KAV_STATE_DISABLED);
    add(obj, fill_panel, items);
    add(obj, keyboard_key, items);
    add(obj, press_darken, items | KAV_STATE_PRESSED);
    add(obj, fill_grey, items | KAV_STATE_CHECKED);
    add(obj, fill_primary_faint, items | KAV_STATE_FOCUS_KEY);
    add(obj, fill_secondary_faint, items | KAV_STATE_EDITED);
}

void applyTable(KavCGuiObject_t *obj) {
    add(obj, panel_look);
    add(obj, pad_none);
    add(obj, round_none);
    add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
    add(obj, focus_ring_secondary, KAV_STATE_EDITED);
    addScrollbars(obj);
    const KavCGuiStyleSelector_t items = KAV_GUI_PART_ITEMS;
    add(obj, fill_panel, items);
    add(obj, table_cell_rule, items);
    add(obj, pad_m, items);
    add(obj, press_darken, items | KAV_STATE_PRESSED);
    add(obj, fill_primary, items | KAV_STATE_FOCUS_KEY);
    add(obj, fill_secondary, items | KAV_STATE_EDITED);
}

// The rules of these widgets; nothing for any other class.
void applyWidgetsI(KavCGuiObject_t *obj) {
    if (kav_gui_obj_check_type(obj, &kav_btnmatrix_class)) applyBtnmatrix(obj);
    else if (kav_gui_obj_check_type(obj, &kav_keyboard_class)) applyKeyboard(obj);
    else if (kav_gui_obj_check_type(obj, &kav_table_class)) applyTable(obj);
    else if (kav_gui_obj_check_type(obj, &kav_tabview_class)) {
        add(obj, screen_look);
        add(obj, pad_none);
    }
}

// The value widgets: bar, slider, switch, check box, LED, arc, spinner,
// meter and line. True when obj is one of them (its styles are added).
constexpr KavCGuiStyleSelector_t sel(KavCGuiPart_t part, KavCGuiState_t state) { return part | state; }

bool applyValueWidgets(KavCGuiObject_t *obj) {
    if (kav_gui_obj_check_type(obj, &kav_gui_bar_class)) {
        add(obj, fill_primary_faint);
        add(obj, round_full);
        add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
        add(obj, focus_ring_secondary, KAV_STATE_EDITED);
        add(obj, fill_primary, KAV_GUI_PART_INDICATOR);
        add(obj, round_full, KAV_GUI_PART_INDICATOR);
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kav_gui_slider_class)) {
        add(obj, fill_primary_faint);
        add(obj, round_full);
        add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
        add(obj, focus_ring_secondary, KAV_STATE_EDITED);
        add(obj, fill_primary, KAV_GUI_PART_INDICATOR);
        add(obj, round_full, KAV_GUI_PART_INDICATOR);
        add(obj, knob_fill, KAV_GUI_PART_KNOB);
        add(obj, grow_on_press, sel(KAV_GUI_PART_KNOB, KAV_STATE_PRESSED));
        add(obj, trans_after_delay, KAV_GUI_PART_KNOB);
        add(obj, trans_at_once, sel(KAV_GUI_PART_KNOB, KAV_STATE_PRESSED));
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kav_checkbox_class)) {
        add(obj, gap_m);
        add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
        add(obj, disable_grey, sel(KAV_GUI_PART_INDICATOR, KAV_STATE_DISABLED));
        add(obj, checkbox_box, KAV_GUI_PART_INDICATOR);
        add(obj, fill_primary, sel(KAV_GUI_PART_INDICATOR, KAV_STATE_CHECKED));
        add(obj, checkbox_tick, sel(KAV_GUI_PART_INDICATOR, KAV_STATE_CHECKED));
        add(obj, press_darken, sel(KAV_GUI_PART_INDICATOR, KAV_STATE_PRESSED));
        add(obj, grow_on_press, sel(KAV_GUI_PART_INDICATOR, KAV_STATE_PRESSED));
        add(obj, trans_at_once, sel(KAV_GUI_PART_INDICATOR, KAV_STATE_PRESSED));
        add(obj, trans_after_delay, KAV_GUI_PART_INDICATOR);
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kav_switch_class)) {
        add(obj, fill_grey);
        add(obj, round_full);
        add(obj, anim_120ms);
        add(obj, disable_grey, KAV_STATE_DISABLED);
        add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
        add(obj, fill_primary, sel(KAV_GUI_PART_INDICATOR, KAV_STATE_CHECKED));
        add(obj, round_full, KAV_GUI_PART_INDICATOR);
        add(obj, disable_grey, sel(KAV_GUI_PART_INDICATOR, KAV_STATE_DISABLED));
        add(obj, knob_fill, KAV_GUI_PART_KNOB);
        add(obj, fill_panel, KAV_GUI_PART_KNOB);
        add(obj, switch_knob_inset, KAV_GUI_PART_KNOB);
        add(obj, disable_grey, sel(KAV_GUI_PART_KNOB, KAV_STATE_DISABLED));
        add(obj, trans_at_once, sel(KAV_GUI_PART_INDICATOR, KAV_STATE_CHECKED));
        add(obj, trans_at_once, KAV_GUI_PART_INDICATOR);
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kavCLed_class)) {
        add(obj, led_glow);
        return true;
    }
    const bool isArc = kav_gui_obj_check_type(obj, &kav_arc_class);
    if (isArc || kav_gui_obj_check_type(obj, &kav_spinner_class)) {
        add(obj, arc_track);
        add(obj, arc_track, KAV_GUI_PART_INDICATOR);
        add(obj, arc_fill_primary, KAV_GUI_PART_INDICATOR);
        if (isArc) add(obj, knob_fill, KAV_GUI_PART_KNOB);
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kav_meter_class)) {
        add(obj, panel_look);
        add(obj, round_full);
        add(obj, meter_tick, KAV_GUI_PART_TICKS);
        add(obj, meter_hub, KAV_GUI_PART_INDICATOR);
        return true;
    }
    if (kav_gui_obj_check_type(obj, &kav_line_class)) {
        add(obj, line_thin);
        return true;
    }
    return false;
}

}  // namespace

KavCGuiTheme_t *kav_theme_default_init(KavCGuiDisp_t *disp, KavCGuiColor_t color_primary,
                                       KavCGuiColor_t color_secondary, bool dark, const KavCGuiFont_t *font) {
    if (_kav_theme_default_styles == nullptr) {
        void *block = kav_mem_alloc(sizeof(KavCGuiStyle_t) * KAV_THEME_DEFAULT_STYLE_CNT);
        if (block == nullptr) return nullptr;
        _kav_theme_default_styles = static_cast<KavCGuiStyle_t *>(block);
        inited = false;
    }
    const KavCGuiCoord_t hor = kav_disp_get_hor_res(nullptr);
    disp_size = hor <= 320 ? 3 : hor < 720 ? 2 : 1;
    theme.disp = disp;
    theme.color_primary = color_primary;
    theme.color_secondary = color_secondary;
    theme.font_small = font;
    theme.font_normal = font;
    theme.font_large = font;
    theme.apply_cb = theme_apply;
    theme.flags = dark ? 1u : 0u;
    styleInit();
    if (disp == nullptr || kav_disp_get_theme(disp) == &theme) kav_obj_report_style_change(nullptr);
    inited = true;
    return &theme;
}

KavCGuiTheme_t *kav_theme_default_get(void) { return _kav_theme_default_styles != nullptr ? &theme : nullptr; }

bool kav_theme_default_is_inited(void) { return _kav_theme_default_styles != nullptr; }

void kav_theme_default_set_scheme(const KavCGuiColor_t *colors) {
    if (colors == nullptr) {
        scheme_set = false;
        return;
    }
    std::copy(colors, colors + 4, scheme);
    scheme_set = true;
}

void _kav_theme_default_deinit(void) {
    if (_kav_theme_default_styles == nullptr) return;
    for (uint32_t i = 0; i < KAV_THEME_DEFAULT_STYLE_CNT; ++i) kav_style_reset(&_kav_theme_default_styles[i]);
    kav_mem_free(_kav_theme_default_styles);
    _kav_theme_default_styles = nullptr;
    inited = false;
    theme = KavCGuiTheme_t{};
}

KavCGuiTheme_t *_kav_theme_default_for_disp(KavCGuiDisp_t *disp) {
    if (kav_theme_default_is_inited()) return kav_theme_default_get();
    return kav_theme_default_init(disp, kav_palette_main(KAV_PALETTE_BLUE), kav_palette_main(KAV_PALETTE_RED), false,
                                  &kav_font_brae_sans_14);
}

void _kav_theme_default_forget_disp(const KavCGuiDisp_t *disp) {
    if (theme.disp == disp) theme.disp = nullptr;
}

KavCGuiColor_t dark_color_filter_cb(const KavCGuiColorFilterDsc_t *, KavCGuiColor_t color, KavCGuiOpa_t opa) {
    return kav_color_darken(color, opa);
}

KavCGuiColor_t grey_filter_cb(const KavCGuiColorFilterDsc_t *, KavCGuiColor_t color, KavCGuiOpa_t opa) {
    const KavCGuiColor_t g = isDark() ? kav_palette_darken(KAV_PALETTE_GREY, 2) : kav_palette_lighten(KAV_PALETTE_GREY, 2);
    const uint32_t n = 255u - opa;
    KavCGuiColor_t r;
    r.ch.blue = static_cast<uint8_t>(kav_color_div255(color.ch.blue * n + g.ch.blue * opa));
    r.ch.green = static_cast<uint8_t>(kav_color_div255(color.ch.green * n + g.ch.green * opa));
    r.ch.red = static_cast<uint8_t>(kav_color_div255(color.ch.red * n + g.ch.red * opa));
    r.ch.alpha = static_cast<uint8_t>(kav_color_div255(color.ch.alpha * n + 255u * opa));
    return r;
}

void theme_apply(KavCGuiTheme_t *, KavCGuiObject_t *obj) {
    if (obj == nullptr || _kav_theme_default_styles == nullptr) return;
    if (kav_gui_obj_get_parent(obj) == nullptr) {
        add(obj, screen_look);
        addScrollbars(obj);
        return;
    }
    if (applyViewsAndPickers(obj)) return;
    // The rules that depend on a tab view, window, calendar, text box or menu
    // parent join them with those widgets.
    if (kav_gui_obj_check_type(obj, &kav_gui_obj_class)) {
        if (applyBaseInTabview(obj)) return;
        if (applyWindowPart(obj)) return;
        add(obj, panel_look);
        addScrollbars(obj);
    } else if (kav_gui_obj_check_type(obj, &kav_gui_btn_class)) {
        add(obj, button_look);
        add(obj, fill_primary);
        add(obj, trans_after_delay);
        add(obj, press_darken, KAV_STATE_PRESSED);
        add(obj, trans_at_once, KAV_STATE_PRESSED);
        add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
        add(obj, grow_on_press, KAV_STATE_PRESSED);
        add(obj, fill_secondary, KAV_STATE_CHECKED);
        add(obj, disable_grey, KAV_STATE_DISABLED);
        addMenuHeaderButton(obj);
    } else if (kav_gui_obj_check_type(obj, &kav_textbox_class)) {
        add(obj, panel_look);
        add(obj, pad_s);
        add(obj, focus_ring_primary, KAV_STATE_FOCUS_KEY);
        add(obj, focus_ring_secondary, KAV_STATE_EDITED);
        addScrollbars(obj);
        add(obj, textbox_caret, static_cast<KavCGuiStyleSelector_t>(KAV_GUI_PART_CURSOR) | KAV_STATE_FOCUSED);
        add(obj, textbox_hint_text, KAV_GUI_PART_CUSTOM_FIRST);
    } else if (kav_gui_obj_check_type(obj, &kav_label_class) &&
               kav_gui_obj_check_type(kav_gui_obj_get_parent(obj), &kav_textbox_class)) {
        add(obj, fill_primary, KAV_GUI_PART_SELECTED);
    } else {
        applyTextWidgets(obj);
        if (!applyOptionWidgets(obj) && !applyValueWidgets(obj)) applyWidgetsI(obj);
    }
}
