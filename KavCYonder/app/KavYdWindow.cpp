// KavCYonder/app/KavYdWindow.cpp
// yonderMain's second half: the window and the GUI in a fixed order, the
// connection or the connect screen, the loop, and one line for every way a
// run ends.
#include "KavCYonder/app/KavYdMain_internal.h"

#include "KavCYonder/app/KavYdApp.h"
#include "KavCYonder/app/KavYdInputWin.h"
#include "KavCYonder/app/KavYdScreen.h"
#include "KavCYonder/app/KavYdScreen_internal.h"
#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCCoreLib/memory/KavCMemory.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCCoreLib/util/KavCScopeExit.h"
#include "kavCGui/core/KavCGuiObject.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/screen/KavCGuiScreen.h"
#include "kavCGui/time/KavCGuiTimer.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/video/KavCGuiVideoView.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiVideo.h"
#include "kavCGui/window/KavCWin32Input.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The drivers' records must outlive their display and devices: the whole run.
KavCGuiDispDrv_t dispDrv;
KavCGuiDispDrawBuf_t dispBuf;
KavCGuiIndevDrv_t mouseDrv;
KavCGuiIndevDrv_t keyDrv;
YdApp g_app;

int ydBringUp(YdApp *app) {
    kav_video_set_dpi_per_monitor();
    kav_video_set_open_size(1600, 900);
    kav_gui_init();
    if (!kav_video_init()) {
        KavCLog(0, "dizureruz: kav_video_init() failed -- no display\n");
        return KAV_APP_EXIT_UNAVAILABLE;
    }
    app->videoUp = true;
    int32_t w = 0, h = 0;
    kav_video_get_sizes(&w, &h);
    if (w <= 0 || h <= 0) return KAV_APP_EXIT_SOFTWARE;
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    app->drawBuf = kav_mem_alloc(static_cast<size_t>(pixels * sizeof(KavCGuiColor_t)));
    if (app->drawBuf == nullptr) return KAV_APP_EXIT_SOFTWARE;
    kav_disp_draw_buf_init(&dispBuf, app->drawBuf, nullptr, static_cast<uint32_t>(pixels));
    kav_disp_drv_init(&dispDrv);
    dispDrv.draw_buf = &dispBuf;
    dispDrv.flush_cb = kav_video_flush;
    dispDrv.hor_res = static_cast<KavCGuiCoord_t>(w);
    dispDrv.ver_res = static_cast<KavCGuiCoord_t>(h);
    app->disp = kav_disp_drv_register(&dispDrv);
    if (app->disp == nullptr) return KAV_APP_EXIT_SOFTWARE;

    KavCGuiObject_t *screen = kav_disp_get_scr_act(app->disp);
    app->view = KavCGuiVideoView_create(screen);
    app->status = app->view != nullptr ? kav_label_create(screen) : nullptr;
    if (app->view == nullptr || app->status == nullptr || !KavCGuiVideoView_openStream(app->view)) {
        KavCLog(0, "dizureruz: the video view could not be made\n");
        return KAV_APP_EXIT_SOFTWARE;
    }
    ydBuildPane(app);

    win32input_init();
    void *hwnd = ydWindowHandle();
    win32input_set_window(hwnd);
    kav_indev_drv_init(&mouseDrv);
    mouseDrv.type = KAV_INDEV_TYPE_POINTER;
    mouseDrv.read_cb = win32input_mouse_read;
    kav_indev_drv_register(&mouseDrv);
    kav_indev_drv_init(&keyDrv);
    keyDrv.type = KAV_INDEV_TYPE_KEYPAD;
    keyDrv.read_cb = win32input_keypad_read;
    kav_indev_set_group(kav_indev_drv_register(&keyDrv), app->group);

    app->sink.user = app;
    app->sink.pointer = sinkPointer;
    app->sink.button = sinkButton;
    app->sink.wheel = sinkWheel;
    app->sink.key = sinkKey;
    app->sink.command = sinkCommand;
    app->inputAttached = KavYdInputWin_attach(hwnd, &app->sink);
    if (!app->inputAttached && app->logger != nullptr) {
        KavCLogger_log(app->logger, 4, "dizureruz: the window's input could not be taken: view only");
    }
    KavYdInputWin_setActive(false);

    ydBuildBar(app);
    ydLayout(app);
    if (kav_timer_create(ydTick, 10, app) == nullptr) return KAV_APP_EXIT_SOFTWARE;
    return 0;
}

// The input, the link and the decoding thread end here, not in the middle
// of the process's exit. Again later does nothing.
void ydStopStream(YdApp *app) {
    KavYdInputWin_setActive(false);
    KavYdInputWin_detach();
    KavYdLink_stop(app->link);
    app->link = nullptr;
    KavCGuiVideoView_close(app->view);
    // The last list handed over is on the disk before the program ends.
    if (app->boxesSaver != nullptr) {
        ydReportSaves(app);
        uint32_t failed = 0;
        char path[1024];
        KavYdBoxesSaver_stop(app->boxesSaver, &failed, path, sizeof path);
        app->boxesSaver = nullptr;
        if (failed != 0 && app->logger != nullptr) {
            KavCLogger_log(app->logger, 4, "dizureruz: %s could not be written", path);
        }
    }
}

// What ydBringUp made, in reverse order, however far it got: the widgets
// first (the view gives its layer back while the device is there), then the
// toolkit, then the device. A device left for the process's exit has wine
// tear it down there, after the last line, slowly enough on a loaded machine
// to be killed for it. The window itself goes with the process: taking it
// away here costs two seconds under wine without a window manager.
void ydRelease(YdApp *app) {
    ydStopStream(app);
    if (app->disp != nullptr) kav_disp_remove(app->disp);
    app->disp = nullptr;
    // The toolkit freed them.
    app->view = app->status = app->pane = app->boxList = app->hostField = app->pinField = nullptr;
    app->passwordField = app->paneStatus = app->bar = app->barLabel = app->barSecure = nullptr;
    app->group = nullptr;
    if (kav_gui_is_initialized()) kav_deinit();
    KavCGuiApplication_reset();
    if (app->videoUp) kav_video_exit_keep_window();
    app->videoUp = false;
    kav_mem_free(app->drawBuf);
    app->drawBuf = nullptr;
}

unsigned ydClampUs(int64_t us) { return static_cast<unsigned>(std::clamp<int64_t>(us, 0, UINT32_MAX)); }

// The loop as the application runs it, with the steps that moved the
// pointer timed from the second picture on: the first one's textures and
// shaders are made, once, when it is presented.
int ydRunLoop(YdApp *app) {
    for (;;) {
        const bool timing = app->view != nullptr && KavCGuiVideoView_getShownCount(app->view) > 1;
        app->pointerMoved = false;
        app->welcomeTaken = false;
        const KavCMonotonicTick_t began = KavCMonotonicClock_now();
        const bool more = KavCGuiApplication_step(0xFFFFFFFFu);
        if (app->welcomeTaken) {
            ++app->welcomeSteps;
            app->welcomeStepMaxUs = std::max(app->welcomeStepMaxUs, KavCGuiApplication_lastStepUs());
        }
        if (timing && app->pointerMoved) {
            ++app->pointerSteps;
            const int64_t us = KavCGuiApplication_lastStepUs();
            if (us > app->pointerStepMaxUs) app->pointerStepMaxUs = us;
            if (us > KAV_YD_SLOW_STEP_US && app->slowSteps < KAV_YD_SLOW_STEPS_KEPT) {
                app->slowStep[app->slowSteps].atUs = began;
                app->slowStep[app->slowSteps].us = us;
                ++app->slowSteps;
            }
        }
        if (!more) return KavCGuiApplication_exitCode();
    }
}

}  // namespace

int ydWindowMain(KavCApplication_t *application, YdSettings *settings) {
    YdApp *app = &g_app;
    memset(app, 0, sizeof(*app));
    app->logger = KavCApplication_logger(application);
    app->lastX = app->lastY = -1;
    // The settings move into the state record; the caller clears its copy.
    app->opt = settings->opt;
    memcpy(app->password, settings->password, sizeof(app->password));
    if (settings->host[0] != '\0') {
        memcpy(app->passwordHost, settings->host, sizeof(app->passwordHost));
        app->passwordHost[sizeof(app->passwordHost) - 1] = '\0';
        app->passwordPort = settings->opt.port;
        memcpy(app->passwordPin, settings->opt.pin, sizeof(app->passwordPin));
    }
    app->boxes = settings->boxes;
    memcpy(app->boxesPath, settings->boxesPath, sizeof(app->boxesPath));
    app->steps = settings->steps;
    settings->steps = nullptr;
    auto wipe = kav::scope_exit([&] {
        kav_mem_secure_zero(app->password, sizeof(app->password));
        KavYdSteps_destroy(app->steps);
        app->steps = nullptr;
    });

    auto release = kav::scope_exit([&] { ydRelease(app); });
    const int up = ydBringUp(app);
    if (up != 0) return up;
    // Without its thread the list is written on this one, as before.
    if (app->boxesPath[0] != '\0') app->boxesSaver = KavYdBoxesSaver_start();

    if (settings->host[0] != '\0') {
        if (app->opt.port == 0 || !ydConnect(app, settings->host, app->opt.port, settings->pinHex)) {
            return KAV_APP_EXIT_SOFTWARE;
        }
    } else {
        ydShowConnect(app, app->boxesPath[0] != '\0' ? "" : "Boxes reached are not remembered this time (no settings folder).");
    }

    const bool scripted = app->steps != nullptr;
    int code = ydRunLoop(app);
    // Steps still there after the loop: the window closed before they ended,
    // which is no passed test.
    if (app->steps != nullptr && code == 0) {
        KavCLog(0, "dizureruz: --test: the window was closed before the steps ended\n");
        code = 2;
    }

    ydStopStream(app);
    if (app->logger != nullptr) {
        if (scripted) {
            KavCLogger_log(app->logger, 5,
                           "dizureruz: --test: the longest of %u loop step(s) moving the pointer took %u us, the "
                           "longest pointer send %u us",
                           app->pointerSteps, ydClampUs(app->pointerStepMaxUs), ydClampUs(app->pointerSendMaxUs));
            KavCLogger_log(app->logger, 5, "dizureruz: --test: the longest of %u loop step(s) taking a welcome took %u us",
                           app->welcomeSteps, ydClampUs(app->welcomeStepMaxUs));
            // On the clock every program of this machine reads (under wine
            // too), so a check can tell the viewer's stalls from the host's.
            for (uint32_t i = 0; i < app->slowSteps; ++i) {
                KavCLogger_log(app->logger, 5, "dizureruz: --test: a loop step moving the pointer took %u us from %lld us",
                               ydClampUs(app->slowStep[i].us), static_cast<long long>(app->slowStep[i].atUs));
            }
        }
        KavCLogger_log(app->logger, 5, "dizureruz: %u picture(s) shown", app->pictures);
    }
    return code;
}
