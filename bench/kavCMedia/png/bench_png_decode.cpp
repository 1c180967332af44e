// PNG decoding: a 1600 x 900 screenshot-like file and the PNG suite, to
// RGBA8, with the share of the time that inflating the image data takes.
// compare_png.py runs the same files through libpng (the C reference beside
// this file) and PIL.
#include "kavCCoreLib/compression/KavCZlib.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/image/png/KavCMediaImagePng.h"
#include "KavBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string screenshotPath() {
    return std::string(KAV_BENCH_SOURCE_DIR) + "/bench/kavCMedia/png/data/screenshot-1600x900.png";
}

// The concatenated IDAT data of a file.
std::vector<uint8_t> idatOf(const std::vector<uint8_t> &png) {
    std::vector<uint8_t> z;
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const uint32_t n = uint32_t{png[pos]} << 24 | uint32_t{png[pos + 1]} << 16 | uint32_t{png[pos + 2]} << 8 |
                           png[pos + 3];
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) z.insert(z.end(), &png[pos + 8], &png[pos + 8 + n]);
        pos += size_t{n} + 12;
    }
    return z;
}

void BM_DecodeScreenshot(benchmark::State &state) {
    const std::vector<uint8_t> file = kavbench::readAll(screenshotPath());
    if (file.empty()) {
        state.SkipWithError("no screenshot file");
        return;
    }
    for (auto _ : state) {
        KavCMedia_ImageBuffer_t *img = nullptr;
        if (KavCMedia_ImagePng_decodeBuffer(file.data(), static_cast<uint32_t>(file.size()), &img) != KAV_OK) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(img->data);
        KavCMedia_ImageBuffer_destroy(&img);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1600 * 900);
}

// Inflating the screenshot's image data alone, into the buffer size the
// decoder bounds it by.
void BM_InflateScreenshot(benchmark::State &state) {
    const std::vector<uint8_t> z = idatOf(kavbench::readAll(screenshotPath()));
    if (z.empty()) {
        state.SkipWithError("no screenshot file");
        return;
    }
    const uint32_t expected = (1600 * 3 + 1) * 900;
    for (auto _ : state) {
        uint8_t *out = nullptr;
        uint32_t n = 0;
        if (KavCZlib_decompressBounded(z.data(), static_cast<uint32_t>(z.size()), expected, expected, &out, &n) !=
            KAV_OK) {
            state.SkipWithError("inflate failed");
            return;
        }
        benchmark::DoNotOptimize(out);
        kav_mem_free(out);
    }
}

// Every decodable file of the PNG suite once per iteration.
void BM_DecodeSuite(benchmark::State &state) {
    std::vector<std::vector<uint8_t>> files;
    const std::filesystem::path dir =
        std::filesystem::path(KAV_BENCH_SOURCE_DIR) / ".." / "shared" / "testdata" / "png" / "png";
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 4 && name[0] != 'x' && name.substr(name.size() - 4) == ".png")
            files.push_back(kavbench::readAll(e.path().string()));
    }
    if (files.empty()) {
        state.SkipWithError("no PNG suite");
        return;
    }
    for (auto _ : state) {
        for (const auto &f : files) {
            KavCMedia_ImageBuffer_t *img = nullptr;
            KavCMedia_ImagePng_decodeBuffer(f.data(), static_cast<uint32_t>(f.size()), &img);
            benchmark::DoNotOptimize(img);
            KavCMedia_ImageBuffer_destroy(&img);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}

}  // namespace

BENCHMARK(BM_DecodeScreenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateScreenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSuite)->Unit(benchmark::kMillisecond);
