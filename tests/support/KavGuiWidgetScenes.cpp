/*
 * Draws one picture per widget, showing its states side by side in a row of cells. A table row
 * gives the widget's name, cell size, state bits and make function. renderWidgetScene works out
 * the picture size from the row, parks the row in g_scene and hands buildWidgetScene to
 * renderScene. The builder then calls the make function once per state bit and puts that state on
 * the widget it gets back. Size and layout are computed in two places from the same gap and cell
 * sizes, so both must change together.
 */
#include "KavGuiWidgetScenes.h"

#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/extra/layouts/flex/KavCGuiFlex.h"
#include "kavCGui/font/KavCBiDi.h"
#include "kavCGui/widget/arc/KavCGuiArc.h"
#include "kavCGui/widget/bar/KavCGuiBar.h"
#include "kavCGui/widget/btnmatrix/KavCGuiBtnmatrix.h"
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
#include "kavCGui/widget/textview/KavCGuiTextView.h"
#include "kavCGui/widget/tileview/KavCGuiTileview.h"
#include "kavCGui/widget/win/KavCGuiWinWidget.h"

#include <cstring>

namespace kavtest {

namespace {

// Space around the row and between its cells, in design pixels; scale it with scenePx before use.
constexpr int32_t kGap = 8;

KavCGuiObject_t *label(KavCGuiObject_t *parent, const char *text) {
    KavCGuiObject_t *l = kav_label_create(parent);
    kav_label_set_text(l, text);
    return l;
}

// The value has as many digits as the format asks for and lies inside the range set before it; its
// minus sign puts the sign into the picture as well.
KavCGuiObject_t *makeSpinbox(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *s = kav_spinbox_create(cell);
    kav_spinbox_set_range(s, -99999, 99999);
    kav_spinbox_set_digit_format(s, 5, 3);
    kav_spinbox_set_value(s, -12345);
    return s;
}

// The header height is scaled with the dpi like the cell, so both pictures keep the same
// proportions. The label goes into the content area, not onto the window itself.
KavCGuiObject_t *makeWindow(KavCGuiObject_t *cell, uint32_t dpi) {
    KavCGuiObject_t *w = kav_widget_window_create(cell, scenePx(dpi, 40));
    kav_win_add_title(w, "Settings");
    label(kav_win_get_content(w), "Scale 130 %");
    return w;
}

// The text covers a plain line, a line that starts with a tab and a long last line for the
// wrapping, with line numbers on. The length passed leaves out the terminating zero.
KavCGuiObject_t *makeTextview(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *t = kav_textview_create(cell);
    static const char kText[] = "host = box\n\tport = 4790\nwrap a rather long line here";
    kav_textview_set_text(t, kText, static_cast<uint32_t>(std::strlen(kText)));
    kav_textview_set_line_numbers(t, true);
    kav_textview_set_wrap(t, true);
    return t;
}

KavCGuiObject_t *makeBtnmatrix(KavCGuiObject_t *cell, uint32_t) {
    // "\n" starts a new row and an empty string ends the map. Row breaks take no number of their
    // own, so button 4 is "Wide", which gets width 2, and the selected button 1 is "2". The array
    // is static, so its pointers stay valid however long the widget keeps them.
    static const char *const kMap[] = {"1", "2", "3", "\n", "4", "Wide", "", ""};
    KavCGuiObject_t *m = kav_btnmatrix_create(cell);
    kav_btnmatrix_set_map(m, kMap);
    kav_btnmatrix_set_btn_width(m, 4, 2);
    kav_btnmatrix_set_selected_btn(m, 1);
    return m;
}

KavCGuiObject_t *makeKeyboard(KavCGuiObject_t *cell, uint32_t) {
    return kav_keyboard_create(cell);
}

// Only the first tab gets content, since it is the page the picture is meant to show; the other
// two are there for the tab bar.
KavCGuiObject_t *makeTabview(KavCGuiObject_t *cell, uint32_t dpi) {
    KavCGuiObject_t *t = kav_tabview_create(cell, KAV_DIR_TOP, scenePx(dpi, 40));
    label(kav_tabview_add_tab(t, "One"), "First page");
    kav_tabview_add_tab(t, "Two");
    kav_tabview_add_tab(t, "Three");
    return t;
}

KavCGuiObject_t *makeTable(KavCGuiObject_t *cell, uint32_t dpi) {
    KavCGuiObject_t *t = kav_table_create(cell);
    // The column and row counts come before the widths and texts, so that every cell written below
    // already exists. Two columns of 120 take 240 of the 260 design pixels of the cell.
    kav_table_set_col_cnt(t, 2);
    kav_table_set_row_cnt(t, 2);
    kav_table_set_col_width(t, 0, scenePx(dpi, 120));
    kav_table_set_col_width(t, 1, scenePx(dpi, 120));
    kav_table_set_cell_value(t, 0, 0, "Name");
    kav_table_set_cell_value(t, 0, 1, "Value");
    kav_table_set_cell_value(t, 1, 0, "fps");
    kav_table_set_cell_value(t, 1, 1, "60");
    return t;
}

KavCGuiObject_t *makeBar(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *b = kav_bar_create(cell);
    kav_bar_set_value(b, 60, false);
    return b;
}

KavCGuiObject_t *makeSlider(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *s = kav_slider_create(cell);
    // A slider takes its value through the bar's setter.
    kav_bar_set_value(s, 30, false);
    return s;
}

KavCGuiObject_t *makeSwitch(KavCGuiObject_t *cell, uint32_t) { return kav_switch_create(cell); }

KavCGuiObject_t *makeCheckbox(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *c = kav_checkbox_create(cell);
    kav_checkbox_set_text(c, "Sound");
    return c;
}

KavCGuiObject_t *makeLed(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *l = kavCLed_create(cell);
    kavCLed_setBrightness(l, 200);
    return l;
}

KavCGuiObject_t *makeArc(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *a = kav_arc_create(cell);
    kav_arc_set_value(a, 40);
    return a;
}

KavCGuiObject_t *makeSpinner(KavCGuiObject_t *cell, uint32_t) { return kav_spinner_create(cell, 1000, 60); }

KavCGuiObject_t *makeMeter(KavCGuiObject_t *cell, uint32_t dpi) {
    KavCGuiObject_t *m = kav_meter_create(cell);
    kav_meter_set_range(m, 0, 100);
    kav_meter_set_scale_angle(m, 270, 135);
    // 21 ticks divide the range 0 to 100 into 20 steps of 5, so the value 70 set below falls on a
    // tick. The tick lengths are scaled with the dpi, then narrowed to the 16 bits the call takes.
    kav_meter_set_scale_ticks(m, 21, 5, static_cast<int16_t>(scenePx(dpi, 8)), static_cast<int16_t>(scenePx(dpi, 16)));
    kav_meter_set_value(m, 70);
    return m;
}

KavCGuiObject_t *makeLine(KavCGuiObject_t *cell, uint32_t dpi) {
    // Points live as long as the line: one set per dpi, built before use.
    static KavCGuiPoint_t pts[2][4];
    // 96 dpi uses the first set and any other dpi the second. The lines of one picture share a
    // set, which is harmless because each call writes the same numbers again. A third dpi in
    // kWidgetSceneDpis would need a set of its own, or it would overwrite the points of the
    // second.
    KavCGuiPoint_t *p = pts[dpi == 96 ? 0 : 1];
    const int32_t xs[4] = {4, 50, 100, 150};
    const int32_t ys[4] = {60, 8, 50, 16};
    for (int i = 0; i < 4; ++i) p[i] = {scenePx(dpi, xs[i]), scenePx(dpi, ys[i])};
    KavCGuiObject_t *l = kav_line_create(cell);
    kav_line_set_points(l, p, 4);
    return l;
}

KavCGuiObject_t *makeDropdown(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *d = kav_dropdown_create(cell);
    kav_dropdown_set_options(d, "Fast\nBalanced\nSharp");
    // The index counts from 0, so this picks "Balanced".
    kav_dropdown_set_selected(d, 1);
    return d;
}

KavCGuiObject_t *makeRoller(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *r = kav_roller_create(cell);
    kav_roller_set_options(r, "Mon\nTue\nWed\nThu\nFri", KAV_ROLLER_MODE_NORMAL);
    kav_roller_set_visible_row_count(r, 3);
    // Index 2 is "Wed"; with three visible rows it has a neighbour above and below. The options
    // must be set before an index into them means anything.
    kav_roller_set_selected(r, 2, false);
    return r;
}

KavCGuiObject_t *makeList(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *l = kav_list_create(cell);
    kav_list_add_text(l, "Boxes");
    kav_list_add_btn(l, nullptr, "Office");
    kav_list_add_btn(l, nullptr, "Home");
    return l;
}

KavCGuiObject_t *makeMenu(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *m = kav_menu_create(cell);
    // The page is filled first and made the shown one last.
    KavCGuiObject_t *page = kav_menu_page_create(m, "Main");
    label(kav_menu_cont_create(page), "Display");
    label(kav_menu_cont_create(page), "Input");
    kav_menu_set_page(m, page);
    return m;
}

KavCGuiObject_t *makeMsgbox(KavCGuiObject_t *cell, uint32_t) {
    // The empty string ends the list of buttons. The array is static for the same reason as the
    // button matrix's map.
    static const char *const kButtons[] = {"Yes", "No", ""};
    return kavCMessageBox(cell, "Quit", "Close the session?", kButtons, true);
}

KavCGuiObject_t *makeTileview(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *v = kav_tileview_create(cell);
    label(kav_tileview_add_tile(v, 0, 0), "Tile 0,0");
    label(kav_tileview_add_tile(v, 1, 0), "Tile 1,0");
    return v;
}

KavCGuiObject_t *makeCalendar(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *c = kav_calendar_create(cell);
    // A fixed day keeps the picture the same whenever the tests run; the shown month is the one
    // that holds it, so the mark for today is in view.
    kav_calendar_set_today(c, 2026, 12, 16);
    kav_calendar_set_shown_date(c, 2026, 12);
    return c;
}

KavCGuiObject_t *makeColorwheel(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *w = kav_colorwheel_create(cell);
    kav_colorwheel_set_hsv(w, 200, 80, 90);
    return w;
}

KavCGuiObject_t *makeChart(KavCGuiObject_t *cell, uint32_t) {
    KavCGuiObject_t *c = kav_chart_create(cell);
    // The point count comes first, since the loop below writes points 0 to 7 by index. It must
    // match the length of v.
    kav_chart_set_point_count(c, 8);
    KavCGuiChartSeries_t *s = kav_chart_add_series(c, kav_palette_main(KAV_PALETTE_RED));
    const int32_t v[8] = {10, 40, 30, 80, 60, 90, 20, 50};
    for (uint16_t i = 0; i < 8; ++i) kav_chart_set_value_by_id(c, s, i, v[i]);
    return c;
}

constexpr uint8_t kAll = kScenePlain | kSceneFocused | kScenePressed | kSceneChecked | kSceneDisabled | kSceneRtl;
// 63 without 8 is 55: five cells, for widgets that have no checked look.
constexpr uint8_t kNoCheck = kAll & ~kSceneChecked;

// The order of the cells from left to right. The builder and cellCount both walk this array, so a
// new state bit must be added here or it is neither drawn nor counted.
const uint8_t kStateOrder[6] = {kScenePlain, kSceneFocused, kScenePressed, kSceneChecked, kSceneDisabled, kSceneRtl};

// Carries the scene into buildWidgetScene, whose signature has no room for it. It is set only
// while renderWidgetScene runs, so the builder must not be called from elsewhere and two renders
// must not overlap.
const WidgetScene *g_scene = nullptr;

void buildWidgetScene(KavCGuiObject_t *scr, uint32_t dpi) {
    const WidgetScene &s = *g_scene;
    kav_obj_set_flex_flow(scr, KAV_FLEX_FLOW_ROW);
    kav_obj_set_style_pad_top(scr, scenePx(dpi, kGap), 0);
    kav_obj_set_style_pad_bottom(scr, scenePx(dpi, kGap), 0);
    kav_obj_set_style_pad_left(scr, scenePx(dpi, kGap), 0);
    kav_obj_set_style_pad_right(scr, scenePx(dpi, kGap), 0);
    // The gap between neighbours. Together with the padding at both ends it must match the width
    // formula in renderWidgetScene.
    kav_obj_set_style_pad_column(scr, scenePx(dpi, kGap), 0);
    for (const uint8_t st : kStateOrder) {
        if ((s.states & st) == 0) continue;
        KavCGuiObject_t *cell = kav_gui_obj_create(scr);
        // A null style with any part and any state takes all styles off the cell, so that no
        // border, background or padding of the theme shows around the widget or makes it smaller.
        // The cast keeps the two different enums from being mixed in one expression.
        kav_obj_remove_style(cell, nullptr, static_cast<uint32_t>(KAV_GUI_PART_ANY) | KAV_STATE_ANY);
        kav_gui_obj_set_size(cell, scenePx(dpi, s.cellWidth), scenePx(dpi, s.cellHeight));
        KavCGuiObject_t *w = s.make(cell, dpi);
        // The empty cell stays, so the following cells keep their places in the row.
        if (w == nullptr) continue;
        // The widget fills its cell whatever size its make function or the theme gave it, so the
        // table alone decides the sizes.
        kav_gui_obj_set_size(w, kav_pct(100), kav_pct(100));
        switch (st) {
        // Focus by keys needs both bits: the focus itself and the mark that it came from the
        // keyboard.
        case kSceneFocused: kav_gui_obj_add_state(w, KAV_STATE_FOCUSED | KAV_STATE_FOCUS_KEY); break;
        case kScenePressed: kav_gui_obj_add_state(w, KAV_STATE_PRESSED); break;
        case kSceneChecked: kav_gui_obj_add_state(w, KAV_STATE_CHECKED); break;
        case kSceneDisabled: kav_gui_obj_add_state(w, KAV_STATE_DISABLED); break;
        // Right to left is a style of the widget and not a state, so it is set on the finished
        // widget as a local style.
        case kSceneRtl: kav_obj_set_style_base_dir(w, KAV_BASE_DIR_RTL, 0); break;
        default: break;
        }
    }
}

int32_t cellCount(const WidgetScene &s) {
    int32_t n = 0;
    for (const uint8_t st : kStateOrder) n += (s.states & st) != 0 ? 1 : 0;
    return n;
}

}  // namespace

// The names must differ, since they become the file names of the goldens. Each state bit adds one
// cell: the led with plain and disabled gets two, the switch with kAll gets six.
const WidgetScene kWidgetScenes[] = {
    {"spinbox", 140, 60, kNoCheck, makeSpinbox},
    {"window", 180, 120, kScenePlain | kSceneDisabled | kSceneRtl, makeWindow},
    {"textview", 200, 110, kScenePlain | kSceneFocused | kSceneDisabled | kSceneRtl, makeTextview},
    {"btnmatrix", 180, 110, kNoCheck, makeBtnmatrix},
    {"keyboard", 420, 170, kScenePlain | kSceneDisabled | kSceneRtl, makeKeyboard},
    {"tabview", 200, 120, kScenePlain | kSceneDisabled | kSceneRtl, makeTabview},
    {"table", 260, 100, kScenePlain | kSceneFocused | kSceneDisabled | kSceneRtl, makeTable},
    {"bar", 160, 20, kScenePlain | kSceneFocused | kSceneDisabled | kSceneRtl, makeBar},
    {"slider", 160, 40, kNoCheck, makeSlider},
    {"switch", 80, 44, kAll, makeSwitch},
    {"checkbox", 140, 40, kAll, makeCheckbox},
    {"led", 40, 40, kScenePlain | kSceneDisabled, makeLed},
    {"arc", 110, 110, kNoCheck, makeArc},
    {"spinner", 90, 90, kScenePlain | kSceneDisabled, makeSpinner},
    {"meter", 150, 150, kScenePlain | kSceneDisabled, makeMeter},
    {"line", 160, 70, kScenePlain | kSceneDisabled, makeLine},
    {"dropdown", 160, 50, kNoCheck, makeDropdown},
    {"roller", 110, 110, kNoCheck, makeRoller},
    {"list", 160, 150, kScenePlain | kSceneDisabled | kSceneRtl, makeList},
    {"menu", 180, 140, kScenePlain | kSceneDisabled | kSceneRtl, makeMenu},
    {"msgbox", 260, 170, kScenePlain | kSceneDisabled | kSceneRtl, makeMsgbox},
    {"tileview", 140, 80, kScenePlain | kSceneDisabled, makeTileview},
    {"calendar", 240, 240, kScenePlain | kSceneDisabled | kSceneRtl, makeCalendar},
    {"colorwheel", 120, 120, kNoCheck, makeColorwheel},
    {"chart", 200, 120, kScenePlain | kSceneDisabled | kSceneRtl, makeChart},
};
const size_t kWidgetSceneCount = sizeof(kWidgetScenes) / sizeof(kWidgetScenes[0]);
const uint32_t kWidgetSceneDpis[2] = {96, 130};

// For example "spinbox_dpi96.png".
std::string widgetSceneFile(const WidgetScene &scene, uint32_t dpi) {
    return std::string(scene.name) + "_dpi" + std::to_string(dpi) + ".png";
}

ScreenShot renderWidgetScene(const WidgetScene &scene, uint32_t dpi) {
    const int32_t n = cellCount(scene);
    // Two outer gaps, n cells and n - 1 gaps between them. In design pixels the spinbox has 5
    // cells of 140, so 16 + 700 + 32 = 748. Each part is scaled on its own, as the builder does
    // it; scaling the sum instead could round differently and leave the row too wide or too
    // narrow.
    const int32_t w = 2 * scenePx(dpi, kGap) + n * scenePx(dpi, scene.cellWidth) + (n - 1) * scenePx(dpi, kGap);
    const int32_t h = 2 * scenePx(dpi, kGap) + scenePx(dpi, scene.cellHeight);
    g_scene = &scene;
    ScreenShot shot = renderScene(w, h, dpi, false, buildWidgetScene);
    g_scene = nullptr;
    return shot;
}

}  // namespace kavtest
