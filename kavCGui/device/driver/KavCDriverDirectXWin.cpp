// kavCGui/device/driver/KavCDriverDirectXWin.cpp
// The window half of the Direct3D 11 driver: class, window, messages, pump,
// wait and wake, full screen, placement and DPI.
#include "kavCGui/device/driver/KavCDriverDirectX_internal.h"

#include "kavCCoreLib/debugger/KavCLog.h"
#include "kavCGui/hal/KavCGuiDisp.h"

#include <mmsystem.h>

#include <cstdlib>
#include <cstring>

namespace kavdx {
// Runs the window side of a Direct3D 11 display: it creates a Win32 window, turns its messages
// into state in the shared `win`, and matches the GUI's size to the window's. `directx_init` makes
// the window and then the device; `directx_exit` takes them down in the opposite order. In
// between, the owner's loop alternates `directx_wait_events` with `directx_pump_events`. The
// window procedure only resizes the swap chain and notes the new size, and the pump later rebuilds
// the GUI texture and tells the display driver. Title, open size, open position and DPI awareness
// are meant to be set before `directx_init`, which reads them while opening.
Window win;
}  // namespace kavdx

using kavdx::dx;
using kavdx::win;

namespace {

constexpr wchar_t kClassName[] = L"KavCDirectXDriverWndClass";
constexpr uint32_t kDrainMs = 500;
// Upper limit on one wait while a present is put off, so the pump gets to retry it soon.
constexpr uint32_t kDeferredPollMs = 2;
// Created on first use by whichever thread needs it first, then shared by the waiting thread and
// those that wake it.
std::atomic<HANDLE> wake_event{nullptr};
#if defined(KAV_TEST_HOOKS)
uint32_t test_last_wait_ms = 0;
uint32_t test_drain_ms = 0;
#endif

// Makes the event without a lock: each racing thread may create one, but the compare-exchange lets
// a single handle in. The loser closes its own and returns the winner's, which the failed exchange
// has written into `expected`. Returns null when no event can be made, so callers must check.
HANDLE dxWakeEvent() {
    HANDLE ev = wake_event.load(std::memory_order_acquire);
    if (ev != nullptr) return ev;
    // Auto-reset and initially unset: a wake that comes before the wait is kept until a wait takes
    // it, and several wakes in between merge into one.
    HANDLE made = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (made == nullptr) return nullptr;
    HANDLE expected = nullptr;
    if (wake_event.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    CloseHandle(made);  // another thread was first
    return expected;
}

// Looks the function up at run time, so the program still starts on a Windows whose user32 lacks
// it; the caller gets null and must have a fallback. `GetModuleHandleW` adds no reference, so
// there is nothing to free.
template <class F>
F dxUser32Proc(const char *name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(user32, name)));
}

// The frame AdjustWindowRect adds around an empty client area.
RECT dxFrame() {
    // The result has a negative left and top. With borders of 8 and a caption side of 31 it would
    // be {-8, -31, 8, 8}, so the frame adds right - left = 16 to the width and bottom - top = 39
    // to the height.
    RECT r{0, 0, 0, 0};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    return r;
}

// UTF-8 to UTF-16 in at most `cap` units (terminator included); false when
// the text does not convert.
bool dxWide(const char *text, wchar_t *out, int cap) {
    out[0] = L'\0';
    if (text[0] == '\0') return true;
    // The length -1 makes the terminator part of the conversion, so a success always leaves `out`
    // terminated. Text too long for `cap` fails as a whole rather than being cut.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, cap);
    if (n <= 0) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

// Runs on the thread that owns the window, both from the pump's dispatch and directly inside calls
// such as `DestroyWindow`, `SetWindowPos` and `ShowWindow`. Handlers must therefore cope with
// `win.hwnd` still being unset and with the device not yet existing.
LRESULT CALLBACK dxWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        // The quit message reaches the pump, which then sets `should_close`, even when the window
        // was destroyed without a WM_CLOSE.
        case WM_DESTROY: PostQuitMessage(0); return 0;
        case WM_NCDESTROY:
            // The window is gone (WM_CLOSE, or destroyed from outside): no
            // driver function may act on it from here on.
            if (hwnd == win.hwnd) win.hwnd = nullptr;
            break;
        case WM_CLOSE:
            win.should_close.store(true);
            DestroyWindow(hwnd);
            return 0;
        case WM_SIZE: {
            // A minimized window reports no usable size; leaving here keeps the last real one for
            // when it is restored.
            if (wp == SIZE_MINIMIZED) return 0;
            const int32_t w = LOWORD(lp), h = HIWORD(lp);
            if (w == 0 || h == 0) return 0;
            // The swap chain follows the window at once, but the GUI texture waits for the pump.
            // Messages sent during window creation arrive before the device exists and are only
            // noted below.
            if (dx.swapchain != nullptr && dx.device != nullptr && dx.context != nullptr &&
                (w != dx.back_buf_w || h != dx.back_buf_h))
                kavdx::resizeSwapChain(w, h);
            win.pending_w = w;
            win.pending_h = h;
            // Sizes overwrite each other until the pump runs, so dragging a border through many
            // sizes costs one texture rebuild, for the last of them.
            win.resize_pending = true;
            return 0;
        }
        case WM_GETMINMAXINFO:
            // Full screen is left out so that the limit applies to the framed window alone. Both
            // sides must be positive for it to apply at all.
            if (win.min_w > 0 && win.min_h > 0 && !win.fullscreen) {
                // The minimum is stored as a client size, while Windows wants the outer size here,
                // so the frame is added first.
                RECT r{0, 0, win.min_w, win.min_h};
                AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
                MINMAXINFO *mmi = reinterpret_cast<MINMAXINFO *>(lp);
                mmi->ptMinTrackSize.x = r.right - r.left;
                mmi->ptMinTrackSize.y = r.bottom - r.top;
                return 0;
            }
            break;
        case WM_KEYDOWN:
            if (wp == VK_F11) {
                directx_set_fullscreen(!win.fullscreen);
                return 0;
            }
            break;
        case WM_SYSKEYDOWN:
            // Bit 29 of `lp` says that Alt was held when the key went down.
            if (wp == VK_RETURN && (lp & (1 << 29)) != 0) {
                directx_set_fullscreen(!win.fullscreen);
                return 0;
            }
            break;
        case WM_SYSCHAR:
            if (wp == L'\r') return 0;  // no beep for Alt+Enter
            break;
        case WM_DPICHANGED: {
            win.window_dpi = HIWORD(wp);
            const RECT *r = reinterpret_cast<const RECT *>(lp);
            // Windows suggests a rectangle that fits the new DPI. Taking it sends WM_SIZE, so the
            // new size goes through the usual resize path.
            SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOACTIVATE | SWP_NOZORDER);
            return 0;
        }
        default: break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Needs `win.win_w` and `win.win_h` already set as the client size. On failure it leaves what it
// has made in place, and `directx_init` calls `directx_exit` to undo it.
bool dxCreateWindow() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = dxWndProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hIcon = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), 0));
    wc.hIconSm = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.lpszClassName = kClassName;
    if (RegisterClassExW(&wc) == 0) return false;
    // Set before anything else can fail, so `directx_exit` unregisters the class even when no
    // window came of it.
    win.class_registered = true;

    RECT outer{0, 0, win.win_w, win.win_h};
    AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
    const int ow = outer.right - outer.left, oh = outer.bottom - outer.top;
    wchar_t title[256];
    dxWide(win.win_title, title, 256);

    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    bool placed = false;
    if (win.open_pos_set) {
        // A point inside the title bar. A remembered position is used only if this point is on
        // some monitor, so that after a screen has been unplugged the window does not open where
        // it cannot be grabbed.
        const POINT titlePoint{win.open_x + 80, win.open_y + 12};
        const RECT at{win.open_x, win.open_y, win.open_x + ow, win.open_y + oh};
        if (MonitorFromPoint(titlePoint, MONITOR_DEFAULTTONULL) != nullptr &&
            MonitorFromRect(&at, MONITOR_DEFAULTTONULL) != nullptr) {
            x = win.open_x;
            y = win.open_y;
            placed = true;
        }
    }
    RECT work{};
    if (!placed && SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        // Centres the outer window in the work area: 1920 by 1040 with a window of 816 by 519
        // gives x = 552 and y = 260. A window larger than the work area would get a negative
        // offset, and the clamps below keep its title bar and left edge visible.
        x = work.left + ((work.right - work.left) - ow) / 2;
        y = work.top + ((work.bottom - work.top) - oh) / 2;
        if (x < work.left) x = work.left;
        if (y < work.top) y = work.top;
    }
    win.hwnd = CreateWindowExW(0, kClassName, title, WS_OVERLAPPEDWINDOW, x, y, ow, oh, nullptr, nullptr, inst,
                               nullptr);
    if (win.hwnd == nullptr) return false;
    if (win.dpi_aware) {
        using GetDpiForWindowFn = UINT(WINAPI *)(HWND);
        const GetDpiForWindowFn getDpi = dxUser32Proc<GetDpiForWindowFn>("GetDpiForWindow");
        // Zero means the window's DPI is unknown, and `directx_get_dpi` then asks the screen
        // instead.
        win.window_dpi = getDpi != nullptr ? getDpi(win.hwnd) : 0;
    }
    ShowWindow(win.hwnd, SW_SHOWNORMAL);
    // Windows may replace the show command of a process's first `ShowWindow` with the one its
    // launcher chose, such as hidden or minimized. The second call is obeyed as given.
    ShowWindow(win.hwnd, SW_SHOWNORMAL);
    // Going topmost and straight back lifts the window above the others without keeping it there,
    // which helps when Windows refuses the foreground request below.
    SetWindowPos(win.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(win.hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(win.hwnd);
    UpdateWindow(win.hwnd);
    return true;
}

// Waits, at most `ms`, until the device has carried out all it was given,
// taking the messages sent to this thread meanwhile (the driver's own threads
// may wait on one). True when it has, or cannot tell (no device, no query, a
// lost device); false when the time ran out.
bool dxDrain(uint32_t ms) {
    if (dx.device == nullptr || dx.context == nullptr) return true;
    ID3D11Query *done = nullptr;
    const D3D11_QUERY_DESC q{D3D11_QUERY_EVENT, 0};
    if (FAILED(dx.device->CreateQuery(&q, &done))) return true;
    // The event query completes once the device has finished everything issued before this `End`;
    // the flush sends that work off now instead of leaving it buffered.
    dx.context->End(done);
    dx.context->Flush();
    const DWORD began = GetTickCount();
    HRESULT hr;
    // S_FALSE means not finished yet. A lost device returns an error code, which ends the loop and
    // counts as drained. The unsigned subtraction survives the tick counter's wrap: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    while ((hr = dx.context->GetData(done, nullptr, 0, 0)) == S_FALSE &&
           GetTickCount() - began < ms) {
        MSG m;
        // The peek delivers messages sent by other threads as a side effect, while posted ones
        // stay queued for the pump.
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        // Sleeps about 1 ms, or less if a sent message arrives, so the loop does not spin.
        MsgWaitForMultipleObjectsEx(0, nullptr, 1, QS_SENDMESSAGE, 0);
    }
    done->Release();
    return hr != S_FALSE;
}

// Releases the device once it has carried out its queued work; one still
// busy after kDrainMs is released only when `always` (else the process's end
// takes it). A device released with work still queued waits for it inside
// Release, where wine's driver thread may wait on a message to this thread:
// under load that took seconds, or never ended.
void dxEndDevice(bool always) {
    // DXGI requires a swap chain to be in windowed mode before it is released.
    if (dx.swapchain != nullptr) dx.swapchain->SetFullscreenState(FALSE, nullptr);
    uint32_t drainMs = kDrainMs;
#if defined(KAV_TEST_HOOKS)
    if (test_drain_ms != 0) drainMs = test_drain_ms;
#endif
    // The drain comes first in the condition, so it is attempted even when the release will happen
    // anyway.
    if (dxDrain(drainMs) || always) kavdx::releaseAll();
    if (win.fine_timer) {
        // Each successful `timeBeginPeriod` must be matched by one end call with the same value;
        // the flag keeps them paired.
        timeEndPeriod(1);
        win.fine_timer = false;
    }
}

// Tries the newest interface first and falls back step by step: the per-monitor context if asked
// for, then the other context, then the older `SetProcessDPIAware`. Once one succeeds, later calls
// do nothing. Windows expects awareness to be set before the process creates a window.
void dxSetAwareness(bool perMonitor) {
    if (win.dpi_aware) return;
    using SetCtxFn = BOOL(WINAPI *)(HANDLE);
    const SetCtxFn setCtx = dxUser32Proc<SetCtxFn>("SetProcessDpiAwarenessContext");
    if (setCtx != nullptr) {
        if (perMonitor && setCtx(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)))) {
            win.dpi_aware = true;
            return;
        }
        if (setCtx(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))) {
            win.dpi_aware = true;
            return;
        }
    }
    using SetAwareFn = BOOL(WINAPI *)(void);
    const SetAwareFn setAware = dxUser32Proc<SetAwareFn>("SetProcessDPIAware");
    if (setAware != nullptr) win.dpi_aware = setAware() != FALSE;
}

}  // namespace

bool directx_init(void) {
    win.win_w = win.open_w;
    win.win_h = win.open_h;
    const int32_t envW = _directx_size_from_env(std::getenv("KAV_DIRECTX_WIDTH"));
    const int32_t envH = _directx_size_from_env(std::getenv("KAV_DIRECTX_HEIGHT"));
    // The environment wins over the size set by the program, each side by itself. With only a
    // width of 1024 given and no open size, the window opens at 1024 by 480.
    if (envW != 0) win.win_w = envW;
    if (envH != 0) win.win_h = envH;
    // A requested size outside what a texture takes counts as unset too.
    if (win.win_w <= 0 || win.win_w > kavdx::kMaxLayerSide) win.win_w = 800;
    if (win.win_h <= 0 || win.win_h > kavdx::kMaxLayerSide) win.win_h = 480;
    win.should_close.store(false);
    // Cleared before the window is made, because creating and showing it may send WM_SIZE, and
    // that size must still be pending at the first pump.
    win.resize_pending = false;
    if (!dxCreateWindow()) {
        KavCLog(0, "KavCDriverDirectXWin: failed to create the window\n");
        directx_exit();
        return false;
    }
    if (!kavdx::createDevice()) {
        KavCLog(0, "KavCDriverDirectXWin: failed to initialize Direct3D 11\n");
        directx_exit();
        return false;
    }
    return true;
}

void directx_exit(void) {
    // The device goes before the window, since its swap chain presents into that window.
    dxEndDevice(true);
    if (win.hwnd != nullptr) {
        // Runs the window procedure before it returns, so WM_DESTROY has posted its quit message
        // by the next lines.
        DestroyWindow(win.hwnd);
        win.hwnd = nullptr;
        // Destroying posted a quit message: taken here, it cannot end the
        // loop of a window opened later in the same process.
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }
    if (win.class_registered) {
        // A class can be unregistered only when no window of it is left, hence after the destroy.
        UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
        win.class_registered = false;
    }
    win.fullscreen = false;
}

// Ends the device without touching the window or its class. If the device is still busy after the
// drain, it is left unreleased.
void directx_exit_keep_window(void) { dxEndDevice(false); }

void *directx_get_hwnd(void) { return win.hwnd; }

void directx_get_sizes(int32_t *width, int32_t *height) {
    if (width != nullptr) *width = win.win_w;
    if (height != nullptr) *height = win.win_h;
}

void directx_pump_events(void) {
    MSG msg;
    // Empties the queue before looking at the size, so the newest WM_SIZE is the one acted on.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) win.should_close.store(true);
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    kavdx::redrawAfterLoss();
    if (win.resize_pending) {
        win.resize_pending = false;
        const int32_t pw = win.pending_w, ph = win.pending_h;
        // Skips sizes that change nothing, such as the one sent when a minimized window is
        // restored. Without a device the request is dropped.
        if (dx.device != nullptr && pw > 0 && ph > 0 &&
            (pw != dx.tex_w || ph != dx.tex_h || pw != win.win_w || ph != win.win_h)) {
            KavCGuiDisp_t *disp = kav_disp_get_default();
            KavCGuiDispDrv_t *drv = disp != nullptr ? disp->driver : nullptr;
            const int32_t oldW = dx.tex_w, oldH = dx.tex_h;
            // With no display registered yet there is no driver to inform, so only the texture and
            // the recorded size change.
            if (drv == nullptr) {
                if (kavdx::makeGuiTexture(pw, ph)) {
                    win.win_w = pw;
                    win.win_h = ph;
                } else {
                    kavdx::makeGuiTexture(oldW, oldH);
                }
            } else if (drv->direct_mode && drv->draw_buf != nullptr &&
                       static_cast<uint64_t>(drv->draw_buf->size) < static_cast<uint64_t>(pw) * static_cast<uint64_t>(ph)) {
                // A direct-mode buffer smaller than the window cannot hold the picture.
            } else if (pw <= kavdx::kMaxLayerSide && ph <= kavdx::kMaxLayerSide && kavdx::makeGuiTexture(pw, ph)) {
                // The resolution is written only after the texture exists, and before
                // `kav_disp_drv_update`, which is handed this driver.
                drv->hor_res = static_cast<KavCGuiCoord_t>(pw);
                drv->ver_res = static_cast<KavCGuiCoord_t>(ph);
                win.win_w = pw;
                win.win_h = ph;
                kav_disp_drv_update(disp, drv);
                if (dx.layers_dirty || kavdx::presentDeferred()) kavdx::present();
                return;
            } else {
                // The new texture could not be made or the size is over the limit, so the previous
                // size is requested again and the driver keeps its resolution.
                kavdx::makeGuiTexture(oldW, oldH);
            }
        }
    }
    if (dx.layers_dirty || kavdx::presentDeferred()) kavdx::present();
}

// Blocks until a message, a `directx_wake` or the timeout; only the timeout gives false. It
// handles no messages itself, so `directx_pump_events` has to follow.
bool directx_wait_events(uint32_t ms) {
    if (!win.fine_timer) {
        // Asks once for 1 ms timer resolution, since with the coarser default a wait of a few
        // milliseconds can last far longer. `dxEndDevice` gives it back.
        win.fine_timer = timeBeginPeriod(1) == TIMERR_NOERROR;
    }
    // A put-off present is made by the pump as soon as the device is done:
    // look again shortly rather than at the next timer.
    if (kavdx::presentDeferred() && ms > kDeferredPollMs) ms = kDeferredPollMs;
#if defined(KAV_TEST_HOOKS)
    test_last_wait_ms = ms;
#endif
    HANDLE ev = dxWakeEvent();
    // Without an event the wait still works for messages and the timeout.
    const DWORD n = ev != nullptr ? 1 : 0;
    // MWMO_INPUTAVAILABLE makes the call return for messages already seen but not yet removed;
    // otherwise it could sleep while they sit in the queue.
    const DWORD r = MsgWaitForMultipleObjectsEx(n, ev != nullptr ? &ev : nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return r != WAIT_TIMEOUT;
}

#if defined(KAV_TEST_HOOKS)
uint32_t directx_test_last_wait_ms(void) { return test_last_wait_ms; }
void directx_test_drain_ms(uint32_t ms) { test_drain_ms = ms; }
#endif

// May be called from any thread, as it touches nothing but the atomic handle and the event.
void directx_wake(void) {
    HANDLE ev = dxWakeEvent();
    if (ev != nullptr) SetEvent(ev);
}

bool directx_should_close(void) { return win.should_close.load(); }

void directx_set_title(const char *text) {
    if (text == nullptr) return;
    // The copy is kept even without a window, so a title set before `directx_init` is used when
    // the window is created.
    _directx_copy_title(win.win_title, sizeof win.win_title, text);
    if (win.hwnd == nullptr) return;
    wchar_t title[256];
    // Text that is not valid UTF-8, or needs more than 256 units with its terminator, leaves the
    // caption unchanged.
    if (dxWide(win.win_title, title, 256)) SetWindowTextW(win.hwnd, title);
}

// Full screen here is a window without a frame that covers its monitor, not an exclusive display
// mode. The resulting WM_SIZE drives the resize, so nothing is resized directly.
void directx_set_fullscreen(bool on) {
    if (win.hwnd == nullptr || on == win.fullscreen) return;
    if (on) {
        WINDOWPLACEMENT wp{};
        wp.length = sizeof wp;
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        // Both queries come before any change, so a failure leaves the window as it was.
        if (!GetWindowPlacement(win.hwnd, &wp) ||
            !GetMonitorInfoW(MonitorFromWindow(win.hwnd, MONITOR_DEFAULTTONEAREST), &mi))
            return;
        // Must be saved while the frame is still on; it is what leaving full screen restores,
        // including a maximized state.
        win.framed_placement = wp;
        const LONG_PTR style = GetWindowLongPtrW(win.hwnd, GWL_STYLE);
        SetWindowLongPtrW(win.hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
        const RECT &m = mi.rcMonitor;
        SetWindowPos(win.hwnd, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        win.fullscreen = true;
        return;
    }
    const LONG_PTR style = GetWindowLongPtrW(win.hwnd, GWL_STYLE);
    SetWindowLongPtrW(win.hwnd, GWL_STYLE, style | static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    SetWindowPlacement(win.hwnd, &win.framed_placement);
    // Moves nothing: SWP_FRAMECHANGED makes Windows recompute the frame after the style change,
    // which it does not do by itself.
    SetWindowPos(win.hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    win.fullscreen = false;
}

bool directx_is_fullscreen(void) { return win.fullscreen; }
void directx_set_dpi_aware(void) { dxSetAwareness(false); }
void directx_set_dpi_per_monitor(void) { dxSetAwareness(true); }

// Only stored: `directx_init` reads it, so a window already open keeps its size.
void directx_set_open_size(int32_t width, int32_t height) {
    win.open_w = width;
    win.open_h = height;
}

void directx_set_open_position(int32_t x, int32_t y) {
    win.open_x = x;
    win.open_y = y;
    win.open_pos_set = true;
}

// Client size. It is read whenever Windows asks for the limits, so a change works on an open
// window too, and a zero on either side turns the limit off.
void directx_set_min_size(int32_t width, int32_t height) {
    win.min_w = width;
    win.min_h = height;
}

// Reports the outer top-left corner and the client size, the same forms that
// `directx_set_open_position` and `directx_set_open_size` take. Returns false, with the outputs
// untouched, when there is no placement worth remembering: no window, full screen, minimized, or
// off every monitor.
bool directx_get_placement(int32_t *left, int32_t *top, int32_t *client_w, int32_t *client_h) {
    if (win.hwnd == nullptr || win.fullscreen) return false;
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    if (!GetWindowPlacement(win.hwnd, &wp) || wp.showCmd == SW_SHOWMINIMIZED || IsIconic(win.hwnd)) return false;
    // For a maximized window this is the rectangle it would return to; otherwise the actual window
    // rectangle replaces it.
    RECT r = wp.rcNormalPosition;
    if (wp.showCmd != SW_SHOWMAXIMIZED && !GetWindowRect(win.hwnd, &r)) return false;
    if (MonitorFromRect(&r, MONITOR_DEFAULTTONULL) == nullptr) return false;
    const RECT f = dxFrame();
    // Takes the frame off again: an outer width of 816 with a frame of 16 gives 800.
    const int32_t cw = (r.right - r.left) - (f.right - f.left);
    const int32_t ch = (r.bottom - r.top) - (f.bottom - f.top);
    if (cw <= 0 || ch <= 0) return false;
    if (left != nullptr) *left = r.left;
    if (top != nullptr) *top = r.top;
    if (client_w != nullptr) *client_w = cw;
    if (client_h != nullptr) *client_h = ch;
    return true;
}

// Gives the largest client size whose framed window still fits the primary monitor's work area:
// 1920 by 1040 with a frame of 16 by 39 leaves 1904 by 1001.
bool directx_get_work_area(int32_t *client_w, int32_t *client_h) {
    RECT work{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return false;
    const RECT f = dxFrame();
    const int32_t cw = (work.right - work.left) - (f.right - f.left);
    const int32_t ch = (work.bottom - work.top) - (f.bottom - f.top);
    if (cw <= 0 || ch <= 0) return false;
    if (client_w != nullptr) *client_w = cw;
    if (client_h != nullptr) *client_h = ch;
    return true;
}

uint32_t directx_get_dpi(void) {
    // Windows scales the window of a process that is not DPI aware, so such a process must lay out
    // for 96.
    if (!win.dpi_aware) return 96;
    if (win.window_dpi != 0) return win.window_dpi;
    // Fallback before a window exists, or where its own DPI could not be read: the DPI of the
    // whole screen.
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return 96;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<uint32_t>(dpi) : 96;
}
