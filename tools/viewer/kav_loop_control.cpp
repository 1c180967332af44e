// A bare Win32 message loop with a small window of its own, run beside the
// viewer in the same wine prefix and on the same display: the loop does
// nothing but wait (5 ms at most) and dispatch, so any pass through it that
// takes far longer is a stall of the machine (wine, the X server, the host),
// not of a program. The end-to-end check sets the viewer's slow loop steps
// beside these, on the one clock both read.
//   kav_loop_control.exe MS
// Runs for MS milliseconds (100..600000). Prints "control from <us>" at the
// start, then one "stall <us> <length us>" line for each pass above 15 ms
// (flushed at once: the run may be ended early), and "control to <us>".
#include "kavCCoreLib/time/KavCMonotonicClock.h"

#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int64_t kStallUs = 15000;  // three times a pass that only waits
constexpr DWORD kWaitMs = 5;

LRESULT CALLBACK controlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int main(int argc, char **argv) {
    const long long ms = argc == 2 ? std::strtoll(argv[1], nullptr, 10) : 0;
    if (ms < 100 || ms > 600000) {
        std::printf("usage: kav_loop_control MS (100..600000)\n");
        return 64;
    }
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = controlProc;
    wc.hInstance = inst;
    wc.lpszClassName = L"KavLoopControl";
    RegisterClassW(&wc);
    // Small, in a corner and never active: the viewer keeps the keyboard.
    HWND hwnd = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, wc.lpszClassName, L"loop control",
                                WS_POPUP | WS_VISIBLE, 0, 0, 16, 16, nullptr, nullptr, inst, nullptr);
    if (hwnd == nullptr) {
        std::printf("no window\n");
        return 1;
    }
    timeBeginPeriod(1);
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    std::printf("control from %lld\n", static_cast<long long>(start));
    std::fflush(stdout);
    KavCMonotonicTick_t last = start;
    bool quit = false;
    while (!quit && KavCMonotonicClock_diffUs(start, last) < ms * 1000) {
        MsgWaitForMultipleObjectsEx(0, nullptr, kWaitMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) quit = true;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const KavCMonotonicTick_t now = KavCMonotonicClock_now();
        const int64_t pass = KavCMonotonicClock_diffUs(last, now);
        if (pass > kStallUs) {
            std::printf("stall %lld %lld\n", static_cast<long long>(last), static_cast<long long>(pass));
            std::fflush(stdout);
        }
        last = now;
    }
    std::printf("control to %lld\n", static_cast<long long>(last));
    std::fflush(stdout);
    timeEndPeriod(1);
    DestroyWindow(hwnd);
    return 0;
}
