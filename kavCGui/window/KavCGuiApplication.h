// kavCGui/window/KavCGuiApplication.h
#pragma once
#include <cstdint>

// The GUI application loop: the main thread's heartbeat. One step pumps the
// window, runs the callbacks other threads posted before the step began,
// advances the millisecond tick from the monotonic clock, runs the due
// timers, and sleeps until the next timer, input or a wake.
// KavCGuiApplication_post and _wake may be called from any thread; the rest
// belongs to the main thread.

typedef void (*KavCGuiApplicationCb_t)(void *user_data);

bool KavCGuiApplication_step(uint32_t max_sleep_ms);  // false when the loop must end
int32_t KavCGuiApplication_run(void);  // KavCGuiApplication_step until it says stop; then the exit code
// What the loop ends with: the code given to _quit, 0 when it was not quit.
int32_t KavCGuiApplication_exitCode(void);
// The last step's own time in microseconds: pumping, posted callbacks and
// timers, without its sleep.
int64_t KavCGuiApplication_lastStepUs(void);
void KavCGuiApplication_quit(int32_t code);
bool KavCGuiApplication_isQuitting(void);
// False (nothing queued, the data stays the caller's) for a null callback or
// when the item cannot be queued.
bool KavCGuiApplication_post(KavCGuiApplicationCb_t cb, void *user_data);
void KavCGuiApplication_wake(void);
// Drops queued callbacks without calling them and starts the loop afresh.
void KavCGuiApplication_reset(void);

#if defined(KAV_TEST_HOOKS)
// Test builds: the loop reads this clock (microseconds) instead of the
// monotonic one; null restores the monotonic clock.
void KavCGuiApplication_setClock(int64_t (*now_us)(void));
#endif
