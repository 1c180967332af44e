// A redraw of a screen showing a 512 x 512 image widget rotated by 30
// degrees (anti-aliased) about its centre, through the whole refresh into a
// memory picture of 1024 x 768; and the image's own area, composed from its
// kept surface or drawn plainly. The pixels redrawn come from the monitor
// callback.
#include "kavCGui/color/KavCColor.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/core/KavCGuiRefr.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/image/KavCGuiImage_Buffer.h"
#include "kavCGui/widget/img/KavCGuiImg.h"
#include "kavCGui/window/KavCGuiSurface.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kW = 1024;
constexpr int kH = 768;

uint32_t g_px = 0;
std::vector<KavCGuiColor_t> g_picture;

void memoryFlush(KavCGuiDispDrv_t *drv, const KavCGuiArea_t *area, KavCGuiColor_t *px) {
    const int32_t w = kav_area_get_width(area);
    for (int32_t y = area->y1; y <= area->y2; ++y)
        std::copy(px + static_cast<size_t>((y - area->y1) * w), px + static_cast<size_t>((y - area->y1 + 1) * w),
                  g_picture.begin() + static_cast<std::ptrdiff_t>(y * kW + area->x1));
    kav_disp_flush_ready(drv);
}

struct Scene {
    std::vector<KavCGuiColor_t> buf;
    KavCGuiDispDrawBuf_t draw_buf{};
    KavCGuiDispDrv_t drv{};
    KavCGuiDisp_t *disp = nullptr;
    KavCGuiImgDsc_t *picture = nullptr;
    KavCGuiObject_t *img = nullptr;
    Scene(uint16_t angle, bool antialias) {
        kav_gui_init();
        buf.resize(static_cast<size_t>(kW) * kH);
        g_picture.assign(buf.size(), KavCGuiColor_t{});
        kav_disp_draw_buf_init(&draw_buf, buf.data(), nullptr, static_cast<uint32_t>(buf.size()));
        kav_disp_drv_init(&drv);
        drv.hor_res = kW;
        drv.ver_res = kH;
        drv.dpi = 96;
        drv.draw_buf = &draw_buf;
        drv.flush_cb = memoryFlush;
        drv.monitor_cb = [](KavCGuiDispDrv_t *, uint32_t, uint32_t px) { g_px = px; };
        disp = kav_disp_drv_register(&drv);
        picture = kav_img_buf_alloc(512, 512, KAV_IMG_CF_COLOR);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                kav_img_buf_set_px_color(picture, static_cast<KavCGuiCoord_t>(x), static_cast<KavCGuiCoord_t>(y),
                                         kav_color_hex(static_cast<uint32_t>((x * 0x010203 + y * 0x030201) & 0xFFFFFF)));
        img = kav_img_create(disp->act_scr);
        kav_img_set_src(img, picture);
        kav_gui_obj_set_pos(img, 256, 128);
        kav_img_set_angle(img, static_cast<int16_t>(angle));
        kav_img_set_antialias(img, antialias);
        kav_refr_now(disp);
    }
    ~Scene() {
        kav_disp_remove(disp);
        kav_deinit();
        kav_img_buf_free(picture);
    }
};

void BM_RotatedImageRedraw(benchmark::State &state) {
    Scene s(static_cast<uint16_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        kav_gui_obj_invalidate(s.disp->act_scr);
        kav_refr_now(s.disp);
    }
    state.counters["px"] = g_px;
}
// Unrotated for scale, then 30 degrees without and with smoothing.
BENCHMARK(BM_RotatedImageRedraw)->Args({0, 1})->Args({300, 0})->Args({300, 1})->Unit(benchmark::kMillisecond);

// The image's own area redrawn, 30 degrees with smoothing: composed from its
// kept surface (1) against drawn plainly, rotating it again (0).
void BM_RotatedImageKept(benchmark::State &state) {
    Scene s(300, true);
    KavCGuiObject_setKept(s.img, state.range(0) != 0);
    kav_refr_now(s.disp);
    // The screen's area, not the object's: the image has not changed, so its
    // surface stays clean.
    KavCGuiArea_t area = s.img->coords;
    const KavCGuiCoord_t ext = _kav_gui_obj_get_ext_draw_size(s.img);
    kav_area_increase(&area, ext, ext);
    for (auto _ : state) {
        _kav_inv_area(s.disp, &area);
        kav_refr_now(s.disp);
    }
    state.counters["px"] = g_px;
}
BENCHMARK(BM_RotatedImageKept)->ArgName("kept")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
