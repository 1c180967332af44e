// Deflate speed in bytes of input per second, and the compressed size as a
// fraction of the input ("ratio").
#include "KavBenchCorpus.h"

#include "kavCCoreLib/compression/KavCDeflate.h"
#include "kavCCoreLib/io/KavCMemStream.h"

#include <benchmark/benchmark.h>

namespace {

// Compresses one prepared input into a new memory writer per iteration and reports input bytes per
// second plus the packed fraction. The three benchmarks differ only in the corpus they pass in.
void deflateLoop(benchmark::State &state, const std::vector<uint8_t> &plain) {
    uint32_t packed = 0;
    for (auto _ : state) {
        void *w = KavCMemStream_createWriter();
        if (KavCCompress_Deflater_compress(plain.data(), static_cast<uint32_t>(plain.size()), w) != KAV_OK)
            state.SkipWithError("deflate failed");
        // Read before the writer is deleted; the last iteration's length feeds the ratio, where
        // 0.5 means half the input size.
        packed = KavCMemStream_writerLength(w);
        KavCMemStream_delete(&w);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(plain.size());
}

void BM_DeflateText(benchmark::State &state) {
    // Static, because the library may call this function several times while settling on an
    // iteration count, and the corpus should be generated once.
    static const auto plain = kavbench::textCorpus();
    deflateLoop(state, plain);
}
void BM_DeflateImage(benchmark::State &state) {
    static const auto plain = kavbench::imageCorpus();
    deflateLoop(state, plain);
}
void BM_DeflateRandom(benchmark::State &state) {
    static const auto plain = kavbench::randomCorpus();
    deflateLoop(state, plain);
}

}  // namespace

BENCHMARK(BM_DeflateText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateRandom)->Unit(benchmark::kMillisecond);
