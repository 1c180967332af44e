// The decoder's worker threads on the shared test streams: pictures a
// second over a whole stream, and for the low-delay desktop stream the time
// of each decode call (one access unit), its median and 99th percentile.
// The argument is the thread count (0: the decoder's default); the
// FrameThreads variants decode frame-parallel. Streams that are absent skip.
#include "kavCMedia/frame/KavCMediaPacket.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"
#include "KavBenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The sanitizer builds run every benchmark once as a smoke test: a few
// access units of each stream are enough there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kMaxUnits = 3;
#else
constexpr size_t kMaxUnits = SIZE_MAX;
#endif

std::vector<std::vector<uint8_t>> accessUnits(const std::string &file) {
    std::vector<std::vector<uint8_t>> units;
    const std::vector<uint8_t> bytes =
        kavbench::readAll(std::string(KAV_BENCH_SOURCE_DIR) + "/../shared/testdata/h264/" + file);
    if (bytes.empty()) return units;
    KavCMedia_H264StreamAssembler_t *asmb = nullptr;
    if (KavCMedia_H264StreamAssembler_create(&asmb) != KAV_OK) return units;
    auto take = [&](KavCMedia_Packet_t **packets, uint32_t n) {
        for (uint32_t i = 0; i < n && units.size() < kMaxUnits; ++i) {
            const uint8_t *d = KavCMedia_Packet_getData(packets[i]);
            units.emplace_back(d, d + KavCMedia_Packet_getSize(packets[i]));
        }
        KavCMedia_H264Depacketizer_freePackets(&packets, n);
    };
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t n = 0;
    if (KavCMedia_H264StreamAssembler_feed(asmb, bytes.data(), bytes.size(), &packets, &n) == KAV_OK) take(packets, n);
    if (KavCMedia_H264StreamAssembler_flush(asmb, &packets, &n) == KAV_OK) take(packets, n);
    KavCMedia_H264StreamAssembler_destroy(&asmb);
    return units;
}

// One access unit through the decoder; false when it cannot be wrapped.
bool decodeUnit(KavCMedia_H264Decoder_t *dec, const std::vector<uint8_t> &u, KavCMedia_ImageFrame_t ***out,
                uint32_t *count) {
    KavCMedia_Packet_t *p = nullptr;
    if (KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264,
                              const_cast<uint8_t *>(u.data()), u.size(), nullptr, nullptr, &p) != KAV_OK)
        return false;
    (void)KavCMedia_H264Decoder_decodePacket(dec, p, out, count);
    KavCMedia_Packet_release(&p);
    return true;
}

// Decodes the stream once; the time of each call in microseconds.
uint32_t decodeAll(const std::vector<std::vector<uint8_t>> &units, uint32_t threads, bool frameThreading,
                   std::vector<double> *callUs) {
    KavCMedia_H264Decoder_t *dec = nullptr;
    if (KavCMedia_H264Decoder_create(&dec) != KAV_OK) return 0;
    if (threads > 0) KavCMedia_H264Decoder_setThreadCount(dec, threads);
    KavCMedia_H264Decoder_setFrameThreading(dec, frameThreading);
    uint32_t frames = 0;
    for (const std::vector<uint8_t> &u : units) {
        KavCMedia_ImageFrame_t **out = nullptr;
        uint32_t count = 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (!decodeUnit(dec, u, &out, &count)) break;
        const auto t1 = std::chrono::steady_clock::now();
        if (callUs != nullptr) callUs->push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        frames += count;
        KavCMedia_H264Decoder_freeFrames(&out, count);
    }
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t count = 0;
    (void)KavCMedia_H264Decoder_flush(dec, &out, &count);
    frames += count;
    KavCMedia_H264Decoder_freeFrames(&out, count);
    KavCMedia_H264Decoder_destroy(&dec);
    return frames;
}

void runStream(benchmark::State &state, const char *file, bool perCall, bool frameThreading = false) {
    const std::vector<std::vector<uint8_t>> units = accessUnits(file);
    if (units.empty()) {
        state.SkipWithError("stream absent");
        return;
    }
    const uint32_t threads = static_cast<uint32_t>(state.range(0));
    std::vector<double> callUs;
    uint64_t frames = 0;
    for (auto _ : state) frames += decodeAll(units, threads, frameThreading, perCall ? &callUs : nullptr);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    if (perCall && !callUs.empty()) {
        std::sort(callUs.begin(), callUs.end());
        auto at = [&](double q) { return callUs[std::min(callUs.size() - 1, static_cast<size_t>(q * static_cast<double>(callUs.size())))]; };
        state.counters["au_p50_us"] = at(0.50);
        state.counters["au_p99_us"] = at(0.99);
    }
}

// Decode-to-output latency of each access unit of the low-delay desktop
// stream, as the viewer sees it: the decoder is made once with its default
// thread set (argument 0) or the count given, the stream is fed access unit
// by access unit, and each picture's latency runs from the call that brought
// its access unit to the call that handed it out (in output order, which is
// decoding order on this stream). Reports the median, the 99th percentile
// and the maximum over all pictures of all iterations, and the first
// picture's latency apart (it includes the threads' start). Each pass over
// the stream starts with its IDR picture (one access unit in 60, so the 99th
// percentile of all pictures lands on IDR pictures): the percentiles of the
// other pictures are given too.
void BM_LowDelayAccessUnitLatency(benchmark::State &state) {
    const std::vector<std::vector<uint8_t>> units = accessUnits("x264_lowdelay_desktop.264");
    if (units.empty()) {
        state.SkipWithError("stream absent");
        return;
    }
    using Clock = std::chrono::steady_clock;
    KavCMedia_H264Decoder_t *dec = nullptr;
    if (KavCMedia_H264Decoder_create(&dec) != KAV_OK) {
        state.SkipWithError("no decoder");
        return;
    }
    const auto threads = static_cast<uint32_t>(state.range(0));
    if (threads > 0) KavCMedia_H264Decoder_setThreadCount(dec, threads);
    KavCMedia_H264Decoder_setFrameThreading(dec, state.range(1) != 0);
    std::vector<double> latencyUs, laterUs;
    latencyUs.reserve(units.size() * 64);
    laterUs.reserve(units.size() * 64);
    std::vector<Clock::time_point> submitted;
    submitted.reserve(units.size());
    double firstUs = 0;
    bool first = true;
    uint64_t frames = 0;
    for (auto _ : state) {
        submitted.clear();
        size_t outIndex = 0;
        auto takeOutput = [&](KavCMedia_ImageFrame_t **out, uint32_t count) {
            const Clock::time_point now = Clock::now();
            for (uint32_t i = 0; i < count && outIndex < submitted.size(); ++i, ++outIndex) {
                const double us = std::chrono::duration<double, std::micro>(now - submitted[outIndex]).count();
                if (first) {
                    firstUs = us;
                    first = false;
                } else {
                    latencyUs.push_back(us);
                    if (outIndex > 0) laterUs.push_back(us);
                }
            }
            frames += count;
            KavCMedia_H264Decoder_freeFrames(&out, count);
        };
        for (const std::vector<uint8_t> &u : units) {
            KavCMedia_ImageFrame_t **out = nullptr;
            uint32_t count = 0;
            submitted.push_back(Clock::now());
            if (!decodeUnit(dec, u, &out, &count)) break;
            takeOutput(out, count);
        }
        KavCMedia_ImageFrame_t **out = nullptr;
        uint32_t count = 0;
        (void)KavCMedia_H264Decoder_flush(dec, &out, &count);
        takeOutput(out, count);
    }
    KavCMedia_H264Decoder_destroy(&dec);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["first_us"] = firstUs;
    if (latencyUs.empty() || laterUs.empty()) return;
    auto at = [](std::vector<double> &v, double q) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    };
    state.counters["p50_us"] = at(latencyUs, 0.50);
    state.counters["p99_us"] = at(latencyUs, 0.99);
    state.counters["max_us"] = latencyUs.back();
    state.counters["p99_over_p50"] = at(latencyUs, 0.99) / at(latencyUs, 0.50);
    state.counters["nonidr_p99_over_p50"] = at(laterUs, 0.99) / at(laterUs, 0.50);
}

void BM_LowDelayDesktop(benchmark::State &state) { runStream(state, "x264_lowdelay_desktop.264", true); }
void BM_Cavlc1080p(benchmark::State &state) { runStream(state, "VID_1920x1080_cavlc_temporal_direct.264", false); }
void BM_Cabac1080p(benchmark::State &state) { runStream(state, "VID_1920x1080_cabac_temporal_direct.264", false); }
void BM_Intra10bit1080p(benchmark::State &state) { runStream(state, "PPH10I4_Panasonic_A.264", false); }
void BM_LowDelayDesktopFrameThreads(benchmark::State &state) {
    runStream(state, "x264_lowdelay_desktop.264", true, true);
}
void BM_Cavlc1080pFrameThreads(benchmark::State &state) {
    runStream(state, "VID_1920x1080_cavlc_temporal_direct.264", false, true);
}
void BM_Cabac1080pFrameThreads(benchmark::State &state) {
    runStream(state, "VID_1920x1080_cabac_temporal_direct.264", false, true);
}

}  // namespace

// {threads (0: default), frame threads}
BENCHMARK(BM_LowDelayAccessUnitLatency)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LowDelayDesktop)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cavlc1080p)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cabac1080p)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Intra10bit1080p)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LowDelayDesktopFrameThreads)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cavlc1080pFrameThreads)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cabac1080pFrameThreads)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
