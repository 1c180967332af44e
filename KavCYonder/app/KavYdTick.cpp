// KavCYonder/app/KavYdTick.cpp
// The viewer's 10 ms tick, the link's events, the top bar and the input
// sink.
#include "KavCYonder/app/KavYdScreen.h"

#include "KavCYonder/app/KavYdScreen_internal.h"
#include "KavCYonder/link/KavYdFit.h"
#include "kavCCoreLib/string/KavCFormat.h"
#include "kavCCoreLib/thread/KavCThread.h"
#include "kavCCoreLib/time/KavCMonotonicClock.h"
#include "kavCGui/core/KavCGuiObjPos.h"
#include "kavCGui/hal/KavCGuiTick.h"
#include "kavCGui/indev/KavCGuiGroup.h"
#include "kavCGui/widget/label/KavCGuiLabel.h"
#include "kavCGui/widget/textbox/KavCGuiTextbox.h"
#include "kavCGui/window/KavCGuiApplication.h"
#include "kavCGui/window/KavCGuiVideo.h"

#include <cstdlib>
#include <cstring>

namespace {

// Runs the connected viewer from a timer while the input sinks feed it between ticks. Each tick
// carries out the one stored command, then updates the top bar, takes the link's events and
// advances the test steps. The sinks record where the pointer is, which decides when the bar
// shows, and forward input to the box only while a picture is showing and the box takes input.
// Commands from the bar or the sink are only stored in pendingCommand. A closed link likewise just
// sets endedLink, and ydTakeEvents shows the connect screen after its event loop has stopped.
bool ydWithin(const KavCGuiObject_t *obj, int32_t x, int32_t y) {
    KavCGuiArea_t a;
    kav_gui_obj_get_coords(obj, &a);
    return x >= a.x1 && x <= a.x2 && y >= a.y1 && y <= a.y2;
}

void ydStatus(YdApp *app, const char *text) {
    if (app->status != nullptr) kav_label_set_text(app->status, text);
}

// The stored command may no longer fit the state by the time the tick gets here, so each case
// checks what it needs. 0 means no command and falls to the default.
void ydCarryOut(YdApp *app, int command) {
    switch (command) {
    case KAV_YD_CMD_FULL_SCREEN:
        kav_video_set_fullscreen(!kav_video_is_fullscreen());
        break;
    case KAV_YD_CMD_SECURE:
        if (app->link != nullptr && app->input && app->showing) {
            ydLog(app, 5, "the secure key to %s", ydBoxName(app));
            KavYdLink_secure(app->link);
        }
        break;
    case KAV_YD_CMD_CONNECT_SCREEN:
        // Ignored while test steps run: the script alone decides when the viewer ends.
        if (app->link != nullptr && app->steps == nullptr) {
            char message[128];
            kav_snprintf(message, sizeof message, "Left %s.", ydBoxName(app));
            ydLog(app, 5, "%s", message);
            ydShowConnect(app, message);
        }
        break;
    default:
        break;
    }
}

// Shows the bar after the pointer has rested at the top edge, and hides it once the pointer is
// clearly below. The gap keeps it from flickering at its own lower edge.
void ydTopBar(YdApp *app) {
    if (app->bar == nullptr) return;
    if (app->barShown) {
        KavCGuiArea_t a;
        kav_gui_obj_get_coords(app->bar, &a);
        // With the bar's bottom at 39 and ydDpx(24) equal to 24, it hides from y = 64 on. The sum
        // is done in 64 bits so that it cannot overflow.
        if (static_cast<int64_t>(app->ptrY) > static_cast<int64_t>(a.y2) + ydDpx(24)) {
            // overBar is cleared as well, or clicks and wheel turns would stay blocked until the
            // pointer next moved.
            app->barShown = app->overBar = false;
            ydShowObj(app->bar, false);
        }
        return;
    }
    if (!app->showing || !app->atTop || kav_tick_elaps(app->topSince) < KAV_YD_BAR_DELAY_MS) return;
    if (app->barLabel != nullptr) {
        char text[320];
        kav_snprintf(text, sizeof text,
                     "%s\nCtrl+Alt+Home leaves, Ctrl+Alt+Enter full screen, Ctrl+Alt+End the box's Ctrl+Alt+Del",
                     ydBoxName(app));
        kav_label_set_text(app->barLabel, text);
    }
    ydShowObj(app->barSecure, app->input);
    kav_gui_obj_align(app->bar, KAV_ALIGN_TOP_MID, 0, 0);
    ydShowObj(app->bar, true);
    app->barShown = true;
    // The coordinates are right only after the layout is brought up to date, and the next line
    // reads them.
    kav_gui_obj_update_layout(app->bar);
    // Worked out here because the pointer may be resting, with no move coming to set it.
    app->overBar = ydWithin(app->bar, app->ptrX, app->ptrY);
}

void ydWelcome(YdApp *app, const KavYdEvent &ev) {
    ydCopyText(app->box, sizeof app->box, ev.box);
    app->boxW = ev.width;
    app->boxH = ev.height;
    // At least 1, for two reasons: sizes are divided by it, and a boxScale below 1 elsewhere means
    // that no welcome came.
    app->boxScale = ev.scale < 1 ? 1 : ev.scale;
    // The box can take input away but not grant it to a viewer started as view only.
    app->input = app->input && ev.input;
    app->locked = ev.locked;
    // Starts the time limit within which ydRunSteps expects the first picture.
    app->welcomedAt = kav_tick_get();
    ydLog(app, 5, "%s: %dx%d pixels, scale %d, %s, %s", app->box, ev.width, ev.height, ev.scale,
          app->input ? "input taken" : "view only", app->locked ? "locked" : "unlocked");
    char text[160];
    kav_snprintf(text, sizeof text, "%s -- waiting for the picture", app->box);
    ydStatus(app, text);
    ydTitle(app);
    app->welcomeTaken = true;
    // Written by the saver's thread: this one must not wait on the disk.
    if (KavYdBoxes_remember(&app->boxes, app->box, app->host, app->opt.port, app->pinHex)) ydSaveBoxes(app);
}

void ydPicture(YdApp *app, KavYdEvent &ev) {
    app->pictureW = ev.width;
    app->pictureH = ev.height;
    // The time around the push is stored in the event, and KavYdSteps_event then uses it to split
    // the measured lag.
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    const bool taken = app->view != nullptr && ev.data != nullptr &&
                       KavCGuiVideoView_pushAccessUnit(app->view, ev.data, ev.size);
    ev.decodeUs = KavCMonotonicClock_elapsedUs(start);
    if (!taken) ydLog(app, 4, "a picture the view would not take");
    // The credit comes back whether or not the view took it: the box must
    // not stall on a picture that was dropped here.
    KavYdLink_ack(app->link);
    if (!app->showing) {
        // Set by the first picture; from here on input flows to the box and the top bar may
        // appear.
        app->showing = true;
        ydStatus(app, "");
    }
    ++app->pictures;
}

void ydClosed(YdApp *app, const KavYdEvent &ev) {
    app->showing = false;
    app->closed = true;
    ydLog(app, 5, "%s", ev.text);
    char text[320];
    kav_snprintf(text, sizeof text, "Disconnected: %s", ev.text);
    ydStatus(app, text);
    ydTitle(app);
    // With test steps the screen stays as it is, and ydRunSteps chooses the exit code.
    if (app->steps != nullptr) return;
    app->endedLink = true;
    // Still below 1 when no welcome arrived, so the connection never came about.
    if (app->boxScale < 1) {
        kav_snprintf(text, sizeof text, "Could not connect: %s", ev.text);
    } else {
        kav_snprintf(text, sizeof text, "Disconnected from %s: %s", ydBoxName(app), ev.text);
    }
    // Copied because the event is freed before ydLinkEnded uses the text.
    ydCopyText(app->endedWhy, sizeof app->endedWhy, text);
}

void ydEvent(YdApp *app, KavYdEvent &ev) {
    switch (ev.kind) {
    case KAV_YD_EV_WELCOME:
        ydWelcome(app, ev);
        break;
    case KAV_YD_EV_PICTURE:
        ydPicture(app, ev);
        break;
    case KAV_YD_EV_STATE:
        app->locked = ev.locked;
        ydLog(app, 5, "the session is %s", app->locked ? "locked" : "unlocked");
        ydTitle(app);
        break;
    case KAV_YD_EV_ERROR:
        ydLog(app, 4, "the box said: %s", ev.text);
        // Only remembered here; ydLinkEnded reads it when the link closes.
        if (std::strcmp(ev.code, "auth") == 0) app->askPassword = true;
        // Once a picture is showing, the message goes to the log alone.
        if (!app->showing) ydStatus(app, ev.text);
        break;
    case KAV_YD_EV_CLOSED:
        ydClosed(app, ev);
        break;
    case KAV_YD_EV_SHOT:
        break;
    }
}

// Back to the connect screen after the link ended; after a refused password
// with the box's address and pin filled in, ready for another try.
void ydLinkEnded(YdApp *app) {
    // The address and pin are copied before ydShowConnect and put into its fields afterwards. The
    // port is added only when it is not the default, in the "host:port" form the connect screen
    // reads.
    char target[80];
    if (app->opt.port == KAV_YD_DEFAULT_PORT) {
        kav_snprintf(target, sizeof target, "%s", app->host);
    } else {
        kav_snprintf(target, sizeof target, "%s:%u", app->host, static_cast<unsigned>(app->opt.port));
    }
    char pin[65];
    ydCopyText(pin, sizeof pin, app->pinHex);
    const bool ask = app->askPassword;
    // Both flags are cleared before the screen changes, so the next connection starts without
    // them.
    app->askPassword = false;
    app->endedLink = false;
    ydShowConnect(app, app->endedWhy);
    if (!ask) return;
    if (app->hostField != nullptr) kav_textbox_set_text(app->hostField, target);
    if (app->pinField != nullptr) kav_textbox_set_text(app->pinField, pin);
    kav_gui_group_focus_obj(app->passwordField);
}

// With steps set to null, later ticks run no more of the script. Callers must not use app->steps
// after this.
void ydQuit(YdApp *app, int32_t code) {
    KavYdSteps_destroy(app->steps);
    app->steps = nullptr;
    KavCGuiApplication_quit(code);
}

// Ends the viewer with 0 when all steps passed, 2 when a step failed or no picture came, and 69
// when the link closed before the welcome.
void ydRunSteps(YdApp *app) {
    if (app->steps == nullptr) return;
    if (app->boxScale > 0 && !app->showing && !app->closed) {
        if (kav_tick_elaps(app->welcomedAt) >= KAV_YD_NO_PICTURE_MS) {
            ydLog(app, 3, "--test: no picture came");
            ydQuit(app, 2);
        }
        return;
    }
    // Before the welcome it just waits, with no time limit of its own.
    if (!app->showing && !app->closed) return;
    if (app->boxScale < 1) {
        ydQuit(app, 69);  // the link closed before the box's welcome
        return;
    }
    const int32_t scale = app->boxScale;
    // Steps use logical pixels: a box of 3840x2160 at scale 2 is 1920x1080 to them.
    if (KavYdSteps_run(app->steps, app->link, kav_tick_get(), app->boxW / scale, app->boxH / scale)) return;
    const int failed = KavYdSteps_failures(app->steps);
    ydLog(app, failed != 0 ? 3 : 5, "--test: done, %d step(s) failed", failed);
    ydQuit(app, failed != 0 ? 2 : 0);
}

#if defined(KAV_TEST_HOOKS)
// Test builds only: KAV_YD_TEST_POINTER_WAIT_MS (1..1000) makes the loop
// wait that long before each pointer send, as a loop that waited on the box
// would, so the end-to-end check of the loop's steps can be seen failing.
void ydTestPointerWait() {
    // Read once, at the first call. Text that is not a number, or a value such as 2000, gives 0
    // and no wait.
    static const uint32_t waitMs = [] {
        const char *text = std::getenv("KAV_YD_TEST_POINTER_WAIT_MS");
        const long long v = text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
        return static_cast<uint32_t>(v >= 1 && v <= 1000 ? v : 0);
    }();
    if (waitMs != 0) kav_sleepms(waitMs);
}
#endif

YdApp *ydSinkApp(void *user) { return static_cast<YdApp *>(user); }

// Input reaches the box only while it takes input and shows a picture.
bool ydInputFlows(const YdApp *app) { return app != nullptr && app->link != nullptr && app->input && app->showing; }

// There is one slot, so of two commands within a tick the later one wins.
void ydStore(KavCGuiEvent_t *e, KavYdCommand_t command) {
    auto *app = static_cast<YdApp *>(kav_gui_event_get_user_data(e));
    if (app != nullptr) app->pendingCommand = command;
}

}  // namespace

bool ydTakeEvents(YdApp *app, bool *full) {
    int i = 0;
    // The budget keeps a busy link from holding up the loop, and endedLink stops it at the event
    // that closed the link.
    for (; i < KAV_YD_EVENTS_PER_TICK && app->link != nullptr && !app->endedLink; ++i) {
        KavYdEvent ev;
        if (!KavYdLink_next(app->link, &ev)) break;
        ydEvent(app, ev);
        // Must follow ydEvent, which fills in decodeUs, and come before the free, since a shot's
        // data is written from the event.
        KavYdSteps_event(app->steps, &ev, kav_tick_get());
        KavYdEvent_free(&ev);
    }
    if (full != nullptr) *full = i == KAV_YD_EVENTS_PER_TICK;
    if (app->endedLink) {
        ydLinkEnded(app);
        return false;
    }
    return app->link != nullptr;
}

void ydTick(KavCGuiTimer_t *timer) {
    if (timer == nullptr || timer->user_data == nullptr) return;
    YdApp *app = static_cast<YdApp *>(timer->user_data);
    ydLayout(app);
    // Taken and cleared before it is carried out, so a command stored meanwhile waits for the next
    // tick instead of being lost.
    const int command = app->pendingCommand;
    app->pendingCommand = 0;
    ydCarryOut(app, command);
    ydReportSaves(app);
    // Tested after the command, which may have left the box.
    if (app->link == nullptr) return;
    ydTopBar(app);
    if (!ydTakeEvents(app)) return;
    ydRunSteps(app);
}

void onBarLeave(KavCGuiEvent_t *e) { ydStore(e, KAV_YD_CMD_CONNECT_SCREEN); }
void onBarFullScreen(KavCGuiEvent_t *e) { ydStore(e, KAV_YD_CMD_FULL_SCREEN); }
void onBarSecure(KavCGuiEvent_t *e) { ydStore(e, KAV_YD_CMD_SECURE); }

// Keeps the bar's state up to date first, even in view-only mode, and only then decides whether
// the move goes to the box.
void sinkPointer(void *user, int32_t x, int32_t y) {
    YdApp *app = ydSinkApp(user);
    if (app == nullptr) return;
    app->ptrX = x;
    app->ptrY = y;
    app->pointerMoved = true;
    app->overBar = app->barShown && app->bar != nullptr && ydWithin(app->bar, x, y);
    if (y > ydDpx(3)) {
        app->atTop = false;
    } else if (!app->atTop) {
        // The time is set only on entering the top strip, so small moves within it do not restart
        // the delay.
        app->atTop = true;
        app->topSince = kav_tick_get();
    }
    if (!ydInputFlows(app) || app->boxScale <= 0 || app->overBar || app->view == nullptr) return;
    KavCGuiArea_t a;
    kav_gui_obj_get_coords(app->view, &a);
    // The corner coordinates are inclusive, hence the + 1: 0 to 1919 is 1920 wide.
    const KavYdRect area{a.x1, a.y1, a.x2 - a.x1 + 1, a.y2 - a.y1 + 1};
    int32_t pw = 0, ph = 0;
    KavCGuiVideoView_getVideoSize(app->view, &pw, &ph);
    // Until the view knows its video size, the size from the last picture event stands in.
    if (pw <= 0 || ph <= 0) {
        pw = app->pictureW;
        ph = app->pictureH;
    }
    KavYdRect picture;
    KavYdFit_contain(&picture, &area, pw, ph);
    int32_t bx = 0, by = 0;
    KavYdFit_toBox(&picture, app->boxW / app->boxScale, app->boxH / app->boxScale, x, y, &bx, &by);
    // Several window positions can map to one box position, for example when the picture is
    // enlarged; repeats are not sent.
    if (bx == app->lastX && by == app->lastY) return;
#if defined(KAV_TEST_HOOKS)
    ydTestPointerWait();
#endif
    const KavCMonotonicTick_t start = KavCMonotonicClock_now();
    KavYdLink_pointer(app->link, bx, by);
    const int64_t us = KavCMonotonicClock_elapsedUs(start);
    if (us > app->pointerSendMaxUs) app->pointerSendMaxUs = us;
    app->lastX = bx;
    app->lastY = by;
}

// boxButtons holds one bit for each button whose press was sent: code 272 is bit 0, 274 is bit 2.
// A release goes out only for such a press, even over the bar, so a drag that ends there does not
// leave the button down.
void sinkButton(void *user, uint32_t code, bool pressed) {
    YdApp *app = ydSinkApp(user);
    if (!ydInputFlows(app) || code < 272 || code > 279) return;
    const uint8_t bit = static_cast<uint8_t>(1u << (code - 272));
    if (pressed) {
        if (app->overBar) return;  // a press meant for the bar
        app->boxButtons = static_cast<uint8_t>(app->boxButtons | bit);
    } else {
        if ((app->boxButtons & bit) == 0) return;  // its press never went
        app->boxButtons = static_cast<uint8_t>(app->boxButtons & ~bit);
    }
    KavYdLink_button(app->link, static_cast<int32_t>(code), pressed);
}

void sinkWheel(void *user, int32_t clicks, bool horizontal) {
    YdApp *app = ydSinkApp(user);
    if (!ydInputFlows(app) || app->overBar) return;
    KavYdLink_wheel(app->link, clicks, horizontal);
}

// Unlike buttons and the wheel, keys still go to the box while the pointer is over the bar.
void sinkKey(void *user, uint32_t code, bool pressed) {
    YdApp *app = ydSinkApp(user);
    if (!ydInputFlows(app) || code > 767) return;
    KavYdLink_key(app->link, static_cast<int32_t>(code), pressed);
}

// Does not ask whether input flows, so commands also work in view-only mode or before the first
// picture.
void sinkCommand(void *user, KavYdCommand_t command) {
    YdApp *app = ydSinkApp(user);
    if (app != nullptr) app->pendingCommand = command;
}
