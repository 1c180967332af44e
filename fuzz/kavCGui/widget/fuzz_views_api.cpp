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

// Turns the input bytes into widget calls: the first byte picks which of four widgets exist, and a
// reader feeds an operation byte and its arguments to each of at most 24 calls. Reads are
// big-endian, so 0x12 0x34 gives 0x1234. A read past the end returns 0, consumes nothing and
// clears a flag that stays cleared, so the call in hand still runs with zeros before the loop
// ends. Widgets are deleted after each input, while the display lives on for the next one.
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
        // Bytes below 0xF0 are tripled as signed values: 0x7F gives 381, 0x80 gives -384 and 0xEF
        // gives -51. Bytes from 0xF0 up are not used as values themselves but take two more bytes.
        const uint8_t k = u8();
        if (k >= 0xF0) return static_cast<KavCGuiCoord_t>(u16());
        return static_cast<KavCGuiCoord_t>(static_cast<int8_t>(k) * 3);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 200) return 0;
    // Set up once per process and shared by all inputs. The pixels, buffer and driver are static
    // because the display uses them long after the lambda returns.
    static KavCGuiDisp_t *disp = [] {
        kav_gui_init();
        static KavCGuiColor_t px[200 * 48];
        static KavCGuiDispDrawBuf_t buf;
        kav_disp_draw_buf_init(&buf, px, nullptr, 200 * 48);
        static KavCGuiDispDrv_t drv;
        kav_disp_drv_init(&drv);
        drv.hor_res = 200;
        drv.ver_res = 48;
        drv.draw_buf = &buf;
        return kav_disp_drv_register(&drv);
    }();
    if (disp == nullptr) abort();
    KavCGuiObject_t *scr = kav_disp_get_scr_act(disp);
    if (size < 1) return 0;
    // The first byte picks the widgets the input works on (making a calendar
    // costs more than most calls); the calls reach the others with a null
    // object, which every call must take.
    const uint8_t which = data[0];
    // The low four bits choose: 5 makes the tile view and the chart and leaves the other two null.
    KavCGuiObject_t *view = (which & 1) != 0 ? kav_tileview_create(scr) : nullptr;
    KavCGuiObject_t *wheel = (which & 2) != 0 ? kav_colorwheel_create(scr) : nullptr;
    KavCGuiObject_t *chart = (which & 4) != 0 ? kav_chart_create(scr) : nullptr;
    KavCGuiObject_t *cal = (which & 8) != 0 ? kav_calendar_create(scr) : nullptr;
    // The order matters: the target bits of an operation byte index this array, and the start
    // position follows from the index.
    KavCGuiObject_t *objs[] = {view, wheel, chart, cal};
    // Small and side by side to begin with, so that an input pays for large
    // pictures only when it asks for them, and a call on one widget redraws
    // that widget alone.
    for (KavCGuiCoord_t i = 0; i < 4; ++i) {
        if (objs[i] == nullptr) continue;
        kav_gui_obj_set_size(objs[i], 48, 40);
        // Widgets start at x 0, 50, 100 and 150 and are 48 wide, so the last ends at 198 on a 200
        // pixel screen and none overlap.
        kav_gui_obj_set_pos(objs[i], static_cast<KavCGuiCoord_t>(50 * i), 4);
    }
    kav_refr_now(disp);
    std::vector<KavCGuiObject_t *> tiles;
    KavCGuiChartSeries_t *series[4] = {};
    // An input of one byte leaves the reader empty: the operation reads as 0, the failed reads
    // keep case 0 from adding a tile, and the loop ends after one refresh.
    Reader r{data + 1, size - 1};
    for (int calls = 0; calls < 24 && r.ok; ++calls) {
        const uint8_t op = r.u8();
        // One byte gives both operation and target: 42 is case 2 (42 % 20) on the colour wheel (42
        // >> 5 is 1).
        KavCGuiObject_t *target = objs[(op >> 5) % 4];
        switch (op % 20) {
            case 0: {
                // Separate declarations fix the order in which the bytes are read; reads written
                // as arguments of one call could happen in either order.
                const uint16_t col = r.u16(), row = r.u16();
                KavCGuiObject_t *t = r.ok && tiles.size() < 16 ? kav_tileview_add_tile(view, col, row) : nullptr;
                if (t != nullptr) tiles.push_back(t);
                break;
            }
            case 1:
                // The check for an empty list also keeps the modulo from dividing by zero.
                if (!tiles.empty()) kav_tileview_set_tile(tiles[r.u8() % tiles.size()], (op & 0x80) != 0);
                break;
            case 2: {
                // The arguments are read before the null check, so the bytes after them mean the
                // same whether or not the target exists.
                const KavCGuiCoord_t w = r.coord(), h = r.coord();
                if (target != nullptr) kav_gui_obj_set_size(target, w, h);
                break;
            }
            case 3: {
                const KavCGuiCoord_t left = r.coord(), top = r.coord(), right = r.coord();
                if (target == nullptr) break;
                kav_obj_set_style_pad_left(target, left, 0);
                kav_obj_set_style_pad_top(target, top, 0);
                kav_obj_set_style_pad_right(target, right, 0);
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
                // Fills the first free slot, one series per call. The inner break leaves only this
                // loop; with all four slots taken no bytes are read.
                for (KavCGuiChartSeries_t *&s : series)
                    if (s == nullptr) {
                        s = kav_chart_add_series(chart, kav_color_hex(static_cast<uint32_t>(r.i32())));
                        break;
                    }
                break;
            case 7: {
                // A reference, so that the null below lands in the array. Without it later calls
                // would pass on a removed series, and case 6 could not reuse the slot.
                KavCGuiChartSeries_t *&s = series[r.u8() % 4];
                kav_chart_remove_series(chart, s);
                s = nullptr;
                break;
            }
            case 8:
                // Gives 0 to 599. Zero is passed on purpose: the read-back below demands that an
                // existing chart still reports at least one point.
                kav_chart_set_point_count(chart, static_cast<uint16_t>(r.u16() % 600));
                break;
            case 9: {
                // Nothing orders the two, so the lower bound may well exceed the upper one.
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
                // The id is not tied to the point count and can reach 65535; the series may be
                // null.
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
                if (target != nullptr) kav_gui_obj_set_pos(target, x, y);
                break;
            }
            case 14: {
                const KavCGuiCoord_t dx = r.coord(), dy = r.coord();
                if (view != nullptr) kav_obj_scroll_by(view, dx, dy, false);
                break;
            }
            case 15: {
                const int32_t y = r.i32();
                // Month and day span -128 to 127. The day is read even where the shown date
                // ignores it.
                const auto m = static_cast<int8_t>(r.u8()), d = static_cast<int8_t>(r.u8());
                // Bits 5 and 6 choose the setter: operation 15 sets today, 35 the shown date and
                // 75 the selected one.
                if ((op & 0x60) == 0) kav_calendar_set_today(cal, y, m, d);
                else if ((op & 0x60) == 0x20) kav_calendar_set_shown_date(cal, y, m);
                else kav_calendar_set_selected_date(cal, y, m, d);
                break;
            }
            case 16:
                // The top bit gives the direction: 136 goes forward, 16 back.
                if ((op & 0x80) != 0) kav_calendar_show_next_month(cal);
                else kav_calendar_show_prev_month(cal);
                break;
            case 17: {
                // These two functions need no widget, so any year, month and day goes straight in.
                const int32_t y = r.i32(), m = r.i32(), d = r.i32();
                if (kav_calendar_get_day_of_week(y, m, d) > 6 || kav_calendar_get_days_in_month(y, m) > 31) abort();
                break;
            }
            default: {
                // Read back what the calls stored.
                const KavCGuiCalendarDate_t *shown = kav_calendar_get_shown_date(cal);
                // A shown date must exist exactly when the calendar does.
                if ((shown == nullptr) != (cal == nullptr)) abort();
                if (shown != nullptr && (shown->month < 1 || shown->month > 12 || shown->day != 0)) abort();
                int32_t lo = 0, hi = 0;
                kav_chart_get_range(chart, &lo, &hi);
                const uint16_t n = kav_chart_get_point_count(chart);
                if ((n == 0) != (chart == nullptr)) abort();
                // After the check above a chart has at least one point, so n - 1 is its last
                // index.
                for (KavCGuiChartSeries_t *s : series)
                    if (s != nullptr) (void)kav_chart_get_value_by_id(chart, s, static_cast<uint16_t>(n - 1));
                const KavCGuiColorHsv_t hsv = kav_colorwheel_get_hsv(wheel);
                // Case 4 can pass a hue of 65535 and a saturation of 255, yet what is read back
                // must lie in range; a hue of 360 itself is allowed.
                if (hsv.h > 360 || hsv.s > 100 || hsv.v > 100) abort();
                if (wheel == nullptr && (hsv.h | hsv.s | hsv.v) != 0) abort();
                for (KavCGuiObject_t *t : tiles)
                    (void)(kav_tileview_get_tile_col(t) + kav_tileview_get_tile_row(t));
                break;
            }
        }
        // Only what the call invalidated is drawn again, and large objects only
        // where the 200 x 48 screen shows them.
        kav_refr_now(disp);
    }
    // The screen outlives the run, so a widget left on it would still be there for the next input.
    for (KavCGuiObject_t *o : objs)
        if (o != nullptr) kav_gui_obj_del(o);
    return 0;
}
