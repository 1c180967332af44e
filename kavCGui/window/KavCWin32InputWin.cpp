// kavCGui/window/KavCWin32InputWin.cpp
// The Win32 input driver's window procedure: decodes the messages and hands
// them to the portable rings (KavCWin32Input.cpp).
#include "kavCGui/window/KavCWin32Input.h"

#include <windows.h>

// The portable translation names the virtual keys itself.
static_assert(KAV_VK_BACK == VK_BACK && KAV_VK_TAB == VK_TAB && KAV_VK_RETURN == VK_RETURN &&
              KAV_VK_ESCAPE == VK_ESCAPE && KAV_VK_PRIOR == VK_PRIOR && KAV_VK_NEXT == VK_NEXT &&
              KAV_VK_END == VK_END && KAV_VK_HOME == VK_HOME && KAV_VK_LEFT == VK_LEFT && KAV_VK_UP == VK_UP &&
              KAV_VK_RIGHT == VK_RIGHT && KAV_VK_DOWN == VK_DOWN && KAV_VK_INSERT == VK_INSERT &&
              KAV_VK_DELETE == VK_DELETE && KAV_VK_ADD == VK_ADD && KAV_VK_SUBTRACT == VK_SUBTRACT &&
              KAV_VK_F1 == VK_F1 && KAV_VK_F12 == VK_F12 && KAV_VK_OEM_PLUS == VK_OEM_PLUS &&
              KAV_VK_OEM_MINUS == VK_OEM_MINUS,
              "virtual keys as winuser.h numbers them");

namespace {

// The subclassed window and the procedure it had before. win32input_set_window sets and clears
// them together, and inputProc hands each message on to prev_wndproc.
HWND target_hwnd = nullptr;
WNDPROC prev_wndproc = nullptr;

KavCGuiCoord_t clampCoord(LONG v, LONG lo, LONG hi) {
    // An empty client area makes hi one less than lo; the result is then lo.
    if (hi < lo) hi = lo;
    return static_cast<KavCGuiCoord_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Pulls a point into the client area, which a captured drag can leave: in a window 800 wide, -5
// becomes 0 and 900 becomes 799.
void clientPoint(HWND hwnd, LONG x, LONG y, KavCGuiCoord_t *ox, KavCGuiCoord_t *oy) {
    RECT rc{};
    GetClientRect(hwnd, &rc);
    *ox = clampCoord(x, rc.left, rc.right - 1);
    *oy = clampCoord(y, rc.top, rc.bottom - 1);
}

uint32_t modifiers() {
    uint32_t m = 0;
    // The high bit means the key is down. AltGr sets the Ctrl, Alt and AltGr bits together, which
    // the translation tells apart from a real Ctrl chord.
    if (GetKeyState(VK_SHIFT) & 0x8000) m |= KAV_WIN32_MOD_SHIFT;
    if (GetKeyState(VK_CONTROL) & 0x8000) m |= KAV_WIN32_MOD_CTRL;
    if (GetKeyState(VK_MENU) & 0x8000) m |= KAV_WIN32_MOD_ALT;
    if (GetKeyState(VK_RMENU) & 0x8000) m |= KAV_WIN32_MOD_ALTGR;
    return m;
}

LRESULT CALLBACK inputProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The words are signed: 0xFFFB is -5, left of the window, and not 65531.
    const LONG lx = static_cast<LONG>(static_cast<int16_t>(LOWORD(lp)));
    const LONG ly = static_cast<LONG>(static_cast<int16_t>(HIWORD(lp)));
    KavCGuiCoord_t x = 0, y = 0;
    switch (msg) {
        case WM_MOUSEMOVE:
            clientPoint(hwnd, lx, ly, &x, &y);
            _win32input_on_mouse_move(x, y);
            break;
        case WM_LBUTTONDOWN:
            clientPoint(hwnd, lx, ly, &x, &y);
            _win32input_on_left_button(x, y, true);
            // With the capture, moves and the button-up still arrive after the pointer leaves the
            // window.
            SetCapture(hwnd);
            break;
        case WM_LBUTTONUP:
            clientPoint(hwnd, lx, ly, &x, &y);
            _win32input_on_left_button(x, y, false);
            // Releasing the capture sends WM_CAPTURECHANGED, so a second release at the same point
            // is queued.
            if (GetCapture() == hwnd) ReleaseCapture();
            break;
        // When another window takes the capture, the button-up may never come here, so the press
        // is ended now.
        case WM_CAPTURECHANGED: _win32input_on_capture_lost(); break;
        case WM_RBUTTONUP:
            clientPoint(hwnd, lx, ly, &x, &y);
            _win32input_on_right_up(x, y);
            break;
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL: {
            POINT p{lx, ly};
            // Wheel messages carry screen coordinates, unlike the other mouse messages.
            ScreenToClient(hwnd, &p);
            clientPoint(hwnd, p.x, p.y, &x, &y);
            _win32input_on_wheel(x, y, static_cast<int16_t>(HIWORD(wp)), msg == WM_MOUSEHWHEEL);
            break;
        }
        case WM_KEYDOWN:
        case WM_KEYUP: _win32input_on_key(static_cast<uint32_t>(wp), modifiers(), msg == WM_KEYDOWN); break;
        case WM_CHAR: _win32input_on_char(static_cast<uint32_t>(wp) & 0xFFFFu); break;
        default:
            // The other mouse and key messages still wake the devices.
            if ((msg >= WM_MOUSEFIRST && msg <= 0x20E) || (msg >= WM_KEYFIRST && msg <= 0x109)) KavCGuiInput_notify();
            break;
    }
    // Handled messages are passed on too, so the window's own procedure still sees all of them.
    if (prev_wndproc != nullptr) return CallWindowProcW(prev_wndproc, hwnd, msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

bool win32input_set_window(void *hwnd_p) {
    HWND hwnd = static_cast<HWND>(hwnd_p);
    // The old procedure goes back before a new one is installed. Otherwise setting the same window
    // twice would save inputProc as its own predecessor, and it would call itself without end.
    if (target_hwnd != nullptr && prev_wndproc != nullptr && IsWindow(target_hwnd))
        SetWindowLongPtrW(target_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev_wndproc));
    target_hwnd = nullptr;
    prev_wndproc = nullptr;
    _win32input_on_char(0);  // forgets a half-typed surrogate pair
    if (hwnd == nullptr) return true;
    // A return of 0 can be a failure or a previous value of 0. Only the error code tells them
    // apart, so it must be cleared first.
    SetLastError(0);
    const LONG_PTR old = SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(inputProc));
    if (old == 0 && GetLastError() != 0) return false;
    target_hwnd = hwnd;
    prev_wndproc = reinterpret_cast<WNDPROC>(old);
    return true;
}
