// A decoded 1080p picture to RGBA, as the video view converts it (BT.709,
// limited range): the time per iteration is the time of one frame.
#include "kavCMedia/colorspaces/KavCMediaPixelConvert.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

void BM_Yuv420pToRgba1080p(benchmark::State &state) {
    const auto format = static_cast<KavCMedia_PixelFormat_t>(state.range(0));
    const uint32_t w = 1920, h = 1080;
    std::mt19937 rng(1);
    std::vector<uint8_t> y(w * h), u(w * h), v(w * h);
    for (uint8_t &b : y) b = static_cast<uint8_t>(rng());
    for (uint8_t &b : u) b = static_cast<uint8_t>(rng());
    for (uint8_t &b : v) b = static_cast<uint8_t>(rng());
    const bool full = format == KAV_MEDIA_PIXEL_FORMAT_YUV444P;
    const uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    const uint32_t strides[3] = {w, full ? w : w / 2, full ? w : w / 2};
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    for (auto _ : state) {
        KavCMedia_PixelConvert_toRgbaWithColorSpace(format, w, h, planes, strides, KAV_MEDIA_YUV_COLOR_SPACE_BT709,
                                                    KAV_MEDIA_YUV_RANGE_LIMITED, out.data(), w * 4);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}

}  // namespace

BENCHMARK(BM_Yuv420pToRgba1080p)->Arg(KAV_MEDIA_PIXEL_FORMAT_YUV420P)->Arg(KAV_MEDIA_PIXEL_FORMAT_YUV444P)->Unit(benchmark::kMillisecond);
