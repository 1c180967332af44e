// KavCYonder/app/KavYdInput.cpp
#include "KavCYonder/app/KavYdInput_internal.h"

#include "KavCYonder/link/KavYdKeys.h"

#include <cstring>

namespace {

YdInputState g_state;

// Virtual keys the hook takes (the winuser.h numbers).
constexpr uint32_t kVkTab = 0x09;
constexpr uint32_t kVkEscape = 0x1B;
constexpr uint32_t kVkLeftWin = 0x5B;
constexpr uint32_t kVkRightWin = 0x5C;

constexpr uint32_t kCodeEnter = 28;
constexpr uint32_t kCodeKeypadEnter = 96;
constexpr uint32_t kCodeHome = 102;
constexpr uint32_t kCodeEnd = 107;

bool ydChord(uint32_t code, KavYdCommand_t *command) {
    switch (code) {
        case kCodeEnter:
        case kCodeKeypadEnter: *command = KAV_YD_CMD_FULL_SCREEN; return true;
        case kCodeHome: *command = KAV_YD_CMD_CONNECT_SCREEN; return true;
        case kCodeEnd: *command = KAV_YD_CMD_SECURE; return true;
        default: return false;
    }
}

void ydForgetClaims() { memset(g_state.keyClaimed, 0, sizeof(g_state.keyClaimed)); }

}  // namespace

YdInputState *ydInputState(void) { return &g_state; }

void ydKey(uint32_t code, bool pressed) {
    if (code < 1 || code >= KAV_YD_KEY_CODES) return;
    if (g_state.keyDown[code] == pressed) return;
    g_state.keyDown[code] = pressed;
    const KavYdInputSink *s = g_state.sink;
    if (s != nullptr && s->key != nullptr) s->key(s->user, code, pressed);
}

void ydButton(uint32_t code, bool pressed) {
    if (code < KAV_YD_BUTTON_FIRST || code > KAV_YD_BUTTON_LAST) return;
    const uint8_t bit = static_cast<uint8_t>(1u << (code - KAV_YD_BUTTON_FIRST));
    if (((g_state.buttonsDown & bit) != 0) == pressed) return;
    if (pressed) {
        g_state.buttonsDown = static_cast<uint8_t>(g_state.buttonsDown | bit);
        if (!g_state.mouseCaptured) {
            g_state.mouseCaptured = true;
            ydPlatformMouseCapture(true);
        }
    } else {
        g_state.buttonsDown = static_cast<uint8_t>(g_state.buttonsDown & ~bit);
        if (g_state.buttonsDown == 0 && g_state.mouseCaptured) {
            g_state.mouseCaptured = false;
            ydPlatformMouseCapture(false);
        }
    }
    const KavYdInputSink *s = g_state.sink;
    if (s != nullptr && s->button != nullptr) s->button(s->user, code, pressed);
}

void ydLetGo(void) {
    for (uint32_t code = 1; code < KAV_YD_KEY_CODES; ++code) {
        if (g_state.keyDown[code]) ydKey(code, false);
    }
    for (uint32_t code = KAV_YD_BUTTON_FIRST; code <= KAV_YD_BUTTON_LAST; ++code) ydButton(code, false);
}

void ydKeyMessage(uint32_t scanCode, bool extended, bool pressed, bool ctrlAndAlt) {
    const int32_t mapped = KavYdKeys_fromScanCode(scanCode, extended);
    const uint32_t code = mapped > 0 ? static_cast<uint32_t>(mapped) : 0;
    const KavYdInputSink *s = g_state.sink;
    if (pressed && code < KAV_YD_KEY_CODES && s != nullptr && s->command != nullptr && ctrlAndAlt) {
        KavYdCommand_t command;
        if (ydChord(code, &command)) {
            // Auto-repeat of a held chord asks once.
            if (!g_state.keyClaimed[code]) {
                g_state.keyClaimed[code] = true;
                s->command(s->user, command);
            }
            return;
        }
    }
    if (!pressed && code < KAV_YD_KEY_CODES && g_state.keyClaimed[code]) {
        g_state.keyClaimed[code] = false;
        return;
    }
    ydKey(code, pressed);
}

void ydWheel(int32_t delta, bool horizontal) {
    const KavYdInputSink *s = g_state.sink;
    if (s == nullptr || s->wheel == nullptr) return;
    // A notch away from the user is +120 on Windows and -1 on the box.
    const int32_t clicks = delta / 120;
    s->wheel(s->user, horizontal ? clicks : -clicks, horizontal);
}

bool ydHookKey(const YdHookKey *key) {
    const bool taken = key->vk == kVkLeftWin || key->vk == kVkRightWin || (key->vk == kVkTab && key->altFlag) ||
                       (key->vk == kVkEscape && (key->altFlag || key->ctrlHeld));
    if (!taken) return false;
    const int32_t mapped = KavYdKeys_fromScanCode(key->scanCode, key->extended);
    if (mapped <= 0 || static_cast<uint32_t>(mapped) >= KAV_YD_KEY_CODES) return false;
    const uint32_t code = static_cast<uint32_t>(mapped);
    if (key->pressed) {
        ydKey(code, true);
        return true;
    }
    if (g_state.keyDown[code]) {
        ydKey(code, false);
        return true;
    }
    return false;
}

void ydSetActive(bool active) {
    if (!g_state.attached || g_state.active == active) return;
    if (!active) ydLetGo();
    g_state.active = active;
    ydForgetClaims();
    ydPlatformHook(active);
}

#if defined(KAV_TEST_HOOKS)
void _kav_yd_input_reset(const KavYdInputSink *sink, bool active) {
    memset(&g_state, 0, sizeof(g_state));
    g_state.sink = sink;
    g_state.active = active;
}
#endif
