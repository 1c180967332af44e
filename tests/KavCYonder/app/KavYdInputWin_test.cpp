// tests/KavCYonder/app/KavYdInputWin_test.cpp
// The capture's window procedure and hook on a real window under the
// system: messages sent to a plain window of the test's own, whose own
// procedure counts what is passed on (Ctrl and Alt through the thread's
// keyboard state, which is what the procedure reads).
#include "KavCYonder/app/KavYdInput_internal.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

LRESULT _kav_yd_input_low_level(int code, WPARAM wp, LPARAM lp);

namespace {

std::vector<std::string> g_calls;
std::vector<UINT> g_passedOn;

void onPointer(void *, int32_t x, int32_t y) { g_calls.push_back("p" + std::to_string(x) + "," + std::to_string(y)); }
void onButton(void *, uint32_t code, bool pressed) {
    g_calls.push_back("b" + std::to_string(code) + (pressed ? "+" : "-"));
}
void onWheel(void *, int32_t clicks, bool horizontal) {
    g_calls.push_back((horizontal ? "h" : "w") + std::to_string(clicks));
}
void onKey(void *, uint32_t code, bool pressed) { g_calls.push_back("k" + std::to_string(code) + (pressed ? "+" : "-")); }
void onCommand(void *, KavYdCommand_t c) { g_calls.push_back("c" + std::to_string(static_cast<int>(c))); }

LRESULT CALLBACK ownProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg >= WM_KEYFIRST && msg <= WM_MOUSELAST) g_passedOn.push_back(msg);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

using Calls = std::vector<std::string>;

// The program's windows live on a desktop of its own. Under wine every
// program of a prefix shares the default desktop, whose window belongs to
// whichever program made it first: one started without a display (the
// desktop then has no driver and every window fails) or one whose private X
// server has since gone. A desktop of our own is made for this program, by
// this program and on its display. It must be the thread's before the
// thread has any window or hook, so it is set before the first test.
class OwnDesktop : public ::testing::Environment {
public:
    void SetUp() override {
        const std::wstring name = L"kav-capture-test-" + std::to_wstring(GetCurrentProcessId());
        desk_ = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        ASSERT_NE(desk_, nullptr) << "CreateDesktopW failed: " << GetLastError();
        ASSERT_TRUE(SetThreadDesktop(desk_)) << "SetThreadDesktop failed: " << GetLastError();
    }

private:
    HDESK desk_ = nullptr;  // the thread's until the program ends
};
::testing::Environment *const g_ownDesktop = ::testing::AddGlobalTestEnvironment(new OwnDesktop);

class KavYdInputWin : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_passedOn.clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = ownProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KavYdInputTestWnd";
        ASSERT_TRUE(RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) << GetLastError();
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"capture test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                                nullptr, wc.hInstance, nullptr);
        ASSERT_NE(hwnd_, nullptr) << "CreateWindowExW failed: " << GetLastError();
        setMods({});
        ASSERT_TRUE(KavYdInputWin_attach(hwnd_, &sink_));
    }
    void TearDown() override {
        KavYdInputWin_setActive(false);
        KavYdInputWin_detach();
        setMods({});
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }
    static void setMods(std::initializer_list<int> down) {
        BYTE ks[256] = {};
        for (int vk : down) ks[vk] = 0x80;
        SetKeyboardState(ks);
    }
    // A key message as the system makes it: scan code in bits 16..23, the
    // extended flag in bit 24, the previous state in bit 30.
    LRESULT key(UINT msg, UINT vk, uint32_t scan, bool extended) {
        const uint32_t up = (msg == WM_KEYUP || msg == WM_SYSKEYUP) ? 0xC0000000u : 0u;
        const LPARAM lp = static_cast<LPARAM>(1u | (scan << 16) | (extended ? 1u << 24 : 0u) | up);
        return SendMessageW(hwnd_, msg, vk, lp);
    }
    static Calls take() {
        Calls out;
        out.swap(g_calls);
        return out;
    }
    // Dispatches what the thread has queued, as the application loop does;
    // returns the keys whose messages came through the queue ("+17" a press
    // of VK_CONTROL, "-17" its release).
    static std::vector<std::string> pump() {
        std::vector<std::string> keys;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN || m.message == WM_KEYUP ||
                m.message == WM_SYSKEYUP) {
                keys.push_back((m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN ? "+" : "-") +
                               std::to_string(m.wParam));
            }
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        return keys;
    }
    // Pumps until the sink has `n` calls or 10 s have passed.
    static void pumpUntil(size_t n) {
        const DWORD began = GetTickCount();
        while (g_calls.size() < n && GetTickCount() - began < 10000) {
            pump();
            MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
    }
    // The window in front with the keyboard, as the hook wants it.
    bool bringToFront() {
        ShowWindow(hwnd_, SW_SHOW);
        SetForegroundWindow(hwnd_);
        SetFocus(hwnd_);
        pump();
        return GetForegroundWindow() == hwnd_;
    }
    static LRESULT hook(WPARAM msg, DWORD vk, DWORD scan, DWORD flags) {
        KBDLLHOOKSTRUCT k{};
        k.vkCode = vk;
        k.scanCode = scan;
        k.flags = flags;
        return _kav_yd_input_low_level(HC_ACTION, msg, reinterpret_cast<LPARAM>(&k));
    }
    KavYdInputSink sink_{nullptr, onPointer, onButton, onWheel, onKey, onCommand};
    HWND hwnd_ = nullptr;
};

TEST_F(KavYdInputWin, AttachRefusesASecondWindowAndNullArguments) {
    EXPECT_FALSE(KavYdInputWin_attach(hwnd_, &sink_));
    EXPECT_FALSE(KavYdInputWin_attach(nullptr, &sink_));
}

TEST_F(KavYdInputWin, KeysAreTakenAndNotPassedOn) {
    EXPECT_EQ(key(WM_KEYDOWN, 'A', 0x1E, false), 0);
    key(WM_KEYDOWN, 'A', 0x1E, false);  // auto-repeat
    EXPECT_EQ(SendMessageW(hwnd_, WM_CHAR, 'a', 0), 0);
    key(WM_KEYUP, 'A', 0x1E, false);
    key(WM_SYSKEYDOWN, VK_MENU, 0x38, false);
    key(WM_SYSKEYDOWN, VK_F4, 0x3E, false);
    key(WM_SYSKEYUP, VK_F4, 0x3E, false);
    key(WM_SYSKEYUP, VK_MENU, 0x38, false);
    EXPECT_EQ(take(), (Calls{"k30+", "k30-", "k56+", "k62+", "k62-", "k56-"}));
    EXPECT_TRUE(g_passedOn.empty());
}

TEST_F(KavYdInputWin, CtrlAltChordsGoToTheViewer) {
    setMods({VK_CONTROL, VK_MENU});
    key(WM_KEYDOWN, VK_END, 0x4F, true);
    key(WM_KEYDOWN, VK_END, 0x4F, true);
    key(WM_KEYUP, VK_END, 0x4F, true);
    key(WM_KEYDOWN, VK_RETURN, 0x1C, false);
    key(WM_KEYUP, VK_RETURN, 0x1C, false);
    key(WM_KEYDOWN, VK_DELETE, 0x53, true);
    key(WM_KEYUP, VK_DELETE, 0x53, true);
    EXPECT_EQ(take(), (Calls{"c3", "c2", "k111+", "k111-"}));
}

TEST_F(KavYdInputWin, MouseMessagesReportThePointerAndButtons) {
    SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
    SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(-5 & 0xFFFF, 7));  // left of the window, while captured
    SendMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 2));
    EXPECT_EQ(GetCapture(), hwnd_);
    SendMessageW(hwnd_, WM_LBUTTONUP, 0, MAKELPARAM(3, 4));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(SendMessageW(hwnd_, WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON1), MAKELPARAM(5, 6)), TRUE);
    SendMessageW(hwnd_, WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON2), MAKELPARAM(5, 6));
    SendMessageW(hwnd_, WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON2), MAKELPARAM(5, 6));
    SendMessageW(hwnd_, WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON1), MAKELPARAM(5, 6));
    SendMessageW(hwnd_, WM_RBUTTONDOWN, 0, MAKELPARAM(7, 8));
    SendMessageW(hwnd_, WM_RBUTTONUP, 0, MAKELPARAM(7, 8));
    SendMessageW(hwnd_, WM_MBUTTONDOWN, 0, MAKELPARAM(9, 9));
    SendMessageW(hwnd_, WM_MBUTTONUP, 0, MAKELPARAM(9, 9));
    EXPECT_EQ(SendMessageW(hwnd_, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0), 0);
    SendMessageW(hwnd_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-240)), 0);
    SendMessageW(hwnd_, WM_MOUSEWHEEL, MAKEWPARAM(0, 60), 0);
    SendMessageW(hwnd_, WM_MOUSEHWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_EQ(take(), (Calls{"p10,20", "p-5,7", "p1,2", "b272+", "p3,4", "b272-", "p5,6", "b275+", "p5,6", "b276+",
                             "p5,6", "b276-", "p5,6", "b275-", "p7,8", "b273+", "p7,8", "b273-", "p9,9", "b274+",
                             "p9,9", "b274-", "w-1", "w2", "w0", "h1"}));
    // Moves and the three first buttons go on to the toolkit's input; the
    // side buttons and wheels do not.
    const std::vector<UINT> want{WM_MOUSEMOVE,   WM_MOUSEMOVE,  WM_LBUTTONDOWN, WM_LBUTTONUP,
                                 WM_RBUTTONDOWN, WM_RBUTTONUP,  WM_MBUTTONDOWN, WM_MBUTTONUP};
    EXPECT_EQ(g_passedOn, want);
}

TEST_F(KavYdInputWin, AKeyHeldThroughAClickStaysHeld) {
    key(WM_KEYDOWN, VK_CONTROL, 0x1D, false);
    SendMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1, 1));
    SendMessageW(hwnd_, WM_LBUTTONUP, 0, MAKELPARAM(1, 1));
    SendMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(hwnd_, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    key(WM_KEYUP, VK_CONTROL, 0x1D, false);
    EXPECT_EQ(take(), (Calls{"k29+", "p1,1", "b272+", "p1,1", "b272-", "p2,2", "b272+", "p2,2", "b272-", "k29-"}));
}

TEST_F(KavYdInputWin, LosingFocusOrTheMouseLetsGoOfEverything) {
    key(WM_KEYDOWN, 'A', 0x1E, false);
    SendMessageW(hwnd_, WM_RBUTTONDOWN, 0, MAKELPARAM(1, 1));
    EXPECT_EQ(GetCapture(), hwnd_);
    take();
    SendMessageW(hwnd_, WM_KILLFOCUS, 0, 0);
    EXPECT_EQ(take(), (Calls{"k30-", "b273-"}));
    EXPECT_EQ(GetCapture(), nullptr);

    key(WM_KEYDOWN, 'A', 0x1E, false);
    take();
    SendMessageW(hwnd_, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd_));  // to this window: kept
    EXPECT_TRUE(take().empty());
    SendMessageW(hwnd_, WM_CAPTURECHANGED, 0, 0);
    EXPECT_EQ(take(), (Calls{"k30-"}));
}

TEST_F(KavYdInputWin, OffPassesEverythingOnAndOnTakesItAgain) {
    KavYdInputWin_setActive(false);
    key(WM_KEYDOWN, 'A', 0x1E, false);
    SendMessageW(hwnd_, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(g_passedOn, (std::vector<UINT>{WM_KEYDOWN, WM_MOUSEWHEEL}));
    KavYdInputWin_setActive(true);
    key(WM_KEYDOWN, 'A', 0x1E, false);
    EXPECT_EQ(take(), (Calls{"k30+"}));
}

TEST_F(KavYdInputWin, SetCursorInTheClientAreaIsTaken) {
    EXPECT_EQ(SendMessageW(hwnd_, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd_), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
              TRUE);
}

TEST_F(KavYdInputWin, DetachRestoresTheWindowsProcedure) {
    KavYdInputWin_detach();
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC)), ownProc);
    key(WM_KEYDOWN, 'A', 0x1E, false);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(KavYdInputWin_attach(hwnd_, &sink_));
}

TEST_F(KavYdInputWin, TheHookTakesAltTabWhileTheWindowIsInFront) {
    if (!bringToFront()) GTEST_SKIP() << "the test window cannot come to the front here";
    take();
    EXPECT_EQ(hook(WM_SYSKEYDOWN, VK_TAB, 0x0F, LLKHF_ALTDOWN), 1);
    EXPECT_EQ(hook(WM_SYSKEYUP, VK_TAB, 0x0F, LLKHF_ALTDOWN | LLKHF_UP), 1);
    EXPECT_EQ(hook(WM_KEYDOWN, VK_LWIN, 0x5B, LLKHF_EXTENDED), 1);
    EXPECT_TRUE(take().empty()) << "the hook itself calls nobody";
    pump();  // the hook's wake
    EXPECT_EQ(take(), (Calls{"k15+", "k15-", "k125+"}));
    // Off, the hook leaves every key to the system.
    KavYdInputWin_setActive(false);
    take();
    hook(WM_SYSKEYDOWN, VK_TAB, 0x0F, LLKHF_ALTDOWN);
    pump();
    EXPECT_TRUE(take().empty());
}

TEST_F(KavYdInputWin, KeysTheHookTakesWaitForTheWindowsKeysPressedBefore) {
    if (!bringToFront()) GTEST_SKIP() << "the test window cannot come to the front here";
    take();
    // Ctrl, then the Windows key pressed and released, then Ctrl let go, all
    // seen by the hook before the window reads Ctrl's messages.
    EXPECT_EQ(hook(WM_KEYDOWN, VK_LCONTROL, 0x1D, 0), 0);
    EXPECT_EQ(hook(WM_KEYDOWN, VK_LWIN, 0x5B, LLKHF_EXTENDED), 1);
    EXPECT_EQ(hook(WM_KEYUP, VK_LWIN, 0x5B, LLKHF_EXTENDED | LLKHF_UP), 1);
    EXPECT_EQ(hook(WM_KEYUP, VK_LCONTROL, 0x1D, LLKHF_UP), 0);
    pump();
    EXPECT_TRUE(take().empty()) << "the Windows key went before Ctrl's message";
    key(WM_KEYDOWN, VK_CONTROL, 0x1D, false);
    EXPECT_EQ(take(), (Calls{"k29+", "k125+", "k125-"}));
    key(WM_KEYUP, VK_CONTROL, 0x1D, false);
    EXPECT_EQ(take(), (Calls{"k29-"}));

    // A key left to the window whose message never comes holds the taken
    // ones only a while: the give-up timer lets them go.
    EXPECT_EQ(hook(WM_KEYDOWN, VK_LSHIFT, 0x2A, 0), 0);
    EXPECT_EQ(hook(WM_KEYDOWN, VK_LWIN, 0x5B, LLKHF_EXTENDED), 1);
    pumpUntil(1);
    EXPECT_EQ(take(), (Calls{"k125+"}));
    EXPECT_FALSE(ydInputState()->keysTimer);
}

TEST_F(KavYdInputWin, TypedKeysReachTheSinkInTheOrderPressedAndTheSystemLetsGoOfThem) {
    // Real input: the system runs the hook for each key before it queues the
    // key's message. Keys in one batch are sent back to back, so the hook
    // sees them all before the window reads any; between batches the window
    // reads what came. What came through the queue is what the system saw.
    if (!bringToFront()) GTEST_SKIP() << "the test window cannot come to the front here";
    struct Key {
        WORD vk, scan;
        bool up;
    };
    const Key ctrl{VK_CONTROL, 0x1D, false}, ctrlUp{VK_CONTROL, 0x1D, true}, esc{VK_ESCAPE, 0x01, false},
        escUp{VK_ESCAPE, 0x01, true}, alt{VK_MENU, 0x38, false}, altUp{VK_MENU, 0x38, true}, tab{VK_TAB, 0x0F, false},
        tabUp{VK_TAB, 0x0F, true};
    struct Case {
        const char *name;
        std::vector<std::vector<Key>> batches;
        Calls want;
        std::vector<std::string> queued;
    };
    const Case kCases[] = {
        {"Ctrl down, Esc down, Esc up, Ctrl up back to back: Esc by the hook waits for Ctrl",
         {{ctrl, esc, escUp, ctrlUp}},
         {"k29+", "k1+", "k1-", "k29-"},
         {"+17", "-17"}},
        {"Esc down, Ctrl down, Esc up: Esc's release goes where its press went",
         {{esc}, {ctrl}, {escUp}, {ctrlUp}},
         {"k1+", "k29+", "k1-", "k29-"},
         {"+27", "+17", "-27", "-17"}},
        {"Tab down, Alt down, Tab up", {{tab}, {alt}, {tabUp}, {altUp}}, {"k15+", "k56+", "k15-", "k56-"},
         {"+9", "+18", "-9", "-18"}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        take();
        std::vector<std::string> queued;
        size_t sent = 0;
        for (const std::vector<Key> &batch : c.batches) {
            std::vector<INPUT> in(batch.size());
            for (size_t i = 0; i < batch.size(); ++i) {
                in[i].type = INPUT_KEYBOARD;
                in[i].ki.wVk = batch[i].vk;
                in[i].ki.wScan = batch[i].scan;
                in[i].ki.dwFlags = batch[i].up ? KEYEVENTF_KEYUP : 0;
            }
            ASSERT_EQ(SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT)), in.size());
            // Each key here changes what the sink holds once.
            sent += batch.size();
            const DWORD began = GetTickCount();
            while (g_calls.size() < sent && GetTickCount() - began < 10000) {
                for (const std::string &k : pump()) queued.push_back(k);
                MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            }
            for (const std::string &k : pump()) queued.push_back(k);
        }
        EXPECT_EQ(take(), c.want);
        EXPECT_EQ(queued, c.queued);
        for (int vk : {VK_CONTROL, VK_ESCAPE, VK_MENU, VK_TAB}) {
            EXPECT_EQ(GetAsyncKeyState(vk) & 0x8000, 0) << "the system holds virtual key " << vk;
        }
    }
}

}  // namespace
