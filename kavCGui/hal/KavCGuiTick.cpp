// kavCGui/hal/KavCGuiTick.cpp
#include "kavCGui/hal/KavCGuiTick.h"

namespace {
// Holds one wrapping counter; unsigned subtraction yields 32 for an interval from 0xFFFFFFF0 to
// 0x10.
uint32_t sys_time = 0;
}

void kav_tick_inc(uint32_t ms) { sys_time += ms; }
uint32_t kav_tick_get(void) { return sys_time; }
uint32_t kav_tick_elaps(uint32_t prev) { return sys_time - prev; }
void _kav_tick_reset(void) { sys_time = 0; }
