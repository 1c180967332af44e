// kavCGui/util/KavCGuiAnim.h
#pragma once
#include <cstdint>

// Animations: one integer value driven from a start to an end over a time,
// through a path, with a start delay, an optional backward run and repeats.
// Every running animation is a copy in one list advanced by one GUI timer.
// GUI thread only.

typedef struct _KavCGuiAnim_t KavCGuiAnim_t;
typedef void (*KavCGuiAnimExecCb_t)(void *var, int32_t value);
typedef void (*KavCGuiAnimCb_t)(KavCGuiAnim_t *anim);
typedef int32_t (*KavCGuiAnimGetValueCb_t)(KavCGuiAnim_t *anim);
typedef int32_t (*KavCGuiAnimPathCb_t)(const KavCGuiAnim_t *anim);

enum : uint16_t { KAV_ANIM_REPEAT_INFINITE = 0xFFFF };

struct _KavCGuiAnim_t {
    void *var;
    KavCGuiAnimExecCb_t exec_cb;
    KavCGuiAnimCb_t start_cb;
    KavCGuiAnimCb_t ready_cb;  // when it ends, not when it is deleted
    KavCGuiAnimGetValueCb_t get_value_cb;
    KavCGuiAnimPathCb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t time;
    int32_t act_time;  // negative while a delay runs
    uint32_t playback_delay;
    uint32_t playback_time;
    uint32_t repeat_delay;
    uint16_t repeat_cnt;
    uint8_t early_apply : 1;
    uint8_t playback_now : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
};

void _kav_anim_core_init(void);
void _kav_anim_core_deinit(void);  // frees every running animation and the timer's state

void kav_anim_init(KavCGuiAnim_t *a);
KavCGuiAnim_t *kav_anim_start(const KavCGuiAnim_t *a);  // the running copy, or null
bool kav_anim_del(void *var, KavCGuiAnimExecCb_t exec_cb);
void kav_anim_del_all(void);
KavCGuiAnim_t *kav_anim_get(void *var, KavCGuiAnimExecCb_t exec_cb);
uint16_t kav_anim_count_running(void);
uint32_t kav_anim_get_playtime(const KavCGuiAnim_t *a);
uint32_t kav_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);  // 0 for speed 0
void kav_anim_refr_now(void);
// A text cursor's blink, restarted: `cb` gets 1 for `period_ms`, then 0 for
// as long, for ever. A period of 0 only stops the blink. False when no blink
// runs afterwards (period 0, or no memory): the caller keeps its cursor shown.
bool _kav_anim_blink(void *var, KavCGuiAnimExecCb_t cb, uint32_t period_ms);

int32_t kav_anim_path_linear(const KavCGuiAnim_t *a);
int32_t kav_anim_path_step(const KavCGuiAnim_t *a);
int32_t kav_anim_path_ease_in(const KavCGuiAnim_t *a);
int32_t kav_anim_path_ease_out(const KavCGuiAnim_t *a);
int32_t kav_anim_path_ease_in_out(const KavCGuiAnim_t *a);
int32_t kav_anim_path_overshoot(const KavCGuiAnim_t *a);
int32_t kav_anim_path_bounce(const KavCGuiAnim_t *a);

// The animation timer (tests read its period; the refresh calls it).
struct _KavCGuiTimer_t *_kav_anim_get_timer(void);
