// The GUI core's hot paths: a style lookup through 10 entries on each of 6
// objects (the object and 5 ancestors), an event sent to an object without
// callbacks, the layout of 1,000 objects, and the time from a post on another
// thread to its callback on the loop (p50 and p99 as counters).
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/core/KavCGuiObjStyle.h"
#include "kavCGui/core/KavCGuiObjTree.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiVideo.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

// A toolkit with one headless 800 x 480 display for the scope.
struct Gui {
    KavCGuiDispDrv_t drv{};
    KavCGuiDispDrawBuf_t buf{};
    std::vector<KavCGuiColor_t> px;
    KavCGuiDisp_t *disp = nullptr;
    Gui() {
        kav_gui_init();
        px.resize(800 * 480);
        kav_disp_draw_buf_init(&buf, px.data(), nullptr, 800 * 480);
        kav_disp_drv_init(&drv);
        drv.hor_res = 800;
        drv.ver_res = 480;
        drv.draw_buf = &buf;
        disp = kav_disp_drv_register(&drv);
    }
    ~Gui() {
        kav_disp_remove(disp);
        kav_deinit();
    }
    KavCGuiObject_t *screen() const { return disp->act_scr; }
};

// A chain of objects below the screen: `leafEntries` style entries on the
// object asked, `ancestorEntries` on each of its 5 ancestors, the text colour
// (an inherited property) set only on the topmost one.
void styleLookup(benchmark::State &state, int leafEntries, int ancestorEntries) {
    Gui gui;
    std::vector<std::unique_ptr<KavCGuiStyle_t>> styles;
    KavCGuiObject_t *o = gui.screen();
    KavCGuiObject_t *chain[6];
    for (int level = 0; level < 6; ++level) {
        o = kav_gui_obj_create(o);
        chain[level] = o;
        const int entries = level == 5 ? leafEntries : ancestorEntries;
        for (int e = 0; e < entries; ++e) {
            styles.push_back(std::make_unique<KavCGuiStyle_t>());
            KavCGuiStyle_t *s = styles.back().get();
            kav_style_init(s);
            // Entries of several groups and states, the text ones without the colour.
            kav_style_set_pad_top(s, static_cast<KavCGuiCoord_t>(e));
            kav_style_set_bg_opa(s, 100);
            if (e % 3 == 0) kav_style_set_text_opa(s, 200);
            if (level == 0 && e == 0) kav_style_set_text_color(s, kav_color_hex(0x123456));
            kavCGuiObject_addStyle(o, s, e % 2 ? KAV_STATE_PRESSED : KAV_STATE_DEFAULT);
        }
    }
    KavCGuiObject_t *leaf = chain[5];
    for (auto _ : state) {
        KavCGuiStyleValue_t v = kav_obj_get_style_prop(leaf, KAV_GUI_PART_MAIN, KAV_STYLE_TEXT_COLOR);
        benchmark::DoNotOptimize(v);
    }
    kav_gui_obj_del(chain[0]);
    for (auto &s : styles) kav_style_reset(s.get());
}

// The figure asked for: 10 entries on the object, 5 ancestors with 2 each.
void BM_StyleLookupInheritedThroughFiveAncestors(benchmark::State &state) { styleLookup(state, 10, 2); }
// A heavier case for comparison: 10 entries on every one of the 6 objects.
void BM_StyleLookupTenEntriesOnEveryLevel(benchmark::State &state) { styleLookup(state, 10, 10); }
BENCHMARK(BM_StyleLookupTenEntriesOnEveryLevel);
BENCHMARK(BM_StyleLookupInheritedThroughFiveAncestors);

void BM_EventWithoutCallbacks(benchmark::State &state) {
    Gui gui;
    KavCGuiObject_t *o = kav_gui_obj_create(gui.screen());
    for (auto _ : state) benchmark::DoNotOptimize(kav_gui_event_send(o, KAV_EVENT_PRESSED, nullptr));
    kav_gui_obj_del(o);
}
BENCHMARK(BM_EventWithoutCallbacks);

kav_gui_obj_tree_walk_res_t markDirty(KavCGuiObject_t *o, void *) {
    kav_gui_obj_mark_layout_as_dirty(o);
    return KAV_OBJ_TREE_WALK_NEXT;
}

// 1,000 objects: 100 rows of 10, each row a content-sized parent with a
// percentage width child, sizes, paddings and alignments from local styles.
void BM_LayoutOfAThousandObjects(benchmark::State &state) {
    Gui gui;
    KavCGuiObject_t *root = kav_gui_obj_create(gui.screen());
    kav_gui_obj_set_size(root, kav_pct(100), kav_pct(100));
    int made = 1;
    for (int r = 0; r < 100; ++r) {
        KavCGuiObject_t *row = kav_gui_obj_create(root);
        kav_gui_obj_set_size(row, KAV_SIZE_CONTENT, KAV_SIZE_CONTENT);
        kav_obj_set_style_pad_left(row, 4, 0);
        kav_gui_obj_set_pos(row, 0, static_cast<KavCGuiCoord_t>(r * 4));
        ++made;
        for (int c = 0; c < 9 && made < 1000; ++c, ++made) {
            KavCGuiObject_t *cell = kav_gui_obj_create(row);
            kav_gui_obj_set_size(cell, static_cast<KavCGuiCoord_t>(20 + c), 12);
            kav_gui_obj_align(cell, c % 2 ? KAV_ALIGN_TOP_LEFT : KAV_ALIGN_DEFAULT, static_cast<KavCGuiCoord_t>(c * 22), 0);
        }
    }
    for (auto _ : state) {
        kav_gui_obj_tree_walk(root, markDirty, nullptr);
        kav_gui_obj_update_layout(root);
    }
    state.counters["objects"] = made;
    kav_gui_obj_del(root);
}
BENCHMARK(BM_LayoutOfAThousandObjects)->Unit(benchmark::kMicrosecond);

struct PostProbe {
    std::atomic<int64_t> sentUs{0};
    std::atomic<int> done{0};
    std::vector<int64_t> latencies;
};
PostProbe *g_probe = nullptr;

void onPosted(void *) {
    g_probe->latencies.push_back(KavCMonotonicClock_now() - g_probe->sentUs.load());
    g_probe->done.fetch_add(1);
}

void *postSamples(void *arg) {
    const int n = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    for (int i = 0; i < n; ++i) {
        while (g_probe->done.load() != i) kav_sleepms(0);
        kav_sleepms(1);  // the loop is asleep by now
        g_probe->sentUs.store(KavCMonotonicClock_now());
        KavCGuiApplication_post(onPosted, nullptr);
    }
    return nullptr;
}

void BM_PostToCallbackLatency(benchmark::State &state) {
    Gui gui;
    kav_video_init();
    KavCGuiApplication_reset();
    const int n = 500;
    for (auto _ : state) {
        PostProbe probe;
        g_probe = &probe;
        KavCThread_t *t = KavCThread_create(postSamples, reinterpret_cast<void *>(static_cast<intptr_t>(n)));
        // The step that runs the last callback then sleeps; a cap ends that sleep.
        while (probe.done.load() < n) KavCGuiApplication_step(50);
        t->join(t);
        std::sort(probe.latencies.begin(), probe.latencies.end());
        state.counters["p50_us"] = static_cast<double>(probe.latencies[static_cast<size_t>(n / 2)]);
        state.counters["p99_us"] = static_cast<double>(probe.latencies[static_cast<size_t>(n * 99 / 100)]);
        g_probe = nullptr;
    }
    KavCGuiApplication_reset();
    kav_video_exit();
}
BENCHMARK(BM_PostToCallbackLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
