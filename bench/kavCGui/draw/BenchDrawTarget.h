// bench/kavCGui/draw/BenchDrawTarget.h
#pragma once
#include "kavCGui/draw/KavCGuiDrawSw.h"

#include <cstddef>
#include <vector>

// A software draw context over a whole 1600 x 900 draw buffer, as the
// drawing benchmarks use it: filled with `fill`, or with a pattern of
// varied colours when `fill` is 0.
namespace kavbench {

constexpr int kDrawW = 1600;
constexpr int kDrawH = 900;
constexpr size_t kDrawPixels = static_cast<size_t>(kDrawW) * kDrawH;

struct DrawTarget {
    std::vector<KavCGuiColor_t> px = std::vector<KavCGuiColor_t>(kDrawPixels);
    KavCGuiArea_t area{0, 0, kDrawW - 1, kDrawH - 1};
    KavCGuiDrawSwCtx_t sw{};
    explicit DrawTarget(uint32_t fill = 0) {
        kav_draw_sw_init_ctx(nullptr, &sw.base_draw);
        sw.base_draw.buf = px.data();
        sw.base_draw.buf_area = &area;
        sw.base_draw.clip_area = &area;
        for (size_t i = 0; i < kDrawPixels; i++)
            px[i].full = fill != 0 ? fill : 0xFF000000u | static_cast<uint32_t>(i * 2654435761u);
    }
};

}  // namespace kavbench
