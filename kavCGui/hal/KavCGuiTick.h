// kavCGui/hal/KavCGuiTick.h
#pragma once
#include <cstdint>

// The GUI's millisecond tick: a u32 that starts at 0 and wraps. The
// application loop advances it from the monotonic clock; tests advance it by
// hand. GUI thread only.
void kav_tick_inc(uint32_t ms);
uint32_t kav_tick_get(void);
uint32_t kav_tick_elaps(uint32_t prev);  // modulo 2^32, right across the wrap
// Back to 0 (the GUI's shut-down resets it with everything else).
void _kav_tick_reset(void);
