// JPEG encoding of a 12-megapixel photo-like picture at quality 90 (4:2:0
// sequential, optimised and progressive, and 4:4:4) and of the 1600 x 900
// screenshot. compare_jpeg_encode.py times `cjpeg -quality 90` on the same
// pixels and prints both.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegEncoder.h"
#include "kavCMedia/image/png/KavCMediaImagePng.h"
#include "KavBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kPhotoW = 1000, kPhotoH = 750;  // the smoke run only shows that it works
#else
constexpr uint32_t kPhotoW = 4000, kPhotoH = 3000;
#endif

// Smooth colour fields with sensor-like noise, R, G, B; written as a PPM to
// $KAV_BENCH_JPEG_PPM when set, for the comparison script.
const std::vector<uint8_t> &photo() {
    // Built on the first call and kept until the process ends, so the four photo runs encode the
    // same pixels and the PPM is written at most once.
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(size_t{kPhotoW} * kPhotoH * 3);
        uint64_t s = 12;
        for (uint32_t y = 0; y < kPhotoH; ++y)
            for (uint32_t x = 0; x < kPhotoW; ++x) {
                // The 64-bit product wraps by design. With the fixed seed, each run gets the same
                // noise, which keeps the byte counts comparable.
                s = s * 6364136223846793005ull + 1442695040888963407ull;
                // Bits 59 to 61 give 0 to 7, shifted to -3 to 4. The high bits are used because
                // the low bits of such a generator repeat after short periods.
                const int noise = static_cast<int>((s >> 59) & 7) - 3;
                const double fx = x / 400.0, fy = y / 300.0;
                // One noise value goes into all three channels, so it changes brightness far more
                // than colour. At x = 0, y = 0 the values before noise are 128, 203 and 180. Red
                // stays within 25 to 232 and the others within narrower limits, so the clamp below
                // acts only if the amplitudes or the noise are raised.
                const int c[3] = {static_cast<int>(128 + 100 * std::sin(fx + 0.5 * fy)) + noise,
                                  static_cast<int>(128 + 90 * std::sin(0.7 * fx - fy + 1.0)) + noise,
                                  static_cast<int>(100 + 80 * std::cos(0.3 * fx * fy)) + noise};
                for (int k = 0; k < 3; ++k)
                    v[(size_t{y} * kPhotoW + x) * 3 + static_cast<size_t>(k)] =
                        static_cast<uint8_t>(c[k] < 0 ? 0 : c[k] > 255 ? 255 : c[k]);
            }
        if (const char *path = std::getenv("KAV_BENCH_JPEG_PPM")) {
            if (FILE *f = std::fopen(path, "wb")) {
                std::fprintf(f, "P6\n%u %u\n255\n", kPhotoW, kPhotoH);
                std::fwrite(v.data(), 1, v.size(), f);
                std::fclose(f);
            }
        }
        return v;
    }();
    return px;
}

// Rows must be tightly packed, since the stride passed on is w * ch. Each pass gets a new output
// buffer and frees it inside the timed loop, so that cost is part of the result.
void encodeOnce(benchmark::State &state, const uint8_t *px, uint32_t w, uint32_t h, uint32_t ch,
                const KavCMedia_JpegEncodeOptions_t &o) {
    size_t bytes = 0;
    for (auto _ : state) {
        uint8_t *out = nullptr;
        size_t n = 0;
        if (KavCMedia_JpegEncoder_encode(px, w, h, ch, size_t{w} * ch, &o, &out, &n) != KAV_OK) {
            state.SkipWithError("encode failed");
            return;
        }
        bytes = n;
        kav_mem_free(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    // The counter holds the megapixels of one pass; the library multiplies by the iterations and
    // divides by the time. 12 megapixels at 100 ms a pass show as 120 MP/s.
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_JpegEncodePhoto(benchmark::State &state) {
    KavCMedia_JpegEncodeOptions_t o;
    // Must come before the assignments below, which change single fields and leave the rest at
    // their defaults.
    KavCMedia_JpegEncoder_defaults(&o);
    o.quality = 90;
    o.optimize = state.range(0) == 1;
    o.progressive = state.range(0) == 2;
    if (state.range(0) == 3) o.sampling = KAV_MEDIA_JPEG_SAMPLING_444;
    encodeOnce(state, photo().data(), kPhotoW, kPhotoH, 3, o);
}
// 0: 4:2:0 sequential (cjpeg -quality 90), 1: optimised, 2: progressive, 3: 4:4:4.
BENCHMARK(BM_JpegEncodePhoto)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_JpegEncodeScreenshot(benchmark::State &state) {
    const std::vector<uint8_t> file =
        kavbench::readAll(std::string(KAV_BENCH_SOURCE_DIR) + "/bench/kavCMedia/png/data/screenshot-1600x900.png");
    KavCMedia_ImageBuffer_t *img = nullptr;
    if (file.empty() || KavCMedia_ImagePng_decodeBuffer(file.data(), static_cast<uint32_t>(file.size()), &img) != KAV_OK) {
        state.SkipWithError("no screenshot");
        return;
    }
    KavCMedia_JpegEncodeOptions_t o;
    KavCMedia_JpegEncoder_defaults(&o);
    // Four channels, as the decoder delivers RGBA. encodeOnce also returns here after a failed
    // encode, so the picture is released either way.
    encodeOnce(state, img->data, img->width, img->height, 4, o);
    KavCMedia_ImageBuffer_destroy(&img);
}
BENCHMARK(BM_JpegEncodeScreenshot)->Unit(benchmark::kMillisecond);

}  // namespace
