// Push-to-present latency of the video view on the Direct3D presenter: an
// H.264 stream is pushed one access unit at a time at a fixed rate, as the
// viewer pushes the box's stream, while the GUI loop runs as the viewer's
// does. For each pushed unit, the time from its push to the present that
// first shows its picture; pictures never presented count as dropped. Also,
// per picture, where the time goes: decoding and conversion on the view's
// worker, the show-timer tick that uploads the picture on the GUI thread and
// the pump that presents it; and the processors the process used while
// streaming, by thread where the system tells (under wine the rasterizer's
// threads apart from the rest), with its resident size before and after.
//   KAV_WINE_DISPLAY=1 tools/wine-run kav_video_latency.exe STREAM [fps [width height]] [--seconds N]
// --seconds N pushes the stream's units over and over for N seconds (the
// stream must start with an IDR picture); without it the stream goes once.
// (Windows builds with the test hooks: it reads the presenter's present count
// and the view's stage times.)
#include "kavCCoreLib/io/KavCFileStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/device/driver/KavCDriverDirectX.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/widget/video/KavCGuiVideoView.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiVideo.h"
#include "kavCMedia/h264/KavCMediaH264Decoder.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kFirstPictures = 10;
constexpr size_t kFirstDecodes = 5;

KavCGuiTimerCb_t show_cb = nullptr;
KavCGuiObject_t *the_view = nullptr;
std::vector<int64_t> tick_us;
std::vector<int64_t> present_us;

// The view's show timer, timed when it hands a picture over.
void timedShow(KavCGuiTimer_t *timer) {
    const uint32_t before = KavCGuiVideoView_getShownCount(the_view);
    const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
    show_cb(timer);
    const int64_t us = KavCMonotonicClock_elapsedUs(t0);
    if (KavCGuiVideoView_getShownCount(the_view) != before) tick_us.push_back(us);
}

void report(const char *what, std::vector<int64_t> us) {
    if (us.empty()) {
        std::printf("%-36s none\n", what);
        return;
    }
    std::sort(us.begin(), us.end());
    std::printf("%-36s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  (%zu)\n", what,
                static_cast<double>(us[us.size() / 2]) / 1000.0,
                static_cast<double>(us[std::min(us.size() - 1, us.size() * 99 / 100)]) / 1000.0,
                static_cast<double>(us.back()) / 1000.0, us.size());
}


// The view's worker tells its decoding and conversion times from its thread.
KavCMutex_t *stage_lock = nullptr;
std::vector<int64_t> stage_us[2];

void onStage(void *, int32_t stage, int64_t us) {
    if (stage < 0 || stage > 1) return;
    kav::MutexGuard g(stage_lock);
    stage_us[stage].push_back(us);
}

// A file of the system's /proc, read whole (under wine the Z: drive is the
// host's root); empty where there is none.
std::string readProc(const std::string &path) {
    std::string text;
    FILE *f = std::fopen(("Z:" + path).c_str(), "rb");
    if (f == nullptr) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// The host's /proc folder of the process this program runs in, or empty
// (Windows). Under wine /proc/self would be wine's server, which opens the
// files: the process is the one whose command line names this program and
// whose environment names the same wine prefix.
std::string procSelf() {
    static std::string self;
    static bool looked = false;
    if (looked) return self;
    looked = true;
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return self;
    const char *slash = std::strrchr(path, '\\');
    const std::string exe = slash != nullptr ? slash + 1 : path;
    char prefix[MAX_PATH] = "";
    GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
    const std::string wantPrefix = std::string("WINEPREFIX=") + prefix + '\0';
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA("Z:/proc/*", &fd);
    if (h == INVALID_HANDLE_VALUE) return self;
    do {
        if (fd.cFileName[0] < '0' || fd.cFileName[0] > '9') continue;
        const std::string dir = std::string("/proc/") + fd.cFileName;
        // The program's own process has it as its first word (wine's
        // launcher scripts name it later on their command lines).
        const std::string cmd = readProc(dir + "/cmdline");
        const std::string first = cmd.substr(0, cmd.find('\0'));
        if (first.size() < exe.size() || first.compare(first.size() - exe.size(), exe.size(), exe) != 0) continue;
        if (prefix[0] != '\0' && readProc(dir + "/environ").find(wantPrefix) == std::string::npos) continue;
        self = dir;
        break;
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return self;
}

// Processor time by thread name in clock ticks (100 a second), from the
// process's task folder; the rasterizer's threads ("llvmpipe-N") count
// together. Empty on Windows.
std::map<std::string, int64_t> threadTicks() {
    std::map<std::string, int64_t> ticks;
    if (procSelf().empty()) return ticks;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(("Z:" + procSelf() + "/task/*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return ticks;
    do {
        if (fd.cFileName[0] < '0' || fd.cFileName[0] > '9') continue;
        const std::string stat = readProc(procSelf() + "/task/" + fd.cFileName + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::string name = stat.substr(open + 1, close - open - 1);
        if (name.rfind("llvmpipe-", 0) == 0) name = "llvmpipe-*";
        // After the name: the state is field 3, utime and stime fields 14 and 15.
        const char *q = stat.c_str() + close + 2;
        int64_t utime = 0, stime = 0;
        for (int field = 3; field <= 15 && *q != '\0'; ++field) {
            if (field == 14) utime = std::strtoll(q, nullptr, 10);
            if (field == 15) stime = std::strtoll(q, nullptr, 10);
            while (*q != '\0' && *q != ' ') ++q;
            while (*q == ' ') ++q;
        }
        ticks[name] += utime + stime;
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return ticks;
}

// The process's user and kernel time in microseconds, as Windows tells it.
int64_t processCpuUs() {
    FILETIME made, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &made, &ended, &kernel, &user)) return 0;
    auto us = [](FILETIME t) { return ((static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10; };
    return us(kernel) + us(user);
}

// The process's resident size (VmRSS) in KB; 0 where there is none.
long residentKb() {
    if (procSelf().empty()) return 0;
    const std::string status = readProc(procSelf() + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<const char *> pos;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1, std::min(86400, std::atoi(argv[++i])));
        } else {
            pos.push_back(argv[i]);
        }
    }
    if (pos.empty()) {
        std::printf("usage: kav_video_latency STREAM [fps [width height]] [--seconds N]\n");
        return 64;
    }
    const int fps = pos.size() > 1 ? std::max(1, std::min(240, std::atoi(pos[1]))) : 60;
    const int32_t w = pos.size() > 3 ? std::max(64, std::atoi(pos[2])) : 1600;
    const int32_t h = pos.size() > 3 ? std::max(64, std::atoi(pos[3])) : 900;
    void *buf = nullptr;
    int32_t len = 0;
    if (KavCFileStream_readFile(pos[0], &buf, &len) != KAV_OK) {
        std::printf("%s could not be read\n", pos[0]);
        return 66;
    }
    std::vector<Bytes> aus;
    KavCMedia_H264StreamAssembler_t *as = nullptr;
    KavCMedia_H264StreamAssembler_create(&as);
    for (int pass = 0; pass < 2 && as != nullptr; ++pass) {
        KavCMedia_Packet_t **packets = nullptr;
        uint32_t n = 0;
        if (pass == 0) KavCMedia_H264StreamAssembler_feed(as, static_cast<uint8_t *>(buf), static_cast<size_t>(len), &packets, &n);
        else KavCMedia_H264StreamAssembler_flush(as, &packets, &n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t *d = KavCMedia_Packet_getDataConst(packets[i]);
            aus.emplace_back(d, d + KavCMedia_Packet_getSize(packets[i]));
        }
        KavCMedia_H264Depacketizer_freePackets(&packets, n);
    }
    KavCMedia_H264StreamAssembler_destroy(&as);
    kav_mem_free(buf);

    // Decoding alone, as the view's worker decodes (default threads), with
    // nothing else running: what part of push to present is the decoder's.
    std::vector<int64_t> decode_us;
    KavCMedia_H264Decoder_t *dec = nullptr;
    if (KavCMedia_H264Decoder_create(&dec) == KAV_OK) {
        for (Bytes &au : aus) {
            KavCMedia_Packet_t *pkt = nullptr;
            if (KavCMedia_Packet_wrap(KAV_MEDIA_IMAGE_FRAME_KIND_VIDEO, KAV_MEDIA_CODEC_TYPE_H264, au.data(), au.size(),
                                      nullptr, nullptr, &pkt) != KAV_OK) {
                continue;
            }
            KavCMedia_ImageFrame_t **frames = nullptr;
            uint32_t n = 0;
            const KavCMonotonicTick_t t0 = KavCMonotonicClock_now();
            if (KavCMedia_H264Decoder_decodePacket(dec, pkt, &frames, &n) == KAV_OK && n > 0)
                decode_us.push_back(KavCMonotonicClock_elapsedUs(t0));
            KavCMedia_H264Decoder_freeFrames(&frames, n);
            KavCMedia_Packet_release(&pkt);
        }
        KavCMedia_H264Decoder_destroy(&dec);
    }

    kav_gui_init();
    kav_video_set_open_size(w, h);
    if (!kav_video_init()) {
        std::printf("no window\n");
        return 1;
    }
    std::vector<KavCGuiColor_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    KavCGuiDispDrawBuf_t draw{};
    kav_disp_draw_buf_init(&draw, px.data(), nullptr, static_cast<uint32_t>(px.size()));
    KavCGuiDispDrv_t drv{};
    kav_disp_drv_init(&drv);
    drv.hor_res = static_cast<KavCGuiCoord_t>(w);
    drv.ver_res = static_cast<KavCGuiCoord_t>(h);
    drv.draw_buf = &draw;
    drv.flush_cb = kav_video_flush;
    KavCGuiDisp_t *disp = kav_disp_drv_register(&drv);
    stage_lock = KavCMutex_create();
    if (stage_lock != nullptr) _KavCGuiVideoView_testStageTimes(onStage, nullptr);
    the_view = KavCGuiVideoView_create(kav_disp_get_scr_act(disp));
    if (disp == nullptr || the_view == nullptr || !KavCGuiVideoView_openStream(the_view)) {
        std::printf("no video view\n");
        return 1;
    }
    kav_gui_obj_set_size(the_view, kav_pct(100), kav_pct(100));
    KavCGuiVideoView_t *rec = reinterpret_cast<KavCGuiVideoView_t *>(the_view);
    show_cb = rec->show_timer->timer_cb;
    rec->show_timer->timer_cb = timedShow;
    if (aus.empty()) {
        std::printf("no access units in %s\n", pos[0]);
        return 65;
    }
    // Unit k (from 0) is the stream's unit k modulo its length.
    const size_t units = seconds > 0 ? static_cast<size_t>(seconds) * static_cast<size_t>(fps) : aus.size();
    std::printf("%zu access units (%zu in the stream) at %d a second into a %d x %d window (%s)\n", units, aus.size(),
                fps, w, h, KavCGuiVideoView_isAccelerated(the_view) ? "video layer" : "no layers");

    std::vector<int64_t> pushed_at(units + 1, -1), latency, latency_first;
    std::vector<std::pair<uint64_t, int64_t>> slow;  // unit, push to present above 60 ms
    uint64_t last_presented = 0;
    const long residentBefore = residentKb();
    const std::map<std::string, int64_t> ticksBefore = threadTicks();
    const int64_t cpuBefore = processCpuUs();
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    const int64_t period_us = 1000000 / fps;
    size_t next = 0;
    // One loop step of the viewer, split where the presents happen so each
    // can be timed: the pump (which presents changed layers), the posted
    // callbacks and due timers (whose refresh may present), then the wait
    // for the next timer or push.
    auto presented = [&](uint32_t before) {
        if (directx_test_presents() == before) return;
        const int64_t now = KavCMonotonicClock_elapsedUs(start);
        const uint64_t s = _KavCGuiVideoView_shownSequence(the_view);
        if (s > last_presented && s < pushed_at.size() && pushed_at[s] >= 0) {
            // The first pictures (textures and shaders made, threads started) apart from the steady state.
            (s <= kFirstPictures ? latency_first : latency).push_back(now - pushed_at[s]);
            if (now - pushed_at[s] > 60000 && slow.size() < 16) slow.push_back({s, now - pushed_at[s]});
        }
        if (s > last_presented) last_presented = s;
    };
    uint32_t steps = 0;
    std::vector<std::pair<int64_t, long>> resident;  // each minute: seconds, KB
    for (;;) {
        ++steps;
        const int64_t now = KavCMonotonicClock_elapsedUs(start);
        if (now >= static_cast<int64_t>(resident.size() + 1) * 60000000) resident.push_back({now / 1000000, residentKb()});
        // After the last push, a second for the last pictures.
        if (next == units && now > pushed_at[next] + 1000000) break;
        if (kav_video_should_close()) break;
        while (next < units && static_cast<int64_t>(next) * period_us <= now) {
            const Bytes &au = aus[next % aus.size()];
            if (KavCGuiVideoView_pushAccessUnit(the_view, au.data(), au.size()))
                pushed_at[next + 1] = KavCMonotonicClock_elapsedUs(start);
            ++next;
        }
        uint32_t p = directx_test_presents();
        const KavCMonotonicTick_t pumpAt = KavCMonotonicClock_now();
        kav_video_pump_events();
        if (directx_test_presents() != p) present_us.push_back(KavCMonotonicClock_elapsedUs(pumpAt));
        presented(p);
        p = directx_test_presents();
        KavCGuiApplication_step(0);
        presented(p);
        const int64_t untilPush = next < units ? static_cast<int64_t>(next) * period_us - KavCMonotonicClock_elapsedUs(start) : 10000;
        const uint32_t showDue = rec->show_timer->last_run + rec->show_timer->period - kav_tick_get();
        int64_t waitMs = std::min<int64_t>(untilPush / 1000, showDue <= 10 ? showDue : 10);
        if (waitMs > 0) kav_video_wait_events(static_cast<uint32_t>(waitMs));
    }
    const int64_t wallUs = KavCMonotonicClock_elapsedUs(start);
    const int64_t cpuUs = processCpuUs() - cpuBefore;
    const std::map<std::string, int64_t> ticksAfter = threadTicks();
    const long residentAfter = residentKb();
    size_t pushedCount = 0;
    for (size_t i = 1; i < pushed_at.size(); ++i) pushedCount += pushed_at[i] >= 0 ? 1 : 0;
    std::printf("%u loop steps in %.1f s, last picture shown from unit %llu\n", steps,
                static_cast<double>(KavCMonotonicClock_elapsedUs(start)) / 1e6,
                static_cast<unsigned long long>(_KavCGuiVideoView_shownSequence(the_view)));
    report("decoding alone (no window)", decode_us);
    // A decoder's first pictures may take several times what the rest do;
    // what they take beyond one push period each is a backlog that the next
    // units wait behind in the view's queue, so it shows here by itself.
    if (!decode_us.empty()) {
        std::printf("decoding alone, first pictures (ms):");
        for (size_t i = 0; i < decode_us.size() && i < kFirstDecodes; ++i)
            std::printf(" %.0f", static_cast<double>(decode_us[i]) / 1000.0);
        std::printf("\n");
    }
    report("push to present, first pictures", latency_first);
    report("push to present, then", latency);
    std::vector<int64_t> all = latency;
    all.insert(all.end(), latency_first.begin(), latency_first.end());
    report("push to present", all);
    if (!slow.empty()) {
        std::printf("above 60 ms (unit: ms):");
        for (const auto &u : slow)
            std::printf(" %llu: %.0f", static_cast<unsigned long long>(u.first), static_cast<double>(u.second) / 1000.0);
        std::printf("\n");
    }
    {
        kav::MutexGuard g(stage_lock);
        report("decoding (the view's worker)", stage_us[KAV_VIDEO_VIEW_STAGE_DECODE]);
        if (stage_us[KAV_VIDEO_VIEW_STAGE_CONVERT].empty()) {
            std::printf("%-36s none: the picture layer's shader converts\n", "conversion to BGRA (the worker)");
        } else {
            report("conversion to BGRA (the worker)", stage_us[KAV_VIDEO_VIEW_STAGE_CONVERT]);
        }
    }
    report("show-timer tick with a picture", tick_us);
    report("pump that presented", present_us);
    // While streaming: the processors used, as Windows and as the host tell.
    const double wallS = static_cast<double>(wallUs) / 1e6;
    std::printf("process CPU over %.1f s of streaming: %.2f processors (GetProcessTimes)\n", wallS,
                static_cast<double>(cpuUs) / 1e6 / wallS);
    int64_t total = 0;
    std::vector<std::pair<int64_t, std::string>> byName;
    for (const auto &t : ticksAfter) {
        const auto b = ticksBefore.find(t.first);
        const int64_t d = t.second - (b == ticksBefore.end() ? 0 : b->second);
        total += d;
        byName.push_back({d, t.first});
    }
    if (!byName.empty()) {
        std::sort(byName.rbegin(), byName.rend());
        std::printf("process CPU by thread name (/proc): %.2f processors:", static_cast<double>(total) / 100.0 / wallS);
        for (const auto &n : byName) {
            if (n.first > 0) std::printf(" %s %.2f", n.second.c_str(), static_cast<double>(n.first) / 100.0 / wallS);
        }
        std::printf("\n");
    }
    if (residentBefore > 0) {
        std::printf("resident (%s) %.1f MB before streaming,", procSelf().c_str(),
                    static_cast<double>(residentBefore) / 1024.0);
        for (const auto &r : resident) std::printf(" %.1f MB at %lld s,", static_cast<double>(r.second) / 1024.0, static_cast<long long>(r.first));
        std::printf(" %.1f MB after\n", static_cast<double>(residentAfter) / 1024.0);
    }
    std::printf("pictures pushed %zu, presented %zu, dropped %zu (shown %u, presents %u)\n", pushedCount,
                all.size(), pushedCount - all.size(), KavCGuiVideoView_getShownCount(the_view),
                directx_test_presents());
    rec->show_timer->timer_cb = show_cb;
    KavCGuiVideoView_close(the_view);
    _KavCGuiVideoView_testStageTimes(nullptr, nullptr);
    kav_disp_remove(disp);
    kav_deinit();
    kav_video_exit();
    return 0;
}
