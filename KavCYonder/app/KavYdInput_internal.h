// KavCYonder/app/KavYdInput_internal.h
#pragma once
// The capture's logic, apart from the window messages that feed it, so that
// it runs (and is tested) on every system; the Windows part decodes the
// messages and calls these.
#include "KavCYonder/app/KavYdInputWin.h"

#include <cstdint>

enum : uint32_t {
    KAV_YD_KEY_CODES = 768,      // evdev key codes the box takes: 1..767
    KAV_YD_BUTTON_FIRST = 272,   // left, right, middle, side, extra
    KAV_YD_BUTTON_LAST = 276,
    KAV_YD_KEY_NOTES = 64,       // keys the hook saw that are not delivered yet
    // A key the hook left to the window that has not come this long after,
    // with nothing queued for the window any more, never will (another hook
    // ate it, the system kept it): keys the hook took after it go on.
    KAV_YD_KEY_PATIENCE_MS = 50,
};

// One key as the hook saw it. The hook sees every key first and in the order
// pressed, before the system queues the key's message for the window; keys it
// takes wait here until the window has delivered every key noted before them.
typedef struct YdKeyNote {
    uint32_t at;        // the platform's millisecond tick when the hook saw it
    uint16_t code;      // evdev code, 0 for none
    uint8_t scanCode;   // what the window's message is matched on
    bool extended;
    bool pressed;
    bool taken;         // the hook took it: it reaches the sink from here
} YdKeyNote;

// Who has a key down, as the hook saw its presses: the hook decides by the
// first press and keeps to it until the release, so that the system sees
// every key it sees pressed released too, and nothing else.
enum : uint8_t {
    YD_HELD_NOT = 0,
    YD_HELD_BY_WINDOW,   // the press went on: the system has the key down
    YD_HELD_BY_HOOK,     // the hook took the press: the system never saw it
};

// The module's state, shared by both parts.
struct YdInputState {
    const KavYdInputSink *sink;
    bool attached;
    bool active;
    bool keyDown[KAV_YD_KEY_CODES];     // reported pressed to the sink
    bool keyClaimed[KAV_YD_KEY_CODES];  // a chord's key: its release is swallowed
    uint8_t buttonsDown;                // bit n: button 272 + n held
    bool mouseCaptured;                 // the capture the buttons took
    uint8_t keyHolder[KAV_YD_KEY_CODES];  // YD_HELD_*
    YdKeyNote notes[KAV_YD_KEY_NOTES];  // a ring, oldest at noteFirst
    uint32_t noteFirst, noteCount;
    uint32_t notesTaken;                // how many of them the hook took
    bool keysTimer;                     // the give-up timer runs
};
YdInputState *ydInputState(void);

// Platform: take or give back the mouse for the window while buttons are held.
void ydPlatformMouseCapture(bool on);
// Platform: install or remove the low-level keyboard hook.
void ydPlatformHook(bool on);
// Platform: have ydKeysDeliver run soon from the window's own messages (the
// hook itself never calls the sink: every key on the machine waits on it).
void ydPlatformKeysWake(void);
// Platform: run ydKeysOverdue every few milliseconds while on. Its ticks come
// only when nothing else is queued for the window.
void ydPlatformKeysTimer(bool on);

// Every key held is reported released, then every button.
void ydLetGo(void);
void ydKey(uint32_t code, bool pressed);      // outside 1..767 ignored; repeats reach the sink once
void ydButton(uint32_t code, bool pressed);   // 272..276; a repeated state ignored
// A key message of the window (capture on): the chords, the swallowed
// releases of their keys, else the key itself.
void ydKeyMessage(uint32_t scanCode, bool extended, bool pressed, bool ctrlAndAlt);
// A key message as the window procedure gets it (`repeats` from its lParam):
// matched to the hook's notes, so that the keys the hook took before it reach
// the sink first and those after it follow; then ydKeyMessage.
void ydWindowKey(uint32_t scanCode, bool extended, bool pressed, uint32_t repeats, bool ctrlAndAlt);
// The hook's wake: taken keys with nothing ahead of them go to the sink.
void ydKeysDeliver(void);
// The give-up timer (`now` on the hook's clock): keys left to the window that
// are KAV_YD_KEY_PATIENCE_MS old are given up, and the taken ones behind them
// go to the sink.
void ydKeysOverdue(uint32_t now);
// The window lost the keyboard: keys left to the window are given up, the
// taken ones delivered, then everything held is let go.
void ydFocusLost(void);
// A wheel message's delta in 1/120 notches: clicks towards the user are
// positive on the vertical wheel, as the box counts them.
void ydWheel(int32_t delta, bool horizontal);
// Turning capture on or off: the portable half of KavYdInputWin_setActive.
void ydSetActive(bool active);

// What the low-level hook sees of a key and decides.
typedef struct YdHookKey {
    uint32_t vk;          // virtual key
    uint32_t scanCode;
    bool extended;
    bool pressed;
    bool altFlag;         // the hook structure's Alt flag
    bool ctrlHeld;        // GetAsyncKeyState of Ctrl
    bool background;      // the window is not the foreground window
} YdHookKey;
// True when the key was taken for the box (the system must not act on it).
// It is noted with `now` (the platform's millisecond tick) and reaches the
// sink later, in the order the hook saw it.
bool ydHookKey(const YdHookKey *key, uint32_t now);

#if defined(KAV_TEST_HOOKS)
// Tests: the capture as attached to no window, on or off.
void _kav_yd_input_reset(const KavYdInputSink *sink, bool active);
#endif
