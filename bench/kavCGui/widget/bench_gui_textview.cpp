// The text view's hot paths in a 1600 x 900 window at dpi 96, font 14:
//  - typing one letter in the middle of a 10 MB, 200,000-line document
//    (the buffer edit with its undo merge, the listener and the row update
//    of the one line touched), wrapping on;
//  - a full layout of a 1 MB text (set_text: fold, line index, every row);
//  - a redraw of the whole window showing the view (selection, gutter).
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/widget/textview/KavCGuiTextView.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kW = 1600;
constexpr int kH = 900;

// `lines` lines of words, each about `bytes / lines` long.
std::string document(size_t bytes, size_t lines) {
    static const char *const kWords[] = {"int", "return", "value", "\tindent", "pointer", "x", "über", "+", "(a, b)"};
    std::string s;
    s.reserve(bytes + 64);
    const size_t per = bytes / lines;
    uint32_t x = 12345;
    for (size_t l = 0; l < lines; ++l) {
        const size_t start = s.size();
        while (s.size() - start + 8 < per) {
            x = x * 1664525u + 1013904223u;
            s += kWords[(x >> 16) % (sizeof kWords / sizeof kWords[0])];
            s += ' ';
        }
        s += '\n';
    }
    return s;
}

struct Scene {
    std::vector<KavCGuiColor_t> buf;
    KavCGuiDispDrawBuf_t draw_buf{};
    KavCGuiDispDrv_t drv{};
    KavCGuiDisp_t *disp = nullptr;
    KavCGuiObject_t *view = nullptr;
    Scene() {
        kav_gui_init();
        buf.resize(static_cast<size_t>(kW) * kH);
        kav_disp_draw_buf_init(&draw_buf, buf.data(), nullptr, static_cast<uint32_t>(buf.size()));
        kav_disp_drv_init(&drv);
        drv.hor_res = kW;
        drv.ver_res = kH;
        drv.dpi = 96;
        drv.draw_buf = &draw_buf;
        disp = kav_disp_drv_register(&drv);
        view = kav_textview_create(disp->act_scr);
        kav_gui_obj_set_size(view, kW, kH);
        kav_obj_set_style_text_font(view, &kav_font_brae_sans_14, 0);
        kav_textview_set_line_numbers(view, true);
        kav_gui_obj_update_layout(disp->act_scr);
    }
    ~Scene() {
        kav_disp_remove(disp);
        kav_deinit();
    }
};

void BM_TextViewType10MB(benchmark::State &state) {
    Scene s;
    const std::string doc = document(10u << 20, 200000);
    kav_textview_set_text(s.view, doc.data(), static_cast<uint32_t>(doc.size()));
    kav_textview_set_cursor(s.view, static_cast<uint32_t>(doc.size() / 2), false);
    for (auto _ : state) {
        uint32_t k = 'a';
        kav_gui_event_send(s.view, KAV_EVENT_KEY, &k);
    }
    state.counters["rows"] = kav_textview_get_row_count(s.view);
}
BENCHMARK(BM_TextViewType10MB)->Unit(benchmark::kMicrosecond);

void BM_TextViewLayout1MB(benchmark::State &state) {
    Scene s;
    const std::string doc = document(1u << 20, 20000);
    for (auto _ : state) kav_textview_set_text(s.view, doc.data(), static_cast<uint32_t>(doc.size()));
    state.counters["rows"] = kav_textview_get_row_count(s.view);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_TextViewLayout1MB)->Unit(benchmark::kMillisecond);

void BM_TextViewRedraw(benchmark::State &state) {
    Scene s;
    const std::string doc = document(64u << 10, 1000);
    kav_textview_set_text(s.view, doc.data(), static_cast<uint32_t>(doc.size()));
    kav_textview_set_selection(s.view, 100, 3000);
    for (auto _ : state) {
        kav_gui_obj_invalidate(s.view);
        kav_refr_now(s.disp);
    }
}
BENCHMARK(BM_TextViewRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
