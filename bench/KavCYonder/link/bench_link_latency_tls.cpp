// The link's added latency per picture as the viewer runs it: the python
// sample box (tools/samplebox) over loopback TLS 1.3, the link on the real
// TLS channel. For each picture the box notes its monotonic clock just before
// it starts sending (--send-log), and the link stamps `arrived` as it puts the
// event on the queue for the main thread; both read CLOCK_MONOTONIC, so the
// difference is the box's encryption and send, the loopback, our decryption,
// reassembly, checks and the copy into the event. p50 and p99 in
// microseconds as counters, and the pictures' mean size.
//
// Needs python3 and openssl (the box makes its key with it); the Windows
// build and machines without them report the benchmark as skipped.
#include "KavCYonder/link/KavYdLink.h"

#include "kavCCoreLib/net/KavCSocket.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The repository's root, from this file's path (bench/KavCYonder/link/...).
std::string repoRoot() {
    std::string f = __FILE__;
    const size_t at = f.rfind("/bench/KavCYonder/link/");
    return at == std::string::npos ? std::string(".") : f.substr(0, at);
}

void BM_LinkPictureLatencyTls(benchmark::State &state) {
#ifdef _WIN32
    state.SkipWithError("the sample box runs only where python3 does");
    return;
#else
    char dirTemplate[] = "/tmp/kavbench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = dirTemplate;
    const std::string sendLog = dir + "/sent.txt";
    const std::string cmd = "command -v python3 >/dev/null && command -v openssl >/dev/null && exec timeout 300 "
                            "python3 '" + repoRoot() + "/tools/samplebox/samplebox.py' --port 0 --once --send-log '" +
                            sendLog + "' 2>&1";
    FILE *box = popen(cmd.c_str(), "r");
    std::string pin;
    unsigned port = 0;
    char line[256];
    while (box != nullptr && port == 0 && std::fgets(line, sizeof line, box) != nullptr) {
        char hex[65] = "";
        if (std::sscanf(line, "pin %64s", hex) == 1) pin = hex;
        std::sscanf(line, "ready 127.0.0.1:%u", &port);
    }
    KavYdLinkOptions o{};
    if (port == 0 || !KavYdLink_parsePin(pin.c_str(), o.pin)) {
        if (box != nullptr) pclose(box);
        std::remove(sendLog.c_str());
        std::remove(dir.c_str());
        state.SkipWithError("the sample box did not start (python3 or openssl missing?)");
        return;
    }
    o.host = "127.0.0.1";
    o.port = static_cast<uint16_t>(port);
    o.viewer = "latency bench";
    o.shrink = 1;
    o.fps = 60;
    o.qp = 28;
    KavYdLink *link = KavYdLink_start(&o);
    std::vector<KavCMonotonicTick_t> arrived;
    uint64_t bytes = 0;
    bool ended = false;
    for (auto _ : state) {
        KavYdEvent ev;
        for (;;) {
            while (!KavYdLink_next(link, &ev)) kav_sleepms(0);
            if (ev.kind == KAV_YD_EV_PICTURE || ev.kind == KAV_YD_EV_CLOSED) break;
            KavYdEvent_free(&ev);
        }
        if (ev.kind == KAV_YD_EV_CLOSED) {
            ended = true;
            break;
        }
        arrived.push_back(ev.arrived);
        bytes += ev.size;
        KavYdEvent_free(&ev);
        KavYdLink_ack(link);
    }
    KavYdLink_stop(link);
    pclose(box);
    if (ended) {
        state.SkipWithError("the link ended");
    } else {
        // The box wrote one line per picture, in the order it sent them.
        std::ifstream in(sendLog);
        std::vector<double> us;
        long long seq = 0, sentAt = 0;
        for (size_t i = 0; i < arrived.size() && (in >> seq >> sentAt); ++i) {
            us.push_back(static_cast<double>(arrived[i] - static_cast<KavCMonotonicTick_t>(sentAt)));
        }
        if (!us.empty()) {
            std::sort(us.begin(), us.end());
            state.counters["p50_us"] = us[us.size() / 2];
            state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
            state.counters["mean_bytes"] = static_cast<double>(bytes) / static_cast<double>(us.size());
        }
    }
    std::remove(sendLog.c_str());
    std::remove(dir.c_str());
#endif
}
// The box paces pictures at 60 a second; 600 pictures take ten seconds.
BENCHMARK(BM_LinkPictureLatencyTls)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
