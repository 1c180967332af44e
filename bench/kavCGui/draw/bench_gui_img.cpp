// The software image renderer, one core: an opaque 1600 x 900 image blit
// (the no-layer video path) against memcpy of the same bytes, and a
// 256 x 256 image rotated by 30 degrees (anti-aliased, true colour and with
// alpha) and zoomed 1.5x; items per second are source pixels per second.
#include "kavCGui/draw/KavCDrawImg.h"
#include "kavCGui/draw/KavCDrawSwImg.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Each benchmark draws a generated picture into its own Target, whose draw context points at the
// Target's own pixels and area. A copied Target would therefore still draw into the first one. The
// memcpy and blit cases move equally many pixels, so their rates compare directly, while the
// rotated cases share one helper and differ only in colour format and zoom.
struct Target {
    int w, h;
    std::vector<KavCGuiColor_t> px;
    KavCGuiArea_t area;
    KavCGuiDrawSwCtx_t sw{};
    Target(int width, int height)
        : w(width), h(height), px(static_cast<size_t>(width) * static_cast<size_t>(height)),
          area{0, 0, static_cast<KavCGuiCoord_t>(width - 1), static_cast<KavCGuiCoord_t>(height - 1)} {
        kav_draw_sw_init_ctx(nullptr, &sw.base_draw);
        sw.base_draw.buf = px.data();
        sw.base_draw.buf_area = &area;
        sw.base_draw.clip_area = &area;
    }
};

// The multiplication scatters the index over 32 bits, and the OR keeps the top byte at 0x80 or
// more, so no pixel has zero alpha. For i = 2 the product is cut to 0x3C6EF362 and becomes
// 0xBC6EF362.
std::vector<KavCGuiColor_t> picture(int w, int h) {
    std::vector<KavCGuiColor_t> v(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < v.size(); i++) v[i].full = static_cast<uint32_t>(i * 2654435761u) | 0x80000000u;
    return v;
}

void BM_Memcpy1600x900(benchmark::State &state) {
    Target t(1600, 900);
    const std::vector<KavCGuiColor_t> src = picture(1600, 900);
    for (auto _ : state) {
        std::memcpy(t.px.data(), src.data(), src.size() * 4);
        // Makes the compiler treat the pixels as read, so that it cannot drop the copy as unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1600 * 900);
}

void BM_OpaqueBlit1600x900(benchmark::State &state) {
    Target t(1600, 900);
    const std::vector<KavCGuiColor_t> src = picture(1600, 900);
    KavCGuiDrawImgDsc_t d;
    kav_draw_img_dsc_init(&d);
    for (auto _ : state) {
        kav_draw_sw_img_decoded(&t.sw.base_draw, &d, &t.area, reinterpret_cast<const uint8_t *>(src.data()),
                                KAV_IMG_CF_COLOR);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1600 * 900);
}

// The image covers 128..383, which is 256 pixels centred in the 512 x 512 target, and the pivot is
// its middle, counted from its own corner. Turned by 30 degrees it reaches about 175 pixels from
// the centre and fits; at zoom 384 it reaches about 262, so the corner tips are clipped at 256.
void rotated(benchmark::State &state, KavCGuiImgCf_t cf, uint16_t angle, uint16_t zoom) {
    Target t(512, 512);
    const std::vector<KavCGuiColor_t> src = picture(256, 256);
    const KavCGuiArea_t img{128, 128, 383, 383};
    KavCGuiDrawImgDsc_t d;
    kav_draw_img_dsc_init(&d);
    d.angle = angle;
    d.zoom = zoom;
    d.pivot = {128, 128};
    for (auto _ : state) {
        kav_draw_sw_img_decoded(&t.sw.base_draw, &d, &img, reinterpret_cast<const uint8_t *>(src.data()), cf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 256 * 256);
}

void BM_Rotated256(benchmark::State &state) { rotated(state, KAV_IMG_CF_COLOR, 300, 256); }
void BM_Rotated256Alpha(benchmark::State &state) { rotated(state, KAV_IMG_CF_COLOR_ALPHA, 300, 256); }
void BM_RotatedZoomed256(benchmark::State &state) { rotated(state, KAV_IMG_CF_COLOR, 300, 384); }

BENCHMARK(BM_Memcpy1600x900);
BENCHMARK(BM_OpaqueBlit1600x900);
BENCHMARK(BM_Rotated256);
BENCHMARK(BM_Rotated256Alpha);
BENCHMARK(BM_RotatedZoomed256);

}  // namespace
