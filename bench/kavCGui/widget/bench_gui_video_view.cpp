// The video view worker's work on one 1920 x 1080 picture that takes the
// BGRA road: without video layers a 4:2:0 picture is converted and scaled
// to fit a 1600 x 900 view; with layers a 4:2:2 picture is converted only.
// The picture goes through the same call the worker makes for each decoded
// picture (on the benchmark's thread; the GUI never takes it).
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/video/KavCGuiVideoView.h"
#include "kavCGui/window/KavCGuiVideo.h"
#include "kavCGui/window/KavCGuiVideoHeadless.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kW = 1600;
constexpr int kH = 900;

struct Scene {
    std::vector<KavCGuiColor_t> buf;
    KavCGuiDispDrawBuf_t draw_buf{};
    KavCGuiDispDrv_t drv{};
    KavCGuiDisp_t *disp = nullptr;
    KavCGuiObject_t *view = nullptr;
    KavCMedia_ImageFrame_t *frame = nullptr;
    explicit Scene(bool layers, KavCMedia_PixelFormat_t format) {
        kav_video_headless_fake_layers(layers);
        kav_gui_init();
        kav_video_set_open_size(kW, kH);
        kav_video_init();
        buf.resize(static_cast<size_t>(kW) * kH);
        kav_disp_draw_buf_init(&draw_buf, buf.data(), nullptr, static_cast<uint32_t>(buf.size()));
        kav_disp_drv_init(&drv);
        drv.hor_res = kW;
        drv.ver_res = kH;
        drv.draw_buf = &draw_buf;
        drv.flush_cb = kav_video_flush;
        disp = kav_disp_drv_register(&drv);
        view = KavCGuiVideoView_create(kav_disp_get_scr_act(disp));
        kav_gui_obj_set_size(view, kW, kH);
        KavCGuiVideoView_openStream(view);
        KavCMedia_ImageFrame_createVideo(1920, 1080, format, &frame);
        for (uint32_t p = 0; frame != nullptr && p < KavCMedia_ImageFrame_getPlaneCount(frame); ++p) {
            uint8_t *d = KavCMedia_ImageFrame_getPlaneData(frame, p);
            const size_t n = static_cast<size_t>(KavCMedia_ImageFrame_getPlaneStride(frame, p)) *
                             KavCMedia_ImageFrame_getPlaneHeight(frame, p);
            for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(16 + (i * 13 + p * 71) % 220);
        }
    }
    ~Scene() {
        KavCMedia_ImageFrame_release(&frame);
        kav_disp_remove(disp);
        kav_deinit();
        kav_video_exit();
        kav_video_headless_fake_layers(false);
    }
};

void BM_WorkerConvertAndScale1080pTo1600x900(benchmark::State &state) {
    Scene s(false, KAV_MEDIA_PIXEL_FORMAT_YUV420P);
    for (auto _ : state) benchmark::DoNotOptimize(_KavCGuiVideoView_publish(s.view, s.frame));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkerConvertAndScale1080pTo1600x900)->Unit(benchmark::kMillisecond);

void BM_WorkerConvert1080p422ForALayer(benchmark::State &state) {
    Scene s(true, KAV_MEDIA_PIXEL_FORMAT_YUV422P);
    for (auto _ : state) benchmark::DoNotOptimize(_KavCGuiVideoView_publish(s.view, s.frame));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkerConvert1080p422ForALayer)->Unit(benchmark::kMillisecond);

}  // namespace
