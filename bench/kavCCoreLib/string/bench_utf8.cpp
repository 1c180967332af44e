// UTF-8 validation on 64 KiB of ASCII and of mixed-script text, through the
// public entry and each kernel. compare_utf8.py times python3's strict decoder
// on the same bytes.
#include "kavCCoreLib/string/KavCUtf8.h"
#include "kavCCoreLib/string/KavCUtf8_internal.h"
#include "kavCMath/cpu/KavCCpuFeatures.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Kept in step with compare_utf8.py.
const char kMixed[] =
    "Grüße aus Zürich! Привет, мир. Γειά σου κόσμε. こんにちは世界。 😀🚀 plain ASCII words here, "
    "numbers 12345 and punctuation; ";

// Repeats the unit only while a whole copy still fits in 65536 bytes, so no multi-byte character
// is cut and the text stays valid UTF-8. The 45-byte ASCII sentence fits 1456 times, giving 65520
// bytes.
std::string text(bool ascii) {
    const std::string unit = ascii ? std::string("The quick brown fox jumps over the lazy dog. ") : std::string(kMixed);
    std::string s;
    while (s.size() + unit.size() <= 65536) s += unit;
    return s;
}

// The function is a template argument, so each kernel gets its own loop with a direct call.
template <bool (*Fn)(const char *, size_t)>
void run(benchmark::State &state, bool ascii) {
    const std::string s = text(ascii);
    for (auto _ : state) benchmark::DoNotOptimize(Fn(s.data(), s.size()));
    // Uses the real text size, which can fall short of 64 KiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
}

void BM_Utf8Validate_Ascii(benchmark::State &s) { run<kav_utf8_validate>(s, true); }
void BM_Utf8Validate_Mixed(benchmark::State &s) { run<kav_utf8_validate>(s, false); }
void BM_Utf8ValidateScalar_Ascii(benchmark::State &s) { run<kavUtf8ValidateScalar>(s, true); }
void BM_Utf8ValidateScalar_Mixed(benchmark::State &s) { run<kavUtf8ValidateScalar>(s, false); }
void BM_Utf8ValidateAvx2_Mixed(benchmark::State &s) {
    // This kernel is called directly, so the processor is checked first; without AVX2 its
    // instructions would fault.
    if (!KavCCpu_hasFeatures(KAV_CPU_FEATURE_AVX2)) {
        s.SkipWithError("no AVX2");
        return;
    }
    run<kavUtf8ValidateAvx2>(s, false);
}
// Adapts the count to the bool result that run expects of its function.
bool countsSome(const char *d, size_t n) { return kav_utf8_codepointCount(d, n) != 0; }
void BM_Utf8CodepointCount_Mixed(benchmark::State &s) { run<countsSome>(s, false); }

}  // namespace

BENCHMARK(BM_Utf8Validate_Ascii);
BENCHMARK(BM_Utf8Validate_Mixed);
BENCHMARK(BM_Utf8ValidateScalar_Ascii);
BENCHMARK(BM_Utf8ValidateScalar_Mixed);
BENCHMARK(BM_Utf8ValidateAvx2_Mixed);
BENCHMARK(BM_Utf8CodepointCount_Mixed);
