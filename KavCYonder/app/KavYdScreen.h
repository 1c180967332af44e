// KavCYonder/app/KavYdScreen.h
#pragma once
#include "KavCYonder/app/KavYdApp.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/time/KavCGuiTimer.h"

#include <cstddef>
#include <cstdint>

// Everything the viewer does on the main thread between start-up and
// shutdown: the 10 ms tick, the connect screen, the start of a connection,
// the top bar, the window title and the input sink that turns captured
// input into messages to the box. Everything here works on the one YdApp and
// runs on the main thread.

enum {
    KAV_YD_EVENTS_PER_TICK = 32,
    KAV_YD_BAR_DELAY_MS = 350,       // the pointer rests at the top edge this long before the bar shows
    KAV_YD_NO_PICTURE_MS = 8000,     // a scripted run gives up on a box that shows nothing after its welcome
    KAV_YD_ADDRESS_FIELD_MAX = 255,  // letters the address field takes
};

// Built once by the main function, both hidden. False when an object could
// not be made (what was made stays in the tree).
bool ydBuildPane(YdApp *app);  // focus group, pane, title, list, three fields, Connect button, message label
bool ydBuildBar(YdApp *app);   // the top bar with its label and three buttons

// The 10 ms GUI timer's callback; the timer's user data is the YdApp.
void ydTick(KavCGuiTimer_t *timer);
// Starts a connection to host:port; the caller has decoded the pin into
// app->opt.pin. True when the link started.
bool ydConnect(YdApp *app, const char *host, uint16_t port, const char *pinText);
// Ends any link and shows the connect screen with the message.
void ydShowConnect(YdApp *app, const char *message);
void ydTitle(YdApp *app);
// The title ydTitle sets, cut to the capacity at a character boundary.
void ydTitleText(const YdApp *app, char *out, size_t capacity);
void ydLayout(YdApp *app);

// GUI event callbacks; their user data is the YdApp.
void onConnectTyped(KavCGuiEvent_t *e);
void onBoxClicked(KavCGuiEvent_t *e);
void onBoxForget(KavCGuiEvent_t *e);
void onBarLeave(KavCGuiEvent_t *e);
void onBarFullScreen(KavCGuiEvent_t *e);
void onBarSecure(KavCGuiEvent_t *e);

// The input sink's callbacks (KavYdInputSink); `user` is the YdApp.
void sinkPointer(void *user, int32_t x, int32_t y);
void sinkButton(void *user, uint32_t code, bool pressed);
void sinkWheel(void *user, int32_t clicks, bool horizontal);
void sinkKey(void *user, uint32_t code, bool pressed);
void sinkCommand(void *user, KavYdCommand_t command);

#if defined(KAV_TEST_HOOKS)
// Test builds: connections start through this instead of KavYdLink_start
// (null restores it), so that a test plays the box over a scripted link.
void _kav_yd_screen_setLinkStart(KavYdLink *(*start)(const KavYdLinkOptions *options));
#endif
