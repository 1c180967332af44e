// kavCGui/window/KavCWin32Input.cpp
// The portable part of the Win32 input driver: key translation, the pointer
// and key rings and the read callbacks. KavCWin32InputWin.cpp feeds it from
// the window procedure.
#include "kavCGui/window/KavCWin32Input.h"
#include "kavCGui/event/KavCGuiEvent.h"
#include "kavCGui/font/KavCGuiTxt.h"
#include "kavCGui/hal/KavCGuiDisp.h"
#include "kavCGui/screen/KavCGuiScreen.h"

namespace {

// Window messages enter through the _win32input_on_ functions, which update shared state at file
// scope, and leave when the toolkit calls the two read functions. Button changes and drags go into
// one ring and key codes into another. Hovering, wheel movement and right clicks are kept only as
// latest values or running sums. In both rings head is the next slot to write and tail the next to
// read. Equal indexes mean empty, so one slot stays unused: 63 mouse records or 31 key records
// fit. Nothing here locks, so feeding and reading must share one thread.
constexpr uint32_t kMouseRing = 64;
constexpr uint32_t kKeyRing = 32;
constexpr uint32_t kHeldMax = 16;
constexpr int32_t kWheelNotch = 120;
constexpr int32_t kWheelPixels = 48;

struct MouseRec {
    KavCGuiCoord_t x, y;
    KavCGuiIndevState_t state;
};
struct KeyRec {
    uint32_t code;
    KavCGuiIndevState_t state;
};

MouseRec mouse_queue[kMouseRing];
uint32_t mouse_queue_head = 0, mouse_queue_tail = 0;
KavCGuiCoord_t mouse_x = 0, mouse_y = 0;
KavCGuiIndevState_t mouse_state = KAV_INDEV_STATE_RELEASED;
KeyRec kb_queue[kKeyRing];
uint32_t kb_queue_head = 0, kb_queue_tail = 0;
// Codes whose press is queued and whose release is not yet: the ring keeps
// room for each of their releases.
uint32_t held[kHeldMax];
uint32_t held_cnt = 0;
// Wheel movement not yet turned into pixels, in wheel units. What is too small for a whole pixel
// stays here for a later read.
int32_t wheel_accum_x = 0, wheel_accum_y = 0;
KavCGuiCoord_t wheel_x = 0, wheel_y = 0;
KavCGuiCoord_t rclick_x = 0, rclick_y = 0;
bool rclick_pending = false;
// The first half of a UTF-16 pair waiting for its second; 0 means none is waiting.
uint32_t pending_high_surrogate = 0;
// The driver last switched to event-driven mode, one for each kind of device. Only the address is
// compared.
KavCGuiIndevDrv_t *told_mouse = nullptr;
KavCGuiIndevDrv_t *told_keys = nullptr;

// Adding size first keeps the unsigned difference from dropping below zero after the head has
// wrapped: head 2, tail 30, size 32 gives 4.
uint32_t ringWaiting(uint32_t head, uint32_t tail, uint32_t size) { return (head + size - tail) % size; }
uint32_t keysWaiting() { return ringWaiting(kb_queue_head, kb_queue_tail, kKeyRing); }

void pushMouse(KavCGuiCoord_t x, KavCGuiCoord_t y, KavCGuiIndevState_t state) {
    const uint32_t next = (mouse_queue_head + 1) % kMouseRing;
    // The newest record is the one dropped. The callers have already stored position and button
    // state, so once the ring drains win32input_mouse_read still reports a release that was lost
    // here.
    if (next == mouse_queue_tail) return;  // full: dropped
    mouse_queue[mouse_queue_head] = MouseRec{x, y, state};
    mouse_queue_head = next;
}

// Does not check for a full ring. Callers must have found room first, because a head that catches
// up with the tail would make all queued keys look like an empty ring.
void pushKeyRaw(uint32_t code, KavCGuiIndevState_t state) {
    kb_queue[kb_queue_head] = KeyRec{code, state};
    kb_queue_head = (kb_queue_head + 1) % kKeyRing;
}

int32_t heldIndex(uint32_t code) {
    for (uint32_t k = 0; k < held_cnt; ++k)
        if (held[k] == code) return static_cast<int32_t>(k);
    return -1;
}

// A press is taken only while the ring keeps room for the release of every
// key held, itself included; a release always finds its room. A lost
// release would leave the key held and the keypad repeating it.
void pushKey(uint32_t code, bool down) {
    const uint32_t room = (kKeyRing - 1) - keysWaiting();
    const int32_t h = heldIndex(code);
    if (down) {
        // An auto-repeated press of a held key adds no new release to reserve for. With nothing
        // held and 30 records waiting, room is 1 and a new press needs 2, so it is refused; with
        // 29 waiting it goes in and leaves one slot for its release.
        const uint32_t heldAfter = held_cnt + (h < 0 ? 1u : 0u);
        if (h < 0 && held_cnt == kHeldMax) return;
        // Room for this press plus the releases of everything held after it.
        if (room < 1 + heldAfter) return;
        if (h < 0) held[held_cnt++] = code;
        pushKeyRaw(code, KAV_INDEV_STATE_PRESSED);
        return;
    }
    if (h >= 0) {
        // The last entry fills the gap, as the order of held codes does not matter.
        held[h] = held[--held_cnt];
        pushKeyRaw(code, KAV_INDEV_STATE_RELEASED);  // its room was kept
        return;
    }
    // The press never went in (or went in before a reset): the release
    // matters to nobody, but keeps the keypad's state honest when it fits.
    if (room > held_cnt) pushKeyRaw(code, KAV_INDEV_STATE_RELEASED);
}

void pushTyped(uint32_t cp) {
    const uint32_t code = _kav_txt_unicode_to_encoded(cp);
    // A character with no encoded form queues nothing.
    if (code == 0) return;
    const uint32_t room = (kKeyRing - 1) - keysWaiting();
    // Both halves or nothing, and never into the room kept for releases.
    if (room < 2 + held_cnt) return;
    // Press and release go in together, so a typed character never enters held.
    pushKeyRaw(code, KAV_INDEV_STATE_PRESSED);
    pushKeyRaw(code, KAV_INDEV_STATE_RELEASED);
}

uint32_t plainKey(uint32_t vk, bool shift, bool ctrl, bool altgr) {
    switch (vk) {
        case KAV_VK_BACK: return KAV_KEY_BACKSPACE;
        case KAV_VK_TAB: return shift ? KAV_KEY_PREV : KAV_KEY_NEXT;
        case KAV_VK_RETURN: return KAV_KEY_ENTER;
        case KAV_VK_ESCAPE: return KAV_KEY_ESC;
        case KAV_VK_PRIOR: return shift ? 0x300u : 0x100u;
        case KAV_VK_NEXT: return shift ? 0x400u : 0x200u;
        case KAV_VK_END: return shift ? 15u : KAV_KEY_END;
        case KAV_VK_HOME: return shift ? 14u : KAV_KEY_HOME;
        case KAV_VK_LEFT: return shift ? 28u : KAV_KEY_LEFT;
        case KAV_VK_UP: return shift ? 30u : KAV_KEY_UP;
        case KAV_VK_RIGHT: return shift ? 29u : KAV_KEY_RIGHT;
        case KAV_VK_DOWN: return shift ? 31u : KAV_KEY_DOWN;
        case KAV_VK_INSERT: return 0x1100u;
        case KAV_VK_DELETE: return KAV_KEY_DEL;
        default: break;
    }
    // F1 gives 0x2100 and F12 0x2C00; with Shift they give 0x3100 and 0x3C00.
    if (vk >= KAV_VK_F1 && vk <= KAV_VK_F12) return (shift ? 0x3000u : 0x2000u) + (vk - KAV_VK_F1 + 1) * 0x100u;
    // The editing chords need Ctrl; with AltGr (which Windows reports as
    // Ctrl and Alt) these letters are typed text, not select-all or paste.
    if (ctrl && !altgr) {
        switch (vk) {
            case 'A': return 6;
            case 'C': return 1;
            case 'V': return 5;
            case 'X': return 4;
            default: break;
        }
    }
    // Plain letters and digits end here; their text arrives through _win32input_on_char.
    return 0;
}

uint32_t ctrlKey(uint32_t vk, bool shift) {
    switch (vk) {
        case KAV_VK_BACK: return 0xF00;
        case KAV_VK_LEFT: return shift ? 0x700u : 0x500u;
        case KAV_VK_RIGHT: return shift ? 0x800u : 0x600u;
        case KAV_VK_HOME: return shift ? 0xB00u : 0x900u;
        case KAV_VK_END: return shift ? 0xC00u : 0xA00u;
        case KAV_VK_UP: return 0x1200;
        case KAV_VK_DOWN: return 0x1300;
        case KAV_VK_DELETE: return 0x1000;
        case 'Z': return shift ? 0xE00u : 0xD00u;
        case 'Y': return 0xE00;
        case KAV_VK_ADD:
        case KAV_VK_OEM_PLUS: return shift ? 0x853D00u : 0x813D00u;
        case KAV_VK_SUBTRACT:
        case KAV_VK_OEM_MINUS: return shift ? 0x852D00u : 0x812D00u;
        default: break;
    }
    // Digits and letters put their character code in the second byte and Shift in a bit above it:
    // Ctrl+B gives 0x816200 and Ctrl+Shift+B 0x856200. The letters are lowercased first.
    const uint32_t shiftBit = shift ? 0x40000u : 0u;
    if (vk >= '0' && vk <= '9') return 0x810000u + vk * 0x100u + shiftBit;
    // A, C, V and X are left out so that they return 0 and reach the chords in plainKey; Y and Z
    // were handled above.
    const bool letter = vk == 'B' || (vk >= 'D' && vk <= 'U') || vk == 'W';
    if (letter) return 0x810000u + (vk + ('a' - 'A')) * 0x100u + shiftBit;
    return 0;
}

void tellOnce(KavCGuiIndevDrv_t *drv, KavCGuiIndevDrv_t **told) {
    if (drv == nullptr || *told == drv) return;
    // The driver is remembered only when the call reports success, so a refused switch is tried
    // again on the next read.
    if (KavCGuiInput_setDriverEventDriven(drv, true) != 0) *told = drv;
}

int32_t truncDiv(int32_t a, int32_t b) { return a / b; }  // C++ truncates toward zero

}  // namespace

uint32_t win32input_translate_key(uint32_t vk, uint32_t mods) {
    const bool shift = (mods & KAV_WIN32_MOD_SHIFT) != 0;
    const bool ctrl = (mods & KAV_WIN32_MOD_CTRL) != 0;
    const bool alt = (mods & (KAV_WIN32_MOD_ALT | KAV_WIN32_MOD_ALTGR)) != 0;
    const bool altgr = (mods & KAV_WIN32_MOD_ALTGR) != 0;
    // AltGr arrives with Ctrl set, so any Alt skips the Ctrl table; otherwise typing a character
    // with AltGr would also fire a shortcut. A key the table does not know falls through to
    // plainKey.
    if (ctrl && !alt) {
        const uint32_t c = ctrlKey(vk, shift);
        if (c != 0) return c;
    }
    return plainKey(vk, shift, ctrl, altgr);
}

void win32input_init(void) {}

// The wheel and right-click positions are not cleared: they are read only after a new message has
// written them.
void _win32input_reset(void) {
    mouse_queue_head = mouse_queue_tail = 0;
    kb_queue_head = kb_queue_tail = 0;
    held_cnt = 0;
    mouse_x = mouse_y = 0;
    mouse_state = KAV_INDEV_STATE_RELEASED;
    wheel_accum_x = wheel_accum_y = 0;
    rclick_pending = false;
    pending_high_surrogate = 0;
    told_mouse = told_keys = nullptr;
}

void _win32input_on_mouse_move(KavCGuiCoord_t x, KavCGuiCoord_t y) {
    KavCGuiInput_notify();
    mouse_x = x;
    mouse_y = y;
    // Moves without the button only update the latest position, so hovering cannot fill the ring.
    // Drag points are queued to keep the path.
    if (mouse_state == KAV_INDEV_STATE_PRESSED) pushMouse(x, y, KAV_INDEV_STATE_PRESSED);
}

void _win32input_on_left_button(KavCGuiCoord_t x, KavCGuiCoord_t y, bool down) {
    KavCGuiInput_notify();
    mouse_x = x;
    mouse_y = y;
    mouse_state = down ? KAV_INDEV_STATE_PRESSED : KAV_INDEV_STATE_RELEASED;
    pushMouse(x, y, mouse_state);
}

void _win32input_on_capture_lost(void) {
    KavCGuiInput_notify();
    mouse_state = KAV_INDEV_STATE_RELEASED;
    // Uses the last known position, since losing the capture brings no coordinates.
    pushMouse(mouse_x, mouse_y, KAV_INDEV_STATE_RELEASED);
}

void _win32input_on_right_up(KavCGuiCoord_t x, KavCGuiCoord_t y) {
    KavCGuiInput_notify();
    rclick_x = x;
    rclick_y = y;
    // There is one slot: a second right click before the next read replaces the first.
    rclick_pending = true;
}

void _win32input_on_wheel(KavCGuiCoord_t x, KavCGuiCoord_t y, int32_t delta, bool horizontal) {
    KavCGuiInput_notify();
    wheel_x = x;
    wheel_y = y;
    // A runaway sum is bounded far beyond any real wheel (a notch is 120).
    constexpr int32_t kLimit = 1 << 24;
    int32_t &acc = horizontal ? wheel_accum_x : wheel_accum_y;
    const int64_t sum = static_cast<int64_t>(acc) + delta;
    // The bound also keeps the later multiplication by kWheelPixels within 32 bits: 16777216 * 48
    // is 805306368.
    acc = static_cast<int32_t>(sum > kLimit ? kLimit : (sum < -kLimit ? -kLimit : sum));
}

void _win32input_on_key(uint32_t vk, uint32_t mods, bool down) {
    KavCGuiInput_notify();
    const uint32_t code = win32input_translate_key(vk, mods);
    if (code != 0) pushKey(code, down);
}

void _win32input_on_char(uint32_t unit) {
    KavCGuiInput_notify();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        pending_high_surrogate = unit;
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (pending_high_surrogate == 0) return;
        // Each half carries ten bits: 0xD83D then 0xDE00 gives 61 * 1024 + 512 + 0x10000 =
        // 0x1F600. A second half without a first was dropped above.
        const uint32_t cp = (pending_high_surrogate - 0xD800) * 1024 + (unit - 0xDC00) + 0x10000;
        pending_high_surrogate = 0;
        pushTyped(cp);
        return;
    }
    // An ordinary unit breaks a half-finished pair. A unit of 0 therefore just clears it and
    // queues nothing, which win32input_set_window relies on.
    pending_high_surrogate = 0;
    // Control characters are skipped because Backspace, Tab, Enter, Escape and the Ctrl chords
    // already came through _win32input_on_key.
    if (unit >= 32 && unit != 127) pushTyped(unit);
}

void win32input_mouse_read(KavCGuiIndevDrv_t *drv, KavCGuiIndevData_t *data) {
    tellOnce(drv, &told_mouse);
    const int32_t dy = truncDiv(wheel_accum_y * kWheelPixels, kWheelNotch);
    // The horizontal sign is flipped here, which is why the sum below is reduced by adding.
    const int32_t dx = -truncDiv(wheel_accum_x * kWheelPixels, kWheelNotch);
    if (dx != 0 || dy != 0) {
        // Takes off only the units that became pixels. A sum of 120 gives 48 pixels and leaves 0;
        // a sum of 7 gives 2 pixels, takes off 5 and leaves 2. The sum is settled before scrollAt
        // runs.
        wheel_accum_y -= truncDiv(dy * kWheelNotch, kWheelPixels);
        wheel_accum_x += truncDiv(dx * kWheelNotch, kWheelPixels);
        KavCGuiInput_scrollAt(drv != nullptr ? drv->disp : nullptr, wheel_x, wheel_y,
                              static_cast<KavCGuiCoord_t>(dx), static_cast<KavCGuiCoord_t>(dy));
    }
    if (rclick_pending) {
        // Cleared before the call, so a read made from inside it would not report the same click
        // again.
        rclick_pending = false;
        KavCGuiInput_contextAt(drv, rclick_x, rclick_y);
    }
    if (mouse_queue_head == mouse_queue_tail) {
        // With nothing queued the latest position and state are reported, which is how hovering
        // reaches the toolkit.
        data->point = KavCGuiPoint_t{mouse_x, mouse_y};
        data->state = mouse_state;
        data->continue_reading = false;
        return;
    }
    const MouseRec &r = mouse_queue[mouse_queue_tail];
    mouse_queue_tail = (mouse_queue_tail + 1) % kMouseRing;
    data->point = KavCGuiPoint_t{r.x, r.y};
    data->state = r.state;
    // One record is handed out per call; true asks the toolkit to call again for the rest.
    data->continue_reading = mouse_queue_head != mouse_queue_tail;
}

void win32input_keypad_read(KavCGuiIndevDrv_t *drv, KavCGuiIndevData_t *data) {
    tellOnce(drv, &told_keys);
    if (kb_queue_head == kb_queue_tail) {
        // The key and state in data stay as the caller passed them.
        data->continue_reading = false;
        return;
    }
    const KeyRec &r = kb_queue[kb_queue_tail];
    kb_queue_tail = (kb_queue_tail + 1) % kKeyRing;
    data->key = r.code;
    data->state = r.state;
    data->continue_reading = kb_queue_head != kb_queue_tail;
}

KavCGuiObject_t *win32input_hit_test(KavCGuiIndev_t *indev, KavCGuiCoord_t x, KavCGuiCoord_t y) {
    // A missing device or driver gives a null display, which is passed on as it is.
    KavCGuiDisp_t *d = indev != nullptr && indev->driver != nullptr ? indev->driver->disp : nullptr;
    return KavCGuiInput_objectAt(d, x, y);
}

#if defined(KAV_TEST_HOOKS)
uint32_t _win32input_keys_waiting(void) { return keysWaiting(); }
uint32_t _win32input_mouse_waiting(void) { return ringWaiting(mouse_queue_head, mouse_queue_tail, kMouseRing); }
#endif
