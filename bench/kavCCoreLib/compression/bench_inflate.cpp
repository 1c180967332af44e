// Inflate speed in bytes of output per second, on streams made by zlib
// (level 6, dynamic blocks) and by our own encoder (one fixed block).
#include "KavBenchCorpus.h"

#include "kavCCoreLib/compression/KavCDeflate.h"
#include "kavCCoreLib/compression/KavCInflate.h"
#include "kavCCoreLib/compression/KavCZlib.h"
#include "kavCCoreLib/io/KavCMemStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"

#include <benchmark/benchmark.h>

namespace {

// Times decompression of streams prepared beforehand, either by python3's zlib or by the project's
// own encoder through this helper. Each benchmark keeps its plain and packed data in statics, so
// they are made once, and passes the packed bytes with the expected plain size to inflateLoop. The
// loop reads them through a new memory reader every time and checks the status and length of the
// result.
std::vector<uint8_t> ownDeflate(const std::vector<uint8_t> &data) {
    void *w = KavCMemStream_createWriter();
    KavCCompress_Deflater_compress(data.data(), static_cast<uint32_t>(data.size()), w);
    std::vector<uint8_t> out(KavCMemStream_writerData(w), KavCMemStream_writerData(w) + KavCMemStream_writerLength(w));
    KavCMemStream_delete(&w);
    return out;
}

void inflateLoop(benchmark::State &state, const std::vector<uint8_t> &packed, size_t plainSize) {
    // zlibRawDeflate returns an empty vector when python3 fails, which is reported here as a
    // skipped benchmark rather than as a decoding error.
    if (packed.empty()) {
        state.SkipWithError("no compressed input (python3 missing?)");
        return;
    }
    for (auto _ : state) {
        void *r = KavCMemStream_createReader(packed.data(), static_cast<uint32_t>(packed.size()));
        uint8_t *out = nullptr;
        uint32_t n = 0;
        // The length is compared too, so a stream that ends early without an error still counts as
        // a failure. The contents are not compared.
        if (KavCDecompress_Deflater_decompress(r, UINT32_MAX, &out, &n, nullptr) != KAV_OK || n != plainSize)
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out);
        // Each call yields a new output buffer that the caller must free, so freeing it is part of
        // the measured time.
        kav_mem_free(out);
        KavCMemStream_delete(&r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plainSize));
}

void BM_InflateZlibText(benchmark::State &state) {
    static const auto plain = kavbench::textCorpus();
    // Initialised after plain, which it reads; the two statics must keep this order.
    static const auto packed = kavbench::zlibRawDeflate(plain, 6);
    inflateLoop(state, packed, plain.size());
}
void BM_InflateZlibImage(benchmark::State &state) {
    static const auto plain = kavbench::imageCorpus();
    static const auto packed = kavbench::zlibRawDeflate(plain, 6);
    inflateLoop(state, packed, plain.size());
}
void BM_InflateZlibRandom(benchmark::State &state) {
    static const auto plain = kavbench::randomCorpus();
    static const auto packed = kavbench::zlibRawDeflate(plain, 6);
    inflateLoop(state, packed, plain.size());
}
void BM_InflateOwnText(benchmark::State &state) {
    static const auto plain = kavbench::textCorpus();
    static const auto packed = ownDeflate(plain);
    inflateLoop(state, packed, plain.size());
}

}  // namespace

BENCHMARK(BM_InflateZlibText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlibImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlibRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateOwnText)->Unit(benchmark::kMillisecond);
