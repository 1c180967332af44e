// From the link thread queuing an event to the viewer taking it on the main
// thread, with the GUI loop as the program runs it (headless window, real
// clock, the 10 ms tick running): the link's wake-up has the loop take the
// event at its next step instead of at the tick's next period. A thread
// stands in for the link thread and queues one event at a time while the
// main thread sleeps in the loop's wait; the viewer's log line for the event
// marks the moment it was taken. p50 and p99 in microseconds as counters.
#include "KavCYonder/app/KavYdScreen.h"
#include "KavCYonder/app/KavYdScreen_internal.h"
#include "KavCYonder/link/KavYdLink_internal.h"
#include "kavCCoreLib/debugger/KavCLogger.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiVideo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

YdApp g_app;
std::atomic<int64_t> g_takenUs{0};  // the latency of the last event taken

void onLog(void *, int, const char *message) {
    long long stamp = 0;
    if (std::sscanf(message, "dizureruz: the box said: %lld", &stamp) == 1) {
        g_takenUs.store(KavCMonotonicClock_now() - static_cast<int64_t>(stamp));
    }
}

void BM_LinkEventToMainThread(benchmark::State &state) {
    kav_gui_init();
    kav_video_set_open_size(320, 240);
    if (!kav_video_init()) {
        state.SkipWithError("no headless window");
        return;
    }
    static KavCGuiColor_t px[320 * 240];
    static KavCGuiDispDrawBuf_t buf;
    static KavCGuiDispDrv_t drv;
    kav_disp_draw_buf_init(&buf, px, nullptr, 320 * 240);
    kav_disp_drv_init(&drv);
    drv.hor_res = 320;
    drv.ver_res = 240;
    drv.draw_buf = &buf;
    drv.flush_cb = kav_video_flush;
    if (kav_disp_drv_register(&drv) == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    memset(&g_app, 0, sizeof g_app);
    g_app.logger = KavCLogger_init();
    KavCLogger_setLevel(g_app.logger, 7);
    KavCLogger_setCallback(g_app.logger, onLog, nullptr);
    g_app.showing = true;  // errors go to the log only
    KavYdLinkOptions opt{};
    opt.host = "127.0.0.1";
    opt.port = 4790;
    g_app.link = _kav_yd_link_create(&opt, nullptr);
    KavYdLink_setWake(g_app.link, ydLinkWoke, &g_app);
    KavCGuiTimer_t *tick = kav_timer_create(ydTick, 10, &g_app);

    std::atomic<int> go{0};
    std::atomic<bool> done{false};
    // The stand-in waits for its turn instead of spinning: a spinning
    // thread takes a core from the loop it measures.
    KavCEvent_t *turn = KavCEvent_create();
    std::thread linkThread([&] {
        int seen = 0;
        while (!done.load()) {
            if (go.load() == seen) {
                turn->waitTimeout(turn, 100);
                continue;
            }
            seen = go.load();
            // Let the main thread fall asleep in the loop's wait first.
            std::this_thread::sleep_for(std::chrono::microseconds(1500 + 700 * (seen % 7)));
            KavYdEvent ev{};
            ev.kind = KAV_YD_EV_ERROR;
            ev.arrived = KavCMonotonicClock_now();
            std::snprintf(ev.text, sizeof ev.text, "%" PRId64 " (x)", static_cast<int64_t>(ev.arrived));
            std::snprintf(ev.code, sizeof ev.code, "x");
            ydQueueEvent(g_app.link, &ev);
        }
    });
    std::vector<double> us;
    for (auto _ : state) {
        g_takenUs.store(0);
        go.fetch_add(1);
        turn->signal(turn);
        while (g_takenUs.load() == 0) KavCGuiApplication_step(0xFFFFFFFFu);
        us.push_back(static_cast<double>(g_takenUs.load()));
    }
    done.store(true);
    turn->signal(turn);
    linkThread.join();
    turn->destroy(turn);
    kav_timer_del(tick);
    _kav_yd_link_destroy(g_app.link);
    g_app.link = nullptr;
    KavCLogger_destroy(g_app.logger);
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}
BENCHMARK(BM_LinkEventToMainThread)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor under the figure above on the same machine at the same time: a
// thread wakes another that sleeps on an event, nothing else. What the
// viewer's path adds is the difference.
void BM_BareEventWake(benchmark::State &state) {
    KavCEvent_t *wake = KavCEvent_create();
    KavCEvent_t *turn = KavCEvent_create();
    std::atomic<int64_t> stamp{0};
    std::atomic<bool> done{false};
    std::thread waker([&] {
        while (!done.load()) {
            if (!turn->waitTimeout(turn, 100)) continue;
            if (done.load()) break;
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
            stamp.store(KavCMonotonicClock_now());
            wake->signal(wake);
        }
    });
    std::vector<double> us;
    for (auto _ : state) {
        turn->signal(turn);
        while (!wake->waitTimeout(wake, 1000)) {
        }
        us.push_back(static_cast<double>(KavCMonotonicClock_now() - stamp.load()));
    }
    done.store(true);
    turn->signal(turn);
    waker.join();
    turn->destroy(turn);
    wake->destroy(wake);
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}
BENCHMARK(BM_BareEventWake)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
