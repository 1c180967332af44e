// Whole-stream decoding speed on one thread: every 720p and 1080p stream of
// the shared test data (streams.tsv) and the low-delay desktop stream the
// viewer's case resembles, with frames per second as a counter. The access
// units are cut out of the file once, before timing; each iteration decodes
// them all with a fresh decoder, so start-up costs are counted as a viewer
// would pay them once per stream.
//
// BM_H264LowDelayAccessUnit times every access unit of the low-delay stream
// on its own and reports the median and the 99th percentile in milliseconds:
// the latency a live desktop picture sees, which the mean hides.
//
// The streams are looked for in $KAV_H264_STREAMS, else in the shared test
// data beside the source tree; missing files are skipped.
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCMedia/frame/KavCMediaImageFrame.h"
#include "kavCMedia/frame/KavCMediaPacket.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "KavBenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string streamDir() {
    const char *env = std::getenv("KAV_H264_STREAMS");
    if (env != nullptr && *env != 0) return env;
    return std::string(KAV_BENCH_SOURCE_DIR) + "/../shared/testdata/h264";
}

// The access units of one file, owned until the process ends.
struct Stream {
    std::vector<KavCMedia_Packet_t *> packets;
    ~Stream() {
        if (packets.empty()) return;
        KavCMedia_Packet_t **p = packets.data();
        // freePackets frees the array too; hand it a copy it may free.
        const uint32_t n = static_cast<uint32_t>(packets.size());
        auto **copy = static_cast<KavCMedia_Packet_t **>(kav_mem_alloc(sizeof(*p) * n));
        if (copy == nullptr) return;
        std::copy(p, p + n, copy);
        KavCMedia_H264Depacketizer_freePackets(&copy, n);
    }
};

bool appendPackets(Stream *s, KavCMedia_Packet_t **packets, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) s->packets.push_back(packets[i]);
    kav_mem_free(packets);   // the packets now belong to the stream
    return true;
}

std::shared_ptr<Stream> loadStream(const std::string &path) {
    const std::vector<uint8_t> bytes = kavbench::readAll(path);
    if (bytes.empty()) return nullptr;
    KavCMedia_H264StreamAssembler_t *asmb = nullptr;
    if (KavCMedia_H264StreamAssembler_create(&asmb) != KAV_OK) return nullptr;
    auto s = std::make_shared<Stream>();
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t n = 0;
    bool ok = KavCMedia_H264StreamAssembler_feed(asmb, bytes.data(), bytes.size(), &packets, &n) == KAV_OK &&
              appendPackets(s.get(), packets, n);
    packets = nullptr;
    n = 0;
    ok = ok && KavCMedia_H264StreamAssembler_flush(asmb, &packets, &n) == KAV_OK && appendPackets(s.get(), packets, n);
    KavCMedia_H264StreamAssembler_destroy(&asmb);
    return ok ? s : nullptr;
}

// Decodes every access unit (and the flush) once; returns the frames put out.
uint32_t decodeAll(const Stream &s, uint32_t threads) {
    KavCMedia_H264Decoder_t *dec = nullptr;
    if (KavCMedia_H264Decoder_create(&dec) != KAV_OK) return 0;
    KavCMedia_H264Decoder_setThreadCount(dec, threads);
    uint32_t frames = 0;
    for (KavCMedia_Packet_t *p : s.packets) {
        KavCMedia_ImageFrame_t **out = nullptr;
        uint32_t count = 0;
        KavCMedia_H264Decoder_decodePacket(dec, p, &out, &count);
        frames += count;
        KavCMedia_H264Decoder_freeFrames(&out, count);
    }
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t count = 0;
    KavCMedia_H264Decoder_flush(dec, &out, &count);
    frames += count;
    KavCMedia_H264Decoder_freeFrames(&out, count);
    KavCMedia_H264Decoder_destroy(&dec);
    return frames;
}

void decodeStream(benchmark::State &state, std::shared_ptr<Stream> s) {
    uint64_t frames = 0;
    for (auto _ : state) frames += decodeAll(*s, 1);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void lowDelayAccessUnits(benchmark::State &state, std::shared_ptr<Stream> s) {
    std::vector<double> ms;
    for (auto _ : state) {
        KavCMedia_H264Decoder_t *dec = nullptr;
        if (KavCMedia_H264Decoder_create(&dec) != KAV_OK) {
            state.SkipWithError("decoder not created");
            return;
        }
        KavCMedia_H264Decoder_setThreadCount(dec, 1);
        for (KavCMedia_Packet_t *p : s->packets) {
            KavCMedia_ImageFrame_t **out = nullptr;
            uint32_t count = 0;
            const auto t0 = std::chrono::steady_clock::now();
            KavCMedia_H264Decoder_decodePacket(dec, p, &out, &count);
            const auto t1 = std::chrono::steady_clock::now();
            KavCMedia_H264Decoder_freeFrames(&out, count);
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        KavCMedia_H264Decoder_destroy(&dec);
    }
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
}

// The sanitizer build runs every benchmark once as a smoke test; there the
// low-delay stream alone keeps the run short.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSmokeOnly = true;
#else
constexpr bool kSmokeOnly = false;
#endif

// The 720p and 1080p rows of streams.tsv, plus the low-delay stream.
bool registerStreams() {
    const std::string dir = streamDir();
    std::ifstream tsv(dir + "/streams.tsv");
    std::vector<std::string> names;
    std::string line;
    while (!kSmokeOnly && std::getline(tsv, line)) {
        std::istringstream row(line);
        std::string file, profile, size;
        if (!std::getline(row, file, '\t') || !std::getline(row, profile, '\t') || !std::getline(row, size, '\t'))
            continue;
        if (size.ends_with("x720") || size.ends_with("x1080")) names.push_back(file);
    }
    const std::string lowDelay = "x264_lowdelay_desktop.264";
    if (std::find(names.begin(), names.end(), lowDelay) == names.end()) names.push_back(lowDelay);
    for (const std::string &name : names) {
        std::shared_ptr<Stream> s = loadStream(dir + "/" + name);
        if (s == nullptr || s->packets.empty()) continue;
        benchmark::RegisterBenchmark(("BM_H264Decode1Thread/" + name).c_str(), decodeStream, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        if (name == lowDelay)
            // Five passes, so that the percentiles rest on 300 access units.
            benchmark::RegisterBenchmark("BM_H264LowDelayAccessUnit", lowDelayAccessUnits, s)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(kSmokeOnly ? 1 : 5)
                ->UseRealTime();
    }
    return true;
}

const bool g_registered = registerStreams();

}  // namespace
