// kavCGui/time/KavCGuiTimer.cpp
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/foundation/KavCAsyncCall.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/hal/KavCGuiTick.h"

namespace {

// Runs periodic callbacks from one linked list. A handler call pumps the deferred calls, walks the
// list and runs the due timers, then works out the wait until the next one and the idle
// percentage. Creating or deleting a timer sets a shared flag, and a run that finds one set sends
// the scan back to the head, because the node saved as next may be gone. The core must be
// initialised before timers are created. A callback or deferred call may shut the core down, so
// the handler checks timer_core_alive before it touches the list again.
KavCLinkList_t timer_ll{};
bool timer_ll_ready = false;
bool kav_timer_run = false;
bool already_running = false;
bool timer_created = false;
bool timer_deleted = false;
KavCGuiTimer_t *timer_act = nullptr;  // the timer the handler is looking at
bool timer_core_alive = false;        // cleared by the shut-down while a handler runs
uint32_t run_cnt = 0;
uint32_t busy_time = 0;
uint32_t idle_period_start = 0;
uint8_t idle_last = 0;
// Stamped into run_call when a timer runs; only equality is tested, so wrapping round does no harm
// to the order.
uint32_t handler_call = 0;

// Done moves on to the saved next timer, Restart walks again from the head, and Stop leaves the
// handler without touching the list, which is already freed.
enum class ScanEnd { Done, Restart, Stop };

bool timerIsDue(const KavCGuiTimer_t *t) {
    const uint32_t now = kav_tick_get();
    // With last_run 100 and period 30 the timer is due from tick 130 on.
    if (kav_tick_elaps(t->last_run) < t->period) return false;
    // One run per handler call and tick: a period-0 timer that creates or
    // deletes timers would otherwise restart the scan and run for ever.
    return !(t->run_call == handler_call && t->last_run == now);
}

// Runs a due timer; the scan restarts when the timer list changed.
ScanEnd timerExec(KavCGuiTimer_t *t) {
    // The count drops before the callback, so a count set inside the callback survives. A count of
    // 1 becomes 0, the callback runs once and the timer is deleted below; 0 on entry skips the
    // callback, and -1 is not lowered.
    const int32_t countOnEntry = t->repeat_count;
    if (t->repeat_count > 0) --t->repeat_count;
    t->last_run = kav_tick_get();
    t->run_call = handler_call;
    if (t->timer_cb != nullptr && countOnEntry != 0) {
        timer_act = t;
        t->timer_cb(t);
        if (!timer_core_alive) return ScanEnd::Stop;  // the GUI shut down inside the callback
    }
    // Must come before the next read of t: the callback may have deleted its own timer.
    if (timer_deleted) return ScanEnd::Restart;
    if (t->repeat_count == 0) {
        kav_timer_del(t);
        return ScanEnd::Restart;
    }
    if (timer_created) return ScanEnd::Restart;
    return ScanEnd::Done;
}

}  // namespace

void _kav_timer_core_init(void) {
    // A repeated init keeps the list and its timers and only sets the flags again.
    if (!timer_ll_ready) {
        _kavCLinkList_init(&timer_ll, sizeof(KavCGuiTimer_t));
        timer_ll_ready = true;
    }
    timer_core_alive = true;
    kav_timer_enable(true);
}

void _kav_timer_core_deinit(void) {
    _KavCLinkList_clear(&timer_ll);
    timer_ll_ready = false;
    kav_timer_run = false;
    timer_created = false;
    timer_deleted = false;
    timer_act = nullptr;
    timer_core_alive = false;
    run_cnt = 0;
    busy_time = 0;
    idle_period_start = 0;
    idle_last = 0;
    // already_running stays: a handler that is running right now clears it
    // when it returns.
}

KavCGuiTimer_t *kav_timer_create(KavCGuiTimerCb_t cb, uint32_t period, void *user_data) {
    if (!timer_ll_ready) return nullptr;
    KavCGuiTimer_t *t = static_cast<KavCGuiTimer_t *>(_KavCLinkList_ins_head(&timer_ll));
    if (t == nullptr) return nullptr;
    t->period = period;
    // Counting from now makes the first run come a full period after creation.
    t->last_run = kav_tick_get();
    t->timer_cb = cb;
    t->user_data = user_data;
    t->repeat_count = -1;
    t->paused = 0;
    // Differs from the current call, so a period-0 timer created in a callback can still run
    // within the same handler call.
    t->run_call = handler_call - 1;
    timer_created = true;
    return t;
}

// Without a callback the timer only renews last_run every 500 ms until kav_timer_set_cb gives it
// one.
KavCGuiTimer_t *kav_timer_create_basic(void) { return kav_timer_create(nullptr, 500, nullptr); }

void kav_timer_del(KavCGuiTimer_t *timer) {
    if (timer == nullptr) return;
    _KavCLinkList_remove(&timer_ll, timer);
    if (timer_act == timer) timer_act = nullptr;
    timer_deleted = true;
    kav_mem_free(timer);
}

void kav_timer_pause(KavCGuiTimer_t *timer) { timer->paused = 1; }
void kav_timer_resume(KavCGuiTimer_t *timer) { timer->paused = 0; }
void kav_timer_set_cb(KavCGuiTimer_t *timer, KavCGuiTimerCb_t cb) { timer->timer_cb = cb; }
void kav_timer_set_period(KavCGuiTimer_t *timer, uint32_t period) { timer->period = period; }
// A count of 0 does not delete at once; a later scan removes the timer when it finds it unpaused.
void kav_timer_set_repeat_count(KavCGuiTimer_t *timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }
// Goes back one tick more than the period: at tick 1000 with period 50, last_run becomes 949 and
// 51 ticks have elapsed.
void kav_timer_ready(KavCGuiTimer_t *timer) { timer->last_run = kav_tick_get() - timer->period - 1; }
void kav_timer_reset(KavCGuiTimer_t *timer) { timer->last_run = kav_tick_get(); }
void kav_timer_enable(bool on) { kav_timer_run = on; }
uint8_t kav_timer_get_idle(void) { return idle_last; }

KavCGuiTimer_t *kav_timer_get_next(KavCGuiTimer_t *timer) {
    if (!timer_ll_ready) return nullptr;
    if (timer == nullptr) return static_cast<KavCGuiTimer_t *>(_KavCLinkList_get_head(&timer_ll));
    return static_cast<KavCGuiTimer_t *>(_KavCLinkList_get_next(&timer_ll, timer));
}

uint32_t kav_timer_handler(void) {
    if (already_running) {
        KavCLog(1, "kav_timer_handler already running, concurrent calls are not allowed, returning\n");
        return 1;
    }
    already_running = true;
    if (!kav_timer_run || !timer_ll_ready) {
        already_running = false;
        return 1;
    }
    ++handler_call;
    kav_async_call_pump();
    // The list may already be freed here, so the handler leaves before reading it.
    if (!timer_core_alive) {  // a deferred call shut the GUI down
        already_running = false;
        return 1;
    }
    const uint32_t handler_start = kav_tick_get();
    if (handler_start == 0) {
        if (++run_cnt > 100) {
            run_cnt = 0;
            KavCLog(0, "kav_timer_handler: it seems kav_tick_inc() is not called.\n");
        }
    }

    for (bool scanning = true; scanning;) {
        timer_created = false;
        timer_deleted = false;
        scanning = false;
        KavCGuiTimer_t *t = static_cast<KavCGuiTimer_t *>(_KavCLinkList_get_head(&timer_ll));
        while (t != nullptr) {
            // Taken before t is handled, since t may be freed below while the walk goes on.
            KavCGuiTimer_t *next = static_cast<KavCGuiTimer_t *>(_KavCLinkList_get_next(&timer_ll, t));
            timer_act = t;
            if (t->paused) {
                t = next;
                continue;
            }
            if (timerIsDue(t)) {
                const ScanEnd end = timerExec(t);
                if (end == ScanEnd::Stop) {
                    already_running = false;
                    return 1;
                }
                if (end == ScanEnd::Restart) {
                    scanning = true;
                    break;
                }
            } else if (!timer_deleted && t->repeat_count == 0) {
                // Drops a finished timer that is not due. Once a deletion is flagged in this pass,
                // further ones wait for a later scan.
                kav_timer_del(t);
            }
            t = next;
        }
    }
    timer_act = nullptr;

    uint32_t next_due = 0xFFFFFFFFu;
    for (void *n = _KavCLinkList_get_head(&timer_ll); n != nullptr; n = _KavCLinkList_get_next(&timer_ll, n)) {
        const KavCGuiTimer_t *t = static_cast<const KavCGuiTimer_t *>(n);
        if (t->paused) continue;
        const uint32_t elapsed = kav_tick_elaps(t->last_run);
        // Period 100 with 30 elapsed leaves 70; an overdue timer gives 0 instead of wrapping below
        // zero.
        const uint32_t remaining = elapsed >= t->period ? 0 : t->period - elapsed;
        if (remaining < next_due) next_due = remaining;
    }

    busy_time += kav_tick_elaps(handler_start);
    const uint32_t span = kav_tick_elaps(idle_period_start);
    if (span >= 500) {
        // The product is 64-bit so that it cannot overflow. 125 busy ticks in a span of 500 give p
        // = 25 and 75 percent idle; p above 100 is reported as 0 idle.
        const uint64_t p = static_cast<uint64_t>(busy_time) * 100u / span;
        idle_last = p > 100 ? 0 : static_cast<uint8_t>(100 - p);
        busy_time = 0;
        idle_period_start = kav_tick_get();
    }
    already_running = false;
    return next_due;
}
