// kavCGui/color/KavCColor_internal.h
#pragma once
#include "kavCGui/color/KavCColor.h"

// The run fill's twins: every x86-64 processor has SSE2, so kav_color_fill
// takes the vector one without a feature query; both write the same pixels.
void kav_color_fill_scalar(KavCGuiColor_t *dest, KavCGuiColor_t color, uint32_t count);
void kav_color_fill_sse2(KavCGuiColor_t *dest, KavCGuiColor_t color, uint32_t count);
bool kav_color_fill_sse2_available(void);
