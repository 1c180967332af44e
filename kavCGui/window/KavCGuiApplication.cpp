// kavCGui/window/KavCGuiApplication.cpp
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/queue/KavCSyncBufferQueue.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/window/KavCGuiVideo.h"

#include <atomic>

namespace {

constexpr int64_t kMaxStepUs = 60000000;  // a clock jump advances the tick by at most 60 s

// Allocated by KavCGuiApplication_post; freed by the step that runs it, by reset, or by post
// itself when the push fails.
struct PostedItem {
    KavCGuiApplicationCb_t cb;
    void *user_data;
};

KavCSyncBufferQueue_t *posted = nullptr;
KavCOnce_t once = {nullptr};
std::atomic<bool> quitting{false};
std::atomic<int32_t> quit_code{0};
bool clock_started = false;
int64_t clock_last = 0;
// Microseconds left over from whole milliseconds, 0 to 999, so that short steps don't lose time.
int64_t clock_carry_us = 0;
int64_t (*clock_now)(void) = nullptr;
int64_t last_busy_us = 0;

void appMakeQueue() { posted = KavCSyncBufferQueue_createGrowable(); }

int64_t appNow() { return clock_now != nullptr ? clock_now() : KavCMonotonicClock_now(); }

// The first call only sets the base. With readings 0, 1500 and 3200 the tick advances by 1 ms
// (carry 500), then by 2 ms (1700 + 500 = 2200, carry 200). A clock that runs backwards adds
// nothing and clears the carry.
void appAdvanceTick() {
    const int64_t now = appNow();
    if (!clock_started) {
        clock_started = true;
        clock_last = now;
        return;
    }
    const int64_t d = (now - clock_last) + clock_carry_us;
    clock_last = now;
    const int64_t clamped = d < 0 ? 0 : (d > kMaxStepUs ? kMaxStepUs : d);
    const int64_t ms = clamped / 1000;
    clock_carry_us = clamped - 1000 * ms;
    if (d >= 1000) kav_tick_inc(static_cast<uint32_t>(ms));
}

}  // namespace

bool KavCGuiApplication_step(uint32_t max_sleep_ms) {
    // Wall time on the monotonic clock, whatever clock the tick follows: a
    // step that waits on something other than its sleep shows here.
    const KavCMonotonicTick_t began = KavCMonotonicClock_now();
    KavCOnce_call(&once, appMakeQueue);
    kav_video_pump_events();
    // Only what was queued when the step began: callbacks that post again
    // wait for the next step, so the window is never starved.
    const uint32_t n = KavCSyncBufferQueue_size(posted);
    for (uint32_t i = 0; i < n; ++i) {
        void *p = nullptr;
        if (KavCSyncBufferQueue_tryPop(posted, &p) != KAV_OK || p == nullptr) break;
        PostedItem *item = static_cast<PostedItem *>(p);
        const KavCGuiApplicationCb_t cb = item->cb;
        void *const data = item->user_data;
        // Freed before the call, so the callback may post again or reset the loop without touching
        // this item.
        kav_mem_free(item);
        cb(data);
    }
    // After the callbacks, so the timers see the time these took.
    appAdvanceTick();
    const uint32_t t = kav_timer_handler();
    last_busy_us = KavCMonotonicClock_elapsedUs(began);
    if (quitting.load()) return false;
    if (kav_video_should_close()) return false;
    // Something was posted during this step: go round again without sleeping.
    if (!KavCSyncBufferQueue_isEmpty(posted)) return true;
    const uint32_t w = max_sleep_ms < t ? max_sleep_ms : t;
    if (w != 0) kav_video_wait_events(w);
    // Read again because a quit may have arrived during the wait.
    return !quitting.load();
}

int32_t KavCGuiApplication_run(void) {
    while (KavCGuiApplication_step(0xFFFFFFFFu)) {
    }
    return KavCGuiApplication_exitCode();
}

// A loop ended by closing the window was not quit, so it gives 0.
int32_t KavCGuiApplication_exitCode(void) { return quitting.load() ? quit_code.load() : 0; }

int64_t KavCGuiApplication_lastStepUs(void) { return last_busy_us; }

void KavCGuiApplication_quit(int32_t code) {
    // The code goes first: whoever sees quitting set then also sees its code.
    quit_code.store(code);
    quitting.store(true);
    kav_video_wake();
}

bool KavCGuiApplication_isQuitting(void) { return quitting.load(); }

bool KavCGuiApplication_post(KavCGuiApplicationCb_t cb, void *user_data) {
    if (cb == nullptr) return false;
    KavCOnce_call(&once, appMakeQueue);
    if (posted == nullptr) return false;
    PostedItem *item = static_cast<PostedItem *>(kav_mem_alloc(sizeof(PostedItem)));
    if (item == nullptr) return false;
    item->cb = cb;
    item->user_data = user_data;
    // After a successful push the loop may already have run and freed the item, so it is not
    // touched again.
    if (KavCSyncBufferQueue_push(posted, item) != KAV_OK) {
        kav_mem_free(item);
        return false;
    }
    kav_video_wake();
    return true;
}

void KavCGuiApplication_wake(void) { kav_video_wake(); }

// Frees the queue items but not their user_data, which stays with whoever posted it. A clock
// installed through clock_now is kept.
void KavCGuiApplication_reset(void) {
    KavCOnce_call(&once, appMakeQueue);
    void *p = nullptr;
    while (KavCSyncBufferQueue_tryPop(posted, &p) == KAV_OK) kav_mem_free(p);
    quitting.store(false);
    quit_code.store(0);
    clock_started = false;
    clock_last = 0;
    clock_carry_us = 0;
    last_busy_us = 0;
}

#if defined(KAV_TEST_HOOKS)
void KavCGuiApplication_setClock(int64_t (*now_us)(void)) { clock_now = now_us; }
#endif
