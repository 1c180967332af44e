// The software rectangle renderer, one core: a 200 x 50 button (radius 8,
// border 2, shadow 10) as the default theme draws it, its parts alone, and a
// rounded vertical gradient, on a 1600 x 900 draw buffer. One iteration is
// one rectangle.
#include "kavCGui/draw/KavCDraw.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The benchmarks take the full button description from button(), switch parts off in their own
// copy and hand it to run(), which draws it repeatedly at one fixed place. Setup of the Target,
// including its light grey fill, stays outside the timed loop.
constexpr int kW = 1600;
constexpr int kH = 900;

struct Target {
    std::vector<KavCGuiColor_t> px = std::vector<KavCGuiColor_t>(static_cast<size_t>(kW) * kH);
    KavCGuiArea_t area{0, 0, kW - 1, kH - 1};
    KavCGuiDrawSwCtx_t sw{};
    // The context keeps pointers to px and area, so both must stay in place while it is used.
    Target() {
        kav_draw_sw_init_ctx(nullptr, &sw.base_draw);
        sw.base_draw.buf = px.data();
        sw.base_draw.buf_area = &area;
        sw.base_draw.clip_area = &area;
        for (auto &p : px) p.full = 0xFFF0F0F0u;
    }
};

KavCGuiDrawRectDsc_t button() {
    KavCGuiDrawRectDsc_t d;
    kav_draw_rect_dsc_init(&d);
    d.radius = 8;
    d.bg_color = kav_color_hex(0x2196F3);
    d.border_width = 2;
    d.border_color = kav_color_hex(0x1565C0);
    d.shadow_width = 10;
    d.shadow_ofs_y = 3;
    d.shadow_color = kav_color_hex(0x404040);
    d.shadow_opa = 128;
    return d;
}

void run(benchmark::State &state, const KavCGuiDrawRectDsc_t &d) {
    Target t;
    // Inclusive corners: 899 - 700 + 1 = 200 wide and 449 - 400 + 1 = 50 high. The buffer is not
    // refilled between passes, so each draw blends over the one before.
    const KavCGuiArea_t a{700, 400, 899, 449};
    for (auto _ : state) {
        kav_draw_rect(&t.sw.base_draw, &d, &a);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Button(benchmark::State &state) { run(state, button()); }

void BM_ButtonBackgroundOnly(benchmark::State &state) {
    KavCGuiDrawRectDsc_t d = button();
    d.border_width = 0;
    d.shadow_width = 0;
    run(state, d);
}

void BM_ButtonBorderOnly(benchmark::State &state) {
    KavCGuiDrawRectDsc_t d = button();
    d.bg_opa = 0;
    d.shadow_width = 0;
    run(state, d);
}

void BM_ButtonShadowOnly(benchmark::State &state) {
    KavCGuiDrawRectDsc_t d = button();
    // The background is still drawn, opaque and in the colour of the buffer's fill, so the
    // measured time covers that fill as well as the shadow.
    d.bg_opa = 255;
    d.bg_color = kav_color_hex(0xF0F0F0);
    d.border_width = 0;
    run(state, d);
}

void BM_RoundedGradient(benchmark::State &state) {
    KavCGuiDrawRectDsc_t d = button();
    d.border_width = 0;
    d.shadow_width = 0;
    // Only the direction and the two end colours are set; the rest of the gradient stays as
    // kav_draw_rect_dsc_init left it.
    d.bg_grad.dir = KAV_GRAD_DIR_VER;
    d.bg_grad.stops[0].color = kav_color_hex(0x2196F3);
    d.bg_grad.stops[1].color = kav_color_hex(0x0D47A1);
    run(state, d);
}

}  // namespace

BENCHMARK(BM_Button);
BENCHMARK(BM_ButtonBackgroundOnly);
BENCHMARK(BM_ButtonBorderOnly);
BENCHMARK(BM_ButtonShadowOnly);
BENCHMARK(BM_RoundedGradient);
