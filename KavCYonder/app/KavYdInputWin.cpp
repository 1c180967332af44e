// KavCYonder/app/KavYdInputWin.cpp
// The capture's window procedure and low-level keyboard hook: they decode the
// messages and hand them to the portable logic (KavYdInput.cpp).
#include "KavCYonder/app/KavYdInput_internal.h"

#include <windows.h>

namespace {

HHOOK g_llHook = nullptr;
HWND g_hwnd = nullptr;
WNDPROC g_prev = nullptr;
// Set while the capture gives the mouse back itself: that capture change is
// no loss, and keys held with the button (Ctrl+click) stay held.
bool g_releasing = false;

// The hook's wake, posted to the window: WM_APP's range is the window's own,
// and the toolkit's window uses none of it.
constexpr UINT kWakeKeys = WM_APP + 0x359;
// The give-up timer's id on the window (the toolkit sets no window timers).
constexpr UINT_PTR kKeysTimer = 0x4B59;

bool ydCtrlAndAlt() { return (GetKeyState(VK_CONTROL) & 0x8000) != 0 && (GetKeyState(VK_MENU) & 0x8000) != 0; }

LRESULT ydPassOn(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_prev != nullptr) return CallWindowProcW(g_prev, hwnd, msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void ydPointer(LPARAM lp) {
    const YdInputState *st = ydInputState();
    if (st->sink != nullptr && st->sink->pointer != nullptr) {
        st->sink->pointer(st->sink->user, static_cast<int16_t>(LOWORD(lp)), static_cast<int16_t>(HIWORD(lp)));
    }
}

LRESULT CALLBACK ydProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Ours whether on or off: a wake posted before turning off finds nothing.
    if (msg == kWakeKeys) {
        ydKeysDeliver();
        return 0;
    }
    if (msg == WM_TIMER && wp == kKeysTimer) {
        ydKeysOverdue(GetTickCount());
        return 0;
    }
    if (!ydInputState()->active) return ydPassOn(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_SETCURSOR:
            if (LOWORD(lp) != HTCLIENT) break;
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));  // IDC_ARROW
            return TRUE;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP: {
            const uint32_t lparam = static_cast<uint32_t>(lp);
            ydWindowKey((lparam >> 16) & 0xFFu, ((lparam >> 24) & 1u) != 0, msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN,
                        lparam & 0xFFFFu, ydCtrlAndAlt());
            return 0;
        }
        case WM_CHAR:
        case WM_DEADCHAR:
        case WM_SYSCHAR:
        case WM_SYSDEADCHAR: return 0;
        case WM_MOUSEMOVE: ydPointer(lp); break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            ydPointer(lp);
            ydButton(KAV_YD_BUTTON_FIRST, msg == WM_LBUTTONDOWN);
            break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            ydPointer(lp);
            ydButton(KAV_YD_BUTTON_FIRST + 1, msg == WM_RBUTTONDOWN);
            break;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            ydPointer(lp);
            ydButton(KAV_YD_BUTTON_FIRST + 2, msg == WM_MBUTTONDOWN);
            break;
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP:
            ydPointer(lp);
            ydButton(HIWORD(wp) == XBUTTON1 ? KAV_YD_BUTTON_FIRST + 3 : KAV_YD_BUTTON_FIRST + 4, msg == WM_XBUTTONDOWN);
            return TRUE;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            ydWheel(static_cast<int16_t>(HIWORD(wp)), msg == WM_MOUSEHWHEEL);
            return 0;
        case WM_KILLFOCUS: ydFocusLost(); break;
        case WM_CAPTURECHANGED:
            if (!g_releasing && reinterpret_cast<HWND>(lp) != hwnd) ydLetGo();
            break;
        default: break;
    }
    return ydPassOn(hwnd, msg, wp, lp);
}

// Runs for every key on the machine, which waits on it: it only notes and
// decides; the keys it takes reach the sink from the window's messages.
LRESULT CALLBACK ydLowLevel(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION && ydInputState()->active && g_hwnd != nullptr) {
        const auto *k = reinterpret_cast<const KBDLLHOOKSTRUCT *>(lp);
        YdHookKey key;
        key.vk = k->vkCode;
        key.scanCode = k->scanCode & 0xFFu;
        key.extended = (k->flags & LLKHF_EXTENDED) != 0;
        key.pressed = wp == WM_KEYDOWN || wp == WM_SYSKEYDOWN;
        key.altFlag = (k->flags & LLKHF_ALTDOWN) != 0;
        key.ctrlHeld = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
        key.background = GetForegroundWindow() != g_hwnd;
        if (ydHookKey(&key, GetTickCount())) return 1;
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

void ydPlatformMouseCapture(bool on) {
    if (g_hwnd == nullptr) return;
    if (on) {
        SetCapture(g_hwnd);
    } else if (GetCapture() == g_hwnd) {
        g_releasing = true;
        ReleaseCapture();
        g_releasing = false;
    }
}

void ydPlatformKeysWake(void) {
    if (g_hwnd != nullptr) PostMessageW(g_hwnd, kWakeKeys, 0, 0);
}

void ydPlatformKeysTimer(bool on) {
    if (g_hwnd == nullptr) return;
    if (on) {
        SetTimer(g_hwnd, kKeysTimer, USER_TIMER_MINIMUM, nullptr);
    } else {
        KillTimer(g_hwnd, kKeysTimer);
    }
}

void ydPlatformHook(bool on) {
    if (on && g_llHook == nullptr) {
        // Not installed is not reported: the window still takes every key
        // but the ones Windows keeps for itself.
        g_llHook = SetWindowsHookExW(WH_KEYBOARD_LL, ydLowLevel, GetModuleHandleW(nullptr), 0);
    } else if (!on && g_llHook != nullptr) {
        UnhookWindowsHookEx(g_llHook);
        g_llHook = nullptr;
    }
}

bool KavYdInputWin_attach(void *window, const KavYdInputSink *sink) {
    YdInputState *st = ydInputState();
    HWND hwnd = static_cast<HWND>(window);
    if (hwnd == nullptr || sink == nullptr || st->attached) return false;
    SetLastError(0);
    const LONG_PTR old = SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ydProc));
    if (old == 0 && GetLastError() != 0) return false;
    g_prev = reinterpret_cast<WNDPROC>(old);
    g_hwnd = hwnd;
    st->sink = sink;
    st->attached = true;
    st->active = true;
    ydPlatformHook(true);
    return true;
}

void KavYdInputWin_setActive(bool active) { ydSetActive(active); }

void KavYdInputWin_detach(void) {
    YdInputState *st = ydInputState();
    if (!st->attached) return;
    ydPlatformHook(false);
    if (st->keysTimer) ydPlatformKeysTimer(false);
    if (g_prev != nullptr && IsWindow(g_hwnd)) {
        SetWindowLongPtrW(g_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_prev));
    }
    if (st->mouseCaptured) ydPlatformMouseCapture(false);
    // A later attach starts from nothing held.
    *st = YdInputState{};
    g_prev = nullptr;
    g_hwnd = nullptr;
}

#if defined(KAV_TEST_HOOKS)
// Tests call the hook procedure as Windows would.
LRESULT _kav_yd_input_low_level(int code, WPARAM wp, LPARAM lp);
LRESULT _kav_yd_input_low_level(int code, WPARAM wp, LPARAM lp) { return ydLowLevel(code, wp, lp); }
#endif
