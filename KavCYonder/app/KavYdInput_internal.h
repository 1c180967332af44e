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
};
YdInputState *ydInputState(void);

// Platform: take or give back the mouse for the window while buttons are held.
void ydPlatformMouseCapture(bool on);
// Platform: install or remove the low-level keyboard hook.
void ydPlatformHook(bool on);

// Every key held is reported released, then every button.
void ydLetGo(void);
void ydKey(uint32_t code, bool pressed);      // outside 1..767 ignored; repeats reach the sink once
void ydButton(uint32_t code, bool pressed);   // 272..276; a repeated state ignored
// A key message of the window (capture on): the chords, the swallowed
// releases of their keys, else the key itself.
void ydKeyMessage(uint32_t scanCode, bool extended, bool pressed, bool ctrlAndAlt);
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
} YdHookKey;
// True when the key was taken for the box (Windows must not act on it).
bool ydHookKey(const YdHookKey *key);

#if defined(KAV_TEST_HOOKS)
// Tests: the capture as attached to no window, on or off.
void _kav_yd_input_reset(const KavYdInputSink *sink, bool active);
#endif
