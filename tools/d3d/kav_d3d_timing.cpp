// Times the Direct3D presenter: one full 1600 x 900 GUI upload plus present,
// a 1920 x 1080 YUV layer upload plus present, and a 10-pixel pixel move of
// the whole picture. Prints the median and the 99th percentile of each.
//   KAV_WINE_DISPLAY=1 tools/wine-run kav_d3d_timing.exe [rounds]
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCGui/device/driver/KavCDriverDirectX.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/window/KavCGuiVideo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Sorts the caller's samples in place and reads both figures by index: 200 samples give entries
// 100 and 198, while 10 give entries 5 and 9, the latter being the maximum. The vector must not be
// empty.
void report(const char *what, std::vector<int64_t> &us) {
    std::sort(us.begin(), us.end());
    std::printf("%-44s p50 %7.2f ms  p99 %7.2f ms\n", what, static_cast<double>(us[us.size() / 2]) / 1000.0,
                static_cast<double>(us[us.size() * 99 / 100]) / 1000.0);
}

}  // namespace

int main(int argc, char **argv) {
    // At least 10 rounds; text that is not a number reads as 0 and so also gives 10.
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    const int w = 1600, h = 900;
    kav_video_set_open_size(w, h);
    if (!kav_video_init()) {
        std::printf("no window\n");
        return 1;
    }
    std::vector<KavCGuiColor_t> px(static_cast<size_t>(w) * h);
    KavCGuiDispDrawBuf_t buf{};
    kav_disp_draw_buf_init(&buf, px.data(), nullptr, static_cast<uint32_t>(px.size()));
    KavCGuiDispDrv_t drv{};
    kav_disp_drv_init(&drv);
    drv.draw_buf = &buf;
    // The corners are inclusive, hence 1599 and 899 for the full picture.
    const KavCGuiArea_t all{0, 0, w - 1, h - 1};
    std::vector<int64_t> gui, yuv, move;
    // 128 is neutral chroma, so one plane can serve as both U and V and the picture is grey.
    std::vector<uint8_t> y(1920 * 1080), uv(960 * 540, 128);
    const int32_t layer = kav_video_layer_create();
    for (int i = 0; i < rounds; ++i) {
        // Touches every 97th pixel, about 14,800 of the 1,440,000, with values that shift by 7 a
        // round, so that no two successive uploads are alike. This happens before the clock
        // starts. The index stays below 24 bits, which leaves the alpha byte at 0xFF.
        for (size_t k = 0; k < px.size(); k += 97) px[k].full = 0xFF000000u | static_cast<uint32_t>(i * 7 + k);
        buf.flushing_last.store(1);
        KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
        kav_video_flush(&drv, &all, px.data());
        gui.push_back(KavCMonotonicClock_elapsedUs(t0));
        kav_video_pump_events();
        // Without a layer the YUV part is skipped and the other two measurements still run.
        if (layer >= 0) {
            y[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
            t0 = KavCMonotonicClock_now();
            kav_video_layer_set_yuv420(layer, y.data(), 1920, uv.data(), 960, uv.data(), 960, 1920, 1080, true);
            kav_video_layer_set_rect(layer, 0, 0, w, h, true);
            // The order value differs each round, so the layer state changes even though its
            // rectangle stays the same.
            kav_video_layer_set_order(layer, i);
            kav_video_pump_events();  // presents: the layers changed
            yuv.push_back(KavCMonotonicClock_elapsedUs(t0));
        }
        t0 = KavCMonotonicClock_now();
        directx_move(0, 10, w, h - 10, 0, 10);
        // No event pump comes between the two clock readings, so this is the cost of the call
        // itself, not of showing the result.
        move.push_back(KavCMonotonicClock_elapsedUs(t0));
    }
    report("GUI 1600x900 upload + present", gui);
    // Empty when no layer could be created, and report() would then index into nothing.
    if (!yuv.empty()) report("YUV 1920x1080 layer upload + present", yuv);
    report("GUI texture move (queued on the GPU)", move);
    kav_video_exit();
    return 0;
}
