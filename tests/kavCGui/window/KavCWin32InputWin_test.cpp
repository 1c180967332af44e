/*
 * Checks how keyboard, character and mouse messages turn into input-device reads. The fixture
 * hands a window to the driver, tests send it messages, and the results are taken out through the
 * driver's own read callbacks. SendMessageW to a window of the same thread returns only after its
 * procedure has run, so reads can follow without a message loop. Waiting input outlives a test, so
 * the driver is reset before and after each one.
 */
#include "KavGuiTestFixture.h"

#include "kavCGui/indev/KavCGuiIndev.h"
#include "kavCGui/window/KavCWin32Input.h"

#include <windows.h>

#include <vector>

// The window procedure, driven by messages sent to a plain window of the
// test's own (the modifier keys through the thread's keyboard state, which
// is what the procedure reads; AltGr cannot be typed under wine).
namespace {

struct Read {
    uint32_t key;
    KavCGuiIndevState_t state;
};

std::vector<Read> drainKeys() {
    std::vector<Read> out;
    while (_win32input_keys_waiting() > 0) {
        KavCGuiIndevData_t d{};
        win32input_keypad_read(nullptr, &d);
        out.push_back({d.key, d.state});
    }
    return out;
}

class KavCWin32InputWinTest : public kavtest::GuiTest {
protected:
    void SetUp() override {
        kavtest::GuiTest::SetUp();
        _win32input_reset();
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KavCWin32InputTestWnd";
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"input test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                                nullptr, wc.hInstance, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        ASSERT_TRUE(win32input_set_window(hwnd_));
        setMods({});
    }
    void TearDown() override {
        setMods({});
        // The driver lets go of the window before it is destroyed. The null check matters because
        // TearDown also runs when SetUp stopped at a failed assertion.
        win32input_set_window(nullptr);
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
        _win32input_reset();
        kavtest::GuiTest::TearDown();
    }
    // Replaces the thread's whole key table, so keys held by an earlier call are released; the
    // high bit, 0x80, means down.
    static void setMods(std::initializer_list<int> down) {
        BYTE ks[256] = {};
        for (int vk : down) ks[vk] = 0x80;
        SetKeyboardState(ks);
    }
    void key(UINT vk, bool down) { SendMessageW(hwnd_, down ? WM_KEYDOWN : WM_KEYUP, vk, 0); }
    HWND hwnd_ = nullptr;
};

TEST_F(KavCWin32InputWinTest, KeysWithModifiersReachTheRing) {
    struct Case {
        const char *name;
        std::initializer_list<int> mods;
        UINT vk;
        uint32_t code;
    };
    // A code of 0 means that nothing may reach the ring. Windows reports AltGr as left Ctrl plus
    // right Alt, so the right Alt key tells it from Ctrl with the left Alt. Plain C would arrive
    // as text through WM_CHAR, which is not sent here.
    const Case kCases[] = {
        {"Shift+Tab", {VK_SHIFT}, VK_TAB, 11},
        {"Ctrl+Shift+Left", {VK_CONTROL, VK_SHIFT}, VK_LEFT, 0x700},
        {"Ctrl+C", {VK_CONTROL}, 'C', 1},
        {"Ctrl+left Alt+C", {VK_CONTROL, VK_MENU, VK_LMENU}, 'C', 1},
        {"AltGr+C", {VK_CONTROL, VK_LCONTROL, VK_MENU, VK_RMENU}, 'C', 0},
        {"AltGr+V", {VK_CONTROL, VK_LCONTROL, VK_MENU, VK_RMENU}, 'V', 0},
        {"F5", {}, VK_F5, 0x2500},
        {"plain C", {}, 'C', 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        setMods(c.mods);
        key(c.vk, true);
        key(c.vk, false);
        const std::vector<Read> r = drainKeys();
        if (c.code == 0) {
            EXPECT_TRUE(r.empty());
            continue;
        }
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].key, c.code);
        EXPECT_EQ(r[0].state, KAV_INDEV_STATE_PRESSED);
        EXPECT_EQ(r[1].key, c.code);
        EXPECT_EQ(r[1].state, KAV_INDEV_STATE_RELEASED);
    }
}

TEST_F(KavCWin32InputWinTest, TypedTextAndAFloodOfRepeats) {
    SendMessageW(hwnd_, WM_CHAR, 0xD83D, 0);
    SendMessageW(hwnd_, WM_CHAR, 0xDE00, 0);
    SendMessageW(hwnd_, WM_CHAR, 0x1B, 0);
    std::vector<Read> r = drainKeys();
    // The two surrogates make one character, 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the
    // escape adds nothing: one press and one release in all.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].key, r[1].key);
    EXPECT_EQ(r[1].state, KAV_INDEV_STATE_RELEASED);

    for (int k = 0; k < 80; ++k) key(VK_BACK, true);
    key(VK_BACK, false);
    r = drainKeys();
    // Eighty presses without a release may be more than the ring keeps, yet the single release
    // must still come out last.
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().key, 8u);
    EXPECT_EQ(r.back().state, KAV_INDEV_STATE_RELEASED);
}

TEST_F(KavCWin32InputWinTest, MouseMessagesAndTheWheel) {
    SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    EXPECT_EQ(_win32input_mouse_waiting(), 0u);
    SendMessageW(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    SendMessageW(hwnd_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(25, 20));
    SendMessageW(hwnd_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(30000, -5));  // clamped to the client area
    SendMessageW(hwnd_, WM_LBUTTONUP, 0, MAKELPARAM(30, 20));
    EXPECT_GE(_win32input_mouse_waiting(), 4u);
    KavCGuiIndevData_t d{};
    std::vector<KavCGuiIndevData_t> reads;
    do {
        d = KavCGuiIndevData_t{};
        win32input_mouse_read(nullptr, &d);
        reads.push_back(d);
    } while (d.continue_reading);
    RECT rc{};
    GetClientRect(hwnd_, &rc);
    bool sawClamped = false;
    for (const KavCGuiIndevData_t &x : reads) {
        EXPECT_GE(x.point.x, 0);
        EXPECT_LT(x.point.x, rc.right);
        EXPECT_GE(x.point.y, 0);
        // rc.right is one past the last column, so the move to (30000, -5) must read as (rc.right
        // - 1, 0).
        if (x.point.x == rc.right - 1 && x.point.y == 0) sawClamped = true;
    }
    EXPECT_TRUE(sawClamped);
    EXPECT_EQ(reads.back().state, KAV_INDEV_STATE_RELEASED);
}

}  // namespace
