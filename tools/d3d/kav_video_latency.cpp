// Push-to-present latency of the video view on the Direct3D presenter: an
// H.264 stream is pushed one access unit at a time at a fixed rate, as the
// viewer pushes the box's stream, while the GUI loop runs as the viewer's
// does. For each pushed unit, the time from its push to the present that
// first shows its picture; pictures never presented count as dropped. Also
// the GUI-thread time of each show-timer tick that hands a picture over.
//   KAV_WINE_DISPLAY=1 tools/wine-run kav_video_latency.exe STREAM [fps [width height]]
// (Windows builds with the test hooks: it reads the presenter's present count.)
#include "kavCCoreLib/io/KavCFileStream.h"
#include "kavCCoreLib/memory/KavCMemory.h"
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::printf("usage: kav_video_latency STREAM [fps [width height]]\n");
        return 64;
    }
    const int fps = argc > 2 ? std::max(1, std::min(240, std::atoi(argv[2]))) : 60;
    const int32_t w = argc > 4 ? std::max(64, std::atoi(argv[3])) : 1600;
    const int32_t h = argc > 4 ? std::max(64, std::atoi(argv[4])) : 900;
    void *buf = nullptr;
    int32_t len = 0;
    if (KavCFileStream_readFile(argv[1], &buf, &len) != KAV_OK) {
        std::printf("%s could not be read\n", argv[1]);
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
    the_view = KavCGuiVideoView_create(kav_disp_get_scr_act(disp));
    if (disp == nullptr || the_view == nullptr || !KavCGuiVideoView_openStream(the_view)) {
        std::printf("no video view\n");
        return 1;
    }
    kav_gui_obj_set_size(the_view, kav_pct(100), kav_pct(100));
    KavCGuiVideoView_t *rec = reinterpret_cast<KavCGuiVideoView_t *>(the_view);
    show_cb = rec->show_timer->timer_cb;
    rec->show_timer->timer_cb = timedShow;
    std::printf("%zu access units at %d a second into a %d x %d window (%s)\n", aus.size(), fps, w, h,
                KavCGuiVideoView_isAccelerated(the_view) ? "video layer" : "no layers");

    std::vector<int64_t> pushed_at(aus.size() + 1, -1), latency, latency_first;
    std::vector<std::pair<uint64_t, int64_t>> slow;  // unit, push to present above 60 ms
    uint64_t last_presented = 0;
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
    for (;;) {
        ++steps;
        const int64_t now = KavCMonotonicClock_elapsedUs(start);
        // After the last push, a second for the last pictures.
        if (next == aus.size() && now > pushed_at[next] + 1000000) break;
        if (kav_video_should_close()) break;
        while (next < aus.size() && static_cast<int64_t>(next) * period_us <= now) {
            if (KavCGuiVideoView_pushAccessUnit(the_view, aus[next].data(), aus[next].size()))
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
        const int64_t untilPush = next < aus.size() ? static_cast<int64_t>(next) * period_us - KavCMonotonicClock_elapsedUs(start) : 10000;
        const uint32_t showDue = rec->show_timer->last_run + rec->show_timer->period - kav_tick_get();
        int64_t waitMs = std::min<int64_t>(untilPush / 1000, showDue <= 10 ? showDue : 10);
        if (waitMs > 0) kav_video_wait_events(static_cast<uint32_t>(waitMs));
    }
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
    report("show-timer tick with a picture", tick_us);
    report("pump that presented", present_us);
    std::printf("pictures pushed %zu, presented %zu, dropped %zu (shown %u, presents %u)\n", pushedCount,
                all.size(), pushedCount - all.size(), KavCGuiVideoView_getShownCount(the_view),
                directx_test_presents());
    rec->show_timer->timer_cb = show_cb;
    KavCGuiVideoView_close(the_view);
    kav_disp_remove(disp);
    kav_deinit();
    kav_video_exit();
    return 0;
}
