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

bool ydHookTakes(const YdHookKey *key) {
    return key->vk == kVkLeftWin || key->vk == kVkRightWin || (key->vk == kVkTab && key->altFlag) ||
           (key->vk == kVkEscape && (key->altFlag || key->ctrlHeld));
}

// The notes, oldest first.
YdKeyNote &ydNote(uint32_t i) { return g_state.notes[(g_state.noteFirst + i) % KAV_YD_KEY_NOTES]; }

// The oldest note out of the ring; a taken one is handed back to deliver.
YdKeyNote ydNotePop() {
    const YdKeyNote n = ydNote(0);
    g_state.noteFirst = (g_state.noteFirst + 1) % KAV_YD_KEY_NOTES;
    --g_state.noteCount;
    if (n.taken) --g_state.notesTaken;
    return n;
}

// A full ring makes room by giving up the oldest key left to the window; one
// full of taken keys (the window has not run since) refuses.
bool ydNotePush(const YdKeyNote &n) {
    if (g_state.noteCount == KAV_YD_KEY_NOTES) {
        if (ydNote(0).taken) return false;
        ydNotePop();
    }
    ydNote(g_state.noteCount) = n;
    ++g_state.noteCount;
    if (n.taken) ++g_state.notesTaken;
    return true;
}

void ydKeysTimer(bool on) {
    if (g_state.keysTimer == on) return;
    g_state.keysTimer = on;
    ydPlatformKeysTimer(on);
}

// The oldest notes up to `count`: taken keys delivered, the window's given up.
void ydGiveUpNotes(uint32_t count) {
    while (count-- > 0 && g_state.noteCount > 0) {
        const YdKeyNote n = ydNotePop();
        if (n.taken) ydKey(n.code, n.pressed);
    }
}

// Where a key message of the window stands among the notes: the first note
// left to the window that it matches, or with `nextOnly` the next such note
// if it matches; noteCount when none.
uint32_t ydNoteOf(uint32_t scanCode, bool extended, bool pressed, bool nextOnly) {
    for (uint32_t i = 0; i < g_state.noteCount; ++i) {
        const YdKeyNote &n = ydNote(i);
        if (n.taken) continue;
        if (n.scanCode == scanCode && n.extended == extended && n.pressed == pressed) return i;
        if (nextOnly) break;
    }
    return g_state.noteCount;
}

void ydForgetNotes() {
    g_state.noteFirst = g_state.noteCount = g_state.notesTaken = 0;
    memset(g_state.keyHolder, 0, sizeof(g_state.keyHolder));
    ydKeysTimer(false);
}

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

void ydWindowKey(uint32_t scanCode, bool extended, bool pressed, uint32_t repeats, bool ctrlAndAlt) {
    // The system may fold auto-repeats into one message; between the presses
    // it folded only keys the hook took can stand.
    for (uint32_t r = 0; r < (repeats > 0 ? repeats : 1); ++r) {
        const uint32_t at = ydNoteOf(scanCode, extended, pressed, r > 0);
        if (at == g_state.noteCount) {
            // Not seen by the hook (it was not in, or the message was made
            // up): there is no order to keep.
            if (r == 0) ydKeyMessage(scanCode, extended, pressed, ctrlAndAlt);
            return;
        }
        // The window's keys come in the order the hook saw them: those noted
        // before this one are not coming.
        ydGiveUpNotes(at);
        ydNotePop();
        ydKeyMessage(scanCode, extended, pressed, ctrlAndAlt);
        ydKeysDeliver();
    }
}

void ydKeysDeliver(void) {
    // Each note is out of the ring before the sink runs, and the ring is read
    // afresh after it.
    while (g_state.noteCount > 0 && ydNote(0).taken) {
        const YdKeyNote n = ydNotePop();
        ydKey(n.code, n.pressed);
    }
    if (g_state.notesTaken == 0) ydKeysTimer(false);
}

void ydKeysOverdue(uint32_t now) {
    while (g_state.noteCount > 0 && (ydNote(0).taken || now - ydNote(0).at >= KAV_YD_KEY_PATIENCE_MS)) {
        ydGiveUpNotes(1);
    }
    if (g_state.notesTaken == 0) ydKeysTimer(false);
}

void ydFocusLost(void) {
    ydGiveUpNotes(g_state.noteCount);
    ydKeysTimer(false);
    ydLetGo();
}

bool ydHookKey(const YdHookKey *key, uint32_t now) {
    const int32_t mapped = KavYdKeys_fromScanCode(key->scanCode, key->extended);
    const uint32_t code =
        mapped > 0 && static_cast<uint32_t>(mapped) < KAV_YD_KEY_CODES ? static_cast<uint32_t>(mapped) : 0;
    uint8_t *holder = code != 0 ? &g_state.keyHolder[code] : nullptr;
    bool take;
    if (key->background) {
        // Behind other windows the keys are theirs, but the system never saw
        // the press of a key the hook holds: its release stays here too.
        if (key->pressed || holder == nullptr || *holder != YD_HELD_BY_HOOK) return false;
        *holder = YD_HELD_NOT;
        take = true;
    } else if (key->pressed) {
        // A repeat of a press the system never saw is the hook's whatever the
        // modifiers are now; a repeat of one the system has is taken when the
        // system would act on it, and the hold stays the window's.
        take = (holder != nullptr && *holder == YD_HELD_BY_HOOK) || (code != 0 && ydHookTakes(key));
        if (holder != nullptr && *holder == YD_HELD_NOT) *holder = take ? YD_HELD_BY_HOOK : YD_HELD_BY_WINDOW;
    } else {
        take = holder != nullptr && *holder == YD_HELD_BY_HOOK;
        if (holder != nullptr) *holder = YD_HELD_NOT;
    }
    const YdKeyNote note{now, static_cast<uint16_t>(code), static_cast<uint8_t>(key->scanCode & 0xFFu), key->extended,
                         key->pressed, take};
    if (!ydNotePush(note)) {
        // Full of taken keys the window has not run to deliver: this one goes
        // to the system as it is, and through the window to the box.
        if (take && key->pressed) *holder = YD_HELD_BY_WINDOW;
        return false;
    }
    if (take) {
        if (ydNote(0).taken) ydPlatformKeysWake();
        ydKeysTimer(true);
    }
    return take;
}

void ydSetActive(bool active) {
    if (!g_state.attached || g_state.active == active) return;
    // What the hook took still reaches the box before everything is let go.
    if (!active) ydFocusLost();
    g_state.active = active;
    ydForgetClaims();
    ydForgetNotes();
    ydPlatformHook(active);
}

#if defined(KAV_TEST_HOOKS)
void _kav_yd_input_reset(const KavYdInputSink *sink, bool active) {
    memset(&g_state, 0, sizeof(g_state));
    g_state.sink = sink;
    g_state.active = active;
}
#endif
