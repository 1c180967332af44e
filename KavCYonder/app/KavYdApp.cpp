// KavCYonder/app/KavYdApp.cpp
#include "KavCYonder/app/KavYdApp.h"

#include "kavCGui/hal/KavCGuiDisp.h"

int32_t ydDpx(int32_t n) { return ydDpxAt(n, kav_disp_get_dpi(nullptr)); }

int32_t ydDpxAt(int32_t n, uint32_t dpi) {
    // The 64-bit product cannot overflow; adding 80 rounds to nearest: 3 at 96 dpi gives 368 / 160
    // = 2.
    const int64_t v = (static_cast<int64_t>(n) * static_cast<int64_t>(dpi) + 80) / 160;
    // Zero or negative n also gives 1.
    if (v < 1) return 1;
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}
