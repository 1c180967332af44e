// fuzz/kavCGui/widget/fuzz_value_widgets.cpp
// Random calls with random arguments, from extreme integers to long texts,
// against the bar, slider, switch, check box, LED, arc, spinner, meter and
// line widget, with refreshes that draw them between the calls. Nothing may
// crash, overflow or leak; every getter stays within what the widget allows.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/arc/KavCGuiArc.h"
#include "kavCGui/widget/checkbox/KavCGuiCheckbox.h"
#include "kavCGui/widget/led/KavCLed.h"
#include "kavCGui/widget/line/KavCGuiLine.h"
#include "kavCGui/widget/meter/KavCGuiMeter.h"
#include "kavCGui/widget/slider/KavCGuiSlider.h"
#include "kavCGui/widget/switch/KavCGuiSwitch.h"

#include "KavFuzzWidgetDisp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t u8() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int32_t i32() {
        // Mostly the edges of int32 and small numbers, sometimes any value.
        switch (u8() % 8) {
            case 0: return INT32_MIN;
            case 1: return INT32_MAX;
            case 2: return 0;
            case 3: return -1;
            case 4: return static_cast<int8_t>(u8());
            default: {
                uint32_t v = 0;
                for (int k = 0; k < 4; ++k) v = (v << 8) | u8();
                return static_cast<int32_t>(v);
            }
        }
    }
    int16_t i16() { return static_cast<int16_t>(i32()); }
    // A size or place: now and then an extreme one (rounded masks of huge
    // radii cost a lot to build), mostly one near the screen.
    int16_t coord() { return u8() % 16 == 0 ? i16() : static_cast<int16_t>(static_cast<int8_t>(u8()) * 2); }
    uint16_t u16() { return static_cast<uint16_t>(i32()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 512) return 0;
    KavCGuiDisp_t *d = kavFuzzWidgetDisp();
    // One input in 32 draws in the default theme (rounded masks, glows and
    // shadows cost most of a run); the rest draw only what the input styles.
    static KavCGuiTheme_t *const theme = d->theme;
    d->theme = size > 0 && data[0] % 32 == 0 ? theme : nullptr;
    KavCGuiObject_t *scr = kav_disp_get_scr_act(d);
    KavCGuiObject_t *w[] = {kav_bar_create(scr),   kav_slider_create(scr), kav_switch_create(scr),
                            kav_checkbox_create(scr), kavCLed_create(scr), kav_arc_create(scr),
                            kav_spinner_create(scr, 700, 60), kav_meter_create(scr), kav_line_create(scr)};
    constexpr size_t kCount = sizeof w / sizeof w[0];
    // Small widgets draw fast; the sizes the input sets reach the extremes.
    for (KavCGuiObject_t *o : w) {
        if (o == nullptr) abort();
        kav_gui_obj_set_size(o, 24, 16);
    }
    KavCGuiPoint_t points[8] = {};
    Reader r{data, size};
    for (int step = 0; step < 20 && r.n > 0; ++step) {
        const uint8_t op = r.u8();
        KavCGuiObject_t *o = w[op % kCount];
        switch (op / kCount % 14) {
            case 0: kav_gui_obj_set_size(o, r.coord(), r.coord()); break;
            case 1: kav_gui_obj_set_pos(o, r.coord(), r.coord()); break;
            case 2: kav_obj_set_style_pad_left(o, r.i16(), r.u8() & 1 ? KAV_GUI_PART_MAIN : KAV_GUI_PART_KNOB); break;
            case 3: kav_obj_set_style_base_dir(o, r.u8() & 1, 0); break;
            case 4:
                kav_bar_set_range(w[0], r.i32(), r.i32());
                kav_bar_set_range(w[1], r.i32(), r.i32());
                break;
            case 5:
                kav_bar_set_mode(w[r.u8() & 1], r.u8());
                kav_bar_set_value(w[r.u8() & 1], r.i32(), r.u8() & 1);
                kav_bar_set_start_value(w[r.u8() & 1], r.i32(), r.u8() & 1);
                break;
            case 6: {
                // Now and then a long text; most are a few letters.
                std::string t(r.u8() % 16 == 0 ? 255u : r.u8() % 24u, 'x');
                for (char &c : t) c = static_cast<char>(r.u8() | 1);
                if (r.u8() & 1) kav_checkbox_set_text(w[3], t.c_str());
                else kav_checkbox_set_text(w[3], kav_checkbox_get_text(w[3]) ? kav_checkbox_get_text(w[3]) : "");
                kav_gui_obj_add_state(w[2 + (r.u8() & 1)], KAV_STATE_CHECKED);
                kav_gui_event_send(w[2], KAV_EVENT_VALUE_CHANGED, nullptr);
                break;
            }
            case 7:
                kavCLed_setBrightness(w[4], r.u8());
                if (r.u8() & 1) kavCLed_toggle(w[4]);
                break;
            case 8:
                kav_arc_set_range(w[5 + (r.u8() & 1)], r.i16(), r.i16());
                kav_arc_set_value(w[5], r.i16());
                kav_arc_set_mode(w[5], r.u8());
                break;
            case 9:
                kav_arc_set_bg_angles(w[5], r.u16(), r.u16());
                kav_arc_set_angles(w[6], r.u16(), r.u16());
                kav_arc_set_rotation(w[5], r.u16());
                kav_arc_set_knob_offset(w[5], r.i16());
                break;
            case 10:
                kav_meter_set_range(w[7], r.i32(), r.i32());
                kav_meter_set_value(w[7], r.i32());
                kav_meter_set_scale_angle(w[7], r.u16(), r.u16());
                kav_meter_set_scale_ticks(w[7], r.u8(), r.u16(), r.i16(), r.i16());
                break;
            case 11: {
                const uint16_t n = r.u8() % 9;
                for (uint16_t k = 0; k < n; ++k) points[k] = {r.i16(), r.i16()};
                kav_line_set_points(w[8], points, n);
                kav_line_set_y_invert(w[8], r.u8() & 1);
                break;
            }
            case 12: {
                const uint32_t keys[] = {KAV_KEY_UP, KAV_KEY_DOWN, KAV_KEY_LEFT, KAV_KEY_RIGHT};
                uint32_t k = keys[r.u8() % 4];
                kav_gui_event_send(o, KAV_EVENT_KEY, &k);
                break;
            }
            default:
                kav_obj_set_style_arc_width(o, r.i16(), r.u8() & 1 ? KAV_GUI_PART_MAIN : KAV_GUI_PART_INDICATOR);
                kav_obj_set_style_line_width(o, static_cast<KavCGuiCoord_t>(r.u8() % 40), KAV_GUI_PART_MAIN);
                break;
        }
        const int32_t v = kav_bar_get_value(w[0]);
        if (v < kav_bar_get_min_value(w[0]) || v > kav_bar_get_max_value(w[0])) abort();
        if (kav_slider_is_dragged(w[1])) abort();
        if (kavCLed_getBrightness(w[4]) < KAV_LED_BRIGHT_MIN) abort();
        if (step % 4 == 3 || r.n == 0) {
            kav_gui_obj_update_layout(scr);
            kav_refr_now(d);
        }
    }
    for (KavCGuiObject_t *o : w) kav_gui_obj_del(o);
    return 0;
}
