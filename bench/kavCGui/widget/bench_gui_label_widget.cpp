// A label holding 10 KB of wrapping text (paragraphs of mixed words, a few
// multi-byte letters) in a 1600 x 900 window at dpi 96 in the default theme:
//  - the text refresh: a new text of the same size set and laid out, which
//    re-measures every line and resizes the label;
//  - the same label in dot mode, where the refresh also places the dots;
//  - a redraw of the window showing it, through the whole refresh into the
//    draw buffer, with the redrawn pixels from the monitor callback.
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kW = 1600;
constexpr int kH = 900;

uint32_t g_px = 0;

// About 10 KB of words of 1 to 11 letters, sentences and paragraphs; `seed`
// changes the words but not the size.
std::string tenKilobytes(uint32_t seed) {
    static const char *const kWords[] = {"a", "box", "screen", "remote", "pointer", "keyboard", "connection",
                                         "über", "naïve", "€uro", "desktop", "picture", "TLS", "pin"};
    std::string s;
    uint32_t x = seed * 2654435761u + 1;
    while (s.size() < 10 * 1024 - 16) {
        x = x * 1664525u + 1013904223u;
        s += kWords[(x >> 16) % (sizeof kWords / sizeof kWords[0])];
        if ((x >> 8) % 29 == 0) {
            s += ".\n";
        } else {
            s += (x >> 4) % 11 == 0 ? ", " : " ";
        }
    }
    return s;
}

struct Scene {
    std::vector<KavCGuiColor_t> buf;
    KavCGuiDispDrawBuf_t draw_buf{};
    KavCGuiDispDrv_t drv{};
    KavCGuiDisp_t *disp = nullptr;
    KavCGuiObject_t *label = nullptr;
    std::string texts[2] = {tenKilobytes(1), tenKilobytes(2)};
    explicit Scene(KavCGuiLabelLongMode_t mode) {
        kav_gui_init();
        buf.resize(static_cast<size_t>(kW) * kH);
        kav_disp_draw_buf_init(&draw_buf, buf.data(), nullptr, static_cast<uint32_t>(buf.size()));
        kav_disp_drv_init(&drv);
        drv.hor_res = kW;
        drv.ver_res = kH;
        drv.dpi = 96;
        drv.draw_buf = &draw_buf;
        drv.monitor_cb = [](KavCGuiDispDrv_t *, uint32_t, uint32_t px) { g_px = px; };
        disp = kav_disp_drv_register(&drv);
        label = kav_label_create(disp->act_scr);
        kav_gui_obj_set_width(label, kW - 40);
        if (mode == KAV_LABEL_LONG_DOT) kav_gui_obj_set_height(label, kH - 40);
        kav_label_set_long_mode(label, mode);
        kav_label_set_text(label, texts[0].c_str());
        kav_gui_obj_update_layout(disp->act_scr);
        kav_refr_now(disp);
    }
    ~Scene() {
        kav_disp_remove(disp);
        kav_deinit();
    }
};

void textRefresh(benchmark::State &state, KavCGuiLabelLongMode_t mode) {
    Scene s(mode);
    size_t n = 0;
    for (auto _ : state) {
        kav_label_set_text(s.label, s.texts[++n & 1].c_str());
        kav_gui_obj_update_layout(s.disp->act_scr);
    }
    state.counters["lines"] = static_cast<double>(kav_gui_obj_get_height(s.label) / 16);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.texts[0].size()));
}

void BM_Label10KBTextRefreshWrap(benchmark::State &state) { textRefresh(state, KAV_LABEL_LONG_WRAP); }
BENCHMARK(BM_Label10KBTextRefreshWrap)->Unit(benchmark::kMicrosecond);

void BM_Label10KBTextRefreshDots(benchmark::State &state) { textRefresh(state, KAV_LABEL_LONG_DOT); }
BENCHMARK(BM_Label10KBTextRefreshDots)->Unit(benchmark::kMicrosecond);

void BM_Label10KBRedraw(benchmark::State &state) {
    Scene s(KAV_LABEL_LONG_WRAP);
    for (auto _ : state) {
        kav_gui_obj_invalidate(s.label);
        kav_refr_now(s.disp);
    }
    state.counters["px"] = g_px;
}
BENCHMARK(BM_Label10KBRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
