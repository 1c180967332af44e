// kavCGui/util/KavCGuiAnim.cpp
#include "kavCGui/util/KavCGuiAnim.h"
#include "kavCCoreLib/collection/KavCLinkList.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/util/KavCGui_Math.h"

#include <cstring>

namespace {

constexpr uint32_t kAnimPeriod = 30;

KavCLinkList_t anim_ll{};
bool anim_ll_ready = false;
KavCGuiTimer_t *anim_tmr = nullptr;
// Tick of the last animTimer run. kav_anim_start also sets it when the list was empty, because
// nothing updates it while the timer is paused.
uint32_t last_timer_run = 0;
// Flips between 0 and 1 on each animTimer run. An animation whose run_round equals it has had its
// turn in this run.
uint8_t anim_run_round = 0;
// Set when the list gains or loses a node, so that animTimer does not follow a pointer out of a
// node that may be freed.
bool anim_list_changed = false;
// The animation being advanced or started now, and whether a callback it
// called deleted it (then nothing may touch it again).
KavCGuiAnim_t *anim_act = nullptr;
bool anim_act_deleted = false;

void animTimerPauseOrResume() {
    if (anim_tmr == nullptr) return;
    if (_KavCLinkList_is_empty(&anim_ll))
        kav_timer_pause(anim_tmr);
    else
        kav_timer_resume(anim_tmr);
}

// Frees without calling ready_cb. Callers set anim_list_changed and update the timer themselves,
// once after all their removals.
void animFree(KavCGuiAnim_t *a) {
    _KavCLinkList_remove(&anim_ll, a);
    if (a == anim_act) anim_act_deleted = true;
    kav_mem_free(a);
}

// Swaps ends and durations, so the path functions always run from start_value to end_value. 0 to
// 100 in 500 with a playback_time of 200 becomes 100 to 0 in 200; a second swap restores it.
void animSwapDirection(KavCGuiAnim_t *a) {
    const int32_t t = a->time;
    a->time = static_cast<int32_t>(a->playback_time);
    a->playback_time = static_cast<uint32_t>(t);
    const int32_t s = a->start_value;
    a->start_value = a->end_value;
    a->end_value = s;
}

// The end of a forward or backward run.
void animRunOver(KavCGuiAnim_t *a) {
    bool finish = false;
    // End of a backward run. repeat_cnt was already lowered at the end of the forward run, so 0
    // here means that was the last round.
    if (a->playback_now) {
        if (a->repeat_cnt == 0) {
            finish = true;
        } else {
            a->act_time = -static_cast<int32_t>(a->repeat_delay);
            if (a->playback_time != 0) {
                a->playback_now = 0;
                animSwapDirection(a);
            }
        }
    } else {
        // A round is counted at the end of its forward run. With repeat_cnt 1 and no playback_time
        // the count drops to 0 and the animation finishes; with a playback_time it still runs
        // backward once.
        if (a->repeat_cnt != 0 && a->repeat_cnt != KAV_ANIM_REPEAT_INFINITE) --a->repeat_cnt;
        const bool startBackward = a->playback_time != 0;
        if (a->repeat_cnt == 0) {
            if (!startBackward) finish = true;
        } else {
            a->act_time = -static_cast<int32_t>(a->repeat_delay);
        }
        // The backward run comes before the next round, so its playback_delay replaces the
        // repeat_delay set just above.
        if (!finish && startBackward) {
            a->act_time = -static_cast<int32_t>(a->playback_delay);
            a->playback_now = 1;
            animSwapDirection(a);
        }
    }
    if (!finish) return;
    // Unlinked before ready_cb runs, so a callback that starts or deletes animations for the same
    // variable cannot find and free this one. The memory stays valid until the callback returns.
    _KavCLinkList_remove(&anim_ll, a);
    anim_list_changed = true;
    animTimerPauseOrResume();
    if (a->ready_cb != nullptr) a->ready_cb(a);
    kav_mem_free(a);
}

// Advances one animation by `elapsed`; false when a callback deleted it.
bool animAdvance(KavCGuiAnim_t *a, uint32_t elapsed) {
    anim_act = a;
    anim_act_deleted = false;
    const int32_t el = static_cast<int32_t>(elapsed);
    int32_t nt = a->act_time + el;
    // First start only. Later delays, before a backward run or a repeat, also have a negative
    // act_time, but start_cb_called is set by then and they go to the plain check below.
    if (a->act_time <= 0 && !a->start_cb_called) {
        if (nt < 0) {
            a->act_time = nt;
            return true;
        }
        // Without early_apply the offset from get_value_cb is read only now, after the delay. With
        // early_apply kav_anim_start has already added it, and adding it again would shift both
        // ends twice.
        if (!a->early_apply && a->get_value_cb != nullptr) {
            const int32_t v = a->get_value_cb(a);
            if (anim_act_deleted) return false;
            a->start_value += v;
            a->end_value += v;
        }
        if (a->start_cb != nullptr) {
            a->start_cb(a);
            if (anim_act_deleted) return false;
        }
        a->start_cb_called = 1;
        // Computed again because start_cb may have changed act_time.
        nt = a->act_time + el;
    }
    // Time beyond a delay is not lost: act_time -10 plus 30 elapsed gives 20, so the run begins 20
    // in.
    if (nt < 0) {
        a->act_time = nt;
        return true;
    }
    // Clamped so that the last step lands exactly on the end of the path, however late the timer
    // ran.
    a->act_time = nt < a->time ? nt : a->time;
    const int32_t value = a->path_cb != nullptr ? a->path_cb(a) : a->end_value;
    if (value != a->current_value) {
        // Stored before the call, since exec_cb may delete the animation.
        a->current_value = value;
        if (a->exec_cb != nullptr) {
            a->exec_cb(a->var, value);
            if (anim_act_deleted) return false;
        }
    }
    // animRunOver may free `a`, yet the result stays true; animTimer learns of it through
    // anim_list_changed.
    if (a->act_time >= a->time) animRunOver(a);
    return true;
}

void animTimer(KavCGuiTimer_t *) {
    const uint32_t elapsed = kav_tick_elaps(last_timer_run);
    last_timer_run = kav_tick_get();
    // After a list change the walk restarts at the head. The flipped round keeps animations
    // already advanced from getting the same elapsed time twice.
    anim_run_round = anim_run_round ? 0 : 1;
    KavCGuiAnim_t *a = static_cast<KavCGuiAnim_t *>(_KavCLinkList_get_head(&anim_ll));
    while (a != nullptr) {
        anim_list_changed = false;
        bool alive = true;
        if (a->run_round != anim_run_round) {
            a->run_round = anim_run_round & 1u;
            alive = animAdvance(a, elapsed);
        }
        // `a` may be freed here, so its next link must not be read.
        if (anim_list_changed || !alive)
            a = static_cast<KavCGuiAnim_t *>(_KavCLinkList_get_head(&anim_ll));
        else
            a = static_cast<KavCGuiAnim_t *>(_KavCLinkList_get_next(&anim_ll, a));
    }
    // Cleared so that a later animFree does not take a new animation at the same address for the
    // active one.
    anim_act = nullptr;
    anim_act_deleted = false;

    // A callback may have run _kav_anim_core_deinit, which clears the timer pointer.
    if (anim_tmr == nullptr) return;
    // Step animations change only at their ends: wake exactly then.
    bool allStep = !_KavCLinkList_is_empty(&anim_ll);
    uint32_t soonest = 0xFFFFFFFFu;
    for (void *n = _KavCLinkList_get_head(&anim_ll); n != nullptr; n = _KavCLinkList_get_next(&anim_ll, n)) {
        const KavCGuiAnim_t *r = static_cast<const KavCGuiAnim_t *>(n);
        if (r->path_cb != kav_anim_path_step) {
            allStep = false;
            break;
        }
        // Time to the end of the delay or of the run: act_time -200 gives 200, and 120 of 500
        // gives 380. If both are step animations the timer next wakes after 200. The 64-bit
        // difference cannot overflow, and the period is at least 1.
        const int64_t left = r->act_time < 0 ? -static_cast<int64_t>(r->act_time)
                                             : static_cast<int64_t>(r->time) - r->act_time;
        const uint32_t l = left < 1 ? 1u : (left > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(left));
        if (l < soonest) soonest = l;
    }
    kav_timer_set_period(anim_tmr, allStep ? soonest : kAnimPeriod);
}

// `factor` is in 1024ths: from 0 to 100, factor 512 gives (512 * 100) >> 10 = 50. Factors above
// 1024 go past end_value, which the overshoot path relies on.
int32_t animMix(const KavCGuiAnim_t *a, int64_t factor) {
    const int64_t diff = static_cast<int64_t>(a->end_value) - a->start_value;
    return static_cast<int32_t>(a->start_value + ((factor * diff) >> 10));
}

// Progress from 0 to 1024: act_time 250 of 500 gives 512.
int32_t animT(const KavCGuiAnim_t *a) { return kav_map(a->act_time, 0, a->time, 0, 1024); }

// The curve runs from 0 to 1024 with p1 and p2 as its inner control points. Progress is kept from
// going negative before the unsigned cast, where it would become huge.
int32_t animBezier(const KavCGuiAnim_t *a, uint32_t p1, uint32_t p2) {
    const int32_t t = animT(a);
    const uint32_t b = kav_bezier3(static_cast<uint32_t>(t < 0 ? 0 : t), 0, p1, p2, 1024);
    return animMix(a, b);
}

}  // namespace

// May be called again: an existing list and timer are kept. The timer stays paused until
// kav_anim_start adds something.
void _kav_anim_core_init(void) {
    if (!anim_ll_ready) {
        _kavCLinkList_init(&anim_ll, sizeof(KavCGuiAnim_t));
        anim_ll_ready = true;
    }
    if (anim_tmr == nullptr) anim_tmr = kav_timer_create(animTimer, kAnimPeriod, nullptr);
    if (anim_tmr != nullptr) kav_timer_pause(anim_tmr);
    last_timer_run = kav_tick_get();
    anim_run_round = 0;
    anim_list_changed = false;
}

void _kav_anim_core_deinit(void) {
    if (anim_ll_ready) _KavCLinkList_clear(&anim_ll);
    anim_ll_ready = false;
    anim_tmr = nullptr;  // freed with every other timer
    last_timer_run = 0;
    anim_run_round = 0;
    anim_list_changed = true;
    // Tells an animAdvance in progress, whose callback led here, that its animation is gone.
    if (anim_act != nullptr) anim_act_deleted = true;
}

KavCGuiTimer_t *_kav_anim_get_timer(void) { return anim_tmr; }

// Defaults: 0 to 100 in 500 ms, one linear run, start value applied at once. It clears the whole
// struct, so call it before setting fields.
void kav_anim_init(KavCGuiAnim_t *a) {
    std::memset(a, 0, sizeof *a);
    a->end_value = 100;
    a->time = 500;
    a->repeat_cnt = 1;
    a->early_apply = 1;
    a->path_cb = kav_anim_path_linear;
}

KavCGuiAnim_t *kav_anim_start(const KavCGuiAnim_t *a) {
    if (!anim_ll_ready) return nullptr;
    // One variable and callback pair has one animation, so two never fight over a value. `a` must
    // not be a running copy, as this could free it before it is copied.
    if (a->exec_cb != nullptr) kav_anim_del(a->var, a->exec_cb);
    const bool wasEmpty = _KavCLinkList_is_empty(&anim_ll);
    if (wasEmpty) last_timer_run = kav_tick_get();
    KavCGuiAnim_t *n = static_cast<KavCGuiAnim_t *>(_KavCLinkList_ins_head(&anim_ll));
    if (n == nullptr) return nullptr;
    std::memcpy(n, a, sizeof *n);
    // A `var` that points at the caller's struct is redirected to the copy, because the caller's
    // struct may go out of scope.
    if (n->var == a) n->var = n;
    // Marked as done for the current round, so an animation started from a callback first advances
    // in the next run.
    n->run_round = anim_run_round & 1u;
    // The next run's elapsed time also covers the time before this start. If the last run was 20
    // ago and the next comes 10 later, -20 + 30 gives the true 10.
    if (!wasEmpty) n->act_time -= static_cast<int32_t>(kav_tick_elaps(last_timer_run));
    // animTimer may have stretched the period for step animations, which would hold up the new
    // one.
    if (anim_tmr != nullptr) kav_timer_set_period(anim_tmr, kAnimPeriod);
    anim_list_changed = true;
    animTimerPauseOrResume();
    if (n->early_apply) {
        // This call may come from a callback of an animation being advanced, so that animation's
        // state is put back afterwards.
        KavCGuiAnim_t *const savedAct = anim_act;
        const bool savedDeleted = anim_act_deleted;
        anim_act = n;
        anim_act_deleted = false;
        if (n->get_value_cb != nullptr) {
            const int32_t v = n->get_value_cb(n);
            if (!anim_act_deleted) {
                n->start_value += v;
                n->end_value += v;
            }
        }
        if (!anim_act_deleted && n->exec_cb != nullptr && n->var != nullptr) n->exec_cb(n->var, n->start_value);
        const bool gone = anim_act_deleted;
        anim_act = savedAct;
        anim_act_deleted = savedDeleted;
        if (gone) return nullptr;  // a callback deleted it at once
    }
    return n;
}

// A null `var` or `exec_cb` matches any, so two nulls delete everything. ready_cb is not called.
bool kav_anim_del(void *var, KavCGuiAnimExecCb_t exec_cb) {
    if (!anim_ll_ready) return false;
    bool deleted = false;
    void *n = _KavCLinkList_get_head(&anim_ll);
    while (n != nullptr) {
        // Read before animFree releases the node.
        void *next = _KavCLinkList_get_next(&anim_ll, n);
        KavCGuiAnim_t *a = static_cast<KavCGuiAnim_t *>(n);
        if ((var == nullptr || a->var == var) && (exec_cb == nullptr || a->exec_cb == exec_cb)) {
            animFree(a);
            anim_list_changed = true;
            deleted = true;
        }
        n = next;
    }
    if (deleted) animTimerPauseOrResume();
    return deleted;
}

void kav_anim_del_all(void) {
    if (!anim_ll_ready) return;
    while (void *n = _KavCLinkList_get_head(&anim_ll)) animFree(static_cast<KavCGuiAnim_t *>(n));
    anim_list_changed = true;
    animTimerPauseOrResume();
}

// Unlike in kav_anim_del, a null `var` matches only animations whose `var` is null.
KavCGuiAnim_t *kav_anim_get(void *var, KavCGuiAnimExecCb_t exec_cb) {
    if (!anim_ll_ready) return nullptr;
    for (void *n = _KavCLinkList_get_head(&anim_ll); n != nullptr; n = _KavCLinkList_get_next(&anim_ll, n)) {
        KavCGuiAnim_t *a = static_cast<KavCGuiAnim_t *>(n);
        if (a->var == var && (exec_cb == nullptr || a->exec_cb == exec_cb)) return a;
    }
    return nullptr;
}

uint16_t kav_anim_count_running(void) {
    return static_cast<uint16_t>(anim_ll_ready ? _KavCLinkList_get_len(&anim_ll) : 0);
}

// Remaining time. In a forward run at 100 of 500, with playback_time 200, playback_delay 50,
// repeat_delay 10 and repeat_cnt 2: 400 + 250 + 760 = 1410.
uint32_t kav_anim_get_playtime(const KavCGuiAnim_t *a) {
    if (a->repeat_cnt == KAV_ANIM_REPEAT_INFINITE) return 0xFFFFFFFFu;
    uint32_t t = static_cast<uint32_t>(a->time - a->act_time);
    if (!a->playback_now) t += a->playback_time + a->playback_delay;
    if (a->repeat_cnt > 1)
        t += (a->repeat_cnt - 1u) *
             (a->playback_delay + a->repeat_delay + a->playback_time + static_cast<uint32_t>(a->time));
    return t;
}

// `speed` is in units per second: 0 to 100 at 50 gives 100000 / 50 = 2000 ms. A result that would
// round down to 0 becomes 1.
uint32_t kav_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end) {
    if (speed == 0) return 0;  // no speed has no time; never divide by it
    const int64_t span = static_cast<int64_t>(end) - start;
    const uint32_t d = static_cast<uint32_t>(static_cast<uint64_t>(span < 0 ? -span : span) * 1000u);
    uint32_t t = d / speed;
    if (d < speed) ++t;
    return t;
}

// Advances by the time since the last run; last_timer_run moves along, so the next timer run does
// not count it again.
void kav_anim_refr_now(void) {
    if (anim_ll_ready) animTimer(anim_tmr);
}

int32_t kav_anim_path_linear(const KavCGuiAnim_t *a) { return animMix(a, animT(a)); }

// animTimer compares path_cb with this function to recognise step animations.
int32_t kav_anim_path_step(const KavCGuiAnim_t *a) {
    return a->act_time < a->time ? a->start_value : a->end_value;
}

int32_t kav_anim_path_ease_in(const KavCGuiAnim_t *a) { return animBezier(a, 50, 100); }
int32_t kav_anim_path_ease_out(const KavCGuiAnim_t *a) { return animBezier(a, 900, 950); }
int32_t kav_anim_path_ease_in_out(const KavCGuiAnim_t *a) { return animBezier(a, 50, 952); }
int32_t kav_anim_path_overshoot(const KavCGuiAnim_t *a) { return animBezier(a, 1000, 1300); }

// Five stretches: the approach, then two rebounds away from the end and back, of a 20th and a 40th
// of the span. From 0 to 100 they reach back to 95 and 98.
int32_t kav_anim_path_bounce(const KavCGuiAnim_t *a) {
    int32_t t = animT(a);
    // The span of two 32-bit values needs 33 bits.
    const int64_t diff = static_cast<int64_t>(a->end_value) - a->start_value;
    int64_t d;
    if (t <= 407) {
        t = (t * 2500) >> 10;
        d = diff;
    } else if (t <= 613) {
        t = 3064 - 5 * t;
        d = diff / 20;
    } else if (t <= 818) {
        t = 5 * t - 3070;
        d = diff / 20;
    } else if (t <= 920) {
        t = 9214 - 10 * t;
        d = diff / 40;
    } else {
        t = 10 * t - 9210;
        d = diff / 40;
    }
    // The stretch formulas run slightly over: 613 gives -1 and 1024 gives 1030.
    if (t < 0) t = 0;
    if (t > 1024) t = 1024;
    // This curve falls from 1024 to 0, so it scales the distance still missing from end_value.
    const int64_t b = kav_bezier3(static_cast<uint32_t>(t), 1024, 800, 500, 0);
    return static_cast<int32_t>(a->end_value - ((d * b) >> 10));
}

bool _kav_anim_blink(void *var, KavCGuiAnimExecCb_t cb, uint32_t period_ms) {
    kav_anim_del(var, cb);
    if (period_ms == 0) return false;
    KavCGuiAnim_t a;
    kav_anim_init(&a);
    a.var = var;
    a.exec_cb = cb;
    a.start_value = 1;
    a.end_value = 0;
    a.time = static_cast<int32_t>(period_ms > INT32_MAX ? INT32_MAX : period_ms);
    // A backward run of equal length makes the off phase: the step path holds 1 for one period,
    // then the swapped ends hold 0 for the next.
    a.playback_time = period_ms;
    a.repeat_cnt = KAV_ANIM_REPEAT_INFINITE;
    a.path_cb = kav_anim_path_step;
    return kav_anim_start(&a) != nullptr;
}
