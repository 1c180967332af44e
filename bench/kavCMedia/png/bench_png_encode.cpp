// PNG encoding of a desktop picture (the 1600 x 900 screenshot) and of a
// 12-megapixel photo-like picture; compare_png_encode.py runs PIL's save()
// on the same pixels at levels 6 and 9 and prints times and sizes.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/image/png/KavCMediaImagePng.h"
#include "KavBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

KavCMedia_ImageBuffer_t *screenshot() {
    const std::vector<uint8_t> file =
        kavbench::readAll(std::string(KAV_BENCH_SOURCE_DIR) + "/bench/kavCMedia/png/data/screenshot-1600x900.png");
    KavCMedia_ImageBuffer_t *img = nullptr;
    if (file.empty() ||
        KavCMedia_ImagePng_decodeBuffer(file.data(), static_cast<uint32_t>(file.size()), &img) != KAV_OK)
        return nullptr;
    return img;
}

// Smooth colour fields with sensor-like noise, 4000 x 3000 (written raw to
// $KAV_BENCH_PHOTO_RAW when set, for the comparison script); a sixteenth of
// it in the sanitizer build, whose smoke run only shows that it works.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kPhotoW = 1000, kPhotoH = 750;
#else
constexpr uint32_t kPhotoW = 4000, kPhotoH = 3000;
#endif

KavCMedia_ImageBuffer_t *photo() {
    const uint32_t w = kPhotoW, h = kPhotoH;
    KavCMedia_ImageBuffer_t *img = KavCMedia_ImageBuffer_create(w, h);
    if (img == nullptr) return nullptr;
    uint64_t s = 12;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            const int noise = static_cast<int>((s >> 59) & 7) - 3;
            const double fx = x / 400.0, fy = y / 300.0;
            const int r = static_cast<int>(128 + 100 * std::sin(fx + 0.5 * fy)) + noise;
            const int g = static_cast<int>(128 + 90 * std::sin(0.7 * fx - fy + 1.0)) + noise;
            const int b = static_cast<int>(100 + 80 * std::cos(0.3 * fx * fy)) + noise;
            uint8_t *p = img->data + (size_t{y} * w + x) * 4;
            p[0] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
            p[1] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
            p[2] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
            p[3] = 255;
        }
    }
    if (const char *raw = std::getenv("KAV_BENCH_PHOTO_RAW")) {
        FILE *f = std::fopen(raw, "wb");
        if (f != nullptr) {
            std::fwrite(img->data, 1, size_t{w} * h * 4, f);
            std::fclose(f);
        }
    }
    return img;
}

void encodeLoop(benchmark::State &state, KavCMedia_ImageBuffer_t *img) {
    if (img == nullptr) {
        state.SkipWithError("no picture");
        return;
    }
    uint32_t size = 0;
    for (auto _ : state) {
        uint8_t *out = nullptr;
        if (KavCMedia_ImagePng_encodeBuffer(img, &out, &size) != KAV_OK) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        kav_mem_free(out);
    }
    state.counters["bytes"] = size;
    KavCMedia_ImageBuffer_destroy(&img);
}

void BM_EncodeScreenshot(benchmark::State &state) { encodeLoop(state, screenshot()); }
void BM_EncodePhoto12MP(benchmark::State &state) { encodeLoop(state, photo()); }

}  // namespace

// Wall-clock time, and processor time of all the threads: the compressor
// spreads its work over the processors.
BENCHMARK(BM_EncodeScreenshot)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_EncodePhoto12MP)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
