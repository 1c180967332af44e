// Time to the first picture: the viewer's own main (kav_yd_main, the
// product's modules and path: settings, window, link, video view) run with
// the given arguments, and a probe on its GUI loop that sees the first
// present that drew a video layer. Prints, on exit:
//   main at <unix us> (process made at <unix us>)
//   loop running <us> after main
//   first picture presented <us> after main
// The wall clock lets a caller set main beside the time it launched wine
// (tools/viewer/first_picture.py does, against the sample box).
//   kav_first_picture.exe --host 127.0.0.1 --port N --pin HEX --test wait:2000
// Windows builds with the test hooks: it reads the presenter's counters.
#include "KavCYonder/app/KavYdMain.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCGui/device/driver/KavCDriverDirectX.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/window/KavCGuiApplication.h"

#include <windows.h>

#include <cstdio>

namespace {

KavCMonotonicTick_t main_at = 0;
int64_t first_us = -1;
int64_t loop_us = -1;  // the probe's first run: the window and the GUI are up
uint32_t presents_seen = 0;

// Microseconds since 1970 on the wall clock.
int64_t unixUs(FILETIME ft) {
    const int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return t / 10 - 11644473600LL * 1000000LL;
}

// Every loop step (a 1 ms timer): the first present that drew a video
// layer showed the first picture. Presents happen in the loop's pump, so it
// is seen in the step after it.
void probe(KavCGuiTimer_t *timer) {
    if (loop_us < 0) loop_us = KavCMonotonicClock_elapsedUs(main_at);
    const uint32_t presents = directx_test_presents();
    if (presents == presents_seen) return;
    presents_seen = presents;
    int32_t drawn[8];
    if (directx_test_draw_order(drawn, 8) == 0) return;
    first_us = KavCMonotonicClock_elapsedUs(main_at);
    kav_timer_del(timer);
}

// Posted before the viewer starts: runs in its loop's first step, after
// the GUI is up.
void startProbe(void *) {
    if (kav_timer_create(probe, 1, nullptr) == nullptr) std::printf("no probe\n");
}

}  // namespace

int main(int argc, char **argv) {
    main_at = KavCMonotonicClock_now();
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    FILETIME made{}, ended{}, kernel{}, user{};
    const bool haveMade = GetProcessTimes(GetCurrentProcess(), &made, &ended, &kernel, &user) != 0;
    KavCGuiApplication_post(startProbe, nullptr);
    const int rc = kav_yd_main(argc, argv);
    std::printf("main at %lld (process made at %lld)\n", static_cast<long long>(unixUs(now)),
                static_cast<long long>(haveMade ? unixUs(made) : 0));
    if (loop_us >= 0) std::printf("loop running %lld us after main\n", static_cast<long long>(loop_us));
    if (first_us >= 0) {
        std::printf("first picture presented %lld us after main\n", static_cast<long long>(first_us));
    } else {
        std::printf("no picture presented\n");
    }
    std::fflush(stdout);
    return rc;
}
