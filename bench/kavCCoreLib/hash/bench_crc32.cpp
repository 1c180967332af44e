// CRC-32 and Adler-32 speed in bytes per second over the random corpus.
#include "../compression/KavBenchCorpus.h"

#include "kavCCoreLib/hash/KavCChecksum.h"

#include <benchmark/benchmark.h>

namespace {

// Runs each checksum over the whole random corpus once per iteration and reports bytes per second;
// each function builds its corpus on first entry, ahead of the timed loop, and keeps it for later
// runs.
void BM_Crc32(benchmark::State &state) {
    static const auto data = kavbench::randomCorpus();
    // The length is narrowed to 32 bits, so the corpus must stay below 4 GiB.
    for (auto _ : state) benchmark::DoNotOptimize(KavCHash_Crc32_compute(data.data(), static_cast<uint32_t>(data.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_Adler32(benchmark::State &state) {
    static const auto data = kavbench::randomCorpus();
    for (auto _ : state)
        benchmark::DoNotOptimize(KavCHash_Adler32_compute(data.data(), static_cast<uint32_t>(data.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

}  // namespace

BENCHMARK(BM_Crc32);
BENCHMARK(BM_Adler32);
