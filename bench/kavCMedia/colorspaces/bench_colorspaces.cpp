// Row converters over a 1080p picture: 1080 rows of 1920 pixels per
// iteration, so the time per iteration is the time of one frame.
#include "kavCMedia/colorspaces/KavCColorSpaces.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Times row-by-row pixel format conversion over a full 1920 x 1080 picture. Each benchmark fills
// its input planes with pseudo-random bytes before timing, then walks the rows and converts each
// into the same one-row output buffer. All of them end in finish, which reports pixels, so the
// item rates of different formats compare directly.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// The generator restarts at seed 1 in each call, so the bytes depend only on n and repeat from run
// to run.
std::vector<uint8_t> bytes(size_t n) {
    std::mt19937 rng(1);
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// One iteration counts as 1920 * 1080 = 2,073,600 items. The sum is done in 64 bits, as it would
// pass the 32-bit range after about two thousand iterations.
void finish(benchmark::State &state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_YcbcrToRgba1080p(benchmark::State &state) {
    const std::vector<uint8_t> y = bytes(kWidth * kHeight), cb = bytes(kWidth * kHeight), cr = bytes(kWidth * kHeight);
    // The output is one row of 7680 bytes, overwritten 1080 times, so the input is read through
    // the whole picture while the writes stay in a small buffer.
    std::vector<uint8_t> out(kWidth * 4);
    for (auto _ : state) {
        for (uint32_t row = 0; row < kHeight; ++row) {
            // The planes are full size and tightly packed, so one offset serves all three: row 2
            // starts at sample 3840.
            const size_t at = static_cast<size_t>(row) * kWidth;
            KavCColorSpaces_ycbcrRowToRgba8888(y.data() + at, cb.data() + at, cr.data() + at, out.data(), kWidth);
        }
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

void BM_RgbaToBgra1080p(benchmark::State &state) {
    const std::vector<uint8_t> in = bytes(kWidth * kHeight * 4);
    std::vector<uint8_t> out(kWidth * 4);
    for (auto _ : state) {
        for (uint32_t row = 0; row < kHeight; ++row)
            KavCColorSpaces_rgba8888ToBgra8888(in.data() + static_cast<size_t>(row) * kWidth * 4, out.data(), kWidth);
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

void BM_Rgb24ToRgba1080p(benchmark::State &state) {
    // Three bytes per pixel make an input row 5760 bytes long, against 7680 written.
    const std::vector<uint8_t> in = bytes(kWidth * kHeight * 3);
    std::vector<uint8_t> out(kWidth * 4);
    for (auto _ : state) {
        for (uint32_t row = 0; row < kHeight; ++row)
            KavCColorSpaces_rgb24ToRgba8888(in.data() + static_cast<size_t>(row) * kWidth * 3, out.data(), kWidth);
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

void BM_Gray8ToRgba1080p(benchmark::State &state) {
    const std::vector<uint8_t> in = bytes(kWidth * kHeight);
    std::vector<uint8_t> out(kWidth * 4);
    for (auto _ : state) {
        for (uint32_t row = 0; row < kHeight; ++row)
            KavCColorSpaces_gray8ToRgba8888(in.data() + static_cast<size_t>(row) * kWidth, out.data(), kWidth);
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

void BM_RgbaToGray1080p(benchmark::State &state) {
    const std::vector<uint8_t> in = bytes(kWidth * kHeight * 4);
    // Grey output needs one byte per pixel, so this row is 1920 bytes rather than 7680.
    std::vector<uint8_t> out(kWidth);
    for (auto _ : state) {
        for (uint32_t row = 0; row < kHeight; ++row)
            KavCColorSpaces_rgba8888ToGray8(in.data() + static_cast<size_t>(row) * kWidth * 4, out.data(), kWidth);
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

}  // namespace

BENCHMARK(BM_YcbcrToRgba1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbaToBgra1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgb24ToRgba1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gray8ToRgba1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbaToGray1080p)->Unit(benchmark::kMillisecond);
