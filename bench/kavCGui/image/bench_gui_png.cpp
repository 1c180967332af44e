// Opening and decoding a 512 x 512 PNG source as each draw does (the image
// cache keeps nothing between draws): the cache open of a descriptor and of
// a file through the stdio driver, then the close; beside them the still
// decoder alone, so the GUI's share (reading the file, the red/blue swap)
// shows. The picture is a 512 x 512 crop of the screenshot-like file the PNG
// decoder's benchmark uses, re-encoded by our encoder.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/image/KavCImage_Cache.h"
#include "kavCMedia/image/png/KavCMediaImagePng.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSide = 512;

struct Source {
    std::vector<uint8_t> png;
    std::string path;  // the same bytes as a file, as the GUI names it
    KavCGuiImgDsc_t dsc{};
    bool ok = false;

    Source() {
        kav_gui_init();
        const std::string shot = std::string(KAV_BENCH_SOURCE_DIR) + "/bench/kavCMedia/png/data/screenshot-1600x900.png";
        KavCMedia_ImageBuffer_t *full = nullptr;
        if (KavCMedia_ImagePng_decodeFile(shot.c_str(), &full) != KAV_OK) return;
        KavCMedia_ImageBuffer_t *crop = KavCMedia_ImageBuffer_create(kSide, kSide);
        if (crop == nullptr) return;
        for (uint32_t y = 0; y < kSide; y++)
            std::memcpy(crop->data + size_t{y} * kSide * 4, full->data + (size_t{y} * full->width + 200) * 4, kSide * 4);
        KavCMedia_ImageBuffer_destroy(&full);
        uint8_t *bytes = nullptr;
        uint32_t size = 0;
        const bool enc = KavCMedia_ImagePng_encodeBuffer(crop, &bytes, &size) == KAV_OK;
        KavCMedia_ImageBuffer_destroy(&crop);
        if (!enc) return;
        png.assign(bytes, bytes + size);
        kav_mem_free(bytes);
        const std::filesystem::path file = std::filesystem::temp_directory_path() / "kav_bench_gui_png.png";
        FILE *f = std::fopen(file.string().c_str(), "wb");
        if (f == nullptr) return;
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
        const std::string g = file.generic_string();
        path = g[0] == '/' ? g : "/" + g;
        dsc.header.cf = KAV_IMG_CF_RAW_ALPHA;
        dsc.header.w = kSide;
        dsc.header.h = kSide;
        dsc.data = png.data();
        dsc.data_size = static_cast<uint32_t>(png.size());
        ok = true;
    }
};

Source &source() {
    static Source s;
    return s;
}

void finish(benchmark::State &state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide);
    state.counters["file_bytes"] = static_cast<double>(source().png.size());
}

void openEachDraw(benchmark::State &state, const void *src) {
    for (auto _ : state) {
        KavCGuiImgDecoderDsc_t *d = _kav_img_cache_open(src, KavCGuiColor_t{}, 0);
        if (d == nullptr) {
            state.SkipWithError("the source did not open");
            return;
        }
        benchmark::DoNotOptimize(d->img_data);
        kav_img_decoder_close(d);
    }
    finish(state);
}

void BM_GuiPngDescriptorEachDraw(benchmark::State &state) {
    if (!source().ok) return state.SkipWithError("no source picture");
    openEachDraw(state, &source().dsc);
}

void BM_GuiPngFileEachDraw(benchmark::State &state) {
    if (!source().ok) return state.SkipWithError("no source picture");
    openEachDraw(state, source().path.c_str());
}

void BM_StillDecoderAlone(benchmark::State &state) {
    if (!source().ok) return state.SkipWithError("no source picture");
    for (auto _ : state) {
        KavCMedia_ImageBuffer_t *img = nullptr;
        if (KavCMedia_ImagePng_decodeBuffer(source().png.data(), static_cast<uint32_t>(source().png.size()), &img) !=
            KAV_OK)
            return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img->data);
        KavCMedia_ImageBuffer_destroy(&img);
    }
    finish(state);
}

BENCHMARK(BM_StillDecoderAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiPngDescriptorEachDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiPngFileEachDraw)->Unit(benchmark::kMillisecond);

}  // namespace
