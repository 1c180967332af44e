// The RTSP H.264 decoded source over loopback against the python test
// server (tools/rtsp/rtsp_test_server.py; host only): frames per second
// through the whole source beside decoding the same file directly, the
// latency from the server's send of a picture's last packet to the picture
// leaving the frame queue (server paced at 30 pictures a second), and the
// time to destroy a source whose server stalled.
#include "kavCMedia/rtsp/KavCMediaRtspH264Source.h"
#include "KavBenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes a bare file name, as the benchmarks pass it, and resolves it against the build's source
// directory, so the working directory does not matter.
std::string shared(const std::string &name) {
    return std::string(KAV_BENCH_SOURCE_DIR) + "/../shared/testdata/h264/" + name;
}

// Runs the python server in a shell on a thread of its own. The constructor waits for the port
// file before it returns, so url() can be used at once. The destructor waits for the command to
// end by itself, since nothing here stops it, and then removes the directory. Read sent() while
// the object is alive, because the log goes with the directory.
class Server {
public:
    Server(const std::string &file, const std::string &options) {
        // The object's address in the name keeps the directories of servers alive at the same time
        // in this process apart.
        dir_ = "/tmp/kav_rtsp_bench_" + std::to_string(reinterpret_cast<uintptr_t>(this));
        // The directory is emptied first because an address can come round again: a port file left
        // behind would be taken for the new server's port.
        std::system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str());
        const std::string cmd = "python3 '" + std::string(KAV_BENCH_SOURCE_DIR) +
                                "/tools/rtsp/rtsp_test_server.py' --file '" + shared(file) + "' --port-file " + dir_ +
                                "/port --log " + dir_ + "/log --idle-exit 20 " + options;
        // The command is captured by value, because the constructor's local string is gone while
        // the thread still uses it.
        thread_ = std::thread([cmd] { std::system(cmd.c_str()); });
        // Up to 400 tries 25 ms apart give the server about 10 s to start. The file is opened anew
        // on each try, as it may not exist yet or may still be empty.
        for (int i = 0; i < 400 && port_ == 0; ++i) {
            std::ifstream in(dir_ + "/port");
            in >> port_;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~Server() {
        // The join comes before the removal, since the running command still has its log in that
        // directory.
        thread_.join();
        std::system(("rm -rf " + dir_).c_str());
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/cam"; }
    // Wall-clock seconds of each access unit's last packet, by index.
    std::map<int, double> sent() const {
        std::map<int, double> out;
        std::ifstream in(dir_ + "/log");
        std::string word;
        while (in >> word) {
            // The log is read word by word, so "sent 5 1700000000.25" stores 1700000000.25 under 5
            // and other words are skipped. If an index appears twice, the later time stays.
            if (word != "sent") continue;
            int i;
            double t;
            in >> i >> t;
            out[i] = t;
        }
        return out;
    }

private:
    std::string dir_;
    std::thread thread_;
    // 0 means that no port has been read yet; the wait in the constructor relies on it.
    int port_ = 0;
};

// Uses the system clock and not the steady Clock, because the result is subtracted from times that
// another process logged as wall-clock seconds.
double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Pops `want` frames (or until 3 s pass without one); the wall-clock time
// each left the queue.
std::vector<double> popAll(KavCMedia_RtspH264DecodedSource_t *src, size_t want) {
    std::vector<double> times;
    KavCMedia_FrameQueue_t *q = KavCMedia_RtspH264DecodedSource_getFrameQueue(src);
    auto last = Clock::now();
    // The 3 s run from the last frame popped, or from the call itself before the first one. The
    // pop below has a short timeout of its own, so this limit is checked again even when no frame
    // comes.
    while (times.size() < want && Clock::now() - last < std::chrono::seconds(3)) {
        KavCMedia_ImageFrame_t *f = nullptr;
        if (KavCMedia_FrameQueue_popTimeout(q, 100, &f) != KAV_OK) continue;
        // The time is taken before the release, so that giving the frame back does not count as
        // latency.
        times.push_back(wallNow());
        KavCMedia_ImageFrame_release(&f);
        last = Clock::now();
    }
    return times;
}

// Decodes the file as the source does (the assembler in 8 KiB chunks):
// frames and, per access unit, the decode time.
uint32_t decodeDirect(const std::string &file, std::vector<double> *perFrameMs) {
    const std::vector<uint8_t> data = kavbench::readAll(shared(file));
    KavCMedia_H264StreamAssembler_t *a = nullptr;
    KavCMedia_H264Decoder_t *d = nullptr;
    KavCMedia_H264StreamAssembler_create(&a);
    KavCMedia_H264Decoder_create(&d);
    uint32_t frames = 0;
    // Used for the packets of each chunk and again for those of the assembler's flush. It takes
    // over the packet array: the frames are freed after each packet, the packets after the last
    // one.
    const auto decode = [&](KavCMedia_Packet_t **packets, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            KavCMedia_ImageFrame_t **out = nullptr;
            uint32_t count = 0;
            const auto t = Clock::now();
            if (KavCMedia_H264Decoder_decodePacket(d, packets[i], &out, &count) == KAV_OK) frames += count;
            // One entry is added for each packet, whether or not it gave a picture, and the clock
            // is read before the frames are freed.
            if (perFrameMs) perFrameMs->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            KavCMedia_H264Decoder_freeFrames(&out, count);
        }
        KavCMedia_H264Depacketizer_freePackets(&packets, n);
    };
    for (size_t pos = 0; pos < data.size(); pos += 8192) {
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t n = 0;
        // The last chunk is cut to what is left: 20000 bytes are fed as 8192, 8192 and 3616.
        KavCMedia_H264StreamAssembler_feed(a, data.data() + pos, std::min<size_t>(8192, data.size() - pos), &packets,
                                           &n);
        decode(packets, n);
    }
    // The assembler is flushed before the decoder, since the packets it still holds have to be
    // decoded before the decoder is drained.
    KavCMedia_Packet_t **packets = nullptr;
    uint32_t n = 0;
    KavCMedia_H264StreamAssembler_flush(a, &packets, &n);
    decode(packets, n);
    KavCMedia_ImageFrame_t **out = nullptr;
    uint32_t count = 0;
    // One flush need not return all the pictures held back for reordering, so it is repeated until
    // it returns none.
    while (KavCMedia_H264Decoder_flush(d, &out, &count) == KAV_OK && count != 0) {
        frames += count;
        KavCMedia_H264Decoder_freeFrames(&out, count);
    }
    KavCMedia_H264Decoder_destroy(&d);
    KavCMedia_H264StreamAssembler_destroy(&a);
    return frames;
}

// Sorts its own copy, so the caller's values keep their order. The index is p times the count,
// rounded down: for 60 values, 0.5 picks index 30 and 0.99 picks index 59, the largest. The min
// keeps p = 1 inside the vector.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_DirectDecode(benchmark::State &state, const char *file) {
    uint32_t frames = 0;
    // Each pass decodes the same file, so the count of the last pass times the iterations gives
    // the total for the rate.
    for (auto _ : state) frames = decodeDirect(file, nullptr);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

// The frames that leave the source before its destruction (the decoder
// keeps the last few of a stream with reordering until it is flushed).
void BM_RtspSource(benchmark::State &state, const char *file, size_t frames) {
    for (auto _ : state) {
        state.PauseTiming();
        // The server starts with the timer paused, so python's start-up is left out; connecting to
        // it is timed.
        Server server(file, "--mode fu --size 1400");
        KavCMedia_RtspH264DecodedSource_t *src = nullptr;
        state.ResumeTiming();
        // Queues that hold the whole stream: the speed of the pipeline,
        // not of a consumer.
        KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 64, &src);
        const std::vector<double> t = popAll(src, frames);
        state.PauseTiming();
        // popAll returns at most the number asked for, so the subtraction cannot wrap below zero.
        state.counters["missing"] = static_cast<double>(frames - t.size());
        KavCMedia_RtspH264DecodedSource_destroy(&src);
        state.ResumeTiming();
    }
    // The rate is computed from the frames asked for, not from those popped, so read it together
    // with "missing".
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_RtspLatency(benchmark::State &state) {
    std::vector<double> decodeMs;
    decodeDirect("x264_lowdelay_desktop.264", &decodeMs);
    for (auto _ : state) {
        Server server("x264_lowdelay_desktop.264", "--mode fu --size 1400 --fps 30");
        KavCMedia_RtspH264DecodedSource_t *src = nullptr;
        KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 8, &src);
        const std::vector<double> popped = popAll(src, 60);
        KavCMedia_RtspH264DecodedSource_destroy(&src);
        const std::map<int, double> sent = server.sent();
        std::vector<double> latency;
        for (size_t i = 0; i < popped.size(); ++i) {
            // Pictures and access units are paired by position, which needs one picture per unit,
            // in order and with none lost. A unit sent at 100.000 s and popped at 100.012 s gives
            // 12 ms.
            const auto it = sent.find(static_cast<int>(i));
            if (it != sent.end()) latency.push_back((popped[i] - it->second) * 1000.0);
        }
        state.counters["frames"] = static_cast<double>(latency.size());
        state.counters["latency_p50_ms"] = percentile(latency, 0.5);
        state.counters["latency_p99_ms"] = percentile(latency, 0.99);
        state.counters["decode_p50_ms"] = percentile(decodeMs, 0.5);
        state.counters["decode_p99_ms"] = percentile(decodeMs, 0.99);
    }
}

void BM_DestroyUnderStalledServer(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        Server server("x264_cavlc_baseline.264", "--stall-after 20");
        KavCMedia_RtspH264DecodedSource_t *src = nullptr;
        KavCMedia_RtspH264DecodedSource_create(server.url().c_str(), 4, &src);
        // Untimed, this gives the source time to connect and to run into the stall before it is
        // destroyed.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        state.ResumeTiming();
        KavCMedia_RtspH264DecodedSource_destroy(&src);
    }
}

BENCHMARK_CAPTURE(BM_DirectDecode, lowdelay720p, "x264_lowdelay_desktop.264")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time is used because the server is another process and this thread mostly waits on the
// queue; its CPU time would make the rate far too high.
BENCHMARK_CAPTURE(BM_RtspSource, lowdelay720p, "x264_lowdelay_desktop.264", 60)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_DirectDecode, cavlc1080p, "VID_1920x1080_cavlc_temporal_direct.264")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// The last argument is the number of frames to wait for. A number above what the source delivers
// before its destruction would add popAll's 3 s wait to each pass.
BENCHMARK_CAPTURE(BM_RtspSource, cavlc1080p, "VID_1920x1080_cavlc_temporal_direct.264", 52)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RtspLatency)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DestroyUnderStalledServer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
