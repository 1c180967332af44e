// Colour-managed conversion of a 12-megapixel photo-like RGBA picture (and
// of a desktop screenshot) to sRGB, as the colour-managed decoders do it: the prepared converter (tables
// of the source curves, quantisation steps of the sRGB curve) and, for
// comparison, the two apply functions pixel by pixel. Sources: the shared
// folder's AdobeRGB-compatible and Cineon profiles (matrix/TRC) and a lut16
// Lab A2B0 written here. compare_icc.py runs LittleCMS (ImageCms) on the
// same pixels and prints megapixels per second for both.
#include "kavCColorManagement/transform/KavCIccTransform.h"
#include "kavCMedia/image/png/KavCMediaImagePng.h"
#include "tests/kavCColorManagement/IccTestProfiles.h"
#include "KavBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Times the conversion of RGBA pixels to sRGB from three source profiles, two read from disk and
// one built in memory. Pair parses a profile and builds both halves of the road, device to
// connection space and connection space to sRGB, and each benchmark gives up when its ok flag is
// false. Two benchmarks prepare a converter from these halves and run it in place over a generated
// photo or a decoded screenshot. The last one calls the two halves directly for each pixel.
// Sanitizer builds use this smaller picture, a hundredth of the full pixel count.
constexpr uint32_t kW = 400, kH = 300;
#else
constexpr uint32_t kW = 4000, kH = 3000;
#endif

// Smooth colour fields with sensor-like noise (written raw to
// $KAV_BENCH_PHOTO_RAW when set, for the comparison script).
const std::vector<uint8_t> &photo() {
    // Built on the first call only, so the copies made in the benchmarks don't pay for it again,
    // and the environment variable is looked at just once.
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(size_t{kW} * kH * 4);
        // The fixed seed and the wrapping 64-bit arithmetic give the same picture on every run.
        uint64_t s = 12;
        for (uint32_t y = 0; y < kH; ++y) {
            for (uint32_t x = 0; x < kW; ++x) {
                s = s * 6364136223846793005ull + 1442695040888963407ull;
                // Takes three of the high bits, 0 to 7, and shifts them to -3 to 4. The one value
                // is added to all three channels, so the noise changes brightness rather than hue.
                const int noise = static_cast<int>((s >> 59) & 7) - 3;
                const double fx = x / 400.0, fy = y / 300.0;
                const int c[3] = {static_cast<int>(128 + 100 * std::sin(fx + 0.5 * fy)) + noise,
                                  static_cast<int>(128 + 90 * std::sin(0.7 * fx - fy + 1.0)) + noise,
                                  static_cast<int>(100 + 80 * std::cos(0.3 * fx * fy)) + noise};
                uint8_t *p = &v[(size_t{y} * kW + x) * 4];
                // With the present amplitudes nothing is clamped (red stays within 25 to 232); the
                // limits matter once an amplitude or offset is raised.
                for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(c[k] < 0 ? 0 : (c[k] > 255 ? 255 : c[k]));
                p[3] = 255;
            }
        }
        // Dumps bare RGBA bytes without a header, so a consumer must know kW and kH. A file that
        // can't be opened is passed over and the benchmark still runs.
        if (const char *raw = std::getenv("KAV_BENCH_PHOTO_RAW")) {
            if (FILE *f = std::fopen(raw, "wb")) {
                std::fwrite(v.data(), 1, v.size(), f);
                std::fclose(f);
            }
        }
        return v;
    }();
    return px;
}

// A lut16 Lab A2B0: gamma-2.2 input tables, a 17-point CLUT of Lab from
// Adobe-like primaries, identity output tables.
std::vector<uint8_t> lutProfile() {
    // Rows are X, Y and Z, columns red, green and blue. Each row adds up to the matching white
    // value within rounding (0.6097 + 0.2053 + 0.1492 = 0.9642), so full RGB lands on white.
    const double prim[3][3] = {{0.6097, 0.2053, 0.1492}, {0.3111, 0.6257, 0.0632}, {0.0195, 0.0609, 0.7446}};
    const double white[3] = {0.9642, 1.0, 0.8249};
    // The CIE Lab curve: a cube root above the threshold and a straight line below it. Both pieces
    // give 6/29 at 216/24389, so there is no jump, and f(0) = 16/116 makes L exactly 0 for black.
    const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    const uint32_t g = 17;
    std::vector<uint32_t> clut;
    for (uint32_t i = 0; i < g * g * g; ++i) {
        // Red varies slowest and blue fastest. Entry 290 is 1 * 289 + 0 * 17 + 1, hence red 1/16,
        // green 0, blue 1/16. The values are linear light, because the input tables have already
        // applied the gamma.
        const double rgb[3] = {(i / (g * g)) / 16.0, ((i / g) % g) / 16.0, (i % g) / 16.0};
        double fv[3];
        for (int k = 0; k < 3; ++k)
            fv[k] = f((prim[k][0] * rgb[0] + prim[k][1] * rgb[1] + prim[k][2] * rgb[2]) / white[k]);
        const double lab[3] = {116 * fv[1] - 16, 500 * (fv[0] - fv[1]), 200 * (fv[1] - fv[2])};
        // The 16-bit Lab encoding of lut16 puts L = 100 at 0xFF00, not 0xFFFF, while a and b are
        // offset by 128 and scaled by 256, so a neutral 0 becomes 32768.
        clut.push_back(static_cast<uint32_t>(std::lround(lab[0] * 0xFF00 / 100)));
        clut.push_back(static_cast<uint32_t>(std::lround((lab[1] + 128) * 256)));
        clut.push_back(static_cast<uint32_t>(std::lround((lab[2] + 128) * 256)));
    }
    // The callback supplies every table value: kind 1 is the CLUT, kind 0 the input curves,
    // anything else the output curves. The modulo restarts the curve every 1024 entries, so the
    // three channels share one shape from 0 to 65535. Two output entries, 0 and 65535, suffice for
    // a straight line.
    const icctest::Bytes tag = icctest::lutTag(true, 3, 3, 17, 1024, 2, [&](int kind, uint32_t i) -> uint32_t {
        if (kind == 1) return clut[i];
        if (kind == 0) return static_cast<uint32_t>(std::lround(65535 * std::pow((i % 1024) / 1023.0, 2.2)));
        return i % 2 == 0 ? 0 : 65535;
    });
    return icctest::profileOf({{"A2B0", tag}}, "RGB ", "Lab ");
}

std::vector<uint8_t> profileBytes(int which) {
    if (which == 2) return lutProfile();
    return kavbench::readAll(which == 0 ? "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"
                              : "/usr/share/color/icc/CineonLog_M.icc");
}

// Indexed by the same number that profileBytes takes, so the two orders must stay in step.
const char *kNames[] = {"adobe-rgb", "cineon", "lut16-lab"};

// Owns a profile's bytes together with everything built from them. The destructor body runs before
// the members go, so the bytes still exist while the profile is destroyed.
struct Pair {
    std::vector<uint8_t> bytes;
    KavCIccProfile_t profile{};
    KavCIccTransform_t src{}, dst{};
    bool ok = false;
    explicit Pair(int which) : bytes(profileBytes(which)) {
        // The chain stops at the first failure, so an empty file is never parsed and no transform
        // is built from a profile that failed to parse.
        ok = !bytes.empty() &&
             KavCIccProfile_parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &profile) == KAV_OK &&
             KavCIccTransform_buildDeviceToPcs(&profile, &src) == KAV_OK &&
             KavCIccTransform_buildSrgbPcsToDevice(&dst) == KAV_OK;
    }
    // Also runs when ok is false; steps that were not reached leave their members as
    // zero-initialised above.
    ~Pair() {
        KavCIccTransform_destroy(&src);
        KavCIccTransform_destroy(&dst);
        KavCIccProfile_destroy(&profile);
    }
};

void BM_Convert(benchmark::State &state) {
    const int which = static_cast<int>(state.range(0));
    Pair pair(which);
    if (!pair.ok) {
        state.SkipWithError("profile not available");
        return;
    }
    state.SetLabel(kNames[which]);
    std::vector<uint8_t> work = photo();
    // Static storage keeps the converter off the stack. The runs share it, so it has to be
    // prepared for the current pair before each use.
    static KavCIccRgba8Converter_t cv;
    for (auto _ : state) {
        // The conversion overwrites its input, so the original pixels are put back each time, off
        // the clock; otherwise the second iteration would convert sRGB output again.
        state.PauseTiming();
        std::memcpy(work.data(), photo().data(), work.size());
        state.ResumeTiming();
        // Inside the timed part on purpose: the result includes the cost of building the tables
        // for one picture.
        KavCIccTransform_prepareRgba8(&pair.src, &pair.dst, &cv);
        KavCIccTransform_convertRgba8(&cv, work.data(), size_t{kW} * kH);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_Convert)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A desktop picture (the PNG benchmark's 1600 x 900 screenshot), whose
// repeated colours the converter's cache answers.
void BM_ConvertScreenshot(benchmark::State &state) {
    Pair pair(0);
    const std::vector<uint8_t> file =
        kavbench::readAll(std::string(KAV_BENCH_SOURCE_DIR) + "/bench/kavCMedia/png/data/screenshot-1600x900.png");
    KavCMedia_ImageBuffer_t *img = nullptr;
    if (!pair.ok || file.empty() ||
        KavCMedia_ImagePng_decodeBuffer(file.data(), static_cast<uint32_t>(file.size()), &img) != KAV_OK) {
        state.SkipWithError("profile or screenshot not available");
        return;
    }
    state.SetLabel(kNames[0]);
    const size_t n = size_t{img->width} * img->height;
    // Four bytes per pixel with no row padding: the copy below reads exactly width * height * 4
    // bytes from the decoded image.
    std::vector<uint8_t> work(n * 4);
    static KavCIccRgba8Converter_t cv;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), img->data, work.size());
        state.ResumeTiming();
        KavCIccTransform_prepareRgba8(&pair.src, &pair.dst, &cv);
        KavCIccTransform_convertRgba8(&cv, work.data(), n);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    KavCMedia_ImageBuffer_destroy(&img);
}
BENCHMARK(BM_ConvertScreenshot)->Unit(benchmark::kMillisecond);

// The Part's per-pixel road through the two apply functions (a tenth of
// the picture).
void BM_PixelByPixel(benchmark::State &state) {
    const int which = static_cast<int>(state.range(0));
    Pair pair(which);
    if (!pair.ok) {
        state.SkipWithError("profile not available");
        return;
    }
    state.SetLabel(kNames[which]);
    // At full size this is 1,200,000 pixels, the top 300 rows of the photo.
    const size_t n = size_t{kW} * kH / 10;
    std::vector<uint8_t> work(photo().begin(), photo().begin() + static_cast<std::ptrdiff_t>(n * 4));
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            uint8_t *p = &work[4 * i];
            const double d[3] = {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
            KavCIccXyz_t xyz;
            double o[3];
            if (KavCIccTransform_applyDeviceToPcs(&pair.src, d, &xyz) != KAV_OK) continue;
            if (KavCIccTransform_applyPcsToDevice(&pair.dst, &xyz, o) != KAV_OK) continue;
            // The result is kept from being optimised away but is not written back, so work stays
            // unchanged and needs no restoring between iterations.
            benchmark::DoNotOptimize(o);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_PixelByPixel)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
