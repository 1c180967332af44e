// kavCGui/time/KavCGuiTimer.h
#pragma once
#include <cstdint>

// Software timers run by one handler from the application loop: display
// refresh, input reading, animations and the application's own periodic work.
// GUI thread only.

typedef struct _KavCGuiTimer_t KavCGuiTimer_t;
typedef void (*KavCGuiTimerCb_t)(KavCGuiTimer_t *timer);

struct _KavCGuiTimer_t {
    uint32_t period;
    uint32_t last_run;
    KavCGuiTimerCb_t timer_cb;
    void *user_data;
    int32_t repeat_count;  // -1 for ever; n > 0 runs n more times; 0 finished
    uint32_t paused : 1;
    // The handler call in which the timer last ran (a timer runs at most once
    // per handler call and tick, so a period-0 timer cannot keep a handler
    // call going).
    uint32_t run_call;
};

void _kav_timer_core_init(void);
// Frees every timer and resets the handler's state (GUI shut-down).
void _kav_timer_core_deinit(void);

KavCGuiTimer_t *kav_timer_create(KavCGuiTimerCb_t cb, uint32_t period, void *user_data);  // null when out of memory
KavCGuiTimer_t *kav_timer_create_basic(void);
void kav_timer_del(KavCGuiTimer_t *timer);
void kav_timer_pause(KavCGuiTimer_t *timer);
void kav_timer_resume(KavCGuiTimer_t *timer);
void kav_timer_set_cb(KavCGuiTimer_t *timer, KavCGuiTimerCb_t cb);
void kav_timer_set_period(KavCGuiTimer_t *timer, uint32_t period);
void kav_timer_set_repeat_count(KavCGuiTimer_t *timer, int32_t repeat_count);
void kav_timer_ready(KavCGuiTimer_t *timer);  // due at the next handler run
void kav_timer_reset(KavCGuiTimer_t *timer);
void kav_timer_enable(bool on);
uint8_t kav_timer_get_idle(void);
KavCGuiTimer_t *kav_timer_get_next(KavCGuiTimer_t *timer);  // null: the first

// Milliseconds until the next timer is due: 0 when one is due already,
// 0xFFFFFFFF with no unpaused timer, 1 when the handler did not run
// (re-entered or disabled).
uint32_t kav_timer_handler(void);
