// fuzz/kavCGui/widget/fuzz_views_api.cpp
// Random calls with random arguments, from extreme integers to sizes past
// the screen, against a tile view, a colour wheel, a chart and a calendar,
// drawing the
// screen after each call. Each call reads an operation byte and its
// arguments from the input; a short input ends the run.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjScroll.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/calendar/KavCGuiCalendar.h"
#include "kavCGui/widget/chart/KavCGuiChart.h"
#include "kavCGui/widget/colorwheel/KavCGuiColorwheel.h"
#include "kavCGui/widget/tileview/KavCGuiTileview.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Reader {
    const uint8_t *p;
    size_t n;
    bool ok = true;
    uint32_t take(size_t bytes) {
        if (n < bytes) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v = v << 8 | p[i];
        p += bytes;
        n -= bytes;
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    int32_t i32() { return static_cast<int32_t>(take(4)); }
    // Sizes and paddings: mostly small, sometimes extreme.
    KavCGuiCoord_t coord() {
        const uint8_t k = u8();
        if (k >= 0xF0) return static_cast<KavCGuiCoord_t>(u16());
        return static_cast<KavCGuiCoord_t>(static_cast<int8_t>(k) * 3);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 400) return 0;
    static KavCGuiDisp_t *disp = [] {
        kav_gui_init();
        static KavCGuiColor_t px[160 * 120];
        static KavCGuiDispDrawBuf_t buf;
        kav_disp_draw_buf_init(&buf, px, nullptr, 160 * 120);
        static KavCGuiDispDrv_t drv;
        kav_disp_drv_init(&drv);
        drv.hor_res = 160;
        drv.ver_res = 120;
        drv.draw_buf = &buf;
        return kav_disp_drv_register(&drv);
    }();
    if (disp == nullptr) abort();
    KavCGuiObject_t *scr = kav_disp_get_scr_act(disp);
    KavCGuiObject_t *view = kav_tileview_create(scr);
    KavCGuiObject_t *wheel = kav_colorwheel_create(scr);
    KavCGuiObject_t *chart = kav_chart_create(scr);
    KavCGuiObject_t *cal = kav_calendar_create(scr);
    if (view == nullptr || wheel == nullptr || chart == nullptr || cal == nullptr) abort();
    KavCGuiObject_t *objs[] = {view, wheel, chart, cal};
    std::vector<KavCGuiObject_t *> tiles;
    KavCGuiChartSeries_t *series[4] = {};
    Reader r{data, size};
    for (int calls = 0; calls < 40 && r.ok; ++calls) {
        const uint8_t op = r.u8();
        KavCGuiObject_t *target = objs[(op >> 5) % 4];
        switch (op % 20) {
            case 0: {
                const uint16_t col = r.u16(), row = r.u16();
                if (r.ok && tiles.size() < 16) tiles.push_back(kav_tileview_add_tile(view, col, row));
                break;
            }
            case 1:
                if (!tiles.empty()) kav_tileview_set_tile(tiles[r.u8() % tiles.size()], (op & 0x80) != 0);
                break;
            case 2: {
                const KavCGuiCoord_t w = r.coord(), h = r.coord();
                kav_gui_obj_set_size(target, w, h);
                break;
            }
            case 3: {
                const KavCGuiCoord_t v = r.coord();
                kav_obj_set_style_pad_left(target, v, 0);
                kav_obj_set_style_pad_top(target, r.coord(), 0);
                kav_obj_set_style_pad_right(target, r.coord(), 0);
                break;
            }
            case 4: {
                const uint16_t h = r.u16();
                const uint8_t s = r.u8(), v = r.u8();
                kav_colorwheel_set_hsv(wheel, h, s, v);
                break;
            }
            case 5:
                kav_colorwheel_set_rgb(wheel, KavCGuiColor_t{.full = static_cast<uint32_t>(r.i32())});
                break;
            case 6:
                for (KavCGuiChartSeries_t *&s : series)
                    if (s == nullptr) {
                        s = kav_chart_add_series(chart, kav_color_hex(static_cast<uint32_t>(r.i32())));
                        break;
                    }
                break;
            case 7: {
                KavCGuiChartSeries_t *&s = series[r.u8() % 4];
                kav_chart_remove_series(chart, s);
                s = nullptr;
                break;
            }
            case 8:
                kav_chart_set_point_count(chart, static_cast<uint16_t>(r.u16() % 600));
                break;
            case 9: {
                const int32_t lo = r.i32(), hi = r.i32();
                kav_chart_set_range(chart, lo, hi);
                break;
            }
            case 10: {
                const uint8_t h = r.u8(), v = r.u8();
                kav_chart_set_div_line_count(chart, static_cast<uint8_t>(h % 40), static_cast<uint8_t>(v % 40));
                break;
            }
            case 11: {
                const uint8_t s = r.u8();
                const uint16_t id = r.u16();
                kav_chart_set_value_by_id(chart, series[s % 4], id, r.i32());
                break;
            }
            case 12: {
                const uint8_t s = r.u8();
                kav_chart_set_next_value(chart, series[s % 4], r.i32());
                break;
            }
            case 13: {
                const KavCGuiCoord_t x = r.coord(), y = r.coord();
                kav_gui_obj_set_pos(target, x, y);
                break;
            }
            case 14:
                kav_obj_scroll_by(view, r.coord(), r.coord(), false);
                break;
            case 15: {
                const int32_t y = r.i32();
                const auto m = static_cast<int8_t>(r.u8()), d = static_cast<int8_t>(r.u8());
                if ((op & 0x60) == 0) kav_calendar_set_today(cal, y, m, d);
                else if ((op & 0x60) == 0x20) kav_calendar_set_shown_date(cal, y, m);
                else kav_calendar_set_selected_date(cal, y, m, d);
                break;
            }
            case 16:
                if ((op & 0x80) != 0) kav_calendar_show_next_month(cal);
                else kav_calendar_show_prev_month(cal);
                break;
            case 17: {
                const int32_t y = r.i32(), m = r.i32(), d = r.i32();
                if (kav_calendar_get_day_of_week(y, m, d) > 6 || kav_calendar_get_days_in_month(y, m) > 31) abort();
                break;
            }
            default: {
                // Read back what the calls stored.
                const KavCGuiCalendarDate_t *shown = kav_calendar_get_shown_date(cal);
                if (shown == nullptr || shown->month < 1 || shown->month > 12 || shown->day != 0) abort();
                int32_t lo = 0, hi = 0;
                kav_chart_get_range(chart, &lo, &hi);
                const uint16_t n = kav_chart_get_point_count(chart);
                if (n == 0) abort();
                for (KavCGuiChartSeries_t *s : series)
                    if (s != nullptr) (void)kav_chart_get_value_by_id(chart, s, static_cast<uint16_t>(n - 1));
                const KavCGuiColorHsv_t hsv = kav_colorwheel_get_hsv(wheel);
                if (hsv.h > 360 || hsv.s > 100 || hsv.v > 100) abort();
                for (KavCGuiObject_t *t : tiles)
                    (void)(kav_tileview_get_tile_col(t) + kav_tileview_get_tile_row(t));
                break;
            }
        }
        // Large objects are drawn only where the 160 x 120 screen shows them.
        kav_refr_now(disp);
    }
    kav_gui_obj_del(view);
    kav_gui_obj_del(wheel);
    kav_gui_obj_del(chart);
    kav_gui_obj_del(cal);
    return 0;
}
