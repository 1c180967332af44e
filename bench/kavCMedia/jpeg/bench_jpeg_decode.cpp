// JPEG decoding to RGBA8: 1920x1080 pictures as a remote desktop sees them
// (make_bench_jpegs.sh: a photo-like and a screenshot-like picture at q85
// 4:2:0 baseline, the photo also at q85 4:2:2 baseline and q90 4:4:4
// progressive), 12-megapixel 4:2:0 pictures (ffmpeg's test card coded by
// cjpeg, baseline at quality 75 and progressive at quality 90) at scales 1/1
// and 1/8, and the 8x8 DCT kernels per block. compare_jpeg.py runs the same
// files through `djpeg -dct int`.
//
// The files are made once into $KAV_JPEG_BENCH_DIR (default: a folder under
// the system's temporary folder); sanitizer builds, which run every
// benchmark briefly as a smoke test, use 1000 x 750 and 480 x 270 pictures.
#include "kavCMath/transform/KavCDct8x8.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"
#include "kavCMedia/image/jpeg/KavCMediaJpegDecoder.h"
#include "KavBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char *kSize = "1000x750";
constexpr const char *kDesktopSize = "480x270";
#else
constexpr const char *kSize = "4000x3000";
constexpr const char *kDesktopSize = "1920x1080";
#endif

std::string benchDir() {
    const char *env = std::getenv("KAV_JPEG_BENCH_DIR");
    if (env != nullptr && *env != '\0') return env;
    return (std::filesystem::temp_directory_path() / "kav-jpeg-bench").string();
}

// "baseline" or "progressive"; made with ffmpeg and cjpeg when missing.
std::vector<uint8_t> picture(const std::string &kind) {
    const std::string dir = benchDir();
    const std::string file = dir + "/card-" + kSize + "-420-" + kind + ".jpg";
    std::vector<uint8_t> data = kavbench::readAll(file);
    if (!data.empty()) return data;
    std::filesystem::create_directories(dir);
    const std::string ppm = dir + "/card-" + kSize + ".ppm";
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::string(kSize) +
                             ":rate=1 -frames:v 1 -pix_fmt rgb24 -f image2 -c:v ppm '" + ppm + "' && cjpeg -sample 2x2 " +
                             (kind == "progressive" ? "-quality 90 -progressive" : "-quality 75") + " -outfile '" +
                             file + "' '" + ppm + "'";
    if (std::system(make.c_str()) != 0) return {};
    return kavbench::readAll(file);
}

// A desktop-sized picture: "photo-420-q85", "screen-420-q85", "photo-422-q85"
// or "photo-444-q90-progressive".
std::vector<uint8_t> desktopPicture(const std::string &kind) {
    const std::string dir = benchDir();
    const std::string name = kind.substr(0, kind.find('-'));
    const std::string file = dir + "/" + name + "-" + kDesktopSize + kind.substr(kind.find('-')) + ".jpg";
    std::vector<uint8_t> data = kavbench::readAll(file);
    if (!data.empty()) return data;
    const std::string make = std::string("'") + KAV_BENCH_SOURCE_DIR + "/bench/kavCMedia/jpeg/make_bench_jpegs.sh' '" +
                             dir + "' " + kDesktopSize;
    if (std::system(make.c_str()) != 0) return {};
    return kavbench::readAll(file);
}

// Rows handed to a function that keeps one byte of each, as djpeg writes
// its rows to a file: no picture-sized buffer is touched.
kav_c_status_t takeRow(void *user, uint32_t, const uint8_t *rgba, uint32_t) {
    *static_cast<uint32_t *>(user) += rgba[0];
    return KAV_OK;
}

void decodeFileBench(benchmark::State &state, const std::vector<uint8_t> &file, uint32_t scale, bool toBuffer) {
    if (file.empty()) {
        state.SkipWithError("no picture (ffmpeg, ImageMagick and cjpeg make them)");
        return;
    }
    uint64_t pixels = 0;
    for (auto _ : state) {
        KavCMedia_JpegDecoder_t *dec = KavCMedia_JpegDecoder_createFromMemory(file.data(), static_cast<uint32_t>(file.size()));
        KavCMedia_ImageBuffer_t *img = nullptr;
        uint32_t sum = 0;
        if (dec == nullptr || KavCMedia_JpegDecoder_setScale(dec, scale) != KAV_OK ||
            (toBuffer ? KavCMedia_JpegDecoder_decodeToBuffer(dec, &img)
                      : KavCMedia_JpegDecoder_decode(dec, takeRow, &sum)) != KAV_OK) {
            state.SkipWithError("decode failed");
            KavCMedia_JpegDecoder_destroy(&dec);
            return;
        }
        const KavCMedia_JpegInfo_t *info = KavCMedia_JpegDecoder_info(dec);
        pixels += static_cast<uint64_t>(info->width) * info->height;
        benchmark::DoNotOptimize(sum);
        KavCMedia_ImageBuffer_destroy(&img);
        KavCMedia_JpegDecoder_destroy(&dec);
    }
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

void decodeBench(benchmark::State &state, const char *kind, uint32_t scale, bool toBuffer) {
    decodeFileBench(state, picture(kind), scale, toBuffer);
}

void desktopBench(benchmark::State &state, const char *kind) {
    decodeFileBench(state, desktopPicture(kind), 1, false);
}

void BM_Decode1080Photo420(benchmark::State &s) { desktopBench(s, "photo-420-q85"); }
void BM_Decode1080Screen420(benchmark::State &s) { desktopBench(s, "screen-420-q85"); }
void BM_Decode1080Photo422(benchmark::State &s) { desktopBench(s, "photo-422-q85"); }
void BM_Decode1080Photo444Progressive(benchmark::State &s) { desktopBench(s, "photo-444-q90-progressive"); }
BENCHMARK(BM_Decode1080Photo420)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1080Screen420)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1080Photo422)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1080Photo444Progressive)->Unit(benchmark::kMillisecond);

// Rows to a function (what djpeg does), and into a new picture (which
// also pays for first touching 48 MB of fresh memory each time).
void BM_Decode420Baseline_1_1(benchmark::State &s) { decodeBench(s, "baseline", 1, false); }
void BM_Decode420Baseline_1_8(benchmark::State &s) { decodeBench(s, "baseline", 8, false); }
void BM_Decode420Progressive_1_1(benchmark::State &s) { decodeBench(s, "progressive", 1, false); }
void BM_Decode420Progressive_1_8(benchmark::State &s) { decodeBench(s, "progressive", 8, false); }
void BM_Decode420BaselineToPicture_1_1(benchmark::State &s) { decodeBench(s, "baseline", 1, true); }
void BM_Decode420ProgressiveToPicture_1_1(benchmark::State &s) { decodeBench(s, "progressive", 1, true); }
BENCHMARK(BM_Decode420Baseline_1_1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode420Baseline_1_8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode420Progressive_1_1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode420Progressive_1_8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode420BaselineToPicture_1_1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode420ProgressiveToPicture_1_1)->Unit(benchmark::kMillisecond);

// 1024 coefficient blocks of a smooth picture (few zero rows, so the
// scalar kernel rarely takes its shortcut) and their sample blocks.
struct Blocks {
    std::vector<int16_t> coef, samples;
    uint16_t quant[64];
    Blocks() : coef(1024 * 64), samples(1024 * 64) {
        uint32_t seed = 1;
        for (size_t b = 0; b < 1024; ++b) {
            for (int i = 0; i < 64; ++i) {
                seed = seed * 1103515245u + 12345u;
                const int noise = static_cast<int>(seed >> 27);
                samples[b * 64 + static_cast<size_t>(i)] =
                    static_cast<int16_t>((i % 8) * 9 + (i / 8) * 7 + noise - 64);
            }
            KavCDct8x8_forward_scalar(&samples[b * 64], &coef[b * 64]);
        }
        for (int i = 0; i < 64; ++i) quant[i] = 1;
    }
};

void inverseBench(benchmark::State &state, KavCDct8x8_inverseFn fn) {
    static const Blocks blocks;
    uint8_t out[64];
    for (auto _ : state) {
        for (size_t b = 0; b < 1024; ++b) {
            fn(&blocks.coef[b * 64], blocks.quant, out, 8);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void forwardBench(benchmark::State &state, KavCDct8x8_forwardFn fn) {
    static const Blocks blocks;
    int16_t out[64];
    for (auto _ : state) {
        for (size_t b = 0; b < 1024; ++b) {
            fn(&blocks.samples[b * 64], out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void BM_DctInverseScalar(benchmark::State &s) { inverseBench(s, KavCDct8x8_inverse_scalar); }
void BM_DctInverseSse2(benchmark::State &s) { inverseBench(s, KavCDct8x8_inverse_sse2); }
void BM_DctInverseAvx2(benchmark::State &s) {
    if (!KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) {
        s.SkipWithError("no AVX2");
        return;
    }
    inverseBench(s, KavCDct8x8_inverse_avx2);
}
// Per block, like the others: 512 pairs.
void BM_DctInverseAvx2Pair(benchmark::State &s) {
    if (!KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) {
        s.SkipWithError("no AVX2");
        return;
    }
    static const Blocks blocks;
    uint8_t out[2][64];
    uint8_t *const outs[2] = {out[0], out[1]};
    const ptrdiff_t strides[2] = {8, 8};
    for (auto _ : s) {
        for (size_t b = 0; b < 1024; b += 2) {
            const int16_t *coef[2] = {&blocks.coef[b * 64], &blocks.coef[(b + 1) * 64]};
            const uint16_t *quant[2] = {blocks.quant, blocks.quant};
            KavCDct8x8_inversePair_avx2(coef, quant, outs, strides);
            benchmark::DoNotOptimize(out);
        }
    }
    s.SetItemsProcessed(static_cast<int64_t>(s.iterations()) * 1024);
}
void BM_DctForwardScalar(benchmark::State &s) { forwardBench(s, KavCDct8x8_forward_scalar); }
void BM_DctForwardSse2(benchmark::State &s) { forwardBench(s, KavCDct8x8_forward_sse2); }
BENCHMARK(BM_DctInverseScalar);
BENCHMARK(BM_DctInverseSse2);
BENCHMARK(BM_DctInverseAvx2);
BENCHMARK(BM_DctInverseAvx2Pair);
BENCHMARK(BM_DctForwardScalar);
BENCHMARK(BM_DctForwardSse2);

}  // namespace
